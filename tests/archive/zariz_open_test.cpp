// Opening, validation, lookup, export and closing of archives, plain and
// packed.
#include <gtest/gtest.h>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>

#include "archive/big_format.h"
#include "platform/file.h"
#include "refpack/refpack.h"
#include "tests/archive/archive_fixtures.h"
#include "tests/support/big_builder.h"

namespace archive::test {
namespace {

// Runs the archive class against files built byte by byte and checks what it returns, what it logs
// and what it leaves on disk. A test gets its own ScratchDir, writes archives into it with the
// builders, opens them through a Harness and reads results from `h.zariz` and messages from
// `h.log`. The log keeps growing until Clear is called, so message lists also fix the order of the
// calls before them. Changes to an archive reach its file at Close or at the next Open, so tests
// read the file back after one of those. The read-only checks lose their write access first, on
// POSIX in a forked child that reports through its exit code.
Bytes WithBytes(Bytes b, std::size_t at, std::initializer_list<std::uint8_t> values) {
    for (std::uint8_t v : values) b.at(at++) = v;
    return b;
}

// The smallest file that opens, a bare 16-byte header: magic at 0, archiveSize 16 at 4 in
// little-endian order, entry count 0 at 8 and headerLength 16 at 12, both big-endian. The table
// tests patch these positions through WithBytes.
Bytes EmptyArchive() {
    Bytes b = {'B', 'I', 'G', 'F', 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16};
    return b;
}

// One record at 32 of 4 bytes: "a", file 36 bytes.
Bytes OneEntry() { return BuildArchive({{"a", 32, 4}}, 36); }

// Record 0 (offset 1, size 1, name "a") at 16, then `count` - 1 records that
// the file's end cuts off: from 26 on, offset 1, size 1 and 'A' bytes.
Bytes CutTable(std::int32_t length, std::uint32_t count) {
    // Record 0 takes 16 to 25: two 4-byte numbers, "a" and its ending zero. That is why the cut
    // record starts at 26.
    Bytes b = support::BigHeaderAndTable({{"a", 1, 1}}, length);
    b.resize(static_cast<std::size_t>(length), 'A');
    // Overwrites whatever the builder put behind record 0, so that no zero byte there can end the
    // cut record's name early.
    std::fill(b.begin() + 26, b.begin() + std::min<std::int32_t>(length, 32), 'A');
    StoreBE32(&b[kEntryCountOffset], count);
    // Writes only the numbers that fit whole. With length 40 both fit, at 26 and 30, and the name
    // from 34 is six 'A' bytes with no ending zero. With length 32 the offset fits, but 30 + 4 is
    // past the end, so the size is left as two 'A' bytes.
    for (std::size_t i = 26; i + 4 <= b.size() && i < 34; i += 4) StoreBE32(&b[i], 1);
    return b;
}

// `message` doubles as the expected outcome and as a printf format, so a new message may hold one
// %s and no other conversion.
struct OpenCase {
    const char* what;
    Bytes bytes;
    const char* message;  // %s = the path; nullptr = opens
};

TEST(ZARizOpen, ValidityRulesInOrderWithTheirMessages) {
    const std::string longName258(258, 'n');
    const std::string longName259(259, 'n');
    // Each refused case breaks a chosen rule while the rules before it hold, since one message is
    // expected. The limits are tried from both sides: in the 36-byte file, 32 + 5 = 37 is refused
    // while offset 36 with size 0 opens. 32 + 0x7FFFFFF0 is 0x80000010, negative in a signed
    // 32-bit sum, and must still count as past the end. An archiveSize that differs from the
    // length is refused only if its big-endian reading is above the length: 17, 0, 0, 0 reads as
    // 0x11000000, while 0x80, 0, 0, 0x80 reads as negative and opens.
    const std::vector<OpenCase> cases = {
        {"16-byte empty archive", EmptyArchive(), nullptr},
        {"10-byte file", Bytes(10, 'B'), "%s is an invalid BIG file"},
        {"15-byte file", Bytes(15, 0), "%s is an invalid BIG file"},
        {"archiveSize big-endian", WithBytes(EmptyArchive(), 4, {0, 0, 0, 16}), nullptr},
        {"archiveSize differs, big-endian reading negative",
         WithBytes(EmptyArchive(), 4, {0x80, 0, 0, 0x80}), nullptr},
        {"archiveSize differs, big-endian reading above length",
         WithBytes(EmptyArchive(), 4, {17, 0, 0, 0}), "%s has a invalid header"},
        {"archiveSize smaller than the file", WithBytes(EmptyArchive(), 4, {0, 0, 0, 0}), nullptr},
        {"lower-case magic", WithBytes(EmptyArchive(), 0, {'b', 'i', 'g', 'f'}),
         "%s has a invalid header"},
        {"other RefPack flag byte", WithBytes(EmptyArchive(), 0, {0x11, 0xFB}),
         "%s has a invalid header"},
        {"headerLength above the length", WithBytes(EmptyArchive(), 12, {0, 0, 0, 17}),
         "%s has a invalid header"},
        {"one entry", OneEntry(), nullptr},
        {"data offset 0", WithBytes(OneEntry(), 16, {0, 0, 0, 0}),
         "Entry 0 has a invalid offset/length description in %s"},
        {"data offset past the end", WithBytes(OneEntry(), 16, {0, 0, 0, 37}),
         "Entry 0 has a invalid offset/length description in %s"},
        {"data end past the end", WithBytes(OneEntry(), 20, {0, 0, 0, 5}),
         "Entry 0 has a invalid offset/length description in %s"},
        {"negative size", WithBytes(OneEntry(), 20, {0xFF, 0xFF, 0xFF, 0xFF}),
         "Entry 0 has a invalid offset/length description in %s"},
        {"offset + size overflows 32 bits",
         WithBytes(OneEntry(), 16, {0, 0, 0, 32, 0x7F, 0xFF, 0xFF, 0xF0}),
         "Entry 0 has a invalid offset/length description in %s"},
        {"size 0 at the file's end", WithBytes(OneEntry(), 16, {0, 0, 0, 36, 0, 0, 0, 0}), nullptr},
        {"name of 258 bytes", BuildArchive({{longName258, 288, 1}}, 289), nullptr},
        {"name of 259 bytes", BuildArchive({{longName259, 304, 1}}, 305),
         "Entry 0 has a too long filename - can't process file %s"},
        {"second record bad", BuildArchive({{"a", 48, 4}, {"b", 60, 8}}, 64),
         "Entry 1 has a invalid offset/length description in %s"},
        // Count 3 with 2 records: the terminator and data are read as a third
        // record, whose offset is 0.
        {"count above the records",
         WithBytes(BuildArchive({{"a", 48, 4}, {"b", 52, 4}}, 56), 8, {0, 0, 0, 3}),
         "Entry 2 has a invalid offset/length description in %s"},
        // The numbers of the extra record are whole, its name runs to the end.
        {"record cut inside its name", CutTable(40, 2),
         "Entry 1 has a too long filename - can't process file %s"},
        {"record cut inside its numbers", CutTable(32, 3),
         "Entry 1 has a invalid offset/length description in %s"},
    };
    ScratchDir dir;
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.what);
        // One path serves all cases and is rewritten each round; the Harness is new each time, so
        // the log holds messages of this case alone.
        const std::string path = dir / "case.big";
        WriteBytes(path, c.bytes);
        Harness h;
        const bool opened = h.zariz.Open(path);
        if (c.message == nullptr) {
            EXPECT_TRUE(opened);
            // The streamed text is evaluated only when the expectation fails, so front() is not
            // called on an empty list.
            EXPECT_TRUE(h.log.messages.empty()) << h.log.messages.front().text;
            EXPECT_EQ(h.zariz.FileSize(), static_cast<std::int32_t>(c.bytes.size()));
            EXPECT_FALSE(h.zariz.ReadOnly());
        } else {
            EXPECT_FALSE(opened);
            char expected[512];
            std::snprintf(expected, sizeof expected, c.message, path.c_str());
            // Must stop the test if it fails, because the next line reads element 0.
            ASSERT_EQ(h.log.messages.size(), 1u);
            EXPECT_EQ(h.log.messages[0], (Message{kError, expected}));
            // A refused file must leave the object as if nothing were open: no entries, no working
            // name, and read-only.
            EXPECT_EQ(h.zariz.EntryCount(), 0);
            EXPECT_TRUE(h.zariz.ReadOnly());
            EXPECT_TRUE(h.zariz.WorkName().empty());
        }
    }
}

