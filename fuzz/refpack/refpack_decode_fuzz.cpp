// Decoding arbitrary bytes: never a crash or an out-of-bounds access; a
// success yields exactly the declared size, and a failure leaves the
// caller's block untouched. Both call forms must agree, and both must agree
// with the byte-at-a-time reference decoder.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "refpack/refpack.h"
#include "refpack/refpack_reference.h"

#define FUZZ_CHECK(cond)           \
    do {                           \
        if (!(cond)) std::abort(); \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> input(data, data + size);
    std::vector<std::uint8_t> block = input;
    const bool ok = refpack::RefPackDecompress(block);
    if (ok) {
        FUZZ_CHECK(size >= refpack::kRefPackHeaderSize);
        FUZZ_CHECK(block.size() == refpack::RefPackDeclaredSize(data));
        FUZZ_CHECK(!block.empty());
    } else {
        FUZZ_CHECK(block == input);
    }

    std::vector<std::uint8_t> out(3, 0xAA);
    const bool spanOk = refpack::RefPackDecompress(std::span<const std::uint8_t>(input), out);
    FUZZ_CHECK(spanOk == ok);
    if (ok) FUZZ_CHECK(out == block);

    // No command yields more than 257 bytes per stream byte, so a stream
    // declaring more cannot succeed (the decoder refuses it up front); the
    // reference runs only on the others, keeping each run small.
    if (size > refpack::kRefPackHeaderSize &&
        refpack::RefPackDeclaredSize(data) <= 257 * (size - refpack::kRefPackHeaderSize)) {
        std::vector<std::uint8_t> reference;
        FUZZ_CHECK(refpack::reference::Decompress(input, reference) == ok);
        if (ok) FUZZ_CHECK(reference == block);
    } else {
        FUZZ_CHECK(!ok);
    }
    return 0;
}
