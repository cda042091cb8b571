/*
 * Checks how list files are split into arguments and run line by line. The splitting rules are
 * tested directly on single strings. The fixture covers the rest: it writes a list file to disk,
 * runs it with a handler that records each argument list, and returns the printed text. Tests then
 * compare that text, the recorded lists and, where asked for, the counts. The record grows across
 * runs within one test, so a test that runs several lists has to clear it in between.
 */
#include "tools/impbig/list_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scratch_stream.h"

namespace impbig {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

TEST(SplitListLineTest, SplittingRules) {
    // The splitter itself has no length limit: 259 characters plus "bc" must come back as one
    // argument of 261. Refusing such a name is left to ProcessListFile.
    const std::string a259(259, 'a');
    struct Case {
        std::string line;
        Args expected;
    };
    // Two rows are easy to misread. A closing quote ends its argument even with no blank after it,
    // so "a"b gives a and b. Of ten words the first eight are kept and the rest dropped without an
    // error. The zero-byte row passes its length, 7, because a plain literal would stop at the
    // zero and never test what follows it.
    const Case cases[] = {
        {"a.big a.big /c\r\n", {"a.big", "a.big", "/c"}},
        {"a.big a.big\n", {"a.big", "a.big"}},  // a bare line feed ends the line too
        {"a b\rc d\n", {"a", "b"}},             // cut at the first carriage return
        {"a b\nc d", {"a", "b"}},
        {"  \t a   b  ", {"a", "b"}},  // indent and runs of blanks skipped
        {"", {}},
        {" \t \r\n", {}},
        {"// a b", {}},
        {"\t  // a b", {}},
        {"# a b", {}},
        {"  #a b", {}},
        {"/ a b", {"/", "a", "b"}},  // one slash is no comment
        {"a\tb", {"a\tb"}},          // a tab belongs to the argument
        {"a \tb", {"a", "b"}},       // space then tab separates
        {"a\t b", {"a\t", "b"}},     // tab then space: the tab stays
        {"\"my file.big\" \"C:\\some dir\\x.big\" /c",
         {"my file.big", "C:\\some dir\\x.big", "/c"}},
        {"\"open quote b c", {"open quote b c"}},  // runs to the end of the line
        {"\"\" b", {"", "b"}},
        {"\"a\"b c", {"a", "b", "c"}},
        {"1 2 3 4 5 6 7 8 9 10", {"1", "2", "3", "4", "5", "6", "7", "8"}},
        {a259 + "bc d", {a259 + "bc", "d"}},  // arguments are never cut
        {"\"" + a259 + "x y\" z", {a259 + "x y", "z"}},
        {std::string("a b\0c d", 7), {"a", "b"}},  // a zero byte ends the line
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitListLine(c.line), c.expected) << "line: " << c.line;
    }
}

// Writes the list file into a fresh folder and runs it with a handler that
// records what it is given; the tool's output is read back from a stream.
class ProcessListFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the folder name, so two different tests never share a list
        // file.
        dir_ = fs::temp_directory_path() /
               ("facepack_lf_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what a run that ended before TearDown may have left behind.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Lines whose first argument is "fail" count as failed.
    std::string Run(const std::string& content, bool* result = nullptr,
                    ListCounts* counts = nullptr) {
        const fs::path list = dir_ / "list.txt";
        // Binary mode keeps CR and LF exactly as the test gives them. The unnamed stream is
        // destroyed at the end of this statement, so the file is flushed and closed before
        // ProcessListFile opens it.
        std::ofstream(list, std::ios::binary) << content;
        std::FILE* out = testsupport::ScratchStream();
        const bool ok = ProcessListFile(
            list.string(),
            [this](const Args& args) {
                seen_.push_back(args);
                // Reads args[0] unchecked, which relies on lines with too few arguments being
                // refused before the handler is called.
                return args[0] != "fail";
            },
            out, counts);
        if (result) *result = ok;
        std::string text;
        // The stream was just written to; C requires a repositioning call before it is read, and
        // reading has to start at the beginning.
        std::rewind(out);
        char buf[256];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) text.append(buf, n);
        std::fclose(out);
        return text;
    }

    fs::path dir_;
    // Includes the lines the handler failed, but not the refused ones, which never reach it.
    std::vector<Args> seen_;
};

