// Import, placement, header rewrite and compaction, on the portrait archive
// and on small tables built for one rule each.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "archive/big_format.h"
#include "archive/work_names.h"
#include "refpack/refpack.h"
#include "tests/archive/archive_fixtures.h"

namespace archive::test {
namespace {

struct Layout {
    std::string name;
    std::int32_t offset;
    std::int32_t size;
    bool operator==(const Layout&) const = default;
    friend void PrintTo(const Layout& l, std::ostream* os) {
        *os << l.name << " " << l.offset << "/" << l.size;
    }
};

std::vector<Layout> LayoutOf(ZARiz& z) {
    std::vector<Layout> out;
    for (const BigEntry& e : z.Entries()) out.push_back({e.name, e.offset, e.size});
    return out;
}

Bytes Slice(const Bytes& b, std::size_t from, std::size_t count) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(from + count));
}

class PortraitTest : public ::testing::Test {
protected:
    void SetUp() override {
        original = Portrait0127();
        path = dir / "0127.big";
        WriteBytes(path, original);
        ASSERT_TRUE(h.zariz.Open(path));
        h.log.Clear();
    }
    std::string Source(const Bytes& bytes, const std::string& name = "src.bin") {
        WriteBytes(dir / name, bytes);
        return dir / name;
    }
    ScratchDir dir;
    Bytes original;
    std::string path;
    Harness h;
};

TEST_F(PortraitTest, NewNameGoesToTheEndAndTheHeaderMovesTheFirstEntry) {
    const Bytes data = Pattern(100, 42);
    ASSERT_TRUE(h.zariz.Import("15610.big", Source(data), false));
    EXPECT_TRUE(h.log.messages.empty());
    EXPECT_EQ(LayoutOf(h.zariz), (std::vector<Layout>{{"0127.apt", 67396, 212},
                                                      {"0127.const", 320, 32},
                                                      {"0127.ebo", 352, 1272},
                                                      {"0127.fsh", 1632, 65664},
                                                      {"15610.big", 67296, 100}}));
    EXPECT_EQ(h.zariz.HeaderLength(), 107);
    EXPECT_EQ(h.zariz.FileSize(), 67608);
    EXPECT_TRUE(h.zariz.Modified());
    const Bytes after = ReadBytes(path);
    ASSERT_EQ(after.size(), 67608u);
    EXPECT_EQ(LE32(after, 4), 67608u);
    EXPECT_EQ(BE32(after, 8), 5u);
    EXPECT_EQ(BE32(after, 12), 107u);
    EXPECT_EQ(Slice(after, 107, 5), Bytes(5, 0));
    EXPECT_EQ(Slice(after, 112, 308 - 112), Bytes(308 - 112, 0))
        << "old place of 0127.apt is cleared";
    EXPECT_EQ(Slice(after, 67296, 100), data);
    EXPECT_EQ(Slice(after, 67396, 212), Slice(original, 96, 212));
    EXPECT_EQ(Slice(after, 308, 67296 - 308), Slice(original, 308, 67296 - 308));
    EXPECT_EQ(h.zariz.EntryAt(4).tablePos, 86);

    h.zariz.Close();
    EXPECT_EQ(ReadBytes(path), after) << "the header rewrite at close moves nothing";
}

TEST_F(PortraitTest, CompactionSortsAlignsAndIsAFixedPoint) {
    const Bytes data = Pattern(100, 42);
    ASSERT_TRUE(h.zariz.Import("15610.big", Source(data), false));
    ASSERT_TRUE(h.zariz.Rebuild());
    EXPECT_EQ(LayoutOf(h.zariz), (std::vector<Layout>{{"0127.apt", 112, 212},
                                                      {"0127.const", 336, 32},
                                                      {"0127.ebo", 368, 1272},
                                                      {"0127.fsh", 1648, 65664},
                                                      {"15610.big", 67312, 100}}));
    EXPECT_EQ(h.zariz.FileSize(), 67412);
    const Bytes compacted = ReadBytes(path);
    EXPECT_EQ(compacted, CompactArchive({{"0127.apt", Slice(original, 96, 212)},
                                         {"0127.const", Slice(original, 320, 32)},
                                         {"0127.ebo", Slice(original, 352, 1272)},
                                         {"0127.fsh", Slice(original, 1632, 65664)},
                                         {"15610.big", data}}));
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"0127.big", "src.bin"}));
    ASSERT_TRUE(h.zariz.Rebuild());
    EXPECT_EQ(ReadBytes(path), compacted);
    h.zariz.Close();
    EXPECT_EQ(ReadBytes(path), compacted);
}

