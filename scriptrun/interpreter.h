// A stand-in for the Windows command interpreter, enough of it to run the
// add-on's install script with the meaning Windows gives it, on Linux and
// under Wine (whose own interpreter matches wildcards differently):
//   @echo off / on, echo TEXT, echo., labels, rem, empty lines,
//   FOR /F "options" %%i in ('command') DO command, FOR %%i in (names) DO
//   command, with %%~i and %%~zi (a file's size),
//   dir PATTERN /b, del NAME..., copy [/y] FROM [TO], rmdir / rd FOLDER...,
//   if [not] exist NAME COMMAND (FOLDER\ and FOLDER\nul: a folder only),
//   if [not] errorlevel N COMMAND,
//   if [not] TEXT1==TEXT2 COMMAND,
//   goto LABEL, goto :eof, exit [/b] [N],
//   programs of the current folder, found without regard to case and with
//   ".exe" supplied, each run to its end.
// A failing line reports what the interpreter would report and the script
// goes on; only `if errorlevel` looks at a result: a program's exit status,
// copy's 0 or 1, 9009 for a command that could not be started. The
// interpreter itself keeps count of the failures (BatchResult), so that
// whoever runs a script can tell a failed run from a good one.
//
// `copy` and `del` honour the lock that the archive tools hold on a file
// from open to close: before a file is replaced or deleted, the
// interpreter takes its lock, waiting as a second run of a tool waits, and
// the command fails when the lock cannot be had. A restore script run
// during an install thus waits for the tool that works on an archive.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scriptrun {

// `dir PATTERN /b`: the files and folders in `folder` whose names match
// `pattern` (wildcard.h), sorted the way an NTFS folder lists them
// (ignoring case).
std::vector<std::string> ListMatches(std::string_view folder, std::string_view pattern);

// The program file that the command word `command` starts, looked up in
// `folder` (or in the folder the word names): names compared ignoring case;
// a word ending in ".exe" or ".com" is tried as it is, then with ".exe",
// then with ".com" appended. The path, or nothing.
std::optional<std::string> FindProgram(std::string_view folder, std::string_view command);

// How a run of a batch file went.
struct BatchResult {
    // The number given to `exit` (0 without one); -1 when the file could
    // not be read or is being run by another process.
    int exitCode = 0;
    // Commands that failed: a program that exited with a status other than
    // 0 or could not be started, an unknown command, and a command of the
    // interpreter that reported an error (a syntax error, a file it could
    // not find, copy, delete or lock, a missing label). A line counts once;
    // so does each turn of a FOR loop.
    int failedSteps = 0;
    // The first of them: "line N: COMMAND" as it ran (a FOR loop's body
    // with its variables filled in), and a program's exit status.
    std::string firstFailure;
};

struct BatchOptions {
    // How long `copy` and `del` wait for another process's lock on a file,
    // and a script for another run of itself: as long as a second run of
    // an archive tool waits for the first.
    std::chrono::milliseconds lockWait{20000};
};

// Runs the text of a batch file in the current directory. Its lines end in
// CR LF or LF; a last line without a line end runs too. The interpreter's
// own output and its messages go to `out`; programs it starts inherit this
// process's standard output and error.
BatchResult RunBatch(std::string_view text, std::FILE* out, const BatchOptions& options = {});

// RunBatch on a file's content. The file is locked while it runs, so that a
// restore can tell that the install script is still running; a script
// that deletes its own file gives its lock up first. exitCode -1 (with a
// message on `out`) when the file cannot be read, or when another process
// holds its lock longer than the lock wait.
BatchResult RunBatchScript(const std::string& path, std::FILE* out,
                           const BatchOptions& options = {});

// The exit codes of RunBatch and RunBatchScript alone, as the command
// interpreter's status tells them.
int RunBatchText(std::string_view text, std::FILE* out);
int RunBatchFile(const std::string& path, std::FILE* out);

}  // namespace scriptrun
