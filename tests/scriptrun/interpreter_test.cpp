// The interpreter running scripts in a folder of its own, with a compiled
// fake tool standing in for the archive tools, so that the same tests run
// natively and under Wine.
#include "scriptrun/interpreter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/process.h"
#include "scriptrun/text.h"
#include "tests/support/scratch_stream.h"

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
        std::FILE* out = testsupport::ScratchStream();
        const int result = scriptrun::RunBatchText(text, out);
        if (status) *status = result;
        return ReadBack(out);
    }

    // The whole result of running `text`, its output in `output`.
    static scriptrun::BatchResult RunFully(std::string_view text, std::string& output,
                                           const scriptrun::BatchOptions& options = {}) {
        std::FILE* out = testsupport::ScratchStream();
        const scriptrun::BatchResult result = scriptrun::RunBatch(text, out, options);
        output = ReadBack(out);
        return result;
    }

    static std::string RunFile(const std::string& path, int* status) {
        std::FILE* out = testsupport::ScratchStream();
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
    // Without /F: each name as it is, each wildcard as the files it matches,
    // %%~z the size of the file named.
    Touch("fe.big", "abc");
    EXPECT_EQ(Run("@echo off\nfor %%f in (none.txt \"x.y.big\" f*.big) do echo %%f [%%~zf]\n"
                  "for %%f in (a.txt) do if not \"%%~zf\"==\"1\" echo wrong size\n"
                  "for %%f in (a.txt) do if not \"%%~zf\"==\"2\" echo wrong size\n"),
              "none.txt []\r\nx.y.big [1]\r\nfe.big [3]\r\nwrong size\r\n");
}

// Every file (with its content) and folder under the current directory,
// with forward slashes: "a.txt=A", "sub/".
V Tree() {
    V items;
    for (const auto& e : fs::recursive_directory_iterator(".")) {
        const std::string path = e.path().lexically_relative(".").generic_string();
        if (e.is_directory()) {
            items.push_back(path + "/");
        } else {
            std::ifstream f(e.path(), std::ios::binary);
            items.push_back(path + "=" + std::string(std::istreambuf_iterator<char>(f), {}));
        }
    }
    std::sort(items.begin(), items.end());
    return items;
}

