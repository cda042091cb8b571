// The catalogue and resources compiled into the installer must agree: a
// name without its resource, or two names on one resource, breaks the
// install for every user.
#include <gtest/gtest.h>

#include <set>

#include "installer/install_procedure.h"
#include "installer/layout.h"
#include "installer/payload_source.h"

namespace installer {
namespace {

TEST(PayloadCatalogueTest, ShapeAndOrder) {
    const auto& items = MainWindowLayout().Find("FilesList").items;
    // The tests below index position 389 and step back three from the end, so a shorter list has
    // to stop the test here.
    ASSERT_EQ(items.size(), 393u);
    EXPECT_EQ(items.front(), "15610.big");
    // With 393 names, positions 0 to 389 come before the tail and 390 to 392 are the three names
    // checked next, so this pins the last name before them.
    EXPECT_EQ(items[389], "1180.big");
    EXPECT_EQ(std::vector<std::string>(items.end() - 3, items.end()),
              (std::vector<std::string>{"fot19_20.bat", "genbhnhl.exe", "IMPBIG.EXE"}));
}

TEST(PayloadCatalogueTest, EveryNameHasItsOwnResource) {
    EmbeddedResources resources;
    std::set<std::string> seen;
    for (const std::string& name : MainWindowLayout().Find("FilesList").items) {
        // At least five characters, so that the index four from the end is valid and something
        // stands before the dot.
        ASSERT_GT(name.size(), 4u) << name;
        EXPECT_EQ(name[name.size() - 4], '.') << name;
        EXPECT_EQ(name.find_first_of("\\/:"), std::string::npos) << name;
        const std::string resource = ResourceName(name);
        // The set holds the resource names and not the file names, so two different files that
        // ResourceName maps to one resource fail here.
        EXPECT_TRUE(seen.insert(resource).second) << "two names share resource " << resource;
        const auto bytes = resources.Find(resource);
        ASSERT_TRUE(bytes) << name;
        if (name.ends_with(".big")) {
            EXPECT_EQ(bytes->size(), 67296u) << name;
            EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 4), "BIGF") << name;
        } else {
            EXPECT_FALSE(bytes->empty()) << name;
        }
    }
}

TEST(PayloadCatalogueTest, LogoIsPng) {
    const auto logo = LogoPng();
    // Bytes 1 to 3 are read below; a PNG's signature is eight bytes long and its first is not a
    // letter.
    ASSERT_GE(logo.size(), 8u);
    EXPECT_EQ(std::string(logo.begin() + 1, logo.begin() + 4), "PNG");
}

}  // namespace
}  // namespace installer
