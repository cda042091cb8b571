// The entry table of an open archive: the records in table order, an index
// of their data offsets for the placement queries, and the compression
// marks that are still to be read. It knows nothing of files: the archive
// object reads marks and writes data, and tells the table what it did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/byte_ranges.h"

namespace archive {

// The name of a record: text without zero bytes, at most 259 characters.
// A table may hold tens of millions of records, and loading one costs a
// name per record, so a name takes 16 bytes (a std::string takes 32) and
// names of up to 15 characters, which is nearly all of them, live in those
// bytes without an allocation of their own.
class EntryName {
public:
    EntryName() = default;
    EntryName(std::string_view text) { Assign(text); }
    EntryName(const char* text) { Assign(text); }
    EntryName(const std::string& text) { Assign(text); }
    EntryName(const EntryName& other) { Assign(other.view()); }
    EntryName& operator=(const EntryName& other) {
        if (this != &other) Assign(other.view());
        return *this;
    }
    EntryName(EntryName&& other) noexcept { Swap(other); }
    EntryName& operator=(EntryName&& other) noexcept {
        Swap(other);
        return *this;
    }
    ~EntryName() { Release(); }

    const char* c_str() const { return OnHeap() ? Heap() : bytes_; }
    const char* data() const { return c_str(); }
    std::size_t size() const { return std::strlen(c_str()); }
    bool empty() const { return c_str()[0] == '\0'; }
    const char* begin() const { return c_str(); }
    const char* end() const { return c_str() + size(); }
    std::string_view view() const { return c_str(); }
    operator std::string_view() const { return view(); }
    operator std::string() const { return std::string(view()); }

    friend bool operator==(const EntryName& a, const EntryName& b) { return a.view() == b.view(); }
    friend std::ostream& operator<<(std::ostream& out, const EntryName& name) {
        return out << name.view();
    }

private:
    static constexpr std::size_t kBytes = 16;
    // A name in place ends with a zero byte at or before the last byte, so a
    // non-zero last byte marks a name on the heap, whose pointer the first
    // bytes then hold.
    bool OnHeap() const { return bytes_[kBytes - 1] != '\0'; }
    char* Heap() const {
        char* heap = nullptr;
        std::memcpy(&heap, bytes_, sizeof heap);
        return heap;
    }
    void Assign(std::string_view text);
    void Release() noexcept;
    void Swap(EntryName& other) noexcept;

    char bytes_[kBytes] = {};
};
static_assert(sizeof(EntryName) == 16);

// One record of the entry table, as the archive object hands it out: a copy
// made from the table's compact storage.
struct BigEntry {
    std::int32_t offset = 0;         // absolute position of the data in the working file
    std::int32_t size = 0;           // bytes stored (the compressed size for a compressed entry)
    EntryName name;                  // at most 259 characters
    std::uint32_t unpackedSize = 0;  // declared size when the data counts as compressed, else 0
    std::int32_t tablePos =
        0;  // file position of the record's offset/size pair; 0 = not yet written
};

// An entry created by an import that has neither data nor a record on disk.
inline bool IsUnplaced(const BigEntry& entry) { return entry.offset == 0 && entry.tablePos == 0; }

class EntryTable {
public:
    // Takes records as read from a file, in table order; the marks of
    // entries of 8 bytes or more are pending, all others are 0.
    void Assign(const std::vector<BigEntry>& entries);
    // Room for `records` records, so that loading a table copies none.
    void Reserve(std::size_t records);
    // Appends a record read from the table on disk (see Assign).
    void Load(std::int32_t offset, std::int32_t size, std::string_view name);
    void Clear();

    std::size_t Size() const { return records_.size(); }
    bool Empty() const { return records_.empty(); }
    // A copy of entry i; the fields below read it without one.
    BigEntry operator[](std::size_t i) const;
    std::vector<BigEntry> Entries() const;
    std::int32_t Offset(std::size_t i) const { return records_[i].offset; }
    std::int32_t DataSize(std::size_t i) const { return records_[i].size; }
    std::string_view Name(std::size_t i) const;
    // Position of entry i's record in the table on disk; 0 for an entry
    // appended since the table was last written.
    std::int32_t TablePos(std::size_t i) const;
    bool Unplaced(std::size_t i) const { return Offset(i) == 0 && TablePos(i) == 0; }
    // The table on disk now holds every record, in this order.
    void MarkWritten() { written_ = records_.size(); }

