// The payload as the build generates it: portrait ids, catalogue, install
// script, sample portraits, logo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "archive/big_format.h"
#include "payload/portrait.h"
#include "refpack/refpack.h"

namespace {

// Checks what the build generates against fixed expectations and against each other: the id list,
// the catalogue, the file list, the staged install script and the logo. Order ties them together,
// since the first 390 catalogue entries follow the id list, and both the file list and the
// script's delete line are compared with the catalogue position by position. The portrait tests
// build archives in memory with payload::MakePortrait and inspect their layout, their
// repeatability and how far they compress.
constexpr std::string_view kCatalogue[] = {
#include "payload/catalogue.inc"
};

// Uses EXPECT because ASSERT needs a function returning void. A file that can't be opened
// therefore records a failure and yields an empty string, and the test goes on.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    EXPECT_TRUE(f.good()) << path;
    return std::string((std::istreambuf_iterator<char>(f)), {});
}

// A newline at the end of the text adds no empty last line, and a CR before the newline would stay
// in the line. The install script test needs both details, so it splits its text itself.
std::vector<std::string> Lines(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> Ids() { return Lines(ReadFile(FACEPACK_PORTRAIT_IDS)); }

// The cast to unsigned char matters: toupper is undefined for negative values other than EOF,
// which a signed char can hold.
std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

TEST(PortraitIds, CountsOrderAndKnownIds) {
    const std::vector<std::string> ids = Ids();
    ASSERT_EQ(ids.size(), 390u);
    EXPECT_EQ(ids.front(), "15610");
    EXPECT_EQ(ids.back(), "1180");
    // Each comparison adds 0 or 1. As 174 + 216 = 390, the two totals together prove that no id
    // has another length.
    std::size_t four = 0, five = 0;
    for (const std::string& id : ids) {
        EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
            << id;
        four += id.size() == 4;
        five += id.size() == 5;
    }
    EXPECT_EQ(four, 174u);
    EXPECT_EQ(five, 216u);
    for (const char* id : {"0127", "0513", "0634", "16376"}) {
        EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
    }
    // A set drops duplicates, so equal sizes mean that every id is unique.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    // The list keeps an order of its own: "15610" stands first and "1180" last, although "1180"
    // sorts before it as a string.
    EXPECT_FALSE(std::is_sorted(ids.begin(), ids.end()));
}

TEST(Catalogue, PortraitsInIdOrderThenScriptAndTools) {
    const std::vector<std::string> ids = Ids();
    ASSERT_EQ(std::size(kCatalogue), 393u);
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(kCatalogue[i], ids[i] + ".big");
    EXPECT_EQ(kCatalogue[390], "fot19_20.bat");
    EXPECT_EQ(kCatalogue[391], "genbhnhl.exe");
    EXPECT_EQ(kCatalogue[392], "IMPBIG.EXE");
    std::set<std::string> resources;
    for (std::string_view name : kCatalogue) {
        // Must stay fatal: the lines below subtract 4 from the size, which would wrap around for a
        // shorter name.
        ASSERT_GT(name.size(), 4u);
        EXPECT_EQ(name[name.size() - 4], '.') << name;
        EXPECT_EQ(name.find_first_of("\\/"), std::string_view::npos) << name;
        // Resource names are the upper-cased names without extension, so two files differing only
        // in case or extension would clash. insert() reports such a repeat with second == false.
        EXPECT_TRUE(resources.insert(Upper(name.substr(0, name.size() - 4))).second) << name;
    }
}

TEST(Catalogue, FileListNamesResourceCatalogueNameAndStagedFile) {
    const std::vector<std::string> lines = Lines(ReadFile(FACEPACK_PAYLOAD_FILES));
    ASSERT_EQ(lines.size(), std::size(kCatalogue));
    const std::string stage = FACEPACK_PAYLOAD_STAGE;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string name(kCatalogue[i]);
        // For "fot19_20.bat" this expects FOT19_20, a tab, fot19_20.bat, a tab and the path in the
        // stage directory.
        EXPECT_EQ(lines[i],
                  Upper(name.substr(0, name.size() - 4)) + "\t" + name + "\t" + stage + "/" + name);
    }
    EXPECT_EQ(lines[0], "15610\t15610.big\t" + stage + "/15610.big");
    EXPECT_EQ(lines[390].substr(0, 9), "FOT19_20\t");
    EXPECT_EQ(lines[392].substr(0, 7), "IMPBIG\t");
}

