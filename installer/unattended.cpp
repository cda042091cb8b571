/*
 * Turns command-line words into options and carries out an install or a restore with output
 * streams in place of a window. For an install, RunUnattended gives InstallProcedure a
 * ConsoleWindow, which supplies the catalogue, folder and progress lines, and a ConsoleShell,
 * which answers questions and runs the start file. The shell remembers a refusal or the finished
 * InstallRun, and RunUnattended reads these after BitBtn1Click to choose the exit status.
 * RunRestore does without the procedure: it checks rights, looks for an earlier install and then
 * calls RestoreGame.
 */
#include "installer/unattended.h"

#include <cstring>

#include "installer/backup.h"
#include "installer/install_transaction.h"
#include "installer/message_text.h"
#include "installer/restore.h"
#include "installer/restore_script.h"
#include "platform/process.h"

namespace installer {

namespace {

// A "window" that prints a progress line per file.
class ConsoleWindow : public InstallWindow {
public:
    // width_ is computed from items_, which works because members are initialised in the order
    // they are declared, and items_ comes first. It is the number of digits in the total: 250
    // items give 3, so the first progress line begins "[  1/250]".
    ConsoleWindow(const WindowLayout& layout, std::string target, std::FILE* out)
        : items_(layout.Find(controls::kFilesList).items),
          start_(layout.Find(controls::kStartEdit).text),
          target_(std::move(target)),
          out_(out),
          width_(std::to_string(items_.size()).size()) {}

