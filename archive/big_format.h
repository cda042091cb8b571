// The bytes of a BIG archive on disk (docs/FORMAT.md): header and record
// layout, byte-order helpers, header length. A packed archive and a
// compressed entry are told by the codec's signature test (refpack.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/bytes.h"
#include "refpack/refpack.h"

namespace archive {

// --- Header (docs/FORMAT.md, "Header") ------------------------------------
inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::size_t kMagicOffset = 0;
inline constexpr std::size_t kArchiveSizeOffset = 4;    // little-endian
inline constexpr std::size_t kEntryCountOffset = 8;     // big-endian
inline constexpr std::size_t kHeaderLengthOffset = 12;  // big-endian
inline constexpr char kMagic[4] = {'B', 'I', 'G', 'F'};

// --- Entry record (docs/FORMAT.md, "Entry table") --------------------------
inline constexpr std::size_t kRecordNumbersSize = 8;  // offset + size, big-endian
inline constexpr std::size_t kTerminatorSize = 3;
inline constexpr std::size_t kMaxNameLength = 258;   // longest name a reader accepts
inline constexpr std::size_t kNameBufferSize = 260;  // names and paths: 259 characters + zero
inline constexpr std::size_t kMaxPathLength = kNameBufferSize - 1;
inline constexpr std::size_t kAlignment = 16;

// Whole files and entries of this size or more are never compressed.
inline constexpr std::uint32_t kCompressionBound = 0xF00000;

// The format's numbers: big-endian, except archiveSize (little-endian).
using base::LoadBE32;
using base::LoadLE32;
using base::StoreBE32;
using base::StoreLE32;

// The 16-byte header, decoded. archiveSize is taken as stored little-endian;
// the open path re-reads it big-endian when that does not match the file.
struct BigHeader {
    char magic[4] = {'B', 'I', 'G', 'F'};
    std::int32_t archiveSize = 0;
    std::int32_t entryCount = 0;
    std::int32_t headerLength = 0;

    static BigHeader Decode(const std::uint8_t (&bytes)[kHeaderSize]) {
        BigHeader h;
        std::memcpy(h.magic, bytes + kMagicOffset, 4);
        h.archiveSize = static_cast<std::int32_t>(LoadLE32(bytes + kArchiveSizeOffset));
        h.entryCount = static_cast<std::int32_t>(LoadBE32(bytes + kEntryCountOffset));
        h.headerLength = static_cast<std::int32_t>(LoadBE32(bytes + kHeaderLengthOffset));
        return h;
    }
    void Encode(std::uint8_t (&bytes)[kHeaderSize]) const {
        std::memcpy(bytes + kMagicOffset, magic, 4);
        StoreLE32(bytes + kArchiveSizeOffset, static_cast<std::uint32_t>(archiveSize));
        StoreBE32(bytes + kEntryCountOffset, static_cast<std::uint32_t>(entryCount));
        StoreBE32(bytes + kHeaderLengthOffset, static_cast<std::uint32_t>(headerLength));
    }
    bool HasMagic() const { return std::memcmp(magic, kMagic, 4) == 0; }
};

// Bytes one table record takes for a name of `nameLength` bytes.
inline constexpr std::int64_t RecordSize(std::size_t nameLength) {
    return static_cast<std::int64_t>(kRecordNumbersSize + nameLength + 1);
}

inline constexpr std::int64_t AlignUp16(std::int64_t value) {
    return (value + static_cast<std::int64_t>(kAlignment) - 1) &
           ~static_cast<std::int64_t>(kAlignment - 1);
}

// Entries shorter than this never count as compressed.
inline constexpr std::size_t kCompressedEntryMinSize = 8;

}  // namespace archive
