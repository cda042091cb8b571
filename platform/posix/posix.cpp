// POSIX half of the platform layer. Paths arrive in the Windows convention;
// every backslash becomes a forward slash just before the system call.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/common/platform_io.h"
#include "platform/file.h"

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
    // glibc's "x" is O_EXCL, which also refuses a symbolic link at the name.
    return std::fopen(NativePath(path).c_str(), mode);
}

bool SeekStream(std::FILE* stream, std::int64_t offset, int whence) {
    return fseeko(stream, static_cast<off_t>(offset), whence) == 0;
}

std::int64_t TellStream(std::FILE* stream) { return static_cast<std::int64_t>(ftello(stream)); }

std::int64_t StreamLength(std::FILE* stream) {
    struct stat info {};
    if (::fstat(::fileno(stream), &info) != 0) return -1;
    return static_cast<std::int64_t>(info.st_size);
}

std::size_t ReadStreamAt(std::FILE* stream, std::int64_t position, void* buffer,
                         std::size_t count) {
    const int fd = ::fileno(stream);
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, out + done, count - done,
                                    static_cast<off_t>(position) + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// The data and what finding it needs (the length, the blocks): a change's
// commit needs no timestamp on the disk, and skipping it spares a journal
// commit of the file system for a change made in place.
bool SyncStream(std::FILE* stream) { return ::fdatasync(::fileno(stream)) == 0; }

bool TruncateStream(std::FILE* stream, std::int64_t length) {
    return ::ftruncate(::fileno(stream), static_cast<off_t>(length)) == 0;
}

bool ReserveStream(std::FILE* stream, std::int64_t length) {
#ifdef __linux__
    const int fd = ::fileno(stream);
    for (;;) {
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) == 0) return true;
        if (errno == EINTR) continue;
        // A file system that cannot reserve is not a full disk.
        return errno != ENOSPC && errno != EDQUOT && errno != EFBIG;
    }
#else
    (void)stream;
    (void)length;
    return true;
#endif
}

bool RemoveFile(std::string_view path) {
    if (Step(Op::Remove, path) != StepVerdict::Go) return false;
    if (::unlink(NativePath(path).c_str()) != 0) return false;
    RecordName(FileChange::Kind::Remove, path);
    return true;
}

bool ReplaceFile(std::string_view from, std::string_view to) {
    if (Step(Op::Rename, from) != StepVerdict::Go) return false;
    // rename(2) replaces the target atomically.
    if (::rename(NativePath(from).c_str(), NativePath(to).c_str()) != 0) return false;
    RecordName(FileChange::Kind::Rename, from, to, true);
    return true;
}

namespace {
bool RenameNewNative(std::string_view from, std::string_view to) {
    const std::string source = NativePath(from), target = NativePath(to);
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link refuses an existing name
    // too, and one without hard links gets the plain check.
    if (::link(source.c_str(), target.c_str()) == 0) return ::unlink(source.c_str()) == 0;
    if (errno == EEXIST) return false;
    struct stat info {};
    if (::lstat(target.c_str(), &info) == 0) return false;
    return ::rename(source.c_str(), target.c_str()) == 0;
}
}  // namespace

bool RenameNew(std::string_view from, std::string_view to, bool) {
    if (Step(Op::Rename, from) != StepVerdict::Go) return false;
    if (!RenameNewNative(from, to)) return false;
    RecordName(FileChange::Kind::Rename, from, to, false);
    return true;
}

std::string FinalPath(std::string_view path, bool) {
    const std::string native = NativePath(path);
    struct stat info {};
    if (::lstat(native.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return std::string(path);
    char resolved[PATH_MAX];
    if (::realpath(native.c_str(), resolved) == nullptr) return std::string(path);
    return resolved;
}

int LinkCount(std::string_view path, bool) {
    struct stat info {};
    if (::stat(NativePath(path).c_str(), &info) != 0) return 0;
    return static_cast<int>(info.st_nlink);
}

bool IsDevice(std::string_view path) {
    struct stat info {};
    if (::stat(NativePath(path).c_str(), &info) != 0) return false;
    return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

bool SyncFolderOf(std::string_view path) {
    std::string folder = NativePath(path);
    const std::size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    if (ok) RecordName(FileChange::Kind::SyncFolder, path);
    return ok;
}

FileLock::~FileLock() { Release(); }

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        Release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool FileLock::IsHeld() const { return fd_ >= 0; }

void FileLock::Release() {
    // Closing the descriptor ends its flock.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

FileLock::Result FileLock::Acquire(std::string_view path, std::chrono::milliseconds wait, bool) {
    Release();
    // Tests make a lock that cannot be taken (a file system without locks).
    if (Inject(Op::Open, path)) return Result::CannotOpen;
    const std::string native = NativePath(path);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return Result::CannotOpen;
        // flock, not fcntl: an fcntl lock would end when any other
        // descriptor of the file in this process is closed.
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                ::close(fd);
                return Result::CannotOpen;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                ::close(fd);
                return Result::Busy;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The holder may have replaced the file (a compaction renames a new
        // one into place): the lock must be on the file the name leads to.
        struct stat held {
        }, named{};
        if (::fstat(fd, &held) == 0 && ::stat(native.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            fd_ = fd;
            return Result::Locked;
        }
        ::close(fd);
    }
}

bool SameFile(std::string_view a, std::string_view b) {
    struct stat sa {
    }, sb{};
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
    RecordName(FileChange::Kind::Open, path);
    return true;
}

}  // namespace platform
