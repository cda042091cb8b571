// ZARiz: the in-memory view of one open BIG archive. It opens and validates
// an archive (unpacking a packed one into a working file beside it), finds
// and exports entries, imports files, rewrites the header and compacts. Every
// problem is reported on `messages`; nothing throws.
//
// What it promises about the files: an archive holds its old or its new
// content whatever stops a run. The archive on the disk belongs to an
// ArchiveFile, which locks it from Open to Close. Every changing operation
// is one change: each byte it writes goes through one write path into the
// ArchiveFile's uncommitted change, and the change ends with one commit
// (redo log synced and named, file written and synced, log deleted), or,
// when it fails, by dropping it. Compaction and re-packing are such changes too, written
// in place. The files are
// split by job: zariz_open (open, validate, read the table), zariz_lookup
// (entries by name and index, compression marks), zariz_export,
// zariz_close (close, re-pack), zariz_import (import, placement),
// zariz_header (header rewrite), zariz_rebuild (compaction) and
// zariz_write (the write path and the change boundary).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/archive_file.h"
#include "archive/byte_ranges.h"
#include "archive/entry_table.h"
#include "archive/reporter.h"
#include "platform/file.h"

namespace archive {

class ZARiz {
public:
    static constexpr float kVersion = 0.622f;

    ZARiz();
    // Closes the archive, writing back what was changed.
    virtual ~ZARiz();
    ZARiz(const ZARiz&) = delete;
    ZARiz& operator=(const ZARiz&) = delete;

    // --- Reading -----------------------------------------------------------
    // Closes whatever is open, then opens and validates `path`. An empty path
    // stands for "no name".
    bool Open(std::string_view path);
    // Writes back what was changed and closes. False when something that had
    // to be written back was not: a header, a changed packed archive that
    // could not be packed again, a change that could not be written whole.
    bool Close();
    // True while an archive is open; otherwise reports "Bigfile not open".
    bool IsOpen();
    int EntryCount() const;
    bool IsValidIndex(int index);
    // A copy of the entry, or an all-zero record after IsValidIndex's
    // messages. Its compression mark is read from the file on first use.
    BigEntry EntryAt(int index);
    // First entry whose name matches, ASCII letters compared without case; -1.
    int GetEntry(std::string_view name);
    // GetEntry with messages naming `verb` ("export", ...).
    int IndexOf(std::string_view name, const char* verb);
    bool ExportAt(int index, std::string_view destination);
    bool Export(std::string_view name, std::string_view destination);

    // --- Changing ------------------------------------------------------------
    bool Import(std::string_view internalfile, std::string_view sourcefile, bool compress);
    bool WriteEntryData(int index, std::span<const std::uint8_t> data);
    // 16 + sum of (name length + 9) + 3.
    std::int32_t HeaderLength() const;
    bool WriteHeader();
    // Compaction: entries sorted by name, each at the next multiple of 16.
    bool Rebuild();

    // --- Settings ------------------------------------------------------------
    // Whether changes are put on the disk (fsync) before they count as done,
    // so that a power cut too leaves old or new content. A kill needs no
    // sync. On by default.
    void SetDurable(bool on) { settings.durable = on; }
    // How long Open waits for another run to release the archive.
    void SetLockWait(std::chrono::milliseconds wait) { settings.lockWait = wait; }

    // --- State, for the tools and tests ----------------------------------
    bool ReadOnly() const { return readOnly; }
    const std::string& WorkName() const { return workName; }
    const std::string& PackedName() const { return packedName; }
    std::int32_t FileSize() const { return fileSize; }
    bool Modified() const { return modified; }
    // A copy of the whole table, every compression mark resolved.
    std::vector<BigEntry> Entries();

    // The message channel; its own output does nothing, listeners print.
    Reporter messages;

private:
    // What a write may cover: the header area (up to the aligned end of the
    // table), entry data (beyond the header and table on the disk, so also
    // where a grown table will reach), or anything (compaction).
    enum class Area { Header, Data, Whole };

    // Naming: a public call `X` checks its arguments and the object's state
    // and sets up the boundary (Guarded, or AsChange for a change); the work
    // it runs inside is `DoX`, which takes both as given. Where the work
    // comes in two kinds, a word after the name tells them apart
    // (DoRebuildInPlace, DoRebuildBeside). Work already inside a boundary
    // calls `DoX`; anything else calls `X`.

