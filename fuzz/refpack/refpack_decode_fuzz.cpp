// Decoding arbitrary bytes: never a crash or an out-of-bounds access; a
// success yields exactly the declared size, and a failure leaves the
// caller's block untouched. Both call forms must agree, and both must agree
// with a byte-at-a-time decoder written straight from the stream format.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "big_format.h"
#include "refpack.h"

#define FUZZ_CHECK(cond)      \
    do {                      \
        if (!(cond)) std::abort(); \
    } while (0)

namespace {

// Success and output of the stream read one command at a time, with a
// bounds check before every byte.
bool ReferenceDecode(const std::uint8_t* in, std::size_t size, std::vector<std::uint8_t>& out) {
    if (size < archive::kRefPackHeaderSize) return false;
    const std::uint32_t declared = archive::RefPackDeclaredSize(in);
    if (declared == 0) return false;
    out.assign(declared, 0);
    std::size_t p = archive::kRefPackHeaderSize;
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
        std::uint32_t count = 0, length = 0, distance = 0, bytes = 0;
        if (b0 < 0x80) {
            bytes = 2;
        } else if (b0 < 0xC0) {
            bytes = 3;
        } else if (b0 < 0xE0) {
            bytes = 4;
        } else if (b0 < 0xFC) {
            ++p;
            if (!literals(((b0 & 0x1F) + 1) * 4)) return false;
            continue;
        } else {
            ++p;
            if (w < declared && !literals(b0 & 3)) return false;
            break;
        }
        if (size - p < bytes) return false;
        const std::uint32_t b1 = in[p + 1];
        const std::uint32_t b2 = bytes > 2 ? in[p + 2] : 0;
        const std::uint32_t b3 = bytes > 3 ? in[p + 3] : 0;
        if (bytes == 2) {
            count = b0 & 3;
            length = ((b0 >> 2) & 7) + 3;
            distance = (((b0 >> 5) & 3) << 8 | b1) + 1;
        } else if (bytes == 3) {
            count = b1 >> 6;
            length = (b0 & 0x3F) + 4;
            distance = ((b1 & 0x3F) << 8 | b2) + 1;
        } else {
            count = b0 & 3;
            length = (((b0 >> 2) & 3) << 8 | b3) + 5;
            distance = (((b0 >> 4) & 1) << 16 | b1 << 8 | b2) + 1;
        }
        p += bytes;
        if (!literals(count)) return false;
        if (distance > w || length > declared - w) return false;
        for (std::uint32_t k = 0; k < length; ++k, ++w) out[w] = out[w - distance];
    }
    return w == declared;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> input(data, data + size);
    std::vector<std::uint8_t> block = input;
    const bool ok = archive::RefPackDecompress(block);
    if (ok) {
        FUZZ_CHECK(size >= archive::kRefPackHeaderSize);
        FUZZ_CHECK(block.size() == archive::RefPackDeclaredSize(data));
        FUZZ_CHECK(!block.empty());
    } else {
        FUZZ_CHECK(block == input);
    }

    std::vector<std::uint8_t> out(3, 0xAA);
    const bool spanOk = archive::RefPackDecompress(std::span<const std::uint8_t>(input), out);
    FUZZ_CHECK(spanOk == ok);
    if (ok) FUZZ_CHECK(out == block);

    // No command yields more than 257 bytes per stream byte, so a stream
    // declaring more cannot succeed (the decoder refuses it up front); the
    // reference runs only on the others, keeping each run small.
    if (size > archive::kRefPackHeaderSize &&
        archive::RefPackDeclaredSize(data) <= 257 * (size - archive::kRefPackHeaderSize)) {
        std::vector<std::uint8_t> reference;
        FUZZ_CHECK(ReferenceDecode(data, size, reference) == ok);
        if (ok) FUZZ_CHECK(reference == block);
    } else {
        FUZZ_CHECK(!ok);
    }
    return 0;
}
