/*
 * Turns bytes into a RefPack stream and back, with no state shared between the two directions.
 * Compress walks the input once, looks for earlier positions that start with the same two bytes,
 * and puts at most 3 unmatched bytes into a match command; longer unmatched stretches leave first
 * as literal runs. Decompress takes one command at a time until a stop command, the end of the
 * stream or a failed check. Both use the command helpers in refpack::format, so a change there
 * moves both sides at once.
 */
#include "refpack/refpack_reference.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "refpack/refpack.h"
#include "refpack/refpack_format.h"

namespace refpack::reference {

using namespace format;

// For "abcabcabc", position 3 finds position 0 and matches 6 bytes at distance 3. That gives the
// command bytes 0x0F 0x02, the literals "abc" and the stop byte 0xFC.
std::vector<std::uint8_t> Compress(std::span<const std::uint8_t> input) {
    const std::size_t n = input.size();
    std::vector<std::uint8_t> pad(input.begin(), input.end());
    // The padding lets the key read pad[i + 1] and a comparison run kLongMaxLength bytes from the
    // last position without a bounds check.
    pad.resize(n + kPadding, 0);
    // Filled by memset rather than element by element: in the fuzz build the
    // element loop is the instrumented library template, and these fills
    // cost more than the search of a short input.
    const std::size_t slots = std::min<std::size_t>(n, kWindow);
    const auto head = std::make_unique_for_overwrite<std::int32_t[]>(65536);
    const auto chain = std::make_unique_for_overwrite<std::int32_t[]>(slots);
    std::memset(head.get(), 0xFF, sizeof(std::int32_t) * 65536);  // -1: no position yet
    std::memset(chain.get(), 0xFF, sizeof(std::int32_t) * slots);
    std::vector<std::uint8_t> out = {
        kRefPackSignature0, kRefPackSignature1, static_cast<std::uint8_t>(n >> 16),
        static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    std::size_t pending = 0;
    auto flush = [&](std::size_t upTo) {
        // 118 pending bytes leave as runs of 112 and 4; the 2 left over fit the literal field of
        // the match or stop command that follows.
        while (upTo - pending >= 4) {
            const std::size_t count =
                std::min<std::size_t>((upTo - pending) / 4 * 4, kRunMaxLiterals);
            out.push_back(RunCommand(static_cast<std::uint32_t>(count)));
            out.insert(out.end(), pad.begin() + static_cast<std::ptrdiff_t>(pending),
                       pad.begin() + static_cast<std::ptrdiff_t>(pending + count));
            pending += count;
        }
    };
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t key = pad[i] * 256u + pad[i + 1];
        std::int64_t c = head[key];
        // The chain is a ring: the slot of position c is reused at c + kWindow, so links inside
        // the window stay valid. Positions covered by a match are linked too, before the test that
        // skips their search.
        chain[i % kWindow] = static_cast<std::int32_t>(c);
        head[key] = static_cast<std::int32_t>(i);
        if (i < pending) continue;
        std::size_t best = 0, distance = 0;
        for (int tried = 0;
             c != -1 && i - static_cast<std::size_t>(c) < kWindow && tried < kMaxCandidates;
             ++tried, c = chain[static_cast<std::size_t>(c) % kWindow]) {
            std::size_t length = 0;
            while (length < kLongMaxLength &&
                   pad[i + length] == pad[static_cast<std::size_t>(c) + length])
                ++length;
            // The walk goes from near to far, so of equally long matches the nearest wins.
            if (length > best) best = length, distance = i - static_cast<std::size_t>(c);
        }
        // A match can run on into the zero padding, so its length is cut to the input here, after
        // the winner is chosen.
        best = std::min(best, n - i);
        // The medium form starts at length 4 and the long form at 5, so shorter matches at these
        // distances have no encoding.
        if (best < kMinMatch || (best == 3 && distance > kShortMaxDistance) ||
            (best == 4 && distance > kMediumMaxDistance))
            continue;
        flush(i);
        std::uint8_t command[kMaxCommandBytes];
        const std::uint32_t size =
            WriteMatch(command, static_cast<std::uint32_t>(i - pending),
                       static_cast<std::uint32_t>(best), static_cast<std::uint32_t>(distance));
        out.insert(out.end(), command, command + size);
        out.insert(out.end(), pad.begin() + static_cast<std::ptrdiff_t>(pending),
                   pad.begin() + static_cast<std::ptrdiff_t>(i));
        pending = i + best;
    }
    flush(n);
    out.push_back(StopCommand(static_cast<std::uint32_t>(n - pending)));
    out.insert(out.end(), pad.begin() + static_cast<std::ptrdiff_t>(pending),
               pad.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

// A refused header leaves `out` untouched; a later failure leaves it at the declared size, partly
// filled.
bool Decompress(std::span<const std::uint8_t> stream, std::vector<std::uint8_t>& out) {
    const std::uint8_t* const in = stream.data();
    const std::size_t size = stream.size();
    if (in == nullptr || size < kRefPackHeaderSize) return false;
    const std::uint32_t declared = RefPackDeclaredSize(in);
    if (declared == 0) return false;
    out.assign(declared, 0);
    std::size_t p = kRefPackHeaderSize;
    std::size_t w = 0;
    auto literals = [&](std::uint32_t count) {
        for (std::uint32_t k = 0; k < count; ++k) {
            if (p >= size || w >= declared) return false;
            out[w++] = in[p++];
        }
        return true;
    };
    while (p < size) {
        const std::uint32_t b0 = in[p];
        if (b0 >= kStopFirst) {
            ++p;
            if (w < declared && !literals(StopLiterals(b0))) return false;
            break;
        }
        if (b0 >= kRunFirst) {
            ++p;
            if (!literals(RunLiterals(b0))) return false;
            continue;
        }
        // Bytes past the end read as 0, so the fields can be decoded before the size check rejects
        // a command that is cut short.
        auto at = [&](std::size_t k) { return p + k < size ? std::uint32_t{in[p + k]} : 0u; };
        const MatchFields m = ReadMatch(b0, at(1), at(2), at(3));
        if (size - p < m.commandBytes) return false;
        p += m.commandBytes;
        if (!literals(m.literals)) return false;
        // The command's literals are already written, so the match may reach back into them. w is
        // at most declared, so the subtraction cannot wrap.
        if (m.distance > w || m.length > declared - w) return false;
        // With a distance below the length, the copy reads bytes it has just written: distance 1
        // repeats the last byte. A block copy would break this.
        for (std::uint32_t k = 0; k < m.length; ++k, ++w) out[w] = out[w - m.distance];
    }
    return w == declared;
}

}  // namespace refpack::reference
