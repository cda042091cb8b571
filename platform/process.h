// What the installer and the script runner need of the operating system
// besides files: the current directory, their own executable, and starting
// programs, waited for or not.
//
// Paths follow the same convention as file.h: backslashes are accepted and
// mapped on POSIX. On Windows, texts are UTF-8 and go through the
// wide-character API.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Makes `path` the process's current directory. False when the system refuses.
bool ChangeDirectory(std::string_view path);

// The process's current directory; empty when the system cannot tell.
std::string CurrentDirectory();

// Full path of the running program; empty when unknown.
std::string ExecutablePath();

// True when `name` is found as an executable in the search path.
bool FindProgram(std::string_view name);

// True when standard input and output both are a terminal (a console
// window): someone may be reading it, and can answer.
bool StandardStreamsAreConsole();

// True when this Windows program runs under Wine (its ntdll exports
// wine_get_version); always false on POSIX.
bool IsWine();

// True when this process runs with administrator rights: on Windows an
// elevated token (User Account Control), on POSIX the root user.
bool IsElevated();

// True when this system can start a program with administrator rights after
// the user's consent: Windows proper. Not POSIX, and not Wine, which has no
// User Account Control.
bool CanStartElevated();

enum class ElevatedStart {
    Started,
    Refused,  // the user declined at the system's consent prompt
    Failed,
};

// Starts this program again with administrator rights (Windows: the shell's
// "runas" verb, which asks the user) with `args`, in the current directory.
// With `status`, waits for it to end and stores its exit status.
ElevatedStart StartElevated(const std::vector<std::string>& args, int* status = nullptr);

struct LaunchOptions {
    // Standard output and error go to this file (created or truncated);
    // empty: they stay where the caller's go, or nowhere for a detached
    // Windows process.
    std::string outputPath;
    // Windows: the program gets a console window of its own. POSIX has no
    // such thing and ignores it.
    bool newConsole = false;
};

// Starts `argv` (argv[0] looked up in the search path, or a path) in a
// session of its own, standard input from nowhere, and returns at once. The
// program outlives the caller, and no zombie is left behind. False when the
// process could not be created; whether the program itself started is not
// known.
bool LaunchDetached(const std::vector<std::string>& argv, const LaunchOptions& options = {});

// Runs the program file `program` with the arguments `argv` (argv[0] is
// the name it is called by) and waits for its end. It inherits the caller's
// standard input, output and error. The program's exit status, or nothing
// when it could not be started. A program that dies of a fault has a status
// too: on Windows its exception code (negative as an int, as the command
// interpreter shows it), on POSIX 128 plus the signal, as shells give it.
std::optional<int> RunProgram(const std::string& program, const std::vector<std::string>& argv);

// Sets the variable `name` of this process's environment to `value`, or
// removes it when there is no value; the programs it starts afterwards
// inherit it. False when the system refuses.
bool SetEnvironmentValue(std::string_view name, const std::optional<std::string>& value);

// The value of the variable `name` of this process's environment; nothing
// when it is not set.
std::optional<std::string> EnvironmentValue(std::string_view name);

// Asks the memory allocator to keep freed blocks of up to 32 MiB for the
// next allocations instead of handing them back to the system: a tool that
// holds one archive-sized buffer after another then touches fresh pages once,
// not once per buffer. Where the allocator already does so, nothing changes.
void KeepFreedMemory();

}  // namespace platform
