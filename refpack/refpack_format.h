// The RefPack stream's command bytes (docs/REFPACK.md, "Commands"), shared by
// the decoder, the encoder and the reference codec used by tests. Internal to
// the codec: not part of its interface.
#pragma once

// Private to refpack/: its own targets define FACEPACK_REFPACK_INTERNALS; code above the layer
// goes through the layer's public headers.
#ifndef FACEPACK_REFPACK_INTERNALS
#error "refpack/refpack_format.h is private to refpack/"
#endif

#include <bit>
#include <cstdint>
#include <cstring>

namespace refpack::format {

// First command bytes of each class.
inline constexpr std::uint8_t kMediumFirst = 0x80;
inline constexpr std::uint8_t kLongFirst = 0xC0;
inline constexpr std::uint8_t kRunFirst = 0xE0;
inline constexpr std::uint8_t kStopFirst = 0xFC;

inline constexpr std::uint32_t kShortMaxLength = 10;
inline constexpr std::uint32_t kShortMaxDistance = 1024;
inline constexpr std::uint32_t kMediumMaxLength = 67;
inline constexpr std::uint32_t kMediumMaxDistance = 16384;
inline constexpr std::uint32_t kLongMaxLength = 1028;
inline constexpr std::uint32_t kRunMaxLiterals = 112;
inline constexpr std::uint32_t kMaxCommandBytes = 4;

// No command yields more output bytes per stream byte: a 4-byte long match
// copies 1,028.
inline constexpr std::size_t kMaxOutputPerByte = kLongMaxLength / 4;

// The encoder's search (docs/REFPACK.md, "The encoder").
inline constexpr std::uint32_t kWindow = 131072;
inline constexpr int kMaxCandidates = 50;
inline constexpr std::uint32_t kMinMatch = 3;
inline constexpr std::size_t kPadding = kLongMaxLength;  // zero bytes after the padded copy

// The stream area no stream for n input bytes exceeds.
constexpr std::size_t StreamBound(std::size_t n) {
    return n + (n + kRunMaxLiterals - 1) / kRunMaxLiterals + 6;
}

// A match command's fields.
struct MatchFields {
    std::uint32_t commandBytes;  // 2, 3 or 4
    std::uint32_t literals;      // 0 to 3
    std::uint32_t length;
    std::uint32_t distance;
};

// The fields of the match command whose bytes are b0 (below kRunFirst) to b3;
// bytes past the command's size are ignored.
constexpr MatchFields ReadMatch(std::uint32_t b0, std::uint32_t b1, std::uint32_t b2,
                                std::uint32_t b3) {
    if (b0 < kMediumFirst) {  // 0ddlllrr dddddddd
        return {2, b0 & 3, ((b0 >> 2) & 7) + 3, (((b0 >> 5) & 3) << 8 | b1) + 1};
    }
    if (b0 < kLongFirst) {  // 10llllll rrdddddd dddddddd
        return {3, b1 >> 6, (b0 & 0x3F) + 4, ((b1 & 0x3F) << 8 | b2) + 1};
    }
    // 110dllrr dddddddd dddddddd llllllll
    return {4, b0 & 3, (((b0 >> 2) & 3) << 8 | b3) + 5, (((b0 >> 4) & 1) << 16 | b1 << 8 | b2) + 1};
}

// Writes the smallest match command that holds `length` at `distance` with
// `literals` (0 to 3) following it; returns its size. The caller keeps length
// and distance within the long match's reach.
inline std::uint32_t WriteMatch(std::uint8_t* out, std::uint32_t literals, std::uint32_t length,
                                std::uint32_t distance) {
    const std::uint32_t d = distance - 1;
    if (length <= kShortMaxLength && distance <= kShortMaxDistance) {
        out[0] = static_cast<std::uint8_t>(((d >> 8) << 5) | ((length - 3) << 2) | literals);
        out[1] = static_cast<std::uint8_t>(d);
        return 2;
    }
    if (length <= kMediumMaxLength && distance <= kMediumMaxDistance) {
        out[0] = static_cast<std::uint8_t>(kMediumFirst | (length - 4));
        out[1] = static_cast<std::uint8_t>((literals << 6) | (d >> 8));
        out[2] = static_cast<std::uint8_t>(d);
        return 3;
    }
    const std::uint32_t l = length - 5;
    out[0] = static_cast<std::uint8_t>(kLongFirst | ((d >> 16) << 4) | ((l >> 8) << 2) | literals);
    out[1] = static_cast<std::uint8_t>(d >> 8);
    out[2] = static_cast<std::uint8_t>(d);
    out[3] = static_cast<std::uint8_t>(l);
    return 4;
}

// A literal run carries 4 to 112 literals, a multiple of 4.
constexpr std::uint8_t RunCommand(std::uint32_t count) {
    return static_cast<std::uint8_t>(kRunFirst + count / 4 - 1);
}
constexpr std::uint32_t RunLiterals(std::uint32_t b0) { return ((b0 & 0x1F) + 1) * 4; }

// The stop command carries 0 to 3 literals.
constexpr std::uint8_t StopCommand(std::uint32_t count) {
    return static_cast<std::uint8_t>(kStopFirst + count);
}
constexpr std::uint32_t StopLiterals(std::uint32_t b0) { return b0 & 3; }

// --- Word access -----------------------------------------------------------

inline std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline std::uint32_t LoadNative32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Eight bytes with the first in the lowest bits.
inline std::uint64_t LoadLE64(const std::uint8_t* p) {
    const std::uint64_t v = Load64(p);
    if constexpr (std::endian::native == std::endian::little) {
        return v;
    } else {
        return __builtin_bswap64(v);
    }
}

}  // namespace refpack::format
