/*
 * Pins how names for working files are derived from a path. FormatPath expands a pattern of
 * percent tokens into a caller's string and is tested on text alone, while MakeWorkName replaces a
 * path by the first sibling name that does not exist yet, so its fixture needs a real, empty
 * current directory. MakeSystemTempName differs from both: it creates its file, and the test has
 * to delete it.
 */
#include "archive/work_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file.h"

namespace archive {
namespace {

namespace fs = std::filesystem;

// Every part of a path at once, separated by "|".
constexpr const char* kAllParts = "%d|%p|%P|%f|%e|%F";

// The last separator splits folder from name and the last dot of the name splits off the
// extension, so "dir.x\file" has none. A missing folder becomes ".", but "\a.big" keeps an empty
// one. %F puts a dot in only between two non-empty parts: ".big" gives "big" and "name." gives
// "name".
TEST(FormatPathTest, SplitsPathIntoParts) {
    struct Case {
        const char* path;
        const char* expected;  // expansion of kAllParts
    };
    const Case cases[] = {
        {"C:\\game\\fe\\portapt.viv", "C:|game\\fe|C:\\game\\fe|portapt|viv|portapt.viv"},
        {"fe\\portapt.viv", "|fe|fe|portapt|viv|portapt.viv"},
        {"portapt.viv", "|.|.|portapt|viv|portapt.viv"},
        {"C:\\a.big", "C:|.|C:\\.|a|big|a.big"},
        {"a.b.big", "|.|.|a.b|big|a.b.big"},
        {"dir.x\\file", "|dir.x|dir.x|file||file"},
        {"\\a.big", "|||a|big|a.big"},
        {".big", "|.|.||big|big"},
        {"archive", "|.|.|archive||archive"},
        {"name.", "|.|.|name||name"},
        {"C:x.big", "|.|.|C:x|big|C:x.big"},  // no separator after the colon: no drive
        {"C:\\", "C:|.|C:\\.|||"},
        {"a\\b\\", "|a\\b|a\\b|||"},
    };
    for (const Case& c : cases) {
        std::string out;
        ASSERT_TRUE(FormatPath(c.path, kAllParts, out)) << c.path;
        EXPECT_EQ(out, c.expected) << c.path;
    }
}

// Where "/" separates, the last separator stands before "d.e". Elsewhere the backslash is the last
// one, and "c/d" is an ordinary stem.
TEST(FormatPathTest, ForwardSlashFollowsThePlatform) {
    std::string out;
    ASSERT_TRUE(FormatPath("a/b\\c/d.e", "%p|%f", out));
    if (platform::IsSeparator('/')) {
        EXPECT_EQ(out, "a/b\\c|d");
    } else {
        EXPECT_EQ(out, "a/b|c/d");
    }
}

TEST(FormatPathTest, TokensAndOrdinaryCharacters) {
    struct Case {
        const char* pattern;
        const char* expected;
    };
    const Case cases[] = {
        {"%P\\~%f.%e", "fe\\~portapt.viv"},
        {"100%%", "100%"},
        {"%x%q", "%x%q"},  // unknown tokens stay as they are
        {"50%", "50%"},    // a lone percent at the end is an ordinary character
        {"[%f]", "[portapt]"},
    };
    for (const Case& c : cases) {
        std::string out;
        ASSERT_TRUE(FormatPath("fe\\portapt.viv", c.pattern, out)) << c.pattern;
        EXPECT_EQ(out, c.expected) << c.pattern;
    }
    std::string dir, out;
    ASSERT_TRUE(platform::TempDirectory(dir));
    ASSERT_TRUE(FormatPath("a.big", "%t", out));
    // %t comes from the system and not from the path, so "a.big" plays no part in the result.
    EXPECT_EQ(out, dir);
}

// The limit of 259 characters applies to the output, not to the input: the path here has 260 and
// still passes with "%f". Expanded parts must end by character 258, which is why "x%f" fails at
// 259 while "%fx" passes at the same length.
TEST(FormatPathTest, RefusesMissingInputAndOverlongOutput) {
    const std::string base258(258, 'b');
    const std::string path = base258 + ".e";
    struct Case {
        std::string path;
        std::string pattern;
        bool ok;
    };
    const Case cases[] = {
        {"", "%f", false},
        {"a.big", "", false},
        {"a.big", std::string(259, 'x'), true},  // ordinary characters fill 259
        {"a.big", std::string(260, 'x'), false},
        {"a.big", std::string(258, 'x') + "%%", true},
        {"a.big", std::string(259, 'x') + "%%", false},
        {"a.big", std::string(258, 'x') + "%q", false},  // two characters, one slot
        {path, "%f", true},                              // a part may reach 258
        {path, "x%f", false},                            // ... but not pass it
        {path, "%fx", true},                             // an ordinary character may add the 259th
        {path, "%fxy", false},
        {path, "%F", false},
    };
    for (const Case& c : cases) {
        std::string out = "unchanged";
        EXPECT_EQ(FormatPath(c.path, c.pattern, out), c.ok)
            << c.path.size() << " / " << c.pattern.size();
        if (c.ok) {
            EXPECT_LE(out.size(), 259u);
        }
    }
}

// Runs each test in a fresh folder, made the current directory.
class WorkNameTest : public ::testing::Test {
protected:
    // The current directory belongs to the whole process, so the old one is kept for TearDown.
    // Deleting the folder first clears what a killed run with the same seed left.
    void SetUp() override {
        old_ = fs::current_path();
        dir_ = fs::temp_directory_path() /
               ("facepack_wn_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "fe");
        fs::current_path(dir_);
    }
    // Leaves the folder before deleting it, since Windows does not remove a current directory.
    void TearDown() override {
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    static void Touch(const fs::path& p) { std::ofstream(p) << "x"; }

    fs::path old_, dir_;
};

// With no candidate taken, the result is the pattern "%P\~%f.%e". Hence the "." folder for a bare
// name and the trailing dot for a name without extension.
TEST_F(WorkNameTest, FirstFreeCandidate) {
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"fe\\portapt.viv", "fe\\~portapt.viv"},
        {"portapt.viv", ".\\~portapt.viv"},
        {"C:\\a.big", "C:\\.\\~a.big"},
        {"archive", ".\\~archive."},
        {"a.b.big", ".\\~a.b.big"},
        {"dir.x\\file", "dir.x\\~file."},
    };
    for (const Case& c : cases) {
        std::string name = c.path;
        ASSERT_TRUE(MakeWorkName(name)) << c.path;
        EXPECT_EQ(name, c.expected);
    }
}

// The candidates are the plain "~" name, then 00 to 98 with two digits, 100 in total. With 98
// taken as well the call fails and leaves the caller's string as it was.
TEST_F(WorkNameTest, TakenNamesAreSkippedInOrder) {
    Touch("fe/~portapt.viv");
    Touch("fe/~portapt00.viv");
    std::string name = "fe\\portapt.viv";
    ASSERT_TRUE(MakeWorkName(name));
    EXPECT_EQ(name, "fe\\~portapt01.viv");
    EXPECT_FALSE(fs::exists("fe/~portapt01.viv"));  // found, not created

    for (int k = 1; k <= 97; ++k) {
        char n[64];
        std::snprintf(n, sizeof n, "fe/~portapt%.2d.viv", k);
        Touch(n);
    }
    name = "fe\\portapt.viv";
    ASSERT_TRUE(MakeWorkName(name));
    EXPECT_EQ(name, "fe\\~portapt98.viv");

    Touch("fe/~portapt98.viv");
    name = "fe\\portapt.viv";
    EXPECT_FALSE(MakeWorkName(name));
    EXPECT_EQ(name, "fe\\portapt.viv");
}

TEST_F(WorkNameTest, RefusesEmptyAndOverlongNames) {
    std::string empty;
    EXPECT_FALSE(MakeWorkName(empty));

    // 259 characters: "d\" + 253 + ".big"; the candidate adds the "~".
    const std::string longest = "d\\" + std::string(253, 'n') + ".big";
    ASSERT_EQ(longest.size(), 259u);
    std::string name = longest;
    EXPECT_FALSE(MakeWorkName(name));
    EXPECT_EQ(name, longest);

    // 2 + 252 + 4 is 258 characters, and the "~" brings the candidate to exactly 259, the longest
    // allowed.
    const std::string fits = "d\\" + std::string(252, 'n') + ".big";
    name = fits;
    ASSERT_TRUE(MakeWorkName(name));
    EXPECT_EQ(name, "d\\~" + std::string(252, 'n') + ".big");
}

TEST(SystemTempNameTest, CreatesEmptyFileWithPrefixInTempFolder) {
    std::string dir;
    ASSERT_TRUE(platform::TempDirectory(dir));
    std::string a, b;
    ASSERT_TRUE(MakeSystemTempName(a, "big"));
    // A null prefix falls back to "tmp".
    ASSERT_TRUE(MakeSystemTempName(b, nullptr));
    const fs::path pa(platform::NativePath(a)), pb(platform::NativePath(b));
    // Compared as text: std::filesystem::equivalent on folders is unreliable
    // under Wine, and the name is built from the folder as reported.
    const fs::path folder = (fs::path(platform::NativePath(dir)) / "").parent_path();
    // Appending an empty part and taking the parent drops a trailing separator, so "/tmp" and
    // "/tmp/" compare equal.
    EXPECT_EQ(pa.parent_path().lexically_normal(), folder.lexically_normal());
    EXPECT_EQ(pa.filename().string().rfind("big", 0), 0u);
    EXPECT_EQ(pb.filename().string().rfind("tmp", 0), 0u);
    EXPECT_TRUE(fs::exists(pa));
    EXPECT_EQ(fs::file_size(pa), 0u);
    EXPECT_NE(a, b);
    fs::remove(pa);
    fs::remove(pb);
}

}  // namespace
}  // namespace archive