    std::vector<std::string> CatalogueItems() const override { return items_; }
    std::string TargetFolder() const override { return target_; }
    std::string StartFile() const override { return start_; }
    void SetProgressMax(double) override {}
    // The position is used as a zero-based index, so position 0 prints item 1. A position equal to
    // the number of items, or above it, names no file and prints nothing.
    void SetProgressPosition(double position) override {
        const auto i = static_cast<std::size_t>(position);
        if (i >= items_.size()) return;
        std::fprintf(out_, "[%*zu/%zu] %s\n", static_cast<int>(width_), i + 1, items_.size(),
                     items_[i].c_str());
    }
    void ProcessEvents() override { std::fflush(out_); }
    // Prints only when the name differs from the previous call's, so repeated reports on one file
    // give a single line. The two numbers are ignored.
    void BackupProgress(const std::string& file, std::uint64_t, std::uint64_t) override {
        if (file == lastBackedUp_) return;
        lastBackedUp_ = file;
        std::fprintf(out_, "[backup] %s\n", ShownPath(file).c_str());
        std::fflush(out_);
    }

private:
    std::vector<std::string> items_;
    std::string start_;
    std::string target_;
    std::FILE* out_;
    std::size_t width_;
    std::string lastBackedUp_;
};

// Answers the procedure from the options and keeps what happened for RunUnattended to read
// afterwards. The runner, the options and the file system are held by reference and must outlive
// the shell; the add-on is its own copy.
class ConsoleShell : public Shell {
public:
    ConsoleShell(const ScriptRunner& run, const UnattendedOptions& options, FileSystem& files,
                 AddOn addOn)
        : run_(run),
          out_(options.out),
          err_(options.err),
          options_(options),
          files_(files),
          addOn_(std::move(addOn)) {}
    bool ChangeDirectory(const std::string& path) override {
        return platform::ChangeDirectory(path);
    }
    // Runs the script to its end before returning and reports no failure itself: the result waits
    // in run_result_. The name given here replaces the start file in a copy of the add-on, so
    // addOn_ stays as it was. The first flush puts the lines printed so far ahead of anything the
    // runner writes by another route.
    void LaunchStartFile(const std::string& name) override {
        std::fflush(out_);
        AddOn addOn = addOn_;
        addOn.startFile = name;
        DiskArchives archives(options_.targetFolder);
        run_result_ = RunInstallScript(files_, archives, options_.targetFolder, addOn, run_,
                                       options_.transaction, out_, err_);
        launched_ = true;
        std::fflush(out_);
    }
    void Tell(const Notice& notice) override {
        std::fflush(out_);
        std::fprintf(notice.status ? err_ : out_, "%s\n", notice.english.c_str());
        // A notice with status 0 is mere information and leaves an earlier refusal standing.
        if (notice.status) refused_ = notice.status;
    }
    void ShowMessage(const std::string&, const std::string& text) override {
        std::fprintf(out_, "%s\n", text.c_str());
    }
    void OpenUrl(const std::string&) override {}
    // The command line answers: /force and /nobackup say yes.
    bool Ask(const Question& question) override {
        if (question.kind == Question::Kind::StoppedInstall) {
            // Putting the game back is always safe; it is said, not asked.
            std::fflush(out_);
            std::fprintf(out_, "%s\n", question.reason.c_str());
            std::fflush(out_);
            return true;
        }
        // NotGameFolder is answered by force alone, and the kind left over, a missing backup, by
        // noBackup alone; neither switch says yes to the other question.
        const bool yes =
            question.kind == Question::Kind::NotGameFolder ? options_.force : options_.noBackup;
        std::fflush(out_);
        if (yes) {
            std::fprintf(
                out_, "warning: %s\n",
                question.kind == Question::Kind::NotGameFolder
                    ? Cat("installing into \"", ShownPath(question.folder),
                          "\" all the same (/force)")
                          .c_str()
                    : Cat("installing without a backup (/nobackup): ", question.reason).c_str());
            return true;
        }
        std::fprintf(err_, "%s\n", RefusalText(question).c_str());
        // Returning false only tells the procedure no; the exit status travels through refused_.
        refused_ =
            question.kind == Question::Kind::NotGameFolder ? kExitNotGameFolder : kExitNoBackup;
        return false;
    }
    void NeedsAdmin(const RightsVerdict& verdict) override {
        std::fflush(out_);
        std::fprintf(err_, "%s\n", NeedsAdminRefusal(verdict).c_str());
        refused_ = kExitNeedsAdmin;
    }
    const InstallRun& run() const { return run_result_; }
    bool launched() const { return launched_; }
    int refused() const { return refused_; }

private:
    const ScriptRunner& run_;
    std::FILE* out_;
    std::FILE* err_;
    const UnattendedOptions& options_;
    FileSystem& files_;
    AddOn addOn_;
    // Holds default values until LaunchStartFile has filled it, so launched() has to be checked
    // before run() is used.
    InstallRun run_result_;
    bool launched_ = false;
    // 0 means that nothing was refused; otherwise this is the exit status RunUnattended returns.
    int refused_ = 0;
};

}  // namespace

// Reads the words from left to right, so a value given twice keeps the later one. The first bad
// word ends the parsing, and `error` is written only when nullopt is returned.
std::optional<CommandLine> ParseCommandLine(std::span<const std::string> args, std::string& error) {
    CommandLine line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "/S" || a == "--silent") {
            line.silent = true;
        } else if (a == "/force" || a == "--force") {
            line.force = true;
        } else if (a == "/nobackup" || a == "--no-backup") {
            line.noBackup = true;
        } else if (a == "/restore" || a == "--restore") {
            line.restore = true;
        } else if (a == kElevatedRestartSwitch) {
            line.elevatedRestart = true;
        } else if (a.rfind("/D=", 0) == 0) {
            // The shell split a folder with spaces into several words; join
            // them back. Everything after /D= belongs to the folder.
            std::string folder = a.substr(3);
            // Each further word is added after one space: "/D=C:\My" and "Games" give "C:\My
            // Games". The break below then keeps the outer loop from reading those words as
            // options.
            for (std::size_t j = i + 1; j < args.size(); ++j) folder += " " + args[j];
            line.target = folder;
            break;
        } else if (a == "--target" || a == "--run-script" || a == "--interpreter") {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return std::nullopt;
            }
            // Moving i on consumes the value, so the loop does not parse it as an option. It is
            // taken as it stands: "--target /S" sets the folder to "/S" and does not turn on
            // silent mode.
            const std::string& value = args[++i];
            if (a == "--target") {
                line.target = value;
            } else if (a == "--run-script") {
                line.runScript = value;
            } else if (value == "builtin" || value == "system") {
                line.interpreter =
                    value == "builtin" ? ScriptInterpreter::Builtin : ScriptInterpreter::System;
            } else {
                error = "--interpreter takes builtin or system, not " + value;
                return std::nullopt;
            }
        } else {
            error = "unknown option: " + a;
            return std::nullopt;
        }
    }
    // Catches a bare "/D=" as well as an empty --target value. It looks at the final target, so it
    // has to wait until all words are read.
    if (line.target && line.target->empty()) {
        error = "the target folder is empty";
        return std::nullopt;
    }
    return line;
}

ScriptInterpreter ChooseInterpreter(const CommandLine& line, bool underWine) {
    if (line.interpreter) return *line.interpreter;
    return underWine ? ScriptInterpreter::Builtin : ScriptInterpreter::System;
}

RightsContext RightsContextFor(const CommandLine& line) {
    RightsContext context;
    context.unattended = line.silent;
    context.restarted = line.elevatedRestart;
    if (line.restore) context.passOn.emplace_back("/restore");
    if (line.interpreter) {
        // The switch and its value are separate entries, because ParseCommandLine expects the
        // value in the next argument.
        context.passOn.emplace_back("--interpreter");
        context.passOn.emplace_back(*line.interpreter == ScriptInterpreter::Builtin ? "builtin"
                                                                                    : "system");
    }
    // RunRestore returns the restarted copy's status as its own, which it can only know by waiting
    // for that copy to end.
    context.waitForRestart = line.restore;
    return context;
}

AddOn AddOnOf(const WindowLayout& layout) {
    return {layout.Find(controls::kFilesList).items, layout.Find(controls::kStartEdit).text};
}

namespace {
std::string TargetFolderOf(const CommandLine& line, const WindowLayout& layout) {
    return line.target ? *line.target : layout.Find(controls::kPathEdit).text;
}
}  // namespace

