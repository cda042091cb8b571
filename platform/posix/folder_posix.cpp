// POSIX half of folder.h: paths are bytes, backslashes mapped as in file.h.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/common/platform_io.h"
#include "platform/folder.h"
#include "platform/process.h"

namespace platform {

// A POSIX path is plain bytes to the system, so a UTF-8 name needs no conversion and the ordinary
// open serves both.
std::FILE* OpenStreamUtf8(std::string_view path, const char* mode) {
    return OpenStream(path, mode);
}

std::optional<std::uint64_t> FileSize(std::string_view path) {
    // stat follows symbolic links, so a link to a regular file yields the size of its target, and
    // a dangling link counts as missing.
    struct stat st {};
    if (::stat(NativePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool FolderExists(std::string_view path) {
    struct stat st {};
    return ::stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolder(std::string_view path) {
    // The process umask trims these permissions: 0777 under umask 022 makes a 0755 folder.
    if (::mkdir(NativePath(path).c_str(), 0777) == 0) {
        RecordName(FileChange::Kind::MakeFolder, path);
        return true;
    }
    // Kept at once, because the stat inside FolderExists may overwrite errno before FailWith
    // reports it.
    const int error = errno;
    // EEXIST also comes back when a plain file holds the name, so only a folder there counts as
    // success.
    if (error == EEXIST && FolderExists(path)) return true;
    FailWith("make folder", path, error);
    return false;
}

bool RemoveEmptyFolder(std::string_view path) {
    // Asked before rmdir, so an injected failure leaves the folder in place.
    if (Inject(Op::Remove, path)) return false;
    if (::rmdir(NativePath(path).c_str()) == 0) {
        RecordName(FileChange::Kind::RemoveFolder, path);
        return true;
    }
    FailWith("remove folder", path, errno);
    return false;
}

bool ReplaceFileUtf8(std::string_view from, std::string_view to) { return ReplaceFile(from, to); }

bool RemoveFileUtf8(std::string_view path) { return RemoveFile(path); }

std::optional<std::uint64_t> FreeSpace(std::string_view folder) {
    struct statvfs vfs {};
    if (::statvfs(NativePath(folder).c_str(), &vfs) != 0) {
        FailWith("free space", folder, errno);
        return std::nullopt;
    }
    // f_bavail leaves out blocks reserved for root and counts in units of f_frsize. Both are
    // widened first, since 2,000,000 blocks of 4096 bytes make 8,192,000,000, more than 32 bits
    // hold.
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

std::optional<std::vector<FolderEntry>> ListFolder(std::string_view folder) {
    // An empty name stands for the current directory; opendir would refuse an empty string.
    const std::string native = NativePath(folder.empty() ? std::string_view(".") : folder);
    DIR* dir = ::opendir(native.c_str());
    if (dir == nullptr) {
        FailWith("list folder", folder, errno);
        return std::nullopt;
    }
    std::vector<FolderEntry> entries;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        // A link to a regular file counts as a file. An entry that stat cannot examine, such as a
        // dangling link, is still listed, with isFile false.
        const bool isFile =
            ::stat((native + "/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode);
        entries.push_back({name, isFile});
    }
    ::closedir(dir);
    return entries;
}

// An empty folder adds no separator, so the name stays relative instead of landing in the root: ""
// and "x" give "x", "a\b" and "x" give "a/b/x".
std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string path = NativePath(folder);
    if (!path.empty() && path.back() != '/') path += '/';
    path += NativePath(name);
    return path;
}

// Joins text only: "." and ".." parts and links stay unresolved, so "..\x" in /home/u becomes
// "/home/u/../x".
std::string FullPath(std::string_view path) {
    const std::string native = NativePath(path);
    if (!native.empty() && native[0] == '/') return native;
    const std::string here = CurrentDirectory();
    // With no current directory to be had, the result stays relative, beginning "./".
    return JoinPath(here.empty() ? "." : here, native);
}

namespace {

// Records the failure under the folder's name, not the probe file's, and sorts the error code into
// the answer the caller gets.
FolderWrite WriteFailure(std::string_view folder, int error) {
    FailWith("write test", folder, error);
    switch (error) {
        case EACCES:
        case EPERM:  // also an immutable folder, which even root may not change
            return FolderWrite::Denied;
        case EROFS:
            return FolderWrite::WriteProtected;
        case ENOENT:
        // ENOTDIR means that some part of the path is not a folder, so the folder asked for cannot
        // exist either.
        case ENOTDIR:
            return FolderWrite::Missing;
        default:
            return FolderWrite::Failed;
    }
}

}  // namespace

FolderWrite ProbeFolderWrite(std::string_view folder) {
    const std::string base =
        JoinPath(folder, std::string(kWriteProbePrefix) + std::to_string(::getpid()) + "-");
    // A name that exists already belongs to someone else: take the next.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = base + std::to_string(attempt) + ".tmp";
        // O_EXCL makes the open fail on any existing name, links included, so the unlink below can
        // only meet a file made here.
        const int fd =
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            // Only a taken name is worth another try; other errors would meet the next name too.
            if (errno == EEXIST) continue;
            return WriteFailure(folder, errno);
        }
        ::close(fd);
        // The install replaces and deletes files too.
        return ::unlink(name.c_str()) == 0 ? FolderWrite::Writable : WriteFailure(folder, errno);
    }
    // Reached only when all 100 names, 0 to 99, were taken.
    FailWith("write test", folder, EEXIST);
    return FolderWrite::Failed;
}

FileWrite ProbeFileWrite(std::string_view path) {
    const std::string native = NativePath(path);
    // Without O_CREAT and O_TRUNC a missing file is not created and an existing one keeps its
    // content.
    const int fd = ::open(native.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return FileWrite::Writable;
    }
    const int error = errno;
    FailWith("write test", path, error);
    if (error != EACCES && error != EPERM) return FileWrite::Failed;
    // No write permission for anyone is the read-only mark; a write
    // permission that is refused all the same is a lack of rights.
    struct stat info {};
    // Mode 0444 has no write bit and gives ReadOnly; 0644 owned by another user gives Denied, as
    // does a file that stat cannot examine.
    if (::stat(native.c_str(), &info) == 0 && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return FileWrite::ReadOnly;
    return FileWrite::Denied;
}

bool MarkExecutable(std::string_view path) {
    const std::string native = NativePath(path);
    struct stat info {};
    if (::stat(native.c_str(), &info) != 0) {
        FailWith("mark executable", path, errno);
        return false;
    }
    // Execute for whoever may read it, as a compiler's output gets.
    const mode_t read = info.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
    // Each read bit sits two places above its execute bit: 0640 has read bits 0440, shifted 0110,
    // and becomes 0750.
    if (::chmod(native.c_str(), info.st_mode | (read >> 2)) == 0) return true;
    FailWith("mark executable", path, errno);
    return false;
}

}  // namespace platform
