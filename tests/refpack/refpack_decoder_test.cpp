#include <gtest/gtest.h>

#include <optional>

#include "refpack/refpack.h"
#include "tests/refpack/stream_builder.h"

namespace {

using namespace refpack_test;

// Decodes through the ownership form and checks the contract both ways: the
// block becomes the output on success and is untouched on failure.
std::optional<Bytes> Decode(const Bytes& stream) {
    Bytes block = stream;
    if (!refpack::RefPackDecompress(block)) {
        EXPECT_EQ(block, stream) << "a failed decode changed the caller's block";
        return std::nullopt;
    }
    return block;
}

Bytes Repeat(const Bytes& unit, std::size_t times) {
    Bytes out;
    for (std::size_t k = 0; k < times; ++k) out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

TEST(RefPackDecompress, HandBuiltStreams) {
    const std::optional<Bytes> fails;
    const struct {
        const char* what;
        Bytes stream;
        std::optional<Bytes> output;
    } cases[] = {
        {"no stop command", B({0x10, 0xFB, 0, 0, 4, 0xE0, 0x61, 0x62, 0x63, 0x64}), Text("abcd")},
        {"stop literals unused once the output is complete",
         B({0x10, 0xFB, 0, 0, 4, 0xE0, 0x61, 0x62, 0x63, 0x64, 0xFF, 0x78, 0x79, 0x7A}),
         Text("abcd")},
        {"stop literals unread once complete, even past the end",
         B({0x10, 0xFB, 0, 0, 4, 0xE0, 0x61, 0x62, 0x63, 0x64, 0xFF}), Text("abcd")},
        {"overlapping match repeats its source",
         B({0x10, 0xFB, 0, 0, 12, 0x1E, 0x01, 0x61, 0x62, 0xFC}), Repeat(Text("ab"), 6)},
        {"bytes after the stop are ignored", B({0x10, 0xFB, 0, 0, 1, 0xFD, 0x61, 0xDE, 0xAD}),
         Text("a")},
        {"distance equal to the output so far", B({0x10, 0xFB, 0, 0, 4, 0x01, 0x00, 0x61, 0xFC}),
         Text("aaaa")},
        {"output one short", B({0x10, 0xFB, 0, 0, 5, 0xE0, 0x61, 0x62, 0x63, 0x64, 0xFC}), fails},
        {"output one long: run past the declared size",
         B({0x10, 0xFB, 0, 0, 3, 0xE0, 0x61, 0x62, 0x63, 0x64, 0xFC}), fails},
        {"match past the declared size", B({0x10, 0xFB, 0, 0, 3, 0x01, 0x00, 0x61, 0xFC}), fails},
        {"stop literals past the declared size", B({0x10, 0xFB, 0, 0, 1, 0xFE, 0x61, 0x62}), fails},
        {"distance before the output start", B({0x10, 0xFB, 0, 0, 4, 0x01, 0x01, 0x61, 0xFC}),
         fails},
        {"match with no output yet", B({0x10, 0xFB, 0, 0, 3, 0x00, 0x00, 0xFC}), fails},
        {"other flag byte", B({0x11, 0xFB, 0, 0, 4, 0xE0, 0x61, 0x62, 0x63, 0x64}), fails},
        {"declared size 0", B({0x10, 0xFB, 0, 0, 0, 0xFC}), fails},
        {"header only", B({0x10, 0xFB, 0, 0, 1}), fails},
        {"shorter than a header", B({0x10, 0xFB, 0, 0}), fails},
        {"empty", {}, fails},
        {"short match bytes cut off", B({0x10, 0xFB, 0, 0, 4, 0x01}), fails},
        {"medium match bytes cut off", B({0x10, 0xFB, 0, 0, 8, 0x80, 0x40}), fails},
        {"long match bytes cut off", B({0x10, 0xFB, 0, 0, 8, 0xC1, 0x00, 0x00}), fails},
        {"match literals cut off", B({0x10, 0xFB, 0, 0, 6, 0x03, 0x00, 0x61, 0x62}), fails},
        {"run literals cut off", B({0x10, 0xFB, 0, 0, 4, 0xE0, 0x61, 0x62, 0x63}), fails},
        {"stop literals cut off", B({0x10, 0xFB, 0, 0, 2, 0xFE, 0x61}), fails},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Decode(c.stream), c.output);
    }
}

TEST(RefPackDecompress, LargestValueOfEachMatchClass) {
    const struct {
        const char* what;
        std::uint32_t before;  // literal bytes ahead of the match
        Bytes command;
        std::uint32_t length;
    } cases[] = {
        {"short: length 10, distance 1,024", 1024, B({0x7C, 0xFF}), 10},
        {"medium: length 67, distance 16,384", 16384, B({0xBF, 0x3F, 0xFF}), 67},
        {"long: length 1,028, distance 131,072", 131072, B({0xDC, 0xFF, 0xFF, 0xFF}), 1028},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes literals = Random(c.before, c.before);
        const Bytes stream =
            StreamBuilder(c.before + c.length).Literals(literals).Raw(c.command).Stop().bytes();
        Bytes expected = literals;
        expected.insert(expected.end(), literals.begin(), literals.begin() + c.length);
        EXPECT_EQ(Decode(stream), expected);

        // One byte short of the distance the command needs: refused.
        const Bytes shortStream = StreamBuilder(c.before - 4 + c.length)
                                      .Literals(Bytes(literals.begin() + 4, literals.end()))
                                      .Raw(c.command)
                                      .Stop()
                                      .bytes();
        EXPECT_EQ(Decode(shortStream), std::nullopt);
    }
}

// Matches of every distance/length shape, with 0 to 3 literals, once followed by a long tail (so
// the copy happens well inside the output) and once as the last command
// (where no byte past the output end may be touched). The expected output is
// built one byte at a time, the definition of a match copy.
TEST(RefPackDecompress, MatchCopiesEqualByteByByteCopies) {
    for (std::uint32_t distance :
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 31, 40}) {
        for (std::uint32_t length : {3, 4, 7, 8, 10, 16, 17, 33, 67, 300, 1028}) {
            for (bool tail : {true, false}) {
                SCOPED_TRACE(testing::Message() << "distance " << distance << ", length " << length
                                                << (tail ? ", inside" : ", last"));
                const Bytes head = Random(40, distance);  // a multiple of 4
                const Bytes literals = Random(length % 4, 77);
                Bytes expected = Concat({head, literals});
                const std::size_t start = expected.size();
                expected.resize(start + length);
                for (std::size_t k = start; k < expected.size(); ++k)
                    expected[k] = expected[k - distance];
                const Bytes rest = tail ? Random(2000, length) : Bytes{};
                expected.insert(expected.end(), rest.begin(), rest.end());
                const Bytes stream = StreamBuilder(static_cast<std::uint32_t>(expected.size()))
                                         .Literals(head)
                                         .Match(length, distance, literals)
                                         .Literals(rest)
                                         .bytes();
                EXPECT_EQ(Decode(stream), expected);

                // The same match reaching one byte before the output start.
                const auto reach = static_cast<std::uint32_t>(head.size() + literals.size() + 1);
                const Bytes bad = StreamBuilder(static_cast<std::uint32_t>(expected.size()))
                                      .Literals(head)
                                      .Match(length, reach, literals)
                                      .Literals(rest)
                                      .bytes();
                EXPECT_EQ(Decode(bad), std::nullopt);
            }
        }
    }
}

