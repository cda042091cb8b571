// The encoder's output is fixed byte for byte (archives written by other
// tools must come out identical), so most tests here check exact streams or
// exact command choices, not just round trips.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "refpack/refpack.h"
#include "refpack/refpack_quad_chain.h"
#include "refpack/refpack_reference.h"
#include "tests/refpack/stream_builder.h"
#include "tests/support/portrait_like.h"

namespace {

using namespace refpack_test;

Bytes Compressed(const Bytes& input) {
    Bytes block = input;
    EXPECT_TRUE(refpack::RefPackCompress(block)) << "input of " << input.size() << " bytes";
    return block;
}

Bytes Iota(std::size_t n) {
    Bytes out(n);
    for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<std::uint8_t>(k);
    return out;
}

TEST(RefPackCompress, WritesTheExactStreams) {
    const Bytes abc4 = Text("abcabcabcabc");
    const struct {
        const char* what;
        Bytes input;
        Bytes stream;
    } cases[] = {
        {"one byte: stop carries it", B({0x61}), B({0x10, 0xFB, 0, 0, 1, 0xFD, 0x61})},
        {"no repeats", Text("abc"), B({0x10, 0xFB, 0, 0, 3, 0xFF, 0x61, 0x62, 0x63})},
        {"a 2-byte match is never written", Text("aaa"),
         B({0x10, 0xFB, 0, 0, 3, 0xFF, 0x61, 0x61, 0x61})},
        {"short match of 3 at distance 1", Text("aaaa"),
         B({0x10, 0xFB, 0, 0, 4, 0x01, 0x00, 0x61, 0xFC})},
        {"short match with 3 literals", abc4,
         B({0x10, 0xFB, 0, 0, 12, 0x1B, 0x02, 0x61, 0x62, 0x63, 0xFC})},
        {"match cut at the input end", Bytes(20, 0),
         B({0x10, 0xFB, 0, 0, 20, 0x8F, 0x40, 0x00, 0x00, 0xFC})},
        {"literal runs of 112 and 4", Iota(116),
         Concat(
             {B({0x10, 0xFB, 0, 0, 116, 0xFB}), Iota(112), B({0xE0, 112, 113, 114, 115, 0xFC})})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes stream = Compressed(c.input);
        EXPECT_EQ(stream, c.stream);
        Bytes back = stream;
        ASSERT_TRUE(refpack::RefPackDecompress(back));
        EXPECT_EQ(back, c.input);
    }
}

TEST(RefPackCompress, RefusesAndLeavesTheBlockAsItWas) {
    const struct {
        const char* what;
        Bytes input;
    } cases[] = {
        {"empty", {}},
        {"already a stream", B({0x10, 0xFB, 0x00, 0x00, 0x04, 0xE0, 1, 2, 3, 4})},
        {"signature alone", B({0x10, 0xFB})},
        {"beyond the 24-bit size", Bytes(refpack::kRefPackMaxInput, 7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes block = c.input;
        EXPECT_FALSE(refpack::RefPackCompress(block));
        EXPECT_EQ(block, c.input);
    }
    // Only the exact signature pair is refused.
    for (const Bytes& ok : {B({0x10}), B({0x10, 0xFA}), B({0x11, 0xFB})}) {
        Bytes block = ok;
        EXPECT_TRUE(refpack::RefPackCompress(block));
    }
}

// Where a match command puts its copy, if any command copies at `at`.
std::optional<Command> MatchAt(const Bytes& stream, std::size_t at) {
    for (const Command& c : ListCommands(stream))
        if (c.length > 0 && c.copyAt == at) return c;
    return std::nullopt;
}

// A marker of `length` bytes whose first pair no filler byte can form,
// repeated `distance` later; the byte after each copy differs, so the repeat
// matches exactly `length` bytes and only against the first copy.
Bytes MarkerAtDistance(std::uint32_t length, std::uint32_t distance) {
    const Bytes marker = Concat({B({0xF0, 0xF1}), Random(length - 2, length, 0, 0xEF)});
    return Concat({marker, Random(distance - length, distance, 0, 0xEF), marker, B({0xFE}),
                   Random(8, 1, 0, 0xEF)});
}

TEST(RefPackCompress, JudgesShortMatchesByDistance) {
    const struct {
        std::uint32_t length, distance;
        std::optional<Command::Kind> written;
    } cases[] = {
        {3, 1024, Command::kShort},   {3, 1025, std::nullopt},     {4, 1025, Command::kMedium},
        {4, 16384, Command::kMedium}, {4, 16385, std::nullopt},    {5, 16385, Command::kLong},
        {5, 131071, Command::kLong},  {5, 131072, std::nullopt},  // outside the window
        {11, 1024, Command::kMedium}, {68, 16384, Command::kLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length << " at distance " << c.distance);
        const Bytes input = MarkerAtDistance(c.length, c.distance);
        const Bytes stream = Compressed(input);
        const auto match = MatchAt(stream, c.distance);
        if (!c.written) {
            EXPECT_FALSE(match.has_value());
        } else {
            ASSERT_TRUE(match.has_value());
            EXPECT_EQ(match->kind, *c.written);
            EXPECT_EQ(match->length, c.length);
            EXPECT_EQ(match->distance, c.distance);
        }
        Bytes back = stream;
        ASSERT_TRUE(refpack::RefPackDecompress(back));
        EXPECT_EQ(back, input);
    }
}

TEST(RefPackCompress, PrefersTheNearestOfEquallyLongCandidates) {
    // Different gaps, so that no match runs on from one gap into the next copy.
    const Bytes gap = Random(20, 3, 0, 0xEF), gap2 = Random(20, 4, 0, 0xEF);
    // Two earlier copies of F0..F3 of the same length: the nearer one wins.
    Bytes input = Concat({B({0xF0, 0xF1, 0xF2, 0xF3, 1}), gap, B({0xF0, 0xF1, 0xF2, 0xF3, 2}), gap2,
                          B({0xF0, 0xF1, 0xF2, 0xF3, 3})});
    auto match = MatchAt(Compressed(input), 50);
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->length, 4u);
    EXPECT_EQ(match->distance, 25u);

    // A farther copy that is strictly longer replaces the nearer one.
    input = Concat({B({0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 1}), gap, B({0xF0, 0xF1, 0xF2, 0xF3, 2}), gap2,
                    B({0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 3})});
    match = MatchAt(Compressed(input), 51);
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->length, 5u);
    EXPECT_EQ(match->distance, 51u);
}

TEST(RefPackCompress, ComparesOnlyTheFiftyNearestCandidates) {
    const Bytes marker = B({0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6});
    for (int decoys : {49, 50}) {
        SCOPED_TRACE(testing::Message() << decoys << " decoys");
        // The long copy sits behind `decoys` nearer candidates that share only
        // the first byte pair.
        Bytes input = marker;
        for (int k = 0; k < decoys; ++k)
            input = Concat({input, B({0xF0, 0xF1}), Random(6, k + 1, 0, 0xEF)});
        const std::size_t at = input.size();
        input = Concat({input, marker, B({0xFE})});
        const auto match = MatchAt(Compressed(input), at);
        if (decoys == 49) {
            ASSERT_TRUE(match.has_value());
            EXPECT_EQ(match->length, 7u);
            EXPECT_EQ(match->distance, at);
        } else {
            EXPECT_FALSE(match.has_value());
        }
    }
}

// Bytes in which no byte pair occurs twice, so nothing can match: the
// prefer-largest construction of a de Bruijn sequence of pairs, which never
// gets stuck before all 65,536 pairs are used.
Bytes UniquePairs(std::size_t n) {
    std::vector<bool> used(65536);
    Bytes out{0};
    while (out.size() < n) {
        const int cur = out.back();
        int next = 255;
        while (used[cur * 256 + next]) --next;
        used[cur * 256 + next] = true;
        out.push_back(static_cast<std::uint8_t>(next));
    }
    return out;
}

TEST(RefPackCompress, IncompressibleInputReachesTheStreamBound) {
    for (std::size_t n : {1, 3, 4, 5, 111, 112, 113, 115, 116, 224, 1001, 30000}) {
        SCOPED_TRACE(testing::Message() << n << " bytes");
        const Bytes stream = Compressed(UniquePairs(n));
        const std::size_t bound = n + (n + 111) / 112 + 6;
        EXPECT_LE(stream.size(), bound);
        if (n % 112 == 0 || n % 112 >= 4) {
            EXPECT_EQ(stream.size(), bound);
        }
    }
}

// Inputs that reach every branch of the search and of the writer: long
// runs (1,028-byte matches), short periods, small alphabets with many equal
// candidates, data longer than the window, text, an image-like archive.
std::vector<std::pair<const char*, Bytes>> Corpus() {
    std::vector<std::pair<const char*, Bytes>> corpus;
    corpus.emplace_back("zeros", Bytes(5000, 0));
    Bytes periods;
    for (int p = 1; p <= 20; ++p)
        for (int k = 0; k < 300; ++k) periods.push_back(static_cast<std::uint8_t>(k % p + p * 10));
    corpus.emplace_back("periods", periods);
    corpus.emplace_back("four symbols", Random(60000, 5, 0, 3));
    corpus.emplace_back("random past the window", Random(140000, 6));
    // Every chain full: walks of 50 that cross each multiple of the window.
    corpus.emplace_back("four symbols past the window", Random(300000, 7, 0, 3));
    // A long walk whose best candidate lies behind the multiple of the window
    // below the searching position: 40 bytes at 3,000 before it, searched
    // for 1,000 after it, past eight nearer candidates above it and three
    // below it that share only 4 bytes.
    Bytes wrap = Random(140000, 8);
    const Bytes sought = Random(40, 9);
    auto plant = [&](std::size_t at, std::size_t count) {
        std::copy(sought.begin(), sought.begin() + static_cast<std::ptrdiff_t>(count),
                  wrap.begin() + static_cast<std::ptrdiff_t>(at));
    };
    constexpr std::size_t kWrapAt = 131072;
    plant(kWrapAt - 3000, 40);
    for (std::size_t back : {2000, 1500, 1000}) plant(kWrapAt - back, 4);
    for (std::size_t ahead = 100; ahead <= 800; ahead += 100) plant(kWrapAt + ahead, 4);
    plant(kWrapAt + 1000, 40);
    corpus.emplace_back("a long match behind the window's wrap", wrap);
    std::string text;
    for (int k = 0; text.size() < 40000; ++k)
        text += "entry " + std::to_string(k % 97) + " of portapt.viv at offset " +
                std::to_string(k * 16 % 5000) + "\n";
    corpus.emplace_back("text", Text(text));
    corpus.emplace_back("portrait-like archive", portrait_like::MakePortraitLikeArchive(127));
    Bytes runs;
    for (int k = 0; k < 40; ++k)
        runs.insert(runs.end(), 100 + k * 97 % 2000, static_cast<std::uint8_t>(k % 3));
    corpus.emplace_back("runs of varied length", runs);
    // Inputs up to 256 KiB keep a slot only for the byte pairs they have;
    // longer ones one for every pair. Both sides of that size, with the
    // highest pairs present, and with most of the 65,536.
    corpus.emplace_back("sixteen symbols, 256 KiB", Random(262144, 13, 0xF0, 0xFF));
    corpus.emplace_back("sixteen symbols, 256 KiB and 1", Random(262145, 13, 0xF0, 0xFF));
    // Longer inputs skip the walk when no 4-byte group on the bucket's chain
    // can be theirs. Random bytes, so most heads lie outside the window and
    // start afresh, with copies a window's span apart (the nearer one just
    // inside, the other just outside) and nearer ones.
    Bytes sparse = Random(400000, 15);
    const Bytes copied = Random(12, 16);
    for (std::size_t at : {std::size_t{20000}, std::size_t{20000 + 131071}, std::size_t{60000},
                           std::size_t{60000 + 131072}, std::size_t{300000}, std::size_t{300500}}) {
        std::copy(copied.begin(), copied.end(), sparse.begin() + static_cast<std::ptrdiff_t>(at));
    }
    corpus.emplace_back("random over 256 KiB, copies at the window's edge", sparse);
    return corpus;
}

TEST(RefPackCompress, MatchesAPlainSearchAndRoundTrips) {
    for (const auto& [what, input] : Corpus()) {
        SCOPED_TRACE(what);
        const Bytes stream = Compressed(input);
        EXPECT_EQ(stream, refpack::reference::Compress(input));
        EXPECT_EQ(Compressed(input), stream) << "not deterministic";
        Bytes back = stream;
        ASSERT_TRUE(refpack::RefPackDecompress(back));
        EXPECT_EQ(back, input);
    }
}

// A walk of the quad chain passes positions whose first 4 bytes merely hash
// alike; past kMaxForeignSteps of those with another byte pair it hands over
// to the plain pair-chain walk. Both sides of that limit give the plain
// search's stream and find the sought copy behind the crowd and behind
// nearer, shorter copies, also when the window has moved on from the start
// of the input (the chains' slots have wrapped).
TEST(RefPackCompress, CrowdedQuadChainsGiveThePlainSearchsMatches) {
    using namespace refpack::format;
    const Bytes sought = Concat({B({0xF0, 0xF1, 0xF2, 0xF3}), Random(20, 11, 0, 0xEF)});
    auto wordOf = [](const std::uint8_t* p) {
        std::uint32_t w;
        std::memcpy(&w, p, 4);
        return w;
    };
    for (const std::size_t lead : {std::size_t{0}, std::size_t{140000}, std::size_t{300000}}) {
        const std::size_t size = lead + 20000;
        const int bits = QuadBucketBits(size);
        const std::uint32_t bucket = QuadBucket(wordOf(sought.data()), bits);
        // Quads of other pairs in the same bucket.
        std::vector<Bytes> crowd;
        std::uint32_t x = 12345;
        while (crowd.size() < 60) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            Bytes quad(4);
            std::memcpy(quad.data(), &x, 4);
            if (QuadBucket(x, bits) == bucket && !(quad[0] == 0xF0 && quad[1] == 0xF1))
                crowd.push_back(quad);
        }
        for (int foreign : {kMaxForeignSteps - 8, kMaxForeignSteps + 8}) {
            SCOPED_TRACE(testing::Message() << lead << " bytes before, " << foreign
                                            << " positions of other pairs on the chain");
            Bytes input = Concat({Random(lead, 14, 0x40, 0x7F), sought, B({0xFE})});
            // Shorter copies among the crowd, nearer than the sought one:
            // the plain walk passes them over the pair chain's links.
            const Bytes decoy = Concat({Bytes(sought.begin(), sought.begin() + 6), B({0xFD})});
            for (int k = 0; k < foreign; ++k) {
                input = Concat({input, crowd[k], Random(40, k + 100, 0, 0x3F)});
                if (k % 5 == 4) input = Concat({input, decoy});
            }
            const std::size_t at = input.size();
            input = Concat({input, sought, B({0xFE})});
            input.resize(size, 0x20);
            const Bytes stream = Compressed(input);
            EXPECT_EQ(stream, refpack::reference::Compress(input));
            const auto match = MatchAt(stream, at);
            ASSERT_TRUE(match.has_value());
            EXPECT_EQ(match->length, sought.size() + 1);
            EXPECT_EQ(match->distance, at - lead);
        }
    }
}

// In an input over 256 KiB a bucket's head keeps a tag for each 4-byte
// group on its chain inside the window. Bytes of another group taking over
// the bucket while the sought group is near the window's far edge must keep
// its tag: the copy a whole window's span back is still found.
TEST(RefPackCompress, AGroupAtTheWindowsEdgeKeepsItsTag) {
    using namespace refpack::format;
    const Bytes sought = B({0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7});
    std::uint32_t word;
    std::memcpy(&word, sought.data(), 4);
    // Another group in the same bucket with another tag.
    std::uint32_t other = 99;
    while (QuadBucket(other, kMaxQuadBits) != QuadBucket(word, kMaxQuadBits) ||
           QuadTag(other, kMaxQuadBits) == QuadTag(word, kMaxQuadBits)) {
        other ^= other << 13, other ^= other >> 17, other ^= other << 5;
    }
    Bytes taker(4);
    std::memcpy(taker.data(), &other, 4);
    for (const std::size_t takenAt :
         {std::size_t{1000}, std::size_t{130000}, std::size_t{131070}}) {
        SCOPED_TRACE(testing::Message() << "taken over " << takenAt << " bytes on");
        Bytes input = Random(400000, 17, 0x40, 0x7F);
        const std::size_t first = 200000, again = first + kWindow - 1;
        std::copy(sought.begin(), sought.end(), input.begin() + static_cast<std::ptrdiff_t>(first));
        std::copy(taker.begin(), taker.end(),
                  input.begin() + static_cast<std::ptrdiff_t>(first + takenAt));
        std::copy(sought.begin(), sought.end(), input.begin() + static_cast<std::ptrdiff_t>(again));
        const Bytes stream = Compressed(input);
        EXPECT_EQ(stream, refpack::reference::Compress(input));
        const auto match = MatchAt(stream, again);
        ASSERT_TRUE(match.has_value());
        EXPECT_EQ(match->length, sought.size());
        EXPECT_EQ(match->distance, kWindow - 1);
    }
}

// The largest input, and the most compressible one: 1,028-byte matches of 4
// command bytes each, close to the most output a stream byte can yield, which
// the decoder uses to refuse hopeless streams early.
TEST(RefPackCompress, LargestInputOfOneValueRoundTrips) {
    const Bytes input(refpack::kRefPackMaxInput - 1, 0);
    const Bytes stream = Compressed(input);
    ASSERT_GE(stream.size(), 5u);
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 5), B({0x10, 0xFB, 0xFF, 0xFF, 0xFF}));
    EXPECT_LT(stream.size(), input.size() / 256);
    Bytes back = stream;
    ASSERT_TRUE(refpack::RefPackDecompress(back));
    EXPECT_EQ(back, input);
}

