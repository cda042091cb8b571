// The built tools name the system's reason for a failure on a line of its
// own on standard error, while standard output keeps its fixed bytes; and
// two refusals that once went wrong: a list file that is a folder, and the
// compaction of an archive kept read-only by a second name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/big_builder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& p, const std::vector<std::uint8_t>& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Runs `args` in `dir`, standard output and error into files of their own;
// the exit status, or -1 when it did not exit.
int RunTool(std::vector<std::string> args, const fs::path& dir) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir / "stdout.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

struct Case {
    const char* name;
    std::function<void(const fs::path&)> setUp;
    std::vector<std::string> args;
    int status;
    std::string stdoutText;  // all of standard output
    std::string reason;      // the system's text on standard error
    std::vector<std::string> absent;
};

TEST(ToolsFailureReason, EachFailureNamesItsReasonOnStandardError) {
    const fs::path dir =
        fs::temp_directory_path() / ("facepack_failure_reason_" + std::to_string(::getpid()));
    const std::vector<std::uint8_t> archive =
        support::BuildBig({{"a.bin", std::vector<std::uint8_t>(40, 'a')}});
    const std::string impbig = FACEPACK_IMPBIG_PATH, genbhnhl = FACEPACK_GENBHNHL_PATH;
    const Case cases[] = {
        // POSIX reads a folder as an empty list; Windows cannot open it.
        {"list file that is a folder",
         [](const fs::path& d) { fs::create_directory(d / "sub"); },
         {impbig, "/il", "a.big", "sub"},
         1,
         "Error opening listfile sub",
         std::strerror(EISDIR),
         {}},
        // A second name keeps the archive read-only: nothing is compacted,
        // and no compacted copy is left beside it.
        {"compaction of an archive with a second name",
         [](const fs::path& d) { fs::create_hard_link(d / "a.big", d / "b.big"); },
         {impbig, "/r", "a.big"},
         1,
         "warning: a.big has more than one name (hard links); it is opened for reading only\r\n"
         "error: a.big is readonly and can't be modified\r\n",
         "a.big has more than one name (hard links)",
         {"~a.big"}},
        {"export to a full disk",
         [](const fs::path&) {},
         {impbig, "/e", "a.big", "a.bin", "/dev/full"},
         1,
         "error: Can't open /dev/full for writing\r\n",
         std::strerror(ENOSPC),
         {}},
        {"missing archive",
         [](const fs::path&) {},
         {genbhnhl, "none.viv"},
         1,
         "GenBH for NHL 2006 by the facepack team\nNo such file: none.viv\n",
         std::strerror(ENOENT),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        Write(dir / "a.big", archive);
        c.setUp(dir);
        EXPECT_EQ(RunTool(c.args, dir), c.status);
        EXPECT_EQ(ReadText(dir / "stdout.txt"), c.stdoutText);
        EXPECT_EQ(ReadText(dir / "stderr.txt"), "reason: " + c.reason + "\n");
        std::ifstream again(dir / "a.big", std::ios::binary);
        EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(again), {}), archive);
        for (const std::string& name : c.absent) EXPECT_FALSE(fs::exists(dir / name)) << name;
    }
    fs::remove_all(dir);
}

}  // namespace