TEST_F(PortraitTest, ReplacementGoesIntoTheGapAfterThePreviousEntry) {
    const Bytes data = Pattern(40, 5);
    ASSERT_TRUE(h.zariz.Import("0127.CONST", Source(data), false));
    const BigEntry& e = h.zariz.EntryAt(1);
    EXPECT_EQ(e.name, "0127.const");
    EXPECT_EQ(e.offset, 308);
    EXPECT_EQ(e.size, 40);
    EXPECT_EQ(e.tablePos, 33);
    Bytes after = ReadBytes(path);
    EXPECT_EQ(after.size(), 67296u);
    EXPECT_EQ(BE32(after, 33), 308u);
    EXPECT_EQ(BE32(after, 37), 40u);
    EXPECT_EQ(Slice(after, 308, 40), data);
    h.zariz.Close();
    Bytes closed = ReadBytes(path);
    EXPECT_EQ(closed, after) << "0127.apt starts exactly at the header end and stays";
}

TEST_F(PortraitTest, ReplacementOfTheLastEntryIsWrittenInPlace) {
    const Bytes data = Pattern(100, 6);
    ASSERT_TRUE(h.zariz.Import("0127.fsh", Source(data), false));
    EXPECT_EQ(h.zariz.EntryAt(3).offset, 1632);
    h.zariz.Close();
    const Bytes after = ReadBytes(path);
    ASSERT_EQ(after.size(), 67296u);
    EXPECT_EQ(LE32(after, 4), 67296u);
    EXPECT_EQ(Slice(after, 1632, 100), data);
    EXPECT_EQ(Slice(after, 1732, 67296 - 1732), Slice(original, 1732, 67296 - 1732));
}

TEST_F(PortraitTest, CompressionBoundAndCompressionFailures) {
    // Sources of the bound and one byte below it.
    Bytes big(0xF00000, 0);
    big[0] = 'a';
    ASSERT_TRUE(h.zariz.Import("at.bound", Source(big, "bound.bin"), true));
    big.pop_back();
    ASSERT_TRUE(h.zariz.Import("below.bound", Source(big, "below.bin"), true));
    EXPECT_EQ(h.zariz.EntryAt(4).size, 0xF00000);
    EXPECT_EQ(h.zariz.EntryAt(4).unpackedSize, 0u);
    EXPECT_LT(h.zariz.EntryAt(5).size, 0x10000);
    EXPECT_EQ(h.zariz.EntryAt(5).unpackedSize, 0xEFFFFFu);
    EXPECT_EQ(h.log.messages, (std::vector<Message>{
                                  {kWarning, "Can't compress files which are greater than 15 MB (" +
                                                 (dir / "bound.bin") + ")"},
                                  {kInfo, "Compressing " + (dir / "below.bin")},
                              }));
    EXPECT_TRUE(h.zariz.Export("below.bound", dir / "below.out"));
    EXPECT_EQ(ReadBytes(dir / "below.out"), big);
    h.log.Clear();

    // An empty source and one that already looks like a stream.
    const std::vector<Layout> before = LayoutOf(h.zariz);
    const std::string empty = Source({}, "empty.bin");
    const std::string stream = Source({0x10, 0xFB, 0, 0, 1, 0xFD, 'x'}, "stream.bin");
    EXPECT_FALSE(h.zariz.Import("e", empty, true));
    EXPECT_FALSE(h.zariz.Import("s", stream, true));
    EXPECT_EQ(LayoutOf(h.zariz), before);
    EXPECT_EQ(h.zariz.GetEntry("e"), -1);
    EXPECT_EQ(h.log.messages,
              (std::vector<Message>{{kInfo, "Compressing " + empty},
                                    {kError, "Error while compressing " + empty},
                                    {kInfo, "Compressing " + stream},
                                    {kError, "Error while compressing " + stream}}));
    // Without compression an empty file is an entry of size 0.
    ASSERT_TRUE(h.zariz.Import("e", empty, false));
    EXPECT_EQ(h.zariz.EntryAt(h.zariz.GetEntry("e")).size, 0);
}

