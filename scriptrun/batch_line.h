// How the command interpreter reads one line of a batch file, before any
// command runs: percent expansion, the command word, arguments, labels, and
// the forms of `echo`, `if` and FOR /F.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scriptrun/for_options.h"

namespace scriptrun {

// Batch-file percent expansion, done once per line before the line is
// parsed: "%%" becomes "%", %NAME% the environment variable's value (empty
// when unset), %0 to %9 and %* nothing (the script takes no parameters), a
// lone percent sign vanishes.
std::string ExpandPercents(std::string_view line);

// A command line split into arguments as the Windows C runtime does it:
// blanks separate, double quotes group and are dropped.
std::vector<std::string> SplitArguments(std::string_view line);

// The first word of a command (up to a blank) and what follows the blank.
struct CommandWords {
    std::string_view word;
    std::string_view rest;
};
CommandWords SplitCommandWord(std::string_view line);

// `echo` in its forms. "echo." and "echo:" print an empty line; the
// character after "echo" separates the text and is not printed.
struct EchoCommand {
    enum class Kind { Print, ShowState, SwitchOn, SwitchOff } kind = Kind::Print;
    std::string text;  // for Print, without its line end
};
// Nothing when the line is not an echo command.
std::optional<EchoCommand> ParseEcho(std::string_view line);

// FOR /F "options" %X in (set) DO command, and the plain FOR %X in (set) DO
// command, whose set is names (a name with a wildcard stands for the files
// it matches), parsed from what follows "for".
struct ForCommand {
    enum class Source { Command, String, Files, Names } source = Source::Files;
    ForOptions options;
    char variable = 'i';
    std::string set;   // the command, the string, or the file names
    std::string body;  // the command run per line
};
// Nothing on a syntax error.
std::optional<ForCommand> ParseForCommand(std::string_view text);

// `if` in the forms a batch file uses, parsed from what follows "if":
//   if [not] exist NAME COMMAND     NAME: a file or folder, wildcards allowed
//   if [not] errorlevel N COMMAND   true when the last result is N or more
//   if [not] TEXT1==TEXT2 COMMAND   true when both are the same, quotes removed
// (no /i, no other comparisons, no parenthesised blocks).
struct IfCommand {
    enum class Kind { Exist, ErrorLevel, Equal } kind = Kind::Exist;
    bool negate = false;
    std::string name;   // for Exist, quotes removed; for Equal, TEXT1
    std::string other;  // for Equal, TEXT2
    int level = 0;      // for ErrorLevel
    std::string command;
};
// Nothing on a syntax error.
std::optional<IfCommand> ParseIfCommand(std::string_view text);

// The label a line defines (":restore" -> "restore"); nothing when the line
// is no label.
std::optional<std::string_view> LabelOf(std::string_view line);

// The label that `goto` names, from what follows "goto": the first word, a
// leading colon dropped ("goto :eof" -> "eof"). Empty when none is given.
std::string_view GotoTarget(std::string_view text);

// The size of the file a path names; nothing when there is none.
using FileSizeOf = std::optional<std::uint64_t> (*)(std::string_view path);

// %X, %Y, ... in `body` replaced by the values of the loop variables, which
// follow one another from the declared letter on. Case matters. %~X is the
// value without surrounding quotes, and %~zX the size in bytes of the file
// that the value names (empty when there is none), which `fileSize` tells.
std::string SubstituteLoopVariables(std::string_view body, char first,
                                    const std::vector<std::string>& values,
                                    FileSizeOf fileSize = nullptr);

}  // namespace scriptrun
