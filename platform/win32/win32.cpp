// Windows half of the platform layer. Paths are 8-bit strings in the ANSI
// code page, exactly as the console hands them to the tools, so every call
// here is the narrow (A) variant and no name is converted.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// windows.h maps ReplaceFile to ReplaceFileA; ours is platform::ReplaceFile.
#undef ReplaceFile

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "platform/common/platform_io.h"
#include "platform/file.h"
#include "platform/win32/utf16.h"

namespace platform {

namespace {
// Standard output in binary mode, set before main(): the tools print their
// own lines with LF and the archive's messages with CR LF, and a text-mode
// stream would turn the latter into CR CR LF. In binary mode a redirected
// output is byte for byte the Linux output, and the console still shows every
// line as one line (it starts a new line at each LF).
const bool binaryStdout = [] {
    _setmode(_fileno(stdout), _O_BINARY);
    return true;
}();
}  // namespace

bool IsSeparator(char c) { return c == '\\'; }

std::string NativePath(std::string_view path) { return std::string(path); }

// An exclusive create ("x", which msvcrt's fopen lacks): CREATE_NEW fails
// on any existing name, a symbolic link included.
std::FILE* OpenNewStream(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "w+b");
    if (!stream) _close(fd);
    return stream;
}

bool IsExclusive(const char* mode) {
    return std::string_view(mode).find('x') != std::string_view::npos;
}

std::FILE* OpenStream(std::string_view path, const char* mode) {
    if (IsExclusive(mode)) {
        return OpenNewStream(CreateFileA(std::string(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    return std::fopen(std::string(path).c_str(), mode);
}

bool SeekStream(std::FILE* stream, std::int64_t offset, int whence) {
    return _fseeki64(stream, offset, whence) == 0;
}

std::int64_t TellStream(std::FILE* stream) { return _ftelli64(stream); }

std::int64_t StreamLength(std::FILE* stream) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    LARGE_INTEGER size{};
    if (handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(handle, &size)) return -1;
    return size.QuadPart;
}

std::size_t ReadStreamAt(std::FILE* stream, std::int64_t position, void* buffer,
                         std::size_t count) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (handle == INVALID_HANDLE_VALUE) return 0;
    // A read with an offset moves a synchronous handle's file pointer, which
    // the C library relies on for the stream's position: put it back.
    LARGE_INTEGER here{};
    if (!SetFilePointerEx(handle, LARGE_INTEGER{}, &here, FILE_CURRENT)) return 0;
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const std::uint64_t at = static_cast<std::uint64_t>(position) + done;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        const std::size_t left = count - done;
        const DWORD ask = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD got = 0;
        if (!ReadFile(handle, out + done, ask, &got, &where) || got == 0) break;
        done += got;
    }
    SetFilePointerEx(handle, here, nullptr, FILE_BEGIN);
    return done;
}

bool SyncStream(std::FILE* stream) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}

bool TruncateStream(std::FILE* stream, std::int64_t length) {
    return _chsize_s(_fileno(stream), length) == 0;
}

bool ReserveStream(std::FILE* stream, std::int64_t length) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (handle == INVALID_HANDLE_VALUE) return true;
    FILE_ALLOCATION_INFO info{};
    info.AllocationSize.QuadPart = length;
    if (SetFileInformationByHandle(handle, FileAllocationInfo, &info, sizeof info)) return true;
    const DWORD error = GetLastError();
    return error != ERROR_DISK_FULL && error != ERROR_HANDLE_DISK_FULL;
}

bool RemoveFile(std::string_view path) {
    if (Step(Op::Remove, path) != StepVerdict::Go) return false;
    if (DeleteFileA(std::string(path).c_str()) == 0) return false;
    RecordName(FileChange::Kind::Remove, path);
    return true;
}

