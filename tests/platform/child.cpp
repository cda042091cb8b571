// The other process of the platform tests, started by RunProgram and
// LaunchDetached. Commands (the first argument):
//   exit N          ends with status N
//   die             ends at once the way a crash does: SIGKILL on POSIX,
//                   the access-violation code on Windows
//   args OUT ...    writes the arguments after OUT to the file OUT, each
//                   ended by a NUL, as this program received them
//   env OUT NAME    writes the value of NAME to OUT; status 3 when unset
//   lock FILE MS    takes FILE's lock, waiting up to MS milliseconds:
//                   status 0 locked, 1 busy, 2 cannot open
//   lock-and-die F  takes F's lock and dies holding it (status 1: not taken)
//   print TEXT      writes TEXT to standard output
// Arguments are UTF-8 on every system: Windows hands them over as UTF-16,
// which the C library's narrow argv would squeeze into the ANSI code page.
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include "platform/win32/utf16.h"
#else
#include <csignal>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/process.h"

namespace {

std::vector<std::string> Arguments(int argc, char** argv) {
    std::vector<std::string> args;
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 0; i < count; ++i) args.push_back(platform::win32::Utf8(wide[i]));
    LocalFree(wide);
#else
    args.assign(argv, argv + argc);
#endif
    return args;
}

[[noreturn]] void Die() {
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), 0xC0000005u);
#else
    std::raise(SIGKILL);
#endif
    std::abort();
}

bool WriteFile(const std::string& path, const std::string& text) {
    platform::File f = platform::File::OpenUtf8(path, platform::Mode::Create);
    return f && f.Write(text.data(), text.size()) && f.Close();
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = Arguments(argc, argv);
    const std::string command = args.size() > 1 ? args[1] : "";
    if (command == "exit" && args.size() > 2) return std::atoi(args[2].c_str());
    if (command == "die") Die();
    if (command == "args" && args.size() > 2) {
        std::string all;
        for (std::size_t i = 3; i < args.size(); ++i) all += args[i] + '\0';
        return WriteFile(args[2], all) ? 0 : 9;
    }
    if (command == "env" && args.size() > 3) {
        const auto value = platform::EnvironmentValue(args[3]);
        if (!value) return 3;
        return WriteFile(args[2], *value) ? 0 : 9;
    }
    if ((command == "lock" && args.size() > 3) || (command == "lock-and-die" && args.size() > 2)) {
        const auto wait =
            std::chrono::milliseconds(command == "lock" ? std::atoi(args[3].c_str()) : 0);
        platform::FileLock lock;
        switch (lock.Acquire(args[2], wait, true)) {
            case platform::FileLock::Result::Locked:
                if (command == "lock-and-die") Die();
                return 0;
            case platform::FileLock::Result::Busy:
                return 1;
            case platform::FileLock::Result::CannotOpen:
                return 2;
        }
    }
    if (command == "print" && args.size() > 2) {
        std::fputs(args[2].c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 9;
    }
    return 64;
}
