// A plain transcription of the RefPack codec (docs/REFPACK.md): the search
// compares every candidate byte by byte, the decoder writes one byte at a
// time with a bounds check before each. Slow and obviously right; tests and
// fuzz targets compare the real codec with it. Not for production use.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace refpack::reference {

// The stream of `input`, which must be non-empty, shorter than 2^24 bytes and
// not begin with the RefPack signature.
std::vector<std::uint8_t> Compress(std::span<const std::uint8_t> input);

// Success and output of decoding `stream` one command at a time.
bool Decompress(std::span<const std::uint8_t> stream, std::vector<std::uint8_t>& out);

}  // namespace refpack::reference