TEST(ZARizOpen, PathErrors) {
    ScratchDir dir;
    Harness h;
    // Both failures go to one log, so the list below also checks that each call adds exactly one
    // message.
    EXPECT_FALSE(h.zariz.Open(""));
    EXPECT_FALSE(h.zariz.Open(dir / "missing.big"));
    EXPECT_EQ(
        h.log.messages,
        (std::vector<Message>{{kError, "Nullpointer error or no name specified"},
                              {kError, "Can't open " + (dir / "missing.big") + " for reading"}}));
}

TEST(ZARizOpen, PortraitArchiveTable) {
    ScratchDir dir;
    const Bytes bytes = Portrait0127();
    WriteBytes(dir / "0127.big", bytes);
    Harness h;
    ASSERT_TRUE(h.zariz.Open(dir / "0127.big"));
    ASSERT_EQ(h.zariz.EntryCount(), 4);
    // A record is two 4-byte numbers, the name and an ending zero, so the next position is 9 plus
    // the name's length further on: 33 - 16 = 17 for a name of eight characters.
    const std::int32_t tablePositions[] = {16, 33, 52, 69};
    for (int i = 0; i < 4; ++i) {
        const BigEntry& e = h.zariz.EntryAt(i);
        EXPECT_EQ(e.name, Portrait0127Records()[i].name);
        EXPECT_EQ(e.offset, Portrait0127Records()[i].offset);
        EXPECT_EQ(e.size, Portrait0127Records()[i].size);
        EXPECT_EQ(e.tablePos, tablePositions[i]);
        // Zero marks an entry that was not recognised as compressed; the export test has an entry
        // with a real unpacked size.
        EXPECT_EQ(e.unpackedSize, 0u);
    }
    EXPECT_EQ(h.zariz.HeaderLength(), 89);
    EXPECT_EQ(h.zariz.FileSize(), 67296);
    // Close comes before the comparison because it is the step that would write changes back.
    h.zariz.Close();
    EXPECT_EQ(ReadBytes(dir / "0127.big"), bytes) << "an unchanged archive is not written";
}

