// What a run promises about the files beyond single failures: a second run
// waits for the first; entry data never lands in the header or on another
// entry; a failed export or a failed open leaves the files as they were; a
// full disk leaves the archive's old content.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "archive/big_format.h"
#include "archive/redo_log.h"
#include "platform/file.h"
#include "refpack/refpack.h"
#include "tests/archive/archive_fixtures.h"

namespace archive::test {
namespace {

using namespace std::chrono_literals;

TEST(ZARizLock, ASecondRunWaitsThenFailsAndChangesNothing) {
    ScratchDir dir;
    const Bytes archive = CompactArchive({{"a", Pattern(100, 1)}, {"b", Pattern(50, 2)}});
    WriteBytes(dir / "l.big", archive);
    WriteBytes(dir / "n.bin", Pattern(30, 3));
    {
        platform::FileLock other;
        ASSERT_EQ(other.Acquire(dir / "l.big", 0ms), platform::FileLock::Result::Locked);
        Harness h;
        h.zariz.SetLockWait(200ms);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(h.zariz.Open(dir / "l.big"));
        EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
        EXPECT_EQ(h.log.messages,
                  (std::vector<Message>{{kError, "Can't open " + (dir / "l.big") +
                                                     " - it is in use by another run"}}));
        EXPECT_FALSE(h.zariz.Import("n", dir / "n.bin", false));
    }
    EXPECT_EQ(ReadBytes(dir / "l.big"), archive);

    // Held from open to close, through a compaction that rewrites the whole
    // file.
    Harness h;
    ASSERT_TRUE(h.zariz.Open(dir / "l.big"));
    ASSERT_TRUE(h.zariz.Import("n", dir / "n.bin", false));
    ASSERT_TRUE(h.zariz.Rebuild());
    platform::FileLock probe;
    EXPECT_EQ(probe.Acquire(dir / "l.big", 0ms), platform::FileLock::Result::Busy);
    ASSERT_TRUE(h.zariz.Close());
    EXPECT_EQ(probe.Acquire(dir / "l.big", 0ms), platform::FileLock::Result::Locked);
}

// The format lets data overlap the header. Placing new data after such an
// entry, or rewriting such an entry in place, must not write inside the
// header: its records describe the other entries.
TEST(ZARizHeaderArea, EntryDataIsNeverWrittenInsideTheHeader) {
    struct Case {
        const char* what;
        std::vector<Record> records;
        std::int32_t length;
        std::string imported;
        std::size_t size;
        std::int32_t offset;  // expected place of the new data
        std::vector<Bytes>
            data;  // empty for an entry inside the header: its bytes are the header's
    };
    // j (8 bytes at 8) is the header's count and length fields; the gap
    // after it runs to 64. Alone, a (6 bytes at 26) is the table's
    // terminator and fill.
    const std::vector<Case> cases = {
        {"first fit after an entry inside the header",
         {{"j", 8, 8}, {"e", 64, 16}, {"z", 128, 16}},
         144,
         "e",
         20,
         144,
         {{}, Pattern(16, 2), Pattern(16, 3)}},
        {"last entry inside the header, rewritten", {{"a", 26, 6}}, 48, "a", 10, 48, {{}}},
        {"new entry beside one inside the header", {{"a", 26, 6}}, 48, "b", 10, 48, {{}}},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes before = BuildArchive(c.records, c.length, c.data);
        WriteBytes(dir / "h.big", before);
        WriteBytes(dir / "n.bin", Pattern(c.size, 9));
        Harness h;
        ASSERT_TRUE(h.zariz.Open(dir / "h.big"));
        ASSERT_TRUE(h.zariz.Import(c.imported, dir / "n.bin", false));
        EXPECT_EQ(h.zariz.EntryAt(h.zariz.GetEntry(c.imported)).offset, c.offset);
        const Bytes during = ReadBytes(dir / "h.big");
        EXPECT_TRUE(std::equal(kMagic, kMagic + 4, during.begin())) << "magic overwritten";
        ASSERT_TRUE(h.zariz.Close());
        std::vector<std::pair<std::string, Bytes>> content;
        ASSERT_TRUE(ReadArchive(dir / "h.big", dir.path(), content));
        for (const auto& [name, bytes] : content) {
            if (name == c.imported) {
                EXPECT_EQ(bytes, Pattern(c.size, 9));
            }
        }
    }
}

// The other way round: an entry whose bytes are header bytes keeps them
// when another entry is replaced, although the replacement changes the
// header's archive size or the replaced entry's record.
TEST(ZARizHeaderArea, AnEntryInsideTheHeaderKeepsItsBytesWhenAnotherIsReplaced) {
    struct Case {
        const char* what;
        std::vector<Record> records;
        std::vector<Bytes> data;  // empty for an entry inside the header
    };
    // The header ends at 64; the record of e (the second) lies at 26 to 34.
    const std::vector<Case> cases = {
        {"inside the archive size",
         {{"s", 4, 4}, {"e", 64, 16}, {"z", 80, 16}},
         {{}, Pattern(16, 2), Pattern(16, 3)}},
        {"inside the replaced entry's record",
         {{"r", 26, 8}, {"e", 64, 16}, {"z", 80, 16}},
         {{}, Pattern(16, 2), Pattern(16, 3)}},
    };
    ScratchDir dir;
    ScratchDir out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(dir / "h.big", BuildArchive(c.records, 96, c.data));
        WriteBytes(dir / "n.bin", Pattern(20, 9));  // longer: e moves to the end
        std::vector<std::pair<std::string, Bytes>> before;
        ASSERT_TRUE(ReadArchive(dir / "h.big", out.path(), before));
        {
            Harness h;
            ASSERT_TRUE(h.zariz.Open(dir / "h.big"));
            ASSERT_TRUE(h.zariz.Import("e", dir / "n.bin", false));
            ASSERT_TRUE(h.zariz.Close());
        }
        std::vector<std::pair<std::string, Bytes>> after;
        ASSERT_TRUE(ReadArchive(dir / "h.big", out.path(), after));
        before[1].second = Pattern(20, 9);  // the table keeps its order
        EXPECT_EQ(after, before);
    }
}

class FaultHookGuard {
public:
    explicit FaultHookGuard(platform::FaultHook hook) { platform::SetFaultHook(std::move(hook)); }
    ~FaultHookGuard() { platform::SetFaultHook({}); }
};

TEST(ZARizExport, AFailedExportLeavesAnExistingDestinationAsItWas) {
    ScratchDir dir;
    Bytes stream = Pattern(5000, 4);
    ASSERT_TRUE(refpack::RefPackCompress(stream));
    Bytes broken = stream;
    broken.resize(broken.size() / 2);
    WriteBytes(dir / "x.big", CompactArchive({{"good", Pattern(300, 5)}, {"broken", broken}}));
    const Bytes precious = {'k', 'e', 'e', 'p'};
    struct Case {
        const char* what;
        std::string entry;
        platform::Op failing;  // Op::Open stands for none
    };
    const std::vector<Case> cases = {
        {"entry that does not decompress", "broken", platform::Op::Open},
        {"write of the new content fails", "good", platform::Op::Write},
        {"rename over the destination fails", "good", platform::Op::Rename},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(dir / "dest.bin", precious);
        Harness h;
        ASSERT_TRUE(h.zariz.Open(dir / "x.big"));
        {
            FaultHookGuard guard([&](platform::Op op, std::string_view) {
                return op == c.failing && op != platform::Op::Open;
            });
            EXPECT_FALSE(h.zariz.Export(c.entry, dir / "dest.bin"));
        }
        EXPECT_EQ(ReadBytes(dir / "dest.bin"), precious);
        h.zariz.Close();
        EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"dest.bin", "x.big"}))
            << "temporary file left";
    }
}

