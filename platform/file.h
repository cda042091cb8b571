// Buffered binary files, file-system calls and temporary names: the only
// door from the archive engine and the tools to the operating system.
//
// Paths are 8-bit strings in the Windows convention (a backslash separates
// folders). The POSIX layer accepts them unchanged and maps every backslash
// to a forward slash at the system call; names shown to users keep their
// backslashes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// How a file is opened; the stdio mode each one stands for is in brackets.
enum class Mode {
    Read,          // existing file, reading only ("rb")
    Update,        // existing file, reading and writing, not truncated ("r+b")
    Create,        // created or truncated, writing ("wb")
    CreateUpdate,  // created or truncated, reading and writing ("w+b")
};

// A move-only handle on one buffered binary file. The destructor closes the
// file and never throws; call Close() to learn whether buffered data reached
// the disk.
class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // An unopened File when the system refuses (check IsOpen()).
    static File Open(std::string_view path, Mode mode);
    // As Open, for a UTF-8 path from the installer's window or command line:
    // the wide-character API on Windows, the same as Open on POSIX.
    static File OpenUtf8(std::string_view path, Mode mode);

    bool IsOpen() const { return stream_ != nullptr; }
    explicit operator bool() const { return IsOpen(); }

    bool Seek(std::int64_t position);
    bool SeekEnd();
    std::int64_t Tell() const;  // -1 when unknown
    // Length of the file; leaves the position where it was.
    std::int64_t Length();

    // Bytes actually read; fewer than asked at the end of the file or on error.
    std::size_t Read(void* buffer, std::size_t count);
    // Reads at `position` without moving the stream's position and without
    // refilling its buffer (one system call); pending writes are flushed
    // first. Bytes actually read.
    std::size_t ReadAt(std::int64_t position, void* buffer, std::size_t count);
    // True when every byte was handed to the system (or its buffer).
    bool Write(const void* buffer, std::size_t count);
    bool WriteZeros(std::size_t count);
    bool Flush();
    // Flushes and closes; false when anything written did not make it.
    bool Close();

private:
    File(std::FILE* stream, std::string path) : stream_(stream), path_(std::move(path)) {}
    std::FILE* stream_ = nullptr;
    std::string path_;  // as given, for the fault hook
    bool unflushed_ = false;  // written since the last flush or seek (ReadAt must flush)
};

// Deletes a file. False when it could not be deleted.
bool RemoveFile(std::string_view path);

// Moves `from` to `to`, replacing `to` in one step when it exists: at every
// moment `to` names either its old or its new content.
bool ReplaceFile(std::string_view from, std::string_view to);

// True when the file exists and may be opened for reading.
bool CanOpenForReading(std::string_view path);

// True when both paths name one existing file (through links or different
// spellings too).
bool SameFile(std::string_view a, std::string_view b);

// The system's folder for temporary files, without a trailing separator
// guarantee (as the system reports it).
bool TempDirectory(std::string& directory);

// Creates a new, empty file with a unique name beginning with `prefix` in
// `directory` and stores its full path.
bool CreateUniqueFile(const std::string& directory, std::string_view prefix, std::string& path);

// True for a character that separates folders in a path on this platform:
// the backslash everywhere, the forward slash too on POSIX.
bool IsSeparator(char c);

// The path as the system wants it (backslashes mapped on POSIX).
std::string NativePath(std::string_view path);

// --- Fault injection, for tests ------------------------------------------
// Every call of the kinds below asks the hook first; when it returns true
// the call fails as the system would have failed it, without side effects.
enum class Op { Open, Write, Flush, Rename, Remove };
using FaultHook = std::function<bool(Op op, std::string_view path)>;
void SetFaultHook(FaultHook hook);  // an empty hook switches injection off

}  // namespace platform
