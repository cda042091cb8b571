// RefPack encoder: see docs/REFPACK.md for the search that fixes the output
// byte for byte, and for how this implementation finds the same matches.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "refpack/refpack.h"
#include "refpack/refpack_format.h"
#include "refpack/refpack_quad_chain.h"

namespace refpack {
namespace {

using namespace format;

constexpr std::uint32_t kWindowMask = kWindow - 1;  // a power of two: slot = pos & mask
static_assert(std::has_single_bit(kWindow));
// Bytes before the padded copy, so the search's 8-byte probe ending at the
// current best length (4 or more) stays inside the buffer.
constexpr std::size_t kFront = 8;
constexpr std::size_t kPairs = 256 * 256;
// How far ahead the encoder prefetches for a long input (positions); well
// inside the padding.
constexpr std::size_t kPrefetchHeads = 16;
constexpr std::size_t kPrefetchCandidate = 8;

// Which bits of a native 4-byte load hold the first two and three bytes.
constexpr std::uint32_t kPairBits =
    std::endian::native == std::endian::little ? 0xFFFFu : 0xFFFF0000u;

// Index of the first differing byte of two 8-byte loads whose XOR is non-zero.
inline std::uint32_t FirstDifference(std::uint64_t diff) {
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<std::uint32_t>(std::countr_zero(diff)) / 8;
    } else {
        return static_cast<std::uint32_t>(std::countl_zero(diff)) / 8;
    }
}

// Equal leading bytes of a and b, at most kLongMaxLength. The caller knows
// that the first `k` bytes agree and that kLongMaxLength bytes are readable
// at both.
inline std::uint32_t MatchLength(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t k) {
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

// The pair at a position as a table index: its 2 bytes as they lie in a
// native 4-byte load of the position (`word`), so the search's load serves.
inline std::uint32_t PairKey(std::uint32_t word) {
    return std::endian::native == std::endian::little ? word & 0xFFFFu : word >> 16;
}

// "No position" in the chains and heads: every byte 0x80, so that one
// memset fills a table with it. Lower than any window's first position
// (i - kWindow + 1, which is negative at the start), so a walk needs no
// second test.
constexpr std::int32_t kNone = static_cast<std::int32_t>(0x80808080u);
static_assert(((kRefPackMaxInput - 1) << kQuadTagBits) <= 0x7FFFFFFF);
static_assert(kNone < -static_cast<std::int64_t>(kWindow));

struct Match {
    std::uint32_t length;
    std::uint32_t distance;
};

// Numbers the byte pairs an input has densely, in key order, so that the
// per-pair table holds only those: a portrait has a few thousand of the
// 65,536 pairs, and a table for all of them is mostly pages touched once.
// The number of a pair is the count of present pairs below it. One word per
// 8 pairs holds the count below them (bits 8 up) and which of them are
// present (bits 0-7), so a number takes one load and a byte's bit count from
// a small table (no popcount instruction needed).
class PairNumbers {
public:
    // Marks the pairs at positions 0 to n - 1 of the padded copy (the last
    // with the first padding zero); returns how many distinct pairs there are.
    std::uint32_t Build(const std::uint8_t* buf, std::size_t n) {
        std::memset(groups_, 0, sizeof groups_);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t key = PairKey(LoadNative32(buf + i));
            groups_[key / 8] |= 1u << (key % 8);
        }
        std::uint32_t count = 0;
        for (std::uint32_t& group : groups_) {
            const std::uint32_t present = group;
            group |= count << 8;
            count += kBitCounts[present];
        }
        return count;
    }
    std::uint32_t operator()(std::uint32_t key) const {
        const std::uint32_t group = groups_[key / 8];
        return (group >> 8) + kBitCounts[group & ((1u << (key % 8)) - 1)];
    }

private:
    static constexpr auto kBitCounts = [] {
        std::array<std::uint8_t, 256> counts{};
        for (std::size_t b = 0; b < counts.size(); ++b)
            counts[b] = static_cast<std::uint8_t>(std::popcount(b));
        return counts;
    }();
    std::uint32_t groups_[kPairs / 8];
};

// Inputs up to this size number their pairs, and their tables stay in the
// nearer caches, where prefetch hints cost more than they save. Longer ones
// mostly have most pairs, and the numbering pass would cost more than the
// smaller table saves; they use the most buckets.
constexpr std::size_t kLongInput = std::size_t{1} << 18;
static_assert(kLongInput >= kWindow && QuadBucketBits(kLongInput) == kMaxQuadBits);

// Per byte pair: the latest position with it (kNone for none) and how many
// positions have had it so far, counted down (only differences of counts
// matter, so they may start at kNone's bits too): the whole table starts as
// one memset, not a loop over 65,536 slots.
struct PairSlot {
    std::int32_t head;
    std::uint32_t countDown;
};

// Per position (slot pos & kWindowMask): the previous position whose first 4
// bytes hash alike, and the position's rank, its pair's countDown when it
// was indexed (so an earlier position has a higher rank). Read together by
// every step of a walk.
struct QuadSlot {
    std::int32_t previous;
    std::uint32_t rank;
};

// The heads a position had before it was indexed, and its rank.
struct Heads {
    std::int32_t pair;
    std::int32_t quad;
    std::uint32_t rank;
};

class StreamWriter {
public:
    explicit StreamWriter(std::uint8_t* at) : at_(at), begin_(at) {}
    void Byte(std::uint32_t b) { *at_++ = static_cast<std::uint8_t>(b); }
    void Bytes(const std::uint8_t* src, std::size_t count) {
        std::memcpy(at_, src, count);
        at_ += count;
    }
    void Match(std::uint32_t literals, std::uint32_t length, std::uint32_t distance) {
        at_ += WriteMatch(at_, literals, length, distance);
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
        const std::size_t count = std::min<std::size_t>((end - pending) / 4 * 4, kRunMaxLiterals);
        out.Byte(RunCommand(static_cast<std::uint32_t>(count)));
        out.Bytes(data + pending, count);
        pending += count;
    }
    return pending;
}

// The search over one input. The result of every search is that of the
// plain walk over the pair chain (docs/REFPACK.md, "The encoder"); the walk
// itself visits only candidates that can make a difference.
// kLong: an input over kLongInput bytes, which has a slot for every pair,
// the most buckets, and gets prefetch hints. Each kind has its own copy of
// the loop, without tests for the other.
template <bool kLong>
class Searcher {
public:
    Searcher(const std::uint8_t* buf, const PairNumbers* numbers, PairSlot* pairs,
             std::int32_t* chain, std::uint32_t* quadHeads, int quadBits, QuadSlot* quads)
        : buf_(buf),
          numbers_(numbers),
          pairs_(pairs),
          chain_(chain),
          quadHeads_(quadHeads),
          quadBits_(quadBits),
          quads_(quads) {}

