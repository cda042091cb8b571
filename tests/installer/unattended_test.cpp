/*
 * Drives the installer in-process and checks what a caller sees of it: the exit status, the text
 * on the two console streams and the folder left on the disk. The first tests only parse switches
 * and turn them into options. The later ones run installs and restores in a scratch folder, with a
 * lambda, a small batch file or FakeInstallScript as the script, and compare Snapshot maps taken
 * before and after. The current directory, the fault hook, the kill point and FACEPACK_SYNC belong
 * to the whole process, so the order in which a test sets and clears them matters.
 */
#include "installer/unattended.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "installer/backup.h"
#include "installer/install_transaction.h"
#include "installer/message_text.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/process.h"
#include "tests/installer/fakes.h"
#include "tests/installer/unattended_fixture.h"
#include "tests/support/scratch_stream.h"

namespace installer::testing {
namespace {

TEST(CommandLineTest, Switches) {
    const struct {
        std::vector<std::string> args;
        bool silent;
        // Without a folder switch the target stays nullopt and is not an empty string; that is how
        // the options later know to fall back on the window's default folder.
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
        // Stops the test on a refused line, since the checks below dereference the result.
        ASSERT_TRUE(line) << error;
        EXPECT_EQ(line->silent, c.silent);
        EXPECT_EQ(line->target, c.target);
    }
}

TEST(CommandLineTest, BackupSwitches) {
    const struct {
        std::vector<std::string> args;
        bool force, noBackup, restore;
    } cases[] = {
        {{"/S", "/force", "/D=C:\\x"}, true, false, false},
        {{"/S", "/nobackup", "/D=C:\\x"}, false, true, false},
        {{"/restore", "/D=C:\\x"}, false, false, true},
        {{"--silent", "--force", "--no-backup", "--target", "/x"}, true, true, false},
        {{"--restore", "--target", "/x"}, false, false, true},
    };
    // All three flags are compared in each row, so a switch that also set a neighbour's flag would
    // fail, in the slash spelling as in the dashed one.
    for (const auto& c : cases) {
        std::string error;
        const std::optional<CommandLine> line = ParseCommandLine(c.args, error);
        ASSERT_TRUE(line) << error;
        EXPECT_EQ(line->force, c.force);
        EXPECT_EQ(line->noBackup, c.noBackup);
        EXPECT_EQ(line->restore, c.restore);
    }
}

// The runs' options carry the switches over, and without a target the
// window's default folder, as the window itself would install into.
TEST(CommandLineTest, OptionsOfTheRuns) {
    const WindowLayout layout = MakeMainWindow(std::vector<std::string_view>{"a.big"}, "x.org");
    // Read from the layout instead of spelled out, so the row without a target holds whatever
    // default folder the window shows.
    const std::string fallback = layout.Find(controls::kPathEdit).text;
    const struct {
        std::vector<std::string> args;
        std::string target;
        bool force, noBackup;
    } cases[] = {
        {{"/S", "/force", "/nobackup", "/D=C:\\NHL 09"}, "C:\\NHL 09", true, true},
        {{"/S"}, fallback, false, false},
    };
    for (const auto& c : cases) {
        std::string error;
        const std::optional<CommandLine> line = ParseCommandLine(c.args, error);
        ASSERT_TRUE(line) << error;
        const UnattendedOptions install = UnattendedOptionsFor(*line, layout);
        EXPECT_EQ(install.targetFolder, c.target);
        EXPECT_EQ(install.force, c.force);
        EXPECT_EQ(install.noBackup, c.noBackup);
        // Neither comes from the switches in these rows. The fixture's Run, for one, sets the
        // transaction itself after it has built the options.
        EXPECT_FALSE(install.rights || install.transaction);
        EXPECT_EQ(RestoreOptionsFor(*line, layout).targetFolder, c.target);
    }
    std::string error;
    const std::vector<std::string> restore = {"/restore", "--interpreter", "builtin"};
    // The arguments are passed on whole and in their order, the value of --interpreter as its own
    // element, so that a run started again with them parses to the same command line.
    EXPECT_EQ(RestoreOptionsFor(*ParseCommandLine(restore, error), layout).rightsContext.passOn,
              (std::vector<std::string>{"/restore", "--interpreter", "builtin"}));
}

TEST(CommandLineTest, InterpreterSwitchForcesEitherWay) {
    const struct {
        std::vector<std::string> args;
        bool underWine;
        ScriptInterpreter chosen;
    } cases[] = {
        {{}, true, ScriptInterpreter::Builtin},
        {{}, false, ScriptInterpreter::System},
        {{"--interpreter", "system"}, true, ScriptInterpreter::System},
        {{"/S", "--interpreter", "builtin", "/D=C:\\NHL 09"}, false, ScriptInterpreter::Builtin},
    };
    // The first two rows give no switch, so Wine alone decides: the built-in interpreter under it,
    // the system's elsewhere. The other two name the opposite of that choice, and the switch wins.
    for (const auto& c : cases) {
        std::string error;
        const std::optional<CommandLine> line = ParseCommandLine(c.args, error);
        ASSERT_TRUE(line) << error;
        EXPECT_EQ(ChooseInterpreter(*line, c.underWine), c.chosen);
    }
}

TEST(CommandLineTest, Errors) {
    // A value switch at the end of the line has no value to take, and "/D=" names an empty folder.
    // "/s" is refused although "/S" is a switch: the case of the letter counts.
    const std::vector<std::string> cases[] = {{"--target"},
                                              {"/s"},
                                              {"/X"},
                                              {"/D="},
                                              {"--run-script"},
                                              {"--interpreter"},
                                              {"--interpreter", "cmd"}};
    for (const auto& args : cases) {
        std::string error;
        EXPECT_FALSE(ParseCommandLine(args, error)) << args[0];
        // A refusal without a text would leave the caller nothing to print.
        EXPECT_FALSE(error.empty());
    }
}

TEST_F(UnattendedTest, PrintsProgressRunsScriptInTargetAndWaits) {
    std::vector<std::string> names;
    for (int i = 1; i <= 10; ++i) {
        // Appended piece by piece: GCC 12 at -O3 misreads "f" + std::string&&
        // as an overlapping copy (-Wrestrict).
        std::string& name = names.emplace_back("f");
        name += std::to_string(i);
        name += ".big";
        // The fake resources are looked up by resource name, so the same mapping the installer
        // uses has to make the key.
        resources_.Add(ResourceName(names.back()));
    }
    // The views point into the strings of names, so this comes after the last append; a vector
    // that grew later would move the strings and leave the views dangling.
    std::vector<std::string_view> catalogue(names.begin(), names.end());

    std::string ranIn, ranScript;
    bool sawAllFiles = false;
    const int status = Run(catalogue, [&](const std::string& path, std::FILE* out) {
        ranIn = platform::CurrentDirectory();
        ranScript = path;
        // The relative name resolves only because the run has already made the target its current
        // directory. f10.big is the last name of the catalogue, so its presence means the whole
        // payload was written before the script started.
        sawAllFiles = std::filesystem::exists("f10.big");
        std::fputs("script output\n", out);
        return 0;
    });
    EXPECT_EQ(status, kExitOk);
    // Both sides are made canonical because the temporary folder may be reached through a symbolic
    // link, which the reported current directory shows resolved.
    EXPECT_EQ(std::filesystem::canonical(ranIn), std::filesystem::canonical(dir_));
    EXPECT_EQ(ranScript, "fot19_20.bat");
    EXPECT_TRUE(sawAllFiles);
    const std::string out = Contents(out_);
    const std::string shown = ShownPath("fe\\portapt.viv");
    // Found at position 0: the backup's lines come before any progress line, so no payload file is
    // written before the game's archives are copied.
    EXPECT_EQ(out.find("[backup] " + shown + "\n[backup] "), 0u) << out;
    // The running number is padded to the width of the total, "[ 1/10]" beside "[10/10]", which
    // keeps the names in one column.
    EXPECT_NE(out.find("\n[ 1/10] f1.big\n[ "), std::string::npos) << out;
    // The script's text stands between the last file and the closing thanks, which shows that the
    // run waits for the script before it says it is done.
    EXPECT_NE(out.find("[10/10] f10.big\nscript output\nDěkujeme za instalaci Addonu ze stránek "
                       "example.org\n"),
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
    // a.big has its resource and b.big has none, so the run ends with the install's failure status
    // before the script's turn, and the message names the resource B and not the file.
    EXPECT_EQ(Run({"a.big", "b.big"}, runner), kExitInstallFailed);
    EXPECT_FALSE(ran);
    EXPECT_EQ(Contents(err_), "Resource \"B\" not found\n");
}

// The script's run as its runner tells it: the system's interpreter by its
// status alone, ours also by its failed steps, which tell a failed install
// although the script's bare `exit` makes its status 0.
TEST_F(UnattendedTest, AFailedScriptStepFailsTheInstall) {
    resources_.Add("A");
    ScriptOutcome clean(0), steps(0);
    // A count of 0 is not the same as no count: it says that the interpreter watched the steps and
    // none failed. The row with a bare 7 carries a status alone.
    clean.failedSteps = 0;
    // The status stays 0 here, so only this count can turn the run into kExitScriptFailed.
    steps.failedSteps = 391;
    steps.firstFailure =
        "line 17: ImpBIG /i fe\\portapt.viv 15610.big 15610.big /c (exit status 1)";
    const struct {
        ScriptOutcome outcome;
        int status;
        std::string err;
    } cases[] = {
        {clean, kExitOk, ""},
        {7, kExitScriptFailed, "fot19_20.bat ended with status 7\n"},
        {steps, kExitScriptFailed,
         "fot19_20.bat: 391 steps failed; the first: line 17: ImpBIG /i fe\\portapt.viv "
         "15610.big 15610.big /c (exit status 1)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // The row before left the process in the target folder; each row starts again from the
        // directory the test began in.
        std::filesystem::current_path(cwd_);
        std::fclose(err_);
        // A new stream for each row, because the whole content is compared below and would
        // otherwise still hold the message of the row before.
        err_ = testsupport::ScratchStream();
        EXPECT_EQ(Run({"a.big"}, [&](const std::string&, std::FILE*) { return c.outcome; }),
                  c.status);
        EXPECT_EQ(Contents(err_), c.err);
    }
}

// --run-script, how the windows run the start file in a console window of
// its own: a failed run ends with what failed and, in a console, waits for
// Enter, so that the window does not close before the player has read it.
TEST_F(UnattendedTest, RunScriptInConsoleEndsAFailedRunWithWhatFailed) {
    // The script is passed by its bare name below, so it has to be found in the current directory.
    std::filesystem::current_path(dir_);
    const struct {
        const char* script;
        bool keyboard;
        // The status of `exit /b 4` comes back as it is, while a failed step behind a bare `exit`
        // gives kExitScriptFailed. The unattended run differs here: it reports a script's status 7
        // as kExitScriptFailed and puts the 7 in the message.
        int status;
        std::string tail;
    } cases[] = {
        {"@echo off\r\necho fine\r\nexit\r\n", true, kExitOk, "fine\r\n"},
        {"@echo off\r\nfrobnicate\r\necho on to the end\r\nexit\r\n", false, kExitScriptFailed,
         "on to the end\r\n\r\nrun.bat: 1 step failed; the first: line 2: frobnicate\r\n"},
        {"@echo off\r\nexit /b 4\r\n", true, 4,
         "\r\nrun.bat ended with status 4\r\nPress Enter to close this window.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        Write(dir_ / "run.bat", c.script);
        std::FILE* keyboard = testsupport::ScratchStream();
        // The first line is empty, a lone Enter, so the wait in the last row ends at once. The
        // first row has the same keyboard but succeeds, and its output must end without the
        // prompt.
        std::fputs("\nleft unread", keyboard);
        // Needed between writing and reading one stream; without it the reader would start at the
        // end and find no Enter.
        std::rewind(keyboard);
        std::FILE* out = testsupport::ScratchStream();
        EXPECT_EQ(RunScriptInConsole("run.bat", out, c.keyboard ? keyboard : nullptr), c.status);
        EXPECT_TRUE(Contents(out).ends_with(c.tail)) << Contents(out);
        std::fclose(out);
        std::fclose(keyboard);
    }
}

// Install (the "script" changes the archives and leaves the add-on's files)
// and restore on the real file system: the folder is as before, byte for
// byte, with nothing added.
TEST_F(UnattendedTest, InstallTwiceThenRestoreGivesTheFolderBack) {
    for (const char* r : {"15610", "FOT19_20"}) resources_.Add(r);
    const std::vector<std::string_view> catalogue = {"15610.big", "fot19_20.bat"};
    // A file that is neither the add-on's nor backed up; the restore has to leave it alone.
    Write(dir_ / "readme.txt", "the game's");
    const auto before = Snapshot();
    auto script = [](const std::string&, std::FILE*) {
        // Appending makes each run visible in the archive. After two runs the restore can give the
        // first content back only if the second install did not replace the backup with the
        // already changed archive.
        std::FILE* f = std::fopen("fe/portapt.viv", "ab");
        std::fputs("+portraits", f);
        std::fclose(f);
        f = std::fopen("fe/portapt.bh", "wb");
        std::fputs("header", f);
        std::fclose(f);
        // The loose portrait is gone by the time of the restore, so the restore meets a file of
        // the catalogue that it no longer finds.
        std::remove("15610.big");
        return 0;
    };
    ASSERT_EQ(Run(catalogue, script), kExitOk) << Contents(err_);
    ASSERT_EQ(Run(catalogue, script), kExitOk) << Contents(err_);
    // Both suffixes are there: the second install worked on the archive as the first one left it.
    EXPECT_EQ(Read(dir_ / "fe" / "portapt.viv"), "fe/portapt.viv+portraits+portraits");
    EXPECT_TRUE(std::filesystem::exists(dir_ / "facepack-restore.bat"));

    ASSERT_EQ(Restore(catalogue), kExitOk) << Contents(err_);
    // The maps are compared whole, so a leftover such as the header file, the backup folder or
    // facepack-restore.bat fails this as surely as a changed byte.
    EXPECT_EQ(Snapshot(), before);
    EXPECT_NE(Contents(out_).find("The game's files are as they were before the add-on.\n"),
              std::string::npos);
}

TEST_F(UnattendedTest, NotGameFolderWritesNothingUnlessForced) {
    resources_.Add("A");
    // One missing archive of the three is enough to refuse the folder, and the message names that
    // one.
    std::filesystem::remove(dir_ / "preload" / "fapt.viv");
    const auto before = Snapshot();
    bool ran = false;
    auto runner = [&](const std::string&, std::FILE*) {
        ran = true;
        return 0;
    };
    EXPECT_EQ(Run({"a.big"}, runner), kExitNotGameFolder);
    EXPECT_FALSE(ran);
    // Equal snapshots mean that neither a backup nor a payload file was begun before the folder
    // was checked.
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(Contents(err_),
              "\"" + dir_.string() +
                  "\" is not the game's folder: " + ShownPath("preload\\fapt.viv") +
                  " is missing. Nothing was written; give /force (--force) to install there all "
                  "the same.\n");

    std::filesystem::current_path(cwd_);
    CommandLine force;
    force.force = true;
    EXPECT_EQ(Run({"a.big"}, runner, force), kExitOk) << Contents(err_);
    // The refused run left this false, so it is the forced run that started the script, in a
    // folder that still lacks the archive.
    EXPECT_TRUE(ran);
}

TEST_F(UnattendedTest, FailedBackupStopsUnlessNoBackup) {
    resources_.Add("A");
    const auto before = Snapshot();
    // The backup's copy of the first archive cannot be created.
    platform::SetFaultHook([](platform::Op op, std::string_view path) {
        // Only the opening of a ".part" file in the backup folder fails. The payload's own files
        // can be written, so the status can come from nothing but the backup.
        return op == platform::Op::Open && path.find("facepack-backup") != std::string_view::npos &&
               path.ends_with(".part");
    });
    auto runner = [](const std::string&, std::FILE*) { return 0; };
    EXPECT_EQ(Run({"a.big"}, runner), kExitNoBackup);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_NE(Contents(err_).find("The game's files cannot be backed up: cannot write"),
              std::string::npos);

    std::filesystem::current_path(cwd_);
    CommandLine noBackup;
    noBackup.noBackup = true;
    // The hook is still set here, so this run can succeed only by not trying the backup at all.
    EXPECT_EQ(Run({"a.big"}, runner, noBackup), kExitOk) << Contents(err_);
    platform::SetFaultHook(nullptr);
    EXPECT_EQ(Read(dir_ / "a.big"), "A");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "facepack-backup"));
}

// A script that succeeds leaves the game installed and no mark; the tools
// ran with FACEPACK_SYNC=0, which is the caller's own value again
// afterwards. A failed step, a packed portrait archive, and changes that
// cannot be put on the disk all end with the game byte for byte as before
// and status 3, saying so.
TEST_F(TransactionTest, EndsInstalledOrAsBefore) {
    // The length is given because the bytes contain zeros, and a string made from the plain
    // literal would end at the first of them.
    const std::string packed("\x10\xFB\x00\x00\x10packed", 10);
    const struct {
        const char* name;
        bool fail;
        std::string viv;  // fe/portapt.viv's content, "" for the default
        bool failSync;
        int status;
        std::string err;      // a part of what the console's error stream says
        std::string summary;  // the last line on the console
    } cases[] = {
        {"succeeds", false, "", false, kExitOk, "",
         "2 of 2 portraits installed in " + ShownPath("fe\\portapt.viv") +
             "; the game's original files are in facepack-backup; facepack-restore.bat (or "
             "/restore) puts them back.\n"},
        {"a step fails", true, "", false, kExitScriptFailed,
         "fot19_20.bat: 1 step failed; the first: line 23: ImpBIG /i preload\\fapt.viv "
         "portapt.bh fe\\portapt.bh /c (exit status 1)\nThe install was undone: the game's files "
         "are as they were before the add-on.\n",
         "No portrait installed: the game's files are as they were before the add-on.\n"},
        {"packed", false, packed, false, kExitScriptFailed,
         "is stored packed (compressed as a whole)",
         "No portrait installed: the game's files are as they were before the add-on.\n"},
        {"the sync fails", false, "", true, kExitScriptFailed,
         Cat("The installed files could not be put on the disk (", std::strerror(EIO),
             "). The install was undone"),
         "No portrait installed: the game's files are as they were before the add-on.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        if (!c.viv.empty()) {
            Write(dir_ / "fe" / "portapt.viv", c.viv);
            // Reset took the snapshot with the default archive in place; the comparison at the end
            // needs the one with this row's archive.
            original_ = Snapshot();
        }
        // A value of the caller's own, different from the "0" the run sets, so that the check
        // after the install can tell a value put back from one left behind or removed.
        platform::SetEnvironmentValue("FACEPACK_SYNC", "1");
        if (c.failSync) {
            // The transaction's sync of the archive, not the restore's.
            platform::SetFaultHook(
                [failed = false](platform::Op op, std::string_view path) mutable {
                    // The first sync of a path ending in fapt.viv fails and the later ones pass:
                    // the flag lives in the mutable lambda between calls. The undo has to write
                    // that same archive again, so a hook that kept failing would break the undo as
                    // well.
                    if (failed || op != platform::Op::Sync || !path.ends_with("fapt.viv"))
                        return false;
                    // The assignment both remembers that the fault was used and returns true,
                    // which makes this one sync fail.
                    return failed = true;
                });
        }
        std::optional<std::string> seen;
        EXPECT_EQ(Install(c.fail, &seen), c.status) << Contents(err_);
        platform::SetFaultHook(nullptr);
        EXPECT_EQ(platform::EnvironmentValue("FACEPACK_SYNC"), "1");
        if (c.viv.empty()) {
            // On seeing "0" the fake script switches off the archives' durable writing, and the
            // transaction syncs the files itself afterwards.
            EXPECT_EQ(seen, "0");
        }
        const std::string err = Contents(err_), out = Contents(out_);
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
        EXPECT_TRUE(out.ends_with(c.summary)) << out;
        // Checked for both endings, since a mark left behind would make the next start take this
        // install for one that stopped half-way.
        EXPECT_FALSE(std::filesystem::exists(dir_ / "facepack-backup" / "install-under-way.txt"));
        if (c.status == kExitOk) {
            ExpectInstalled();
        } else {
            EXPECT_EQ(Snapshot(), original_);
        }
    }
    // Removes the variable, so that tests later in the same process do not inherit the "1".
    platform::SetEnvironmentValue("FACEPACK_SYNC", std::nullopt);
}

// A run stopped at any step (the kill point: from there on nothing reaches
// the disk) and the installer started again: the game ends as a clean
// install leaves it, or, when the script fails, as before the add-on.
TEST_F(TransactionTest, AStopAtAnyStepThenTheNextStartEndsCleanOrAsBefore) {
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "the script fails" : "the script succeeds");
        Reset();
        ASSERT_EQ(Install(fail), fail ? kExitScriptFailed : kExitOk) << Contents(err_);
        // What each stopped and repeated run must end in: the installed folder when the script
        // succeeds, the undone one when it fails.
        const auto clean = Snapshot();
        Reset();
        platform::SetKillPoint(0);
        Install(fail);
        // An undisturbed run gives the number of steps, which is the upper bound of the sweep: a
        // kill point from 1 to this number falls inside the run.
        const std::int64_t steps = platform::StepsTaken();
        // With a count of 0 the loop would not run once and the test would pass without testing
        // anything.
        ASSERT_GT(steps, 20);
        for (std::int64_t n = 1; n <= steps; ++n) {
            SCOPED_TRACE(n);
            // Each kill point starts from an untouched game, so a failure belongs to that step and
            // not to the leftovers of the one before.
            Reset();
            platform::SetKillPoint(n);
            // The status is ignored: once killed, the run may report anything, and only what it
            // left on the disk counts.
            Install(fail);
            // Lifted before the second install, which stands for a new start and must be able to
            // reach the disk.
            platform::SetKillPoint(0);
            const auto stopped = Snapshot();
            EXPECT_EQ(Install(fail), fail ? kExitScriptFailed : kExitOk) << Contents(err_);
            const auto after = Snapshot();
            EXPECT_EQ(after, clean) << "stopped with " << stopped.size() << " files";
            // The first bad step ends the sweep, as printing both folders again for each later
            // step would bury it.
            if (after != clean) break;
        }
        platform::SetKillPoint(0);
    }
}

// --run-script, as the window starts the install script in a terminal: the
// same transaction, ending with what became of the game and the summary in
// Czech and in English.
TEST_F(TransactionTest, RunScriptInConsoleRunsTheInstallAsOneTransaction) {
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail);
        Reset();
        // The window's part: the backup and the payload.
        ASSERT_EQ(Run(catalogue_, [](const std::string&, std::FILE*) { return 0; }), kExitOk);
        Write(dir_ / "fot19_20.bat",
              fail ? "@echo off\r\nfrobnicate\r\nexit\r\n" : "@echo off\r\nexit\r\n");
        const auto before = Snapshot();
        std::filesystem::current_path(dir_);
        std::FILE* out = testsupport::ScratchStream();
        // Passing the add-on is what makes the console run a transaction; the earlier console test
        // leaves the argument out and gets the script alone.
        const AddOn addOn{{catalogue_.begin(), catalogue_.end()}, "fot19_20.bat"};
        // No keyboard, so a failed run does not ask for Enter and the text can end with the
        // summary.
        EXPECT_EQ(RunScriptInConsole("fot19_20.bat", out, nullptr, &addOn),
                  fail ? kExitScriptFailed : kExitOk);
        const std::string text = Contents(out);
        std::fclose(out);
        const std::string summary =
            fail ? "Žádný portrét nebyl nainstalován: soubory hry jsou stejné jako před instalací "
                   "doplňku.\r\nNo portrait installed: the game's files are as they were before "
                   "the add-on.\r\n"
                 : "Do " + ShownPath("fe\\portapt.viv") +
                       " je nainstalováno 2 z 2 portrétů; původní soubory hry jsou ve složce "
                       "facepack-backup; facepack-restore.bat (nebo /restore) je vrátí "
                       "zpět.\r\n2 of 2 portraits installed in " +
                       ShownPath("fe\\portapt.viv") +
                       "; the game's original files are in facepack-backup; facepack-restore.bat "
                       "(or /restore) puts them back.\r\n";
        EXPECT_TRUE(text.ends_with(summary)) << text;
        if (fail) {
            EXPECT_NE(text.find("fot19_20.bat: 1 step failed; the first: line 2: frobnicate\r\n"
                                "Instalace byla vrácena zpět"),
                      std::string::npos)
                << text;
            // original_ is from before the window's part, so the undo also has to remove the
            // backup and the payload that the first run wrote. After a success the folder is
            // compared with the later snapshot and keeps them.
            EXPECT_EQ(Snapshot(), original_);
        } else {
            EXPECT_EQ(Snapshot(), before);
        }
    }
}

