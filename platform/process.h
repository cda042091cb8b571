// What the installer needs of the operating system besides files: the
// current directory, its own executable, and starting programs that it
// never waits for.
//
// Paths follow the same convention as file.h: backslashes are accepted and
// mapped on POSIX.
#pragma once

#include <functional>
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

// Starts `argv` (argv[0] looked up in the search path) in a session of its
// own and returns at once. The program outlives the caller, and no zombie
// is left behind. False when the process could not be created; whether the
// program itself started is not known.
bool LaunchDetached(const std::vector<std::string>& argv);

// Runs `work` in a detached child process (own session, standard output and
// error sent to `logPath`, or kept when it is empty) and returns at once.
// The child ends with work()'s result and never returns into the caller.
// The child must not touch state shared with the parent beyond files (no
// GUI calls).
bool RunDetached(const std::function<int()>& work, std::string_view logPath);

// Asks the memory allocator to keep freed blocks of up to 32 MiB for the
// next allocations instead of handing them back to the system: a tool that
// holds one archive-sized buffer after another then touches fresh pages once,
// not once per buffer. Where the allocator already does so, nothing changes.
void KeepFreedMemory();

}  // namespace platform