TEST(InstallScript, LinesAsShipped) {
    const std::string text = ReadFile(std::string(FACEPACK_PAYLOAD_STAGE) + "/fot19_20.bat");
    // CR LF after every line but "exit"; no bare LF or CR anywhere.
    std::vector<std::string> lines;
    // pos is the start of the current line, and crlf + 2 steps over both line end characters. What
    // follows the last CR LF becomes the final element, so 24 line ends give 25 lines; one more
    // after "exit" would give 26.
    std::size_t pos = 0;
    for (std::size_t crlf; (crlf = text.find("\r\n", pos)) != std::string::npos; pos = crlf + 2) {
        lines.push_back(text.substr(pos, crlf - pos));
    }
    lines.push_back(text.substr(pos));
    for (const std::string& line : lines)
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines[24], "exit");

    const std::pair<int, std::string> exact[] = {
        {1, "@echo Off"},
        {13, "echo."},
        {14, "echo."},
        {15, ""},
        {16, ":FACEPACKS"},
        {17,
         "FOR /F \"tokens=1,2 delims=.\" %%i in ('dir ?????.big /b') DO ImpBIG /i fe\\portapt.viv "
         "%%i.big "
         "%%i.big /c"},
        {18, "ImpBIG /r fe\\portapt.viv"},
        {19, ""},
        {21, "genbhnhl fe\\portapt.viv"},
        {22, "ImpBIG /i preload\\gmisc.viv portapt.bh fe\\portapt.bh /c"},
        {23, "ImpBIG /i preload\\fapt.viv portapt.bh fe\\portapt.bh /c"},
        {24, ""},
        {25, "exit"},
    };
    for (const auto& [number, line] : exact)
        EXPECT_EQ(lines[number - 1], line) << "line " << number;

    // The banner: a box 54 wide; text starts after 14 blanks.
    const std::string full(54, '*');
    // One star, 52 blanks and one star make the same width of 54 as the full row.
    const std::string blank = "*" + std::string(52, ' ') + "*";
    for (int n = 2; n <= 12; ++n) {
        const std::string& line = lines[n - 1];
        const std::string command = n == 2 ? "Echo " : "echo ";
        ASSERT_EQ(line.substr(0, 5), command) << "line " << n;
        const std::string row = line.substr(5);
        ASSERT_EQ(row.size(), 54u) << "line " << n;
        if (n == 2 || n == 6 || n == 8 || n == 12) {
            EXPECT_EQ(row, full) << "line " << n;
        } else if (n == 3 || n == 5 || n == 9 || n == 11) {
            EXPECT_EQ(row, blank) << "line " << n;
        } else {
            EXPECT_EQ(row.substr(0, 15), "*" + std::string(14, ' ')) << "line " << n;
            EXPECT_NE(row[15], ' ') << "line " << n;
            EXPECT_EQ(row.back(), '*') << "line " << n;
        }
    }
    EXPECT_EQ(lines[3], "echo *              Facepack Installer for NHL09          *");

    // Line 20 deletes the catalogue's portraits, each once, and nothing else.
    const std::string& del = lines[19];
    ASSERT_EQ(del.substr(0, 4), "del ");
    EXPECT_LT(del.size(), 8191u);  // the interpreter's longest line
    // Comparing whole vectors also fixes the order, so a missing, repeated, extra or moved name
    // fails. The last three catalogue entries, the script and the two tools, must not appear.
    std::vector<std::string> named;
    std::istringstream words(del.substr(4));
    for (std::string w; words >> w;) named.push_back(w);
    EXPECT_EQ(named,
              std::vector<std::string>(std::begin(kCatalogue), std::begin(kCatalogue) + 390));
}

// --- Sample portraits -----------------------------------------------------

struct TableEntry {
    std::string name;
    std::uint32_t offset;
    std::uint32_t size;
};

// Walks the entry table behind the fixed header and sets end to the offset just past the last
// name's NUL. It relies on the stored count and on terminated names, so the archive must hold a
// complete table.
std::vector<TableEntry> ReadTable(const std::vector<std::uint8_t>& a, std::size_t& end) {
    std::vector<TableEntry> table;
    std::size_t p = archive::kHeaderSize;
    const std::uint32_t count = archive::LoadBE32(a.data() + archive::kEntryCountOffset);
    for (std::uint32_t i = 0; i < count; ++i) {
        TableEntry e;
        e.offset = archive::LoadBE32(a.data() + p);
        e.size = archive::LoadBE32(a.data() + p + 4);
        e.name = reinterpret_cast<const char*>(a.data() + p + 8);
        // An entry is two 4-byte numbers, the name and its NUL: "0127.apt" takes 8 + 8 + 1 = 17
        // bytes.
        p += 8 + e.name.size() + 1;
        table.push_back(e);
    }
    end = p;
    return table;
}