// Every prefix of a valid archive is refused, with the message of the first
// rule it breaks, and nothing crashes.
TEST(ZARizOpen, TruncationSweep) {
    ScratchDir dir;
    // The gaps and the empty record give each entry its own range of failing lengths. Record 1 has
    // no data but still needs its offset inside the file, so lengths 104 to 111 fail on it, and
    // from 112 on record 2 is the first to fail.
    const std::vector<Record> records = {
        {"x.apt", 64, 40}, {"y", 112, 0}, {"longer.name", 112, 100}};
    // The size field stays at 212 in the cut files. Its bytes D4 00 00 00 are negative when read
    // big-endian, so a cut file passes the archiveSize rule and reaches the later ones. A full
    // size whose swapped reading is a large positive number would give "invalid header" for every
    // cut from 16 bytes on.
    const Bytes full = BuildArchive(records, 212);
    const std::string path = dir / "t.big";
    // The full length is included as the counterexample: it must open, which shows that the
    // refusals come from the cutting.
    for (std::size_t length = 0; length <= full.size(); ++length) {
        SCOPED_TRACE(length);
        WriteBytes(path, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length)));
        Harness h;
        const bool opened = h.zariz.Open(path);
        if (length == full.size()) {
            EXPECT_TRUE(opened);
            continue;
        }
        EXPECT_FALSE(opened);
        ASSERT_EQ(h.log.messages.size(), 1u);
        // headerLength 63; data of record 0 ends at 104, record 1 lies at
        // 112, record 2 ends at 212.
        const std::string expected =
            length < 16    ? path + " is an invalid BIG file"
            : length < 63  ? path + " has a invalid header"
            : length < 104 ? "Entry 0 has a invalid offset/length description in " + path
            : length < 112 ? "Entry 1 has a invalid offset/length description in " + path
                           : "Entry 2 has a invalid offset/length description in " + path;
        EXPECT_EQ(h.log.messages[0].text, expected);
    }
    // The portrait archive, cut at a stride of prefixes.
    const Bytes portrait = Portrait0127();
    // Takes each length up to 400, then steps of 997, which makes fewer than 500 files instead of
    // 67,296. The changes of message at 16, 89, 308 and 352 are hit exactly; the one at 1624 is
    // only bracketed, by 1397 and 2394.
    for (std::size_t length = 0; length < portrait.size(); length += length < 400 ? 1 : 997) {
        SCOPED_TRACE(length);
        WriteBytes(path,
                   Bytes(portrait.begin(), portrait.begin() + static_cast<std::ptrdiff_t>(length)));
        Harness h;
        EXPECT_FALSE(h.zariz.Open(path));
        ASSERT_EQ(h.log.messages.size(), 1u);
        std::string expected =
            length < 16     ? path + " is an invalid BIG file"
            : length < 89   ? path + " has a invalid header"
            : length < 308  ? "Entry 0 has a invalid offset/length description in " + path
            : length < 352  ? "Entry 1 has a invalid offset/length description in " + path
            : length < 1624 ? "Entry 2 has a invalid offset/length description in " + path
                            : "Entry 3 has a invalid offset/length description in " + path;
        EXPECT_EQ(h.log.messages[0].text, expected);
    }
}