TEST_F(PortraitTest, ImportGuardsAndNameLength) {
    const std::string src = Source(Pattern(10, 1));
    EXPECT_FALSE(h.zariz.Import("", src, false));
    EXPECT_FALSE(h.zariz.Import("x", "", false));
    EXPECT_FALSE(h.zariz.Import("x", dir / "missing.bin", false));
    EXPECT_FALSE(h.zariz.Import(std::string(259, 'n'), src, false));
    EXPECT_FALSE(h.zariz.WriteEntryData(7, Bytes{1}));
    EXPECT_EQ(h.log.messages, (std::vector<Message>{
                                  {kError, "Nullpointer error or no name specified"},
                                  {kError, "Nullpointer error or no name specified"},
                                  {kError, "Can't open " + (dir / "missing.bin") + " for reading"},
                                  {kError, "Can't import " + std::string(259, 'n') +
                                               " - name is longer than 258 characters"},
                                  {kError, "7 is an illegal index. File has 4 entries"},
                              }));
    EXPECT_EQ(h.zariz.EntryCount(), 4);
    ASSERT_TRUE(h.zariz.Import(std::string(258, 'n'), src, false));
    h.zariz.Close();
    EXPECT_FALSE(h.zariz.Import("x", src, false));
    EXPECT_EQ(h.log.messages.back(), (Message{kError, "Bigfile not open"}));
    std::vector<std::pair<std::string, Bytes>> content;
    ASSERT_TRUE(ReadArchive(path, dir.path(), content));
    EXPECT_EQ(content.back().first, std::string(258, 'n'));
}

// Placement rules on small tables; all data sizes are 16 unless noted.
struct PlacementCase {
    const char* what;
    std::vector<Record> records;
    std::int32_t length;
    std::string name;     // imported name
    std::int32_t size;    // imported size
    std::int32_t offset;  // expected offset of the imported data
};

TEST(ZARizPlacement, FirstFitInTableOrder) {
    const std::vector<PlacementCase> cases = {
        {"gap after a middle entry",
         {{"a", 64, 16}, {"b", 80, 16}, {"c", 144, 16}},
         160,
         "a",
         40,
         96},
        {"the last table position is never a candidate",
         {{"a", 64, 16}, {"c", 144, 16}, {"b", 80, 16}},
         160,
         "a",
         40,
         160},
        {"first fit, not best fit",
         {{"x", 96, 16}, {"a", 112, 16}, {"b", 192, 16}, {"c", 232, 16}, {"d", 272, 16}},
         288,
         "x",
         20,
         128},
        {"own old data does not block",
         {{"a", 64, 16}, {"b", 96, 16}, {"c", 144, 16}},
         160,
         "B",
         32,
         80},
        {"too big for every gap",
         {{"a", 64, 16}, {"b", 96, 16}, {"c", 144, 16}},
         160,
         "b",
         65,
         160},
        {"last entry in place, growing the file", {{"a", 64, 16}, {"b", 96, 16}}, 112, "b", 40, 96},
        {"ties on the greatest offset: the first is the last entry",
         {{"a", 96, 0}, {"b", 96, 16}, {"c", 64, 8}},
         112,
         "b",
         8,
         112},
        {"new name into a gap", {{"a", 64, 16}, {"b", 120, 16}, {"c", 136, 8}}, 144, "n", 30, 80},
        {"empty data fits a gap of 0 bytes",
         {{"a", 64, 16}, {"b", 80, 16}, {"c", 96, 16}},
         112,
         "a",
         0,
         96},
    };
    ScratchDir dir;
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "p.big";
        WriteBytes(path, BuildArchive(c.records, c.length));
        WriteBytes(dir / "src.bin", Pattern(static_cast<std::size_t>(c.size), 99));
        Harness h;
        ASSERT_TRUE(h.zariz.Open(path));
        ASSERT_TRUE(h.zariz.Import(c.name, dir / "src.bin", false));
        const int index = h.zariz.GetEntry(c.name);
        EXPECT_EQ(h.zariz.EntryAt(index).offset, c.offset);
        h.zariz.Close();
        std::vector<std::pair<std::string, Bytes>> content;
        ASSERT_TRUE(ReadArchive(path, dir.path(), content));
        EXPECT_EQ(content[static_cast<std::size_t>(index)].second,
                  Pattern(static_cast<std::size_t>(c.size), 99));
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            if (static_cast<int>(i) == index) continue;
            EXPECT_EQ(content[i].second, Pattern(static_cast<std::size_t>(c.records[i].size),
                                                 static_cast<std::uint32_t>(i) + 1))
                << c.records[i].name;
        }
    }
}

