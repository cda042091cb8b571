// Windows half of folder.h: UTF-8 paths through the wide-character API, so
// that a game folder such as "Hráči" works whatever the ANSI code page.
#include <cstdio>
#include <string>

#include "platform/common/platform_io.h"
#include "platform/folder.h"
#include "platform/win32/utf16.h"

namespace platform {

using win32::Utf8;
using win32::Wide;

// CREATE_NEW makes a mode with 'x' fail on an existing name. The rest of such a mode is not passed
// on: the handle is opened for reading and writing whatever it says, and a failed one goes to
// OpenNewStream unchecked.
std::FILE* OpenStreamUtf8(std::string_view path, const char* mode) {
    if (std::string_view(mode).find('x') != std::string_view::npos) {
        return OpenNewStream(CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    return _wfopen(Wide(path).c_str(), Wide(mode).c_str());
}

std::optional<std::uint64_t> FileSize(std::string_view path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data))
        return std::nullopt;
    // A folder gives no size, just like a missing name, so a value here also means that the path
    // is not a folder.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
    // The cast comes before the shift, as shifting a 32-bit DWORD by 32 is undefined. High 1 and
    // low 5 give 4294967301.
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool FolderExists(std::string_view path) {
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so without the first test
    // a missing path would pass for a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool MakeFolder(std::string_view path) {
    if (CreateDirectoryW(Wide(path).c_str(), nullptr)) {
        RecordName(FileChange::Kind::MakeFolder, path);
        return true;
    }
    // Read at once, because FolderExists below makes a system call that can overwrite the last
    // error.
    const DWORD error = GetLastError();
    // The same error comes back when a plain file has the name, hence the second look. A folder
    // that was already there counts as success but is not recorded, since nothing changed.
    if (error == ERROR_ALREADY_EXISTS && FolderExists(path)) return true;
    FailWithSystemCode("make folder", path, error);
    return false;
}

bool RemoveEmptyFolder(std::string_view path) {
    if (Inject(Op::Remove, path)) return false;
    // The system refuses a folder that still has entries, so contents are not lost here.
    if (RemoveDirectoryW(Wide(path).c_str()) != 0) {
        RecordName(FileChange::Kind::RemoveFolder, path);
        return true;
    }
    FailWithSystem("remove folder", path);
    return false;
}

bool ReplaceFileUtf8(std::string_view from, std::string_view to) {
    if (Inject(Op::Rename, from)) return false;
    // Write-through holds the call back until the move is on the disk. Without
    // MOVEFILE_COPY_ALLOWED, a file cannot be moved to another volume this way: the call fails
    // instead.
    if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        FailWithSystem("rename", from);
        return false;
    }
    RecordName(FileChange::Kind::Rename, from, to, true);
    return true;
}

bool RemoveFileUtf8(std::string_view path) {
    if (Inject(Op::Remove, path)) return false;
    if (DeleteFileW(Wide(path).c_str()) == 0) {
        FailWithSystem("remove", path);
        return false;
    }
    RecordName(FileChange::Kind::Remove, path);
    return true;
}

std::optional<std::uint64_t> FreeSpace(std::string_view folder) {
    ULARGE_INTEGER available{};
    // The first figure is what the calling user may still use, which a quota can make smaller than
    // the free space of the volume.
    if (!GetDiskFreeSpaceExW(Wide(folder).c_str(), &available, nullptr, nullptr)) {
        FailWithSystem("free space", folder);
        return std::nullopt;
    }
    return available.QuadPart;
}

std::optional<std::vector<FolderEntry>> ListFolder(std::string_view folder) {
    const std::wstring pattern =
        Wide(JoinPath(folder.empty() ? std::string_view(".") : folder, "*"));
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    // Even an empty folder lists "." and "..": nothing at all means no folder.
    if (search == INVALID_HANDLE_VALUE) {
        FailWithSystem("list folder", folder);
        return std::nullopt;
    }
    std::vector<FolderEntry> entries;
    do {
        const std::wstring_view name = found.cFileName;
        // In a do-while, continue jumps to the condition, so the search still advances past the
        // two dot entries.
        if (name == L"." || name == L"..") continue;
        entries.push_back({Utf8(name), (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0});
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return entries;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    // No separator follows a colon: "C:" and "a" give "C:a", which is relative to the current
    // directory of that drive. An empty folder leaves the name alone, not rooted at a backslash.
    if (!path.empty() && path.back() != '\\' && path.back() != '/' && path.back() != ':')
        path += '\\';
    path += name;
    return path;
}

std::string FullPath(std::string_view path) {
    const std::wstring wide = Wide(path);
    // With no buffer the call returns the size needed, terminating null included; the second call
    // returns the length without it. For "C:\a" that is 5, then 4.
    const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return std::string(path);
    std::wstring full(n, L'\0');
    const DWORD written = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    // A result of n or more means the path no longer fits, as when another thread changed the
    // current directory between the calls. The path is then returned as it came.
    if (written == 0 || written >= n) return std::string(path);
    full.resize(written);
    return Utf8(full);
}

namespace {

FolderWrite WriteFailure(std::string_view folder, DWORD error) {
    FailWithSystemCode("write test", folder, error);
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_PRIVILEGE_NOT_HELD:
            return FolderWrite::Denied;
        case ERROR_WRITE_PROTECT:
            return FolderWrite::WriteProtected;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_DIRECTORY:
            return FolderWrite::Missing;
        default:
            return FolderWrite::Failed;
    }
}

}  // namespace

// The process id keeps two probing processes apart, and the attempt number steps over leftovers:
// process 1234 tries names ending in "1234-0.tmp", then "1234-1.tmp".
FolderWrite ProbeFolderWrite(std::string_view folder) {
    const std::string base = JoinPath(
        folder, std::string(kWriteProbePrefix) + std::to_string(GetCurrentProcessId()) + "-");
    // A name that exists already belongs to someone else: take the next.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name = Wide(base + std::to_string(attempt) + ".tmp");
        // Deleted by the system when closed, even when this process is
        // killed first; opening it so asks for the right to delete as well,
        // which the install needs to replace files.
        HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            // Only a taken name is worth another try; any other error would meet the next name
            // too, so it ends the probe.
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            return WriteFailure(folder, error);
        }
        CloseHandle(file);
        return FolderWrite::Writable;
    }
    // Reached when all 100 names were taken. The code is given outright, since the loop kept none.
    FailWithSystemCode("write test", folder, ERROR_FILE_EXISTS);
    return FolderWrite::Failed;
}

FileWrite ProbeFileWrite(std::string_view path) {
    const std::wstring name = Wide(path);
    // The mark first: Windows refuses to write such a file to everyone,
    // while Wine run by root would open it all the same.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        FailWithSystemCode("write test", path, ERROR_ACCESS_DENIED);
        return FileWrite::ReadOnly;
    }
    // OPEN_EXISTING neither creates nor truncates, and nothing is written, so the probe leaves the
    // contents as they were.
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return FileWrite::Writable;
    }
    const DWORD error = GetLastError();
    FailWithSystemCode("write test", path, error);
    // A missing file, or one that another program holds without sharing writes, ends up as Failed,
    // not Denied.
    return error == ERROR_ACCESS_DENIED ? FileWrite::Denied : FileWrite::Failed;
}

// Windows has no execute bit to set on a file, so there is nothing to do and nothing to fail.
bool MarkExecutable(std::string_view) { return true; }

}  // namespace platform