    // Links position i into its chains; returns what they held before.
    // Everything is read before anything is written: the stores could
    // otherwise alias the loads, which the compiler would repeat.
    Heads Index(std::size_t i) {
        const std::uint32_t word = LoadNative32(buf_ + i);
        PairSlot& pair = pairs_[PairIndex(word)];
        std::uint32_t& quadHead = quadHeads_[QuadKey(word)];
        const auto at = static_cast<std::int32_t>(i);
        if constexpr (!kLong) {
            const Heads heads{pair.head, static_cast<std::int32_t>(quadHead), pair.countDown};
            chain_[i & kWindowMask] = heads.pair;
            quads_[i & kWindowMask] = {heads.quad, heads.rank};
            pair = {at, heads.rank - 1};
            quadHead = static_cast<std::uint32_t>(at);
            return heads;
        }
        // A long input's head is its latest position shifted up, with a
        // tag bit below for each 4-byte group on its chain (QuadTag). A
        // head outside the window ends the chain, and its tags start
        // afresh: every earlier position on it is outside too. An empty
        // head (kNone's bits) names a position below every window. No
        // branches: on data with few matches, whether a head is live is a
        // coin toss.
        const auto head = static_cast<std::int32_t>(quadHead);
        const std::int32_t pairHead = pair.head;
        const std::uint32_t rank = pair.countDown;
        const std::uint32_t tag = QuadTag(word, kMaxQuadBits);
        const std::int32_t latest = head >> kQuadTagBits;
        const std::uint32_t live =
            0u - static_cast<std::uint32_t>(latest >= at - static_cast<std::int32_t>(kWindow - 1));
        const std::uint32_t tags = static_cast<std::uint32_t>(head) & live & kQuadTagMask;
        chain_[i & kWindowMask] = pairHead;
        quads_[i & kWindowMask] = {latest, rank};
        pair = {at, rank - 1};
        quadHead = (static_cast<std::uint32_t>(at) << kQuadTagBits) | tags | tag;
        return {pairHead, (tags & tag) != 0 ? latest : kNone, rank};
    }

