// ZARiz, changing side: import, placement of entry data, header rewrite and
// compaction.
//
// Every change keeps the archive on disk readable at each step: data is
// written before the records that point at it, moved data is copied before
// its old place is given up, and a compacted archive replaces the old one
// in a single rename.
#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <numeric>

#include "big_format.h"
#include "refpack.h"
#include "work_names.h"
#include "zariz.h"

namespace archive {

namespace {

constexpr std::int64_t kMaxFileLength = std::numeric_limits<std::int32_t>::max();

std::string Str(std::string_view s) { return std::string(s); }

bool IsUnplaced(const BigEntry& entry) { return entry.offset == 0 && entry.tablePos == 0; }

std::string FoldName(const std::string& name) {
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

// Deletes a temporary file on every way out unless it was handed over.
class TempFileGuard {
public:
    explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
    ~TempFileGuard() {
        if (!path_.empty()) platform::RemoveFile(path_);
    }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    void Keep() { path_.clear(); }

private:
    std::string path_;
};

// Appends one table record: offset and size big-endian, the name, a zero.
void AppendRecord(std::vector<std::uint8_t>& out, const BigEntry& entry) {
    std::uint8_t numbers[kRecordNumbersSize];
    StoreBE32(numbers, static_cast<std::uint32_t>(entry.offset));
    StoreBE32(numbers + 4, static_cast<std::uint32_t>(entry.size));
    out.insert(out.end(), numbers, numbers + sizeof numbers);
    out.insert(out.end(), entry.name.begin(), entry.name.end());
    out.push_back(0);
}

void AppendHeader(std::vector<std::uint8_t>& out, std::int64_t archiveSize, std::int64_t count,
                  std::int64_t headerLength) {
    BigHeader header;
    header.archiveSize = static_cast<std::int32_t>(archiveSize);
    header.entryCount = static_cast<std::int32_t>(count);
    header.headerLength = static_cast<std::int32_t>(headerLength);
    std::uint8_t bytes[kHeaderSize];
    header.Encode(bytes);
    out.insert(out.end(), bytes, bytes + kHeaderSize);
}

}  // namespace

std::vector<std::int32_t> CompactionOrder(const std::vector<BigEntry>& entries) {
    // A selection sort that swaps the first smallest remaining entry into
    // place moves the entry it displaces to the chosen slot; that is what
    // decides the order of equal names. Simulated here in O(n log n): for
    // every distinct name, a min-heap of the slots its entries occupy.
    const std::size_t n = entries.size();
    std::vector<std::string> keys;
    keys.reserve(n);
    for (const BigEntry& e : entries) keys.push_back(FoldName(e.name));
    std::vector<std::int32_t> byKey(n);
    std::iota(byKey.begin(), byKey.end(), 0);
    std::stable_sort(byKey.begin(), byKey.end(),
                     [&](std::int32_t a, std::int32_t b) { return keys[a] < keys[b]; });
    std::vector<std::int32_t> rank(n);
    std::int32_t groups = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (k > 0 && keys[byKey[k - 1]] < keys[byKey[k]]) ++groups;
        rank[byKey[k]] = groups;
    }
    std::vector<std::vector<std::int32_t>> slots(n == 0 ? 0 : static_cast<std::size_t>(groups) + 1);
    for (std::size_t i = 0; i < n; ++i) slots[rank[i]].push_back(static_cast<std::int32_t>(i));
    // Slots were pushed in ascending order: each vector already is a min-heap.
    const auto later = std::greater<std::int32_t>();
    std::vector<std::int32_t> at(n);  // at[slot] = entry now in that slot
    std::iota(at.begin(), at.end(), 0);
    std::vector<std::int32_t> order(n);
    std::size_t group = 0;
    for (std::size_t i = 0; i < n; ++i) {
        while (slots[group].empty()) ++group;
        auto& heap = slots[group];
        std::pop_heap(heap.begin(), heap.end(), later);
        const std::int32_t chosen = heap.back();
        heap.pop_back();
        const std::int32_t picked = at[chosen];
        if (chosen != static_cast<std::int32_t>(i)) {
            // The entry in slot i (the smallest open slot, so the top of its
            // own heap) moves to the chosen slot.
            const std::int32_t displaced = at[i];
            auto& its = slots[rank[displaced]];
            std::pop_heap(its.begin(), its.end(), later);
            its.back() = chosen;
            std::push_heap(its.begin(), its.end(), later);
            at[chosen] = displaced;
        }
        at[i] = picked;
        order[i] = picked;
    }
    return order;
}

void ZARiz::IndexBuild() {
    offsetIndex_.clear();
    offsetIndex_.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!IsUnplaced(entries[i])) {
            offsetIndex_.emplace_back(entries[i].offset, static_cast<std::int32_t>(i));
        }
    }
    std::sort(offsetIndex_.begin(), offsetIndex_.end());
}