TEST(ZARizLookup, NamesIndexesAndTheirMessages) {
    ScratchDir dir;
    WriteBytes(
        dir / "a.big",
        BuildArchive({{"0127.apt", 96, 4}, {"fe\\x.bh", 100, 4}, {"Dup", 104, 4}, {"dup", 108, 4}},
                     112));
    Harness h;
    // Nothing open.
    EXPECT_FALSE(h.zariz.IsValidIndex(0));
    // One IsValidIndex call with nothing open leaves two messages, the general one first.
    EXPECT_EQ(h.log.messages,
              (std::vector<Message>{{kError, "Bigfile not open"}, {kError, "No bigfile is open"}}));
    h.log.Clear();
    // Only the return values are checked here; the log is cleared after the Open below.
    EXPECT_EQ(h.zariz.GetEntry("x"), -1);
    EXPECT_EQ(h.zariz.EntryCount(), 0);

    ASSERT_TRUE(h.zariz.Open(dir / "a.big"));
    h.log.Clear();
    // Lookup ignores case but compares everything else as it stands: a slash does not match a
    // backslash and a leading space is not trimmed. With "Dup" at 2 and "dup" at 3 both matching,
    // the lower index wins.
    EXPECT_EQ(h.zariz.GetEntry("0127.APT"), 0);
    EXPECT_EQ(h.zariz.GetEntry("fe\\X.BH"), 1);
    EXPECT_EQ(h.zariz.GetEntry("fe/x.bh"), -1);
    EXPECT_EQ(h.zariz.GetEntry(" 0127.apt"), -1);
    EXPECT_EQ(h.zariz.GetEntry("DUP"), 2);
    // A name that is not found is a normal answer for GetEntry and logs nothing. An empty name,
    // below, is an error.
    EXPECT_TRUE(h.log.messages.empty());

    EXPECT_EQ(h.zariz.GetEntry(""), -1);
    EXPECT_FALSE(h.zariz.IsValidIndex(4));
    EXPECT_FALSE(h.zariz.IsValidIndex(-1));
    // The second argument is the verb that IndexOf puts into its message. Export gives the same
    // text for a missing name, hence the repeated line in the list.
    EXPECT_EQ(h.zariz.IndexOf("", "export"), -1);
    EXPECT_EQ(h.zariz.IndexOf("x", "export"), -1);
    EXPECT_FALSE(h.zariz.Export("x", dir / "out"));
    // An index out of range gives an empty entry instead of failing. Each EntryAt call logs its
    // own message, so these two lines account for the last two in the list.
    EXPECT_EQ(h.zariz.EntryAt(9).name, "");
    EXPECT_EQ(h.zariz.EntryAt(9).offset, 0);
    const std::string work = dir / "a.big";
    EXPECT_EQ(h.log.messages, (std::vector<Message>{
                                  {kError, "Invalid name for GetEntry specified"},
                                  {kError, "4 is an illegal index. File has 4 entries"},
                                  {kError, "-1 is an illegal index. File has 4 entries"},
                                  {kError, "Can't export - invalid name specified"},
                                  {kError, "Can't export file, x is not in " + work},
                                  {kError, "Can't export file, x is not in " + work},
                                  {kError, "9 is an illegal index. File has 4 entries"},
                                  {kError, "9 is an illegal index. File has 4 entries"},
                              }));
}

TEST(ZARizExport, PlainEmptyCompressedAndBroken) {
    ScratchDir dir;
    const Bytes plain = Pattern(300, 7);
    Bytes packed = Pattern(5000, 8);
    // A run of 2,900 equal bytes makes sure that the data can be compressed.
    std::fill(packed.begin() + 100, packed.begin() + 3000, 0x55);
    // The copy must be taken first, as RefPackCompress replaces its argument with the packed
    // bytes.
    const Bytes original = packed;
    ASSERT_TRUE(refpack::RefPackCompress(packed));
    Bytes broken = packed;
    // Cutting the tail keeps the start intact, so the entry is still recognised as compressed and
    // fails only while it is being decoded.
    broken.resize(broken.size() - 3);
    const Bytes shortSignature = {0x10, 0xFB, 0, 0, 9, 1, 2};  // 7 bytes: not compressed
    WriteBytes(dir / "e.big", CompactArchive({{"plain", plain},
                                              {"empty", {}},
                                              {"packed", packed},
                                              {"broken", broken},
                                              {"short", shortSignature}}));
    Harness h;
    ASSERT_TRUE(h.zariz.Open(dir / "e.big"));
    // The unpacked size is known right after Open, before any export. The 7-byte entry starts with
    // the signature but gets 0, and so is exported byte for byte further down.
    EXPECT_EQ(h.zariz.EntryAt(2).unpackedSize, 5000u);
    EXPECT_EQ(h.zariz.EntryAt(4).unpackedSize, 0u);
    h.log.Clear();

    EXPECT_TRUE(h.zariz.Export("PLAIN", dir / "plain.out"));
    EXPECT_EQ(ReadBytes(dir / "plain.out"), plain);
    EXPECT_TRUE(h.zariz.Export("empty", dir / "empty.out"));
    // An empty entry must still produce a file, so its existence is checked apart from its
    // content.
    EXPECT_TRUE(Exists(dir / "empty.out"));
    EXPECT_TRUE(ReadBytes(dir / "empty.out").empty());
    EXPECT_TRUE(h.zariz.Export("packed", dir / "packed.out"));
    EXPECT_EQ(ReadBytes(dir / "packed.out"), original);
    // A failed export leaves the destination as it was: here, missing.
    EXPECT_FALSE(h.zariz.Export("broken", dir / "broken.out"));
    EXPECT_FALSE(Exists(dir / "broken.out"));
    EXPECT_TRUE(h.zariz.Export("short", dir / "short.out"));
    EXPECT_EQ(ReadBytes(dir / "short.out"), shortSignature);
    EXPECT_FALSE(h.zariz.ExportAt(0, ""));
    EXPECT_FALSE(h.zariz.ExportAt(0, dir / "no/such/folder/x"));
    // The exports of "plain" and "short" add nothing here. For "broken" the notice about writing
    // uncompressed comes before the error, because it is logged before decoding is tried.
    EXPECT_EQ(h.log.messages,
              (std::vector<Message>{
                  {kWarning, "empty is an empty file"},
                  {kInfo, "packed was compressed and will be written uncompressed"},
                  {kInfo, "broken was compressed and will be written uncompressed"},
                  {kError, "Error while decompressing broken"},
                  {kError, "Nullpointer error or no name specified"},
                  {kError, "Can't open " + (dir / "no/such/folder/x") + " for writing"},
              }));
}

