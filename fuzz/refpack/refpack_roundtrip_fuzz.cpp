// Compressing arbitrary bytes: the stream is exactly the plain search's
// (the reference codec), decompressing it gives the input back, compressing
// twice gives the same bytes, no stream exceeds its bound, and only the
// documented refusals fail.
//
// Inputs that begin with kLongInput are made longer than the search window
// when their checksum also picks them (one in kLongShare): the rest of the
// input, a filler, and the rest twice more, the first of those copies about
// a window (give or take 128 bytes, chosen by the input's second byte) after
// the original. Half of them (another bit of the checksum) then get a
// window of filler and the rest once more, which takes them past 256 KiB
// (kLongerSize), where the encoder keeps its other tables. A long input costs milliseconds
// where a short one costs microseconds; without the checksum, mutations of
// a long input stay long and soon make up most of the runs. Long inputs are
// compressed once.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "base/bytes.h"
#include "refpack/refpack.h"
#include "refpack/refpack_reference.h"

#define FUZZ_CHECK(cond)           \
    do {                           \
        if (!(cond)) std::abort(); \
    } while (0)

namespace {

constexpr std::uint8_t kLongInput = 0xA5;
constexpr std::uint32_t kLongShare = 256;
constexpr std::size_t kWindow = 131072;
constexpr std::size_t kLongerSize = 262144;

// A walk over all 65,536 byte pairs, each once, repeated to a window's
// length: cheap to search (one candidate per pair, long matches in the
// repeat) and unlike most inputs.
const std::vector<std::uint8_t>& Filler() {
    static const std::vector<std::uint8_t> filler = [] {
        std::vector<bool> used(65536);
        std::vector<std::uint8_t> walk{0};
        for (;;) {
            const int cur = walk.back();
            int next = 255;
            while (next >= 0 && used[cur * 256 + next]) --next;
            if (next < 0) break;
            used[cur * 256 + next] = true;
            walk.push_back(static_cast<std::uint8_t>(next));
        }
        std::vector<std::uint8_t> out;
        while (out.size() < kWindow + 256) out.insert(out.end(), walk.begin(), walk.end());
        return out;
    }();
    return filler;
}

// FNV-1a with a final mix: a change of any bit of any byte re-rolls the
// pick (FNV's low bits alone depend only on the bytes' low bits).
std::uint32_t Checksum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t h = base::Fnv1a({data, size});
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    return h ^ (h >> 16);
}

bool IsLong(const std::uint8_t* data, std::size_t size) {
    return size >= 3 && data[0] == kLongInput && Checksum(data, size) % kLongShare == 0;
}

bool IsLonger(const std::uint8_t* data, std::size_t size) {
    return (Checksum(data, size) / kLongShare) % 2 == 1;
}

std::vector<std::uint8_t> MakeLong(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> part(data + 2, data + size);
    const std::size_t gap = kWindow + data[1] - 128;  // from the original to its first copy
    std::vector<std::uint8_t> out = part;
    const std::vector<std::uint8_t>& filler = Filler();
    const std::size_t fill = gap > part.size() ? gap - part.size() : 0;
    out.insert(out.end(), filler.begin(),
               filler.begin() + static_cast<std::ptrdiff_t>(std::min(fill, filler.size())));
    out.insert(out.end(), part.begin(), part.end());
    out.insert(out.end(), part.begin(), part.end());
    // Past the window's end in any case.
    if (out.size() <= kWindow + 16) out.insert(out.end(), filler.begin(), filler.begin() + 256);
    if (IsLonger(data, size)) {
        // The last copy about a window after the one before it.
        out.insert(out.end(), filler.begin(),
                   filler.begin() + static_cast<std::ptrdiff_t>(std::min(fill, filler.size())));
        out.insert(out.end(), part.begin(), part.end());
        if (out.size() <= kLongerSize) out.insert(out.end(), filler.begin(), filler.begin() + 512);
    }
    return out;
}

}  // namespace

// Called by libFuzzer once, before the runs (the corpus replay programs do
// without): keeps freed tables in the heap. By default glibc hands every
// long input's tables back to the kernel, and faulting them in again made
// up two thirds of a long run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool longInput = IsLong(data, size);
    const std::vector<std::uint8_t> input =
        longInput ? MakeLong(data, size) : std::vector<std::uint8_t>(data, data + size);
    if (longInput) FUZZ_CHECK(input.size() > (IsLonger(data, size) ? kLongerSize : kWindow));
    const std::size_t n = input.size();
    std::vector<std::uint8_t> stream = input;
    if (!refpack::RefPackCompress(stream)) {
        FUZZ_CHECK(n == 0 || (n >= 2 && refpack::IsRefPack(input.data())));
        FUZZ_CHECK(stream == input);
        return 0;
    }
    FUZZ_CHECK(stream.size() <= n + (n + 111) / 112 + 6);
    FUZZ_CHECK(refpack::RefPackDeclaredSize(stream.data()) == n);
    FUZZ_CHECK(stream == refpack::reference::Compress(input));

    if (!longInput) {
        std::vector<std::uint8_t> again;
        FUZZ_CHECK(refpack::RefPackCompress(std::span<const std::uint8_t>(input), again));
        FUZZ_CHECK(again == stream);
    }

    FUZZ_CHECK(refpack::RefPackDecompress(stream));
    FUZZ_CHECK(stream == input);
    return 0;
}
