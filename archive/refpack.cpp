// RefPack codec: see docs/REFPACK.md for the stream and the encoder's
// search, which together fix the output byte for byte.
#include "refpack.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#if !defined(FACEPACK_REFPACK_PORTABLE_ONLY) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

#include "big_format.h"

namespace archive {
namespace {

// --- Stream layout (docs/REFPACK.md, "Commands") ---------------------------
constexpr std::uint8_t kMediumFirst = 0x80;
constexpr std::uint8_t kLongFirst = 0xC0;
constexpr std::uint8_t kRunFirst = 0xE0;
constexpr std::uint8_t kStopFirst = 0xFC;

constexpr std::uint32_t kShortMaxLength = 10;
constexpr std::uint32_t kShortMaxDistance = 1024;
constexpr std::uint32_t kMediumMaxLength = 67;
constexpr std::uint32_t kMediumMaxDistance = 16384;
constexpr std::uint32_t kLongMaxLength = 1028;
constexpr std::uint32_t kRunMaxLiterals = 112;

constexpr std::size_t kMaxOutputPerByte = kLongMaxLength / 4;

// Room the decoder's fast loop needs: 16 stream bytes from a command's start
// (it reads them as two 8-byte words; a command with its literals takes at
// most 7, and the literal copy reads 4 after the command bytes); 3 literals,
// the longest match and a 16-byte overrun on the output side.
constexpr std::size_t kFastInputMargin = 16;
constexpr std::size_t kFastOutputMargin = 3 + kLongMaxLength + 16;

// --- Encoder search (docs/REFPACK.md, "The encoder") ----------------------
constexpr std::uint32_t kWindow = 131072;  // a power of two: chain slot = pos & mask
constexpr std::uint32_t kWindowMask = kWindow - 1;
constexpr int kMaxCandidates = 50;
// Steps of a walk taken the plain way before the walk switches to the form
// that suits long walks (see Search).
constexpr int kMaskedSteps = 4;
constexpr std::size_t kPadding = kLongMaxLength;  // zero bytes after the padded copy
// Bytes before the padded copy, so the search's 8-byte probe ending at the
// current best length (2 or more) stays inside the buffer.
constexpr std::size_t kFront = 8;
constexpr std::size_t kHeadEntries = 256 * 256;
constexpr std::uint32_t kMinMatch = 3;
// How far ahead the encoder prefetches (positions); all well inside the
// 1,028 bytes of padding.
constexpr std::size_t kPrefetchHead = 16;
constexpr std::size_t kPrefetchCandidate = 8;
constexpr std::size_t kPrefetchSecond = 4;

static_assert(std::has_single_bit(kWindow));

inline std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v;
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

// Index of the first differing byte of two 8-byte loads whose XOR is non-zero.
inline std::uint32_t FirstDifference(std::uint64_t diff) {
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<std::uint32_t>(std::countr_zero(diff)) / 8;
    } else {
        return static_cast<std::uint32_t>(std::countl_zero(diff)) / 8;
    }
}

// Equal leading bytes of a and b, at most kLongMaxLength. The caller knows
// that the first two bytes agree (same byte pair) and that kLongMaxLength
// bytes are readable at both.
inline std::uint32_t MatchLength(const std::uint8_t* a, const std::uint8_t* b) {
    std::uint32_t k = 2;
    // Two words per step while both fit, then one: fewer branches on long
    // matches such as runs.
    while (k + 16 <= kLongMaxLength) {
        const std::uint64_t diff0 = Load64(a + k) ^ Load64(b + k);
        const std::uint64_t diff1 = Load64(a + k + 8) ^ Load64(b + k + 8);
        if ((diff0 | diff1) != 0) {
            return diff0 != 0 ? k + FirstDifference(diff0) : k + 8 + FirstDifference(diff1);
        }
        k += 16;
    }
    while (k + 8 <= kLongMaxLength) {
        const std::uint64_t diff = Load64(a + k) ^ Load64(b + k);
        if (diff != 0) return k + FirstDifference(diff);
        k += 8;
    }
    while (k < kLongMaxLength && a[k] == b[k]) ++k;
    return k;
}

// --- Decoder ---------------------------------------------------------------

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
    constexpr MatchCommandTable() : entry{} {
        for (std::uint32_t b0 = 0; b0 < kRunFirst; ++b0) {
            MatchCommand& e = entry[b0];
            if (b0 < kMediumFirst) {
                e = {static_cast<std::uint16_t>(((b0 >> 2) & 7) + 3), 0, 16, ((b0 & 0x60) << 3) + 1, 0xFF, 0};
            } else if (b0 < kLongFirst) {
                e = {static_cast<std::uint16_t>((b0 & 0x3F) + 4), 0, 8, 1, 0x3FFF, 0};
            } else {
                e = {static_cast<std::uint16_t>((((b0 >> 2) & 3) << 8) + 5), 0xFF, 8, ((b0 & 0x10) << 12) + 1,
                     0xFFFF, 0};
            }
        }
    }
};
alignas(64) constexpr MatchCommandTable kMatchCommands;