TEST(ZARizExport, RefusesToWriteOverTheArchiveItself) {
    ScratchDir dir;
    const Bytes archive = CompactArchive({{"a", Pattern(300, 3)}, {"b", Pattern(40, 4)}});
    WriteBytes(dir / "self.big", archive);
    Harness h;
    ASSERT_TRUE(h.zariz.Open(dir / "self.big"));
    h.log.Clear();
    // The same file under another spelling must be caught too.
    const std::string sameFile = dir / "./self.big";
    EXPECT_FALSE(h.zariz.Export("a", sameFile));
    EXPECT_EQ(h.log.messages, (std::vector<Message>{{kError, "Can't export a to " + sameFile +
                                                                 " - it is the archive itself"}}));
    // Reads back only after Close, so that a write delayed until then would show as well.
    h.zariz.Close();
    EXPECT_EQ(ReadBytes(dir / "self.big"), archive);
}

Bytes Packed(const Bytes& plain) {
    Bytes b = plain;
    // EXPECT is needed here: gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_TRUE(refpack::RefPackCompress(b));
    return b;
}

TEST(ZARizPacked, UnpacksToNumberedWorkingNamesAndLeavesAnUnchangedArchiveAlone) {
    ScratchDir dir;
    const Bytes packed = Packed(Portrait0127());
    const std::string archivePath = dir / "portapt.viv";
    WriteBytes(archivePath, packed);
    struct Case {
        std::vector<std::string> taken;
        std::string expected;
    };
    // The working name is the archive's name behind a tilde; if that is taken, two digits counting
    // from 00 go before the extension.
    const std::vector<Case> cases = {
        {{}, "~portapt.viv"},
        {{"~portapt.viv"}, "~portapt00.viv"},
        {{"~portapt.viv", "~portapt00.viv"}, "~portapt01.viv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // One byte is enough to occupy a name, and cannot be mistaken for an unpacked copy of this
        // archive.
        for (const std::string& t : c.taken) WriteBytes(dir / t, {1});
        Harness h;
        ASSERT_TRUE(h.zariz.Open(archivePath));
        // WorkName joins folder and file with a backslash on both platforms, while the test
        // reaches the same file through `dir /`.
        const std::string work = dir.path() + "\\" + c.expected;
        EXPECT_EQ(h.zariz.WorkName(), work);
        EXPECT_EQ(h.zariz.PackedName(), archivePath);
        // A file at a taken name is not the tool's: it stays, and is named.
        std::vector<Message> expected;
        // Names are tried in order and each occupied one is reported when it is passed over, so
        // the warnings precede the line that gives the final name.
        for (const std::string& t : c.taken) {
            expected.push_back({kWarning, dir.path() + "\\" + t + " is not a working copy of " +
                                              archivePath + "; it is left as it is"});
        }
        expected.push_back({kInfo, archivePath + " is packed and will be unpacked to " + work});
        EXPECT_EQ(h.log.messages, expected);
        EXPECT_EQ(ReadBytes(dir / c.expected), Portrait0127());
        // The size is that of the unpacked copy, not of the packed file on disk.
        EXPECT_EQ(h.zariz.FileSize(), 67296);
        h.zariz.Close();
        // Close removes the working copy but does not pack an unchanged archive again: the packed
        // file must match byte for byte, which a fresh compression need not give.
        EXPECT_FALSE(Exists(dir / c.expected));
        EXPECT_EQ(ReadBytes(archivePath), packed);
        for (const std::string& t : c.taken) {
            EXPECT_EQ(ReadBytes(dir / t), Bytes{1});
            // Frees the name for the next case, which sets up its own list of taken names.
            RemovePath(dir / t);
        }
    }
}

TEST(ZARizPacked, FallsBackToTheSystemTemporaryFolderWhenNoNameIsFree) {
    ScratchDir dir;
    ScratchDir temp;
    const std::string archivePath = dir / "p.viv";
    WriteBytes(archivePath, Packed(Portrait0127()));
    WriteBytes(dir / "~p.viv", {1});
    // Together with "~p.viv" this takes 100 names, the numbered ones from 00 to 98. Number 99 is
    // left free and must not be used: 98 is the last one tried before the fallback.
    for (int k = 0; k <= 98; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "~p%02d.viv", k);
        WriteBytes(dir / name, {1});
    }
    Harness h;
    // Declared outside the block so that the override covers only Open and has ended before an
    // assertion can leave the test.
    bool opened = false;
    {
        TempFolderOverride redirect(temp.path());
        opened = h.zariz.Open(archivePath);
    }
    ASSERT_TRUE(opened);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
    // rest of the name is left open.
    EXPECT_EQ(h.zariz.WorkName().rfind(temp.path() + kSeparator + "big", 0), 0u)
        << h.zariz.WorkName();
    EXPECT_EQ(ReadBytes(h.zariz.WorkName()), Portrait0127());
    h.zariz.Close();
    // The working copy must be removed from the folder it was made in, although the override no
    // longer applies at Close.
    EXPECT_TRUE(ListDir(temp.path()).empty());
}

