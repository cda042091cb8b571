// Windows half of the administrator-rights calls of process.h, in a file of
// its own: the archive tools link process.h's other calls and need not
// import the shell for this one.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

#include "platform/common/platform_io.h"
#include "platform/process.h"
#include "platform/win32/utf16.h"

namespace platform {

using win32::Wide;

bool IsElevated() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const BOOL known =
        GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    CloseHandle(token);
    return known && elevation.TokenIsElevated != 0;
}

bool CanStartElevated() { return !IsWine(); }

ElevatedStart StartElevated(const std::vector<std::string>& args, int* status) {
    const std::wstring self = Wide(ExecutablePath());
    const std::wstring parameters = CommandLine(args);
    // Named explicitly, so that a relative target folder means the same
    // in the elevated copy.
    const std::wstring directory = Wide(CurrentDirectory());
    if (self.empty()) return ElevatedStart::Failed;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No error box of the shell's: the caller says what failed.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = self.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = directory.empty() ? nullptr : directory.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info))
        return GetLastError() == ERROR_CANCELLED ? ElevatedStart::Refused : ElevatedStart::Failed;
    if (info.hProcess) {
        if (status) {
            WaitForSingleObject(info.hProcess, INFINITE);
            DWORD code = 0;
            *status = GetExitCodeProcess(info.hProcess, &code) ? static_cast<int>(code) : -1;
        }
        CloseHandle(info.hProcess);
    } else if (status) {
        *status = -1;  // started, but the system gave no handle to wait on
    }
    return ElevatedStart::Started;
}

}  // namespace platform
