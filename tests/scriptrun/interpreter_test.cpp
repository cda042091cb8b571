// The interpreter running scripts in a folder of its own, with a compiled
// fake tool standing in for the archive tools, so that the same tests run
// natively and under Wine.
#include "interpreter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "folder.h"
#include "process.h"
#include "text.h"

namespace fs = std::filesystem;
using V = std::vector<std::string>;

namespace {

// The fake tool is built beside this test program.
fs::path FakeToolProgram() {
    const fs::path self = fs::u8path(platform::ExecutablePath());
    fs::path tool = self.parent_path() / "scriptrun_fake_tool";
    if (self.extension() == ".exe") tool += ".exe";
    return tool;
}

// Each test runs in a fresh folder of its own as the current directory.
class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = fs::current_path();
        std::random_device random;
        for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
            const fs::path candidate =
                fs::temp_directory_path() / ("scriptrun_test_" + std::to_string(random()));
            if (fs::create_directory(candidate)) dir_ = candidate;
        }
        ASSERT_FALSE(dir_.empty());
        fs::current_path(dir_);
        dir_ = fs::current_path();  // as the system spells it
    }
    void TearDown() override {
        fs::current_path(old_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The interpreter's own output for `text`.
    static std::string Run(std::string_view text, int* status = nullptr) {
        std::FILE* out = std::tmpfile();
        const int result = scriptrun::RunBatchText(text, out);
        if (status) *status = result;
        return ReadBack(out);
    }

    static std::string RunFile(const std::string& path, int* status) {
        std::FILE* out = std::tmpfile();
        *status = scriptrun::RunBatchFile(path, out);
        return ReadBack(out);
    }

    static std::string ReadBack(std::FILE* out) {
        std::string result;
        std::rewind(out);
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) result.append(buffer, n);
        std::fclose(out);
        return result;
    }

    static void Touch(const std::string& name, std::string_view content = "x") {
        std::ofstream(name, std::ios::binary) << content;
    }

    // The fake tool under the name the installer gives the real one.
    static void FakeTool(const std::string& name) {
        fs::copy_file(FakeToolProgram(), name, fs::copy_options::overwrite_existing);
    }

    static V Calls() {
        std::ifstream f("calls.log", std::ios::binary);
        V lines;
        for (std::string line; std::getline(f, line);) lines.push_back(line);
        return lines;
    }

    V Left() const {
        V left;
        for (const auto& e : fs::directory_iterator(dir_))
            left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        return left;
    }

    fs::path old_;
    fs::path dir_;
};

