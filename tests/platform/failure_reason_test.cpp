// The reason the platform layer keeps for its last failing call: each way
// a player's disk refuses (a missing file, a folder where a file should be,
// a full disk, a file another run holds, a read-only folder) names the
// system's own reason, and the reason stays the first failure's whatever
// the cleanup after it does.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/folder.h"

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#else
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;

class FailureReasonTest : public ::testing::Test {
public:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("failure_reason_test_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "folder");
        platform::ClearFailure();
    }
    void TearDown() override {
        platform::SetFaultHook({});
#ifndef _WIN32
        if (mounted_) ::umount2((dir_ / "small").c_str(), MNT_DETACH);
#endif
        std::error_code ignored;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(dir_, ignored);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // A file that cannot grow: a small file system of its own where root may
    // mount one, else the full device.
    std::string FullDiskFile() {
#ifdef _WIN32
        return {};
#else
        const fs::path small = dir_ / "small";
        fs::create_directories(small);
        if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k") == 0) {
            mounted_ = true;
            return (small / "big.bin").string();
        }
        return "/dev/full";
#endif
    }

    fs::path dir_;
    bool mounted_ = false;
};

#ifdef _WIN32
std::string SystemText(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string utf8;
    for (DWORD i = 0; i < n; ++i) utf8 += static_cast<char>(text[i] < 128 ? text[i] : '?');
    if (text) LocalFree(text);
    while (!utf8.empty() &&
           (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == '.' || utf8.back() == ' '))
        utf8.pop_back();
    return utf8;
}
#endif

struct Case {
    const char* name;
    // Makes the call fail; empty when this system cannot set the case up.
    std::function<bool(FailureReasonTest&)> fail;
    const char* call;  // the layer's call that failed
    int posixCode;
    unsigned long windowsCode;
};

TEST_F(FailureReasonTest, EachRefusalNamesTheSystemsReason) {
    std::vector<platform::FileLock> held;
    const Case cases[] = {
        {"missing file",
         [](FailureReasonTest& t) {
             return !platform::File::Open(t.Path("missing.big"), platform::Mode::Read);
         },
         "open", ENOENT, 2 /* ERROR_FILE_NOT_FOUND */},
        {"folder opened as a file",
         [](FailureReasonTest& t) {
             return !platform::File::Open(t.Path("folder"), platform::Mode::Read);
         },
         "open", EISDIR, 5 /* ERROR_ACCESS_DENIED */},
        {"file held by another run",
         [&held](FailureReasonTest& t) {
             platform::File::Open(t.Path("held.big"), platform::Mode::Create).Close();
             held.emplace_back();
             if (held.back().Acquire(t.Path("held.big"), std::chrono::milliseconds(0)) !=
                 platform::FileLock::Result::Locked)
                 return false;
             platform::FileLock second;
             return second.Acquire(t.Path("held.big"), std::chrono::milliseconds(0)) ==
                    platform::FileLock::Result::Busy;
         },
         "lock", EWOULDBLOCK, 33 /* ERROR_LOCK_VIOLATION */},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ClearFailure();
        ASSERT_TRUE(c.fail(*this));
        const platform::Failure& failure = platform::LastFailure();
        EXPECT_EQ(failure.call, c.call);
        EXPECT_NE(failure.path.find("failure_reason_test_"), std::string::npos) << failure.path;
#ifdef _WIN32
        EXPECT_EQ(failure.code, static_cast<int>(c.windowsCode));
        EXPECT_EQ(failure.text, SystemText(c.windowsCode));
#else
        EXPECT_EQ(failure.code, c.posixCode);
        EXPECT_EQ(failure.text, std::strerror(c.posixCode));
#endif
        EXPECT_EQ(platform::FailureReason(), failure.text);
        EXPECT_EQ(platform::ReasonSuffix(), " (" + failure.text + ")");
        EXPECT_EQ(platform::ReasonLine(failure), "reason: " + failure.text);
        // A call that succeeds afterwards leaves it.
        ASSERT_TRUE(platform::FolderExists(Path("folder")));
        ASSERT_TRUE(platform::File::Open(Path("folder\\..\\ok.bin"), platform::Mode::Create));
        EXPECT_EQ(platform::LastFailure().text, failure.text);
    }
}

// A full disk: the write that does not fit says so, and so does a header
// file written the safe way, whose cleanup runs after the failing write.
TEST_F(FailureReasonTest, AFullDiskSaysSo) {
    const std::string full = FullDiskFile();
    if (full.empty()) GTEST_SKIP() << "no full disk to be had here";
    std::vector<std::uint8_t> bytes(64 * 1024, 'x');
    platform::File file = platform::File::Open(full, platform::Mode::Create);
    ASSERT_TRUE(file);
    EXPECT_FALSE(file.Write(bytes.data(), bytes.size()) && file.Close());
    EXPECT_EQ(platform::LastFailure().code, ENOSPC);
    EXPECT_EQ(platform::FailureReason(), std::strerror(ENOSPC));
    if (full == "/dev/full") return;  // no folder to put a new file in
    platform::ClearFailure();
    EXPECT_NE(platform::WriteFileReplacing(full, bytes, true), platform::SafeWrite::Written);
    EXPECT_EQ(platform::FailureReason(), std::strerror(ENOSPC));
}

// Root writes any folder; a child that has given up its rights does not.
TEST_F(FailureReasonTest, AReadOnlyFolderIsRefusedForLackOfRights) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows refuses by access lists, which this test cannot set";
#else
    fs::permissions(dir_ / "folder",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    ::chmod(dir_.c_str(), 0755);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const uid_t nobody = 65534;
        if (::geteuid() == 0 &&
            (::setresgid(nobody, nobody, nobody) != 0 || ::setresuid(nobody, nobody, nobody) != 0))
            ::_exit(2);
        platform::ClearFailure();
        if (platform::File::Open(Path("folder/new.big"), platform::Mode::Create)) ::_exit(3);
        const platform::Failure& failure = platform::LastFailure();
        ::_exit(failure.call == "open" && failure.code == EACCES &&
                        failure.text == std::strerror(EACCES)
                    ? 0
                    : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

// Faults the test hook injects fail as a disk that stopped answering, and a
// safe write's cleanup that fails too does not hide the write's reason.
TEST_F(FailureReasonTest, AnInjectedFaultIsAnInputOutputErrorAndCleanupKeepsIt) {
    platform::SetFaultHook([](platform::Op op, std::string_view path) {
        if (op == platform::Op::Write) return true;
        return op == platform::Op::Remove && path.ends_with(".part");
    });
    const std::vector<std::uint8_t> bytes(100, 'x');
    EXPECT_EQ(platform::WriteFileReplacing(Path("a.bh"), bytes, false),
              platform::SafeWrite::CannotWrite);
    platform::SetFaultHook({});
    EXPECT_EQ(platform::LastFailure().call, "write (fault injected)");
    EXPECT_EQ(platform::LastFailure().code, EIO);
    EXPECT_EQ(platform::FailureReason(), std::strerror(EIO));
    fs::remove(dir_ / "a.bh.part");
}

}  // namespace
