#include "entry_table.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "big_format.h"

namespace archive {

namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
}

constexpr std::int32_t kLowestIndex = std::numeric_limits<std::int32_t>::min();

}  // namespace

void EntryName::Assign(std::string_view text) {
    // Up to the first zero byte, as the name would read on disk.
    text = text.substr(0, std::min(text.size(), text.find('\0')));
    char* heap = nullptr;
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
        std::allocator<char>().deallocate(heap, std::strlen(heap) + 1);
    }
    std::memset(bytes_, 0, kBytes);
}

void EntryName::Swap(EntryName& other) noexcept {
    char bytes[kBytes];
    std::memcpy(bytes, bytes_, kBytes);
    std::memcpy(bytes_, other.bytes_, kBytes);
    std::memcpy(other.bytes_, bytes, kBytes);
}

void EntryTable::Assign(std::vector<BigEntry> entries) {
    entries_ = std::move(entries);
    byOffset_.clear();
    indexed_ = false;
    pending_.assign(entries_.size(), 0);
    pendingCount_ = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        entries_[i].unpackedSize = 0;
        if (entries_[i].size >= static_cast<std::int32_t>(kCompressedEntryMinSize)) {
            pending_[i] = 1;
            ++pendingCount_;
        }
    }
}

void EntryTable::Clear() {
    entries_.clear();
    entries_.shrink_to_fit();
    byOffset_.clear();
    byOffset_.shrink_to_fit();
    indexed_ = false;
    pending_.clear();
    pending_.shrink_to_fit();
    pendingCount_ = 0;
    cover_.clear();
    cover_.shrink_to_fit();
}

int EntryTable::Find(std::string_view name) const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (EqualsIgnoringAsciiCase(entries_[i].name, name)) return static_cast<int>(i);
    }
    return -1;
}

std::size_t EntryTable::Append(std::string name) {
    BigEntry entry;
    entry.name = std::move(name);
    entries_.push_back(std::move(entry));
    pending_.push_back(0);
    return entries_.size() - 1;
}

void EntryTable::DropLast() {
    if (entries_.empty() || !IsUnplaced(entries_.back())) return;
    entries_.pop_back();
    if (pending_.back()) --pendingCount_;
    pending_.pop_back();
}

std::int64_t EntryTable::HeaderLength() const {
    std::int64_t length = static_cast<std::int64_t>(kHeaderSize) + kTerminatorSize;
    for (const BigEntry& e : entries_) length += RecordSize(e.name.size());
    return length;
}

void EntryTable::BuildIndex() {
    if (indexed_) return;
    byOffset_.clear();
    byOffset_.reserve(entries_.size() + 1);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (!IsUnplaced(entries_[i]))
            byOffset_.emplace_back(entries_[i].offset, static_cast<std::int32_t>(i));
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
    BigEntry& e = entries_[i];
    if (indexed_) {
        if (!IsUnplaced(e)) IndexErase(static_cast<std::int32_t>(i), e.offset);
        IndexInsert(static_cast<std::int32_t>(i), offset);
    }
    e.offset = offset;
    e.size = size;
}

int EntryTable::LastByOffset() {
    BuildIndex();
    if (byOffset_.empty()) return -1;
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

void EntryTable::BuildCover(std::size_t self) {
    BuildIndex();
    cover_.clear();
    for (const auto& [offset, index] : byOffset_) {
        const BigEntry& e = entries_[static_cast<std::size_t>(index)];
        if (static_cast<std::size_t>(index) == self || e.size <= 0) continue;
        const std::int64_t end = static_cast<std::int64_t>(offset) + e.size;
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

std::int64_t EntryTable::FirstFit(std::size_t self, std::int64_t length, std::int64_t floor) {
    BuildIndex();
    constexpr std::int64_t kMaxFileLength = std::numeric_limits<std::int32_t>::max();
    const auto selfIndex = static_cast<std::int32_t>(self);
    bool covered = false;
    const std::size_t candidates = entries_.empty() ? 0 : entries_.size() - 1;
    for (std::size_t j = 0; j < candidates; ++j) {
        if (j == self) continue;
        const BigEntry& candidate = entries_[j];
        const std::int64_t endJ = static_cast<std::int64_t>(candidate.offset) + candidate.size;
        if (endJ > kMaxFileLength || endJ < floor) continue;
        auto next = std::lower_bound(byOffset_.begin(), byOffset_.end(),
                                     std::make_pair(static_cast<std::int32_t>(endJ), kLowestIndex));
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
        if (it != cover_.begin() && (--it)->second > endJ) continue;
        return endJ;
    }
    return -1;
}

void EntryTable::SetMark(std::size_t i, std::uint32_t unpackedSize) {
    entries_[i].unpackedSize = unpackedSize;
    if (pending_[i]) {
        pending_[i] = 0;
        --pendingCount_;
    }
}

std::vector<std::int32_t> EntryTable::PendingIn(std::int64_t from, std::int64_t to) {
    std::vector<std::int32_t> found;
    if (pendingCount_ == 0 || from >= to) return found;
    BuildIndex();
    // A mark covers the entry's first 8 bytes: entries starting up to 7
    // bytes before `from` reach into the range.
    const std::int64_t first =
        std::max<std::int64_t>(from - static_cast<std::int64_t>(kCompressedEntryMinSize) + 1, 0);
    auto it = std::lower_bound(byOffset_.begin(), byOffset_.end(),
                               std::make_pair(static_cast<std::int32_t>(std::min<std::int64_t>(
                                                  first, std::numeric_limits<std::int32_t>::max())),
                                              kLowestIndex));
    for (; it != byOffset_.end() && it->first < to; ++it) {
        if (pending_[static_cast<std::size_t>(it->second)]) found.push_back(it->second);
    }
    return found;
}

}  // namespace archive
