// The payload embedded in the Linux installer: every staged file under its
// resource name, byte for byte, and the logo.
#include "payload/payload_resources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

// Compares the payload embedded in the installer with the files the build staged. The list file
// drives the main test: each of its lines pairs a resource name with the path whose bytes the
// lookup must return. The other tests cover names that must miss and the logo.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    EXPECT_TRUE(f.good()) << path;
    return std::string((std::istreambuf_iterator<char>(f)), {});
}

TEST(PayloadResources, EveryCatalogueFileByItsResourceName) {
    std::istringstream list(ReadFile(FACEPACK_PAYLOAD_FILES));
    int count = 0;
    for (std::string line; std::getline(list, line); ++count) {
        // In "15610\t15610.big\t<path>" tab1 is 5 and tab2 is 15, so the resource is "15610" and
        // the path starts at 16; the middle field is not used here.
        const auto tab1 = line.find('\t');
        const auto tab2 = line.find('\t', tab1 + 1);
        const std::string resource = line.substr(0, tab1);
        const auto bytes = payload::FindResource(resource);
        ASSERT_TRUE(bytes.has_value()) << resource;
        const std::string file = ReadFile(line.substr(tab2 + 1));
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), file) << resource;
    }
    EXPECT_EQ(count, 393);
}

TEST(PayloadResources, OnlyExactNamesAreFound) {
    for (const char* name : {"15610.big", "impbig", "IMPBIG.EXE", "fot19_20", "", "1561", "LOGO"}) {
        EXPECT_FALSE(payload::FindResource(name).has_value()) << name;
    }
}

TEST(PayloadResources, LogoIsTheCommittedPng) {
    const auto logo = payload::Logo();
    EXPECT_EQ(std::string(logo.begin(), logo.end()), ReadFile(FACEPACK_LOGO));
}

}  // namespace