TEST(ZARizPacked, ChangedArchiveIsPackedAgainAndBadStreamsAreRefused) {
    ScratchDir dir;
    const std::string archivePath = dir / "portapt.viv";
    WriteBytes(archivePath, Packed(Portrait0127()));
    WriteBytes(dir / "new.bin", Pattern(100, 3));
    {
        Harness h;
        ASSERT_TRUE(h.zariz.Open(archivePath));
        // The name is not in the archive yet, so the import adds a fifth entry, which the check on
        // `content[4]` expects at the end.
        ASSERT_TRUE(h.zariz.Import("15610.big", dir / "new.bin", false));
        const std::string work = h.zariz.WorkName();
        h.log.Clear();
        h.zariz.Close();
        EXPECT_EQ(h.log.messages, (std::vector<Message>{
                                      {kInfo, "Compressing..."},
                                      {kInfo, "Compressed file " + work + " to " + archivePath}}));
    }
    // Only the packed archive and the import source may remain; the working copy has to be gone
    // after packing.
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"new.bin", "portapt.viv"}));
    std::vector<std::pair<std::string, Bytes>> content;
    ASSERT_TRUE(ReadArchive(archivePath, dir.path(), content));
    ASSERT_EQ(content.size(), 5u);
    EXPECT_EQ(content[4], (std::pair<std::string, Bytes>{"15610.big", Pattern(100, 3)}));

    // A stream that does not decode, and one that decodes to fewer than 16 bytes.
    for (const Bytes& bad :
         {Bytes{0x10, 0xFB, 0, 1, 0, 0xE0, 1, 2, 3, 4, 0xFC, 0, 0, 0, 0, 0},
          Packed(Bytes{'B', 'I', 'G', 'F', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})}) {
        // The second stream decodes without error, but to 15 bytes, one fewer than a header needs.
        // It is reported with the same message as a failed decode. The notice about unpacking must
        // not appear in either case, as one message is expected.
        WriteBytes(dir / "bad.viv", bad);
        Harness h;
        EXPECT_FALSE(h.zariz.Open(dir / "bad.viv"));
        ASSERT_EQ(h.log.messages.size(), 1u);
        EXPECT_EQ(h.log.messages[0],
                  (Message{kError, "Error while decompressing " + dir.path() + "\\~bad.viv"}));
        EXPECT_EQ(ReadBytes(dir / "bad.viv"), bad);
        // Keeps the name free for the next stream; if it were taken, the working name in the
        // message would be another one.
        RemovePath(dir / "~bad.viv");
    }
}

TEST(ZARizPacked, SecondOpenWritesTheFirstArchiveBack) {
    ScratchDir dir;
    WriteBytes(dir / "one.viv", Packed(Portrait0127()));
    WriteBytes(dir / "two.big", Portrait0127());
    WriteBytes(dir / "new.bin", Pattern(10, 1));
    Harness h;
    ASSERT_TRUE(h.zariz.Open(dir / "one.viv"));
    ASSERT_TRUE(h.zariz.Import("n", dir / "new.bin", false));
    // No Close before this: Open itself must finish the changed archive first. The checks below
    // run while two.big is open, so they can only pass if the write-back happened here.
    ASSERT_TRUE(h.zariz.Open(dir / "two.big"));
    EXPECT_FALSE(Exists(dir / "~one.viv"));
    std::vector<std::pair<std::string, Bytes>> content;
    ASSERT_TRUE(ReadArchive(dir / "one.viv", dir.path(), content));
    ASSERT_EQ(content.size(), 5u);
    EXPECT_EQ(content[4].second, Pattern(10, 1));
}

