// BIG archives built in memory for tests, benchmarks and fuzz targets, so
// that none of them writes header and table bytes by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace support {

using Bytes = std::vector<std::uint8_t>;

// One table record as stored; offset and size may point anywhere, and
// negative values are stored as their 32-bit two's complement.
struct BigRecord {
    std::string name;
    std::int64_t offset = 0;
    std::int64_t size = 0;
};

// A named entry whose data the builder places.
struct BigFile {
    std::string name;
    Bytes data;
};

// The header and entry table of `records`, in the given order: magic,
// `archiveSize` (little-endian), the record count, the header length the
// format computes, then the records and the terminator's room. Exactly the
// bytes before the aligned start of the data, which are zero.
Bytes BigHeaderAndTable(const std::vector<BigRecord>& records, std::int64_t archiveSize);

// A whole archive laid out as a compaction writes it: header and table, then
// every file's data, in the given order, at the next multiple of 16, with
// zero bytes in the gaps. archiveSize is the length of the result.
Bytes BuildBig(const std::vector<BigFile>& files);

}  // namespace support
