/*
 * Computes sizes before writing bytes: the name lengths fix where the data starts, and each file's
 * offset follows from the one before. BigHeaderAndTable stores the records as given, without
 * checking them against any data, while BuildBig works out consistent records, has that function
 * write the table, and then copies the data in.
 */
#include "tests/support/big_builder.h"

#include <algorithm>

#include "archive/big_format.h"

namespace support {

Bytes BigHeaderAndTable(const std::vector<BigRecord>& records, std::int64_t archiveSize) {
    std::int64_t headerLength = archive::kHeaderSize + archive::kTerminatorSize;
    for (const BigRecord& r : records) headerLength += archive::RecordSize(r.name.size());
    // The stored header length stays unrounded; only the buffer is rounded up. The zero fill
    // supplies the terminator and padding, which nothing below writes.
    Bytes out(static_cast<std::size_t>(archive::AlignUp16(headerLength)), 0);

    archive::BigHeader header;
    header.archiveSize = static_cast<std::int32_t>(archiveSize);
    header.entryCount = static_cast<std::int32_t>(records.size());
    header.headerLength = static_cast<std::int32_t>(headerLength);
    std::uint8_t head[archive::kHeaderSize];
    header.Encode(head);
    std::copy(std::begin(head), std::end(head), out.begin());

    std::size_t at = archive::kHeaderSize;
    for (const BigRecord& r : records) {
        archive::StoreBE32(&out[at], static_cast<std::uint32_t>(r.offset));
        archive::StoreBE32(&out[at + 4], static_cast<std::uint32_t>(r.size));
        std::copy(r.name.begin(), r.name.end(),
                  out.begin() + static_cast<std::ptrdiff_t>(at + archive::kRecordNumbersSize));
        at += static_cast<std::size_t>(archive::RecordSize(r.name.size()));
    }
    return out;
}

Bytes BuildBig(const std::vector<BigFile>& files) {
    std::vector<BigRecord> records;
    std::int64_t headerLength = archive::kHeaderSize + archive::kTerminatorSize;
    for (const BigFile& f : files) headerLength += archive::RecordSize(f.name.size());
    std::int64_t end = archive::AlignUp16(headerLength);
    for (const BigFile& f : files) {
        // Rounding comes before each file, so no padding follows the last. For sizes 212 and 32
        // from 96: 96 + 212 = 308 becomes 320, and 320 + 32 = 352 needs no gap.
        const std::int64_t offset = archive::AlignUp16(end);
        records.push_back({f.name, offset, static_cast<std::int64_t>(f.data.size())});
        end = offset + static_cast<std::int64_t>(f.data.size());
    }
    Bytes out = BigHeaderAndTable(records, end);
    out.resize(static_cast<std::size_t>(end), 0);
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::copy(files[i].data.begin(), files[i].data.end(), out.begin() + records[i].offset);
    }
    return out;
}

}  // namespace support