void ZARiz::IndexInsert(std::int32_t index, std::int32_t offset) {
    const std::pair<std::int32_t, std::int32_t> key(offset, index);
    offsetIndex_.insert(std::lower_bound(offsetIndex_.begin(), offsetIndex_.end(), key), key);
}

void ZARiz::IndexErase(std::int32_t index, std::int32_t offset) {
    const std::pair<std::int32_t, std::int32_t> key(offset, index);
    const auto it = std::lower_bound(offsetIndex_.begin(), offsetIndex_.end(), key);
    if (it != offsetIndex_.end() && *it == key) offsetIndex_.erase(it);
}

void ZARiz::IndexMove(std::int32_t index, std::int32_t from, std::int32_t to) {
    IndexErase(index, from);
    IndexInsert(index, to);
}

std::int32_t ZARiz::HeaderLength() const {
    std::int64_t length = static_cast<std::int64_t>(kHeaderSize) + kTerminatorSize;
    for (const BigEntry& e : entries) length += RecordSize(e.name.size());
    return static_cast<std::int32_t>(length);
}

// Brings `archiveSize` in line with the file's length, so that the header on
// disk stays acceptable while data has been appended behind it.
void ZARiz::PatchArchiveSize() {
    const std::int64_t length = file.Length();
    if (length < 0) return;
    std::uint8_t bytes[4];
    StoreLE32(bytes, static_cast<std::uint32_t>(length));
    if (WriteOver(static_cast<std::int64_t>(kArchiveSizeOffset), bytes, sizeof bytes)) file.Flush();
}

bool ZARiz::Import(std::string_view internalfile, std::string_view sourcefile, bool compress) {
    if (!IsOpen()) return false;
    if (readOnly) {
        Report(messages, kError, "%s is readonly and can't be modified", workName.c_str());
        return false;
    }
    if (internalfile.empty() || sourcefile.empty()) {
        Report(messages, kError, "Nullpointer error or no name specified");
        return false;
    }
    // A reader refuses the whole archive once one name is longer.
    if (internalfile.size() > kMaxNameLength) {
        Report(messages, kError, "Can't import %s - name is longer than 258 characters",
               Str(internalfile).c_str());
        return false;
    }
    const std::size_t countBefore = entries.size();
    try {
        return ImportFile(internalfile, sourcefile, compress);
    } catch (const std::bad_alloc&) {
        Report(messages, kError, "Out of memory while importing %s", Str(sourcefile).c_str());
        if (file.IsOpen() && entries.size() > countBefore && IsUnplaced(entries.back())) {
            entries.pop_back();
        }
        markPending_.resize(entries.size(), 0);
        return false;
    }
}

