// A stand-in for the Windows command interpreter, enough of it to run the
// add-on's install script on Linux with the same meaning:
//   @echo off / on, echo TEXT, echo., labels, rem, empty lines,
//   FOR /F "options" %%i in ('command') DO command,
//   dir PATTERN /b, del NAME..., exit,
//   programs of the current folder, found without regard to case and with
//   ".exe" supplied, each run to its end.
// Results are never examined: a failing line reports what the interpreter
// would report and the script goes on.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scriptrun {

// The interpreter's file-name wildcards, ignoring case: `*` matches any run
// of characters; `?` matches one character, and a run of `?` at the end of
// the name part (before the last dot) or at the end of the extension may
// also match fewer characters, down to none. "?????.big" thus lists every
// ".big" file whose name part has one to five characters. A pattern without
// a dot is matched against the whole name, and its `?` never matches a dot.
bool MatchWildcard(std::string_view pattern, std::string_view name);

// `dir PATTERN /b`: the names in `folder` matching `pattern`, sorted the way
// an NTFS folder lists them (ignoring case).
std::vector<std::string> ListMatches(const std::string& folder, std::string_view pattern);

// The options string of FOR /F, e.g. "tokens=1,2 delims=.".
struct ForOptions {
    std::vector<int> tokens{1};  // ascending, distinct, 1-based
    bool rest = false;           // a trailing `*`: one more variable for the rest of the line
    std::string delims = " \t";
    char eol = ';';  // lines starting with it are skipped ('\0': none)
    int skip = 0;    // leading lines skipped
    bool usebackq = false;
};

// False on a malformed options string.
bool ParseForOptions(std::string_view text, ForOptions& options);

// The values of the loop's variables for one line, in variable order (a
// variable without a token gets ""), or nothing when the line yields no
// token at all or starts with the eol character.
std::optional<std::vector<std::string>> SplitForLine(std::string_view line,
                                                     const ForOptions& options);

// A command line split into arguments as the Windows C runtime does it:
// blanks separate, double quotes group and are dropped.
std::vector<std::string> SplitArguments(std::string_view line);

// The program file in `folder` that the command word `command` starts:
// names compared ignoring case; without ".exe" or ".com" the interpreter
// tries the word with ".exe", then ".com" appended. The full path, or
// nothing.
std::optional<std::string> FindProgram(const std::string& folder, std::string_view command);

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
