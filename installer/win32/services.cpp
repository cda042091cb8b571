/*
 * Connects the installer's interfaces to Win32: payload bytes come from the executable's
 * resources, output files go through C streams opened with wide paths, and a batch file runs as a
 * child process whose exit status is returned. Text arrives as UTF-8 and is converted with Wide()
 * at the system call. The error box works together with a thread-wide hook that is set just before
 * the box and removed when the box is activated.
 */
#include "installer/win32/services.h"

#include <fcntl.h>
#include <io.h>

#include "installer/backup_texts.h"

namespace installer::win32 {

namespace {

// Owns the stream: Close() ends it and reports failures, while the destructor closes a stream left
// open and drops the result. Copying is disabled because two owners would close the same stream
// twice.
class WideOutputFile : public OutputFile {
public:
    explicit WideOutputFile(std::FILE* stream) : stream_(stream) {}
    ~WideOutputFile() override {
        if (stream_) std::fclose(stream_);
    }
    WideOutputFile(const WideOutputFile&) = delete;
    WideOutputFile& operator=(const WideOutputFile&) = delete;

    bool Write(std::span<const std::uint8_t> bytes) override {
        if (!stream_) return false;
        // An empty write succeeds without touching the stream; a short write, as on a full disk,
        // returns false.
        return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), stream_) == bytes.size();
    }
    bool Close() override {
        if (!stream_) return false;
        // Buffered bytes may first fail to reach the disk here, so both results count. The stream
        // is closed even after a failed flush, and the null pointer makes a later Write() or
        // Close() return false.
        const bool flushed = std::fflush(stream_) == 0;
        const bool closed = std::fclose(stream_) == 0;
        stream_ = nullptr;
        return flushed && closed;
    }

private:
    std::FILE* stream_;
};

// Renames the message box's Cancel button to "Abort" as the box opens; the
// system offers no OK + Abort pair of its own.
thread_local HHOOK abortHook = nullptr;

// Runs on the thread that opens the box. At HCBT_ACTIVATE the buttons exist, and wParam is the
// window being activated. The hook removes itself at once so that later windows keep their Cancel
// text.
LRESULT CALLBACK RenameCancelToAbort(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE) {
        SetDlgItemTextW(reinterpret_cast<HWND>(wParam), IDCANCEL, L"Abort");
        UnhookWindowsHookEx(abortHook);
        abortHook = nullptr;
        return 0;
    }
    return CallNextHookEx(abortHook, code, wParam, lParam);
}

// Makes a duplicate that a child process can inherit and leaves the original handle's inheritance
// unchanged. The caller closes the copy; null means there was nothing to duplicate or that it
// failed.
HANDLE Inheritable(HANDLE handle) {
    HANDLE copy = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

}  // namespace

// The returned bytes lie in the loaded executable, so there is nothing to free. A zero-length
// resource gives an empty span, which differs from nullopt for a missing one.
std::optional<std::span<const std::uint8_t>> RcdataResources::Find(std::string_view name) const {
    if (name.empty()) return std::nullopt;
    HRSRC found = FindResourceW(nullptr, Wide(name).c_str(), MAKEINTRESOURCEW(10));
    if (!found) return std::nullopt;
    HGLOBAL loaded = LoadResource(nullptr, found);
    const DWORD size = SizeofResource(nullptr, found);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes && size > 0) return std::nullopt;
    return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes), size);
}

std::unique_ptr<OutputFile> WideFileSystem::Create(const std::string& path) {
    std::FILE* stream = _wfopen(Wide(path).c_str(), L"wb");
    if (!stream) return nullptr;
    return std::make_unique<WideOutputFile>(stream);
}

// Returns the batch file's exit status, or -1 when the process could not be started.
int RunBatchFile(const std::string& path, std::FILE* out) {
    wchar_t comspec[MAX_PATH] = L"cmd.exe";
    const DWORD n = GetEnvironmentVariableW(L"ComSpec", comspec, MAX_PATH);
    // A result of 0 means no value, and MAX_PATH or more means the buffer was too small; both fall
    // back to cmd.exe.
    if (n == 0 || n >= MAX_PATH) lstrcpyW(comspec, L"cmd.exe");
    std::wstring line = L"\"" + std::wstring(comspec) + L"\" /c \"" + Wide(path) + L"\"";

    // Text still buffered here would otherwise appear after the child's output.
    std::fflush(out);
    HANDLE output = Inheritable(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out))));
    HANDLE input = Inheritable(GetStdHandle(STD_INPUT_HANDLE));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    // No console window of its own: the output goes where ours goes.
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    // The child has inherited its own handles by now, so these copies are closed whether or not it
    // started.
    if (output) CloseHandle(output);
    if (input) CloseHandle(input);
    if (!started) return -1;
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

bool BoxAdminRights::AskRestart(const std::string& folder) {
    // Yes is the default: the system's own consent prompt comes next.
    return MessageBoxW(owner_, Wide(RestartQuestionText(folder)).c_str(),
                       Wide(kQuestionCaption).c_str(), MB_YESNO | MB_ICONWARNING) == IDYES;
}

bool ShowErrorBox(HWND owner, const std::string& title, const std::string& text) {
    abortHook = SetWindowsHookExW(WH_CBT, RenameCancelToAbort, nullptr, GetCurrentThreadId());
    const int pressed =
        MessageBoxW(owner, Wide(text).c_str(), Wide(title).c_str(), MB_OKCANCEL | MB_ICONERROR);
    // Still set if the box failed before it was activated.
    if (abortHook) {
        UnhookWindowsHookEx(abortHook);
        abortHook = nullptr;
    }
    // Escape and the box's close button also yield IDCANCEL, so they count as Abort.
    return pressed == IDCANCEL;
}

}  // namespace installer::win32
