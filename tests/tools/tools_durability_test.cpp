// The built tools against what the engine promises, with real processes:
// runs on one archive at the same time, runs killed with SIGKILL while they
// import, and genbhnhl asked to write through a link to the archive. The
// fault hook's simulated kills and failures (tests/archive) cover every
// single step; these show that the real thing agrees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "archive/big_format.h"
#include "archive/zariz.h"
#include "platform/file.h"
#include "tests/support/big_builder.h"
#include "tests/tools/spawn_program.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Content = std::map<std::string, Bytes>;

Bytes Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string ReadText(const fs::path& p) {
    const Bytes b = Read(p);
    return std::string(b.begin(), b.end());
}

void Write(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Bytes that compress somewhat, different for every seed; never starting
// like a packed stream.
Bytes Filler(std::size_t size, unsigned seed) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) {
        b[i] = static_cast<std::uint8_t>((i / 64 + i % 64 * 2 + (seed * 2654435761u >> (i % 13))) &
                                         0xFF);
    }
    if (size > 1 && b[0] == 0x10) b[0] = 0x11;
    return b;
}

// Starts a program in `dir`, its output (both streams) going to `output`.
pid_t Start(const std::vector<std::string>& args, const fs::path& dir, const fs::path& output) {
    return tools_test::StartProgram(args, dir, output, true);
}

// The exit status, or minus the signal that ended the program.
int Wait(pid_t pid) {
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// Every entry of the archive by name, exported through a fresh object; false
// when it does not open (or an entry does not export).
bool ReadContent(const fs::path& archive, const fs::path& scratch, Content& out) {
    out.clear();
    archive::ZARiz z;
    if (!z.Open(archive.string())) return false;
    for (int i = 0; i < z.EntryCount(); ++i) {
        if (!z.ExportAt(i, (scratch / "export.bin").string())) return false;
        out[z.EntryAt(i).name] = Read(scratch / "export.bin");
    }
    return z.Close();
}

class ToolsDurability : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("facepack_durability_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "out");
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(dir_);
    }
    fs::path dir_;
};

// Without a lock, two runs each wrote their own table over the other's: one
// entry went missing and an untouched one held table bytes. Now a run waits
// for the other; one that gives up says so, exits 255 and changes nothing.
TEST_F(ToolsDurability, RunsAtTheSameTimeLoseNothing) {
    Content original = {{"keep.bin", Filler(3000, 1)}, {"e1", Filler(700, 2)}};
    const Bytes archive =
        support::BuildBig({{"keep.bin", original["keep.bin"]}, {"e1", original["e1"]}});
    // Two imports of new entries, a replacement (compressed) and a compaction.
    struct Run {
        std::vector<std::string> args;
        std::string entry;  // what it adds or replaces; "" for none
    };
    const std::vector<Run> runs = {
        {{FACEPACK_IMPBIG_PATH, "/i", "a.big", "e0", "src0"}, "e0"},
        {{FACEPACK_IMPBIG_PATH, "/i", "a.big", "e1", "src1", "/c"}, "e1"},
        {{FACEPACK_IMPBIG_PATH, "/i", "a.big", "e2", "src2"}, "e2"},
        {{FACEPACK_IMPBIG_PATH, "/r", "a.big"}, ""},
    };
    for (int k = 0; k < 3; ++k)
        Write(dir_ / ("src" + std::to_string(k)), Filler(2000 + 100 * k, 10 + k));
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Write(dir_ / "a.big", archive);
        std::vector<pid_t> pids;
        for (std::size_t k = 0; k < runs.size(); ++k) {
            pids.push_back(Start(runs[k].args, dir_, dir_ / ("run" + std::to_string(k) + ".txt")));
        }
        std::vector<int> statuses;
        for (pid_t pid : pids) statuses.push_back(Wait(pid));
        Content content;
        ASSERT_TRUE(ReadContent(dir_ / "a.big", dir_ / "out", content)) << "archive damaged";
        EXPECT_EQ(content["keep.bin"], original["keep.bin"]);
        for (std::size_t k = 0; k < runs.size(); ++k) {
            SCOPED_TRACE(runs[k].args[1] + " " + runs[k].entry);
            const std::string output = ReadText(dir_ / ("run" + std::to_string(k) + ".txt"));
            if (statuses[k] == 255) {
                EXPECT_NE(output.find("Can't open a.big - it is in use by another run"),
                          std::string::npos)
                    << output;
                if (runs[k].entry.empty()) continue;
                if (original.count(runs[k].entry)) {
                    EXPECT_EQ(content[runs[k].entry], original[runs[k].entry]);
                } else {
                    EXPECT_EQ(content.count(runs[k].entry), 0u);
                }
                continue;
            }
            EXPECT_EQ(statuses[k], 0) << output;
            if (runs[k].entry.empty()) continue;
            EXPECT_EQ(content[runs[k].entry], Read(dir_ / ("src" + runs[k].entry.substr(1))));
        }
        EXPECT_LE(content.size(), 4u);
    }
}

