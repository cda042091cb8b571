// POSIX half of process.h. Launches use a double fork: the intermediate child
// ends at once and is reaped here, so the launched program is adopted by
// init, never becomes a zombie of ours, and we never wait for it.
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#endif
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/file.h"
#include "platform/process.h"

extern char** environ;

namespace platform {

namespace {

// Leaves only standard input, output and error open, so that a detached
// process does not keep the parent's window-system connection (or any other
// descriptor) alive after the parent has gone.
void CloseInheritedDescriptors() {
    long max = ::sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536) max = 65536;
    for (int fd = 3; fd < max; ++fd) ::close(fd);
}

void StdinFromNull() {
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0 && null != 0) {
        ::dup2(null, 0);
        ::close(null);
    }
}

// Forks twice; `grandchild` runs in the new session and must not return.
// Returns false when the first fork fails.
template <typename Body>
bool ForkDetached(Body grandchild) {
    // Buffered output would otherwise be written a second time by the child.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::setsid();
        const pid_t inner = ::fork();
        if (inner == 0) grandchild();
        ::_exit(inner < 0 ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool ChangeDirectory(std::string_view path) { return ::chdir(NativePath(path).c_str()) == 0; }

void KeepFreedMemory() {
#if defined(__GLIBC__)
    // Blocks below the threshold come from the heap, and the heap keeps up to
    // the trim threshold of free memory at its top.
    constexpr int kKeep = 32 << 20;
    mallopt(M_MMAP_THRESHOLD, kKeep);
    mallopt(M_TRIM_THRESHOLD, 4 * kKeep);
#if UINTPTR_MAX > 0xFFFFFFFFu
    // The heap grown at once by two blocks just under the threshold and given
    // back to it, with the advice to back it by huge pages where the system
    // offers them on request: archive-sized buffers then cost a page fault
    // per 2 MiB, not per 4 KiB (on virtual machines a fault can cost 10-20
    // microseconds). Untouched, the space costs no memory.
    //
    // Only whole aligned 2 MiB ranges get huge pages, and the heap starts at
    // a random place: the blocks that come first, which a small run lives in
    // entirely, could lie below the first such boundary and fault page by
    // page. A block held up to the boundary, never touched beyond its own
    // first bytes, makes the free space begin there.
    constexpr std::size_t kBlock = kKeep - (1 << 20);
    constexpr std::uintptr_t kHuge = 2 << 20;
    // Where the next block would start, given back at once.
    void* probe = std::malloc(kBlock);
    if (probe == nullptr) return;
    const auto next = reinterpret_cast<std::uintptr_t>(probe);
    std::free(probe);
    const std::uintptr_t gap = (kHuge - next % kHuge) % kHuge;
    // A block's size field sits just before it: asking for 8 bytes less than
    // the gap makes the next block start at the boundary.
    static void* heldToBoundary = nullptr;
    if (gap > 64 && heldToBoundary == nullptr) heldToBoundary = std::malloc(gap - 8);
    void* first = std::malloc(kBlock);
    void* second = first ? std::malloc(kBlock) : nullptr;
    if (first && second) {
        const auto low = std::min(reinterpret_cast<std::uintptr_t>(first),
                                  reinterpret_cast<std::uintptr_t>(second));
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        const std::uintptr_t begin = (low + page - 1) / page * page;
        const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(::sbrk(0)) / page * page;
        if (end > begin) {
            ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
        }
    }
    std::free(second);
    std::free(first);
#endif
#endif
}

std::string CurrentDirectory() {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return {};
    return buffer;
}

std::string ExecutablePath() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return std::string(buffer, static_cast<std::size_t>(n));
}

bool FindProgram(std::string_view name) {
    if (name.empty()) return false;
    if (name.find('/') != std::string_view::npos)
        return ::access(std::string(name).c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/bin:/bin";
    while (true) {
        const std::size_t colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + std::string(name);
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

bool IsWine() { return false; }

bool IsElevated() { return ::geteuid() == 0; }

// No consent prompt starts a program as root here: the user runs it with
// sudo or as root, and the installer says so.
bool CanStartElevated() { return false; }

ElevatedStart StartElevated(const std::vector<std::string>&, int*) { return ElevatedStart::Failed; }

bool StandardStreamsAreConsole() { return ::isatty(0) == 1 && ::isatty(1) == 1; }

bool LaunchDetached(const std::vector<std::string>& argv, const LaunchOptions& options) {
    if (argv.empty()) return false;
    // Built before forking: the child only calls async-signal-safe functions.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::string log =
        options.outputPath.empty() ? std::string() : NativePath(options.outputPath);
    return ForkDetached([&] {
        StdinFromNull();
        if (!log.empty()) {
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
                if (fd > 2) ::close(fd);
            }
        }
        CloseInheritedDescriptors();
        ::execvp(args[0], args.data());
        ::_exit(127);
    });
}

std::optional<int> RunProgram(const std::string& program, const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // What the caller printed comes before what the program prints.
    std::fflush(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, NativePath(program).c_str(), nullptr, nullptr, args.data(), environ) !=
        0)
        return std::nullopt;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    // Without WUNTRACED the child has either exited or been killed.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

bool SetEnvironmentValue(std::string_view name, const std::optional<std::string>& value) {
    const std::string key(name);
    return (value ? ::setenv(key.c_str(), value->c_str(), 1) : ::unsetenv(key.c_str())) == 0;
}

std::optional<std::string> EnvironmentValue(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace platform
