/*
 * Runs ReplacingWriter on real files in a scratch folder and checks what each outcome leaves
 * there: the target's content, the names in the folder and the SafeWrite that Commit returns. The
 * fixture starts every test with a target holding "old", and the tests try to turn it into "new".
 * Failures come from a hook given to SetFaultHook: it sees each operation with its path, and
 * returning true makes that operation fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/file.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class ReplacingWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // The random suffix keeps test processes running at the same time out of each other's
        // folders.
        dir_ = fs::temp_directory_path() / ("replacing_writer_test_" + std::to_string(random()));
        fs::create_directories(dir_);
        target_ = (dir_ / "target.bin").string();
        Put(target_, "old");
    }
    void TearDown() override {
        // The hook goes first, because a test may end with one still set that refers to locals of
        // its finished body.
        SetFaultHook(nullptr);
        // With an error code, a folder that can't be removed doesn't throw out of the teardown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    static void Put(const fs::path& path, const std::string& text) {
        // The temporary stream closes at the end of this statement, so the bytes can be read back
        // once Put returns.
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string Get(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            names.push_back(e.path().filename().string());
        // Directory iteration has no set order; sorting lets tests compare with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Writes "new" in two chunks and commits.
    SafeWrite WriteNew(ReplacingWriter& writer) {
        const std::string text = "new";
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
        // What Write reports is not looked at, so an earlier failure has to show in the result of
        // Commit.
        writer.Write(std::span<const std::uint8_t>(bytes, 1));
        writer.Write(std::span<const std::uint8_t>(bytes + 1, 2));
        return writer.Commit();
    }

    fs::path dir_;
    std::string target_;
};

// A failed step of the safe write leaves the target as it was and no
// temporary file behind, whichever step it is.
TEST_F(ReplacingWriterTest, AFailedStepLeavesTheTargetAndNoTemporary) {
    const struct {
        const char* name;
        Op op;
        SafeWrite result;
    } cases[] = {
        {"create", Op::Open, SafeWrite::CannotCreate},
        {"write", Op::Write, SafeWrite::CannotWrite},
        {"sync", Op::Sync, SafeWrite::CannotWrite},
        {"close", Op::Flush, SafeWrite::CannotWrite},
        {"rename", Op::Rename, SafeWrite::CannotReplace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The suffix test limits the fault to the temporary file.
        SetFaultHook([&](Op op, std::string_view path) {
            return op == c.op && path.ends_with(kPartSuffix);
        });
        {
            // The block ends the writer's life before the folder is checked, so its cleanup counts
            // too.
            ReplacingWriter writer(target_, true);
            EXPECT_EQ(writer.IsOpen(), c.op != Op::Open);
            EXPECT_EQ(writer.PartPath(), target_ + ".part");
            EXPECT_EQ(WriteNew(writer), c.result);
        }
        SetFaultHook(nullptr);
        EXPECT_EQ(Get(target_), "old");
        EXPECT_EQ(Names(), std::vector<std::string>{"target.bin"});
    }
}

TEST_F(ReplacingWriterTest, ReplacesInChunksBesideALeftoverAndRetriesTheRename) {
    // A name in use, a planted link it may be, is neither followed nor
    // removed: the next free name takes its place.
    Put(target_ + ".part", "someone else's");
    bool refuse = true;
    // The hook reads refuse by reference, so clearing the flag below lets the next rename through
    // without a new hook.
    SetFaultHook([&](Op op, std::string_view) { return op == Op::Rename && refuse; });
    ReplacingWriter writer(target_, false);
    EXPECT_EQ(writer.PartPath(), target_ + ".2.part");
    // A refused rename keeps the whole new file for another try.
    EXPECT_EQ(WriteNew(writer), SafeWrite::CannotReplace);
    EXPECT_EQ(Get(target_), "old");
    EXPECT_EQ(Get(target_ + ".2.part"), "new");
    refuse = false;
    // Nothing is written again: the second Commit only has to move the finished temporary file
    // onto the target.
    EXPECT_EQ(writer.Commit(), SafeWrite::Written);
    EXPECT_EQ(Get(target_), "new");
    EXPECT_EQ(Names(), (std::vector<std::string>{"target.bin", "target.bin.part"}));
    EXPECT_EQ(Get(target_ + ".part"), "someone else's");
}

}  // namespace
}  // namespace platform