// A gap past the table on disk but below the aligned end of the table that
// will describe the data is taken as first fit or in place gives it; the
// header rewrite then moves everything below that end out, lowest offset
// first. Data that lies inside the table's bytes keeps them.
TEST(ZARizPlacement, AGapOnlyTheGrownTableCoversIsTakenThenMovedOut) {
    struct Case {
        const char* what;
        std::vector<Record> records;
        std::vector<Bytes> data;  // empty for an entry inside the table
        std::int32_t length;
        std::string name;  // imported name
        std::int32_t size;
        std::vector<Layout> layout;  // after the import
        std::int64_t fileLength;
    };
    const std::vector<Case> cases = {
        // The table on disk ends at 52; the new one ends at 69, aligned 80.
        // The gap after 8943.ebo (71 to 100) takes the new data; 8943.ebo
        // and then the new data move to the end.
        {"new entry after an entry the grown table covers",
         {{"dir\\sub", 100, 300}, {"8943.ebo", 64, 7}},
         {},
         400,
         "data.bin",
         15,
         {{"dir\\sub", 100, 300}, {"8943.ebo", 400, 7}, {"data.bin", 407, 15}},
         422},
        // The table ends at 49 and stays; j lies in its fill, and e's new
        // data goes right after it, below the aligned end 64.
        {"replacement into the fill after the table",
         {{"j", 50, 2}, {"e", 64, 16}, {"z", 80, 16}},
         {},
         96,
         "e",
         20,
         {{"j", 96, 2}, {"e", 98, 20}, {"z", 80, 16}},
         118},
        // j is the table's count and length; e, in the fill (39 to 48), is
        // the last entry and is rewritten in place.
        {"last entry in the fill, in place",
         {{"j", 8, 8}, {"e", 40, 4}},
         {{}, Pattern(4, 2)},
         48,
         "e",
         10,
         {{"j", 50, 8}, {"e", 58, 10}},
         68},
    };
    ScratchDir dir;
    ScratchDir out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "g.big";
        WriteBytes(path, BuildArchive(c.records, c.length, c.data));
        const Bytes imported = Pattern(static_cast<std::size_t>(c.size), 99);
        WriteBytes(dir / "src.bin", imported);
        std::vector<std::pair<std::string, Bytes>> expected;
        ASSERT_TRUE(ReadArchive(path, out.path(), expected));
        {
            Harness h;
            ASSERT_TRUE(h.zariz.Open(path));
            ASSERT_TRUE(h.zariz.Import(c.name, dir / "src.bin", false));
            EXPECT_EQ(LayoutOf(h.zariz), c.layout);
            EXPECT_TRUE(h.log.messages.empty());
            ASSERT_TRUE(h.zariz.Close());
        }
        EXPECT_EQ(ReadBytes(path).size(), static_cast<std::size_t>(c.fileLength));
        bool replaced = false;
        for (auto& [name, bytes] : expected) {
            if (name == c.name) bytes = imported, replaced = true;
        }
        if (!replaced) expected.emplace_back(c.name, imported);
        std::vector<std::pair<std::string, Bytes>> content;
        ASSERT_TRUE(ReadArchive(path, out.path(), content));
        EXPECT_EQ(content, expected);
    }
}

