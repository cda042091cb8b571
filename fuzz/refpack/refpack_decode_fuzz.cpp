// Decoding arbitrary bytes: never a crash or an out-of-bounds access; a
// success yields exactly the declared size, and a failure leaves the
// caller's block untouched. Both call forms must agree.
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
    return 0;
}
