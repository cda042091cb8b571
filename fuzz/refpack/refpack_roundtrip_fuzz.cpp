// Compressing arbitrary bytes: decompressing the stream gives the input back,
// compressing twice gives the same bytes, no stream exceeds its bound, and
// only the documented refusals fail.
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
    std::vector<std::uint8_t> stream = input;
    if (!archive::RefPackCompress(stream)) {
        FUZZ_CHECK(size == 0 || (size >= 2 && archive::IsRefPack(data)));
        FUZZ_CHECK(stream == input);
        return 0;
    }
    FUZZ_CHECK(stream.size() <= size + (size + 111) / 112 + 6);
    FUZZ_CHECK(archive::RefPackDeclaredSize(stream.data()) == size);

    std::vector<std::uint8_t> again;
    FUZZ_CHECK(archive::RefPackCompress(std::span<const std::uint8_t>(input), again));
    FUZZ_CHECK(again == stream);

    FUZZ_CHECK(archive::RefPackDecompress(stream));
    FUZZ_CHECK(stream == input);
    return 0;
}