TEST(ZARizHeader, SmallArchivesEmptyTablesAndSharedBytes) {
    ScratchDir dir;
    const std::string path = dir / "s.big";
    // An archive without entries: the first import must not loop.
    const Bytes empty = {'B', 'I', 'G', 'F', 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16};
    for (const std::int32_t size : {5, 16, 100}) {
        SCOPED_TRACE(size);
        WriteBytes(path, empty);
        WriteBytes(dir / "a.bin", Pattern(static_cast<std::size_t>(size), 3));
        {
            Harness h;
            ASSERT_TRUE(h.zariz.Open(path));
            ASSERT_TRUE(h.zariz.Import("a", dir / "a.bin", false));
            EXPECT_EQ(h.zariz.HeaderLength(), 29);
            EXPECT_GE(h.zariz.EntryAt(0).offset, 32);
        }
        std::vector<std::pair<std::string, Bytes>> content;
        ASSERT_TRUE(ReadArchive(path, dir.path(), content));
        ASSERT_EQ(content.size(), 1u);
        EXPECT_EQ(content[0].second, Pattern(static_cast<std::size_t>(size), 3));
        Harness h;
        ASSERT_TRUE(h.zariz.Open(path));
        ASSERT_TRUE(h.zariz.Rebuild());
        h.zariz.Close();
        const Bytes compacted = ReadBytes(path);
        EXPECT_EQ(compacted, CompactArchive({{"a", Pattern(static_cast<std::size_t>(size), 3)}}));
        EXPECT_EQ(BE32(compacted, 12), 29u);
        EXPECT_EQ(BE32(compacted, 16), 32u);
    }

    // Compacting an empty table; then the header rewrite of an empty table.
    WriteBytes(path, empty);
    {
        Harness h;
        ASSERT_TRUE(h.zariz.Open(path));
        // The compaction's table (header length 19) is rewritten as an
        // empty table's header (16) in the same change.
        ASSERT_TRUE(h.zariz.Rebuild());
        Bytes b = ReadBytes(path);
        EXPECT_EQ(b, (Bytes{'B', 'I', 'G', 'F', 32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16,
                            0,   0,   0,   0,   0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        ASSERT_TRUE(h.zariz.WriteHeader());
        b = ReadBytes(path);
        EXPECT_EQ(b.size(), 32u);
        EXPECT_EQ(Slice(b, 0, 16),
                  (Bytes{'B', 'I', 'G', 'F', 32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16}));
    }

    // Entries that share bytes below the growing header end, and one that
    // stays but shares bytes with a moved one beyond it.
    const Bytes blob = Pattern(100, 11);
    std::vector<Bytes> data = {blob, Slice(blob, 16, 16), Slice(blob, 96, 4), Slice(blob, 0, 100)};
    WriteBytes(path, BuildArchive({{"x", 64, 100}, {"y", 80, 16}, {"w", 160, 4}, {"z", 64, 100}},
                                  164, data));
    const std::string longName(80, 'L');
    WriteBytes(dir / "n.bin", Pattern(70, 1));
    {
        Harness h;
        ASSERT_TRUE(h.zariz.Open(path));
        ASSERT_TRUE(h.zariz.Import(longName, dir / "n.bin", false));
        EXPECT_EQ(AlignUp16(h.zariz.HeaderLength()), 160);
        EXPECT_EQ(h.zariz.EntryAt(2).offset, 160) << "w starts at the header end and stays";
    }
    std::vector<std::pair<std::string, Bytes>> content;
    ASSERT_TRUE(ReadArchive(path, dir.path(), content));
    ASSERT_EQ(content.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(content[i].second, data[i]) << content[i].first;
    EXPECT_EQ(content[4].second, Pattern(70, 1));
}

// Compaction writes in place and needs no temporary name: every one taken
// by other files, it still succeeds and leaves them alone.
TEST(ZARizRebuild, DuplicatesGetACopyEachAndTakenWorkNamesDoNotMatter) {
    ScratchDir dir;
    const std::string path = dir / "d.big";
    const Bytes shared = Pattern(20, 4);
    const Bytes before = BuildArchive({{"b", 48, 20}, {"a", 48, 20}}, 68, {shared, shared});
    WriteBytes(path, before);
    WriteBytes(dir / "~d.big", {});
    for (int k = 0; k <= 98; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "~d%02d.big", k);
        WriteBytes(dir / name, {});
    }
    Harness h;
    ASSERT_TRUE(h.zariz.Open(path));
    h.log.Clear();
    ASSERT_TRUE(h.zariz.Rebuild());
    EXPECT_TRUE(h.log.messages.empty());
    EXPECT_EQ(LayoutOf(h.zariz), (std::vector<Layout>{{"a", 48, 20}, {"b", 80, 20}}));
    EXPECT_EQ(ReadBytes(path), CompactArchive({{"a", shared}, {"b", shared}}));
    EXPECT_EQ(ListDir(dir.path()).size(), 101u);
}

// The compression mark of an entry (its first 8 bytes) describes the data as
// the archive was opened. Entries may overlap: new data goes where it covers
// no byte of another entry, so the others keep their bytes and their marks.
TEST(ZARizMarks, OverlappingEntriesKeepTheirBytesAndMarks) {
    ScratchDir dir;
    const std::string path = dir / "m.big";
    auto signed_ = [](std::uint8_t declaredLow, std::size_t size) {
        Bytes b = Pattern(size, declaredLow);
        const std::uint8_t head[] = {0x10, 0xFB, 0x00, 0x12, declaredLow};
        std::copy(std::begin(head), std::end(head), b.begin());
        return b;
    };
    struct Case {
        const char* what;
        std::vector<Record> records;
        std::int32_t length;
        std::vector<Bytes> data;
        std::string imported;         // replaced by 30 bytes of 0x55
        std::int32_t expectedOffset;  // where the replacement must land
        std::vector<std::pair<std::string, std::uint32_t>> marks;  // after the import
    };
    const std::vector<Case> cases = {
        // j ends at 148; k1 (144) and k2 (147) start inside j, so the gap
        // after j reaches up to z at 364, but 148 lies inside k1 and k2, and
        // k1's end (184) inside k2: e's new data goes after k2, at 187. (k2's
        // signature sits in k1's size bytes: k1 declares 0x0010FB.)
        {"gap after an entry that others overlap",
         {{"j", 128, 20}, {"k1", 144, 40}, {"k2", 147, 40}, {"e", 264, 10}, {"z", 364, 10}},
         374,
         {Pattern(20, 1), signed_(0x34, 40), signed_(0x35, 40), Pattern(10, 4), Pattern(10, 5)},
         "e",
         187,
         {{"k1", 0x0010FB}, {"k2", 0x1235}, {"e", 0}, {"j", 0}}},
        // e and k share their data; e, first in the table, is the last entry
        // but is not rewritten in place, over k: it goes to the end.
        {"last entry sharing its bytes with a later record",
         {{"a", 64, 8}, {"e", 80, 40}, {"k", 80, 40}},
         120,
         {Pattern(8, 1), signed_(0x36, 40), signed_(0x36, 40)},
         "e",
         120,
         {{"k", 0x1236}, {"e", 0}}},
    };
    const Bytes replacement(30, 0x55);
    WriteBytes(dir / "r.bin", replacement);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes before = BuildArchive(c.records, c.length, c.data);
        WriteBytes(path, before);
        Harness h;
        ASSERT_TRUE(h.zariz.Open(path));
        ASSERT_TRUE(h.zariz.Import(c.imported, dir / "r.bin", false));
        EXPECT_EQ(h.zariz.EntryAt(h.zariz.GetEntry(c.imported)).offset, c.expectedOffset);
        EXPECT_EQ(ReadBytes(path)[static_cast<std::size_t>(c.expectedOffset)], 0x55);
        for (const auto& [name, declared] : c.marks) {
            EXPECT_EQ(h.zariz.EntryAt(h.zariz.GetEntry(name)).unpackedSize, declared) << name;
        }
        // The whole table agrees with the single records.
        for (const BigEntry& e : h.zariz.Entries()) {
            for (const auto& [name, declared] : c.marks) {
                if (e.name == name) {
                    EXPECT_EQ(e.unpackedSize, declared) << name;
                }
            }
        }
        h.zariz.Close();
        const Bytes after = ReadBytes(path);
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            if (c.records[i].name == c.imported) continue;
            const auto from = static_cast<std::size_t>(c.records[i].offset);
            const auto to = from + static_cast<std::size_t>(c.records[i].size);
            EXPECT_EQ(Bytes(after.begin() + from, after.begin() + to),
                      Bytes(before.begin() + from, before.begin() + to))
                << c.records[i].name;
        }
    }

    // Compressed entries that the header rewrite moves out of its way and
    // that the compaction copies keep their marks and still decompress.
    Bytes plain = Pattern(3000, 8);
    std::fill(plain.begin() + 100, plain.begin() + 2000, 0x41);
    Bytes stream = plain;
    ASSERT_TRUE(refpack::RefPackCompress(stream));
    const auto size = static_cast<std::int32_t>(stream.size());
    WriteBytes(path, BuildArchive({{"c", 48, size}, {"d", 48 + size, size}}, 48 + 2 * size,
                                  {stream, stream}));
    WriteBytes(dir / "n.bin", Pattern(10, 2));
    {
        Harness h;
        ASSERT_TRUE(h.zariz.Open(path));
        ASSERT_TRUE(h.zariz.Import(std::string(40, 'n'), dir / "n.bin", false));
        EXPECT_GT(h.zariz.EntryAt(0).offset, 48 + size) << "c was moved";
        ASSERT_TRUE(h.zariz.Rebuild());
        for (const std::string name : {"c", "d"}) {
            EXPECT_EQ(h.zariz.EntryAt(h.zariz.GetEntry(name)).unpackedSize, 3000u) << name;
            ASSERT_TRUE(h.zariz.Export(name, dir / "out.bin"));
            EXPECT_EQ(ReadBytes(dir / "out.bin"), plain) << name;
        }
    }
}

// A straight transcription of the selection sort the compaction follows.
std::vector<std::int32_t> SelectionSortOrder(const std::vector<BigEntry>& entries) {
    auto fold = [](std::string s) {
        for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        return s;
    };
    std::vector<std::int32_t> a(entries.size());
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::int32_t>(i);
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::size_t m = i;
        for (std::size_t j = i + 1; j < a.size(); ++j) {
            if (fold(entries[a[j]].name) < fold(entries[a[m]].name)) m = j;
        }
        std::swap(a[i], a[m]);
    }
    return a;
}

