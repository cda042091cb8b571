// Command line and unattended mode. Besides the window the installer knows
// the switches of common Windows installers:
//   /S             install without a window
//   /D=FOLDER      the target folder; must come last and takes the rest of
//                  the command line unquoted, spaces included
// and on Linux also --silent and --target FOLDER.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "install_procedure.h"
#include "layout.h"

namespace installer {

struct CommandLine {
    bool silent = false;
    std::optional<std::string> target;  // replaces CestaEdit's text
    std::optional<std::string> runScript;  // internal: run this script here and exit
};

// Exit statuses of the unattended mode.
inline constexpr int kExitOk = 0;
inline constexpr int kExitInstallFailed = 1;  // a payload file or the current directory failed
inline constexpr int kExitUsage = 2;          // bad command line
inline constexpr int kExitScriptFailed = 3;   // the start file could not be run to its end

// Parses the arguments after the program name. nullopt and `error` set on a
// bad command line.
std::optional<CommandLine> ParseCommandLine(std::span<const std::string> args, std::string& error);

// Runs a batch file from the current directory, its output on `out`, and
// returns the runner's status.
using ScriptRunner = std::function<int(const std::string& path, std::FILE* out)>;

// The whole install without a window: one progress line per file on `out`,
// the start file run to its end through `runScript`, the thank-you text
// printed instead of shown, no website. Failures go to `err`. Returns one
// of the exit statuses above.
int RunUnattended(const WindowLayout& layout, const ResourceSource& resources, FileSystem& files,
                  const std::string& targetFolder, const Publisher& publisher,
                  const ScriptRunner& runScript, std::FILE* out, std::FILE* err);

}  // namespace installer
