/*
 * Tests the batch interpreter at two levels. Tables of cases go straight to the wildcard matcher,
 * the FOR /F option parser and line splitter, and the argument splitter. The fixture then runs
 * whole scripts in a temporary current folder and compares the text they print, the files they
 * leave and the calls they make. Shell scripts stand in for the tools and append each call to
 * calls.log, so that log shows both the arguments and the order. The current folder belongs to the
 * whole process, so these tests cannot share a process in parallel.
 */
#include "scriptrun.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using scriptrun::ForOptions;

namespace {

// --- Wildcards ----------------------------------------------------------

struct WildcardCase {
    const char* pattern;
    const char* name;
    bool match;
};

// The expected results split a name at its last dot: "15610.big.bak" has the extension "bak", so
// it fails against ".big" although "15610.big" alone would match.
TEST(MatchWildcard, FollowsTheInterpretersRules) {
    const WildcardCase cases[] = {
        // The install script's pattern: name parts of one to five characters.
        {"?????.big", "0127.big", true},
        {"?????.big", "15610.big", true},
        {"?????.big", "a.big", true},
        {"?????.big", "15610.BIG", true},
        {"?????.big", "x.y.big", true},  // name part "x.y"
        {"?????.big", "123456.big", false},
        {"?????.big", "ab.cde.big", false},  // name part of six
        {"?????.big", ".big", false},        // a leading dot starts no extension
        {"?????.big", "15610.bi", false},
        {"?????.big", "15610.bigx", false},
        {"?????.big", "15610.big.bak", false},
        {"?????.big", "15610", false},
        // Only trailing `?` may match nothing.
        {"a?c.txt", "abc.txt", true},
        {"a?c.txt", "ac.txt", false},
        {"*.b??", "x.b", true},
        {"*.b??", "x.big", true},
        {"*.b??", "x.bigg", false},
        // Without a dot the whole name is matched and `?` skips no dot.
        {"abc??", "abc", true},
        {"abc??", "abcde", true},
        {"abc??", "abcdef", false},
        {"abc??", "abc.d", false},
        {"*", "anything.at.all", true},
        {"*.*", "noextension", true},
        {"*.big", "a.b.big", true},
        {"*.big", "big", false},
        {"IMPBIG.EXE", "impbig.exe", true},
        {"impbig.exe", "impbig.ex", false},
    };
    for (const WildcardCase& c : cases) {
        // The message names both strings, because a failed comparison of two bools would print
        // only true and false.
        EXPECT_EQ(scriptrun::MatchWildcard(c.pattern, c.name), c.match)
            << c.pattern << " vs " << c.name;
    }
}

// --- FOR /F -------------------------------------------------------------

struct ForCase {
    const char* options;
    const char* line;
    std::vector<std::string> values;  // empty: the line runs no command
};

// A requested token that is absent gives an empty value as long as another one was found: "noext"
// with tokens 1,2 gives "noext" and "". If none is found, as with token 3 of "a b", the line is
// skipped altogether. In "tokens=2*" on "a,b,c,,d", token 2 is "b" and the star takes the
// untouched rest, "c,,d", with its double comma.
TEST(ForF, SplitsLinesIntoTheLoopVariables) {
    const ForCase cases[] = {
        {"tokens=1,2 delims=.", "15610.big", {"15610", "big"}},
        {"tokens=1,2 delims=.", "x.y.big", {"x", "y"}},
        {"tokens=1,2 delims=.", "noext", {"noext", ""}},
        {"tokens=1,2 delims=.", "..a", {"a", ""}},   // leading delimiters skipped
        {"tokens=2,1 delims=.", "a.b", {"a", "b"}},  // variables follow token order
        {"tokens=1-3 delims=-", "a-b-c-d", {"a", "b", "c"}},
        {"tokens=2* delims=,", "a,b,c,,d", {"b", "c,,d"}},
        {"tokens=*", "  hello world ", {"hello world "}},
        {"", "one two", {"one"}},  // defaults: first blank-separated token
        {"delims=", " whole line ", {" whole line "}},
        {"delims=. ", "a b.c", {"a"}},  // a blank counts when it ends the options
        {"tokens=1,2 delims=.", ";comment", {}},
        {"eol=# tokens=1", ";kept", {";kept"}},
        {"tokens=3", "a b", {}},
    };
    for (const ForCase& c : cases) {
        ForOptions options;
        // Stops the test on a parse failure, since splitting with half-read options would only add
        // misleading failures.
        ASSERT_TRUE(scriptrun::ParseForOptions(c.options, options)) << c.options;
        const auto values = scriptrun::SplitForLine(c.line, options);
        // An empty list in the table stands for "no result", which differs from a result holding
        // one empty string.
        if (c.values.empty()) {
            EXPECT_FALSE(values.has_value()) << c.options << " / " << c.line;
        } else {
            // Must be the fatal form: the next line dereferences the optional, which is undefined
            // when it is empty.
            ASSERT_TRUE(values.has_value()) << c.options << " / " << c.line;
            EXPECT_EQ(*values, c.values) << c.options << " / " << c.line;
        }
    }
}

// Token numbers start at 1, ranges may not run backwards, and tokens and eol need a value. An
// empty "delims=" is legal, by contrast, and is covered in the table above.
TEST(ForF, RejectsMalformedOptions) {
    for (const char* text :
         {"tokens=x", "tokens=0", "tokens=3-1", "tokens=", "bogus=1", "skip=n", "eol="}) {
        ForOptions options;
        EXPECT_FALSE(scriptrun::ParseForOptions(text, options)) << text;
    }
}

// Quotes are dropped and do not themselves end an argument, so c"d e"f becomes the single argument
// "cd ef". An empty pair of quotes still yields an argument, while a run of blanks yields none.
TEST(SplitArguments, BlanksSeparateAndQuotesGroup) {
    using V = std::vector<std::string>;
    EXPECT_EQ(scriptrun::SplitArguments("ImpBIG /i fe\\portapt.viv 1.big  1.big /c"),
              (V{"ImpBIG", "/i", "fe\\portapt.viv", "1.big", "1.big", "/c"}));
    EXPECT_EQ(scriptrun::SplitArguments("tool \"a b\" c\"d e\"f \"\""),
              (V{"tool", "a b", "cd ef", ""}));
    EXPECT_EQ(scriptrun::SplitArguments(" \t "), V{});
}

// --- Running scripts ----------------------------------------------------

// Each test runs in a fresh folder of its own as the current directory.
class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before anything can fail, because TearDown runs even when an assertion here ends
        // SetUp early.
        old_ = fs::current_path();
        std::string templ = (fs::temp_directory_path() / "scriptrun_test_XXXXXX").string();
        // mkdtemp overwrites the X's in place, so it needs the string's own writable buffer.
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        // Resolves symbolic links in the temporary path; tests compare dir_ as text with the
        // current folder the interpreter prints.
        dir_ = fs::canonical(templ);
        fs::current_path(dir_);
    }
    void TearDown() override {
        // Leaves the folder before deleting it, so that the next test does not start in a folder
        // that is gone.
        fs::current_path(old_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The interpreter's own output for `text`.
    std::string Run(std::string_view text) {
        char* buffer = nullptr;
        std::size_t size = 0;
        std::FILE* out = open_memstream(&buffer, &size);
        scriptrun::RunBatchText(text, out);
        // The buffer and size are only dependable after a flush or close, so the stream is closed
        // before they are read. The buffer then belongs to the caller and is freed once copied.
        std::fclose(out);
        std::string result(buffer, size);
        std::free(buffer);
        return result;
    }

    static void Touch(const std::string& name, std::string_view content = "x") {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a script uses it.
        std::ofstream(name, std::ios::binary) << content;
    }

    // A fake tool that appends its name and arguments to calls.log; a plain
    // file, as the installer writes it.
    static void FakeTool(const std::string& file, const std::string& logName) {
        // With /i the fourth argument is the source file, so "/i fe\portapt.viv 1.big 1.big /c"
        // logs "present" if 1.big exists at that moment. printf with %s keeps the backslashes,
        // which some shells' echo would interpret. The log path is relative, so a tool must be
        // started in the test's folder to be recorded. Mode 0644 leaves the file without execute
        // permission.
        Touch(file,
              "#!/bin/sh\n"
              "line=\"" +
                  logName +
                  "\"\n"
                  "for a in \"$@\"; do line=\"$line [$a]\"; done\n"
                  "if [ \"$1\" = /i ]; then [ -f \"$4\" ] && line=\"$line present\" || "
                  "line=\"$line MISSING\"; fi\n"
                  "printf '%s\\n' \"$line\" >> calls.log\n");
        ::chmod(file.c_str(), 0644);
    }

    static std::vector<std::string> Calls() {
        // If no tool ran there is no log, and the result is simply an empty list.
        std::ifstream f("calls.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(f, line);) lines.push_back(line);
        return lines;
    }

    fs::path old_;
    fs::path dir_;
};

// Input lines may end in LF or CRLF, but output ends in CRLF either way. Blanks inside and after
// the echoed text are kept, and a doubled percent sign prints as one.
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
}

TEST_F(ScriptTest, EchoOnShowsEachCommandAfterThePrompt) {
    // The @ hides only its own command, so "echo x" shows its output without a prompt line.
    EXPECT_EQ(Run("echo hi\r\n@echo x\r\n"), dir_.string() + ">echo hi\r\nhi\r\nx\r\n");
}

TEST_F(ScriptTest, UnknownCommandIsReportedAndTheScriptGoesOn) {
    Touch("tool");  // no ".exe": not a program for the interpreter
    // The message quotes just the command word, not its arguments: "now" does not appear.
    EXPECT_EQ(Run("@echo off\nfrobnicate now\ntool\necho after\n"),
              "'frobnicate' is not recognized as an internal or external command,\r\n"
              "operable program or batch file.\r\n"
              "'tool' is not recognized as an internal or external command,\r\n"
              "operable program or batch file.\r\n"
              "after\r\n");
}

TEST_F(ScriptTest, DelIgnoresCaseAndReportsMissingFiles) {
    for (const char* name : {"a.big", "B.BIG", "keep.big", "c.tmp", "d.tmp"}) Touch(name);
    // The missing name is reported with its full path and does not stop the deletions or the
    // script.
    EXPECT_EQ(Run("@echo off\ndel a.big b.big missing.big\ndel *.TMP\necho done\n"),
              "Could Not Find " + (dir_ / "missing.big").string() + "\r\ndone\r\n");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename().string());
    // No tool ran, so there is no calls.log, and a single remaining name needs no sorting.
    EXPECT_EQ(left, std::vector<std::string>{"keep.big"});
}