TEST(ZARizOpen, AFailedOpenOfAPackedArchiveLeavesNoWorkingFile) {
    const Bytes valid = CompactArchive({{"a", Pattern(64, 1)}});
    Bytes badMagic = valid;
    badMagic[0] = 'b';
    Bytes badRecord = valid;
    StoreBE32(&badRecord[16], 0);  // offset 0
    Bytes cut = valid;
    ASSERT_TRUE(refpack::RefPackCompress(cut));
    cut.resize(cut.size() - 4);
    Bytes overlong = valid;
    ASSERT_TRUE(refpack::RefPackCompress(overlong));
    overlong.resize(overlong.size() + valid.size());  // longer than any stream of that size
    struct Case {
        const char* what;
        Bytes packedFile;
        std::string message;
    };
    auto pack = [](Bytes b) {
        EXPECT_TRUE(refpack::RefPackCompress(b));
        return b;
    };
    const std::vector<Case> cases = {
        {"invalid magic", pack(badMagic), "has a invalid header"},
        {"invalid record", pack(badRecord), "Entry 0 has a invalid offset/length description"},
        {"stream that does not decompress", cut, "Error while decompressing"},
        {"file longer than its stream could be", overlong, "Error while decompressing"},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(dir / "p.viv", c.packedFile);
        Harness h;
        EXPECT_FALSE(h.zariz.Open(dir / "p.viv"));
        ASSERT_FALSE(h.log.Texts(kError).empty());
        EXPECT_NE(h.log.Texts(kError).back().find(c.message), std::string::npos)
            << h.log.Texts(kError).back();
        EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"p.viv"}));
        EXPECT_EQ(ReadBytes(dir / "p.viv"), c.packedFile);
    }
}

