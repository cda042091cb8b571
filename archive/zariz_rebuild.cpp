// ZARiz: compaction. The archive is written anew, entries sorted by name,
// each at the next multiple of 16, streamed entry by entry over the archive
// in place as one change (through the redo log, like every other change).
#include <algorithm>
#include <functional>
#include <numeric>

#include "archive/work_names.h"
#include "archive/zariz_internal.h"
#include "base/ascii.h"

namespace archive {

namespace {

// Appends one table record: offset and size big-endian, the name, a zero.
void AppendRecord(std::vector<std::uint8_t>& out, const BigEntry& entry) {
    std::uint8_t numbers[kRecordNumbersSize];
    StoreBE32(numbers, static_cast<std::uint32_t>(entry.offset));
    StoreBE32(numbers + 4, static_cast<std::uint32_t>(entry.size));
    out.insert(out.end(), numbers, numbers + sizeof numbers);
    out.insert(out.end(), entry.name.begin(), entry.name.end());
    out.push_back(0);
}

}  // namespace

namespace {

// Numbers the distinct names in sorted order (ASCII letters folded): rank[i]
// is entry i's name's number. Returns how many distinct names there are.
std::size_t RankByFoldedName(const std::vector<BigEntry>& entries,
                             std::vector<std::int32_t>& rank) {
    const std::size_t n = entries.size();
    std::vector<std::string> keys;
    keys.reserve(n);
    for (const BigEntry& e : entries) keys.push_back(base::FoldedAscii(e.name));
    std::vector<std::int32_t> byKey(n);
    std::iota(byKey.begin(), byKey.end(), 0);
    std::stable_sort(byKey.begin(), byKey.end(),
                     [&](std::int32_t a, std::int32_t b) { return keys[a] < keys[b]; });
    rank.assign(n, 0);
    std::int32_t groups = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (k > 0 && keys[byKey[k - 1]] < keys[byKey[k]]) ++groups;
        rank[byKey[k]] = groups;
    }
    return n == 0 ? 0 : static_cast<std::size_t>(groups) + 1;
}

}  // namespace

std::vector<std::int32_t> CompactionOrder(const std::vector<BigEntry>& entries) {
    // A selection sort that swaps the first smallest remaining entry into
    // place moves the entry it displaces to the chosen slot; that is what
    // decides the order of equal names. Simulated here in O(n log n): for
    // every distinct name, a min-heap of the slots its entries occupy.
    const std::size_t n = entries.size();
    std::vector<std::int32_t> rank;
    std::vector<std::vector<std::int32_t>> slots(RankByFoldedName(entries, rank));
    for (std::size_t i = 0; i < n; ++i) slots[rank[i]].push_back(static_cast<std::int32_t>(i));
    // Slots were pushed in ascending order: each vector already is a min-heap.
    const auto later = std::greater<std::int32_t>();
    const auto takeFirst = [&](std::vector<std::int32_t>& heap) {
        std::pop_heap(heap.begin(), heap.end(), later);
        const std::int32_t first = heap.back();
        heap.pop_back();
        return first;
    };
    std::vector<std::int32_t> at(n);  // at[slot] = entry now in that slot
    std::iota(at.begin(), at.end(), 0);
    std::vector<std::int32_t> order(n);
    std::size_t group = 0;
    for (std::size_t i = 0; i < n; ++i) {
        while (slots[group].empty()) ++group;
        const std::int32_t chosen = takeFirst(slots[group]);
        const std::int32_t picked = at[chosen];
        if (chosen != static_cast<std::int32_t>(i)) {
            // The entry in slot i (the smallest open slot, so the top of its
            // own heap) moves to the chosen slot.
            const std::int32_t displaced = at[i];
            auto& its = slots[rank[displaced]];
            takeFirst(its);
            its.push_back(chosen);
            std::push_heap(its.begin(), its.end(), later);
            at[chosen] = displaced;
        }
        at[i] = picked;
        order[i] = picked;
    }
    return order;
}

bool ZARiz::Rebuild() {
    if (!IsOpen()) return false;
    // An archive that could only be opened for reading is not changed.
    // Where the system refused to open it for writing, the compacted
    // archive is left in a working file beside it, and the object closes.
    // One kept for reading only because it has a second name is refused
    // like an import: a compacted copy beside it would stay behind for no
    // one.
    if (readOnly && file.WhyReadOnly() == ArchiveFile::ReadOnlyCause::Links) {
        ReportReadOnly();
        return false;
    }
    if (readOnly) return Guarded("compacting", workName, [&] { return DoRebuildBeside(); });
    return AsChange("compacting", workName, [&] { return DoRebuildInPlace(); });
}

// The compacted table and its header block: entries in name order, each
// at the next multiple of 16 from the end of the header.
bool ZARiz::PlanCompacted(std::vector<BigEntry>& sorted, std::vector<std::uint8_t>& block,
                          std::int64_t& length) {
    const std::int64_t headerLength = entries.HeaderLength();
    const std::int64_t reserved = AlignUp16(headerLength);
    const std::vector<std::int32_t> order = CompactionOrder(entries.Entries());
    sorted.clear();
    sorted.reserve(entries.Size() + 1);
    std::int64_t position = reserved;
    for (const std::int32_t index : order) {
        BigEntry e = entries[static_cast<std::size_t>(index)];
        const std::int64_t start = AlignUp16(position);
        position = start + e.size;
        if (position > kMaxFileLength) {
            Report(messages, kError, "Error while writing temporary file %s", workName.c_str());
            return false;
        }
        // Its old place, where its bytes and its mark are read from.
        e.tablePos = e.offset;
        e.offset = static_cast<std::int32_t>(start);
        sorted.push_back(std::move(e));
    }
    length = position;
    block.clear();
    AppendHeader(block, position, static_cast<std::int64_t>(sorted.size()), headerLength);
    for (const BigEntry& e : sorted) AppendRecord(block, e);
    if (static_cast<std::int64_t>(block.size()) > reserved) {
        Report(messages, kError, "Something when wrong while writing new header");
        return false;
    }
    return true;
}