    // zariz_open
    bool DoOpen(std::string_view path);
    bool UnpackTo(std::int64_t& length, const std::string& archivePath, std::uint8_t (&head)[16]);
    // Decodes the 16 header bytes and reads the table from `file`; false
    // after the message when the archive is invalid.
    bool LoadTable(const std::uint8_t (&head)[16], std::int64_t length);
    bool ReadTable(std::int64_t length, std::int32_t count);
    // Reads the table again after a change was dropped.
    bool Reload();
    // zariz_lookup
    void ResolveMark(std::size_t index);
    void ResolveMarksAt(const std::vector<std::int32_t>& indexes);
    void ResolveMarksIn(std::int64_t from, std::int64_t to);
    // zariz_export
    bool DoExportAt(const BigEntry& entry, std::string_view destination);
    // zariz_close
    bool DoClose();
    bool Repack();
    void ResetClosed();
    // zariz_import
    bool DoImport(std::string_view internalfile, std::string_view sourcefile, bool compress);
    bool DoWriteEntryData(int index, std::span<const std::uint8_t> data);
    std::int64_t ChoosePlace(std::size_t index, std::int64_t length);
    // zariz_header
    bool DoWriteHeader();
    // Its steps.
    bool MoveOutOfHeader(std::int64_t headerEnd, std::vector<std::int32_t>& movers,
                         std::vector<ByteRange>& vacated);
    bool EncodeHeader(std::int64_t headerLength, std::vector<std::uint8_t>& block) const;
    bool ClearVacated(std::int64_t headerEnd, const std::vector<std::int32_t>& movers,
                      std::vector<ByteRange>& vacated);
    bool FailHeader();
    bool PatchArchiveSize();
    // zariz_rebuild
    bool DoRebuildInPlace();
    bool DoRebuildBeside();
    // "%s is readonly and can't be modified", with why the archive opened
    // for reading only as its reason.
    void ReportReadOnly();
    // The compacted table (`sorted`, offsets set) and the header block.
    bool PlanCompacted(std::vector<BigEntry>& sorted, std::vector<std::uint8_t>& block,
                       std::int64_t& length);
    // Streams the compacted archive through `put` (position, bytes), entry
    // by entry from the committed content, in ascending order.
    template <class Put>
    bool StreamCompacted(std::vector<BigEntry>& sorted, const std::vector<std::uint8_t>& block,
                         Put&& put);
    template <class Body>
    bool Guarded(const char* doing, std::string_view what, Body&& body);
    // zariz_write: runs `body` as one change:
    // commits what it wrote when it succeeds, drops it when it fails or
    // throws. Nested calls join the outer change.
    template <class Body>
    bool AsChange(const char* doing, std::string_view what, Body&& body);
    bool EndChange(bool ok);
    // The write path: every byte written to the open file goes through it.
    // Hands the bytes to the change's log, resolves the compression marks
    // it would change, and keeps entry data off the header on the disk.
    bool WriteAt(std::int64_t position, const void* data, std::size_t count, Area area);
    bool ZeroAt(std::int64_t position, std::size_t count, Area area);
    // Whether the write path may cover [position, end) of `area`.
    bool MayWrite(std::int64_t position, std::int64_t end, Area area);

    bool readOnly = true;
    // What is read and written: the archive, or a packed archive's working
    // copy (a scratch file), whose packed archive is `packedFile`.
    ArchiveFile file;
    ArchiveFile packedFile;
    EntryTable entries;
    std::string workName;    // empty = none
    std::string packedName;  // empty = a plain archive
    std::int32_t fileSize = 0;
    bool modified = false;

    // How `file` and `packedFile` are opened: the tools' 8-bit paths.
    ArchiveFile::Settings settings;
    int changeDepth = 0;
    // Set when a change could not be written whole (its log completes it
    // at the next open), or a header
    // rewrite failed: the archive counts as closed, and Close neither writes
    // a header nor packs the working copy.
    bool failed = false;
    // Set by a successful header rewrite, cleared by every other write and
    // by handing out a changeable record: the close then has nothing to add.
    bool headerCurrent = false;
};

// The order of the compaction: names compared with ASCII letters folded to
// lower case, bytes unsigned, a prefix before every longer name. Among equal
// names the order is that of a selection sort that swaps the smallest
// remaining entry into place (not a stable order). Returns table positions.
std::vector<std::int32_t> CompactionOrder(const std::vector<BigEntry>& entries);

}  // namespace archive
