// ArchiveFile: the one owner of an archive on the disk. It holds the real
// file (a symbolic link at the name resolved), its lock, its redo log and
// its working names, and it is the only code that writes an archive. Every
// name of a file thus finds the same log under the same lock.
//
// A change is made like a database pager makes it, with a write-ahead log
// (redo_log.h): its new bytes stream into the log's draft as they are
// written (reads see them through the change's overlay), and Commit puts
// them on the disk as one transaction: the draft gets its index and
// checksums, is synced and named `~NAME.log`, its folder is synced (the
// commit point), then the archive is written from the log and synced, and
// the log is deleted. A kill or a power cut at any point leaves the old or
// the new content: the next Open of any name of the file applies a named
// log forward, but only onto the file it was written for.
//
// Cost of a change: memory holds the overlay's index and 1 MB blocks, never
// the new content; the disk gets the changed bytes twice (log, archive)
// plus the log's index; three syncs (log, folder, archive). Bytes a write
// would put over identical bytes are left out of the log.
//
// The job is split by file: archive_file.cpp (states, content, commit),
// archive_leftovers.cpp (the lock and what killed runs left beside the
// archive), archive_recovery.cpp (a log or an old undo journal found at
// open), change_overlay (where the change's new bytes lie), redo_log (the
// log's format, writer, reader and file check).
//
// A scratch file (a packed archive's working copy) goes the same way
// without naming the log or syncing: nothing outside the run relies on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/change_overlay.h"
#include "archive/redo_log.h"
#include "archive/reporter.h"
#include "platform/file.h"

namespace archive {

class ArchiveFile {
public:
    struct Settings {
        // Put each commit on the disk (fsync) before it counts as done.
        bool durable = true;
        // How long to wait for another run that holds the file.
        std::chrono::milliseconds lockWait{20000};
        // Paths are UTF-8 (the installer's), else the tools' 8-bit paths.
        bool utf8 = false;
        // Only reads follow (a header copy): opened for reading, with no
        // word about a second name, though a pending log is still applied
        // first.
        bool readOnly = false;
    };

    // Where the owner stands; each step checks the state it expects.
    enum class State {
        Closed,      // no file
        Clean,       // open and locked, nothing uncommitted
        Changing,    // a change's new bytes are in the log's draft
        Logged,      // the log is named: the change is done, the archive is being written
        Unfinished,  // writing the archive failed: the log stays for the next open
    };

    ArchiveFile() = default;
    ~ArchiveFile();
    ArchiveFile(ArchiveFile&& other) noexcept;
    ArchiveFile& operator=(ArchiveFile&& other) noexcept;
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    // Opens the archive that `path` names: locks the file (waiting up to
    // the lock wait for another run), removes what killed runs left beside
    // it when that is provably theirs and redundant, applies a log one of
    // them left, and opens the file for update, or for reading where the
    // system or a second name (hard link) rules changes out. False after
    // the message; messages name the file as `path` does. `messages` must
    // outlive the open file.
    bool Open(std::string_view path, const Settings& settings, Reporter& messages);
    // Locks the archive at `path` for ReplaceWith without applying anything
    // (its whole content is about to be replaced). The file must exist.
    bool OpenToReplace(std::string_view path, const Settings& settings, Reporter& messages);
    // Puts `content` in place of the whole file as one transaction. A log
    // of a killed run goes first, and so does a packed archive's working
    // copy (an archive at a working name): both belong to the content
    // being replaced. Other files at those names stay.
    bool ReplaceWith(std::span<const std::uint8_t> content, Reporter& messages);
    // Creates the scratch file `path` holding `content`: a new file (an
    // existing name, a link included, fails), locked while open.
    bool CreateScratch(std::string_view path, std::span<const std::uint8_t> content,
                       const Settings& settings, Reporter& messages);
    // Drops uncommitted changes, closes the file and releases the lock.
    void Close();
    // Close, then deletes the file (a scratch file at the end of its run).
    bool CloseAndRemove();

