// RefPack: buffer-to-buffer LZ77 compression of entries and whole archives
// (docs/REFPACK.md). No I/O, no messages; a false result is the caller's to
// report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace refpack {

// --- The stream's signature (docs/REFPACK.md, "Header") ---------------------
inline constexpr std::uint8_t kRefPackSignature0 = 0x10;
inline constexpr std::uint8_t kRefPackSignature1 = 0xFB;
inline constexpr std::size_t kRefPackHeaderSize = 5;

// True when `data` is not null and begins with 0x10 0xFB. The caller
// guarantees two readable bytes.
inline bool IsRefPack(const std::uint8_t* data) {
    return data != nullptr && data[0] == kRefPackSignature0 && data[1] == kRefPackSignature1;
}

// The 24-bit big-endian size a stream declares, 0 when `data` is no stream.
// The caller guarantees five readable bytes.
inline std::uint32_t RefPackDeclaredSize(const std::uint8_t* data) {
    if (!IsRefPack(data)) return 0;
    return (std::uint32_t{data[2]} << 16) | (std::uint32_t{data[3]} << 8) | std::uint32_t{data[4]};
}

// Inputs of this size or more cannot be described by the 24-bit declared size.
inline constexpr std::size_t kRefPackMaxInput = 1u << 24;

// Replaces `block` (a whole stream) by the bytes it decompresses to, exactly
// the declared size. On failure `block` is left exactly as it was.
bool RefPackDecompress(std::vector<std::uint8_t>& block);

// Replaces `block` by its RefPack stream. Refused, leaving `block` as it was:
// an empty block, a block that already begins with 0x10 0xFB, a block of
// kRefPackMaxInput bytes or more, or no memory. The stream is written into
// the block's own storage, which takes no new allocation when its capacity
// is at least RefPackStreamBound(block.size()).
bool RefPackCompress(std::vector<std::uint8_t>& block);

// The most bytes the stream of `inputSize` bytes can take.
std::size_t RefPackStreamBound(std::size_t inputSize);

// The same two operations without taking ownership: the result goes to
// `out` (resized to fit; its storage is reused), which must not hold the
// input; `out` is unspecified on failure.
bool RefPackDecompress(std::span<const std::uint8_t> stream, std::vector<std::uint8_t>& out);
bool RefPackCompress(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out);

}  // namespace refpack
