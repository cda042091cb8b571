/*
 * Checks the install procedure and its text helpers. Most procedure tests build a Rig, fill its
 * resources, press OK and compare the shared log and the in-memory tree with what is expected. The
 * log holds steps in call order, so a step moved, added or dropped shows up as a difference. The
 * PlatformFilesTest cases run the same procedure over the real file layer in a temporary folder,
 * with window and shell still faked. There, what counts is the returned message and the files on
 * the disk.
 */
#include "installer/install_procedure.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/file.h"
#include "tests/installer/fakes.h"

namespace installer::testing {
namespace {

// Press turns an InstallError into its text, so one comparison covers both outcomes. Other
// exceptions pass through and fail the test. The click's own result is dropped, which means that
// an ignored press also gives "".
struct Rig : ProcedureRig {
    explicit Rig(std::vector<std::string> items, std::string folder = "G:\\game")
        : ProcedureRig(std::move(items), std::move(folder)) {}

    // Runs OK and returns the failure's message, or "" on success.
    std::string Press() {
        try {
            procedure.BitBtn1Click();
        } catch (const InstallError& e) {
            return e.what();
        }
        return "";
    }
};

// The cases pin a cut of the last four characters, whatever they are, followed by upper-casing of
// ASCII letters. "photo.jpeg" has ten characters, so six remain: "PHOTO.". Names of four
// characters or fewer give an empty name.
TEST(ResourceNameTest, DropsExtensionAndUpperCasesAsciiOnly) {
    const struct {
        const char* file;
        const char* resource;
    } cases[] = {
        {"15610.big", "15610"},
        {"0127.big", "0127"},
        {"fot19_20.bat", "FOT19_20"},
        {"genbhnhl.exe", "GENBHNHL"},
        {"IMPBIG.EXE", "IMPBIG"},
        {"Mixed.Big", "MIXED"},
        {"photo.jpeg", "PHOTO."},        // a four-letter extension keeps its dot
        {"\xc3\xa1z.big", "\xc3\xa1Z"},  // non-ASCII bytes unchanged
        {"abcd", ""},
        {"a.b", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ResourceName(c.file), c.resource) << c.file;
}

// The stop is added when the message does not end in one, so "Done." keeps its single stop and an
// empty message becomes ".".
TEST(ErrorBoxTextTest, AppendsFullStopOnlyWhenMissing) {
    const std::string tail =
        "\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.";
    EXPECT_EQ(ErrorBoxText("Stream write error"), "Stream write error." + tail);
    EXPECT_EQ(ErrorBoxText("Done."), "Done." + tail);
    EXPECT_EQ(ErrorBoxText(""), "." + tail);
}

TEST(InstallProcedureTest, CopiesInOrderThenChdirLaunchThanksWebsite) {
    Rig rig({"15610.big", "fot19_20.bat", "IMPBIG.EXE"});
    for (const char* r : {"15610", "FOT19_20", "IMPBIG"}) rig.resources.Add(r);

    ASSERT_EQ(rig.Press(), "");
    // With three items the maximum is 2, the index of the last one, and each position is the
    // item's index, set before its file is created. Events are processed after each close. The
    // launched name comes from the window's start file, not from the list.
    const Log expected = {
        "max 2",
        "pos 0",
        "create G:\\game\\15610.big",
        "write G:\\game\\15610.big",
        "close G:\\game\\15610.big",
        "events",
        "pos 1",
        "create G:\\game\\fot19_20.bat",
        "write G:\\game\\fot19_20.bat",
        "close G:\\game\\fot19_20.bat",
        "events",
        "pos 2",
        "create G:\\game\\IMPBIG.EXE",
        "write G:\\game\\IMPBIG.EXE",
        "close G:\\game\\IMPBIG.EXE",
        "events",
        "chdir G:\\game",
        "launch fot19_20.bat",
        "message Děkujeme | Děkujeme za instalaci Addonu ze stránek example.org",
        "url https://example.org/",
    };
    EXPECT_EQ(rig.log, expected);
    // Each resource holds its own name, so these contents show which resource went into which
    // file: "IMPBIG.EXE" was filled from "IMPBIG".
    EXPECT_EQ(rig.files.contents.at("G:\\game\\15610.big"), "15610");
    EXPECT_EQ(rig.files.contents.at("G:\\game\\IMPBIG.EXE"), "IMPBIG");
}

// The maximum is the number of items less one, so no items give -1. No position or events entry
// may appear before the change of directory.
TEST(InstallProcedureTest, EmptyCatalogueStillChangesDirectoryAndLaunches) {
    Rig rig({});
    ASSERT_EQ(rig.Press(), "");
    // Stops the test here if the log is too short, as the lines below index into it.
    ASSERT_GE(rig.log.size(), 3u);
    EXPECT_EQ(rig.log[0], "max -1");
    EXPECT_EQ(rig.log[1], "chdir G:\\game");
    EXPECT_EQ(rig.log[2], "launch fot19_20.bat");
}

// Each failure stops the procedure at its step: later files are not written
// and nothing is launched, thanked or opened.
TEST(InstallProcedureTest, FailuresStopAtTheFailingStep) {
    const struct {
        const char* name;
        std::vector<std::string> items;
        // Runs on the finished rig, because the faults are set in its fakes and not passed to a
        // constructor.
        std::function<void(Rig&)> setUp;
        std::string message;
        std::vector<std::string> closed;  // files completed before the failure, and the failing one
    } cases[] = {
        {"missing resource",
         {"a.big", "zz.big", "c.big"},
         [](Rig&) {},
         "Resource \"ZZ\" not found",
         {"G:\\game\\a.big"}},
        {"four-character item",
         {"a.big", "abcd"},
         [](Rig&) {},
         "Resource \"\" not found",
         {"G:\\game\\a.big"}},
        {"uncreatable file",
         {"a.big", "c.big"},
         [](Rig& r) { r.files.failCreate.insert("G:\\game\\c.big"); },
         "Unable to create file \"G:\\game\\c.big\"",
         {"G:\\game\\a.big"}},
        {"write error",
         {"a.big", "c.big"},
         [](Rig& r) { r.files.failWrite.insert("G:\\game\\a.big"); },
         "Stream write error",
         {"G:\\game\\a.big"}},
        {"data lost on close",
         {"a.big", "c.big"},
         [](Rig& r) { r.files.failClose.insert("G:\\game\\a.big"); },
         "Stream write error",
         {"G:\\game\\a.big"}},
        {"current directory",
         {},
         [](Rig& r) { r.shell.failChdir = true; },
         "I/O error: cannot make \"G:\\game\" the current directory",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.items);
        // Just A and C exist, so "zz.big" fails at the lookup, before any file of that name is
        // created. In the other cases with files the lookup succeeds and a later step fails.
        for (const char* r : {"A", "C"}) rig.resources.Add(r);
        c.setUp(rig);
        EXPECT_EQ(rig.Press(), c.message);
        std::vector<std::string> closed;
        // The tree is a sorted map, so the expected paths have to be listed in sorted order. The
        // file whose write or close failed is among them, since the fake stores it on Close
        // regardless.
        for (const auto& [path, data] : rig.files.contents) closed.push_back(path);
        EXPECT_EQ(closed, c.closed);
        for (const std::string& entry : rig.log) {
            // rfind with position 0 returns 0 exactly when the entry starts with the word, so this
            // rules out such entries wherever they stand in the log.
            EXPECT_NE(entry.rfind("launch", 0), 0u) << entry;
            EXPECT_NE(entry.rfind("message", 0), 0u) << entry;
            EXPECT_NE(entry.rfind("url", 0), 0u) << entry;
        }
    }
}

// The second log must equal the first one appended to itself: nothing from the first press may
// shorten or alter the next, and existing files are written again.
TEST(InstallProcedureTest, SecondPressRepeatsEverything) {
    Rig rig({"a.big"});
    rig.resources.Add("A");
    ASSERT_EQ(rig.Press(), "");
    const Log first = rig.log;
    ASSERT_EQ(rig.Press(), "");
    Log twice = first;
    twice.insert(twice.end(), first.begin(), first.end());
    EXPECT_EQ(rig.log, twice);
}

TEST(InstallProcedureTest, PressDuringCopyIsIgnored) {
    Rig rig({"a.big", "c.big"});
    for (const char* r : {"A", "C"}) rig.resources.Add(r);
    int nested = 0;
    // Presses OK again from inside the event processing, while the outer press is still copying.
    // The nested click has to return false; without a guard each nested run would process events
    // and start yet another.
    rig.window.onEvents = [&] { nested += rig.procedure.BitBtn1Click() ? 1 : 0; };
    ASSERT_EQ(rig.Press(), "");
    EXPECT_EQ(nested, 0);
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "launch fot19_20.bat"), 1);
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(), "create G:\\game\\a.big"), 1);
    // ...and the guard is released after a failure too.
    rig.window.onEvents = nullptr;
    // The fault stays set until it is cleared, so it is taken out again before the last press.
    rig.files.failCreate.insert("G:\\game\\a.big");
    // An ignored press would give "", so a message here shows that the procedure really ran again
    // after the first one finished.
    EXPECT_NE(rig.Press(), "");
    rig.files.failCreate.clear();
    EXPECT_EQ(rig.Press(), "");
}

