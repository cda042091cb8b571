// ArchiveFile: the one owner of an archive on the disk. It holds the real
// file (a symbolic link at the name resolved), its lock, its undo journal
// and its working names, and it is the only code that writes an archive.
// Every name of a file thus finds the same journal under the same lock.
//
// Changes are made like a database pager makes them: writes and cuts are
// kept in memory (reads see them), and Commit puts them on the disk as one
// transaction: the undo journal is written whole, synced and named, then
// the file is changed and synced, then the journal is deleted (the commit).
// A kill or a power cut at any point leaves the old or the new content;
// the next Open of any name of the file rolls a half-made change back, but
// only onto the file the journal was written for.
//
// A scratch file (a packed archive's working copy) is the same without a
// journal or syncs: nothing outside the run relies on its content.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "file.h"
#include "reporter.h"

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
        // word about a second name, though a pending change is still
        // rolled back first.
        bool readOnly = false;
    };

    ArchiveFile() = default;
    ~ArchiveFile();
    ArchiveFile(ArchiveFile&& other) noexcept;
    ArchiveFile& operator=(ArchiveFile&& other) noexcept;
    ArchiveFile(const ArchiveFile&) = delete;
    ArchiveFile& operator=(const ArchiveFile&) = delete;

    // Opens the archive that `path` names: locks the file (waiting up to
    // the lock wait for another run), removes the working files that killed
    // runs left beside it, rolls back a change one of them left half made,
    // and opens the file for update, or for reading where the system or a
    // second name (hard link) rules changes out. False after the message;
    // messages name the file as `path` does.
    bool Open(std::string_view path, const Settings& settings, Reporter& messages);
    // Locks the archive at `path` for ReplaceWith without rolling anything
    // back (its whole content is about to be replaced). The file must exist.
    bool OpenToReplace(std::string_view path, const Settings& settings, Reporter& messages);
    // Puts `content` in place of the whole file as one transaction, then
    // removes every working file of the archive: a pending journal of a
    // killed run (it belongs to the content being replaced), a packed
    // archive's working copy, drafts.
    bool ReplaceWith(std::span<const std::uint8_t> content, Reporter& messages);
    // Creates the scratch file `path` holding `content`: a new file (an
    // existing name, a link included, fails), locked while open.
    bool CreateScratch(std::string_view path, std::span<const std::uint8_t> content,
                       const Settings& settings);
    // Drops uncommitted changes, closes the file and releases the lock.
    void Close();
    // Close, then deletes the file (a scratch file at the end of its run).
    bool CloseAndRemove();

    bool IsOpen() const { return file_.IsOpen(); }
    bool Writable() const { return writable_; }
    // The name the system calls use: links resolved.
    const std::string& RealPath() const { return real_; }

    // --- The content, uncommitted changes included -------------------------
    std::int64_t Length() const { return length_; }
    std::size_t ReadAt(std::int64_t position, void* buffer, std::size_t count);
    bool Write(std::int64_t position, const void* data, std::size_t count);
    // As Write, taking the bytes over instead of copying them.
    bool Write(std::int64_t position, std::vector<std::uint8_t>&& bytes);
    bool WriteZeros(std::int64_t position, std::size_t count);
    bool Truncate(std::int64_t length);
    bool Changed() const { return !segments_.empty() || length_ != base_ || cut_ != base_; }

    // --- Ending a change -----------------------------------------------------
    enum class Outcome {
        Committed,   // the new content is on the disk
        NotWritten,  // nothing on the disk changed; the change is dropped
        Undone,      // the change failed half-way and was rolled back
        Stuck,       // half made and not undone: the journal stays for the next open
    };
    // `shown`: the archive's name in messages.
    Outcome Commit(Reporter& messages, std::string_view shown);
    void Discard();

private:
    enum class Kind { Archive, Scratch };
    enum class Recovery { None, Restored, Unchanged, SetAside, Busy, Unreadable, Failed };

    bool Lock(std::string_view path, const Settings& settings, Reporter& messages,
              std::string_view shown);
    Recovery Recover(Reporter& messages, std::string_view shown);
    void RemoveLeftovers(bool replacing);
    bool Remove(const std::string& path) const;
    platform::File OpenFile(const std::string& path, platform::Mode mode) const;
    // The journal, drafted, synced and given its name.
    bool WriteJournal(const std::string& name, Reporter& messages);
    // Drops what the change would write over bytes the file already holds
    // (a header rewritten whole mostly repeats itself): only what differs
    // goes into the journal and onto the disk.
    void DropUnchanged();
    bool Apply();
    bool UndoFromJournal(const std::string& name);
    Outcome ApplyScratch();
    void Reset();

    Kind kind_ = Kind::Archive;
    Settings settings_;
    std::string real_;
    platform::File file_;
    platform::FileLock lock_;
    // Held on the journal from its draft to its deletion: a run that finds
    // it locked knows its run is still going.
    platform::FileLock journalLock_;
    bool writable_ = false;

    // Uncommitted changes: disjoint byte runs by position; `cut_` is the
    // shortest the file was cut to (bytes from there up to a later length
    // read as zeros unless written).
    std::map<std::int64_t, std::vector<std::uint8_t>> segments_;
    std::int64_t base_ = 0;    // the length on the disk
    std::int64_t length_ = 0;  // the length with the changes
    std::int64_t cut_ = 0;
};

}  // namespace archive