TEST_F(ScriptTest, ProgramsAreFoundIgnoringCaseWithExeSupplied) {
    FakeTool("IMPBIG.EXE", "IMPBIG");
    FakeTool("genbhnhl.exe", "GENBHNHL");
    Run("@echo off\nImpBIG /r \"fe\\a b.viv\"\nimpbig.exe /x\ngenbhnhl "
        "fe\\portapt.viv\nGENBHNHL.EXE\n");
    EXPECT_EQ(Calls(), (std::vector<std::string>{"IMPBIG [/r] [fe\\a b.viv]", "IMPBIG [/x]",
                                                 "GENBHNHL [fe\\portapt.viv]", "GENBHNHL"}));
    // The keyword "struct" is needed because the function stat hides the type of the same name.
    struct stat st {};
    ASSERT_EQ(::stat("IMPBIG.EXE", &st), 0);
    // FakeTool wrote the file without this bit, so running it through the interpreter must have
    // set it.
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    // The result carries the name as spelled on disk, not as asked for.
    EXPECT_EQ(scriptrun::FindProgram(".", "impbig"), std::optional<std::string>("./IMPBIG.EXE"));
    EXPECT_EQ(scriptrun::FindProgram(".", "missing"), std::nullopt);
}

TEST_F(ScriptTest, ForOverDirRunsTheBodyPerMatchingFile) {
    for (const char* name : {"15610.big", "0127.big", "123456.big", "a.txt", "x.y.big"})
        Touch(name);
    // The files come back sorted, not in the order they were created, and 123456.big is left out
    // by its six characters. "x.y.big" splits at the dots into x and y, and its third part is
    // dropped. The second token lands in %%j, the letter after the one named.
    EXPECT_EQ(Run("@echo off\nFOR /F \"tokens=1,2 delims=.\" %%i in ('dir ?????.big /b') DO echo "
                  "[%%i] [%%j]\n"),
              "[0127] [big]\r\n[15610] [big]\r\n[x] [y]\r\n");
    // The message of the failed dir reaches the output once, the body never runs, and the script
    // goes on.
    EXPECT_EQ(Run("@echo off\nfor /f %%a in ('dir *.none /b') do echo %%a\necho next\n"),
              "File Not Found\r\nnext\r\n");
    // Text in double quotes is itself the line to split; bare words, as in the next case, are file
    // names.
    EXPECT_EQ(Run("@echo off\nfor /f \"tokens=2\" %%a in (\"one two three\") do echo %%a\n"),
              "two\r\n");
    EXPECT_EQ(Run("@echo off\nfor /f %%a in (nothing here) do echo %%a\n"),
              "The system cannot find the file nothing.\r\n");
    EXPECT_EQ(Run("@echo off\nfor %%a in (x) do echo %%a\n"),
              "The syntax of the command is incorrect.\r\n");
}