    // Hints for the searches a few positions on. The padded copy keeps
    // these reads inside the buffer; a stale head merely prefetches the
    // wrong line. Forced inline: GCC otherwise takes these functions,
    // which return nothing and write no memory, for ones without effect and
    // drops the calls, hints and all.
    [[gnu::always_inline]] void PrefetchHeads(std::size_t i) const {
        const std::uint32_t word = LoadNative32(buf_ + i + kPrefetchHeads);
        __builtin_prefetch(&pairs_[PairIndex(word)]);
        __builtin_prefetch(&quadHeads_[QuadKey(word)]);
    }
    [[gnu::always_inline]] void PrefetchCandidate(std::size_t i) const {
        static_assert(kLong, "reads a long input's tagged heads");
        const std::uint32_t word = LoadNative32(buf_ + i + kPrefetchCandidate);
        const std::uint32_t head = quadHeads_[QuadKey(word)];
        if ((head & QuadTag(word, kMaxQuadBits)) != 0) {
            const std::uint32_t c = head >> kQuadTagBits;
            __builtin_prefetch(buf_ + c);
            __builtin_prefetch(&quads_[c & kWindowMask]);
        }
    }

    // The longest of the kMaxCandidates nearest candidates sharing position
    // i's byte pair, the nearest of equally long ones, as far as it can
    // become a match: lengths of 4 or more exactly; length 3 only within
    // kShortMaxDistance; otherwise length 0.
    Match Search(std::size_t i, const Heads& heads) const {
        const std::ptrdiff_t lowest = static_cast<std::ptrdiff_t>(i) - (kWindow - 1);
        const std::uint8_t* const here = buf_ + i;
        const std::uint32_t word = LoadNative32(here);

        // Candidates of 4 bytes or more share the first 4 bytes, so they are
        // the quad chain's positions with those bytes, nearest first, as in
        // the pair chain. A candidate is among the pair chain's first
        // kMaxCandidates when fewer than that many positions with the pair
        // lie between: ranks tell. Other positions on the quad chain have
        // hashed alike; those with our pair still end the walk by rank.
        std::uint32_t best = 0;
        std::ptrdiff_t bestAt = 0;
        std::uint64_t probe = 0, mask = 0;
        const std::uint8_t* probeAt = buf_;
        int foreign = 0;
        for (std::ptrdiff_t c = heads.quad; c >= lowest;) {
            const QuadSlot slot = quads_[static_cast<std::size_t>(c) & kWindowMask];
            const std::uint32_t there = LoadNative32(buf_ + c);
            if (((there ^ word) & kPairBits) == 0) {
                if (slot.rank - heads.rank > static_cast<std::uint32_t>(kMaxCandidates)) break;
                // Only a strictly longer candidate can win, so one whose 8
                // bytes ending at offset `best` differ from ours is out
                // before a full compare; bytes before offset 0 are masked off
                // (the front padding keeps the load inside the buffer).
                if (there == word && (Load64(probeAt + c) & mask) == probe) {
                    const std::uint32_t length = MatchLength(here, buf_ + c, 4);
                    if (length > best) {
                        best = length;
                        bestAt = c;
                        if (best >= kLongMaxLength) break;
                        mask =
                            best >= 7 ? ~std::uint64_t{0} : ~std::uint64_t{0} << (8 * (7 - best));
                        probe = Load64(here + best - 7) & mask;
                        probeAt = buf_ + best - 7;
                    }
                }
            } else if (++foreign > kMaxForeignSteps) {
                return PairSearch(i, heads.pair);
            }
            c = slot.previous;
        }
        const auto pos = static_cast<std::ptrdiff_t>(i);
        if (best > 0) return {best, static_cast<std::uint32_t>(pos - bestAt)};

        // No candidate of 4 bytes: a 3-byte one is a match only within
        // kShortMaxDistance, and then it is the nearest of the first
        // kMaxCandidates with the same 3 bytes. The pair chain's last
        // kShortMaxDistance positions and their bytes are in the nearest
        // cache, so this walk is cheap.
        const std::ptrdiff_t near = pos - kShortMaxDistance;
        std::ptrdiff_t c = heads.pair;
        for (int left = kMaxCandidates; left > 0 && c >= near; --left) {
            if (buf_[c + 2] == here[2]) return {3, static_cast<std::uint32_t>(pos - c)};
            c = chain_[static_cast<std::size_t>(c) & kWindowMask];
        }
        return {0, 0};
    }

private:
    std::uint32_t QuadKey(std::uint32_t word) const {
        return QuadBucket(word, kLong ? kMaxQuadBits : quadBits_);
    }
    // The pair's slot. The prefetch looks at pairs up to kPrefetchHeads
    // positions past the input, which may have no number: theirs is at most
    // one past the table, an address a prefetch may name.
    std::uint32_t PairIndex(std::uint32_t word) const {
        if constexpr (kLong) return PairKey(word);
        return (*numbers_)(PairKey(word));
    }

