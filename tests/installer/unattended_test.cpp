#include "unattended.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fakes.h"
#include "process.h"

namespace installer::testing {
namespace {

TEST(CommandLineTest, Switches) {
    const struct {
        std::vector<std::string> args;
        bool silent;
        std::optional<std::string> target;
    } cases[] = {
        {{}, false, std::nullopt},
        {{"/S"}, true, std::nullopt},
        {{"/S", "/D=C:\\Games\\NHL 09"}, true, "C:\\Games\\NHL 09"},
        // The shell split the unquoted folder at its spaces.
        {{"/S", "/D=C:\\My", "Games\\NHL", "09"}, true, "C:\\My Games\\NHL 09"},
        // Everything after /D= is the folder, even what looks like a switch.
        {{"/D=/x", "/S"}, false, "/x /S"},
        {{"--silent", "--target", "/srv/nhl 09"}, true, "/srv/nhl 09"},
        {{"--target", "/a", "--silent"}, true, "/a"},
    };
    for (const auto& c : cases) {
        std::string error;
        const std::optional<CommandLine> line = ParseCommandLine(c.args, error);
        ASSERT_TRUE(line) << error;
        EXPECT_EQ(line->silent, c.silent);
        EXPECT_EQ(line->target, c.target);
    }
}

TEST(CommandLineTest, Errors) {
    const std::vector<std::string> cases[] = {{"--target"}, {"/s"}, {"/X"}, {"/D="}, {"--run-script"}};
    for (const auto& args : cases) {
        std::string error;
        EXPECT_FALSE(ParseCommandLine(args, error)) << args[0];
        EXPECT_FALSE(error.empty());
    }
}

// Unattended runs change the current directory; each test gets a fresh
// target folder and the directory back afterwards.
class UnattendedTest : public ::testing::Test {
protected:
    void SetUp() override {
        cwd_ = std::filesystem::current_path();
        dir_ = std::filesystem::temp_directory_path() /
               ("unattended_test_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        out_ = std::tmpfile();
        err_ = std::tmpfile();
    }
    void TearDown() override {
        std::filesystem::current_path(cwd_);
        std::filesystem::remove_all(dir_);
        std::fclose(out_);
        std::fclose(err_);
    }
    static std::string Contents(std::FILE* f) {
        std::fflush(f);
        std::rewind(f);
        std::string s;
        for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
        return s;
    }
    int Run(std::vector<std::string_view> catalogue, ScriptRunner runner) {
        const WindowLayout layout = MakeMainWindow(catalogue, "example.org");
        PlatformFileSystem files;
        return RunUnattended(layout, resources_, files, dir_.string(), {"example.org", "https://example.org/"},
                             runner, out_, err_);
    }

    std::filesystem::path cwd_, dir_;
    std::FILE* out_ = nullptr;
    std::FILE* err_ = nullptr;
    FakeResources resources_;
};

TEST_F(UnattendedTest, PrintsProgressRunsScriptInTargetAndWaits) {
    std::vector<std::string> names;
    for (int i = 1; i <= 10; ++i) {
        names.push_back("f" + std::to_string(i) + ".big");
        resources_.Add(ResourceName(names.back()));
    }
    std::vector<std::string_view> catalogue(names.begin(), names.end());

    std::string ranIn, ranScript;
    bool sawAllFiles = false;
    const int status = Run(catalogue, [&](const std::string& path, std::FILE* out) {
        ranIn = platform::CurrentDirectory();
        ranScript = path;
        sawAllFiles = std::filesystem::exists("f10.big");
        std::fputs("script output\n", out);
        return 0;
    });
    EXPECT_EQ(status, kExitOk);
    EXPECT_EQ(std::filesystem::canonical(ranIn), std::filesystem::canonical(dir_));
    EXPECT_EQ(ranScript, "fot19_20.bat");
    EXPECT_TRUE(sawAllFiles);
    const std::string out = Contents(out_);
    EXPECT_EQ(out.substr(0, 17), "[ 1/10] f1.big\n[ ");
    EXPECT_NE(out.find("[10/10] f10.big\nscript output\nDěkujeme za instalaci Addonu ze stránek example.org\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(Contents(err_), "");
}

TEST_F(UnattendedTest, FailureStatusesAndMessages) {
    resources_.Add("A");
    bool ran = false;
    auto runner = [&](const std::string&, std::FILE*) {
        ran = true;
        return 0;
    };
    EXPECT_EQ(Run({"a.big", "b.big"}, runner), kExitInstallFailed);
    EXPECT_FALSE(ran);
    EXPECT_EQ(Contents(err_), "Resource \"B\" not found\n");

    std::filesystem::current_path(cwd_);
    EXPECT_EQ(Run({"a.big"}, [](const std::string&, std::FILE*) { return 7; }), kExitScriptFailed);
    EXPECT_NE(Contents(err_).find("fot19_20.bat ended with status 7"), std::string::npos);
}

}  // namespace
}  // namespace installer::testing
