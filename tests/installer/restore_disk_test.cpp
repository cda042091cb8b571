// The restore on the disk, through the archives' owner, after a run of the
// archive engine killed at each of its steps (the platform layer's simulated
// kill): whatever the killed run left beside the archive, a pending log or
// a packed archive's working copy, the restore puts the original
// back byte for byte and removes it, and the next run of a tool finds the
// original and leaves it so. Rolled back onto the restored file, a journal
// of the killed run would destroy it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "archive/zariz.h"
#include "installer/backup.h"
#include "installer/restore.h"
#include "platform/file.h"
#include "refpack/refpack.h"
#include "tests/installer/fakes.h"
#include "tests/support/big_builder.h"
#include "tests/support/portrait_like.h"
#include "tests/support/scratch_stream.h"

namespace installer::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A game archive of a few portraits, whole-file packed when asked.
Bytes GameArchive(std::uint32_t firstId, bool packed) {
    std::vector<support::BigFile> files;
    for (std::uint32_t id = firstId; id < firstId + 3; ++id)
        files.push_back({std::to_string(id) + ".big", portrait_like::MakePortraitLikeArchive(id)});
    Bytes bytes = support::BuildBig(files);
    if (packed) {
        EXPECT_TRUE(refpack::RefPackCompress(bytes));
    }
    return bytes;
}

// What runs of the tools leave beside the archives: names with a "~".
std::vector<std::string> WorkingFiles(const fs::path& game) {
    std::vector<std::string> names;
    for (const char* folder : {"fe", "preload"}) {
        for (const auto& e : fs::directory_iterator(game / folder)) {
            const std::string name = e.path().filename().string();
            if (name.find('~') != std::string::npos) names.push_back(name);
        }
    }
    return names;
}

class RestoreOnDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        game_ = fs::temp_directory_path() / ("restore_disk_test_" + std::to_string(random()));
    }
    void TearDown() override {
        platform::SetKillPoint(0);
        std::error_code ec;
        fs::remove_all(game_, ec);
    }

    // The game folder with its archives, the backup the install makes and
    // the portrait the install script imports.
    void MakeGame(const Bytes& portapt) {
        fs::remove_all(game_);
        fs::create_directories(game_ / "fe");
        fs::create_directories(game_ / "preload");
        Write(game_ / "fe" / "portapt.viv", portapt);
        Write(game_ / "preload" / "gmisc.viv", GameArchive(100, false));
        Write(game_ / "preload" / "fapt.viv", GameArchive(200, false));
        Log log;
        FakeWindow window(log, {}, game_.string());
        PlatformFileSystem files;
        ASSERT_FALSE(MakeBackup(files, window, game_.string(), {}));
        Write(game_ / "15610.big", portrait_like::MakePortraitLikeArchive(15610));
    }

    // One import of the install script, as IMPBIG.EXE runs it.
    static void Import(const fs::path& archive, const fs::path& source) {
        archive::ZARiz zariz;
        if (zariz.Open(archive.string())) {
            zariz.Import("15610.big", source.string(), true);
            zariz.Close();
        }
    }

    bool Restore(std::string& err) {
        PlatformFileSystem files;
        DiskArchives archives(std::chrono::milliseconds(100));
        std::FILE* out = testsupport::ScratchStream();
        std::FILE* errors = testsupport::ScratchStream();
        const bool ok = RestoreGame(files, archives, game_.string(), {"15610.big"}, "fot19_20.bat",
                                    out, errors);
        std::rewind(errors);
        for (int c; (c = std::fgetc(errors)) != EOF;) err += static_cast<char>(c);
        std::fclose(out);
        std::fclose(errors);
        return ok;
    }

    fs::path game_;
};

TEST_F(RestoreOnDiskTest, AfterAToolKilledAtAnyStepTheOriginalIsBackAndStays) {
    for (const bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "packed" : "plain");
        const Bytes original = GameArchive(1, packed);
        const fs::path archive = game_ / "fe" / "portapt.viv";
        int journals = 0, workingCopies = 0;
        for (int killAt = 1;; ++killAt) {
            SCOPED_TRACE(killAt);
            MakeGame(original);
            platform::SetKillPoint(killAt);
            Import(archive, game_ / "15610.big");
            const bool killed = platform::Killed();
            platform::SetKillPoint(0);
            if (!killed) break;
            const std::vector<std::string> left = WorkingFiles(game_);
            for (const std::string& name : left) {
                journals += name == "~portapt.viv.log";
                workingCopies += name == "~portapt.viv";
            }

            std::string err;
            ASSERT_TRUE(Restore(err)) << err;
            EXPECT_EQ(Read(archive), original);
            // A packed archive's working copy that holds the killed run's
            // changes is the tools' to keep: they exist nowhere else.
            std::vector<std::string> after = WorkingFiles(game_);
            std::erase(after, std::string("~portapt.viv"));
            EXPECT_EQ(after, std::vector<std::string>{});
            EXPECT_FALSE(fs::exists(game_ / "facepack-backup"));

            // The tools again: the archive opens with its own entries and
            // stays as it is.
            archive::ZARiz zariz;
            ASSERT_TRUE(zariz.Open(archive.string()));
            EXPECT_EQ(zariz.EntryCount(), 3);
            EXPECT_EQ(zariz.GetEntry("15610.big"), -1);
            zariz.Close();
            EXPECT_EQ(Read(archive), original);
        }
        // The sweep reached the states it is about.
        EXPECT_GT(journals, 0);
        if (packed) {
            EXPECT_GT(workingCopies, 0);
        }
    }
}

}  // namespace
}  // namespace installer::testing