// The re-pack bound: a working copy of exactly 15,728,640 bytes stays
// unpacked; one byte less is packed.
TEST(ZARizPacked, RepackBound) {
    ScratchDir dir;
    for (const std::int64_t length : {std::int64_t{0xF00000}, std::int64_t{0xF00000 - 1}}) {
        SCOPED_TRACE(length);
        // The data starts at 32 and runs to the end, so the unpacked file is exactly `length`
        // bytes long.
        const std::int32_t size = static_cast<std::int32_t>(length - 32);
        Bytes data(static_cast<std::size_t>(size), 0);
        data[0] = 'x';
        const Bytes plain =
            BuildArchive({{"big", 32, size}}, static_cast<std::int32_t>(length), {data});
        // Compressing at the bound must succeed here, so the limit tested below belongs to the
        // archive's Close and not to the compressor.
        const Bytes packed = Packed(plain);
        WriteBytes(dir / "huge.viv", packed);
        // The replacement has the same size, so the import leaves the working copy exactly at the
        // chosen length. Byte 1 of the data is byte 33 of the file, which is where both branches
        // look for the change.
        data[1] = 'y';
        WriteBytes(dir / "repl.bin", data);
        Harness h;
        ASSERT_TRUE(h.zariz.Open(dir / "huge.viv"));
        const std::string work = h.zariz.WorkName();
        ASSERT_TRUE(h.zariz.Import("big", dir / "repl.bin", false));
        h.log.Clear();
        h.zariz.Close();
        if (length == 0xF00000) {
            EXPECT_EQ(
                h.log.messages,
                (std::vector<Message>{{kError,
                                       "Can't compress files which are greater than 15 MB. Leaving "
                                       "uncompresseddata in file " +
                                           work}}));
            // Above the limit the packed file keeps its old content and the change exists only in
            // the working copy, which therefore must not be deleted.
            EXPECT_EQ(ReadBytes(dir / "huge.viv"), packed);
            const Bytes left = ReadBytes(dir / "~huge.viv");
            ASSERT_EQ(left.size(), static_cast<std::size_t>(length));
            EXPECT_EQ(left[33], 'y');
            RemovePath(dir / "~huge.viv");
        } else {
            // The same two notices as for any repacked archive: start and result.
            EXPECT_EQ(h.log.Texts(kInfo).size(), 2u);
            EXPECT_FALSE(Exists(dir / "~huge.viv"));
            Bytes now = ReadBytes(dir / "huge.viv");
            ASSERT_TRUE(refpack::RefPackDecompress(now));
            EXPECT_EQ(now[33], 'y');
        }
    }
}

// What an archive file that may be neither written nor replaced allows: it
// opens for reading, exports work, an import is refused and a compaction
// keeps its result in the temporary file. 0 when all holds, else the number
// of the first failed check.
int ReadOnlyChecks(const ScratchDir& dir, const std::string& archivePath) {
    // Plain numbered returns are used because a gtest failure recorded in a forked child would not
    // reach the parent. Returning also destroys the Harness before the child exits.
    Harness h;
    if (!h.zariz.Open(archivePath)) return 1;
    if (!h.zariz.ReadOnly()) return 2;
    if (!h.zariz.Export("a", dir / "a.out")) return 3;
    h.log.Clear();
    if (h.zariz.Import("c", dir / "src.bin", false)) return 4;
    if (!(h.log.messages ==
          std::vector<Message>{{kError, archivePath + " is readonly and can't be modified"}})) {
        return 5;
    }
    h.log.Clear();
    // Rebuild returns false although the compacted data was written, because it could not take the
    // archive's place.
    if (h.zariz.Rebuild()) return 6;
    if (!(h.log.messages ==
          std::vector<Message>{{kCritical, "Can't delete working file " + archivePath}})) {
        return 7;
    }
    // After the failed replacement nothing is open any more, so callers must not go on using the
    // old entries.
    if (h.zariz.EntryCount() != 0) return 8;
    return 0;
}

// Code of a run in which the file could still be opened for writing.
constexpr int kStillWritable = 98;