bool ZARiz::ImportFile(std::string_view internalfile, std::string_view sourcefile, bool compress) {
    const std::string source(sourcefile);
    const std::string name(internalfile);
    std::vector<std::uint8_t> data;
    {
        platform::File in = platform::File::Open(source, platform::Mode::Read);
        if (!in) {
            Report(messages, kError, "Can't open %s for reading", source.c_str());
            return false;
        }
        const std::int64_t length = in.Length();
        if (length < 0 || length > kMaxFileLength) {
            Report(messages, kError, "Can't import %s - file is larger than 2 GB", source.c_str());
            return false;
        }
        data.resize(static_cast<std::size_t>(length));
        if (in.Read(data.data(), data.size()) != data.size()) {
            Report(messages, kError, "Can't open %s for reading", source.c_str());
            return false;
        }
    }
    int index = GetEntry(name);
    if (compress) {
        if (data.size() >= kCompressionBound) {
            Report(messages, kWarning, "Can't compress files which are greater than 15 MB (%s)",
                   source.c_str());
        } else {
            Report(messages, kInfo, "Compressing %s", source.c_str());
            if (!RefPackCompress(data)) {
                Report(messages, kError, "Error while compressing %s", source.c_str());
                return false;
            }
        }
    }
    bool added = false;
    if (index < 0) {
        BigEntry entry;
        entry.name = name;
        entries.push_back(std::move(entry));
        markPending_.push_back(0);
        index = static_cast<int>(entries.size()) - 1;
        added = true;
    }
    const bool ok = WriteEntryData(index, data);
    if (!ok) {
        Report(messages, kError, "Error while importing %s to %s", source.c_str(), name.c_str());
        // A record with offset 0 would make the archive unreadable.
        if (added && file.IsOpen() && static_cast<int>(entries.size()) == index + 1 &&
            IsUnplaced(entries.back())) {
            entries.pop_back();
            markPending_.pop_back();
        }
    }
    return ok;
}

bool ZARiz::WriteEntryData(int index, std::span<const std::uint8_t> data) {
    if (!IsValidIndex(index)) return false;
    if (data.size() > static_cast<std::size_t>(kMaxFileLength)) return false;
    const auto length = static_cast<std::int64_t>(data.size());
    const auto self = static_cast<std::int32_t>(index);
    BigEntry& entry = entries[static_cast<std::size_t>(index)];
    const bool isNew = IsUnplaced(entry);
    const std::int32_t oldOffset = entry.offset;
    const std::int32_t oldSize = entry.size;

    // The last entry is the first in table order with the greatest offset.
    bool isLast = offsetIndex_.empty();
    if (!isLast) {
        const auto first = std::lower_bound(
            offsetIndex_.begin(), offsetIndex_.end(),
            std::make_pair(offsetIndex_.back().first, std::numeric_limits<std::int32_t>::min()));
        isLast = first->second == self;
    }
    const std::int64_t fileLength = file.Length();
    std::int64_t position = fileLength;
    if (isLast) {
        // In place; the only entry of the table, when new, is appended
        // instead of being written over the header that still describes
        // the archive (the header rewrite would move it there anyway).
        if (!isNew) position = entry.offset;
    } else {
        // First fit in table order: the first candidate J after whose data
        // the next data of any other entry (J included) starts at least
        // `length` bytes later. The last table position is no candidate.
        const std::size_t candidates = entries.size() - 1;
        for (std::size_t j = 0; j < candidates; ++j) {
            if (j == static_cast<std::size_t>(index)) continue;
            const BigEntry& candidate = entries[j];
            const std::int64_t endJ = static_cast<std::int64_t>(candidate.offset) + candidate.size;
            if (endJ > kMaxFileLength) continue;
            auto next = std::lower_bound(
                offsetIndex_.begin(), offsetIndex_.end(),
                std::make_pair(static_cast<std::int32_t>(endJ), std::numeric_limits<std::int32_t>::min()));
            if (next != offsetIndex_.end() && next->second == self) ++next;
            if (next == offsetIndex_.end()) continue;
            if (next->first - endJ >= length) {
                position = endJ;
                break;
            }
        }
    }
    if (position + length > kMaxFileLength) return false;

    if (!WriteOver(position, data.data(), data.size()) || !file.Flush()) {
        if (file.Length() > fileLength) PatchArchiveSize();
        return false;
    }
    entry.offset = static_cast<std::int32_t>(position);
    entry.size = static_cast<std::int32_t>(length);
    if (isNew) {
        IndexInsert(self, entry.offset);
    } else {
        IndexMove(self, oldOffset, entry.offset);
    }
    fileSize = static_cast<std::int32_t>(file.Length());

    bool ok = true;
    if (!isNew) {
        if (fileSize > fileLength) PatchArchiveSize();
        std::uint8_t record[kRecordNumbersSize];
        StoreBE32(record, static_cast<std::uint32_t>(entry.offset));
        StoreBE32(record + 4, static_cast<std::uint32_t>(entry.size));
        if (!WriteOver(entry.tablePos, record, sizeof record) || !file.Flush()) {
            // The record on disk still points at the old data.
            IndexMove(self, entry.offset, oldOffset);
            entry.offset = oldOffset;
            entry.size = oldSize;
            ok = false;
        }
    } else {
        ok = WriteHeader();
        if (!file.IsOpen()) return false;
    }
    BigEntry& written = entries[static_cast<std::size_t>(index)];
    written.unpackedSize = 0;
    if (ok && data.size() >= kCompressedEntryMinSize) written.unpackedSize = RefPackDeclaredSize(data.data());
    if (markPending_[static_cast<std::size_t>(index)]) {
        markPending_[static_cast<std::size_t>(index)] = 0;
        --pendingMarks_;
    }
    modified = true;
    return ok;
}