    // First entry whose name matches, ASCII letters compared without case; -1.
    int Find(std::string_view name) const;
    // Appends an unplaced entry and returns its position.
    std::size_t Append(std::string_view name);
    // Drops the last entry, which must be unplaced.
    void DropLast();

    // 16 + sum of (name length + 9) + 3.
    std::int64_t HeaderLength() const;
    // The same for the records of the table on disk: the bytes from offset
    // 0 that the header and the table as last written take now. Entries
    // appended since are not counted.
    std::int64_t WrittenHeaderLength() const;

    // --- Offsets -------------------------------------------------------------
    // Moves entry i's data to `offset` with `size` bytes, keeping the index.
    void Place(std::size_t i, std::int32_t offset, std::int32_t size);
    // The first entry in table order among those with the greatest offset;
    // -1 when no entry is placed.
    int LastByOffset();
    // Placed entries whose data starts below `limit`, lowest offset first
    // (table order on ties).
    std::vector<std::int32_t> StartingBelow(std::int64_t limit);
    // Placed entries in offset order, as (offset, table position).
    const std::vector<std::pair<std::int32_t, std::int32_t>>& ByOffset();
    // First fit in table order for `length` bytes of entry `self`: the first
    // candidate J (positions 0 to count - 2 except self) after whose data
    // the next data of any other entry starts at least `length` bytes later,
    // and where [end of J, + length) touches no other entry's bytes and
    // starts at or beyond `floor`. The end of J, or -1.
    std::int64_t FirstFit(std::size_t self, std::int64_t length, std::int64_t floor);
    // True when [from, to) shares a byte with an entry other than `self`.
    bool Overlaps(std::int64_t from, std::int64_t to, std::size_t self);

    // --- Compression marks ---------------------------------------------------
    // Marks are read lazily: an import needs none of the other entries'
    // marks, and reading them all costs a read per entry. A pending mark is
    // resolved before anything reads it and before any write that could
    // change the first bytes of its entry's data.
    bool MarkPending(std::size_t i) const {
        return i < records_.size() && records_[i].mark == kPending;
    }
    std::size_t PendingCount() const { return pendingCount_; }
    void SetMark(std::size_t i, std::uint32_t unpackedSize);
    // Pending entries whose first 8 bytes reach into [from, to), in offset
    // order; every pending entry when `to` is past everything.
    std::vector<std::int32_t> PendingIn(std::int64_t from, std::int64_t to);

private:
    // A table may hold tens of millions of records: each takes 16 bytes
    // here, and its name lives in one buffer shared by the whole table, so
    // that loading a table allocates nothing per record.
    struct Record {
        std::int32_t offset;
        std::int32_t size;
        std::uint32_t nameAt;  // where the name starts in names_
        std::uint32_t mark;    // the compression mark, or kPending
    };
    static_assert(sizeof(Record) == 16);
    // No stream declares more than 24 bits of size.
    static constexpr std::uint32_t kPending = 0xFFFFFFFFu;

    void Push(std::int32_t offset, std::int32_t size, std::string_view name, std::uint32_t mark);
    void BuildIndex();
    void IndexErase(std::int32_t index, std::int32_t offset);
    void IndexInsert(std::int32_t index, std::int32_t offset);
    // The merged byte ranges of every placed entry but `self`, in order.
    void BuildCover(std::size_t self);

    std::vector<Record> records_;
    // Every name in table order, each followed by a zero byte: a record's
    // name ends where the next one's starts, and its place in the table on
    // disk follows from where its name starts.
    std::string names_;
    std::size_t written_ = 0;  // records [0, written_) are in the table on disk
    // (offset, table position) of every placed entry, sorted; built on the
    // first query, since a run that only reads never needs it.
    std::vector<std::pair<std::int32_t, std::int32_t>> byOffset_;
    bool indexed_ = false;
    std::size_t pendingCount_ = 0;
    std::vector<ByteRange> cover_;  // sorted and merged
};

}  // namespace archive