TEST(RefPackCompress, PortraitLikeArchiveShrinksLikeARealOne) {
    const Bytes archive = portrait_like::MakePortraitLikeArchive(15610);
    ASSERT_EQ(archive.size(), 67296u);
    const Bytes stream = Compressed(archive);
    EXPECT_GT(stream.size(), archive.size() * 35 / 100);
    EXPECT_LT(stream.size(), archive.size() * 45 / 100);
}

// With room for the longest stream the block's own storage takes the
// stream, also when the stream is longer than the input it overwrites.
TEST(RefPackCompress, CompressesInPlaceWhenTheBlockHasRoom) {
    for (const Bytes& input : {UniquePairs(30000), Random(140000, 6, 0, 3)}) {
        Bytes block;
        block.reserve(refpack::RefPackStreamBound(input.size()));
        block = input;
        const std::uint8_t* storage = block.data();
        ASSERT_TRUE(refpack::RefPackCompress(block));
        EXPECT_EQ(block.data(), storage);
        EXPECT_LE(block.size(), refpack::RefPackStreamBound(input.size()));
        EXPECT_EQ(block, refpack::reference::Compress(input));
    }
}

TEST(RefPackCompress, SpanFormLeavesTheInputAlone) {
    const Bytes input = Text("abcabcabcabc");
    Bytes out = {1, 2, 3};  // replaced, not appended to
    ASSERT_TRUE(refpack::RefPackCompress(std::span<const std::uint8_t>(input), out));
    EXPECT_EQ(out, B({0x10, 0xFB, 0, 0, 12, 0x1B, 0x02, 0x61, 0x62, 0x63, 0xFC}));
    EXPECT_EQ(input, Text("abcabcabcabc"));
}

}  // namespace