TEST_F(ScriptTest, MissingScriptFileFails) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    EXPECT_EQ(scriptrun::RunBatchFile("absent.bat", out), -1);
    // Closed before the comparison, since the buffer is not dependable until then.
    std::fclose(out);
    EXPECT_EQ(std::string(buffer, size), "The batch file cannot be found.\r\n");
    std::free(buffer);
}

// The shipped install script, run against fake tools in a folder holding the
// catalogue's portraits and a few bystanders.
constexpr std::string_view kCatalogue[] = {
#include "catalogue.inc"
};

TEST_F(ScriptTest, InstallScriptCallsTheToolsInOrderAndDeletesOnlyTheCataloguePortraits) {
    fs::copy_file(FACEPACK_INSTALL_SCRIPT, dir_ / "fot19_20.bat");
    FakeTool("IMPBIG.EXE", "IMPBIG");
    FakeTool("genbhnhl.exe", "GENBHNHL");
    std::vector<std::string> portraits;
    for (std::string_view name : kCatalogue) {
        // Skips the catalogue entries that are not .big files.
        if (name.ends_with(".big")) portraits.emplace_back(name);
    }
    // Fails early if the catalogue is empty or has changed size, since the later checks would
    // otherwise adapt to whatever it holds.
    ASSERT_EQ(portraits.size(), 390u);
    for (const std::string& p : portraits) Touch(p);
    // Matched and imported but not the add-on's: must survive the deletion.
    const std::vector<std::string> bystanders = {"99999.big", "ab.big"};
    for (const std::string& b : bystanders) Touch(b);
    Touch("123456.big");  // name part too long: not imported

    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    EXPECT_EQ(scriptrun::RunBatchFile("fot19_20.bat", out), 0);
    std::fclose(out);
    const std::string output(buffer, size);
    std::free(buffer);

    std::vector<std::string> imported = portraits;
    imported.insert(imported.end(), bystanders.begin(), bystanders.end());
    // Must match the interpreter's listing order, which ignores case; a plain sort would put
    // "B.big" before "a.big" and the expected calls would be out of step.
    std::sort(imported.begin(), imported.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(),
            [](char x, char y) { return std::tolower(x) < std::tolower(y); });
    });
    std::vector<std::string> expected;
    for (const std::string& name : imported) {
        // Cuts at the first dot: "0127.big" gives "0127", and the import call is then expected to
        // name "0127.big" twice.
        const std::string id = name.substr(0, name.find('.'));
        expected.push_back("IMPBIG [/i] [fe\\portapt.viv] [" + id + ".big] [" + id +
                           ".big] [/c] present");
    }
    expected.push_back("IMPBIG [/r] [fe\\portapt.viv]");
    expected.push_back("GENBHNHL [fe\\portapt.viv]");
    // MISSING is expected here because the fake genbhnhl only logs its call and creates no
    // portapt.bh to import.
    expected.push_back(
        "IMPBIG [/i] [preload\\gmisc.viv] [portapt.bh] [fe\\portapt.bh] [/c] MISSING");
    expected.push_back(
        "IMPBIG [/i] [preload\\fapt.viv] [portapt.bh] [fe\\portapt.bh] [/c] MISSING");
    // One comparison covers number, order and arguments: 390 portraits and 2 bystanders, then 4
    // closing calls, make 396 lines. Each "present" also shows that the portrait was not deleted
    // before its import.
    EXPECT_EQ(Calls(), expected);

    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_)) left.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted by byte value: digits, then
    // capitals, then small letters.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"123456.big", "99999.big", "IMPBIG.EXE", "ab.big",
                                              "calls.log", "fot19_20.bat", "genbhnhl.exe"}));

    // Only the opening banner and the closing lines are compared; the output between them is left
    // open.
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