// copy, rmdir, if and goto, as the restore batch file uses them, each case
// run in a fresh copy of the same small folder.
TEST_F(ScriptTest, CopyRmdirIfAndGoto) {
    const V start = {"Mixed.TXT=M", "a.txt=A", "keep/", "keep/b.txt=B", "sub/"};
    struct Case {
        Case(const char* script, const char* output, V after = {}, int status = 0)
            : script(script), output(output), after(std::move(after)), status(status) {}
        const char* script;
        const char* output;
        V after;  // empty: as at the start
        int status;
    };
    const Case cases[] = {
        // copy: the result is 0, the destination a new file, an existing
        // one (matched ignoring case) or a folder.
        {"copy /y a.txt c.txt\nif errorlevel 1 echo failed\n",
         "        1 file(s) copied.\r\n",
         {"Mixed.TXT=M", "a.txt=A", "c.txt=A", "keep/", "keep/b.txt=B", "sub/"}},
        {"copy keep\\b.txt mixed.txt\ncopy MIXED.txt sub\n",
         "        1 file(s) copied.\r\n        1 file(s) copied.\r\n",
         {"Mixed.TXT=B", "a.txt=A", "keep/", "keep/b.txt=B", "sub/", "sub/Mixed.TXT=B"}},
        // ...and 1 when nothing was copied; the destination stays.
        {"copy /y missing.txt a.txt\nif errorlevel 1 echo failed\n",
         "The system cannot find the file specified.\r\n        0 file(s) copied.\r\nfailed\r\n"},
        {"copy a.txt A.TXT\nif not errorlevel 1 echo copied\n",
         "The file cannot be copied onto itself.\r\n        0 file(s) copied.\r\n"},
        {"copy *.txt sub\n", "The syntax of the command is incorrect.\r\n"},
        // if [not] exist: files and folders, any case, wildcards, quotes.
        {"if exist A.TXT echo file\nif exist none echo none\nif not exist none echo absent\n"
         "if exist SUB echo folder\nif exist sub\\ echo folder\\\nif exist keep\\*.txt echo wild\n"
         "if exist \"a.txt\" echo quoted\nif not exist a.txt echo never\n",
         "file\r\nabsent\r\nfolder\r\nfolder\\\r\nwild\r\nquoted\r\n"},
        // FOLDER\nul: only a folder, never a file or nothing.
        {"if exist sub\\nul echo sub\nif exist keep\\NUL echo keep\nif exist a.txt\\nul echo file\n"
         "if exist none\\nul echo none\nif exist keep\\b.txt\\nul echo deeper\n",
         "sub\r\nkeep\r\n"},
        {"if exist a.txt del a.txt\nif exist a.txt del a.txt\n",
         "",
         {"Mixed.TXT=M", "keep/", "keep/b.txt=B", "sub/"}},
        {"if exists a.txt echo x\nif errorlevel x echo x\nif exist a.txt\necho next\n",
         "The syntax of the command is incorrect.\r\nThe syntax of the command is incorrect.\r\n"
         "The syntax of the command is incorrect.\r\nnext\r\n"},
        // goto: forward, backward, any case, :eof; a missing label ends the script.
        {"goto END\necho skipped\n:end\necho reached\n", "reached\r\n"},
        {"goto second\n:first\necho first\ngoto :eof\n:second\necho second\ngoto first\necho x\n",
         "second\r\nfirst\r\n"},
        {"goto nowhere\necho never\n",
         "The system cannot find the batch label specified - nowhere\r\n",
         {},
         1},
        // A goto in a FOR body ends the loop.
        {"for /f %%a in ('dir /b *.txt') do goto %%a\n:a.txt\necho a\ngoto :eof\n"
         ":Mixed.TXT\necho mixed\n",
         "a\r\n"},
        // rmdir / rd: empty folders only.
        {"rmdir sub\nrd keep\nrd none\nrd /s keep\n",
         "The directory is not empty.\r\nThe system cannot find the file specified.\r\n"
         "The syntax of the command is incorrect.\r\n",
         {"Mixed.TXT=M", "a.txt=A", "keep/", "keep/b.txt=B"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const fs::path folder = dir_ / ("case" + std::to_string(n++));
        fs::create_directories(folder / "keep");
        fs::create_directory(folder / "sub");
        fs::current_path(folder);
        Touch("Mixed.TXT", "M");
        Touch("a.txt", "A");
        Touch("keep/b.txt", "B");
        int status = -1;
        EXPECT_EQ(Run(std::string("@echo off\n") + c.script, &status), c.output);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(Tree(), c.after.empty() ? start : c.after);
        fs::current_path(dir_);
    }
}

// A program's exit status, and 9009 for a command that cannot be started.
TEST_F(ScriptTest, ErrorlevelIsTheLastResult) {
    FakeTool("IMPBIG.EXE");
    EXPECT_EQ(Run("@echo off\nImpBIG /fail\nif errorlevel 7 echo 7\nif errorlevel 8 echo 8\n"
                  "echo text\nif errorlevel 7 echo still 7\nImpBIG\nif not errorlevel 1 echo 0\n"
                  "frobnicate\nif errorlevel 9009 echo 9009\n"),
              "7\r\ntext\r\nstill 7\r\n0\r\n"
              "'frobnicate' is not recognized as an internal or external command,\r\n"
              "operable program or batch file.\r\n9009\r\n");
}

// A step is a line or a turn of a FOR loop; any failure in it counts once,
// and the first failing step is named as it ran.
TEST_F(ScriptTest, FailedStepsAreCountedAndTheFirstIsNamed) {
    FakeTool("IMPBIG.EXE");
    Touch("1.big");
    Touch("2.big");
    const struct {
        const char* script;
        int failed;
        const char* first;
    } cases[] = {
        {"ImpBIG /r x\nif exist none frobnicate\necho ok\nexit\n", 0, ""},
#ifdef _WIN32
        // A tool's error status -1 is a status, not a program that could
        // not start.
        {"ImpBIG /error x\n", 1, "line 2: ImpBIG /error x (exit status -1)"},
#else
        {"ImpBIG /error x\n", 1, "line 2: ImpBIG /error x (exit status 255)"},
        // A tool killed half-way ran: its status, as shells give it.
        {"ImpBIG /die x\n", 1, "line 2: ImpBIG /die x (exit status 137)"},
#endif
        {"echo a\nImpBIG /fail a\nImpBIG /fail b\n", 2, "line 3: ImpBIG /fail a (exit status 7)"},
        {"for /f %%i in ('dir ?.big /b') do ImpBIG /fail %%i\n", 2,
         "line 2: ImpBIG /fail 1.big (exit status 7)"},
        {"\n\nfrobnicate now\n", 1, "line 4: frobnicate now"},
        {"del x.txt missing.txt other.txt\n", 1, "line 2: del x.txt missing.txt other.txt"},
        {"if not exist none frobnicate\n", 1, "line 2: if not exist none frobnicate"},
        {"copy missing.txt y.txt\nrmdir none\nfor x\ngoto nowhere\necho never\n", 4,
         "line 2: copy missing.txt y.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        Touch("x.txt");
        std::string output;
        const scriptrun::BatchResult result =
            RunFully(std::string("@echo off\n") + c.script, output);
        EXPECT_EQ(result.failedSteps, c.failed);
        EXPECT_EQ(result.firstFailure, c.first);
    }
}

// copy and del take the lock that an archive tool holds on a file while it
// works on it: they wait for it, and fail with the file as it was when it is
// not given up in time.
TEST_F(ScriptTest, CopyAndDelWaitForAToolsLock) {
    Touch("a.big", "old");
    Touch("new.big", "new");
    platform::FileLock tool;
    ASSERT_EQ(tool.Acquire("a.big", std::chrono::milliseconds(0), true),
              platform::FileLock::Result::Locked);
    const std::string inUse =
        "The process cannot access the file because it is being used by another process.\r\n";
    std::string output;
    scriptrun::BatchResult result =
        RunFully("@echo off\ncopy /y new.big a.big\nif errorlevel 1 echo failed\ndel a.big\n",
                 output, {std::chrono::milliseconds(100)});
    EXPECT_EQ(output, inUse + "        0 file(s) copied.\r\nfailed\r\n" +
                          platform::JoinPath(platform::CurrentDirectory(), "a.big") + "\r\n" +
                          inUse);
    EXPECT_EQ(result.failedSteps, 2);
    EXPECT_EQ(Tree(), (V{"a.big=old", "new.big=new"}));

    // Given up while they wait: they go ahead.
    for (const char* script : {"@echo off\ncopy /y new.big a.big\n", "@echo off\ndel new.big\n"}) {
        SCOPED_TRACE(script);
        ASSERT_EQ(tool.Acquire(std::string_view(script).find("copy") != std::string_view::npos
                                   ? "a.big"
                                   : "new.big",
                               std::chrono::milliseconds(0), true),
                  platform::FileLock::Result::Locked);
        std::thread release([&tool] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            tool.Release();
        });
        result = RunFully(script, output, {std::chrono::seconds(20)});
        release.join();
        EXPECT_EQ(result.failedSteps, 0) << output;
    }
    EXPECT_EQ(Tree(), V{"a.big=new"});
}

// A script run from its file holds the file's lock while it runs, which
// tells a restore that the install is still running; it gives the lock up
// to delete itself, and it does not run while another process holds it.
TEST_F(ScriptTest, AScriptFileIsLockedWhileItRuns) {
    FakeTool("IMPBIG.EXE");
    Touch("run.bat", "@echo off\r\nImpBIG /lock run.bat\r\ndel run.bat\r\nImpBIG /lock x.bat\r\n");
    Touch("x.bat", "@echo off\r\nImpBIG x\r\n");
    std::FILE* out = testsupport::ScratchStream();
    const auto start = std::chrono::steady_clock::now();
    const scriptrun::BatchResult result = scriptrun::RunBatchScript("run.bat", out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10))
        << "waited for its own lock";
    EXPECT_EQ(ReadBack(out), "");
    EXPECT_EQ(result.failedSteps, 0);
    EXPECT_EQ(Calls(), (V{"IMPBIG.EXE [/lock] [run.bat] busy", "IMPBIG.EXE [/lock] [x.bat] free"}));
    EXPECT_FALSE(fs::exists("run.bat"));

    platform::FileLock other;
    ASSERT_EQ(other.Acquire("x.bat", std::chrono::milliseconds(0), true),
              platform::FileLock::Result::Locked);
    out = testsupport::ScratchStream();
    EXPECT_EQ(scriptrun::RunBatchScript("x.bat", out, {std::chrono::milliseconds(100)}).exitCode,
              -1);
    EXPECT_EQ(ReadBack(out), "The batch file is being run by another process.\r\n");
    EXPECT_EQ(Calls().size(), 2u);
}

TEST_F(ScriptTest, MissingScriptFileFails) {
    int status = 0;
    EXPECT_EQ(RunFile("absent.bat", &status), "The batch file cannot be found.\r\n");
    EXPECT_EQ(status, -1);
}

// The shipped install script, run against fake tools in a folder holding the
// catalogue's portraits and a few bystanders.
constexpr std::string_view kCatalogue[] = {
#include "payload/catalogue.inc"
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