// The real file layer: separators, overwriting and missing folders.
class PlatformFilesTest : public ::testing::Test {
protected:
    // The test's name is part of the folder's name, so the tests do not share a folder. Removing
    // it first clears what an interrupted run may have left.
    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() /
            ("installer_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        // The hook outlives the test that set it, so it is taken off here, where a failed
        // assertion cannot skip it, and before the folder is removed.
        platform::SetFaultHook(nullptr);
        std::filesystem::remove_all(dir_);
    }
    // Binary mode keeps the bytes unchanged on each platform. A file that cannot be opened reads
    // as "".
    static std::string Read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The counterpart of Rig::Press for the disk: files are really written, while the faked shell
    // keeps the script and the web page from being started. The log serves the fakes and is
    // discarded.
    std::string Install(const std::string& folder, std::vector<std::string> items) {
        Log log;
        FakeWindow window(log, std::move(items), folder);
        FakeShell shell(log);
        PlatformFileSystem files;
        InstallProcedure procedure(window, resources_, files, shell, kPublisher);
        try {
            procedure.BitBtn1Click();
        } catch (const InstallError& e) {
            return e.what();
        }
        return "";
    }
    std::filesystem::path dir_;
    FakeResources resources_;
};

TEST_F(PlatformFilesTest, TrailingBackslashAndOverwrite) {
    resources_.Add("A");
    {
        std::ofstream old(dir_ / "a.big", std::ios::binary);
        // Must be longer than the new content: if the file were overwritten without being cut, it
        // would read "An older..." and not "A".
        old << "an older and much longer file";
    }
    EXPECT_EQ(Install(dir_.string() + "\\", {"a.big"}), "");
    EXPECT_EQ(Read(dir_ / "a.big"), "A");
}