// A few real kills at spread-out moments of a list-file import, each once
// the archive has grown by a share of what the whole import adds.
TEST_F(ToolsDurability, KilledListImportsLeaveEveryEntryOldOrNew) {
    const Bytes keep = Filler(3000, 1);
    const Bytes oldE0 = Filler(500, 99);
    const Bytes archive = support::BuildBig({{"e0", oldE0}, {"keep.bin", keep}});
    std::string list;
    constexpr int kLines = 60;
    for (int k = 0; k < kLines; ++k) {
        Write(dir_ / ("src" + std::to_string(k)), Filler(20000 + 37 * k, 20 + k));
        list += "e" + std::to_string(k) + " src" + std::to_string(k) + (k % 2 ? " /c\r\n" : "\r\n");
    }
    Write(dir_ / "list.txt", Bytes(list.begin(), list.end()));

    // The whole import, once, for its final size.
    Write(dir_ / "a.big", archive);
    ASSERT_EQ(
        Wait(Start({FACEPACK_IMPBIG_PATH, "/il", "a.big", "list.txt"}, dir_, dir_ / "run.txt")), 0)
        << ReadText(dir_ / "run.txt");
    const auto grown = static_cast<std::int64_t>(fs::file_size(dir_ / "a.big") - archive.size());
    ASSERT_GT(grown, 0);

    int killed = 0;
    for (const int percent : {0, 10, 35, 60, 85}) {
        SCOPED_TRACE(std::to_string(percent) + "% grown");
        Write(dir_ / "a.big", archive);
        const pid_t pid =
            Start({FACEPACK_IMPBIG_PATH, "/il", "a.big", "list.txt"}, dir_, dir_ / "run.txt");
        ASSERT_GT(pid, 0);
        const auto threshold = static_cast<std::int64_t>(archive.size()) + grown * percent / 100;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::error_code error;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto size = fs::file_size(dir_ / "a.big", error);
            if (!error && static_cast<std::int64_t>(size) > threshold) break;
            if (::waitpid(pid, nullptr, WNOHANG) != 0) break;  // done before
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (::kill(pid, SIGKILL) == 0 && Wait(pid) == -SIGKILL) ++killed;
        Content content;
        ASSERT_TRUE(ReadContent(dir_ / "a.big", dir_ / "out", content))
            << "archive unreadable after the kill";
        EXPECT_FALSE(fs::exists(dir_ / "~a.big.log"))
            << "the open completes the change from its log";
        EXPECT_EQ(content["keep.bin"], keep);
        for (const auto& [name, bytes] : content) {
            if (name == "keep.bin") continue;
            const Bytes now = Read(dir_ / ("src" + name.substr(1)));
            if (name == "e0") {
                EXPECT_TRUE(bytes == oldE0 || bytes == now) << name;
            } else {
                EXPECT_EQ(bytes, now) << name;
            }
        }
    }
    EXPECT_GE(killed, 3) << "most runs must be killed while they import";
}

// genbhnhl after an import killed at every step: it completes the change
// from its log (or finds none) before it reads, so the header file
// it writes is the header of the archive every later run sees.
TEST_F(ToolsDurability, GenbhnhlCopiesTheHeaderOfTheArchiveAsItStaysAfterAKill) {
    const Bytes archive =
        support::BuildBig({{"e0", Filler(900, 4)}, {"keep.bin", Filler(3000, 1)}});
    Write(dir_ / "new.bin", Filler(5000, 6));
    int pending = 0;
    for (std::int64_t killAt = 1;; ++killAt) {
        SCOPED_TRACE("killed at step " + std::to_string(killAt));
        Write(dir_ / "a.big", archive);
        fs::remove(dir_ / "a.bh");
        platform::SetKillPoint(killAt);
        {
            archive::ZARiz z;
            if (z.Open((dir_ / "a.big").string())) {
                z.Import("15610.big", (dir_ / "new.bin").string(), true);
                z.Close();
            }
        }
        const bool killed = platform::Killed();
        platform::SetKillPoint(0);
        if (!killed) break;
        if (fs::exists(dir_ / "~a.big.log")) ++pending;
        ASSERT_EQ(Wait(Start({FACEPACK_GENBHNHL_PATH, "a.big"}, dir_, dir_ / "run.txt")), 0)
            << ReadText(dir_ / "run.txt");
        const Bytes now = Read(dir_ / "a.big");
        Content content;
        ASSERT_TRUE(ReadContent(dir_ / "a.big", dir_ / "out", content));
        EXPECT_EQ(Read(dir_ / "a.big"), now) << "changed after genbhnhl";
        const std::uint32_t headerLength = archive::LoadBE32(&now[12]);
        EXPECT_EQ(Read(dir_ / "a.bh"), Bytes(now.begin(), now.begin() + headerLength));
        EXPECT_TRUE(now == archive || content.count("15610.big")) << "neither old nor new";
    }
    EXPECT_GT(pending, 0) << "no kill left a change half made";
}

// Through a link the .bh name is the archive itself: writing it would cut
// the archive down to its header.
TEST_F(ToolsDurability, GenbhnhlRefusesAHeaderFileThatIsTheArchiveThroughALink) {
    const Bytes archive = support::BuildBig({{"a", Filler(300, 3)}});
    for (const bool hard : {true, false}) {
        SCOPED_TRACE(hard ? "hard link" : "symlink");
        fs::remove(dir_ / "arc.bh");
        Write(dir_ / "arc.viv", archive);
        if (hard) {
            fs::create_hard_link(dir_ / "arc.viv", dir_ / "arc.bh");
        } else {
            fs::create_symlink("arc.viv", dir_ / "arc.bh");
        }
        EXPECT_EQ(Wait(Start({FACEPACK_GENBHNHL_PATH, "arc.viv"}, dir_, dir_ / "run.txt")), 1);
        EXPECT_NE(
            ReadText(dir_ / "run.txt").find("Header file would overwrite the archive: arc.viv"),
            std::string::npos);
        EXPECT_EQ(Read(dir_ / "arc.viv"), archive);
    }
}

}  // namespace