bool ZARiz::FailHeader() {
    Report(messages, kCritical, "Fatal error while updating the fileheader of %s", workName.c_str());
    // The old header on disk still describes data that is all in place;
    // only its archive size may lag behind data appended since.
    PatchArchiveSize();
    headerFailed_ = true;
    Close();
    return false;
}

bool ZARiz::WriteHeader() {
    try {
        return WriteHeaderImpl();
    } catch (const std::bad_alloc&) {
        return FailHeader();
    }
}

bool ZARiz::WriteHeaderImpl() {
    if (!file.IsOpen() || readOnly) return false;
    std::vector<std::uint8_t> block;
    if (entries.empty()) {
        AppendHeader(block, file.Length(), 0, static_cast<std::int64_t>(kHeaderSize));
        if (!WriteOver(0, block.data(), block.size()) || !file.Flush()) return FailHeader();
        headerCurrent_ = true;
        return true;
    }
    const std::int64_t headerLength = HeaderLength();
    const std::int64_t headerEnd = AlignUp16(headerLength);

    // A file no longer than its grown header: extend it first, so that data
    // moved to its end lands beyond the header.
    std::int64_t end = file.Length();
    if (end < headerEnd) {
        if (!file.SeekEnd() || !file.WriteZeros(static_cast<std::size_t>(headerEnd - end))) {
            return FailHeader();
        }
        end = headerEnd;
    }

    // Move every entry that starts before the header end to the end of the
    // file, lowest offset first (table order on ties). All are copied before
    // any old place is cleared: entries may share bytes.
    std::vector<std::int32_t> movers;
    for (const auto& [offset, index] : offsetIndex_) {
        if (offset >= headerEnd) break;
        movers.push_back(index);
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> vacated;
    std::vector<std::uint8_t> buffer;
    for (const std::int32_t index : movers) {
        BigEntry& m = entries[static_cast<std::size_t>(index)];
        if (end + m.size > kMaxFileLength) return FailHeader();
        buffer.resize(static_cast<std::size_t>(m.size));
        if (file.ReadAt(m.offset, buffer.data(), buffer.size()) != buffer.size()) return FailHeader();
        // The moved copy carries the same first bytes; its mark comes free.
        if (markPending_[static_cast<std::size_t>(index)]) {
            m.unpackedSize = RefPackDeclaredSize(buffer.data());
            markPending_[static_cast<std::size_t>(index)] = 0;
            --pendingMarks_;
        }
        if (!file.Seek(end) || !file.Write(buffer.data(), buffer.size())) return FailHeader();
        vacated.emplace_back(m.offset, static_cast<std::int64_t>(m.offset) + m.size);
        IndexMove(index, m.offset, static_cast<std::int32_t>(end));
        m.offset = static_cast<std::int32_t>(end);
        end += m.size;
    }
    buffer = {};
    if (!movers.empty() && !file.Flush()) return FailHeader();
    fileSize = static_cast<std::int32_t>(end);

    // The whole header area in one buffer, written in one call: the
    // terminator and the fill are the buffer's zeros.
    block.assign(static_cast<std::size_t>(headerEnd), 0);
    BigHeader header;
    header.archiveSize = fileSize;
    header.entryCount = static_cast<std::int32_t>(entries.size());
    header.headerLength = static_cast<std::int32_t>(headerLength);
    std::uint8_t headerBytes[kHeaderSize];
    header.Encode(headerBytes);
    std::memcpy(block.data(), headerBytes, kHeaderSize);
    std::vector<std::int32_t> tablePositions;
    tablePositions.reserve(entries.size());
    std::size_t at = kHeaderSize;
    for (const BigEntry& e : entries) {
        const std::int64_t next = static_cast<std::int64_t>(at) + RecordSize(e.name.size());
        if (next + static_cast<std::int64_t>(kTerminatorSize) > headerLength) return FailHeader();
        tablePositions.push_back(static_cast<std::int32_t>(at));
        StoreBE32(&block[at], static_cast<std::uint32_t>(e.offset));
        StoreBE32(&block[at + 4], static_cast<std::uint32_t>(e.size));
        std::memcpy(&block[at + kRecordNumbersSize], e.name.data(), e.name.size());
        at = static_cast<std::size_t>(next);
    }
    if (!offsetIndex_.empty() && offsetIndex_.front().first < headerEnd) return FailHeader();
    if (!WriteOver(0, block.data(), block.size()) || !file.Flush()) return FailHeader();
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i].tablePos = tablePositions[i];

    // Clear the old places beyond the header, except bytes that an entry
    // which stayed still uses. (Below the header end the header covers them.)
    if (!vacated.empty()) {
        std::vector<std::pair<std::int64_t, std::int64_t>> kept;
        std::vector<bool> moved(entries.size(), false);
        for (const std::int32_t index : movers) moved[static_cast<std::size_t>(index)] = true;
        // The offset index hands them over already in order.
        kept.reserve(offsetIndex_.size());
        for (const auto& [offset, index] : offsetIndex_) {
            const BigEntry& e = entries[static_cast<std::size_t>(index)];
            if (moved[static_cast<std::size_t>(index)] || e.size == 0) continue;
            kept.emplace_back(offset, static_cast<std::int64_t>(offset) + e.size);
        }
        std::vector<std::pair<std::int64_t, std::int64_t>> merged;
        for (const auto& range : kept) {
            if (!merged.empty() && range.first <= merged.back().second) {
                merged.back().second = std::max(merged.back().second, range.second);
            } else {
                merged.push_back(range);
            }
        }
        kept = std::move(merged);
        std::sort(vacated.begin(), vacated.end());
        bool cleared = true;
        std::int64_t done = headerEnd;  // everything below is already written
        for (auto [from, to] : vacated) {
            from = std::max(from, done);
            if (from >= to) continue;
            done = std::max(done, to);
            // Walk the kept ranges that may overlap [from, to).
            auto it = std::upper_bound(kept.begin(), kept.end(), std::make_pair(from, kMaxFileLength + 1));
            if (it != kept.begin()) --it;
            std::int64_t cursor = from;
            for (; it != kept.end() && it->first < to; ++it) {
                if (it->second <= cursor) continue;
                if (it->first > cursor) {
                    cleared = ZeroOver(cursor, static_cast<std::size_t>(it->first - cursor)) && cleared;
                }
                cursor = std::max(cursor, it->second);
            }
            if (cursor < to) {
                cleared = ZeroOver(cursor, static_cast<std::size_t>(to - cursor)) && cleared;
            }
        }
        // Stale bytes in unused space are harmless: a failure here is not
        // a failure of the header.
        (void)cleared;
        file.Flush();
    }
    modified = true;
    headerCurrent_ = true;
    return true;
}

