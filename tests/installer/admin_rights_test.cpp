// Administrator rights on demand: the decision with a faked system, what the
// window, the unattended mode and the restore make of it, and the real probe.
#include "installer/admin_rights.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "installer/message_text.h"
#include "installer/unattended.h"
#include "installer/window_policy.h"
#include "platform/process.h"
#include "tests/installer/fakes.h"
#include "tests/support/scratch_stream.h"

namespace installer::testing {
namespace {

using Outcome = RightsVerdict::Outcome;
using Restart = AdminRights::Restart;

// These paths are only text: the fake looks them up in its access map, so no such drive has to
// exist, and the backslashes stay on every platform.
const std::string kGame = "G:\\game";
const std::string kFe = kGame + "\\fe";
const std::string kPreload = kGame + "\\preload";

// Matches at position 0 only. That keeps "restart" from matching an "ask-restart" line, so the
// question and the restart itself can be checked apart.
bool Logged(const Log& log, std::string_view prefix) {
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

// Each row states only what differs from the defaults of Case: an ordinary user on a system that
// can elevate, who says yes and whose restart succeeds. Designated initializers have to follow the
// order of the fields, so a new field goes where the rows can still name it in order.
TEST(AdminRightsTest, DecidesBetweenGoingOnRestartingAndStopping) {
    struct Case {
        const char* name = "";
        std::map<std::string, FolderAccess> access = {};
        bool elevated = false, canElevate = true, unattended = false, restarted = false,
             answer = true;
        Restart restart = Restart::Started;
        Outcome outcome = Outcome::Writable;
        // Stays empty when the outcome is Writable; otherwise it is the folder that caused the
        // verdict, which may be a subfolder of the game folder.
        std::string folder = {};  // named in the verdict
        // True when administrator rights would not help: the process has them already, is itself
        // the restarted copy, or met a read-only medium. It selects the wording of the final
        // message.
        bool evenElevated = false;
        // Two separate expectations, because a question answered with no is asked without a
        // restart, while a refused or failed restart was still attempted.
        bool asks = false, restarts = false;
    };
    const FolderAccess no = FolderAccess::NoRights;
    const Case cases[] = {
        {.name = "every folder writable", .outcome = Outcome::Writable},
        {.name = "a missing folder is left to the folder check",
         .access = {{kFe, FolderAccess::NotProbed}},
         .outcome = Outcome::Writable},
        {.name = "not elevated: asks, and yes restarts",
         .access = {{kGame, no}},
         .outcome = Outcome::Restarted,
         .folder = kGame,
         .asks = true,
         .restarts = true},
        {.name = "the player says no",
         .access = {{kGame, no}},
         .answer = false,
         .outcome = Outcome::NeedsAdmin,
         .folder = kGame,
         .asks = true},
        {.name = "the restart is refused at the system's prompt",
         .access = {{kGame, no}},
         .restart = Restart::Refused,
         .outcome = Outcome::NeedsAdmin,
         .folder = kGame,
         .asks = true,
         .restarts = true},
        {.name = "the restart fails",
         .access = {{kGame, no}},
         .restart = Restart::Failed,
         .outcome = Outcome::NeedsAdmin,
         .folder = kGame,
         .asks = true,
         .restarts = true},
        {.name = "the first folder refused is named",
         .access = {{kFe, no}, {kPreload, no}},
         .answer = false,
         .outcome = Outcome::NeedsAdmin,
         .folder = kFe,
         .asks = true},
        {.name = "elevated already: no question",
         .access = {{kGame, no}},
         .elevated = true,
         .outcome = Outcome::NeedsAdmin,
         .folder = kGame,
         .evenElevated = true},
        {.name = "the restarted copy never asks again, whatever its token says",
         .access = {{kGame, no}},
         .restarted = true,
         .outcome = Outcome::NeedsAdmin,
         .folder = kGame,
         .evenElevated = true},
        {.name = "unattended: never a restart",
         .access = {{kGame, no}},
         .unattended = true,
         .outcome = Outcome::NeedsAdmin,
         .folder = kGame},
        {.name = "no elevation on this system (Linux, Wine)",
         .access = {{kGame, no}},
         .canElevate = false,
         .outcome = Outcome::NeedsAdmin,
         .folder = kGame},
        {.name = "a write-protected medium: no restart would help",
         .access = {{kGame, no}, {kPreload, FolderAccess::ReadOnly}},
         .outcome = Outcome::NeedsAdmin,
         .folder = kPreload,
         .evenElevated = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log log;
        FakeRights rights(log);
        rights.access = c.access;
        rights.elevated = c.elevated;
        rights.canElevate = c.canElevate;
        rights.answer = c.answer;
        rights.restart = c.restart;
        RightsContext context;
        context.unattended = c.unattended;
        context.restarted = c.restarted;
        // The probes decide first, and a ReadOnly folder outweighs a NoRights one found earlier.
        // In the last row the game folder lacks rights, but the verdict names preload, and nobody
        // is asked to restart for something a restart cannot cure.
        const RightsVerdict verdict = CheckWriteRights(rights, kGame, context);
        EXPECT_EQ(verdict.outcome, c.outcome);
        EXPECT_EQ(verdict.folder, c.folder);
        EXPECT_EQ(verdict.evenElevated, c.evenElevated);
        EXPECT_EQ(Logged(log, "ask-restart"), c.asks);
        EXPECT_EQ(Logged(log, "restart"), c.restarts);
        if (c.asks) {
            EXPECT_TRUE(Logged(log, "ask-restart " + kGame));
        }
        if (c.restarts) {
            // The restart is the last thing logged, so nothing more is done in this copy. The fake
            // joins the arguments with "|"; /D= carries the game folder even when a subfolder was
            // the one refused.
            EXPECT_EQ(log.back(), "restart --elevated-restart|/D=" + kGame);
        }
    }
}

// The elevated copy's command line, read back as that copy reads it: the
// same job in the same folder (spaces and a trailing separator included),
// marked as the restart; a restore waits for it and passes its status on.
TEST(AdminRightsTest, RestartCarriesTheJobAndTheFolder) {
    // Makes a full round trip: parse a command line, let the check restart, then parse the
    // arguments handed to the elevated copy and compare the two results. A switch lost on the way
    // would make the elevated copy do another job.
    struct Case {
        std::vector<std::string> args;  // this copy's command line
        std::string folder;
    };
    const Case cases[] = {
        {{}, "C:\\Program Files (x86)\\NHL 09"},
        {{"--interpreter", "builtin"}, "D:\\Hry\\NHL 09\\"},
        {{"/restore"}, "C:\\Program Files (x86)\\NHL 09"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        std::string error;
        const std::optional<CommandLine> line = ParseCommandLine(c.args, error);
        ASSERT_TRUE(line) << error;
        Log log;
        FakeRights rights(log);
        // The key is the folder exactly as given. For "D:\Hry\NHL 09\" the check must probe that
        // same spelling, trailing separator included, or the fake would report it writable and no
        // restart would follow.
        rights.access[c.folder] = FolderAccess::NoRights;
        // Any status that differs from 0 serves here. It shows that the restore row returns the
        // elevated copy's 6, while the two install rows report 0.
        rights.elevatedStatus = 6;
        const RightsVerdict verdict = CheckWriteRights(rights, c.folder, RightsContextFor(*line));
        ASSERT_EQ(verdict.outcome, Outcome::Restarted);
        EXPECT_EQ(verdict.restartStatus, line->restore ? 6 : 0);

        const std::optional<CommandLine> again = ParseCommandLine(rights.lastArgs, error);
        ASSERT_TRUE(again) << error;
        EXPECT_TRUE(again->elevatedRestart);
        // The restart belongs to a run with a window, so the elevated copy must not turn silent
        // and skip its questions.
        EXPECT_FALSE(again->silent);
        EXPECT_EQ(again->target, c.folder);
        EXPECT_EQ(again->restore, line->restore);
        EXPECT_EQ(again->interpreter, line->interpreter);
        // The restart of the restarted copy never asks.
        Log second;
        // A fresh log is needed, since the first one already holds the question of the first copy
        // and would hide whether this copy asks.
        FakeRights elevated(second);
        elevated.access[c.folder] = FolderAccess::NoRights;
        EXPECT_EQ(CheckWriteRights(elevated, c.folder, RightsContextFor(*again)).outcome,
                  Outcome::NeedsAdmin);
        EXPECT_FALSE(Logged(second, "ask-restart"));
    }
}

// The window's texts are Czech and the console refusals English. Both are built from the same
// verdict and show the path with the system's separators, so the expected strings take it from
// ShownPath.
TEST(AdminRightsTest, TextsNameAdministratorRights) {
    const std::string game = ShownPath(kGame);
    EXPECT_EQ(RestartQuestionText(kGame),
              "Do složky „" + game +
                  "“ může instalátor zapisovat jen s oprávněním správce.\n\n"
                  "Spustit instalátor znovu s oprávněním správce?");
    RightsVerdict verdict{Outcome::NeedsAdmin, kGame, false, 0};
    EXPECT_EQ(NeedsAdminText(verdict),
              "Do složky „" + game +
                  "“ nelze zapisovat bez oprávnění správce. Nic nebylo změněno.\n\n"
                  "Spusťte instalátor jako správce.");
    EXPECT_EQ(NeedsAdminRefusal(verdict),
              "\"" + game +
                  "\" cannot be written without administrator rights. Nothing was changed; run "
                  "the installer as administrator.");
    // Only this flag changes between the two halves of the test. With it set, the advice to start
    // the installer as administrator disappears from both texts, since it would send the player
    // round in a circle.
    verdict.evenElevated = true;
    EXPECT_EQ(NeedsAdminText(verdict), "Do složky „" + game +
                                           "“ nelze zapisovat ani s oprávněním správce. Nic "
                                           "nebylo změněno.");
    EXPECT_EQ(NeedsAdminRefusal(verdict),
              "\"" + game +
                  "\" cannot be written, not even with administrator rights. Nothing was "
                  "changed.");
}

// The base class comes first because it owns the log and the procedure that the two members are
// built on. The tests change rights.access after construction and the procedure sees the change,
// so it works with this very object, not with a copy.
struct RightsRig : ProcedureRig {
    RightsRig() : ProcedureRig({"a.big"}), rights(log), policy(procedure) {
        resources.Add("A");
        procedure.CheckRightsWith(rights, {});
    }
    // Runs a click on OK as the window does. An error box would leave a line in the log, so a test
    // can show that a refusal was reported by the message alone and not a second time as an error.
    MainWindowPolicy::After Click() {
        return policy.OkClick([this](const std::string& text) {
            log.push_back("error box " + text);
            return false;
        });
    }
    FakeRights rights;
    MainWindowPolicy policy;
};

// The window: the check runs before anything is written; a restart closes
// this window and writes nothing, a "No" shows why and writes nothing.
TEST(AdminRightsTest, TheWindowChecksFirstAndRestartsOrSaysWhy) {
    {
        RightsRig rig;
        rig.Click();
        const auto probe = std::find(rig.log.begin(), rig.log.end(), "probe " + kGame);
        const auto create =
            std::find(rig.log.begin(), rig.log.end(), "create " + kGame + "\\a.big");
        ASSERT_NE(create, rig.log.end());
        // Also fails when no probe was logged: find then returns the end of the log, which lies
        // behind the create entry.
        EXPECT_LT(probe, create);
        EXPECT_FALSE(rig.procedure.HandedOver());
    }
    {
        RightsRig rig;
        rig.rights.access[kFe] = FolderAccess::NoRights;
        // The restarted copy takes over, so this window closes at once and HandedOver tells the
        // caller that no install took place here.
        EXPECT_EQ(rig.Click(), MainWindowPolicy::After::Close);
        EXPECT_TRUE(rig.procedure.HandedOver());
        EXPECT_EQ(rig.log.back(), "restart --elevated-restart|/D=" + kGame);
        EXPECT_FALSE(Logged(rig.log, "create"));
    }
    // Refused at the system's prompt or failed for another cause, the player ends in the same
    // state: the window stays open, the message names the refused subfolder and nothing has been
    // created.
    for (const Restart refusal : {Restart::Refused, Restart::Failed}) {
        RightsRig rig;
        rig.rights.access[kFe] = FolderAccess::NoRights;
        rig.rights.restart = refusal;
        EXPECT_EQ(rig.Click(), MainWindowPolicy::After::Stay);
        EXPECT_FALSE(rig.procedure.HandedOver());
        EXPECT_EQ(rig.log.back(), "message Oprávnění správce | " +
                                      NeedsAdminText({Outcome::NeedsAdmin, kFe, false, 0}));
        EXPECT_FALSE(Logged(rig.log, "create"));
        EXPECT_FALSE(Logged(rig.log, "error box"));
    }
    {
        // The elevated copy: the same folder still refused, no question.
        RightsRig rig;
        RightsContext restarted;
        restarted.restarted = true;
        // A second call replaces the context that the rig's constructor set, which turns this rig
        // into the restarted copy.
        rig.procedure.CheckRightsWith(rig.rights, restarted);
        rig.rights.access[kGame] = FolderAccess::NoRights;
        EXPECT_EQ(rig.Click(), MainWindowPolicy::After::Stay);
        EXPECT_FALSE(Logged(rig.log, "ask-restart"));
        EXPECT_EQ(rig.log.back(), "message Oprávnění správce | " +
                                      NeedsAdminText({Outcome::NeedsAdmin, kGame, true, 0}));
    }
}

// Gives each test a real folder with the subfolders fe and preload, and two scratch streams in
// place of the console. The runs work on the disk, so a test can compare the folder's entries
// before and after, while the rights are faked or real as the test chooses.
class RightsOnDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("admin_rights_test_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Removes what an earlier run that was killed left behind, so that the list of entries
        // starts from a known state.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "fe");
        std::filesystem::create_directories(dir_ / "preload");
        out_ = testsupport::ScratchStream();
        err_ = testsupport::ScratchStream();
        folder_ = dir_.string();
    }
    void TearDown() override {
        // One test takes the write permission away from this folder. Without giving it back,
        // remove_all could not delete the entries inside.
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
        std::filesystem::remove_all(dir_);
        std::fclose(out_);
        std::fclose(err_);
    }
    static std::string Contents(std::FILE* f) { return testsupport::StreamContents(f); }
    // `options` for a run in this test's folder that prints into the
    // scratch streams and checks its rights with `rights`.
    template <class Options>
    Options Here(Options options, AdminRights& rights) const {
        // Takes the options by value and names only fields that the install's and the restore's
        // options share, so one template serves both. The rights are passed as a plain pointer and
        // have to outlive the run.
        options.targetFolder = folder_;
        options.rights = &rights;
        options.out = out_;
        options.err = err_;
        return options;
    }
    // Lists relative names with forward slashes and sorts them, because the order of a directory
    // walk is not defined. It compares names, not contents.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir_))
            names.push_back(std::filesystem::relative(e.path(), dir_).generic_string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path dir_;
    std::string folder_;
    std::FILE* out_ = nullptr;
    std::FILE* err_ = nullptr;
};

// Unattended, even where the system could elevate and the user is not an
// administrator: no question, no restart, status 7 and the reason, and
// nothing written. The restore likewise; attended, it restarts and passes
// the elevated copy's status on.
TEST_F(RightsOnDiskTest, UnattendedStopsWithItsStatusAndTheRestoreToo) {
    const std::vector<std::string_view> catalogue = {"a.big"};
    const WindowLayout layout = MakeMainWindow(catalogue, "example.org");
    FakeResources resources;
    resources.Add("A");
    PlatformFileSystem files;
    Log log;
    FakeRights rights(log);
    // Only the fe subfolder is refused, so the run has to check below the target folder to find
    // it, and the refusal has to name that subfolder.
    rights.access[folder_ + "\\fe"] = FolderAccess::NoRights;
    const std::vector<std::string> before = Entries();
    const std::string refusal =
        NeedsAdminRefusal({Outcome::NeedsAdmin, folder_ + "\\fe", false, 0}) + "\n";

    bool ran = false;
    CommandLine silent;
    silent.silent = true;
    EXPECT_EQ(RunUnattended(
                  layout, resources, files, kPublisher,
                  [&](const std::string&, std::FILE*) {
                      // Stands in for running the install script. The flag must stay false, since
                      // a refused install may not reach that step.
                      ran = true;
                      return 0;
                  },
                  Here(UnattendedOptionsFor(silent, layout), rights)),
              kExitNeedsAdmin);
    EXPECT_EQ(kExitNeedsAdmin, 7);
    EXPECT_EQ(Contents(err_), refusal);
    EXPECT_FALSE(ran);

    std::string error;
    const std::vector<std::string> restoreSilent = {"/S", "/restore"};
    EXPECT_EQ(RunRestore(
                  layout, files,
                  Here(RestoreOptionsFor(*ParseCommandLine(restoreSilent, error), layout), rights)),
              kExitNeedsAdmin);
    // The stream keeps the text of the first run, so the second refusal is expected behind it.
    EXPECT_EQ(Contents(err_), refusal + refusal);
    EXPECT_FALSE(Logged(log, "ask-restart"));
    // Has to stand before the attended restore below, which does log a restart.
    EXPECT_FALSE(Logged(log, "restart"));
    EXPECT_EQ(Entries(), before);

    const std::vector<std::string> restore = {"/restore"};
    // The elevated copy is made to fail, and RunRestore must return that failure as its own
    // status; a plain 0 would report a restore that never succeeded.
    rights.elevatedStatus = kExitRestoreFailed;
    EXPECT_EQ(
        RunRestore(layout, files,
                   Here(RestoreOptionsFor(*ParseCommandLine(restore, error), layout), rights)),
        kExitRestoreFailed);
    EXPECT_EQ(log.back(), "restart /restore|--elevated-restart|/D=" + folder_);
    EXPECT_EQ(Entries(), before);
}

// A game archive marked read-only (copied from a disc) in a writable
// folder: the install and the restore stop before anything changes, with
// status 7 and what to do about it, which is no restart and no closing of
// programs.
TEST_F(RightsOnDiskTest, AReadOnlyGameArchiveStopsInstallAndRestore) {
    const std::vector<std::string_view> catalogue = {"a.big"};
    const WindowLayout layout = MakeMainWindow(catalogue, "example.org");
    FakeResources resources;
    resources.Add("A");
    PlatformFileSystem files;
    Log log;
    FakeRights rights(log);
    const std::string archive = folder_ + "\\preload\\fapt.viv";
    // The folders stay writable and only this file is refused. The verdict therefore depends on
    // probing the game's archives one by one as well as the folders.
    rights.access[archive] = FolderAccess::ReadOnly;
    const std::vector<std::string> before = Entries();
    const std::string refusal =
        "\"" + ShownPath(archive) +
        "\" is a read-only file (as files copied from a disc are), so it cannot be changed. "
        "Nothing was changed; clear its read-only attribute (in its Properties) and start again.\n";
    CommandLine silent;
    silent.silent = true;
    EXPECT_EQ(
        RunUnattended(
            layout, resources, files, kPublisher, [](const std::string&, std::FILE*) { return 0; },
            Here(UnattendedOptionsFor(silent, layout), rights)),
        kExitNeedsAdmin);
    EXPECT_EQ(Contents(err_), refusal);
    EXPECT_EQ(RunRestore(layout, files, Here(RestoreOptionsFor(silent, layout), rights)),
              kExitNeedsAdmin);
    EXPECT_EQ(Contents(err_), refusal + refusal);
    EXPECT_EQ(Entries(), before);
    EXPECT_EQ(std::count(log.begin(), log.end(), "ask-restart " + folder_), 0);
    // The fifth field marks a read-only file and selects the advice about the file's attribute.
    // The searched words are the Czech label of that attribute.
    EXPECT_NE(NeedsAdminText({Outcome::NeedsAdmin, archive, true, 0, true}).find("Jen pro čtení"),
              std::string::npos);
}

// The real probe of a game file: a read-only one is told apart (root may
// write it on POSIX, so it is writable there).
TEST_F(RightsOnDiskTest, PlatformProbeOfAFile) {
    PlatformAdminRights rights;
    const std::filesystem::path file = dir_ / "fe" / "portapt.viv";
    // Creates an empty file and closes it at once, so that no open handle of the test disturbs the
    // probe.
    std::FILE* f = std::fopen(file.string().c_str(), "wb");
    ASSERT_TRUE(f);
    std::fclose(f);
    EXPECT_EQ(rights.ProbeFileWritable(file.string()), FolderAccess::Writable);
    // Takes the write bit from owner, group and others; on Windows this sets the file's read-only
    // attribute.
    std::filesystem::permissions(file,
                                 std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
#ifdef _WIN32
    // The read-only attribute stops administrators on Windows too, whereas root on POSIX is not
    // bound by the permission bits.
    const bool rootWrites = false;
#else
    const bool rootWrites = rights.IsElevated();
#endif
    EXPECT_EQ(rights.ProbeFileWritable(file.string()),
              rootWrites ? FolderAccess::Writable : FolderAccess::ReadOnly);
    // A missing file is neither writable nor refused, and the probe must not create it to find
    // out.
    EXPECT_EQ(rights.ProbeFileWritable((dir_ / "fe" / "missing.viv").string()),
              FolderAccess::NotProbed);
    // Windows does not delete a read-only file, so the permission returns before TearDown clears
    // the folder.
    std::filesystem::permissions(file, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
}

// Probe files that a killed run left (empty, named as the probe names its
// own) go before the probe; anything else of a similar name stays.
TEST_F(RightsOnDiskTest, PlatformProbeRemovesLeftoverProbeFiles) {
    // A file goes only when it meets each condition: a name with two numbers, the .tmp ending and
    // no content. Each of the other rows breaks exactly one of them, so a player's file with a
    // similar name survives.
    const struct {
        const char* name;
        const char* content;
        bool stays;
    } files[] = {
        {"~facepack-write-test-4242-0.tmp", "", false},
        {"~facepack-write-test-4242-1.tmp", "somebody's bytes", true},
        {"~facepack-write-test-notes.tmp", "", true},
        {"~facepack-write-test-4242-0.txt", "", true},
    };
    for (const auto& f : files) {
        std::FILE* file = std::fopen((dir_ / "fe" / f.name).string().c_str(), "wb");
        ASSERT_TRUE(file);
        std::fputs(f.content, file);
        std::fclose(file);
    }
    PlatformAdminRights rights;
    // The cleanup is part of probing the folder; no separate call is needed before it.
    EXPECT_EQ(rights.ProbeWritable(folder_ + "\\fe"), FolderAccess::Writable);
    for (const auto& f : files)
        EXPECT_EQ(std::filesystem::exists(dir_ / "fe" / f.name), f.stays) << f.name;
}

// The real probe: a writable folder is left as it was; a missing one is
// left to the later checks. Only Windows proper can elevate.
TEST_F(RightsOnDiskTest, PlatformProbe) {
    PlatformAdminRights rights;
    const std::vector<std::string> before = Entries();
    for (const std::string& folder : FoldersWritten(folder_))
        EXPECT_EQ(rights.ProbeWritable(folder), FolderAccess::Writable) << folder;
    // The probe has to try real writing to learn the answer, and its own file must be gone
    // afterwards in every folder it visited.
    EXPECT_EQ(Entries(), before);
    EXPECT_EQ(rights.ProbeWritable(folder_ + "\\missing"), FolderAccess::NotProbed);
    // Nobody to ask: never a restart.
    EXPECT_FALSE(rights.AskRestart(folder_));
#ifdef _WIN32
    // Wine also takes the Windows branch at compile time, so the difference has to be found at run
    // time.
    EXPECT_EQ(rights.CanElevate(), !platform::IsWine());
#else
    EXPECT_FALSE(rights.CanElevate());
#endif
}

TEST_F(RightsOnDiskTest, PlatformProbeRefusesAFolderWithoutTheRightToWrite) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows refuses by access lists, which this test cannot set";
#else
    PlatformAdminRights rights;
    // Permission bits do not hold root back, so the probe would rightly report the folder as
    // writable and there would be nothing to test.
    if (rights.IsElevated()) GTEST_SKIP() << "root writes any folder that is not immutable";
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    EXPECT_EQ(rights.ProbeWritable(folder_), FolderAccess::NoRights);
#endif
}

}  // namespace
}  // namespace installer::testing