// A stream of mixed commands cut at every length: only the cut that drops
// nothing but a stop command without literals may succeed.
TEST(RefPackDecompress, EveryTruncatedStreamFails) {
    Bytes input = Random(600, 9, 0, 3);  // short matches with literals
    const Bytes text = Text("the quick brown fox jumps over the lazy dog; ");
    for (int k = 0; k < 20; ++k) input.insert(input.end(), text.begin(), text.end());
    input.insert(input.end(), 3000, 0x55);  // long match
    const Bytes tail = Random(250, 10);     // literal runs
    input.insert(input.end(), tail.begin(), tail.end());
    input.insert(input.end(), text.begin(), text.end());  // ends with a match: a plain stop

    Bytes stream = input;
    ASSERT_TRUE(refpack::RefPackCompress(stream));
    ASSERT_EQ(stream.back(), 0xFC);
    for (std::size_t cut = 0; cut < stream.size(); ++cut) {
        const Bytes prefix(stream.begin(), stream.begin() + cut);
        const auto out = Decode(prefix);
        if (cut == stream.size() - 1) {
            EXPECT_EQ(out, input);
        } else {
            EXPECT_EQ(out, std::nullopt) << "cut at " << cut;
        }
    }
}

TEST(RefPackDecompress, SpanFormReplacesTheOutput) {
    const Bytes stream = B({0x10, 0xFB, 0, 0, 12, 0x1E, 0x01, 0x61, 0x62, 0xFC});
    Bytes out(100, 0xAA);  // a reused buffer: shrunk to the declared size
    ASSERT_TRUE(refpack::RefPackDecompress(std::span<const std::uint8_t>(stream), out));
    EXPECT_EQ(out, Repeat(Text("ab"), 6));
}

}  // namespace
