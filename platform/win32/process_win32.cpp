// Windows half of process.h. Unlike the archive files (8-bit ANSI names, as
// the console gives them to the tools), these calls serve the installer,
// whose paths are UTF-8 texts from its window or its wide command line; they
// go through the wide-character API so that a folder such as "Hráči" works
// whatever the ANSI code page.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "process.h"

namespace platform {

namespace {

std::wstring Wide(std::string_view text) {
    if (text.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string Utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n,
                        nullptr, nullptr);
    return narrow;
}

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

bool LaunchDetached(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    std::wstring line;
    for (const std::string& arg : argv) {
        if (!line.empty()) line += L' ';
        AppendQuoted(line, Wide(arg));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS, nullptr, nullptr, &startup,
                        &process)) {
        return false;
    }
    // Closing the handles does not end the process; we never wait for it.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

bool RunDetached(const std::function<int()>&, std::string_view) {
    // Windows has no fork(): a function cannot continue in a child process.
    // The Windows installer launches the start file through the shell
    // instead, so nothing here calls this.
    return false;
}

}  // namespace platform
