// ZARiz: the in-memory view of one open BIG archive. It opens and validates
// an archive (unpacking a packed one into a working file beside it), finds
// and exports entries, imports files, rewrites the header and compacts. Every
// problem is reported on `messages`; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file.h"
#include "reporter.h"

namespace archive {

// One record of the entry table.
struct BigEntry {
    std::int32_t offset = 0;  // absolute position of the data in the working file
    std::int32_t size = 0;    // bytes stored (the compressed size for a compressed entry)
    std::string name;         // at most 259 characters
    std::uint32_t unpackedSize = 0;  // declared size when the data counts as compressed, else 0
    std::int32_t tablePos = 0;  // file position of the record's offset/size pair; 0 = not yet written
};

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
    void Close();
    // True while an archive is open; otherwise reports "Bigfile not open".
    bool IsOpen();
    int EntryCount() const;
    bool IsValidIndex(int index);
    // The entry, or a shared all-zero record after IsValidIndex's messages.
    // Its compression mark is read from the file on first use.
    BigEntry& EntryAt(int index);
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

    // --- State, for the tools and tests ----------------------------------
    bool ReadOnly() const { return readOnly; }
    const std::string& WorkName() const { return workName; }
    const std::string& PackedName() const { return packedName; }
    std::int32_t FileSize() const { return fileSize; }
    bool Modified() const { return modified; }
    // The whole table, every compression mark resolved.
    const std::vector<BigEntry>& Entries();

    // The message channel; its own output does nothing, listeners print.
    Reporter messages;

private:
    bool OpenArchive(std::string_view path);
    bool ReadTable(std::int64_t length, std::int32_t count);
    void CloseArchive();
    void Repack();
    void ResetClosed();
    // Opens workName for reading and writing, else for reading only, and sets
    // readOnly to match. False when neither works.
    bool ReopenWorkFile();
    bool ExportEntry(const BigEntry& entry, std::string_view destination);
    bool ImportFile(std::string_view internalfile, std::string_view sourcefile, bool compress);
    bool WriteHeaderImpl();
    bool RebuildImpl();
    bool FailHeader();
    void PatchArchiveSize();
    // The offset index: (offset, table position) of every placed entry,
    // sorted, so that gap and last-entry searches cost a binary search.
    void IndexBuild();
    void IndexMove(std::int32_t index, std::int32_t from, std::int32_t to);
    void IndexInsert(std::int32_t index, std::int32_t offset);
    void IndexErase(std::int32_t index, std::int32_t offset);
    // Compression marks are read lazily: an import needs none of the other
    // entries' marks, and reading them all costs a read per entry. A mark
    // still pending is resolved before anything reads it and before any
    // write that could change the first bytes of its entry's data, so the
    // result is that of reading every mark at open.
    void ResolveMark(std::size_t index);
    void ResolveAllMarks();
    // Resolves the pending marks whose 8 bytes overlap [from, to).
    void ResolveMarksIn(std::int64_t from, std::int64_t to);
    void ResolveMarksAt(const std::vector<std::int32_t>& indexes);
    // Writes over existing bytes, pending marks in that range resolved first.
    bool WriteOver(std::int64_t position, const void* data, std::size_t count);
    bool ZeroOver(std::int64_t position, std::size_t count);

    bool readOnly = true;
    platform::File file;
    std::vector<BigEntry> entries;
    std::string workName;    // empty = none
    std::string packedName;  // empty = a plain archive
    std::int32_t fileSize = 0;
    bool modified = false;

    std::vector<std::pair<std::int32_t, std::int32_t>> offsetIndex_;
    // Per entry: 1 while its compression mark has not been read.
    std::vector<std::uint8_t> markPending_;
    std::size_t pendingMarks_ = 0;
    // Set when a header rewrite failed; the close that follows must neither
    // rewrite the header again nor pack the working copy.
    bool headerFailed_ = false;
    // Set by a successful header rewrite, cleared by every other write and
    // by handing out a changeable record: the close then has nothing to add.
    bool headerCurrent_ = false;
};

// The order of the compaction: names compared with ASCII letters folded to
// lower case, bytes unsigned, a prefix before every longer name. Among equal
// names the order is that of a selection sort that swaps the smallest
// remaining entry into place (not a stable order). Returns table positions.
std::vector<std::int32_t> CompactionOrder(const std::vector<BigEntry>& entries);

}  // namespace archive
