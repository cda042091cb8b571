// RefPack decoder: see docs/REFPACK.md for the stream format and the two
// loops below.
#include <algorithm>
#include <cstring>
#include <new>

#if !defined(FACEPACK_REFPACK_PORTABLE_ONLY) && defined(__GNUC__) && \
    (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

#include "refpack/refpack.h"
#include "refpack/refpack_format.h"

namespace refpack {
namespace {

using namespace format;

// Room the decoder's fast loop needs: 16 stream bytes from a command's start
// (it reads them as two 8-byte words; a command with its literals takes at
// most 7, and the literal copy reads 4 after the command bytes); 3 literals,
// the longest match and a 16-byte overrun on the output side.
constexpr std::size_t kFastInputMargin = 16;
constexpr std::size_t kFastOutputMargin = 3 + kLongMaxLength + 16;

// Appends `count` literal bytes. The caller has checked both bounds. The
// fast path copies four bytes at once when there is room on both sides; any
// surplus lands past the output count and is overwritten later.
inline void CopyShortLiterals(std::uint8_t* dst, std::size_t dstRoom, const std::uint8_t* src,
                              std::size_t srcRoom, std::uint32_t count) {
    if (dstRoom >= 4 && srcRoom >= 4) {
        std::memcpy(dst, src, 4);
    } else {
        for (std::uint32_t k = 0; k < count; ++k) dst[k] = src[k];
    }
}

// Appends a match of `length` bytes at `distance` behind dst. The result is
// that of the byte-by-byte ascending copy, including the repetition when the
// distance is shorter than the length. `room` is the space from dst to the end
// of the output; the caller has checked length <= room and distance <= written.
inline void CopyMatch(std::uint8_t* dst, std::size_t room, std::uint32_t distance,
                      std::uint32_t length) {
    const std::uint8_t* src = dst - distance;
    if (distance >= 8 && room >= std::size_t{length} + 8) {
        // 8-byte steps may run up to 7 bytes beyond the match; each load reads
        // only bytes written before it because the distance is at least 8.
        for (std::uint32_t k = 0; k < length; k += 8) std::memcpy(dst + k, src + k, 8);
    } else if (distance >= length) {
        std::memcpy(dst, src, length);
    } else if (distance == 1) {
        std::memset(dst, *src, length);
    } else {
        // The output is periodic from src on, so each step may copy everything
        // between src and the current end: the step doubles every time.
        std::uint8_t* d = dst;
        std::size_t left = length;
        while (left > 0) {
            const std::size_t step = std::min(left, static_cast<std::size_t>(d - src));
            std::memcpy(d, src, step);
            d += step;
            left -= step;
        }
    }
}

// Appends a match with room for 16 bytes of overrun past its end (the caller
// guarantees it); the overrun lands past the output count and is overwritten
// by later commands.
inline void FastCopyMatch(std::uint8_t* dst, std::uint32_t distance, std::uint32_t length) {
    const std::uint8_t* src = dst - distance;
    std::uint8_t* const end = dst + length;
    if (distance >= 16) {
        // Most matches are short: one 16-byte step covers them.
        std::memcpy(dst, src, 16);
        if (length <= 16) return;
        dst += 16;
        src += 16;
        do {
            std::memcpy(dst, src, 16);
            dst += 16;
            src += 16;
        } while (dst < end);
    } else if (distance >= 8) {
        // Each load reads only bytes written before it.
        do {
            std::memcpy(dst, src, 8);
            dst += 8;
            src += 8;
        } while (dst < end);
    } else if (distance >= 4) {
        do {
            std::memcpy(dst, src, 4);
            dst += 4;
            src += 4;
        } while (dst < end);
    } else if (distance == 1) {
        std::memset(dst, *src, length);
    } else {
        do {
            *dst++ = *src++;
        } while (dst < end);
    }
}

// The parts of a match command that its first byte fixes, for every first
// byte below kRunFirst: the rest comes from the big-endian word of its first
// four bytes as length = lengthBase + (word & lengthLowMask) and distance =
// distanceBase + ((word >> distanceShift) & distanceMask). One table load
// instead of a branch: short and medium commands alternate unpredictably.
struct MatchCommand {
    std::uint16_t lengthBase;
    std::uint8_t lengthLowMask;
    std::uint8_t distanceShift;
    std::uint32_t distanceBase;
    std::uint32_t distanceMask;
    std::uint32_t unused;  // 16-byte entries index with a shift
};

struct MatchCommandTable {
    MatchCommand entry[kRunFirst];
    // Built from the command layouts: the bases are the fields with the
    // other bytes zero; the masks and shifts pick those bytes' bits.
    constexpr MatchCommandTable() : entry{} {
        for (std::uint32_t b0 = 0; b0 < kRunFirst; ++b0) {
            const MatchFields zero = ReadMatch(b0, 0, 0, 0);
            const std::uint32_t shift = b0 < kMediumFirst ? 16 : 8;
            const std::uint32_t distanceMask =
                ReadMatch(b0, 0xFF, 0xFF, 0).distance - zero.distance;
            entry[b0] = {static_cast<std::uint16_t>(zero.length),
                         static_cast<std::uint8_t>(ReadMatch(b0, 0, 0, 0xFF).length - zero.length),
                         static_cast<std::uint8_t>(shift),
                         zero.distance,
                         distanceMask,
                         0};
        }
    }
    // The fields the table gives for the command bytes b0 to b3.
    constexpr MatchFields Read(std::uint32_t b0, std::uint32_t b1, std::uint32_t b2,
                               std::uint32_t b3) const {
        const std::uint32_t word = b0 << 24 | b1 << 16 | b2 << 8 | b3;
        const MatchCommand& c = entry[b0];
        return {0, 0, c.lengthBase + (word & c.lengthLowMask),
                c.distanceBase + ((word >> c.distanceShift) & c.distanceMask)};
    }
};
alignas(64) constexpr MatchCommandTable kMatchCommands;

// The table agrees with the layouts for every first byte and for the bit
// patterns of the other bytes that expose a misplaced field.
constexpr bool TableAgreesWithLayouts() {
    constexpr std::uint32_t kPatterns[] = {0x00, 0xFF, 0x55, 0xAA};
    for (std::uint32_t b0 = 0; b0 < kRunFirst; ++b0)
        for (std::uint32_t b1 : kPatterns)
            for (std::uint32_t b2 : kPatterns)
                for (std::uint32_t b3 : kPatterns) {
                    const MatchFields want = ReadMatch(b0, b1, b2, b3);
                    const MatchFields got = kMatchCommands.Read(b0, b1, b2, b3);
                    if (want.length != got.length || want.distance != got.distance) return false;
                }
    return true;
}
static_assert(TableAgreesWithLayouts());

// The command's size and where its literal count lies decide where the next
// command starts, so every round waits for them. They come from constants
// indexed by the class (b0 >> 6: 0 and 1 short, 2 medium, 3 long) in
// registers rather than from memory, which would add a load to that wait.
constexpr std::uint32_t kCommandBytesByClass = 0x4322;      // 4 bits each
constexpr std::uint32_t kLiteralShiftByClass = 0x18161818;  // 8 bits each: 24, 24, 22, 24

constexpr bool ClassConstantsAgreeWithLayouts() {
    for (std::uint32_t b0 = 0; b0 < kRunFirst; ++b0)
        for (std::uint32_t b1 : {0x00u, 0x40u, 0x80u, 0xC0u}) {
            const MatchFields want = ReadMatch(b0, b1, 0, 0);
            const std::uint32_t word = b0 << 24 | b1 << 16, cls = b0 >> 6;
            if (((kCommandBytesByClass >> (cls * 4)) & 0xF) != want.commandBytes ||
                ((word >> ((kLiteralShiftByClass >> (cls * 8)) & 0xFF)) & 3) != want.literals)
                return false;
        }
    return true;
}
static_assert(ClassConstantsAgreeWithLayouts());

// Match copiers for the fast loop: the output has room for 16 bytes of
// overrun past the match (the caller guarantees it); the overrun lands past
// the output count and is overwritten by later commands.
struct PortableCopier {
    static void Copy(std::uint8_t* dst, std::uint32_t distance, std::uint32_t length) {
        FastCopyMatch(dst, distance, length);
    }
};

#if !defined(FACEPACK_REFPACK_PORTABLE_ONLY) && defined(__GNUC__) && \
    (defined(__x86_64__) || defined(__i386__))
#define FACEPACK_REFPACK_SHUFFLE 1
// For each distance below 16, the byte order that repeats the distance's
// bytes over 16 (i % distance); for 16 and more, the bytes as they are.
struct RepeatPatterns {
    alignas(16) std::uint8_t order[17][16];
    constexpr RepeatPatterns() : order{} {
        for (int d = 1; d <= 16; ++d) {
            for (int i = 0; i < 16; ++i)
                order[d][i] = static_cast<std::uint8_t>(d == 16 ? i : i % d);
        }
    }
};
alignas(64) constexpr RepeatPatterns kRepeatPatterns;

// Matches of up to 16 bytes, whatever their distance, in one load, shuffle
// and store: the periodic result of a short distance is its first
// `distance` bytes repeated. No branch on the distance, which varies
// unpredictably in image data.
struct ShuffleCopier {
    [[gnu::target("ssse3")]] static inline void Copy(std::uint8_t* dst, std::uint32_t distance,
                                                     std::uint32_t length) {
        if (__builtin_expect(length <= 16, 1)) {
            const auto* order = kRepeatPatterns.order[distance < 16 ? distance : 16];
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst - distance));
            v = _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(order)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
            return;
        }
        FastCopyMatch(dst, distance, length);
    }
};
#endif

// The decoder's fast loop, away from both ends: 16 stream bytes from any
// command's start are readable, and any match plus 16 bytes of overrun fits in
// the output, so only the distance and the literal runs need checking here.
// Stops at a stop command or near either end, leaving the rest to the
// careful loop; false on a fault.
template <class Copier>
[[gnu::always_inline]] inline bool FastDecode(const std::uint8_t* in, std::size_t size,
                                              std::uint8_t* o, std::size_t declared,
                                              std::size_t& pAt, std::size_t& wAt) {
    if (size < kFastInputMargin || declared < kFastOutputMargin) return true;
    // The bounds as last positions, so each round compares two registers.
    const std::size_t lastFastP = size - kFastInputMargin;
    const std::size_t lastFastW = declared - kFastOutputMargin;
    std::size_t p = pAt;
    std::size_t w = wAt;
    if (p > lastFastP) return true;
    // The 8 stream bytes from p, first byte lowest. The next command starts
    // at most 7 bytes on, so its bytes come from these and the 8 after them
    // by shifts: the wait for the next first byte is then register work
    // instead of a load from the new position.
    std::uint64_t bytes = LoadLE64(in + p);
    while (p <= lastFastP && w <= lastFastW) {
        const auto b0 = static_cast<std::uint32_t>(bytes & 0xFF);
        if (__builtin_expect(b0 >= kRunFirst, 0)) {
            if (b0 >= kStopFirst) break;
            const std::uint32_t count = RunLiterals(b0);
            p += 1;
            if (count > size - p) return false;
            std::memcpy(o + w, in + p, count);
            p += count;
            w += count;
            if (p > lastFastP) break;
            bytes = LoadLE64(in + p);
            continue;
        }
        const std::uint32_t word =
            __builtin_bswap32(static_cast<std::uint32_t>(bytes));  // b0 b1 b2 b3
        const std::uint32_t cls = b0 >> 6;
        const std::uint32_t literals = (word >> ((kLiteralShiftByClass >> (cls * 8)) & 0xFF)) & 3;
        const std::uint32_t commandBytes = (kCommandBytesByClass >> (cls * 4)) & 0xF;
        const std::uint32_t advance = (commandBytes + literals) * 8;  // bits, 16 to 56
        bytes = (bytes >> (advance & 63)) | (LoadLE64(in + p + 8) << ((64 - advance) & 63));
        const MatchCommand& c = kMatchCommands.entry[b0];
        const std::uint32_t length = c.lengthBase + (word & c.lengthLowMask);
        const std::uint32_t distance =
            c.distanceBase + ((word >> c.distanceShift) & c.distanceMask);
        std::memcpy(o + w, in + p + commandBytes, 4);
        p += commandBytes + literals;
        w += literals;
        if (distance > w) return false;
        Copier::Copy(o + w, distance, length);
        w += length;
    }
    pAt = p;
    wAt = w;
    return true;
}

bool FastDecodePortable(const std::uint8_t* in, std::size_t size, std::uint8_t* o,
                        std::size_t declared, std::size_t& p, std::size_t& w) {
    return FastDecode<PortableCopier>(in, size, o, declared, p, w);
}

#ifdef FACEPACK_REFPACK_SHUFFLE
[[gnu::target("ssse3")]] bool FastDecodeShuffle(const std::uint8_t* in, std::size_t size,
                                                std::uint8_t* o, std::size_t declared,
                                                std::size_t& p, std::size_t& w) {
    return FastDecode<ShuffleCopier>(in, size, o, declared, p, w);
}
#endif

bool FastDecodeAny(const std::uint8_t* in, std::size_t size, std::uint8_t* o, std::size_t declared,
                   std::size_t& p, std::size_t& w) {
#ifdef FACEPACK_REFPACK_SHUFFLE
    // Every x86-64 processor since about 2011 has SSSE3; older ones take the
    // portable loop.
    if (__builtin_cpu_supports("ssse3")) return FastDecodeShuffle(in, size, o, declared, p, w);
#endif
    return FastDecodePortable(in, size, o, declared, p, w);
}

bool Decode(std::span<const std::uint8_t> stream, std::vector<std::uint8_t>& out) {
    const std::size_t size = stream.size();
    if (stream.data() == nullptr || size < kRefPackHeaderSize) return false;
    const std::uint8_t* const in = stream.data();
    const std::uint32_t declared = RefPackDeclaredSize(in);
    if (declared == 0) return false;
    // No command yields more than kMaxOutputPerByte bytes per stream byte (a
    // 4-byte long match copies 1,028). A stream too short to reach its
    // declared size fails anyway; refusing it here keeps a few hostile bytes
    // from making us allocate 16 MiB.
    if ((declared + kMaxOutputPerByte - 1) / kMaxOutputPerByte > size - kRefPackHeaderSize) {
        return false;
    }

    out.resize(declared);
    std::uint8_t* const o = out.data();
    std::size_t p = kRefPackHeaderSize;  // read position
    std::size_t w = 0;                   // output count

    if (!FastDecodeAny(in, size, o, declared, p, w)) return false;

    while (p < size) {
        const std::uint32_t b0 = in[p];
        if (b0 >= kRunFirst) {
            if (b0 < kStopFirst) {
                const std::uint32_t count = RunLiterals(b0);
                p += 1;
                if (count > size - p || count > declared - w) return false;
                std::memcpy(o + w, in + p, count);
                p += count;
                w += count;
                continue;
            }
            // Stop. Its literals are read only while the output is short.
            if (w < declared) {
                const std::uint32_t count = StopLiterals(b0);
                p += 1;
                if (count > size - p || count > declared - w) return false;
                std::memcpy(o + w, in + p, count);
                w += count;
            }
            break;
        }
        // Bytes past the end of the data read as 0 until the size check.
        auto at = [&](std::size_t k) { return p + k < size ? std::uint32_t{in[p + k]} : 0u; };
        const MatchFields m = ReadMatch(b0, at(1), at(2), at(3));
        if (size - p < m.commandBytes) return false;
        p += m.commandBytes;
        const std::uint32_t literals = m.literals, length = m.length, distance = m.distance;

        if (literals > size - p || literals > declared - w) return false;
        CopyShortLiterals(o + w, declared - w, in + p, size - p, literals);
        p += literals;
        w += literals;
        if (distance > w || length > declared - w) return false;
        CopyMatch(o + w, declared - w, distance, length);
        w += length;
    }
    return w == declared;
}

}  // namespace

bool RefPackDecompress(std::span<const std::uint8_t> stream, std::vector<std::uint8_t>& out) {
    try {
        return Decode(stream, out);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool RefPackDecompress(std::vector<std::uint8_t>& block) {
    std::vector<std::uint8_t> result;
    if (!RefPackDecompress(std::span<const std::uint8_t>(block), result)) return false;
    block.swap(result);
    return true;
}

}  // namespace refpack
