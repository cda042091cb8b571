// Buffered binary files, file-system calls and temporary names: the only
// door from the archive engine and the tools to the operating system.
//
// Paths are 8-bit strings in the Windows convention (a backslash separates
// folders). The POSIX layer accepts them unchanged and maps every backslash
// to a forward slash at the system call; names shown to users keep their
// backslashes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// Why the last call of this layer that failed on this thread failed, as
// the system said it (SQLite's OS layer keeps the same): the call, the
// path it was given and the system's code and text. Every call below that
// fails sets it, before anything else it does on the way out, and no call
// that succeeds clears it; read it right after the failing call, before a
// cleanup call that may fail in turn. Queries whose "no" is an answer
// (SameFile, IsDevice, FileSize, FolderExists, LinkCount) leave it alone.
struct Failure {
    std::string call;  // "open", "write", "rename", ... ; "(fault injected)" or
                       // "(killed)" appended for the test hook's faults
    std::string path;
    // errno on POSIX. On Windows the system's error code (GetLastError)
    // where the call has one, else the C library's errno.
    int code = 0;
    // The system's own text (strerror, FormatMessageW) in UTF-8, without a
    // trailing period or line break; empty when nothing failed yet.
    std::string text;
};
const Failure& LastFailure();
// LastFailure().text: "No space left on device", or empty when unknown.
std::string FailureReason();
// " (text)" for the end of a message of our own; empty when unknown.
std::string ReasonSuffix(const Failure& failure);
inline std::string ReasonSuffix() { return ReasonSuffix(LastFailure()); }
// The line of its own that follows a message whose bytes are fixed:
// "reason: text" (no line break); empty when unknown. Our programs print it
// on standard error.
inline constexpr std::string_view kReasonPrefix = "reason: ";
std::string ReasonLine(const Failure& failure);
// Prints ReasonLine(failure) and a line feed on `stream` when it is not empty.
void PrintReasonLine(std::FILE* stream, const Failure& failure);
// Puts back a failure kept earlier, for a caller whose cleanup after the
// failing call may have failed too. ClearFailure forgets it.
void RestoreFailure(const Failure& failure);
void ClearFailure();

// How a file is opened; the stdio mode each one stands for is in brackets.
enum class Mode {
    Read,          // existing file, reading only ("rb")
    Update,        // existing file, reading and writing, not truncated ("r+b")
    Create,        // created or truncated, writing ("wb")
    CreateUpdate,  // created or truncated, reading and writing ("w+b")
    // A new file only, reading and writing: fails when the name exists,
    // a symbolic link included, so no planted link is ever followed.
    CreateNew,
};

// A move-only handle on one binary file. The destructor closes the file and
// never throws; call Close() to learn whether written data reached the
// system. Files opened for writing are unbuffered: every Write is one
// write to the system, so a later write to another file can never reach
// the disk before it, and a kill loses nothing that Write accepted.
class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // An unopened File when the system refuses (check IsOpen()). A folder
    // is refused in every mode, as Windows refuses it (POSIX would read it
    // as an empty file): "Is a directory".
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
    // Flushes and asks the system to put the file's data on the disk
    // (fsync, FlushFileBuffers): what a power cut must not lose.
    bool Sync();
    // Cuts or extends the file to `length` bytes.
    bool Truncate(std::int64_t length);
    // Sets aside disk room for a file that will grow to `length` bytes,
    // its length unchanged, so that a full disk shows before the first
    // byte is overwritten. True where the system cannot be asked.
    bool Reserve(std::int64_t length);
    // Flushes and closes; false when anything written did not make it.
    bool Close();

private:
    static File Opened(std::FILE* stream, std::string_view path, Mode mode);
    void RecordWrite(std::int64_t at, const void* buffer, std::size_t count) const;

    File(std::FILE* stream, std::string path, std::uint64_t handle = 0)
        : stream_(stream), path_(std::move(path)), handle_(handle) {}
    std::FILE* stream_ = nullptr;
    std::string path_;          // as given, for the fault hook
    std::uint64_t handle_ = 0;  // the change recorder's number for it (0: not writable)
    bool unflushed_ = false;    // written since the last flush or seek (ReadAt must flush)
};

// Deletes a file. False when it could not be deleted.
bool RemoveFile(std::string_view path);

// Moves `from` to `to`, replacing `to` in one step when it exists: at every
// moment `to` names either its old or its new content.
bool ReplaceFile(std::string_view from, std::string_view to);

// A file written the safe way, in chunks: into a new file beside `path`
// ("NAME.part", else "NAME.2.part" ... "NAME.99.part", created new, so no
// existing file or link is followed), put on the disk first when `sync`,
// then renamed over `path` in one step by Commit. `path` names its old or
// its new content at every moment. The new file is removed on every way
// out but a successful Commit. `utf8`: the name is UTF-8 (the
// wide-character API on Windows).
enum class SafeWrite { Written, CannotCreate, CannotWrite, CannotReplace };
inline constexpr std::string_view kPartSuffix = ".part";
class ReplacingWriter {
public:
    ReplacingWriter(std::string_view path, bool sync, bool utf8 = false);
    ~ReplacingWriter();
    ReplacingWriter(const ReplacingWriter&) = delete;
    ReplacingWriter& operator=(const ReplacingWriter&) = delete;