#ifndef _WIN32
// Root may write a 0444 file, so the checks run in a child that has given up
// its rights.
int RunReadOnly(const ScratchDir& dir, const std::string& archivePath) {
    ::chmod(archivePath.c_str(), 0444);
    ::chmod((dir / "src.bin").c_str(), 0444);
    const uid_t nobody = 65534;
    // The child must be able to write in the folder, since it exports there and the compaction
    // leaves its result there. On POSIX, deleting a file needs write access to the folder and not
    // to the file, so the refused delete that check 7 expects does not come from the file mode
    // alone.
    if (::geteuid() == 0) {
        ::chown(dir.path().c_str(), nobody, nobody);
        ::chmod(dir.path().c_str(), 0755);
    }
    const pid_t child = ::fork();
    if (child < 0) return -1;
    // The child leaves through _exit, which runs no destructors of the copied fixtures, so
    // cleaning up the folder remains the parent's task.
    if (child == 0) {
        // The group goes first, because a process that has given up root may no longer change it.
        // Setting the real, effective and saved ids leaves none to switch back to.
        if (::geteuid() == 0 && (::setresgid(nobody, nobody, nobody) != 0 ||
                                 ::setresuid(nobody, nobody, nobody) != 0)) {
            ::_exit(kStillWritable);
        }
        // access tests the real user id, which the calls above changed too. If the file is still
        // writable, the checks would prove nothing and the test is skipped.
        if (::access(archivePath.c_str(), W_OK) == 0) ::_exit(kStillWritable);
        ::_exit(ReadOnlyChecks(dir, archivePath));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal has no exit code and gives -1, which fails the test instead of
    // skipping it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#else
// Another program holds the file open and lets others only read it: the
// system refuses opening it for writing and deleting it, whoever asks (a
// read-only attribute does not stop Wine running as root).
int RunReadOnly(const ScratchDir& dir, const std::string& archivePath) {
    // FILE_SHARE_READ without the write and delete flags is what blocks the others, and it lasts
    // as long as the handle, so the handle must stay open until the checks are done.
    HANDLE holder = ::CreateFileA(archivePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (holder == INVALID_HANDLE_VALUE) return -1;
    int result = kStillWritable;
    // Tries the lock out first: if the file still opens for update, the result stays
    // kStillWritable and the caller skips.
    if (!platform::File::Open(archivePath, platform::Mode::Update))
        result = ReadOnlyChecks(dir, archivePath);
    ::CloseHandle(holder);
    return result;
}
#endif

TEST(ZARizReadOnly, OpensForReadingRefusesImportAndKeepsTheCompactedCopy) {
    ScratchDir dir;
    const std::string archivePath = dir / "ro.big";
    // The names are stored in reverse order and with gaps, so the compaction has something to do:
    // the expected result has "a" before "b" and the data packed closely.
    const Bytes bytes = BuildArchive({{"b", 48, 4}, {"a", 64, 4}}, 80);
    WriteBytes(archivePath, bytes);
    WriteBytes(dir / "src.bin", {1, 2, 3});
    const int result = RunReadOnly(dir, archivePath);
    // Has to come before the comparison with 0, which would turn a skip into a failure.
    if (result == kStillWritable) GTEST_SKIP() << "cannot take the right to write a file away here";
    ASSERT_EQ(result, 0) << "first failed check";
    EXPECT_EQ(ReadBytes(archivePath), bytes);
    // Written by the export in ReadOnlyChecks. "a" is the second record, and the builder fills it
    // with Pattern(4, 2).
    EXPECT_EQ(ReadBytes(dir / "a.out"), Pattern(4, 2));
    // The compacted archive stays in the temporary file.
    EXPECT_EQ(ReadBytes(dir / "~ro.big"),
              CompactArchive({{"a", Pattern(4, 2)}, {"b", Pattern(4, 1)}}));
}

#ifndef _WIN32
// A compaction beside an archive that may not be written, in a folder that
// may not be written either: the message names the working file that could
// not be made, not the archive, and nothing is left beside it.
TEST(ZARizReadOnly, ACompactionThatCannotMakeItsWorkingFileNamesIt) {
    ScratchDir dir;
    const std::string archivePath = dir / "ro.big";
    const Bytes bytes = BuildArchive({{"b", 48, 4}, {"a", 64, 4}}, 80);
    WriteBytes(archivePath, bytes);
    ::chmod(archivePath.c_str(), 0444);
    const uid_t nobody = 65534;
    if (::geteuid() == 0) ::chown(dir.path().c_str(), nobody, nobody);
    ::chmod(dir.path().c_str(), 0555);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 &&
            (::setresgid(nobody, nobody, nobody) != 0 || ::setresuid(nobody, nobody, nobody) != 0))
            ::_exit(kStillWritable);
        // Here the folder is what matters: if it were writable, the working file could be made and
        // the case would not arise.
        if (::access(dir.path().c_str(), W_OK) == 0) ::_exit(kStillWritable);
        Harness h;
        // Opening must still work and report read-only, as reading needs no write access to the
        // folder. The exit codes 1 to 4 name the failed step.
        if (!h.zariz.Open(archivePath) || !h.zariz.ReadOnly()) ::_exit(1);
        h.log.Clear();
        if (h.zariz.Rebuild()) ::_exit(2);
        // The level is kError here, unlike the kCritical of a compaction that was finished but
        // could not replace the archive.
        if (h.log.messages.size() != 1 || h.log.messages[0].level != kError) ::_exit(3);
        const std::string& text = h.log.messages[0].text;
        // Only the beginning and the end of the text are checked, so the way the folder is written
        // does not matter. The tilde in the ending tells the working file from the archive.
        if (!text.starts_with("Error while opening temporary file ") || !text.ends_with("~ro.big"))
            ::_exit(4);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::chmod(dir.path().c_str(), 0755);
    // By now the folder is writable again; that is done before the skip and the checks so that it
    // can be removed whichever way the test ends.
    const int result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (result == kStillWritable) GTEST_SKIP() << "cannot take the right to write away here";
    EXPECT_EQ(result, 0) << "first failed check";
    EXPECT_EQ(ReadBytes(archivePath), bytes);
    EXPECT_FALSE(Exists(dir / "~ro.big"));
}
#endif

}  // namespace
}  // namespace archive::test
