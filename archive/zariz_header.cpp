// ZARiz: the header rewrite. Data that lies in the way of a grown table is
// copied to the end of the file first; the header and the table are then
// written in one piece.
#include <algorithm>
#include <cstring>

#include "archive/byte_ranges.h"
#include "archive/zariz_internal.h"

namespace archive {

std::int32_t ZARiz::HeaderLength() const {
    return static_cast<std::int32_t>(entries.HeaderLength());
}

// Brings `archiveSize` in line with the file's length, so that the header on
// disk stays acceptable while data has been appended behind it.
bool ZARiz::PatchArchiveSize() {
    const std::int64_t length = file.Length();
    if (length < 0) return false;
    std::uint8_t bytes[4];
    StoreLE32(bytes, static_cast<std::uint32_t>(length));
    return WriteAt(static_cast<std::int64_t>(kArchiveSizeOffset), bytes, sizeof bytes,
                   Area::Header);
}

// The object counts as failed from here on; the change is dropped by the
// boundary, and Close finishes without writing a header or packing.
bool ZARiz::FailHeader() {
    Report(messages, kCritical, "Fatal error while updating the fileheader of %s",
           workName.c_str());
    failed = true;
    return false;
}

bool ZARiz::WriteHeader() {
    if (!file.IsOpen() || readOnly || failed) return false;
    return AsChange("updating the header of", workName, [&] { return DoWriteHeader(); });
}

bool ZARiz::DoWriteHeader() {
    if (entries.Empty()) {
        std::vector<std::uint8_t> block;
        AppendHeader(block, file.Length(), 0, static_cast<std::int64_t>(kHeaderSize));
        if (!WriteAt(0, block.data(), block.size(), Area::Header)) return FailHeader();
        headerCurrent = true;
        return true;
    }
    const std::int64_t headerLength = entries.HeaderLength();
    const std::int64_t headerEnd = AlignUp16(headerLength);
    std::vector<std::int32_t> movers;
    std::vector<ByteRange> vacated;
    std::vector<std::uint8_t> block;
    if (!MoveOutOfHeader(headerEnd, movers, vacated) || !EncodeHeader(headerLength, block) ||
        !entries.StartingBelow(headerEnd).empty() ||
        !WriteAt(0, block.data(), block.size(), Area::Header)) {
        return FailHeader();
    }
    entries.MarkWritten();
    if (!ClearVacated(headerEnd, movers, vacated)) return FailHeader();
    modified = true;
    headerCurrent = true;
    return true;
}

// Moves every entry that starts before `headerEnd` to the end of the file,
// lowest offset first (table order on ties), after extending a file no
// longer than the header with zeros (so that moved data lands beyond it).
// Old places are left as they are, for ClearVacated: entries may share
// bytes, so all are copied before any is cleared.
bool ZARiz::MoveOutOfHeader(std::int64_t headerEnd, std::vector<std::int32_t>& movers,
                            std::vector<ByteRange>& vacated) {
    std::int64_t end = file.Length();
    if (end < headerEnd) {
        if (!ZeroAt(end, static_cast<std::size_t>(headerEnd - end), Area::Header)) return false;
        end = headerEnd;
    }
    movers = entries.StartingBelow(headerEnd);
    std::vector<std::uint8_t> buffer;
    for (const std::int32_t index : movers) {
        const auto i = static_cast<std::size_t>(index);
        const BigEntry& m = entries[i];
        if (end + m.size > kMaxFileLength) return false;
        buffer.resize(static_cast<std::size_t>(m.size));
        if (file.ReadAt(m.offset, buffer.data(), buffer.size()) != buffer.size()) return false;
        // The moved copy carries the same first bytes; its mark comes free.
        if (entries.MarkPending(i)) entries.SetMark(i, refpack::RefPackDeclaredSize(buffer.data()));
        if (!WriteAt(end, buffer.data(), buffer.size(), Area::Data)) return false;
        vacated.emplace_back(m.offset, static_cast<std::int64_t>(m.offset) + m.size);
        entries.Place(i, static_cast<std::int32_t>(end), m.size);
        end += entries[i].size;
    }
    fileSize = static_cast<std::int32_t>(end);
    return true;
}

// The whole header area, up to the aligned end, in one buffer: the header,
// the records, and the terminator and fill as the buffer's zeros.
bool ZARiz::EncodeHeader(std::int64_t headerLength, std::vector<std::uint8_t>& block) const {
    block.assign(static_cast<std::size_t>(AlignUp16(headerLength)), 0);
    BigHeader header;
    header.archiveSize = fileSize;
    header.entryCount = static_cast<std::int32_t>(entries.Size());
    header.headerLength = static_cast<std::int32_t>(headerLength);
    std::uint8_t headerBytes[kHeaderSize];
    header.Encode(headerBytes);
    std::memcpy(block.data(), headerBytes, kHeaderSize);
    std::size_t at = kHeaderSize;
    for (std::size_t i = 0; i < entries.Size(); ++i) {
        const std::string_view name = entries.Name(i);
        const std::int64_t next = static_cast<std::int64_t>(at) + RecordSize(name.size());
        if (next + static_cast<std::int64_t>(kTerminatorSize) > headerLength) return false;
        StoreBE32(&block[at], static_cast<std::uint32_t>(entries.Offset(i)));
        StoreBE32(&block[at + 4], static_cast<std::uint32_t>(entries.DataSize(i)));
        std::memcpy(&block[at + kRecordNumbersSize], name.data(), name.size());
        at = static_cast<std::size_t>(next);
    }
    return true;
}

// Zeroes the moved entries' old places beyond the header, except bytes that
// an entry which stayed still uses. (Below the header end the header
// covers them.) Stale bytes in unused space would be harmless, but a write
// that failed may have failed half-way: the change is dropped all the same.
bool ZARiz::ClearVacated(std::int64_t headerEnd, const std::vector<std::int32_t>& movers,
                         std::vector<ByteRange>& vacated) {
    if (vacated.empty()) return true;
    std::vector<ByteRange> kept;
    std::vector<bool> moved(entries.Size(), false);
    for (const std::int32_t index : movers) moved[static_cast<std::size_t>(index)] = true;
    // The offset index hands them over already in order.
    for (const auto& [offset, index] : entries.ByOffset()) {
        const std::int32_t size = entries.DataSize(static_cast<std::size_t>(index));
        if (moved[static_cast<std::size_t>(index)] || size == 0) continue;
        AppendMerged(kept, {offset, static_cast<std::int64_t>(offset) + size});
    }
    MergeRanges(vacated);
    bool cleared = true;
    for (const auto& [from, to] : vacated) {
        for (const auto& [gapFrom, gapTo] : Uncovered(kept, std::max(from, headerEnd), to)) {
            cleared =
                ZeroAt(gapFrom, static_cast<std::size_t>(gapTo - gapFrom), Area::Data) && cleared;
        }
    }
    return cleared;
}

}  // namespace archive