TEST_F(ScriptTest, EchoLabelsAndEmptyLines) {
    const struct {
        const char* script;
        const char* output;
    } cases[] = {
        {"@echo off\r\necho hello  world \r\n", "hello  world \r\n"},
        {"@echo Off\r\nEcho ***  *\r\necho.\r\nECHO.\r\n", "***  *\r\n\r\n\r\n"},
        {"@echo off\necho\n", "ECHO is off.\r\n"},
        {"@echo off\n\n   \n:LABEL\nrem nothing\n", ""},
        {"@echo off\necho last line without end", "last line without end\r\n"},
        {"@echo off\r\necho a\r\nexit\r\necho b\r\n", "a\r\n"},
        {"@echo off\necho 100%% done\n", "100% done\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Run(c.script), c.output) << c.script;
    int status = 0;
    Run("@echo off\nexit /b 3\necho never\n", &status);
    EXPECT_EQ(status, 3);
}

TEST_F(ScriptTest, EchoOnShowsEachCommandAfterThePrompt) {
    EXPECT_EQ(Run("echo hi\r\n@echo x\r\n"),
              platform::CurrentDirectory() + ">echo hi\r\nhi\r\nx\r\n");
}

TEST_F(ScriptTest, UnknownCommandIsReportedAndTheScriptGoesOn) {
    Touch("tool");  // no ".exe": not a program for the interpreter
    EXPECT_EQ(Run("@echo off\nfrobnicate now\ntool\necho after\n"),
              "'frobnicate' is not recognized as an internal or external command,\r\n"
              "operable program or batch file.\r\n"
              "'tool' is not recognized as an internal or external command,\r\n"
              "operable program or batch file.\r\n"
              "after\r\n");
}

TEST_F(ScriptTest, DelIgnoresCaseAndReportsMissingFiles) {
    for (const char* name : {"a.big", "B.BIG", "keep.big", "c.tmp", "d.tmp"}) Touch(name);
    EXPECT_EQ(Run("@echo off\ndel a.big b.big missing.big\ndel *.TMP\necho done\n"),
              "Could Not Find " + platform::JoinPath(platform::CurrentDirectory(), "missing.big") +
                  "\r\ndone\r\n");
    EXPECT_EQ(Left(), V{"keep.big"});
}

TEST_F(ScriptTest, ProgramsAreFoundIgnoringCaseWithExeSupplied) {
    FakeTool("IMPBIG.EXE");
    FakeTool("genbhnhl.exe");
    fs::create_directory("fe");
    FakeTool("fe/Sub.exe");
    EXPECT_EQ(
        Run("@echo off\nImpBIG /r \"fe\\a b.viv\"\nimpbig.exe /fail\ngenbhnhl fe\\portapt.viv\n"
            "GENBHNHL.EXE\nfe\\sub x\necho end\n"),
        "end\r\n");
    EXPECT_EQ(Calls(), (V{"IMPBIG.EXE [/r] [fe\\a b.viv]", "IMPBIG.EXE [/fail]",
                          "genbhnhl.exe [fe\\portapt.viv]", "genbhnhl.exe", "Sub.exe [x]"}));
    EXPECT_EQ(scriptrun::FindProgram(".", "impbig"), platform::JoinPath(".", "IMPBIG.EXE"));
    EXPECT_EQ(scriptrun::FindProgram(".", "missing"), std::nullopt);
    EXPECT_EQ(scriptrun::FindProgram(".", "fe"), std::nullopt);  // a folder is no program
}

#ifndef _WIN32
// Windows runs any file by its name; on POSIX a file without the execute
// permission is refused, and the interpreter leaves the permission alone:
// whoever writes a program file marks it.
TEST_F(ScriptTest, AFileThatMayNotRunIsReportedNotChanged) {
    FakeTool("IMPBIG.EXE");
    fs::permissions("IMPBIG.EXE", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Run("@echo off\nImpBIG /r x\n"),
              "The system cannot execute the specified program.\r\n");
    EXPECT_EQ(fs::status("IMPBIG.EXE").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Calls(), V{});
}
#endif

TEST_F(ScriptTest, ForOverDirRunsTheBodyPerMatchingFile) {
    for (const char* name : {"15610.big", "0127.big", "123456.big", "a.txt", "x.y.big"})
        Touch(name);
    EXPECT_EQ(Run("@echo off\nFOR /F \"tokens=1,2 delims=.\" %%i in ('dir ?????.big /b') DO echo "
                  "[%%i] [%%j]\n"),
              "[0127] [big]\r\n[15610] [big]\r\n[x] [y]\r\n");
    EXPECT_EQ(Run("@echo off\nfor /f %%a in ('dir *.none /b') do echo %%a\necho next\n"),
              "File Not Found\r\nnext\r\n");
    EXPECT_EQ(Run("@echo off\nfor /f \"tokens=2\" %%a in (\"one two three\") do echo %%a\n"),
              "two\r\n");
    Touch("list.txt", "first line\r\nsecond\r\n");
    EXPECT_EQ(Run("@echo off\nfor /f \"skip=1\" %%a in (list.txt) do echo %%a\n"), "second\r\n");
    EXPECT_EQ(Run("@echo off\nfor /f %%a in (nothing here) do echo %%a\n"),
              "The system cannot find the file nothing.\r\n");
    EXPECT_EQ(Run("@echo off\nfor %%a in (x) do echo %%a\n"),
              "The syntax of the command is incorrect.\r\n");
}

TEST_F(ScriptTest, MissingScriptFileFails) {
    int status = 0;
    EXPECT_EQ(RunFile("absent.bat", &status), "The batch file cannot be found.\r\n");
    EXPECT_EQ(status, -1);
}

// The shipped install script, run against fake tools in a folder holding the
// catalogue's portraits and a few bystanders.
constexpr std::string_view kCatalogue[] = {
#include "catalogue.inc"
};

TEST_F(ScriptTest, InstallScriptImportsEveryPortraitAndDeletesOnlyTheCatalogues) {
#ifdef _WIN32
    // Four hundred process starts take minutes under Wine; there the
    // end-to-end test runs this script with the real tools.
    GTEST_SKIP() << "covered under Wine by tests/windows/e2e_wine.sh";
#endif
    fs::copy_file(fs::u8path(FACEPACK_INSTALL_SCRIPT), dir_ / "fot19_20.bat");
    FakeTool("IMPBIG.EXE");
    FakeTool("genbhnhl.exe");
    V portraits;
    for (std::string_view name : kCatalogue) {
        if (name.ends_with(".big")) portraits.emplace_back(name);
    }
    ASSERT_EQ(portraits.size(), 390u);
    for (const std::string& p : portraits) Touch(p);
    // Matched and imported but not the add-on's: must survive the deletion.
    const V bystanders = {"99999.big", "ab.big"};
    for (const std::string& b : bystanders) Touch(b);
    Touch("123456.big");  // name part too long: not imported

    int status = -1;
    const std::string output = RunFile("fot19_20.bat", &status);
    EXPECT_EQ(status, 0);

    V imported = portraits;
    imported.insert(imported.end(), bystanders.begin(), bystanders.end());
    std::sort(imported.begin(), imported.end(), scriptrun::LessIgnoringCase);
    V expected;
    for (const std::string& name : imported) {
        const std::string id = name.substr(0, name.find('.'));
        expected.push_back("IMPBIG.EXE [/i] [fe\\portapt.viv] [" + id + ".big] [" + id +
                           ".big] [/c] present");
    }
    expected.push_back("IMPBIG.EXE [/r] [fe\\portapt.viv]");
    expected.push_back("genbhnhl.exe [fe\\portapt.viv]");
    expected.push_back(
        "IMPBIG.EXE [/i] [preload\\gmisc.viv] [portapt.bh] [fe\\portapt.bh] [/c] MISSING");
    expected.push_back(
        "IMPBIG.EXE [/i] [preload\\fapt.viv] [portapt.bh] [fe\\portapt.bh] [/c] MISSING");
    EXPECT_EQ(Calls(), expected);

    EXPECT_EQ(Left(), (V{"123456.big", "99999.big", "IMPBIG.EXE", "ab.big", "calls.log",
                         "fot19_20.bat", "genbhnhl.exe"}));

    EXPECT_TRUE(
        output.starts_with("******************************************************\r\n"
                           "*                                                    *\r\n"
                           "*              Facepack Installer for NHL09          *\r\n"))
        << output;
    EXPECT_TRUE(
        output.ends_with("******************************************************\r\n\r\n\r\n"))
        << output;
}

}  // namespace
