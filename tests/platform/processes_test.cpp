// Processes: RunProgram's statuses (nothing only when no process ran), the
// arguments as the program receives them, the environment it inherits,
// detached starts, the search path, the current directory and our own
// executable.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/scratch.h"

namespace platform_test {
namespace {

using namespace std::chrono_literals;

// The program's exit status whatever it is, 127 and a crash included; no
// status only when nothing was started.
TEST(PlatformProcess, RunProgramGivesTheStatusOrNothingWhenNoProcessRan) {
    ScratchFolder dir;
    Put(dir / "text.exe", "no program");
    ASSERT_TRUE(platform::MarkExecutable(dir / "text.exe"));
    const std::string child = ChildProgram();
    const struct {
        const char* what;
        std::string program;
        std::vector<std::string> args;
        std::optional<int> status;
    } cases[] = {
        {"success", child, {"exit", "0"}, 0},
        {"failure", child, {"exit", "7"}, 7},
        {"the shell's 'not found'", child, {"exit", "127"}, 127},
        {"the highest", child, {"exit", "255"}, 255},
        // The tools end with -1 on an error.
        {"minus one", child, {"exit", "-1"}, kPosix ? 255 : -1},
        {"a crash", child, {"die"}, kPosix ? 128 + 9 : static_cast<int>(0xC0000005u)},
        {"missing program", dir / "missing.exe", {}, std::nullopt},
        {"a folder", dir.path(), {}, std::nullopt},
        {"no program inside", dir / "text.exe", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = c.args;
        argv.insert(argv.begin(), "platform_test_child");
        EXPECT_EQ(platform::RunProgram(c.program, argv), c.status);
    }
}

// Each argument arrives whole: empty ones, spaces, quotes, backslashes
// before a quote or at the end (Windows quotes them into one command line),
// and letters beyond the ANSI code page.
TEST(PlatformProcess, ArgumentsArriveWhole) {
    ScratchFolder dir;
    const std::vector<std::string> args = {
        "plain",
        "",
        "two words",
        "say \"hi\"",
        "\"",
        "ends\\",
        "ends with space\\",
        "a\\\\\"b",
        "C:\\Program Files\\x\\",
        "tab\there",
        "Hr\xC3\xA1\xC4\x8Di",
        "*.big",
    };
    std::vector<std::string> command = {"args", dir / "out"};
    command.insert(command.end(), args.begin(), args.end());
    ASSERT_EQ(RunChild(command), 0);
    std::string expected;
    for (const std::string& a : args) expected += a + '\0';
    EXPECT_EQ(Get(dir / "out"), expected);
}

// A value set here is this process's and every later child's; a removed
// one is gone for both.
TEST(PlatformProcess, ChildrenInheritTheEnvironmentAsSet) {
    const std::string name = "FACEPACK_PLATFORM_TEST_VALUE";
    const struct {
        const char* what;
        std::optional<std::string> value;
    } cases[] = {
        {"plain", "some value"},
        {"signs", "a = b; c"},
        {"UTF-8", "Hr\xC3\xA1\xC4\x8Di"},
        {"removed", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder dir;
        ASSERT_TRUE(platform::SetEnvironmentValue(name, c.value));
        EXPECT_EQ(platform::EnvironmentValue(name), c.value);
        EXPECT_EQ(RunChild({"env", dir / "out", name}), c.value ? 0 : 3);
        EXPECT_EQ(Get(dir / "out"), c.value);
    }
    EXPECT_EQ(platform::EnvironmentValue("FACEPACK_NEVER_SET_ANYWHERE"), std::nullopt);
}

// A detached program runs on its own, its output into the file asked for.
TEST(PlatformProcess, ADetachedProgramRunsOnItsOwn) {
    ScratchFolder dir;
    const std::string out = dir / "out.txt";
    platform::LaunchOptions options;
    options.outputPath = out;
    ASSERT_TRUE(platform::LaunchDetached({ChildProgram(), "print", "detached"}, options));
    std::optional<std::string> got;
    for (auto until = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(50ms)) {
        got = Get(out);
        if (got == "detached") break;
    }
    EXPECT_EQ(got, "detached");
    EXPECT_FALSE(platform::LaunchDetached({}));
}

TEST(PlatformProcess, TheSearchPathAndOurOwnFiles) {
    const struct {
        std::string name;
        bool found;
    } cases[] = {
        {kPosix ? "sh" : "cmd", true},
        {ChildProgram(), true},
        {"facepack-no-such-program", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::FindProgram(c.name), c.found) << c.name;

    const std::string self = platform::ExecutablePath();
    EXPECT_TRUE(platform::FileSize(self).has_value()) << self;
    EXPECT_TRUE(platform::FileSize(ChildProgram()).has_value()) << ChildProgram();
    // Windows has no consent prompt under Wine, and POSIX none at all.
    if (kPosix || platform::IsWine()) {
        EXPECT_FALSE(platform::CanStartElevated());
    }
}

// The current directory moves only to a folder, and relative names follow it.
TEST(PlatformProcess, TheCurrentDirectoryMovesOnlyToAFolder) {
    const std::string before = platform::CurrentDirectory();
    ASSERT_FALSE(before.empty());
    ScratchFolder dir;
    Put(dir / "file", "x");
    const struct {
        std::string path;
        bool moves;
    } cases[] = {
        {dir / "missing", false},
        {dir / "file", false},
        {dir.path(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(platform::ChangeDirectory(c.path), c.moves);
        if (!c.moves) {
            EXPECT_EQ(platform::CurrentDirectory(), before);
        }
    }
    EXPECT_TRUE(platform::SameFile("file", dir / "file"));
    EXPECT_EQ(Get("file"), "x");
    EXPECT_TRUE(
        platform::SameFile(platform::JoinPath(platform::CurrentDirectory(), "file"), dir / "file"));
    EXPECT_TRUE(platform::ChangeDirectory(before));
    EXPECT_EQ(platform::CurrentDirectory(), before);
}

}  // namespace
}  // namespace platform_test
