// The encoder's hash of the first 4 bytes at a position, which picks the
// quad chain the position joins (docs/REFPACK.md, "The encoder"). Internal to
// the codec; tests use it to build inputs whose chains collide.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "refpack_format.h"

namespace archive::refpack {

// Twice as many buckets as the window has positions (fewer for shorter
// inputs), so that few positions with other bytes share a chain.
inline constexpr int kMaxQuadBits = 18;
inline constexpr int kMinQuadBits = 10;

// Candidates of another byte pair (hash collisions) one walk of a quad chain
// passes before the plain pair-chain walk takes over: only crafted input
// comes near this, and it keeps every walk bounded.
inline constexpr int kMaxForeignSteps = 48;

constexpr int QuadBucketBits(std::size_t inputSize) {
    return std::clamp(static_cast<int>(std::bit_width(std::min<std::size_t>(inputSize, kWindow))),
                      kMinQuadBits, kMaxQuadBits);
}

// `word` is the 4 bytes as one native load.
constexpr std::uint32_t QuadBucket(std::uint32_t word, int bits) {
    return (word * 2654435761u) >> (32 - bits);
}

}  // namespace archive::refpack
