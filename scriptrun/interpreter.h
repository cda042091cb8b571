// A stand-in for the Windows command interpreter, enough of it to run the
// add-on's install script with the meaning Windows gives it, on Linux and
// under Wine (whose own interpreter matches wildcards differently):
//   @echo off / on, echo TEXT, echo., labels, rem, empty lines,
//   FOR /F "options" %%i in ('command') DO command,
//   dir PATTERN /b, del NAME..., copy [/y] FROM [TO], rmdir / rd FOLDER...,
//   if [not] exist NAME COMMAND, if [not] errorlevel N COMMAND,
//   goto LABEL, goto :eof, exit [/b] [N],
//   programs of the current folder, found without regard to case and with
//   ".exe" supplied, each run to its end.
// A failing line reports what the interpreter would report and the script
// goes on; only `if errorlevel` looks at a result: a program's exit status,
// copy's 0 or 1, 9009 for a command that could not be started.
#pragma once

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

// Runs the text of a batch file in the current directory. Its lines end in
// CR LF or LF; a last line without a line end runs too. The interpreter's
// own output and its messages go to `out`; programs it starts inherit this
// process's standard output and error. Returns the number given to `exit`
// (0 without one).
int RunBatchText(std::string_view text, std::FILE* out);

// RunBatchText on a file's content; -1 (with a message on `out`) when the
// file cannot be read.
int RunBatchFile(const std::string& path, std::FILE* out);

}  // namespace scriptrun
