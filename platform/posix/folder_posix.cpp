// POSIX half of folder.h: paths are bytes, backslashes mapped as in file.h.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "../common/platform_io.h"
#include "folder.h"

namespace platform {

std::FILE* OpenStreamUtf8(std::string_view path, const char* mode) {
    return OpenStream(path, mode);
}

std::optional<std::uint64_t> FileSize(std::string_view path) {
    struct stat st {};
    if (::stat(NativePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool FolderExists(std::string_view path) {
    struct stat st {};
    return ::stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolder(std::string_view path) {
    if (::mkdir(NativePath(path).c_str(), 0777) == 0) return true;
    return errno == EEXIST && FolderExists(path);
}

bool RemoveEmptyFolder(std::string_view path) {
    if (Inject(Op::Remove, path)) return false;
    return ::rmdir(NativePath(path).c_str()) == 0;
}

bool ReplaceFileUtf8(std::string_view from, std::string_view to) { return ReplaceFile(from, to); }

bool RemoveFileUtf8(std::string_view path) { return RemoveFile(path); }

std::optional<std::uint64_t> FreeSpace(std::string_view folder) {
    struct statvfs vfs {};
    if (::statvfs(NativePath(folder).c_str(), &vfs) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

}  // namespace platform