TEST(SamplePortrait, ShapeOfTheAddOnsPortraitArchives) {
    const struct {
        const char* id;
        // The id occurs in four names, so one more digit lengthens the header by 4, from 89 to 93.
        // Both round up to 96, where the first entry's data starts.
        std::uint32_t headerLength;
        std::uint32_t eboSize;
    } cases[] = {{"0127", 89, 1272}, {"15610", 93, 1273}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const std::vector<std::uint8_t> a = payload::MakePortrait(c.id);
        ASSERT_EQ(a.size(), 67296u);
        EXPECT_EQ(std::string(a.begin(), a.begin() + 4), "BIGF");
        EXPECT_EQ(archive::LoadLE32(a.data() + archive::kArchiveSizeOffset), 67296u);
        EXPECT_EQ(archive::LoadBE32(a.data() + archive::kEntryCountOffset), 4u);
        EXPECT_EQ(archive::LoadBE32(a.data() + archive::kHeaderLengthOffset), c.headerLength);
        std::size_t end = 0;
        const std::vector<TableEntry> table = ReadTable(a, end);
        const std::string id = c.id;
        // Each offset is the previous end rounded up to 16: 96 + 212 = 308 gives 320. The .ebo
        // entry ends at 1624 or 1625 depending on the id, and both give 1632, so the total size is
        // the same.
        const std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>> expected = {
            {id + ".apt", 96, 212},
            {id + ".const", 320, 32},
            {id + ".ebo", 352, c.eboSize},
            {id + ".fsh", 1632, 65664}};
        ASSERT_EQ(table.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(std::tie(table[i].name, table[i].offset, table[i].size), expected[i]) << i;
        }
        // Terminator and fill up to the data, and the gaps between entries.
        EXPECT_EQ(end + 3, c.headerLength);
        auto zeros = [&](std::size_t from, std::size_t to) {
            return std::all_of(a.begin() + from, a.begin() + to,
                               [](std::uint8_t b) { return b == 0; });
        };
        EXPECT_TRUE(zeros(end, 96));
        for (std::size_t i = 0; i + 1 < 4; ++i)
            EXPECT_TRUE(zeros(table[i].offset + table[i].size, table[i + 1].offset));
    }
}

TEST(SamplePortrait, DeterministicAndDifferentPerId) {
    EXPECT_EQ(payload::MakePortrait("15610"), payload::MakePortrait("15610"));
    const auto a = payload::MakePortrait("15610");
    const auto b = payload::MakePortrait("16376");
    // Compares from 1632 on, the .fsh data, because the names in the table contain the id and
    // would differ anyway.
    EXPECT_NE(std::vector<std::uint8_t>(a.begin() + 1632, a.end()),
              std::vector<std::uint8_t>(b.begin() + 1632, b.end()));
}

#if FACEPACK_SAMPLE_PORTRAITS
// The build's generator and the C++ generator must agree byte for byte:
// the sample game and the benchmarks stand for the same add-on.
TEST(SamplePortrait, StagedPortraitsAreTheGeneratorsBytes) {
    for (const std::string& id : Ids()) {
        const std::string file = ReadFile(std::string(FACEPACK_PAYLOAD_STAGE) + "/" + id + ".big");
        const std::vector<std::uint8_t> made = payload::MakePortrait(id);
        // Passing both ends of both ranges makes a difference in length fail too. The cast keeps
        // bytes above 127 from comparing as negative where char is signed.
        ASSERT_TRUE(
            std::equal(file.begin(), file.end(), made.begin(), made.end(),
                       [](char x, std::uint8_t y) { return static_cast<std::uint8_t>(x) == y; }))
            << id;
    }
}
#endif

TEST(SamplePortrait, CompressesLikeARealPortrait) {
    const std::vector<std::string> ids = Ids();
    // A step of 37 samples 11 of the 390 ids, from index 0 to 370.
    for (std::size_t i = 0; i < ids.size(); i += 37) {
        std::vector<std::uint8_t> block = payload::MakePortrait(ids[i]);
        ASSERT_TRUE(refpack::RefPackCompress(block)) << ids[i];
        // Compression replaces the block's contents, so size() is now the compressed size. The
        // limits allow about 23,554 to 30,283 of the 67,296 bytes.
        const double ratio = static_cast<double>(block.size()) / 67296.0;
        EXPECT_GE(ratio, 0.35) << ids[i];
        EXPECT_LE(ratio, 0.45) << ids[i];
    }
}

TEST(Logo, IsA500By500Png) {
    const std::string png = ReadFile(FACEPACK_LOGO);
    // A PNG opens with an 8-byte signature and a 25-byte IHDR chunk, 33 bytes in all. Width and
    // height are big-endian at 16 and 20, so this check covers every read below.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    const auto* p = reinterpret_cast<const std::uint8_t*>(png.data());
    EXPECT_EQ(archive::LoadBE32(p + 16), 500u);
    EXPECT_EQ(archive::LoadBE32(p + 20), 500u);
}

}  // namespace
