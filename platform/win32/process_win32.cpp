// Windows half of process.h. Unlike the archive files (8-bit ANSI names, as
// the console gives them to the tools), these calls serve the installer,
// whose paths are UTF-8 texts from its window or its wide command line; they
// go through the wide-character API so that a folder such as "Hráči" works
// whatever the ANSI code page.
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/common/platform_io.h"
#include "platform/process.h"
#include "platform/win32/utf16.h"

namespace platform {

using win32::Utf8;
using win32::Wide;

namespace {

constexpr int kStartAttempts = 3;
// STATUS_DLL_INIT_FAILED: a process that ended before its own code ran.
constexpr DWORD kDllInitFailed = 0xC0000142;

// Quotes one argument the way CommandLineToArgvW and the C runtime read it
// back: backslashes are literal except before a double quote.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

}  // namespace

std::wstring CommandLine(const std::vector<std::string>& argv) {
    std::wstring line;
    for (const std::string& arg : argv) {
        if (!line.empty()) line += L' ';
        AppendQuoted(line, Wide(arg));
    }
    return line;
}

namespace {

// An inheritable copy of a standard handle; nullptr when there is none.
HANDLE Inheritable(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

// The system handle under a C stream; nullptr when the stream has none (a
// window program started without a console).
HANDLE HandleOf(std::FILE* stream) {
    const int fd = _fileno(stream);
    if (fd < 0) return nullptr;
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

}  // namespace

// The process heap keeps freed blocks for reuse already.
void KeepFreedMemory() {}

bool ChangeDirectory(std::string_view path) {
    return !path.empty() && SetCurrentDirectoryW(Wide(path).c_str()) != 0;
}

std::string CurrentDirectory() {
    const DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return {};
    std::wstring dir(n, L'\0');
    const DWORD written = GetCurrentDirectoryW(n, dir.data());
    if (written == 0 || written >= n) return {};
    dir.resize(written);
    return Utf8(dir);
}

std::string ExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    while (true) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return Utf8(path);
        }
        path.resize(path.size() * 2);
    }
}

bool FindProgram(std::string_view name) {
    if (name.empty()) return false;
    wchar_t found[MAX_PATH];
    return SearchPathW(nullptr, Wide(name).c_str(), L".exe", MAX_PATH, found, nullptr) != 0;
}

bool StandardStreamsAreConsole() {
    // Not _isatty: it holds for the NUL device as well.
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0 &&
           GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool IsWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool LaunchDetached(const std::vector<std::string>& argv, const LaunchOptions& options) {
    if (argv.empty()) return false;
    std::wstring line = CommandLine(argv);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    HANDLE output = nullptr;
    if (!options.outputPath.empty()) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        output = CreateFileW(Wide(options.outputPath).c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (output == INVALID_HANDLE_VALUE) return false;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output;
        startup.hStdError = output;
    }
    const DWORD flags =
        CREATE_NEW_PROCESS_GROUP | (options.newConsole ? CREATE_NEW_CONSOLE : DETACHED_PROCESS);
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, output != nullptr,
                                        flags, nullptr, nullptr, &startup, &process);
    if (output) CloseHandle(output);
    if (!started) return false;
    // Closing the handles does not end the process; we never wait for it.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

std::optional<int> RunProgram(const std::string& program, const std::vector<std::string>& argv) {
    std::wstring line = CommandLine(argv);
    // What the caller printed comes before what the program prints.
    std::fflush(nullptr);
    // The C library's streams, which may have been reopened on a console
    // after start-up, not the handles the process was started with.
    HANDLE input = Inheritable(HandleOf(stdin));
    HANDLE output = Inheritable(HandleOf(stdout));
    HANDLE error = Inheritable(HandleOf(stderr));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (output) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = input;
        startup.hStdOutput = output;
        startup.hStdError = error ? error : output;
    }
    std::optional<int> result;
    // A start can fail for a moment (Windows when its desktop heap runs
    // short, Wine under load): the program did not run, so it is tried
    // again. A program that is missing or no program is not.
    for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
        if (attempt > 1) Sleep(100 * (attempt - 1));
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(Wide(program).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                            nullptr, &startup, &process)) {
            const DWORD why = GetLastError();
            if (why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND ||
                why == ERROR_BAD_EXE_FORMAT || why == ERROR_EXE_MACHINE_TYPE_MISMATCH) {
                break;
            }
            continue;
        }
        CloseHandle(process.hThread);
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD status = 0;
        const BOOL known = GetExitCodeProcess(process.hProcess, &status);
        CloseHandle(process.hProcess);
        // Its libraries failed to start: the program itself never ran.
        if (known && status == kDllInitFailed && attempt < kStartAttempts) continue;
        // A fault's exception code (0xC0000005 and the like) is negative as
        // an int, as the command interpreter shows it.
        result = known ? static_cast<int>(status) : 255;
        break;
    }
    for (HANDLE h : {input, output, error}) {
        if (h) CloseHandle(h);
    }
    return result;
}

// The process's own environment block, which CreateProcessW hands on when
// it is given none; the C library's copy is not it.
bool SetEnvironmentValue(std::string_view name, const std::optional<std::string>& value) {
    return SetEnvironmentVariableW(Wide(name).c_str(), value ? Wide(*value).c_str() : nullptr) != 0;
}

std::optional<std::string> EnvironmentValue(std::string_view name) {
    const std::wstring key = Wide(name);
    const DWORD size = GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    // An empty value: 1 (its terminator) asked, 0 characters copied.
    const DWORD got = GetEnvironmentVariableW(key.c_str(), value.data(), size);
    if (got >= size) return std::nullopt;  // changed meanwhile
    value.resize(got);
    return Utf8(value);
}

}  // namespace platform
