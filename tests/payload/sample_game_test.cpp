// make-sample-game: the game archives the install script works on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "archive/big_format.h"
#include "payload/portrait.h"
#include "refpack/refpack.h"

namespace fs = std::filesystem;

namespace {

// Runs the sample game generator as a separate process and inspects the archives it writes. The
// fixture gives each test its own temporary directory, which Make passes to the program as the
// first argument. ReadCompacted checks an archive's layout while collecting its entries as stored;
// the tests then decompress them and check the contents.
constexpr std::string_view kCatalogue[] = {
#include "payload/catalogue.inc"
};

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    EXPECT_TRUE(f.good()) << path;
    return Bytes((std::istreambuf_iterator<char>(f)), {});
}

struct Entry {
    std::string name;
    Bytes data;  // as stored
};

// Reads an archive and checks that it is laid out as a compaction leaves
// it: names sorted ignoring case, data 16-aligned from the end of the
// header on, zero bytes in the gaps, archiveSize equal to the length.
std::vector<Entry> ReadCompacted(const Bytes& a) {
    std::vector<Entry> entries;
    EXPECT_EQ(std::string(a.begin(), a.begin() + 4), "BIGF");
    EXPECT_EQ(archive::LoadLE32(a.data() + archive::kArchiveSizeOffset), a.size());
    const std::uint32_t count = archive::LoadBE32(a.data() + archive::kEntryCountOffset);
    const std::uint32_t headerLength = archive::LoadBE32(a.data() + archive::kHeaderLengthOffset);
    std::size_t p = archive::kHeaderSize;
    // Data must start at the header length rounded up to 16, for example 89 gives 96, and each
    // later entry at the rounded end of the one before.
    std::size_t expectedOffset = static_cast<std::size_t>(archive::AlignUp16(headerLength));
    // Starting at the header's end lets the first pass check the fill between header and data like
    // any other gap.
    std::size_t previousEnd = headerLength;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t offset = archive::LoadBE32(a.data() + p);
        const std::uint32_t size = archive::LoadBE32(a.data() + p + 4);
        std::string name(reinterpret_cast<const char*>(a.data() + p + 8));
        p += 8 + name.size() + 1;
        EXPECT_EQ(offset, expectedOffset) << name;
        EXPECT_TRUE(std::all_of(a.begin() + previousEnd, a.begin() + offset,
                                [](std::uint8_t b) { return b == 0; }));
        entries.push_back({name, Bytes(a.begin() + offset, a.begin() + offset + size)});
        previousEnd = offset + size;
        expectedOffset = static_cast<std::size_t>(archive::AlignUp16(previousEnd));
    }
    // The header length counts three more bytes after the last name's NUL.
    EXPECT_EQ(p + 3, headerLength);
    // The last entry gets no padding: the file ends with its data.
    EXPECT_EQ(previousEnd, a.size());
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    // is_sorted accepts equal neighbours, so this proves the order but not that names are unique.
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(), [&](const Entry& x, const Entry& y) {
        return lower(x.name) < lower(y.name);
    }));
    return entries;
}

class SampleGame : public ::testing::Test {
protected:
    // mkdtemp overwrites the XXXXXX in place, so it needs a writable buffer, and templ holds the
    // real directory name only afterwards. A fatal failure here keeps the test body from running.
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "sample_game_test_XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload reports failure without throwing, so a cleanup problem doesn't
        // fail the test.
        fs::remove_all(dir_, ec);
    }
    // The paths are quoted for the shell, but options goes in as it is, so it can carry several
    // arguments or a redirection. 0 means success.
    int Make(const std::string& options) {
        return std::system(
            ("\"" + std::string(MAKE_SAMPLE_GAME) + "\" \"" + dir_.string() + "\" " + options)
                .c_str());
    }
    fs::path dir_;
};

TEST_F(SampleGame, PortraitArchiveHoldsCompressedGamePortraits) {
    for (const bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "packed" : "plain");
        ASSERT_EQ(Make(packed ? "--portraits 4 --packed" : "--portraits 6"), 0);
        Bytes file = ReadFile(dir_ / "fe" / "portapt.viv");
        ASSERT_EQ(refpack::IsRefPack(file.data()), packed);
        if (packed) {
            // With --packed the whole archive is one compressed block, and it must be unpacked in
            // place before its table can be read. The entries inside are compressed in either
            // case.
            ASSERT_TRUE(refpack::RefPackDecompress(file));
        }
        const std::vector<Entry> entries = ReadCompacted(file);
        ASSERT_EQ(entries.size(), packed ? 4u : 6u);
        for (const Entry& e : entries) {
            ASSERT_TRUE(e.name.ends_with(".big")) << e.name;
            EXPECT_EQ(std::find(std::begin(kCatalogue), std::end(kCatalogue), e.name),
                      std::end(kCatalogue))
                << e.name << " collides with the add-on";
            // Decompression replaces its argument, so it works on a copy of the const entry.
            Bytes data = e.data;
            ASSERT_TRUE(refpack::IsRefPack(data.data())) << e.name;
            ASSERT_TRUE(refpack::RefPackDecompress(data)) << e.name;
            // Dropping ".big" leaves the id, so each entry must hold the portrait generated for
            // its own name.
            EXPECT_EQ(data, payload::MakePortrait(e.name.substr(0, e.name.size() - 4))) << e.name;
        }
    }
}

TEST_F(SampleGame, PreloadArchivesHoldAnOldCompressedHeaderFile) {
    ASSERT_EQ(Make("--portraits 1"), 0);
    for (const char* name : {"gmisc.viv", "fapt.viv"}) {
        SCOPED_TRACE(name);
        const std::vector<Entry> entries = ReadCompacted(ReadFile(dir_ / "preload" / name));
        EXPECT_GE(entries.size(), 2u);
        const auto bh = std::find_if(entries.begin(), entries.end(),
                                     [](const Entry& e) { return e.name == "portapt.bh"; });
        ASSERT_NE(bh, entries.end());
        Bytes header = bh->data;
        ASSERT_TRUE(refpack::RefPackDecompress(header));
        EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "BIGF");
        // The size equals the header length stored inside, so the file is an archive's header and
        // table with no entry data after it.
        EXPECT_EQ(header.size(), archive::LoadBE32(header.data() + archive::kHeaderLengthOffset));
    }
}

TEST_F(SampleGame, RejectsBadArguments) {
    // The shell removes the redirection from the arguments, so the first case really ends with an
    // option that lacks its value.
    for (const char* options : {"--portraits", "--portraits x", "--portraits -1", "--bogus"}) {
        EXPECT_NE(Make(std::string(options) + " 2>/dev/null"), 0) << options;
    }
}

}  // namespace