    // False when no new file could be created (Commit then says so).
    bool IsOpen() const { return open_; }
    // The new file's name; while none could be created, the first one tried.
    const std::string& PartPath() const { return part_; }
    // False when the bytes did not reach the file; Commit then fails.
    bool Write(std::span<const std::uint8_t> bytes);
    // Syncs (when asked), closes and renames the new file over `path`. A
    // failed rename keeps the complete new file for another Commit (for a
    // caller that can free the target first); anything else that fails
    // removes it.
    SafeWrite Commit();

private:
    void Discard();  // closes and removes the new file

    std::string target_, part_;
    Failure failure_;  // why the new file could not be created or written
    File file_;
    bool sync_, utf8_;
    bool open_ = false, failed_ = false, closed_ = false, committed_ = false;
};

// All of `data` through a ReplacingWriter: on failure `path` is as it was
// and no new file remains.
SafeWrite WriteFileReplacing(std::string_view path, std::span<const std::uint8_t> data, bool sync,
                             bool utf8 = false);

// Renames `from` to `to` only when nothing is named `to`; never replaces.
// `utf8`: the names are UTF-8 (the wide-character API on Windows).
bool RenameNew(std::string_view from, std::string_view to, bool utf8 = false);

// The path under which the file that `path` names lives: when its last
// part is a symbolic link, the link's target as an absolute path (links
// resolved); otherwise `path` unchanged.
std::string FinalPath(std::string_view path, bool utf8 = false);

// How many names (hard links) the file has; 0 when the system cannot tell.
int LinkCount(std::string_view path, bool utf8 = false);

// True when the file exists and may be opened for reading.
bool CanOpenForReading(std::string_view path);

// True when both paths name one existing file (through links or different
// spellings too).
bool SameFile(std::string_view a, std::string_view b);

// True when the path names something that exists and is not an ordinary
// file or folder (a device such as /dev/null or NUL): it cannot be replaced
// by a rename and is written in place.
bool IsDevice(std::string_view path);

// Puts the folder entry of a file just created or renamed on the disk
// (POSIX needs an fsync of the folder; Windows does this with the file).
bool SyncFolderOf(std::string_view path);

// An exclusive lock on one file, held from Acquire until Release or
// destruction, and released by the system when the process ends however it
// ends. Other processes' Acquire waits for it. The lock is advisory: it
// does not keep any reader or writer out, only other lockers. Move-only.
class FileLock {
public:
    enum class Result { Locked, Busy, CannotOpen };

    FileLock() = default;
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Locks the file `path` names, waiting up to `wait` for another holder.
    // The lock is on the file the name leads to once it is held: a file
    // replaced by a rename meanwhile is locked anew.
    Result Acquire(std::string_view path, std::chrono::milliseconds wait, bool utf8 = false);
    bool IsHeld() const;
    void Release();

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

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
enum class Op { Open, Write, Flush, Rename, Remove, Sync, Truncate, Reserve };
using FaultHook = std::function<bool(Op op, std::string_view path)>;
void SetFaultHook(FaultHook hook);  // an empty hook switches injection off

// A simulated kill. Steps are the calls that change files: a Write, a
// Truncate, a Rename, a Remove and an Open that creates or truncates. With
// a kill point n, step n does half its work (a write: the first half of its
// bytes, anything else: nothing), and from then on every step, Flush and
// Sync fails without touching anything, as if the process had died there.
// Reading goes on. SetKillPoint(0) revives and only counts.
void SetKillPoint(std::int64_t step);
// Steps counted since the last SetKillPoint.
std::int64_t StepsTaken();
bool Killed();

// A recorder of every call that changed a file, with what it changed: what
// a power-cut test needs to rebuild the files as a cut at any moment would
// leave them. Each call is reported after the system did it (a refused or
// failed call changed nothing and is not reported); a write cut short
// reports the bytes that went. With no recorder set, the only cost is one
// test of an empty function per call. A call added to this layer that
// changes a file (a positional write, room reserved for a growing file)
// reports here too, or a power-cut test misses what it did.
struct FileChange {
    enum class Kind {
        Open,          // a file opened for writing (`handle`), or a new empty file
                       // made by name (handle 0); `created`: created or cut to 0
        Write,         // `bytes` at `offset`
        Resize,        // the file's length set to `offset` (a cut or an extension)
        Sync,          // the file's data and length put on the disk
        SyncFolder,    // the names in the folder of `path` put on the disk
        Rename,        // `path` moved to `target`; `replace`: an existing target may go
        Remove,        // the name `path` deleted
        Reserve,       // disk room set aside for `offset` bytes, the length unchanged
        MakeFolder,    // the folder `path` created (not reported when it existed)
        RemoveFolder,  // the empty folder `path` removed
    };
    Kind kind = Kind::Write;
    std::string path;  // as the caller gave it (backslashes not mapped)
    // The open handle a Write, Resize or Sync went through, numbered at its
    // Open: a file renamed while open is still written through it. 0 for
    // calls by name.
    std::uint64_t handle = 0;
    std::int64_t offset = 0;
    std::span<const std::uint8_t> bytes;  // valid during the call only
    std::string target;
    bool created = false;
    bool replace = false;
};
using ChangeRecorder = std::function<void(const FileChange& change)>;
void SetChangeRecorder(ChangeRecorder recorder);  // an empty one switches recording off

}  // namespace platform
