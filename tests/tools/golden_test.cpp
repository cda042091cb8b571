// Runs impbig and genbhnhl on the case folders under golden/ (see
// make_golden.py for their layout) and compares standard output byte for
// byte, the exit status and the files left behind.
//
// The programs come from the build; FACEPACK_IMPBIG and FACEPACK_GENBHNHL
// override them, and FACEPACK_TOOL_RUNNER (e.g. "wine64") runs them through
// another program, so that Windows builds meet the same expectations.
// FACEPACK_GOLDEN_TEXT_MODE=1 expects what a C runtime's text-mode standard
// output makes of the same bytes: every line feed written as CR LF.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/spawn_program.h"

namespace {

namespace fs = std::filesystem;

// Each folder directly under the golden directory becomes one parameterized test, named after the
// folder. The fixture copies the case's input into a scratch folder, the test body runs the case's
// commands there in order, and the folder's state is checked once the last command has ended.
// Commands of one case share that folder, so a later one works on what earlier ones left. Expected
// output passes through the text-mode conversion before the wildcard match; file contents are
// compared raw.
const fs::path kGolden = FACEPACK_GOLDEN_DIR;

// A key other than "impbig" selects genbhnhl. A variable that is set but empty counts as unset.
std::string Program(const std::string& key) {
    const char* env = std::getenv(key == "impbig" ? "FACEPACK_IMPBIG" : "FACEPACK_GENBHNHL");
    if (env && *env) return env;
    return key == "impbig" ? FACEPACK_IMPBIG_PATH : FACEPACK_GENBHNHL_PATH;
}

// A file that cannot be opened gives nullopt, distinct from the empty string of an empty file, so
// comparing two results also tells a missing file from an empty one.
std::optional<std::string> ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A missing file gives no lines, which makes the lists read through here optional. Only the line
// feed is dropped: a carriage return stays in the line, and a blank line counts as an entry.
std::vector<std::string> Lines(const fs::path& p) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(p).value_or(""));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// "{*}" in `expected` stands for any run of characters other than a line
// feed; everything else must match exactly.
bool Matches(std::string_view expected, std::string_view actual) {
    const std::size_t star = expected.find("{*}");
    if (star == std::string_view::npos) return expected == actual;
    // Once the prefix is equal, `actual` has at least `star` characters, so the substr calls below
    // stay in range.
    if (actual.substr(0, star) != expected.substr(0, star)) return false;
    const std::string_view rest = expected.substr(star + 3);
    // Tries each end for the run, the empty run first. For "a {*} b\n" against "a 12 - 34 b\n",
    // star is 2 and the rest " b\n" first fits at i = 9.
    for (std::size_t i = star; i <= actual.size(); ++i) {
        if (Matches(rest, actual.substr(i))) return true;
        // Comes after the attempt at this position, so the rest may itself begin with the line
        // feed, but the run cannot cross it.
        if (i < actual.size() && actual[i] == '\n') break;
    }
    return false;
}

std::string TextMode(const std::string& bytes) {
    const char* env = std::getenv("FACEPACK_GOLDEN_TEXT_MODE");
    if (!env || std::string(env) != "1") return bytes;
    std::string out;
    for (char c : bytes) {
        // A line feed that already follows a carriage return gets another one: "a\r\n" becomes
        // "a\r\r\n".
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Runs the program in `dir`; returns the exit status, or -1000 when it
// could not be started or did not exit normally.
int RunProgram(const std::vector<std::string>& args, const fs::path& dir, const fs::path& out) {
    std::vector<std::string> words;
    if (const char* runner = std::getenv("FACEPACK_TOOL_RUNNER"); runner && *runner) {
        // The runner is one word, not split at spaces, so it cannot carry arguments of its own.
        words.push_back(runner);
    }
    words.push_back(Program(args.at(0)));
    words.insert(words.end(), args.begin() + 1, args.end());
    const pid_t pid = tools_test::StartProgram(std::move(words), dir, out, false);
    // Exit statuses are never negative, so -1000 cannot be mistaken for one.
    if (pid < 0) return -1000;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1000;
    return WEXITSTATUS(status);
}

std::vector<std::string> CaseNames() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(kGolden)) {
        if (e.is_directory()) names.push_back(e.path().filename().string());
    }
    // Directory iteration has no specified order; sorting keeps the order of the tests stable.
    std::sort(names.begin(), names.end());
    return names;
}

class GoldenTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        caseDir_ = kGolden / GetParam();
        // The process id and the case name keep tests running at the same time out of each other's
        // folders.
        scratch_ = fs::temp_directory_path() /
                   ("facepack_golden_" + std::to_string(::getpid()) + "_" + GetParam());
        fs::remove_all(scratch_);
        work_ = scratch_ / "work";
        fs::create_directories(work_);
        if (fs::exists(caseDir_ / "in")) {
            fs::copy(caseDir_ / "in", work_, fs::copy_options::recursive);
        }
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(scratch_);  // kept for a look when it failed
    }

    fs::path caseDir_, scratch_, work_;
};

TEST_P(GoldenTest, OutputStatusAndFiles) {
    for (int step = 1;; ++step) {
        // Step 1 reads "args", "stdout" and "status", step 2 "args.2" and so on; the first missing
        // number ends the case.
        const std::string suffix = step == 1 ? "" : "." + std::to_string(step);
        if (!fs::exists(caseDir_ / ("args" + suffix))) {
            ASSERT_GT(step, 1) << "no args file";
            break;
        }
        const std::vector<std::string> args = Lines(caseDir_ / ("args" + suffix));
        // Captured output goes beside the work folder, not into it, so the program does not find
        // it among its own files.
        const fs::path out = scratch_ / ("stdout" + suffix);
        const int status = RunProgram(args, work_, out);
        const std::string expected =
            TextMode(ReadFile(caseDir_ / ("stdout" + suffix)).value_or(""));
        const std::string actual = ReadFile(out).value_or("");
        EXPECT_TRUE(Matches(expected, actual)) << "step " << step << "\n--- expected ---\n"
                                               << expected << "--- actual ---\n"
                                               << actual;
        // The status file is required, since at(0) throws without a line; a missing stdout file
        // means that no output is expected.
        EXPECT_EQ(status, std::stoi(Lines(caseDir_ / ("status" + suffix)).at(0)))
            << "step " << step;
    }

    std::set<std::string> expected;
    if (fs::exists(caseDir_ / "expect")) {
        for (const auto& e : fs::recursive_directory_iterator(caseDir_ / "expect")) {
            if (!e.is_regular_file()) continue;
            const std::string rel = fs::relative(e.path(), caseDir_ / "expect").generic_string();
            expected.insert(rel);
            EXPECT_EQ(ReadFile(work_ / rel), ReadFile(e.path())) << rel;
        }
    }
    // Input files listed here are exempt from the check below, whether they were altered or
    // removed. Other inputs must keep their bytes unless "expect" holds a version of them.
    const std::vector<std::string> changes = Lines(caseDir_ / "changes");
    if (fs::exists(caseDir_ / "in")) {
        for (const auto& e : fs::recursive_directory_iterator(caseDir_ / "in")) {
            if (!e.is_regular_file()) continue;
            const std::string rel = fs::relative(e.path(), caseDir_ / "in").generic_string();
            if (expected.count(rel) ||
                std::find(changes.begin(), changes.end(), rel) != changes.end()) {
                continue;
            }
            EXPECT_EQ(ReadFile(work_ / rel), ReadFile(e.path())) << rel << " was changed";
        }
    }
    for (const std::string& rel : Lines(caseDir_ / "absent")) {
        EXPECT_FALSE(fs::exists(work_ / rel)) << rel << " should not exist";
    }
    for (const std::string& pair : Lines(caseDir_ / "same")) {
        // The pair splits at its first space, so only the second name may contain spaces.
        const std::size_t space = pair.find(' ');
        const auto a = ReadFile(work_ / pair.substr(0, space));
        // Two missing files would compare equal as nullopt, so the first must exist.
        ASSERT_TRUE(a.has_value()) << pair;
        EXPECT_EQ(a, ReadFile(work_ / pair.substr(space + 1))) << pair;
    }
}

// The folder name becomes part of the test name, where googletest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Tools, GoldenTest, ::testing::ValuesIn(CaseNames()),
                         [](const auto& info) { return info.param; });

TEST(GoldenMatchTest, WildcardStaysWithinALine) {
    EXPECT_TRUE(Matches("a {*} b\n", "a 12 - 34 b\n"));
    EXPECT_TRUE(Matches("a {*} b\n", "a  b\n"));
    EXPECT_FALSE(Matches("a {*} b\n", "a 1\n b\n"));
    // The run could take "12 (c)", but the expected space before the line feed is not there.
    EXPECT_FALSE(Matches("x {*} \n", "x 12 (c)\n"));
    EXPECT_TRUE(Matches("exact\r\n", "exact\r\n"));
    EXPECT_FALSE(Matches("exact\r\n", "exact\n"));
}

}  // namespace