    State CurrentState() const { return state_; }
    bool IsOpen() const { return state_ != State::Closed; }
    bool Writable() const { return writable_; }
    // Why an open archive is not writable: the settings asked for reading,
    // the system refused to open it for writing (RefusedWrite says why),
    // or it has a second name (hard link).
    enum class ReadOnlyCause { None, Asked, Refused, Links };
    ReadOnlyCause WhyReadOnly() const { return readOnlyCause_; }
    const platform::Failure& RefusedWrite() const { return refusedWrite_; }
    // The same as a reason for a message: the system's refusal, or the
    // second name; empty when the settings asked for reading.
    platform::Failure ReadOnlyReason() const;
    // The name the system calls use: links resolved.
    const std::string& RealPath() const { return real_; }

    // --- The content, uncommitted changes included -------------------------
    std::int64_t Length() const { return overlay_.Length(); }
    std::size_t ReadAt(std::int64_t position, void* buffer, std::size_t count);
    // The content as committed, whatever the change wrote since.
    std::size_t ReadCommittedAt(std::int64_t position, void* buffer, std::size_t count);
    // False when the bytes could not be put into the log's draft (after
    // the message).
    bool Write(std::int64_t position, std::span<const std::uint8_t> bytes);
    bool Write(std::int64_t position, const void* data, std::size_t count) {
        return Write(position, {static_cast<const std::uint8_t*>(data), count});
    }
    bool WriteZeros(std::int64_t position, std::size_t count);
    bool Truncate(std::int64_t length);
    bool Changed() const { return state_ == State::Changing; }

    // --- Ending a change -----------------------------------------------------
    enum class Outcome {
        Committed,   // the new content is on the disk
        NotWritten,  // nothing on the disk changed; the change is dropped
        Unfinished,  // the log is named but the archive was not written
                     // whole: the next open completes the change
    };
    Outcome Commit();
    void Discard();

private:
    enum class Kind { Archive, Scratch };
    enum class Recovery { None, Applied, Done, SetAside, Busy, Unreadable, Failed };

    // archive_leftovers.cpp
    bool Lock(std::string_view path, const Settings& settings, Reporter& messages);
    void RemoveLeftovers(bool replacing);
    void RemoveWorkingCopies(bool replacing);
    bool RemoveIfOurs(const std::string& name, bool (*ours)(const std::string&, bool));
    // archive_recovery.cpp
    Recovery Recover();
    Recovery ApplyLog(const std::string& name);
    Recovery RollBackUndoJournal(const std::string& name);
    bool SetAside(const std::string& name, const std::string& aside);
    // archive_file.cpp
    bool Expect(State state) const;
    bool StartChange();
    bool Append(std::int64_t position, std::span<const std::uint8_t> bytes);
    Outcome WriteThrough(const std::vector<LogRun>& runs);
    void DropDraft();
    bool Remove(const std::string& path) const;
    // Puts what was written to `file` on the disk (fsync) when the settings
    // ask for it and the file is an archive, else only flushes it.
    bool SyncOrFlush(platform::File& file) const;
    platform::File OpenFile(const std::string& path, platform::Mode mode) const;
    bool Exists(const std::string& path) const;
    std::string Shown() const { return shown_; }
    void Reset();

    Kind kind_ = Kind::Archive;
    State state_ = State::Closed;
    Settings settings_;
    Reporter* messages_ = nullptr;
    std::string shown_;  // the archive's name as the caller gave it
    std::string real_;
    platform::File file_;
    platform::FileLock lock_;
    bool writable_ = false;
    ReadOnlyCause readOnlyCause_ = ReadOnlyCause::None;
    platform::Failure refusedWrite_;

    // The change: its overlay, and the log's draft that holds its bytes,
    // locked from its creation to its deletion (a run that finds it locked
    // knows its run is still going).
    ChangeOverlay overlay_;
    platform::File draft_;
    std::string draftName_;
    platform::FileLock logLock_;
    std::int64_t draftEnd_ = 0;
    std::vector<std::uint8_t> compare_;  // a block of current bytes, kept between writes
};

}  // namespace archive