bool ZARiz::Rebuild() {
    if (!IsOpen()) return false;
    try {
        return RebuildImpl();
    } catch (const std::bad_alloc&) {
        Report(messages, kError, "Out of memory while compacting %s", workName.c_str());
        return false;
    }
}

bool ZARiz::RebuildImpl() {
    const std::int64_t headerLength = HeaderLength();
    const std::int64_t reserved = AlignUp16(headerLength);
    std::string temp = workName;
    if (!MakeWorkName(temp)) {
        Report(messages, kError, "Error while creating a temporary filename");
        return false;
    }
    platform::File out = platform::File::Open(temp, platform::Mode::Create);
    if (!out) {
        Report(messages, kError, "Error while opening temporary file %s", temp.c_str());
        return false;
    }
    TempFileGuard guard(temp);

    const std::vector<std::int32_t> order = CompactionOrder(entries);
    std::vector<BigEntry> sorted;
    sorted.reserve(entries.size());
    // Every entry's bytes are copied as they are, so a mark still pending
    // stays valid at the entry's new place.
    std::vector<std::uint8_t> sortedPending;
    sortedPending.reserve(entries.size());
    bool ok = out.WriteZeros(static_cast<std::size_t>(reserved));
    std::int64_t position = reserved;
    std::vector<std::uint8_t> buffer;
    for (const std::int32_t index : order) {
        if (!ok) break;
        BigEntry e = entries[static_cast<std::size_t>(index)];
        const std::int64_t start = AlignUp16(position);
        if (start + e.size > kMaxFileLength) {
            ok = false;
            break;
        }
        ok = out.WriteZeros(static_cast<std::size_t>(start - position));
        buffer.resize(static_cast<std::size_t>(e.size));
        ok = ok && file.ReadAt(e.offset, buffer.data(), buffer.size()) == buffer.size();
        ok = ok && out.Write(buffer.data(), buffer.size());
        e.offset = static_cast<std::int32_t>(start);
        position = start + e.size;
        sorted.push_back(std::move(e));
        sortedPending.push_back(markPending_[static_cast<std::size_t>(index)]);
    }
    buffer = {};

    std::vector<std::uint8_t> block;
    AppendHeader(block, position, static_cast<std::int64_t>(sorted.size()), headerLength);
    for (BigEntry& e : sorted) {
        e.tablePos = static_cast<std::int32_t>(block.size());
        AppendRecord(block, e);
    }
    if (static_cast<std::int64_t>(block.size()) > reserved) {
        Report(messages, kError, "Something when wrong while writing new header");
        out.Close();
        return false;
    }
    ok = ok && out.Seek(0) && out.Write(block.data(), block.size());
    ok = out.Close() && ok;
    if (!ok) {
        Report(messages, kError, "Error while writing temporary file %s", temp.c_str());
        return false;
    }

    file.Close();
    // An archive that could only be opened for reading is not replaced; the
    // compacted archive stays in the temporary file.
    if (readOnly) {
        Report(messages, kCritical, "Can't delete working file %s", workName.c_str());
        guard.Keep();
        Close();
        return false;
    }
    // One rename over the archive: it holds its old or its new content,
    // whatever fails.
    if (!platform::ReplaceFile(temp, workName)) {
        Report(messages, kCritical, "Can't rename temporary file %s to %s", temp.c_str(), workName.c_str());
        Close();
        return false;
    }
    guard.Keep();
    if (!ReopenWorkFile()) {
        Report(messages, kCritical, "Can't reopen %s for working", workName.c_str());
        Close();
        return false;
    }
    entries = std::move(sorted);
    markPending_ = std::move(sortedPending);
    headerCurrent_ = false;
    IndexBuild();
    fileSize = static_cast<std::int32_t>(file.Length());
    modified = true;
    return true;
}

}  // namespace archive