// The restore finds the mark of a stopped install, says so and puts the
// game back; a mark whose install still runs (its lock held) stops both
// the restore and a new install before they change anything.
TEST_F(TransactionTest, TheMarkOfAStoppedOrRunningInstall) {
    ASSERT_EQ(Install(false), kExitOk);
    const std::filesystem::path mark = dir_ / "facepack-backup" / "install-under-way.txt";
    // Written by hand onto a finished install: the folder now looks like one whose install never
    // came to its end.
    Write(mark, "under way");
    {
        // The block bounds the lock. While it is held the mark means a running install; after the
        // closing brace the same mark means a stopped one.
        platform::FileLock running;
        // A wait of 0 ms: nobody else should hold the mark, so the test fails at once instead of
        // waiting.
        ASSERT_EQ(running.Acquire(mark.string(), std::chrono::milliseconds(0)),
                  platform::FileLock::Result::Locked);
        const auto held = Snapshot();
        EXPECT_EQ(Restore(catalogue_), kExitRestoreFailed);
        EXPECT_EQ(Install(false), kExitScriptFailed);
        // Both refusals come before any write, so the folder is the same after the two calls.
        EXPECT_EQ(Snapshot(), held);
        EXPECT_NE(Contents(err_).find("is running in \"" + dir_.string() + "\" right now"),
                  std::string::npos)
            << Contents(err_);
    }
    EXPECT_EQ(Restore(catalogue_), kExitOk) << Contents(err_);
    EXPECT_EQ(Snapshot(), original_);
    const std::string out = Contents(out_);
    // The console also holds the output of the runs before, so this message is searched for, and
    // only the summary is tied to the end.
    EXPECT_NE(out.find("An earlier install in \"" + dir_.string() +
                       "\" stopped half-way: the game's files are put back from facepack-backup "
                       "first.\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(
        out.ends_with("3 files of the game put back from facepack-backup, 2 files of the "
                      "add-on deleted; the backup is deleted, so the add-on is gone.\n"))
        << out;
}

}  // namespace
}  // namespace installer::testing
