/*
 * Holds an archive's entries in table order and answers where their data lies and where more would
 * fit. Records carry numbers, while the names stand in one string, each with its zero byte, so
 * table positions and header lengths follow by arithmetic. A second list sorted by offset is built
 * at the first query that needs it; Load and Clear invalidate it and Place keeps it in step.
 * Overlap and gap searches derive merged ranges from that list, leaving out the entry being moved.
 */
#include "archive/entry_table.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "archive/big_format.h"
#include "base/ascii.h"

namespace archive {

namespace {

using base::EqualsFoldingAscii;
using base::FoldAscii;

// Paired with an offset, this sorts before every real entry at that offset, so a lower_bound lands
// on the first of them.
constexpr std::int32_t kLowestIndex = std::numeric_limits<std::int32_t>::min();

}  // namespace

void EntryName::Assign(std::string_view text) {
    // Up to the first zero byte, as the name would read on disk.
    text = text.substr(0, std::min(text.size(), text.find('\0')));
    char* heap = nullptr;
    // Text of kBytes or more goes to the heap, so a name kept in place leaves the last byte zero.
    // That byte is set to 1 for a heap name, whose pointer fills the first bytes. The allocation
    // comes before the release, so if it throws, the old name is still whole.
    if (text.size() >= kBytes) {
        heap = std::allocator<char>().allocate(text.size() + 1);
        std::memcpy(heap, text.data(), text.size());
        heap[text.size()] = '\0';
    }
    // `text` may point into this name: it is copied before it is released.
    char bytes[kBytes] = {};
    if (heap) {
        std::memcpy(bytes, &heap, sizeof heap);
        bytes[kBytes - 1] = 1;
    } else {
        std::memcpy(bytes, text.data(), text.size());
    }
    Release();
    std::memcpy(bytes_, bytes, kBytes);
}

void EntryName::Release() noexcept {
    if (OnHeap()) {
        char* heap = Heap();
        // The size must equal the one allocated. It does because Assign cuts the text at its first
        // zero byte, so strlen finds the full length again.
        std::allocator<char>().deallocate(heap, std::strlen(heap) + 1);
    }
    std::memset(bytes_, 0, kBytes);
}

// A heap pointer travels with the bytes, so ownership changes sides without allocating.
void EntryName::Swap(EntryName& other) noexcept {
    char bytes[kBytes];
    std::memcpy(bytes, bytes_, kBytes);
    std::memcpy(bytes_, other.bytes_, kBytes);
    std::memcpy(other.bytes_, bytes, kBytes);
}

void EntryTable::Push(std::int32_t offset, std::int32_t size, std::string_view name,
                      std::uint32_t mark) {
    // Up to the first zero byte, as the name would read on disk.
    name = name.substr(0, std::min(name.size(), name.find('\0')));
    // The name's start is taken before the name is appended; Name and TablePos rely on records and
    // names growing in the same order.
    records_.push_back({offset, size, static_cast<std::uint32_t>(names_.size()), mark});
    names_.append(name);
    names_.push_back('\0');
    if (mark == kPending) ++pendingCount_;
}

void EntryTable::Assign(const std::vector<BigEntry>& entries) {
    Clear();
    Reserve(entries.size());
    for (const BigEntry& e : entries) Load(e.offset, e.size, e.name);
}

void EntryTable::Reserve(std::size_t records) { records_.reserve(records); }

void EntryTable::Load(std::int32_t offset, std::int32_t size, std::string_view name) {
    // The sorted list would lack the new record, so it is rebuilt at the next query.
    indexed_ = false;
    // An entry of 7 bytes is too short to count as compressed and gets mark 0; one of 8 stays
    // pending until SetMark.
    Push(offset, size, name,
         size >= static_cast<std::int32_t>(kCompressedEntryMinSize) ? kPending : 0);
    written_ = records_.size();
}

void EntryTable::Clear() {
    records_.clear();
    records_.shrink_to_fit();
    names_.clear();
    names_.shrink_to_fit();
    written_ = 0;
    byOffset_.clear();
    byOffset_.shrink_to_fit();
    indexed_ = false;
    pendingCount_ = 0;
    cover_.clear();
    cover_.shrink_to_fit();
}

std::string_view EntryTable::Name(std::size_t i) const {
    const std::size_t from = records_[i].nameAt;
    const std::size_t to = i + 1 < records_.size() ? records_[i + 1].nameAt : names_.size();
    // The next record's start, less the zero byte, ends this name. With "a.txt" and "bc" stored,
    // the second starts at 6 of 9 bytes and is 2 long. The view lasts only until the names change.
    return std::string_view(names_).substr(from, to - from - 1);
}

std::int32_t EntryTable::TablePos(std::size_t i) const {
    if (i >= written_) return 0;
    // Each record before it takes 8 bytes of numbers and its name with the
    // zero, which is what its name takes in names_.
    return static_cast<std::int32_t>(static_cast<std::int64_t>(kHeaderSize) +
                                     static_cast<std::int64_t>(kRecordNumbersSize) *
                                         static_cast<std::int64_t>(i) +
                                     records_[i].nameAt);
}

BigEntry EntryTable::operator[](std::size_t i) const {
    BigEntry e;
    e.offset = records_[i].offset;
    e.size = records_[i].size;
    e.name = Name(i);
    e.unpackedSize = MarkPending(i) ? 0 : records_[i].mark;
    e.tablePos = TablePos(i);
    return e;
}

std::vector<BigEntry> EntryTable::Entries() const {
    std::vector<BigEntry> entries;
    entries.reserve(records_.size());
    for (std::size_t i = 0; i < records_.size(); ++i) entries.push_back((*this)[i]);
    return entries;
}

// Scans in table order, so of names equal but for ASCII case the first one wins. Returns -1 when
// there is none.
int EntryTable::Find(std::string_view name) const {
    for (std::size_t i = 0; i < records_.size(); ++i) {
        if (EqualsFoldingAscii(Name(i), name)) return static_cast<int>(i);
    }
    return -1;
}

// The record starts without a place and outside the written count, so TablePos gives 0 for it. The
// sorted list needs no update until Place gives it an offset.
std::size_t EntryTable::Append(std::string_view name) {
    Push(0, 0, name, 0);
    return records_.size() - 1;
}

// Takes back an Append that was never placed; a placed last entry stays. Only the last record can
// go this way, because its name is the tail of the names string.
void EntryTable::DropLast() {
    if (records_.empty() || !Unplaced(records_.size() - 1)) return;
    if (records_.back().mark == kPending) --pendingCount_;
    names_.resize(records_.back().nameAt);
    records_.pop_back();
    written_ = std::min(written_, records_.size());
}

std::int64_t EntryTable::HeaderLength() const {
    // Each record takes 9 bytes and its name; names_ holds every name and
    // one zero byte per record.
    return static_cast<std::int64_t>(kHeaderSize) + kTerminatorSize +
           static_cast<std::int64_t>(kRecordNumbersSize) *
               static_cast<std::int64_t>(records_.size()) +
           static_cast<std::int64_t>(names_.size());
}

// Counts just the records already in the table on disk. With "a.txt" written and "bc" appended,
// this gives 16 + 3 + 8 + 6 = 33, while HeaderLength gives 44.
std::int64_t EntryTable::WrittenHeaderLength() const {
    const std::size_t nameBytes =
        written_ < records_.size() ? records_[written_].nameAt : names_.size();
    return static_cast<std::int64_t>(kHeaderSize) + kTerminatorSize +
           static_cast<std::int64_t>(kRecordNumbersSize) * static_cast<std::int64_t>(written_) +
           static_cast<std::int64_t>(nameBytes);
}

void EntryTable::BuildIndex() {
    if (indexed_) return;
    byOffset_.clear();
    byOffset_.reserve(records_.size() + 1);
    for (std::size_t i = 0; i < records_.size(); ++i) {
        if (!Unplaced(i)) byOffset_.emplace_back(records_[i].offset, static_cast<std::int32_t>(i));
    }
    std::sort(byOffset_.begin(), byOffset_.end());
    indexed_ = true;
}

void EntryTable::IndexInsert(std::int32_t index, std::int32_t offset) {
    const std::pair<std::int32_t, std::int32_t> key(offset, index);
    byOffset_.insert(std::lower_bound(byOffset_.begin(), byOffset_.end(), key), key);
}

void EntryTable::IndexErase(std::int32_t index, std::int32_t offset) {
    const std::pair<std::int32_t, std::int32_t> key(offset, index);
    const auto it = std::lower_bound(byOffset_.begin(), byOffset_.end(), key);
    if (it != byOffset_.end() && *it == key) byOffset_.erase(it);
}

void EntryTable::Place(std::size_t i, std::int32_t offset, std::int32_t size) {
    Record& r = records_[i];
    if (indexed_) {
        // The old key is found by the old offset, so this must run before the record is
        // overwritten.
        if (!Unplaced(i)) IndexErase(static_cast<std::int32_t>(i), r.offset);
        IndexInsert(static_cast<std::int32_t>(i), offset);
    }
    r.offset = offset;
    r.size = size;
}

int EntryTable::LastByOffset() {
    BuildIndex();
    if (byOffset_.empty()) return -1;
    // Among entries sharing the highest offset, the lowest index is returned: keys (500, 2) and
    // (500, 4) give 2.
    const auto first = std::lower_bound(byOffset_.begin(), byOffset_.end(),
                                        std::make_pair(byOffset_.back().first, kLowestIndex));
    return first->second;
}

std::vector<std::int32_t> EntryTable::StartingBelow(std::int64_t limit) {
    BuildIndex();
    std::vector<std::int32_t> found;
    for (const auto& [offset, index] : byOffset_) {
        if (offset >= limit) break;
        found.push_back(index);
    }
    return found;
}

const std::vector<std::pair<std::int32_t, std::int32_t>>& EntryTable::ByOffset() {
    BuildIndex();
    return byOffset_;
}

// Walking in offset order meets AppendMerged's demand for rising starts. Empty entries cover
// nothing, and the end is computed in 64 bits so that it can't overflow.
void EntryTable::BuildCover(std::size_t self) {
    BuildIndex();
    cover_.clear();
    for (const auto& [offset, index] : byOffset_) {
        const std::int32_t size = records_[static_cast<std::size_t>(index)].size;
        if (static_cast<std::size_t>(index) == self || size <= 0) continue;
        const std::int64_t end = static_cast<std::int64_t>(offset) + size;
        AppendMerged(cover_, {offset, end});
    }
}

bool EntryTable::Overlaps(std::int64_t from, std::int64_t to, std::size_t self) {
    if (from >= to) return false;
    BuildCover(self);
    // The last range starting before `to` is the only one that can reach it.
    auto it = std::lower_bound(cover_.begin(), cover_.end(), std::make_pair(to, std::int64_t{0}));
    if (it == cover_.begin()) return false;
    --it;
    return it->second > from;
}

// Tries the end of each entry but the last in table order and returns the first that fits, which
// need not be the lowest or tightest. The gap must be closed by a later entry; open space after
// the last one gives -1.
std::int64_t EntryTable::FirstFit(std::size_t self, std::int64_t length, std::int64_t floor) {
    BuildIndex();
    constexpr std::int64_t kMaxFileLength = std::numeric_limits<std::int32_t>::max();
    const auto selfIndex = static_cast<std::int32_t>(self);
    bool covered = false;
    const std::size_t candidates = records_.empty() ? 0 : records_.size() - 1;
    for (std::size_t j = 0; j < candidates; ++j) {
        if (j == self) continue;
        const Record& candidate = records_[j];
        const std::int64_t endJ = static_cast<std::int64_t>(candidate.offset) + candidate.size;
        // The upper limit keeps the cast below in range. A record just appended ends at 0, so any
        // positive floor excludes it.
        if (endJ > kMaxFileLength || endJ < floor) continue;
        auto next = std::lower_bound(byOffset_.begin(), byOffset_.end(),
                                     std::make_pair(static_cast<std::int32_t>(endJ), kLowestIndex));
        // The moved entry's own bytes count as free, so the gap runs on to the entry after it.
        if (next != byOffset_.end() && next->second == selfIndex) ++next;
        if (next == byOffset_.end() || next->first - endJ < length) continue;
        // Entries may overlap: one that starts before the gap can reach
        // into it, and its bytes must not be written over.
        if (length == 0) return endJ;
        if (!covered) {
            BuildCover(self);
            covered = true;
        }
        auto it = std::lower_bound(cover_.begin(), cover_.end(),
                                   std::make_pair(endJ + length, std::int64_t{0}));
        // With [100, 200), [120, 260) and an entry at 400, a length of 100 is refused at 200,
        // since the cover reaches 260, and accepted at 260.
        if (it != cover_.begin() && (--it)->second > endJ) continue;
        return endJ;
    }
    return -1;
}

void EntryTable::SetMark(std::size_t i, std::uint32_t unpackedSize) {
    // Keeps the pending count exact, since PendingIn returns early when it is zero.
    if (records_[i].mark == kPending) --pendingCount_;
    records_[i].mark = unpackedSize;
}

std::vector<std::int32_t> EntryTable::PendingIn(std::int64_t from, std::int64_t to) {
    std::vector<std::int32_t> found;
    if (pendingCount_ == 0 || from >= to) return found;
    BuildIndex();
    // A mark covers the entry's first 8 bytes: entries starting up to 7
    // bytes before `from` reach into the range.
    const std::int64_t first =
        std::max<std::int64_t>(from - static_cast<std::int64_t>(kCompressedEntryMinSize) + 1, 0);
    // For a range from 100 the search starts at 93, whose first 8 bytes end with byte 100. The
    // start is capped before the cast to 32 bits.
    auto it = std::lower_bound(byOffset_.begin(), byOffset_.end(),
                               std::make_pair(static_cast<std::int32_t>(std::min<std::int64_t>(
                                                  first, std::numeric_limits<std::int32_t>::max())),
                                              kLowestIndex));
    for (; it != byOffset_.end() && it->first < to; ++it) {
        if (MarkPending(static_cast<std::size_t>(it->second))) found.push_back(it->second);
    }
    return found;
}

}  // namespace archive
