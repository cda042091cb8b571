// RefPack: buffer-to-buffer LZ77 compression of entries and whole archives
// (docs/REFPACK.md). No I/O, no messages; a false result is the caller's to
// report.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace archive {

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

}  // namespace archive