#ifndef _WIN32
// The script starts the payload's programs from the folder; on POSIX only a
// file marked as a program runs, and nothing else gets the mark.
TEST_F(PlatformFilesTest, ProgramFilesAreMarkedToRun) {
    for (const char* r : {"IMPBIG", "GENBHNHL", "A"}) resources_.Add(r);
    // Covers both spellings of the extension, upper and lower case, and one file that is not a
    // program.
    ASSERT_EQ(Install(dir_.string(), {"IMPBIG.EXE", "genbhnhl.exe", "a.big"}), "");
    const auto runs = [&](const char* name) {
        return (std::filesystem::status(dir_ / name).permissions() &
                std::filesystem::perms::owner_exec) != std::filesystem::perms::none;
    };
    EXPECT_TRUE(runs("IMPBIG.EXE"));
    EXPECT_TRUE(runs("genbhnhl.exe"));
    EXPECT_FALSE(runs("a.big"));
}
#endif

TEST_F(PlatformFilesTest, MissingFolderNamesFullPath) {
    resources_.Add("A");
    const std::string folder = (dir_ / "no such folder").string();
    // The message joins folder and name with a backslash on POSIX too. The resource is added first
    // so that the run gets past the lookup and fails at the creation.
    EXPECT_EQ(Install(folder, {"a.big"}), "Unable to create file \"" + folder + "\\a.big\"");
}

TEST_F(PlatformFilesTest, WriteFailureReported) {
    resources_.Add("A");
    platform::SetFaultHook(
        [](platform::Op op, std::string_view) { return op == platform::Op::Write; });
    EXPECT_EQ(Install(dir_.string(), {"a.big"}), "Stream write error");
}

}  // namespace
}  // namespace installer::testing
