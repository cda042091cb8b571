// Locks: a second holder waits its time and is told Busy; the lock ends at
// Release, destruction, a move over it, or the end of the holding process
// however it ends; another process waits for it; it keeps no reader or
// writer out; and a waiter locks the file that replaced the one it waited
// for.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/platform/scratch.h"

namespace platform_test {
namespace {

using namespace std::chrono_literals;
using platform::FileLock;
using Clock = std::chrono::steady_clock;

// Two locks of one process conflict as two processes' do (flock is per
// open file, LockFileEx per handle), which lets a thread stand in for the
// other holder.
TEST(PlatformLock, ASecondHolderWaitsItsTimeThenIsBusy) {
    ScratchFolder dir;
    const std::string path = dir / "a.big";
    Put(path, "data");
    FileLock first;
    ASSERT_EQ(first.Acquire(path, 0ms), FileLock::Result::Locked);
    ASSERT_TRUE(first.IsHeld());
    for (const auto wait : {0ms, 150ms}) {
        for (const bool utf8 : {false, true}) {
            SCOPED_TRACE(testing::Message() << wait.count() << " ms" << (utf8 ? ", UTF-8" : ""));
            FileLock second;
            const auto start = Clock::now();
            EXPECT_EQ(second.Acquire(path, wait, utf8), FileLock::Result::Busy);
            EXPECT_GE(Clock::now() - start, wait);
            EXPECT_FALSE(second.IsHeld());
        }
    }
    FileLock none;
    EXPECT_EQ(none.Acquire(dir / "missing.big", 100ms), FileLock::Result::CannotOpen);
    EXPECT_FALSE(none.IsHeld());
}

// Every way a holder lets go frees the file for the next, and a lock moved
// to another object stays held there.
TEST(PlatformLock, ReleasedByEveryWayOfLettingGo) {
    using LetGo = std::function<void(FileLock & holder, FileLock & elsewhere, const std::string&)>;
    const struct {
        const char* what;
        LetGo letGo;
        bool elsewhereHolds;
    } cases[] = {
        {"Release", [](FileLock& h, FileLock&, const std::string&) { h.Release(); }, false},
        {"destruction",
         [](FileLock& h, FileLock&, const std::string&) { FileLock gone = std::move(h); }, false},
        {"moved away", [](FileLock& h, FileLock& e, const std::string&) { e = std::move(h); },
         true},
        {"moved over", [](FileLock& h, FileLock&, const std::string&) { h = FileLock(); }, false},
        {"another file locked",
         [](FileLock& h, FileLock&, const std::string& other) {
             EXPECT_EQ(h.Acquire(other, 0ms), FileLock::Result::Locked);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder dir;
        const std::string path = dir / "a.big", other = dir / "b.big";
        Put(path, "data");
        Put(other, "data");
        FileLock holder, elsewhere;
        ASSERT_EQ(holder.Acquire(path, 0ms), FileLock::Result::Locked);
        c.letGo(holder, elsewhere, other);
        EXPECT_EQ(elsewhere.IsHeld(), c.elsewhereHolds);
        FileLock next;
        EXPECT_EQ(next.Acquire(path, 0ms),
                  c.elsewhereHolds ? FileLock::Result::Busy : FileLock::Result::Locked);
    }
}

// The lock between processes: the child's Acquire is told Busy, gets the
// lock when the holder lets go while it waits, and a child that dies
// holding it leaves it free.
TEST(PlatformLock, AnotherProcessWaitsForTheLock) {
    const struct {
        const char* what;
        bool held;                               // by this process when the child starts
        std::chrono::milliseconds releaseAfter;  // 0: kept
        std::vector<std::string> child;          // FILE is replaced by the path
        std::optional<int> status;
    } cases[] = {
        {"free", false, 0ms, {"lock", "FILE", "0"}, kChildLocked},
        {"held", true, 0ms, {"lock", "FILE", "200"}, kChildBusy},
        {"let go while it waits", true, 300ms, {"lock", "FILE", "30000"}, kChildLocked},
        {"missing file", false, 0ms, {"lock", "MISSING", "0"}, kChildCannotOpen},
        {"the child dies holding it",
         false,
         0ms,
         {"lock-and-die", "FILE"},
         kPosix ? 128 + 9 : static_cast<int>(0xC0000005u)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder dir;
        const std::string path = dir / "a.big";
        Put(path, "data");
        std::vector<std::string> args = c.child;
        for (std::string& a : args) {
            if (a == "FILE") a = path;
            if (a == "MISSING") a = dir / "missing.big";
        }
        FileLock mine;
        if (c.held) {
            ASSERT_EQ(mine.Acquire(path, 0ms), FileLock::Result::Locked);
        }
        std::thread release;
        if (c.releaseAfter > 0ms) {
            release = std::thread([&mine, wait = c.releaseAfter] {
                std::this_thread::sleep_for(wait);
                mine.Release();
            });
        }
        const auto start = Clock::now();
        EXPECT_EQ(RunChild(args), c.status);
        if (release.joinable()) {
            release.join();
            EXPECT_GE(Clock::now() - start, c.releaseAfter) << "did not wait";
        }
        // Whatever the child did, its lock is gone with it.
        mine.Release();
        EXPECT_EQ(mine.Acquire(path, 0ms), FileLock::Result::Locked);
    }
}

// Advisory: while the lock is held, the file is read and written in place
// as ever (Windows locks one byte far beyond any data). Replaced by a
// rename it is on POSIX only: Windows replaces no file that a handle holds
// open, the lock's own included, so there the holder lets go first (as the
// script interpreter's copy does).
TEST(PlatformLock, AHeldLockKeepsNoReaderOrWriterOut) {
    ScratchFolder dir;
    const std::string path = dir / "a.big";
    Put(path, "0123456789");
    FileLock lock;
    ASSERT_EQ(lock.Acquire(path, 0ms), FileLock::Result::Locked);
    {
        platform::File f = platform::File::Open(path, platform::Mode::Update);
        ASSERT_TRUE(f.IsOpen());
        ASSERT_TRUE(f.Seek(8));
        EXPECT_TRUE(f.Write("xyz", 3));
        EXPECT_TRUE(f.Close());
    }
    EXPECT_EQ(Get(path), "01234567xyz");
    Put(dir / "new.big", "replacement");
    EXPECT_EQ(platform::ReplaceFile(dir / "new.big", path), kPosix);
    lock.Release();
    if (!kPosix) {
        EXPECT_TRUE(platform::ReplaceFile(dir / "new.big", path));
    }
    EXPECT_EQ(Get(path), "replacement");
}

// A waiter locks the file the name leads to once it gets the lock: when the
// holder replaced the file by a rename meanwhile (a compaction does), the
// waiter's lock is on the new file, which a third Acquire then finds busy.
TEST(PlatformLock, AWaiterLocksTheFileThatReplacedTheOneItWaitedFor) {
    if (!kPosix) GTEST_SKIP() << "Windows replaces no file while a lock is held on it";
    for (const bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "UTF-8" : "ANSI");
        ScratchFolder dir;
        const std::string path = dir / "a.big";
        Put(path, "old");
        FileLock holder;
        ASSERT_EQ(holder.Acquire(path, 0ms, utf8), FileLock::Result::Locked);
        FileLock waiter;
        FileLock::Result result = FileLock::Result::CannotOpen;
        std::thread wait([&] { result = waiter.Acquire(path, 30s, utf8); });
        // The waiter has opened the old file and waits on it.
        std::this_thread::sleep_for(200ms);
        Put(dir / "new.big", "new");
        EXPECT_TRUE(platform::ReplaceFile(dir / "new.big", path));
        holder.Release();
        wait.join();
        EXPECT_EQ(result, FileLock::Result::Locked);
        FileLock third;
        EXPECT_EQ(third.Acquire(path, 0ms, utf8), FileLock::Result::Busy);
        waiter.Release();
        EXPECT_EQ(third.Acquire(path, 0ms, utf8), FileLock::Result::Locked);
    }
}

}  // namespace
}  // namespace platform_test
