// POSIX half of the platform layer. Paths arrive in the Windows convention;
// every backslash becomes a forward slash just before the system call.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "../common/platform_io.h"
#include "file.h"

namespace platform {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string NativePath(std::string_view path) {
    std::string native(path);
    for (char& c : native) {
        if (c == '\\') c = '/';
    }
    return native;
}

std::FILE* OpenStream(std::string_view path, const char* mode) {
    return std::fopen(NativePath(path).c_str(), mode);
}

bool SeekStream(std::FILE* stream, std::int64_t offset, int whence) {
    return fseeko(stream, static_cast<off_t>(offset), whence) == 0;
}

std::int64_t TellStream(std::FILE* stream) { return static_cast<std::int64_t>(ftello(stream)); }

std::size_t ReadStreamAt(std::FILE* stream, std::int64_t position, void* buffer, std::size_t count) {
    const int fd = ::fileno(stream);
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, out + done, count - done, static_cast<off_t>(position) + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

bool RemoveFile(std::string_view path) {
    if (Inject(Op::Remove, path)) return false;
    return ::unlink(NativePath(path).c_str()) == 0;
}

bool ReplaceFile(std::string_view from, std::string_view to) {
    if (Inject(Op::Rename, from)) return false;
    // rename(2) replaces the target atomically.
    return ::rename(NativePath(from).c_str(), NativePath(to).c_str()) == 0;
}

bool SameFile(std::string_view a, std::string_view b) {
    struct stat sa {}, sb {};
    if (::stat(NativePath(a).c_str(), &sa) != 0 || ::stat(NativePath(b).c_str(), &sb) != 0) {
        return false;
    }
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool CanOpenForReading(std::string_view path) {
    std::FILE* stream = OpenStream(path, "rb");
    if (!stream) return false;
    std::fclose(stream);
    return true;
}

bool TempDirectory(std::string& directory) {
    const char* dir = std::getenv("TMPDIR");
    directory = (dir && *dir) ? dir : "/tmp";
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    return directory.size() <= 259;
}

bool CreateUniqueFile(const std::string& directory, std::string_view prefix, std::string& path) {
    std::string name = NativePath(directory);
    if (name.empty() || name.back() != '/') name += '/';
    name.append(prefix);
    name += "XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = ::mkstemp(buffer.data());
    if (fd < 0) return false;
    ::close(fd);
    path.assign(buffer.data());
    return true;
}

}  // namespace platform