// What goes to the disk before an import counts: a plain archive and its
// log, once each; for a packed archive only the re-pack over it and that
// log, never the working copy, which a power cut leaves as scratch.
TEST(ZARizSync, OnlyTheArchiveOnTheDiskIsSynced) {
    const Bytes plain = CompactArchive({{"a", Pattern(300, 1)}, {"b", Pattern(200, 2)}});
    Bytes packed = plain;
    ASSERT_TRUE(refpack::RefPackCompress(packed));
    for (const bool isPacked : {false, true}) {
        SCOPED_TRACE(isPacked ? "packed" : "plain");
        ScratchDir dir;
        WriteBytes(dir / "s.viv", isPacked ? packed : plain);
        WriteBytes(dir / "n.bin", Pattern(100, 3));
        std::vector<std::string> synced;
        Harness h;
        {
            FaultHookGuard hook([&](platform::Op op, std::string_view path) {
                if (op == platform::Op::Sync) synced.emplace_back(path);
                return false;
            });
            ASSERT_TRUE(h.zariz.Open(dir / "s.viv"));
            const std::string work = h.zariz.WorkName();
            ASSERT_TRUE(h.zariz.Import("n", dir / "n.bin", true));
            ASSERT_TRUE(h.zariz.Close());
            std::string workLog;
            ASSERT_TRUE(LogDraftNameFor(work, workLog));
            EXPECT_NE(std::find(synced.begin(), synced.end(), dir / "s.viv"), synced.end());
            // One commit for the whole command: its log and the archive
            // (the folder's sync, the third, does not pass the hook).
            EXPECT_EQ(synced.size(), 2u);
            if (isPacked) {
                EXPECT_EQ(std::count(synced.begin(), synced.end(), work), 0);
                EXPECT_EQ(std::count(synced.begin(), synced.end(), workLog), 0);
            }
        }
    }
}

// A real full disk: a small tmpfs, which only root may mount.
TEST(ZARizDiskFull, ReplacingTheLastEntryOnAFullDiskKeepsItsOldBytes) {
#ifdef _WIN32
    GTEST_SKIP() << "needs a tmpfs mount";
#else
    if (::geteuid() != 0) GTEST_SKIP() << "not root: cannot mount a small tmpfs";
    ScratchDir dir;
    const std::string mnt = dir / "mnt";
    ASSERT_EQ(::mkdir(mnt.c_str(), 0700), 0);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mnt};
    const std::string path = mnt + "/full.big";
    const Bytes archive = CompactArchive({{"a", Pattern(3000, 1)}, {"last", Pattern(6000, 2)}});
    WriteBytes(path, archive);
    WriteBytes(dir / "n.bin", Pattern(120000, 3));
    // Fill the disk, then give back some room: 16 KB holds not even the log;
    // 200 KB holds the log but not the archive's growth, which is reserved
    // before the archive is touched.
    for (const std::uintmax_t room : {16384u, 204800u}) {
        SCOPED_TRACE(room);
        WriteBytes(path, archive);
        std::filesystem::remove(mnt + "/filler");
        {
            std::FILE* filler = std::fopen((mnt + "/filler").c_str(), "wb");
            ASSERT_NE(filler, nullptr);
            const Bytes block(4096, 0xEE);
            while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
                   std::fflush(filler) == 0) {
            }
            std::fclose(filler);
            const auto size = std::filesystem::file_size(mnt + "/filler");
            std::filesystem::resize_file(mnt + "/filler", size - room);
        }
        Harness h;
        ASSERT_TRUE(h.zariz.Open(path));
        EXPECT_FALSE(h.zariz.Import("last", dir / "n.bin", false));
        EXPECT_TRUE(h.log.Has(kError, "Error while importing " + (dir / "n.bin") + " to last"));
        h.zariz.Close();
        EXPECT_EQ(ReadBytes(path), archive);
        EXPECT_FALSE(Exists(mnt + "/~full.big.log"));
        EXPECT_FALSE(Exists(mnt + "/~full.big.log.part"));
    }
#endif
}

}  // namespace
}  // namespace archive::test