// Hands the compacted archive to `put` (position, bytes) in ascending
// order: the header block, then each entry's bytes read from its old
// place, zeros in between. On
// the way every entry's compression mark is read from its first bytes and
// its record's table position set.
template <class Put>
bool ZARiz::StreamCompacted(std::vector<BigEntry>& sorted, const std::vector<std::uint8_t>& block,
                            Put&& put) {
    // The output is contiguous: it is gathered into blocks of 1 MB, so that
    // small entries and their padding cost one write a block.
    constexpr std::size_t kChunk = 1 << 20;
    std::vector<std::uint8_t> out;
    out.reserve(kChunk);
    std::int64_t outAt = 0;
    auto flush = [&] {
        if (out.empty()) return true;
        const bool ok = put(outAt, std::span<const std::uint8_t>(out));
        outAt += static_cast<std::int64_t>(out.size());
        out.clear();
        return ok;
    };
    out.insert(out.end(), block.begin(), block.end());
    std::int64_t tablePos = static_cast<std::int64_t>(kHeaderSize);
    for (BigEntry& e : sorted) {
        const std::int64_t from = e.tablePos;  // the old offset, set by the plan
        e.tablePos = static_cast<std::int32_t>(tablePos);
        tablePos += static_cast<std::int64_t>(RecordSize(e.name.size()));
        // Alignment up to 16 bytes; before the first entry, the header's.
        out.resize(static_cast<std::size_t>(e.offset - outAt), 0);
        e.unpackedSize = 0;
        for (std::int64_t done = 0; done < e.size;) {
            if (out.size() >= kChunk && !flush()) return false;
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(
                e.size - done, static_cast<std::int64_t>(kChunk - std::min(kChunk, out.size()))));
            const std::size_t at = out.size();
            out.resize(at + n);
            if (file.ReadCommittedAt(from + done, out.data() + at, n) != n) {
                ReportFailure(messages, kError, platform::LastFailure(),
                              "Error while writing temporary file %s", workName.c_str());
                return false;
            }
            if (done == 0 && n >= kCompressedEntryMinSize)
                e.unpackedSize = refpack::RefPackDeclaredSize(out.data() + at);
            done += static_cast<std::int64_t>(n);
        }
    }
    return flush();
}

bool ZARiz::DoRebuildBeside() {
    std::vector<BigEntry> sorted;
    std::vector<std::uint8_t> block;
    std::int64_t length = 0;
    if (!PlanCompacted(sorted, block, length)) return false;
    std::string temp = workName;
    platform::ClearFailure();
    platform::File out = CreateWorkFile(temp);
    const bool created = out.IsOpen();
    const bool ok = created &&
                    StreamCompacted(sorted, block,
                                    [&](std::int64_t, std::span<const std::uint8_t> bytes) {
                                        return out.Write(bytes.data(), bytes.size());
                                    }) &&
                    out.Close();
    if (!ok) {
        const platform::Failure why = platform::LastFailure();
        // A compacted copy cut short is ours and of no use to anyone.
        if (created) {
            out.Close();
            platform::RemoveFile(temp);
        }
        ReportFailure(messages, kError, why, "Error while opening temporary file %s", temp.c_str());
        return false;
    }
    // The system's refusal to open the archive for writing is why it
    // cannot be replaced.
    ReportFailure(messages, kCritical, file.ReadOnlyReason(), "Can't delete working file %s",
                  workName.c_str());
    Close();
    return false;
}

bool ZARiz::DoRebuildInPlace() {
    // The entries are read from their old places as the change is written:
    // nothing else may be pending in it.
    if (file.Changed()) return false;
    std::vector<BigEntry> sorted;
    std::vector<std::uint8_t> block;
    std::int64_t length = 0;
    if (!PlanCompacted(sorted, block, length)) return false;
    // Written over the old archive in place through the write path, entry
    // by entry: the redo log holds the new bytes until the change is
    // complete, so memory holds no more than a chunk.
    const bool written =
        StreamCompacted(sorted, block,
                        [&](std::int64_t at, std::span<const std::uint8_t> bytes) {
                            return WriteAt(at, bytes.data(), bytes.size(), Area::Whole);
                        }) &&
        file.Truncate(length);
    if (!written) {
        ReportFailure(messages, kCritical, platform::LastFailure(),
                      "Can't rename temporary file to %s", workName.c_str());
        return false;
    }
    std::vector<std::uint32_t> marks;
    marks.reserve(sorted.size());
    for (const BigEntry& e : sorted) marks.push_back(e.unpackedSize);
    entries.Assign(sorted);
    for (std::size_t i = 0; i < marks.size(); ++i) entries.SetMark(i, marks[i]);
    // The table just written is the one a header rewrite would write, but
    // for an empty archive, whose header the rewrite gives a length of 16.
    headerCurrent = !entries.Empty();
    fileSize = static_cast<std::int32_t>(file.Length());
    modified = true;
    return true;
}

}  // namespace archive
