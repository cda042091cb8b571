// The encoder's hash of the first 4 bytes at a position, which picks the
// quad chain the position joins (docs/REFPACK.md, "The encoder"). Internal to
// the codec; tests use it to build inputs whose chains collide.
#pragma once

// Private to refpack/: its own targets define FACEPACK_REFPACK_INTERNALS; code above the layer
// goes through the layer's public headers.
#ifndef FACEPACK_REFPACK_INTERNALS
#error "refpack/refpack_quad_chain.h is private to refpack/"
#endif

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "refpack/refpack_format.h"

namespace refpack::format {

// Twice as many buckets as the window has positions, so that few positions
// with other bytes share a chain. A shorter input gets a quarter to a half as
// many buckets as it has positions: it has fewer distinct 4-byte groups than
// positions, and a smaller table touches fewer pages (the call is short, so
// page faults weigh more than the walks' few extra steps).
inline constexpr int kMaxQuadBits = 18;
inline constexpr int kMinQuadBits = 10;

// Candidates of another byte pair (hash collisions) one walk of a quad chain
// passes before the plain pair-chain walk takes over: only crafted input
// comes near this, and it keeps every walk bounded.
inline constexpr int kMaxForeignSteps = 48;

constexpr int QuadBucketBits(std::size_t inputSize) {
    if (inputSize >= kWindow) return kMaxQuadBits;
    return std::clamp(static_cast<int>(std::bit_width(inputSize)) - 2, kMinQuadBits, kMaxQuadBits);
}

// `word` is the 4 bytes as one native load.
constexpr std::uint32_t QuadHash(std::uint32_t word) { return word * 2654435761u; }

constexpr std::uint32_t QuadBucket(std::uint32_t word, int bits) {
    return QuadHash(word) >> (32 - bits);
}

// A long input's bucket head holds, besides its latest position, one of
// kQuadTagBits bits for each of the 4-byte groups its chain holds inside
// the window (a bit may be set by a group gone since). A search whose bit
// is clear has no candidate of 4 bytes and skips the walk, which on data
// with few matches would mostly load one position of other bytes.
inline constexpr int kQuadTagBits = 7;  // positions stay below 2^24
inline constexpr std::uint32_t kQuadTagMask = (std::uint32_t{1} << kQuadTagBits) - 1;

// The group's bit, from 6 bits of the hash below the bucket's.
constexpr std::uint32_t QuadTag(std::uint32_t word, int bits) {
    return std::uint32_t{1} << ((((QuadHash(word) >> (26 - bits)) & 63) * kQuadTagBits) >> 6);
}

}  // namespace refpack::format