// The command's size and where its literal count lies decide where the next
// command starts, so every round waits for them. They come from constants
// indexed by the class (b0 >> 6: 0 and 1 short, 2 medium, 3 long) in
// registers rather than from memory, which would add a load to that wait.
constexpr std::uint32_t kCommandBytesByClass = 0x4322;       // 4 bits each
constexpr std::uint32_t kLiteralShiftByClass = 0x18161818;  // 8 bits each: 24, 24, 22, 24

// Match copiers for the fast loop: the output has room for 16 bytes of
// overrun past the match (the caller guarantees it); the overrun lands past
// the output count and is overwritten by later commands.
struct PortableCopier {
    static void Copy(std::uint8_t* dst, std::uint32_t distance, std::uint32_t length) {
        FastCopyMatch(dst, distance, length);
    }
};

#if !defined(FACEPACK_REFPACK_PORTABLE_ONLY) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define FACEPACK_REFPACK_SHUFFLE 1
// For each distance below 16, the byte order that repeats the distance's
// bytes over 16 (i % distance); for 16 and more, the bytes as they are.
struct RepeatPatterns {
    alignas(16) std::uint8_t order[17][16];
    constexpr RepeatPatterns() : order{} {
        for (int d = 1; d <= 16; ++d) {
            for (int i = 0; i < 16; ++i) order[d][i] = static_cast<std::uint8_t>(d == 16 ? i : i % d);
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
[[gnu::always_inline]] inline bool FastDecode(const std::uint8_t* in, std::size_t size, std::uint8_t* o,
                                              std::size_t declared, std::size_t& pAt, std::size_t& wAt) {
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
            const std::uint32_t count = ((b0 & 0x1F) + 1) * 4;
            p += 1;
            if (count > size - p) return false;
            std::memcpy(o + w, in + p, count);
            p += count;
            w += count;
            if (p > lastFastP) break;
            bytes = LoadLE64(in + p);
            continue;
        }
        const std::uint32_t word = __builtin_bswap32(static_cast<std::uint32_t>(bytes));  // b0 b1 b2 b3
        const std::uint32_t cls = b0 >> 6;
        const std::uint32_t literals = (word >> ((kLiteralShiftByClass >> (cls * 8)) & 0xFF)) & 3;
        const std::uint32_t commandBytes = (kCommandBytesByClass >> (cls * 4)) & 0xF;
        const std::uint32_t advance = (commandBytes + literals) * 8;  // bits, 16 to 56
        bytes = (bytes >> (advance & 63)) | (LoadLE64(in + p + 8) << ((64 - advance) & 63));
        const MatchCommand& c = kMatchCommands.entry[b0];
        const std::uint32_t length = c.lengthBase + (word & c.lengthLowMask);
        const std::uint32_t distance = c.distanceBase + ((word >> c.distanceShift) & c.distanceMask);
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

bool FastDecodePortable(const std::uint8_t* in, std::size_t size, std::uint8_t* o, std::size_t declared,
                        std::size_t& p, std::size_t& w) {
    return FastDecode<PortableCopier>(in, size, o, declared, p, w);
}

#ifdef FACEPACK_REFPACK_SHUFFLE
[[gnu::target("ssse3")]] bool FastDecodeShuffle(const std::uint8_t* in, std::size_t size, std::uint8_t* o,
                                                std::size_t declared, std::size_t& p, std::size_t& w) {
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
        std::uint32_t literals;
        std::uint32_t length = 0;
        std::uint32_t distance = 0;

        if (b0 < kMediumFirst) {
            if (size - p < 2) return false;
            const std::uint32_t b1 = in[p + 1];
            literals = b0 & 3;
            length = ((b0 >> 2) & 7) + 3;
            distance = (((b0 & 0x60) << 3) | b1) + 1;
            p += 2;
        } else if (b0 < kLongFirst) {
            if (size - p < 3) return false;
            const std::uint32_t b1 = in[p + 1];
            const std::uint32_t b2 = in[p + 2];
            literals = b1 >> 6;
            length = (b0 & 0x3F) + 4;
            distance = (((b1 & 0x3F) << 8) | b2) + 1;
            p += 3;
        } else if (b0 < kRunFirst) {
            if (size - p < 4) return false;
            const std::uint32_t b1 = in[p + 1];
            const std::uint32_t b2 = in[p + 2];
            const std::uint32_t b3 = in[p + 3];
            literals = b0 & 3;
            length = (((b0 >> 2) & 3) << 8 | b3) + 5;
            distance = (((b0 & 0x10) << 12) | (b1 << 8) | b2) + 1;
            p += 4;
        } else if (b0 < kStopFirst) {
            literals = ((b0 & 0x1F) + 1) * 4;
            p += 1;
            if (literals > size - p || literals > declared - w) return false;
            std::memcpy(o + w, in + p, literals);
            p += literals;
            w += literals;
            continue;
        } else {
            // Stop. Its literals are read only while the output is short.
            if (w < declared) {
                literals = b0 & 3;
                p += 1;
                if (literals > size - p || literals > declared - w) return false;
                std::memcpy(o + w, in + p, literals);
                w += literals;
            }
            break;
        }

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

// --- Encoder ---------------------------------------------------------------

class StreamWriter {
public:
    explicit StreamWriter(std::uint8_t* at) : at_(at), begin_(at) {}
    void Byte(std::uint32_t b) { *at_++ = static_cast<std::uint8_t>(b); }
    void Bytes(const std::uint8_t* src, std::size_t count) {
        std::memcpy(at_, src, count);
        at_ += count;
    }
    std::size_t Size() const { return static_cast<std::size_t>(at_ - begin_); }

private:
    std::uint8_t* at_;
    std::uint8_t* begin_;
};

// Writes pending bytes in literal runs of up to 112 while four or more are
// pending; returns the new start of the pending bytes.
std::size_t FlushRuns(StreamWriter& out, const std::uint8_t* data, std::size_t pending,
                      std::size_t end) {
    while (end - pending >= 4) {
        const std::size_t quads = std::min<std::size_t>((end - pending) / 4, kRunMaxLiterals / 4);
        out.Byte(kRunFirst + static_cast<std::uint32_t>(quads) - 1);
        out.Bytes(data + pending, quads * 4);
        pending += quads * 4;
    }
    return pending;
}

void WriteMatch(StreamWriter& out, std::uint32_t literals, std::uint32_t length,
                std::uint32_t distance) {
    const std::uint32_t d = distance - 1;
    if (length <= kShortMaxLength && distance <= kShortMaxDistance) {
        out.Byte(((d >> 8) << 5) | ((length - 3) << 2) | literals);
        out.Byte(d & 0xFF);
    } else if (length <= kMediumMaxLength && distance <= kMediumMaxDistance) {
        out.Byte(kMediumFirst | (length - 4));
        out.Byte((literals << 6) | (d >> 8));
        out.Byte(d & 0xFF);
    } else {
        const std::uint32_t l = length - 5;
        out.Byte(kLongFirst | ((d >> 16) << 4) | ((l >> 8) << 2) | literals);
        out.Byte((d >> 8) & 0xFF);
        out.Byte(d & 0xFF);
        out.Byte(l & 0xFF);
    }
}

inline std::uint32_t PairKey(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 8) | p[1];
}

struct Match {
    std::uint32_t length;
    std::uint32_t distance;
};

// The chain table seen from a base `offset` entries before it, so that
// position p reads slot p - offset. Formed as an address: the base itself
// may lie outside the table; only slots inside it are read.
inline const std::int32_t* ShiftedBase(const std::int32_t* chain, std::ptrdiff_t offset) {
    return reinterpret_cast<const std::int32_t*>(reinterpret_cast<std::uintptr_t>(chain) -
                                                 static_cast<std::uintptr_t>(offset) * sizeof(std::int32_t));
}

// The longest of the (at most kMaxCandidates) nearest candidates on the chain
// starting at `candidate`, the nearest of equally long ones; length 0 when the
// chain holds none inside the window. `buf` is readable from kFront bytes
// before it to kPadding bytes past every position.
template <bool kWraps>
inline Match Search(const std::uint8_t* buf, const std::int32_t* chain, std::size_t i,
                    std::ptrdiff_t candidate) {
    // Chains only run backwards, so one signed lower bound ends the walk both
    // at -1 and at the first candidate outside the window.
    const std::ptrdiff_t lowest =
        i >= kWindow ? static_cast<std::ptrdiff_t>(i - kWindow + 1) : std::ptrdiff_t{0};
    if (candidate < lowest) return {0, 0};
    const std::uint8_t* const here = buf + i;
    const auto pos = static_cast<std::ptrdiff_t>(i);

    // The first candidate always sets the best: it has at least 2 bytes.
    std::uint32_t best = MatchLength(here, buf + candidate);
    std::ptrdiff_t bestAt = candidate;
    if (best >= kLongMaxLength) return {best, static_cast<std::uint32_t>(pos - bestAt)};

    // Only a strictly longer candidate can win, so one whose 8 bytes ending
    // at offset `best` differ from ours is out before a full compare. Below
    // offset 0 those bytes are not ours to compare: masked off (the front
    // padding keeps the load inside the buffer).
    auto probeMask = [](std::uint32_t length) {
        return length >= 7 ? ~std::uint64_t{0} : ~std::uint64_t{0} << (8 * (7 - length));
    };
    std::uint64_t mask = probeMask(best);
    std::uint64_t probe = Load64(here + best - 7) & mask;
    const std::uint8_t* probeAt = buf + best - 7;

    // Looks at one more candidate; false once none can beat the best.
    auto consider = [&](std::ptrdiff_t at) {
        if (__builtin_expect((Load64(probeAt + at) & mask) != probe, 1)) return true;
        const std::uint32_t length = MatchLength(here, buf + at);
        if (length <= best) return true;
        best = length;
        bestAt = at;
        if (best >= kLongMaxLength) return false;
        mask = probeMask(best);
        probe = Load64(here + best - 7) & mask;
        probeAt = buf + best - 7;
        return true;
    };

    // Inputs no longer than the window never reuse a slot: there the
    // position is its own slot, and each step of the walk is one load that
    // feeds the next, without masking in between; such walks go to the end
    // here. On longer inputs only the first steps mask each position to its
    // slot: most walks on data with few repeats end within them.
    const auto found = [&] { return Match{best, static_cast<std::uint32_t>(pos - bestAt)}; };
    int left = kMaxCandidates - 1;
    for (; left > (kWraps ? kMaxCandidates - 1 - kMaskedSteps : 0); --left) {
        candidate = chain[kWraps ? static_cast<std::size_t>(candidate) & kWindowMask
                                 : static_cast<std::size_t>(candidate)];
        if (candidate < lowest || !consider(candidate)) return found();
    }
    if constexpr (!kWraps) return found();

    // A long walk saves the mask: a position's slot is the position less the
    // multiple of kWindow at or below it, which inside the window is `wrap`
    // (the one at or below i) from wrap on and wrap - kWindow below it. The
    // walk reads through a base shifted by wrap until it passes wrap, and
    // through one shifted by wrap - kWindow after; passing wrap happens at
    // most once, so its branch costs little on such walks.
    const auto wrap = static_cast<std::ptrdiff_t>(i & ~std::size_t{kWindowMask});
    const std::int32_t* const below = ShiftedBase(chain, wrap - static_cast<std::ptrdiff_t>(kWindow));
    const std::int32_t* slots = candidate >= wrap ? ShiftedBase(chain, wrap) : below;
    // The window's lower end is never above wrap.
    std::ptrdiff_t floor = candidate >= wrap ? wrap : lowest;
    for (; left > 0; --left) {
        const std::ptrdiff_t next = slots[candidate];
        if (next < floor) {
            if (next < lowest) break;
            slots = below;
            floor = lowest;
        }
        candidate = next;
        if (!consider(candidate)) break;
    }
    return found();
}

bool Encode(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& result) {
    const std::size_t n = input.size();
    if (input.data() == nullptr || n == 0 || n >= kRefPackMaxInput) return false;
    if (n >= 2 && IsRefPack(input.data())) return false;

    // Filled by hand: one memcpy/memset each (-1 is all bits set), where
    // std::vector would first zero everything, or fill element by element.
    const auto padded = std::make_unique_for_overwrite<std::uint8_t[]>(kFront + n + kPadding);
    std::memset(padded.get(), 0, kFront);
    std::memcpy(padded.get() + kFront, input.data(), n);
    std::memset(padded.get() + kFront + n, 0, kPadding);
    const auto head = std::make_unique_for_overwrite<std::int32_t[]>(kHeadEntries);
    std::memset(head.get(), 0xFF, kHeadEntries * sizeof(std::int32_t));
    // The chain table is left unfilled: a slot is read only for a candidate
    // inside the window, and that slot was written when the candidate was
    // indexed and cannot have been reused since (the next position sharing
    // it lies a whole window later).
    const auto chain = std::make_unique_for_overwrite<std::int32_t[]>(kWindow);
    const auto area = std::make_unique_for_overwrite<std::uint8_t[]>(
        n + (n + kRunMaxLiterals - 1) / kRunMaxLiterals + 6);

    const std::uint8_t* const buf = padded.get() + kFront;
    StreamWriter out(area.get());
    out.Byte(kRefPackSignature0);
    out.Byte(kRefPackSignature1);
    out.Byte((n >> 16) & 0xFF);
    out.Byte((n >> 8) & 0xFF);
    out.Byte(n & 0xFF);

    // The tables and the window outgrow the fast caches; ask for the head
    // slot of a later position early, and once that has arrived, for its
    // first candidate's bytes and chain slot. Hints only: the padded copy
    // keeps these reads inside the buffer, and a stale head value merely
    // prefetches the wrong line.
    auto prefetchHead = [&](std::size_t i) {
        __builtin_prefetch(&head[PairKey(buf + i + kPrefetchHead)]);
    };
    auto prefetchCandidate = [&](std::size_t i) {
        const std::int32_t ahead = head[PairKey(buf + i + kPrefetchCandidate)];
        if (ahead >= 0) {
            __builtin_prefetch(buf + ahead);
            __builtin_prefetch(&chain[static_cast<std::uint32_t>(ahead) & kWindowMask]);
        }
    };
    // Nearer still, the second candidate: by now its chain slot, asked for
    // above, has arrived. On data with short chains the walk otherwise waits
    // on memory twice for every position.
    auto prefetchSecond = [&](std::size_t i) {
        const std::int32_t first = head[PairKey(buf + i + kPrefetchSecond)];
        if (first < 0) return;
        const std::int32_t second = chain[static_cast<std::uint32_t>(first) & kWindowMask];
        if (second >= 0) {
            __builtin_prefetch(buf + second);
            __builtin_prefetch(&chain[static_cast<std::uint32_t>(second) & kWindowMask]);
        }
    };
    // Links position i into its pair's chain; returns the previous head.
    auto index = [&](std::size_t i) {
        const std::uint32_t key = PairKey(buf + i);
        const std::int32_t previous = head[key];
        chain[i & kWindowMask] = previous;
        head[key] = static_cast<std::int32_t>(i);
        return previous;
    };

    const bool wraps = n > kWindow;
    std::size_t pending = 0;
    std::size_t i = 0;
    while (i < n) {
        prefetchHead(i);
        prefetchCandidate(i);
        prefetchSecond(i);
        const std::int32_t first = index(i);
        const Match found =
            wraps ? Search<true>(buf, chain.get(), i, first) : Search<false>(buf, chain.get(), i, first);
        std::uint32_t best = found.length;
        const std::uint32_t bestDistance = found.distance;

        if (best > n - i) best = static_cast<std::uint32_t>(n - i);
        if (best < kMinMatch || (best == 3 && bestDistance > kShortMaxDistance) ||
            (best == 4 && bestDistance > kMediumMaxDistance)) {
            ++i;
            continue;
        }

        pending = FlushRuns(out, buf, pending, i);
        const auto literals = static_cast<std::uint32_t>(i - pending);
        WriteMatch(out, literals, best, bestDistance);
        out.Bytes(buf + pending, literals);
        pending = i + best;
        // The positions the match covers are only indexed; the candidate
        // prefetch serves only positions that will be searched.
        for (++i; i < pending; ++i) {
            prefetchHead(i);
            if (i + kPrefetchCandidate >= pending) prefetchCandidate(i);
            index(i);
        }
    }

    pending = FlushRuns(out, buf, pending, n);
    const auto rest = static_cast<std::uint32_t>(n - pending);
    out.Byte(kStopFirst + rest);
    out.Bytes(buf + pending, rest);

    result.assign(area.get(), area.get() + out.Size());
    return true;
}

}  // namespace

bool RefPackDecompress(std::span<const std::uint8_t> stream, std::vector<std::uint8_t>& out) {
    try {
        return Decode(stream, out);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool RefPackCompress(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out) {
    try {
        return Encode(input, out);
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

bool RefPackCompress(std::vector<std::uint8_t>& block) {
    std::vector<std::uint8_t> result;
    if (!RefPackCompress(std::span<const std::uint8_t>(block), result)) return false;
    block.swap(result);
    return true;
}

}  // namespace archive
