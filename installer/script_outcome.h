// How a run of the install script went, as the installer reports it. Our
// own interpreter (scriptrun) counts the steps that failed; the system's
// command interpreter tells only its exit status, and the install script,
// which ends with a bare `exit`, makes that 0 whatever happened.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace installer {

struct ScriptOutcome {
    // From the exit status alone, as the system's interpreter reports a run.
    ScriptOutcome(int exitStatus = 0) : status(exitStatus) {}  // implicit on purpose

    int status = 0;
    // Known when our own interpreter ran the script: the steps that failed
    // and the first of them ("line N: COMMAND", with a program's status).
    std::optional<int> failedSteps;
    std::string firstFailure;

    bool Failed() const { return status != 0 || failedSteps.value_or(0) > 0; }
};

// Runs the batch file `path` from the current directory with our own
// interpreter, its output on `out`.
ScriptOutcome RunScriptBuiltin(const std::string& path, std::FILE* out);

// What went wrong, a line for the failed steps and one for a status other
// than 0, each naming `script`; "" when nothing failed.
std::string ScriptFailureText(const ScriptOutcome& outcome, std::string_view script);

struct AddOn;

// `--run-script FILE`, how the windows start the script in a console window
// of its own: runs it here with our own interpreter, its output on `out`;
// when it failed, prints ScriptFailureText and, with a `keyboard`, waits for
// Enter there, so that the window stays open until the player has read it.
// When FILE is `addOn`'s start file, it runs as the install's transaction
// in the current directory (install_transaction.h) and ends with what
// became of the game and the summary, in Czech and in English.
// The script's exit status, else kExitScriptFailed when a step failed.
int RunScriptInConsole(const std::string& path, std::FILE* out, std::FILE* keyboard,
                       const AddOn* addOn = nullptr);

// Standard input when standard input and output are a console, else
// nullptr: where RunScriptInConsole may wait.
std::FILE* ConsoleKeyboard();

}  // namespace installer
