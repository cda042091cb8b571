/*
 * Runs a batch script with scriptrun and turns the result into a closing text and an exit status.
 * RunScriptInConsole sends the add-on's start file through RunInstallScript, with RunScriptBuiltin
 * as its runner, and gives other scripts to RunScriptBuiltin directly. Both ways leave a
 * ScriptOutcome in an InstallRun, from which the text and the returned status follow.
 */
#include "installer/script_outcome.h"

#include "installer/install_transaction.h"
#include "installer/unattended.h"
#include "platform/process.h"
#include "scriptrun/interpreter.h"

namespace installer {

ScriptOutcome RunScriptBuiltin(const std::string& path, std::FILE* out) {
    const scriptrun::BatchResult result = scriptrun::RunBatchScript(path, out);
    ScriptOutcome outcome(result.exitCode);
    outcome.failedSteps = result.failedSteps;
    outcome.firstFailure = result.firstFailure;
    return outcome;
}

std::string ScriptFailureText(const ScriptOutcome& outcome, std::string_view script) {
    std::string text;
    const std::string name(script);
    // An unknown count reads as 0 here, so a run known by its exit status alone gives at most the
    // status line.
    if (const int failed = outcome.failedSteps.value_or(0); failed > 0) {
        text += name + ": " + std::to_string(failed) + (failed == 1 ? " step" : " steps") +
                " failed; the first: " + outcome.firstFailure + "\n";
    }
    if (outcome.status != 0)
        text += name + " ended with status " + std::to_string(outcome.status) + "\n";
    return text;
}

int RunScriptInConsole(const std::string& path, std::FILE* out, std::FILE* keyboard,
                       const AddOn* addOn) {
    InstallRun run;
    const bool install = addOn && path == addOn->startFile;
    if (install) {
        PlatformFileSystem files;
        const std::string folder = platform::CurrentDirectory();
        DiskArchives archives(folder);
        run = RunInstallScript(files, archives, folder, *addOn, RunScriptBuiltin, true, out, out);
    } else {
        run.script = RunScriptBuiltin(path, out);
    }
    const ScriptOutcome& outcome = run.script;
    const bool undone =
        run.end == InstallRun::End::RolledBack || run.end == InstallRun::End::NotRolledBack;
    const bool failed = outcome.Failed() || undone;
    // A plain script that went well ends silently; an install goes on, because its summary is due
    // either way.
    if (!failed && !install) return 0;
    // CR LF, as the interpreter ends its lines: one line each in a console.
    std::string text(1, '\n');
    text += ScriptFailureText(outcome, path);
    if (undone) {
        const Notice notice = RolledBackNotice(run);
        text += notice.czech + "\n" + notice.english + "\n";
    }
    if (install) {
        const Notice summary = InstallSummary(run, PortraitCount(addOn->catalogue));
        text += summary.czech + "\n" + summary.english + "\n";
    }
    if (keyboard && failed) text += "Press Enter to close this window.\n";
    // The insertion moves the '\n' to at + 1, so the search resumes at at + 2; a step of 1 would
    // find the same '\n' for ever.
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2)
        text.insert(at, 1, '\r');
    std::fputs(text.c_str(), out);
    if (keyboard && failed) {
        std::fflush(out);
        // EOF ends the wait too, since a closed input will never deliver an Enter.
        for (int c = 0; c != '\n' && c != EOF;) c = std::fgetc(keyboard);
    }
    std::fflush(out);
    if (!failed) return 0;
    // Failed steps or an undone install can come with status 0, which must not reach the caller as
    // success.
    return outcome.status != 0 ? outcome.status : kExitScriptFailed;
}

std::FILE* ConsoleKeyboard() { return platform::StandardStreamsAreConsole() ? stdin : nullptr; }

}  // namespace installer
