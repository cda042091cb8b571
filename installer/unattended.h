// Command line and unattended mode. Besides the window the installer knows
// the switches of common Windows installers:
//   /S             install without a window
//   /D=FOLDER      the target folder; must come last and takes the rest of
//                  the command line unquoted, spaces included
//   /force         install into a folder that lacks the game's archives
//   /nobackup      install when the game's files cannot be backed up
//   /restore       put the game's files back from the backup (backup.h)
// and on Linux also --silent, --target FOLDER, --force, --no-backup and
// --restore.
// Also:
//   --interpreter builtin|system
//                  who runs the start file: our own interpreter (scriptrun),
//                  or the system's (Windows: the shell launch, or cmd in
//                  unattended mode). Without it the Windows installer takes
//                  its own under Wine, whose cmd matches wildcards unlike
//                  Windows, and the system's elsewhere; Linux has only its own.
//   --run-script FILE
//                  run FILE with our own interpreter here and exit (how the
//                  installers start the script in a process of its own).
//   --elevated-restart
//                  this copy was started with administrator rights by the
//                  installer itself (admin_rights.h); the window starts the
//                  install at once, and nothing offers a restart again.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "installer/install_procedure.h"
#include "installer/layout.h"
#include "installer/script_outcome.h"

namespace installer {

enum class ScriptInterpreter { Builtin, System };

struct CommandLine {
    bool silent = false;
    std::optional<std::string> target;     // replaces CestaEdit's text
    std::optional<std::string> runScript;  // run this script here and exit
    std::optional<ScriptInterpreter> interpreter;
    bool force = false;     // a folder without the game's archives is installed into all the same
    bool noBackup = false;  // a failed backup does not stop the install
    bool restore = false;   // restore instead of installing
    bool elevatedRestart = false;  // started elevated by a first copy of the installer
};

// The interpreter a Windows installer uses: the one asked for, else its own
// under Wine and the system's on Windows proper.
ScriptInterpreter ChooseInterpreter(const CommandLine& line, bool underWine);

// Exit statuses of the unattended mode.
inline constexpr int kExitOk = 0;
inline constexpr int kExitInstallFailed = 1;  // a payload file or the current directory failed
inline constexpr int kExitUsage = 2;          // bad command line
// The start file could not be run to its end, ended with a status other
// than 0, or (run by our own interpreter) some of its steps failed, which
// puts the game back where a backup was made (install_transaction.h); also
// a packed portrait archive, and an install running in the folder now.
inline constexpr int kExitScriptFailed = 3;
inline constexpr int kExitNotGameFolder = 4;  // the folder lacks the game's archives (no /force)
inline constexpr int kExitNoBackup = 5;       // the backup could not be made (no /nobackup)
// The restore refused or failed, or a stopped install could not be put back.
inline constexpr int kExitRestoreFailed = 6;
// Writing the folder needs administrator rights, or a game file is marked
// read-only.
inline constexpr int kExitNeedsAdmin = 7;

// Parses the arguments after the program name. nullopt and `error` set on a
// bad command line.
std::optional<CommandLine> ParseCommandLine(std::span<const std::string> args, std::string& error);

// How a run with this command line checks its rights (admin_rights.h): /S
// never restarts, and the restart gets the switches that make it do the
// same (/restore, --interpreter); a restore waits for it.
RightsContext RightsContextFor(const CommandLine& line);

// Runs a batch file from the current directory, its output on `out`, and
// tells how it went (a runner that returns an int tells its status alone).
using ScriptRunner = std::function<ScriptOutcome(const std::string& path, std::FILE* out)>;

// What the command line asks of an install without a window
// (UnattendedOptionsFor), and where its lines go.
struct UnattendedOptions {
    std::string targetFolder;
    bool force = false;     // /force: yes to installing into a folder without the game's archives
    bool noBackup = false;  // /nobackup: yes to installing without a backup
    // With `rights`, a folder that may not be written stops the install
    // first, never with a restart (whatever `rightsContext` says).
    AdminRights* rights = nullptr;
    RightsContext rightsContext;
    // The script runner is our own interpreter, and the script runs as one
    // transaction where a backup was made (install_transaction.h).
    bool transaction = false;
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

// The options of `line`; its target folder, else the window's default one
// in `layout`. No rights check, no transaction.
UnattendedOptions UnattendedOptionsFor(const CommandLine& line, const WindowLayout& layout);

// The whole install without a window: the folder check and the backup (a
// line per backed-up file), one progress line per payload file on `out`,
// the start file run to its end through `runScript`, the thank-you text
// printed instead of shown, no website. Failures go to `err`, those of the
// script as ScriptFailureText. Returns one of the exit statuses above. An
// earlier install that stopped half-way is put back first, with or without
// a transaction. The last line on `out` is the player's summary
// (InstallSummary).
int RunUnattended(const WindowLayout& layout, const ResourceSource& resources, FileSystem& files,
                  const Publisher& publisher, const ScriptRunner& runScript,
                  const UnattendedOptions& options);

struct AddOn;
// The add-on that the window's layout carries: its catalogue and start file.
AddOn AddOnOf(const WindowLayout& layout);

// What the command line asks of the restore (RestoreOptionsFor), and
// where its lines go.
struct RestoreOptions {
    std::string targetFolder;
    // With `rights`, first the rights check in `rightsContext`.
    AdminRights* rights = nullptr;
    RightsContext rightsContext;
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

// The options of `line`; its target folder, else the window's default one
// in `layout`. No rights check.
RestoreOptions RestoreOptionsFor(const CommandLine& line, const WindowLayout& layout);

// The restore of the game folder (restore.h) with the archives on the disk:
// kExitOk or kExitRestoreFailed; it refuses while an install runs there. The rights check:
// kExitNeedsAdmin, or when an elevated copy did the restore, its status.
int RunRestore(const WindowLayout& layout, FileSystem& files, const RestoreOptions& options);

}  // namespace installer