UnattendedOptions UnattendedOptionsFor(const CommandLine& line, const WindowLayout& layout) {
    UnattendedOptions options;
    options.targetFolder = TargetFolderOf(line, layout);
    options.force = line.force;
    options.noBackup = line.noBackup;
    options.rightsContext = RightsContextFor(line);
    return options;
}

int RunUnattended(const WindowLayout& layout, const ResourceSource& resources, FileSystem& files,
                  const Publisher& publisher, const ScriptRunner& runScript,
                  const UnattendedOptions& options) {
    std::FILE* const out = options.out;
    std::FILE* const err = options.err;
    ConsoleWindow window(layout, options.targetFolder, out);
    const AddOn addOn = AddOnOf(layout);
    ConsoleShell shell(runScript, options, files, addOn);
    GameBackup backup(out, err);
    InstallProcedure procedure(window, resources, files, shell, publisher, &backup);
    if (options.rights) {
        RightsContext context = options.rightsContext;
        // Set on a copy, whatever the caller put there, because there is nobody at a window to
        // take over from a restarted copy.
        context.unattended = true;
        procedure.CheckRightsWith(*options.rights, std::move(context));
    }
    // InstallError is caught ahead of the general handler because it alone carries a Reason() to
    // print. Both handlers flush `out` first, so that the error follows the progress lines already
    // printed.
    try {
        procedure.BitBtn1Click();
    } catch (const InstallError& e) {
        std::fflush(out);
        std::fprintf(err, "%s\n", e.what());
        if (!e.Reason().empty()) std::fprintf(err, "%s\n", ReasonLine(e.Reason()).c_str());
        return kExitInstallFailed;
    } catch (const std::exception& e) {
        std::fflush(out);
        std::fprintf(err, "%s\n", e.what());
        return kExitInstallFailed;
    }
    // A refusal is looked at first and ends the run without a summary; the shell has already
    // printed its reason.
    if (shell.refused() != 0) return shell.refused();
    if (!shell.launched()) return kExitOk;
    const InstallRun& run = shell.run();
    const bool undone =
        run.end == InstallRun::End::RolledBack || run.end == InstallRun::End::NotRolledBack;
    std::fflush(out);
    // The failure text goes out and is flushed before the summary is printed, which keeps the
    // summary last even when both streams share one console.
    std::fputs(ScriptFailureText(run.script, addOn.startFile).c_str(), err);
    if (undone) std::fprintf(err, "%s\n", RolledBackNotice(run).english.c_str());
    std::fflush(err);
    std::fprintf(out, "%s\n", InstallSummary(run, PortraitCount(addOn.catalogue)).english.c_str());
    std::fflush(out);
    // An undone install counts as failed even if the script itself reported no failure. The
    // script's own status is not passed on: a script that ended with 5 gives kExitScriptFailed
    // here, while RunScriptInConsole would return the 5.
    return undone || run.script.Failed() ? kExitScriptFailed : kExitOk;
}

RestoreOptions RestoreOptionsFor(const CommandLine& line, const WindowLayout& layout) {
    RestoreOptions options;
    options.targetFolder = TargetFolderOf(line, layout);
    options.rightsContext = RightsContextFor(line);
    return options;
}

// The steps go from refusing to acting: rights first, then a running install, and only then
// RestoreGame, so a refusal in this function comes before that call.
int RunRestore(const WindowLayout& layout, FileSystem& files, const RestoreOptions& options) {
    const std::string& targetFolder = options.targetFolder;
    std::FILE* const out = options.out;
    std::FILE* const err = options.err;
    if (options.rights) {
        const RightsVerdict verdict =
            CheckWriteRights(*options.rights, targetFolder, options.rightsContext);
        // The elevated copy has done the whole restore by now, so going on would do it a second
        // time.
        if (verdict.outcome == RightsVerdict::Outcome::Restarted) {
            std::fprintf(out, "The restore ran again with administrator rights (status %d).\n",
                         verdict.restartStatus);
            return verdict.restartStatus;
        }
        if (verdict.outcome == RightsVerdict::Outcome::NeedsAdmin) {
            std::fprintf(err, "%s\n", NeedsAdminRefusal(verdict).c_str());
            return kExitNeedsAdmin;
        }
    }
    const std::string& startFile = layout.Find(controls::kStartEdit).text;
    switch (FindEarlierInstall(files, targetFolder)) {
        case EarlierInstall::Running:
            std::fprintf(err, "%s\n", RunningInstallNotice(targetFolder).english.c_str());
            return kExitRestoreFailed;
        // A stopped install is no obstacle: its notice is printed and the restore goes on below.
        case EarlierInstall::Stopped:
            std::fprintf(out, "%s\n", StoppedInstallNotice(targetFolder).english.c_str());
            break;
        case EarlierInstall::None:
            break;
    }
    const std::vector<std::string> addOn =
        AddOnFiles(layout.Find(controls::kFilesList).items, startFile);
    DiskArchives archives(targetFolder);
    return RestoreGame(files, archives, targetFolder, addOn, startFile, out, err)
               ? kExitOk
               : kExitRestoreFailed;
}

}  // namespace installer