TEST_F(ProcessListFileTest, CountsLinesAndResults) {
    bool ok = false;
    const std::string out =
        Run("a.big a.big /c\r\n"
            "\r\n"
            "// comment\r\n"
            "lonely\r\n"
            "fail x\r\n"
            "   b.big b.big\r\n"
            "c.big c.big 3 4 5 6 7 8 9\r\n",
            &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(out,
              "Error in line 4: Not enought arguments\n"
              "Processed 4 files (3 sucessful, 1 failed)\n");
    // Must be an ASSERT, since the indexing below would run past the end of a shorter vector.
    ASSERT_EQ(seen_.size(), 4u);
    EXPECT_EQ(seen_[0], (Args{"a.big", "a.big", "/c"}));
    EXPECT_EQ(seen_[2], (Args{"b.big", "b.big"}));
    // Nine words were on the line; the ninth is dropped.
    EXPECT_EQ(seen_[3].size(), 8u);
}

TEST_F(ProcessListFileTest, LastLineIsHandledOnceWithOrWithoutLineEnd) {
    // A final line that was handled twice would show as 3 files, and one lost for want of a line
    // end as 1.
    for (const char* content : {"a b\r\nc d\r\n", "a b\r\nc d", "a b\nc d\n", "a b\nc d"}) {
        seen_.clear();
        EXPECT_EQ(Run(content), "Processed 2 files (2 sucessful, 0 failed)\n") << content;
        EXPECT_EQ(seen_, (std::vector<Args>{{"a", "b"}, {"c", "d"}})) << content;
    }
}

TEST_F(ProcessListFileTest, EmptyFile) {
    EXPECT_EQ(Run(""), "Processed 0 files (0 sucessful, 0 failed)\n");
    EXPECT_TRUE(seen_.empty());
}

// A line ends at CR, LF or CR LF, however long; a comment is skipped whole;
// a line with a name longer than 259 characters is refused whole.
TEST_F(ProcessListFileTest, LineEndsCommentsAndLongNames) {
    const std::string a259(259, 'a');
    struct Case {
        const char* what;
        std::string content;
        std::string output;
        std::vector<Args> seen;
        ListCounts counts;
    };
    // Counts are given as processed, succeeded, refused; failed lines are processed minus
    // succeeded, 1 - 0 in the last case. There the first line has both faults, 260 characters and
    // no second argument, and only the length is reported. In the "/c" case the word is 261
    // characters long, and cutting it at 259 would turn its tail into a switch.
    const std::vector<Case> cases = {
        {"CR alone ends a line",
         "a b\rc d\r",
         "Processed 2 files (2 sucessful, 0 failed)\n",
         {{"a", "b"}, {"c", "d"}},
         {2, 2, 0}},
        {"mixed line ends, CR LF is one",
         "a b\r\n\rc d\n\ne f",
         "Processed 3 files (3 sucessful, 0 failed)\n",
         {{"a", "b"}, {"c", "d"}, {"e", "f"}},
         {3, 3, 0}},
        {"a long line is one line",
         "a " + std::string(5000, 'x') + " tail\r\nc d\r\n",
         "Error in line 1: Name too long\nProcessed 1 files (1 sucessful, 0 failed)\n",
         {{"c", "d"}},
         {1, 1, 1}},
        {"a long comment is skipped whole",
         "  # " + std::string(3000, 'c') + " a b /c\r\n// " + std::string(3000, 'd') + " e f\n",
         "Processed 0 files (0 sucessful, 0 failed)\n",
         {},
         {0, 0, 0}},
        {"259 characters are a name",
         "x " + a259 + "\n",
         "Processed 1 files (1 sucessful, 0 failed)\n",
         {{"x", a259}},
         {1, 1, 0}},
        {"260 characters, quoted or not, are refused",
         "x " + a259 + "a\nx \"" + a259 + "a\" /c\n",
         "Error in line 1: Name too long\nError in line 2: Name too long\nProcessed 0 files (0 "
         "sucessful, 0 failed)\n",
         {},
         {0, 0, 2}},
        {"text after character 259 is no argument",
         "x " + a259 + "/c\n",
         "Error in line 1: Name too long\nProcessed 0 files (0 sucessful, 0 failed)\n",
         {},
         {0, 0, 1}},
        {"a single long argument is too long first",
         a259 + "b\r\nlonely\r\nfail x",
         "Error in line 1: Name too long\nError in line 2: Not enought arguments\nProcessed 1 "
         "files (0 sucessful, 1 failed)\n",
         {{"fail", "x"}},
         {1, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the lists seen in earlier cases would still be there and the comparison
        // would fail.
        seen_.clear();
        ListCounts counts;
        EXPECT_EQ(Run(c.content, nullptr, &counts), c.output);
        EXPECT_EQ(seen_, c.seen);
        EXPECT_EQ(counts.processed, c.counts.processed);
        EXPECT_EQ(counts.succeeded, c.counts.succeeded);
        EXPECT_EQ(counts.refused, c.counts.refused);
        EXPECT_EQ(counts.AllSucceeded(), c.counts.AllSucceeded());
    }
}

// Calls ProcessListFile directly because Run would create the list file first.
TEST_F(ProcessListFileTest, MissingListFile) {
    std::FILE* out = testsupport::ScratchStream();
    int calls = 0;
    EXPECT_FALSE(ProcessListFile((dir_ / "nope.txt").string(),
                                 [&](const Args&) { return ++calls > 0; }, out));
    std::rewind(out);
    char buf[512] = {};
    // Leaves the last byte of the zeroed buffer untouched, so the text is terminated even when 511
    // bytes are read.
    std::fread(buf, 1, sizeof buf - 1, out);
    std::fclose(out);
    // Equality on the whole output also shows that no summary line follows the error.
    EXPECT_EQ(std::string(buf), "Error opening listfile " + (dir_ / "nope.txt").string());
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace impbig