    // The plain walk over the pair chain, for the rare walk that the quad
    // chain cannot shorten.
    Match PairSearch(std::size_t i, std::ptrdiff_t c) const {
        const std::ptrdiff_t lowest = static_cast<std::ptrdiff_t>(i) - (kWindow - 1);
        std::uint32_t best = 0;
        std::ptrdiff_t bestAt = 0;
        for (int left = kMaxCandidates; left > 0 && c >= lowest; --left) {
            const std::uint32_t length = MatchLength(buf_ + i, buf_ + c, 2);
            if (length > best) {
                best = length;
                bestAt = c;
                if (best >= kLongMaxLength) break;
            }
            c = chain_[static_cast<std::size_t>(c) & kWindowMask];
        }
        return {best, static_cast<std::uint32_t>(static_cast<std::ptrdiff_t>(i) - bestAt)};
    }

    const std::uint8_t* buf_;
    const PairNumbers* numbers_;  // null for a long input
    PairSlot* pairs_;
    std::int32_t* chain_;
    std::uint32_t* quadHeads_;
    int quadBits_;
    QuadSlot* quads_;
};

// Searches every position of the n input bytes at `buf` in order and
// writes the matches with the literals before them; returns where the
// bytes still pending start.
template <bool kLong>
std::size_t Scan(Searcher<kLong> searcher, StreamWriter& out, const std::uint8_t* buf,
                 std::size_t n) {
    std::size_t pending = 0;
    std::size_t i = 0;
    while (i < n) {
        if constexpr (kLong) {
            searcher.PrefetchHeads(i);
            searcher.PrefetchCandidate(i);
        }
        const Heads heads = searcher.Index(i);
        const Match found = searcher.Search(i, heads);
        std::uint32_t best = found.length;
        if (best > n - i) best = static_cast<std::uint32_t>(n - i);
        if (best < kMinMatch || (best == 3 && found.distance > kShortMaxDistance) ||
            (best == 4 && found.distance > kMediumMaxDistance)) {
            ++i;
            continue;
        }

        pending = FlushRuns(out, buf, pending, i);
        const auto literals = static_cast<std::uint32_t>(i - pending);
        out.Match(literals, best, found.distance);
        out.Bytes(buf + pending, literals);
        pending = i + best;
        // The positions the match covers are only indexed.
        for (++i; i < pending; ++i) {
            if constexpr (kLong) searcher.PrefetchHeads(i);
            searcher.Index(i);
        }
    }

    return pending;
}

// `result` may be the vector that `input` views: the input is read only
// into the padded copy, before `result` changes. `result` is unchanged when
// false is returned or std::bad_alloc thrown.
bool Encode(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& result) {
    const std::size_t n = input.size();
    if (input.data() == nullptr || n == 0 || n >= kRefPackMaxInput) return false;
    if (n >= 2 && IsRefPack(input.data())) return false;

    // Filled by hand, where std::vector would first zero everything.
    const auto padded = std::make_unique_for_overwrite<std::uint8_t[]>(kFront + n + kPadding);
    std::memset(padded.get(), 0, kFront);
    std::memcpy(padded.get() + kFront, input.data(), n);
    std::memset(padded.get() + kFront + n, 0, kPadding);
    const std::uint8_t* const buf = padded.get() + kFront;

    // The tables in one block: one allocation, and for a short input a few
    // neighbouring pages. The per-position tables are left unfilled: a slot
    // is read only for a candidate inside the window, and that slot was
    // written when the candidate was indexed and cannot have been reused
    // since (the next position sharing it lies a whole window later).
    // Shorter inputs use only their own positions' slots.
    std::unique_ptr<PairNumbers> numbers;
    std::size_t pairCount = kPairs;
    if (n <= kLongInput) {
        numbers = std::make_unique_for_overwrite<PairNumbers>();
        pairCount = numbers->Build(buf, n);
    }
    const int quadBits = QuadBucketBits(n);
    const std::size_t quadCount = std::size_t{1} << quadBits;
    const std::size_t slots = std::min<std::size_t>(n, kWindow);
    const std::size_t pairBytes = sizeof(PairSlot) * pairCount;
    const std::size_t quadHeadBytes = sizeof(std::uint32_t) * quadCount;
    const std::size_t quadBytes = sizeof(QuadSlot) * slots;
    const std::size_t chainBytes = sizeof(std::int32_t) * slots;
    static_assert(alignof(PairSlot) <= 8 && alignof(QuadSlot) <= 8);
    // operator new aligns the block for any of the slots.
    const auto tables = std::make_unique_for_overwrite<std::byte[]>(pairBytes + quadBytes +
                                                                    quadHeadBytes + chainBytes);
    std::byte* const base = tables.get();
    auto* const pairs = reinterpret_cast<PairSlot*>(base);
    auto* const quads = reinterpret_cast<QuadSlot*>(base + pairBytes);
    auto* const quadHeads = reinterpret_cast<std::uint32_t*>(base + pairBytes + quadBytes);
    auto* const chain =
        reinterpret_cast<std::int32_t*>(base + pairBytes + quadBytes + quadHeadBytes);
    // One memset each: every head kNone.
    std::memset(pairs, 0x80, pairBytes);
    std::memset(quadHeads, 0x80, quadHeadBytes);

    // The stream is written straight into the result, sized for the longest
    // stream and cut to the real one at the end: no second copy of it (and
    // no new storage when its capacity suffices).
    result.resize(StreamBound(n));
    StreamWriter out(result.data());
    out.Byte(kRefPackSignature0);
    out.Byte(kRefPackSignature1);
    out.Byte((n >> 16) & 0xFF);
    out.Byte((n >> 8) & 0xFF);
    out.Byte(n & 0xFF);

    std::size_t pending =
        n > kLongInput
            ? Scan(Searcher<true>(buf, nullptr, pairs, chain, quadHeads, quadBits, quads), out, buf,
                   n)
            : Scan(Searcher<false>(buf, numbers.get(), pairs, chain, quadHeads, quadBits, quads),
                   out, buf, n);
    pending = FlushRuns(out, buf, pending, n);
    const auto rest = static_cast<std::uint32_t>(n - pending);
    out.Byte(StopCommand(rest));
    out.Bytes(buf + pending, rest);

    result.resize(out.Size());
    return true;
}

}  // namespace

bool RefPackCompress(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out) {
    try {
        return Encode(input, out);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool RefPackCompress(std::vector<std::uint8_t>& block) {
    // The stream goes into the block's own storage: Encode reads the input
    // only to make its padded copy, before the first stream byte.
    try {
        return Encode(std::span<const std::uint8_t>(block), block);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::size_t RefPackStreamBound(std::size_t inputSize) { return StreamBound(inputSize); }

}  // namespace refpack