bool ReplaceFile(std::string_view from, std::string_view to) {
    if (Step(Op::Rename, from) != StepVerdict::Go) return false;
    // Plain rename() refuses an existing target on Windows; MoveFileEx
    // replaces it in one step, and WRITE_THROUGH returns only once the move
    // is on disk.
    if (MoveFileExA(std::string(from).c_str(), std::string(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0)
        return false;
    RecordName(FileChange::Kind::Rename, from, to, true);
    return true;
}

namespace {
HANDLE OpenForQuery(std::string_view path, bool utf8, DWORD access = 0) {
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (utf8) {
        return CreateFileW(win32::Wide(path).c_str(), access, kShare, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    return CreateFileA(std::string(path).c_str(), access, kShare, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool FileIdentity(std::string_view path, BY_HANDLE_FILE_INFORMATION& info, bool utf8 = false) {
    HANDLE h = OpenForQuery(path, utf8);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return ok;
}
}  // namespace

bool RenameNew(std::string_view from, std::string_view to, bool utf8) {
    if (Step(Op::Rename, from) != StepVerdict::Go) return false;
    // Without MOVEFILE_REPLACE_EXISTING an existing target refuses the move.
    const bool moved = utf8 ? MoveFileExW(win32::Wide(from).c_str(), win32::Wide(to).c_str(),
                                          MOVEFILE_WRITE_THROUGH) != 0
                            : MoveFileExA(std::string(from).c_str(), std::string(to).c_str(),
                                          MOVEFILE_WRITE_THROUGH) != 0;
    if (moved) RecordName(FileChange::Kind::Rename, from, to, false);
    return moved;
}

std::string FinalPath(std::string_view path, bool utf8) {
    const DWORD attributes = utf8 ? GetFileAttributesW(win32::Wide(path).c_str())
                                  : GetFileAttributesA(std::string(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return std::string(path);
    HANDLE h = OpenForQuery(path, utf8);
    if (h == INVALID_HANDLE_VALUE) return std::string(path);
    std::string result(path);
    wchar_t buffer[32768];
    const DWORD length =
        GetFinalPathNameByHandleW(h, buffer, 32767, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(h);
    if (length == 0 || length >= 32767) return result;
    std::wstring wide(buffer, length);
    // "\\?\C:\..." and "\\?\UNC\server\..." back to the ordinary forms.
    if (wide.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        wide = L"\\\\" + wide.substr(8);
    } else if (wide.rfind(L"\\\\?\\", 0) == 0) {
        wide = wide.substr(4);
    }
    if (utf8) return win32::Utf8(wide);
    const int bytes =
        WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) return result;
    std::string ansi(static_cast<std::size_t>(bytes), '\0');
    BOOL lossy = FALSE;
    WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, ansi.data(), bytes, nullptr, &lossy);
    if (lossy) return result;  // not reachable through the ANSI API
    ansi.resize(static_cast<std::size_t>(bytes - 1));
    return ansi;
}

int LinkCount(std::string_view path, bool utf8) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!FileIdentity(path, info, utf8)) return 0;
    return static_cast<int>(info.nNumberOfLinks);
}

bool SameFile(std::string_view a, std::string_view b) {
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    if (!FileIdentity(a, ia) || !FileIdentity(b, ib)) return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

bool IsDevice(std::string_view path) {
    HANDLE h = CreateFileA(std::string(path).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    return type != FILE_TYPE_DISK;
}

// NTFS logs the folder entry with the file; FlushFileBuffers on the file
// covers it.
bool SyncFolderOf(std::string_view path) {
    RecordName(FileChange::Kind::SyncFolder, path);
    return true;
}

namespace {
// The lock covers one byte far beyond any archive: Windows locks keep every
// other handle, this process's own stream included, out of the bytes they
// cover, and data must stay readable and writable.
constexpr DWORD kLockOffsetHigh = 0x40000000;
}  // namespace

FileLock::~FileLock() { Release(); }

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        Release();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

bool FileLock::IsHeld() const { return handle_ != nullptr; }

void FileLock::Release() {
    if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));  // ends the lock
    handle_ = nullptr;
}

FileLock::Result FileLock::Acquire(std::string_view path, std::chrono::milliseconds wait,
                                   bool utf8) {
    Release();
    // Tests make a lock that cannot be taken (a file system without locks).
    if (Inject(Op::Open, path)) return Result::CannotOpen;
    const std::string name(path);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // Shared for deletion too, so that the holder can still replace the
        // file by a rename while others wait on it.
        HANDLE h = OpenForQuery(name, utf8, GENERIC_READ);
        if (h == INVALID_HANDLE_VALUE) return Result::CannotOpen;
        for (;;) {
            OVERLAPPED at{};
            at.OffsetHigh = kLockOffsetHigh;
            if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
                break;
            if (std::chrono::steady_clock::now() >= deadline) {
                CloseHandle(h);
                return Result::Busy;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        BY_HANDLE_FILE_INFORMATION held{}, named{};
        if (GetFileInformationByHandle(h, &held) && FileIdentity(name, named, utf8) &&
            held.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
            held.nFileIndexHigh == named.nFileIndexHigh &&
            held.nFileIndexLow == named.nFileIndexLow) {
            handle_ = h;
            return Result::Locked;
        }
        CloseHandle(h);
    }
}

bool CanOpenForReading(std::string_view path) {
    std::FILE* stream = OpenStream(path, "rb");
    if (!stream) return false;
    std::fclose(stream);
    return true;
}

bool TempDirectory(std::string& directory) {
    char buffer[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathA(sizeof buffer, buffer);
    // 0 is failure; a result beyond the buffer is the size it would need.
    if (length == 0 || length > 259) return false;
    directory.assign(buffer, length);
    return true;
}

bool CreateUniqueFile(const std::string& directory, std::string_view prefix, std::string& path) {
    char buffer[MAX_PATH] = {};
    // Unique number 0: the system picks the number and creates the file.
    if (GetTempFileNameA(directory.c_str(), std::string(prefix).c_str(), 0, buffer) == 0) {
        return false;
    }
    path.assign(buffer);
    RecordName(FileChange::Kind::Open, path);
    return true;
}

}  // namespace platform
