// The entry table on its own: lookups, the offset index under moves, the
// placement queries and the pending compression marks.
#include "archive/entry_table.h"

#include <gtest/gtest.h>

namespace archive {
namespace {

struct R {
    const char* name;
    std::int32_t offset;
    std::int32_t size;
};

// Builds a table as if loaded from disk: positions start at 16 and each row takes nine bytes plus
// its name, so names of 0, 16 and 1 characters land at 16, 25 and 50. Offsets are taken as given
// and may overlap.
EntryTable Table(const std::vector<R>& records) {
    std::vector<BigEntry> entries;
    std::int32_t pos = 16;
    for (const R& r : records) {
        BigEntry e;
        e.name = r.name;
        e.offset = r.offset;
        e.size = r.size;
        e.tablePos = pos;
        pos += static_cast<std::int32_t>(9 + e.name.size());
        entries.push_back(e);
    }
    EntryTable table;
    table.Assign(entries);
    return table;
}

// Names are kept inline up to 15 characters and on the heap beyond: both
// sides of that edge survive copies, moves and swaps between them.
TEST(EntryName, KeepsItsTextThroughCopiesAndMoves) {
    const std::vector<std::string> texts = {
        "", "a", "12345.big", "123456789012345", "1234567890123456", std::string(259, 'n')};
    // Each ordered pair is tried, 36 in all, so assignment crosses the 15-character edge in both
    // directions and also meets equal lengths.
    for (const std::string& a : texts) {
        for (const std::string& b : texts) {
            SCOPED_TRACE(std::to_string(a.size()) + " / " + std::to_string(b.size()));
            EntryName x(a);
            EntryName y(b);
            EXPECT_EQ(x.size(), a.size());
            EXPECT_EQ(std::string(x), a);
            EntryName copy = x;
            y = copy;
            EXPECT_EQ(y.view(), a);
            EXPECT_EQ(copy.view(), a);
            EntryName moved(std::move(copy));
            EXPECT_EQ(moved.view(), a);
            EntryName target(b);
            target = std::move(moved);
            EXPECT_EQ(target.view(), a);
            EXPECT_EQ(std::string(target.begin(), target.end()), a);
            EXPECT_EQ(target.empty(), a.empty());
        }
    }
    // A name reads as on disk: up to its first zero byte.
    EXPECT_EQ(EntryName(std::string_view("ab\0cd", 5)).view(), "ab");
}

TEST(ByteRanges, MergeThenFindTheGaps) {
    // The input is unsorted: 10-20 and 15-25 overlap, while 30-40 and 40-45 only touch and must
    // still join.
    std::vector<ByteRange> ranges = {{30, 40}, {10, 20}, {15, 25}, {40, 45}, {60, 70}};
    MergeRanges(ranges);
    EXPECT_EQ(ranges, (std::vector<ByteRange>{{10, 25}, {30, 45}, {60, 70}}));
    const struct {
        std::int64_t from, to;
        std::vector<ByteRange> gaps;
    } cases[] = {
        {0, 100, {{0, 10}, {25, 30}, {45, 60}, {70, 100}}},
        {12, 22, {}},
        {20, 35, {{25, 30}}},
        {45, 46, {{45, 46}}},
        {5, 5, {}},
        {44, 61, {{45, 60}}},
    };
    // Uncovered gets the merged ranges and clips its answer to the window: 20 to 35 loses 20-25
    // and 30-35 to the ranges and keeps 25-30, while an empty window gives no gap.
    for (const auto& c : cases) {
        EXPECT_EQ(Uncovered(ranges, c.from, c.to), c.gaps) << c.from << " to " << c.to;
    }
}

TEST(EntryTable, FindIgnoresAsciiCaseOnlyAndTakesTheFirst) {
    // 0xC4 and 0xE4 differ by 0x20, just as ASCII letter pairs do, so a fold that flips this bit
    // without checking for A to Z would match them.
    EntryTable t = Table({{"Dup", 64, 1}, {"dup", 80, 1}, {"a\\b", 96, 1}, {"\xC4", 112, 1}});
    EXPECT_EQ(t.Find("DUP"), 0);
    EXPECT_EQ(t.Find("a\\B"), 2);
    EXPECT_EQ(t.Find("a/b"), -1);
    EXPECT_EQ(t.Find("\xE4"), -1);  // no case folding beyond ASCII
    EXPECT_EQ(t.HeaderLength(), 16 + (9 + 3) + (9 + 3) + (9 + 3) + (9 + 1) + 3);
}

// Names share one buffer and table positions follow from it: both must
// stay right as entries are appended, dropped and the table rewritten. So
// must the length of the table on disk, which appended entries do not grow
// until it is written.
TEST(EntryTable, NamesAndTablePositionsThroughAppendDropAndRewrite) {
    EntryTable t = Table({{"", 64, 1}, {"1234567890123456", 80, 1}, {"b", 96, 1}});
    const auto expect = [&](const std::vector<std::pair<std::string, std::int32_t>>& rows) {
        ASSERT_EQ(t.Size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(t[i].name.view(), rows[i].first) << i;
            EXPECT_EQ(t[i].tablePos, rows[i].second) << i;
        }
    };
    expect({{"", 16}, {"1234567890123456", 25}, {"b", 50}});
    const std::int64_t loaded = 16 + 9 + 25 + 10 + 3;
    EXPECT_EQ(t.WrittenHeaderLength(), loaded);
    t.Append("new");
    t.DropLast();
    t.Append(std::string_view("cut\0here", 8));
    expect({{"", 16}, {"1234567890123456", 25}, {"b", 50}, {"cut", 0}});
    EXPECT_TRUE(IsUnplaced(t[3]));
    // The unwritten row adds 9 + 3 = 12 bytes: 63 on disk, 75 once written. Placing the entry
    // below sets its offset but leaves the length on disk alone.
    EXPECT_EQ(t.HeaderLength(), loaded + 12);
    EXPECT_EQ(t.WrittenHeaderLength(), loaded);
    t.Place(3, 112, 1);
    EXPECT_EQ(t.WrittenHeaderLength(), loaded);
    t.MarkWritten();
    // The new row starts at 60, where the third one ends (50 + 9 + 1), so the three closing bytes
    // move from 60 to 72.
    expect({{"", 16}, {"1234567890123456", 25}, {"b", 50}, {"cut", 60}});
    EXPECT_EQ(t.WrittenHeaderLength(), loaded + 12);
    t.Clear();
    EXPECT_EQ(t.WrittenHeaderLength(), 19);
}

TEST(EntryTable, LastByOffsetFollowsMovesAndPrefersTableOrderOnTies) {
    EntryTable t = Table({{"a", 96, 0}, {"b", 96, 16}, {"c", 64, 8}});
    // a and b both start at 96; the earlier table row wins although b reaches further.
    EXPECT_EQ(t.LastByOffset(), 0);
    t.Place(2, 200, 8);
    EXPECT_EQ(t.LastByOffset(), 2);
    t.Place(2, 32, 8);
    EXPECT_EQ(t.LastByOffset(), 0);
    EXPECT_EQ(t.StartingBelow(96), (std::vector<std::int32_t>{2}));
    const std::size_t n = t.Append("new");
    EXPECT_EQ(t.LastByOffset(), 0) << "an unplaced entry has no offset";
    t.Place(n, 300, 4);
    EXPECT_EQ(t.LastByOffset(), static_cast<int>(n));
    EXPECT_EQ(t.ByOffset().size(), 4u);
}

TEST(EntryTable, FirstFitAndOverlaps) {
    struct Case {
        const char* what;
        std::vector<R> records;
        std::size_t self;
        std::int64_t length;
        std::int64_t floor;
        std::int64_t expected;
    };
    // Expected values are ends of other entries. In the first case a ends at 80 and b starts at
    // 120, so 40 free bytes take the 30. In the second, 96 to 144 would hold 40 bytes, yet it
    // follows b, the last row of the table, so the answer is -1. In the fifth, the ends 148 and
    // 184 lie inside k2, which runs to 187, where the free space starts.
    const std::vector<Case> cases = {
        {"gap after the first candidate",
         {{"a", 64, 16}, {"b", 120, 16}, {"c", 200, 8}},
         2,
         30,
         64,
         80},
        {"the last table position is no candidate",
         {{"a", 64, 16}, {"c", 144, 16}, {"b", 80, 16}},
         0,
         40,
         64,
         -1},
        {"own old data does not block",
         {{"a", 64, 16}, {"b", 96, 16}, {"c", 144, 16}},
         1,
         32,
         64,
         80},
        {"a gap below the floor is skipped",
         {{"a", 16, 16}, {"b", 96, 16}, {"c", 144, 16}, {"d", 200, 8}},
         3,
         20,
         48,
         112},
        {"a gap another entry reaches into is skipped",
         {{"j", 128, 20}, {"k1", 144, 40}, {"k2", 147, 40}, {"e", 264, 10}, {"z", 364, 10}},
         3,
         30,
         64,
         187},
        {"zero bytes fit a gap of zero",
         {{"a", 64, 16}, {"b", 80, 16}, {"c", 96, 16}},
         0,
         0,
         64,
         96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EntryTable t = Table(c.records);
        EXPECT_EQ(t.FirstFit(c.self, c.length, c.floor), c.expected);
    }
    EntryTable t = Table({{"a", 64, 16}, {"b", 100, 10}, {"empty", 90, 0}});
    // Ranges are half-open: 80 to 100 touches the end of a and the start of b without sharing a
    // byte, while 79 to 81 takes a's last byte.
    EXPECT_FALSE(t.Overlaps(80, 100, 2));
    EXPECT_TRUE(t.Overlaps(79, 81, 2));
    EXPECT_TRUE(t.Overlaps(109, 200, 2));
    EXPECT_FALSE(t.Overlaps(64, 80, 0)) << "its own bytes do not count";
    EXPECT_FALSE(t.Overlaps(85, 95, 0)) << "an empty entry has no bytes";
}

TEST(EntryTable, PendingMarksAreThoseWhoseFirstEightBytesReachIntoARange) {
    EntryTable t = Table({{"small", 64, 7}, {"a", 100, 8}, {"b", 120, 20}, {"c", 200, 9}});
    // Assign alone has marked the three entries of eight bytes or more; no MarkPending call was
    // needed.
    EXPECT_EQ(t.PendingCount(), 3u);
    EXPECT_FALSE(t.MarkPending(0)) << "under 8 bytes an entry is never compressed";
    // Only the first eight bytes matter: a covers 100-108, so 107 hits it, and 108 to 120 falls
    // between a and b.
    EXPECT_EQ(t.PendingIn(107, 108), (std::vector<std::int32_t>{1}));
    EXPECT_EQ(t.PendingIn(108, 120), (std::vector<std::int32_t>{}));
    EXPECT_EQ(t.PendingIn(0, 1000), (std::vector<std::int32_t>{1, 2, 3}));
    // Storing an unpacked size settles the question for b, so it leaves the pending set.
    t.SetMark(2, 5000);
    EXPECT_EQ(t[2].unpackedSize, 5000u);
    EXPECT_EQ(t.PendingIn(0, 1000), (std::vector<std::int32_t>{1, 3}));
    EXPECT_EQ(t.PendingCount(), 2u);
    t.Append("n");
    t.DropLast();
    EXPECT_EQ(t.Size(), 4u);
}

}  // namespace
}  // namespace archive