TEST(ZARizRebuild, SortOrder) {
    auto named = [](std::vector<std::string> names) {
        std::vector<BigEntry> out;
        for (auto& n : names) out.push_back(BigEntry{1, 0, n, 0, 0});
        return out;
    };
    auto names = [](const std::vector<BigEntry>& entries, const std::vector<std::int32_t>& order) {
        std::vector<std::string> out;
        for (auto i : order) out.push_back(entries[i].name);
        return out;
    };
    // Underscore before letters, a prefix first, bytes above 127 last.
    auto e = named({"b", "\xE9", "a_", "ab", "a", "_z", "B1"});
    EXPECT_EQ(names(e, CompactionOrder(e)),
              (std::vector<std::string>{"_z", "a", "a_", "ab", "b", "B1", "\xE9"}));
    // Equal names: the swaps of the selection sort decide, not the table order.
    e = named({"b", "B", "a"});
    EXPECT_EQ(names(e, CompactionOrder(e)), (std::vector<std::string>{"a", "B", "b"}));

    std::mt19937 random(20240601);
    for (int round = 0; round < 300; ++round) {
        std::vector<BigEntry> table;
        const int n = 1 + static_cast<int>(random() % 60);
        for (int i = 0; i < n; ++i) {
            std::string name;
            const int len = static_cast<int>(random() % 3);
            for (int k = 0; k < len; ++k) name.push_back("aAbB_"[random() % 5]);
            table.push_back(BigEntry{1, 0, name + std::to_string(i % 2), 0, 0});
        }
        ASSERT_EQ(CompactionOrder(table), SelectionSortOrder(table)) << "round " << round;
    }
}

}  // namespace
}  // namespace archive::test
