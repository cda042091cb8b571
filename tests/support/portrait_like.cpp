/*
 * Fills four zeroed buffers with content derived from the portrait number alone, then has BuildBig
 * join them into one archive. The fill functions write straight into buffers sized from kEntries,
 * and each seeds its own generator, so one entry's bytes do not depend on another's. The offsets
 * in kEntries are not passed on: they hold because sizes, name lengths and order lead BuildBig to
 * the same places.
 */
#include "tests/support/portrait_like.h"

#include <string>

#include "tests/support/big_builder.h"

namespace portrait_like {

namespace {

// A state of zero would stay zero forever, so the seeds add a nonzero constant, which keeps
// portrait 0 from getting an all-zero sequence.
struct Rng {
    std::uint32_t state;
    std::uint32_t Next() {
        // xorshift32: deterministic on every platform.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

void Le32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}
// Without the limits the cast would wrap: 260 would become 4, a dark speck in a bright area.
std::uint8_t Clamp(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Small text resembling a compiled-movie script entry.
void FillScript(std::uint8_t* p, std::uint32_t size, std::uint32_t id) {
    static constexpr char kWords[][8] = {"Portr", "frame", "photo", "layer",
                                         "alpha", "clip ", "root ", "show "};
    Rng rng{id * 2654435761u + 1};
    std::uint32_t at = 0;
    // Each write checks `at` again, so the last word is cut off wherever the entry ends. For id
    // 127 every complete word is followed by "7;".
    while (at < size) {
        const char* w = kWords[rng.Next() % 8];
        for (int k = 0; w[k] != '\0' && at < size; ++k) p[at++] = static_cast<std::uint8_t>(w[k]);
        if (at < size) p[at++] = static_cast<std::uint8_t>('0' + id % 10);
        if (at < size) p[at++] = ';';
    }
}

// Vertex-like records: little-endian 16-bit coordinates that change slowly.
void FillGeometry(std::uint8_t* p, std::uint32_t size, std::uint32_t id) {
    Rng rng{id * 40503u + 7};
    for (std::uint32_t at = 0; at + 4 <= size; at += 4) {
        // Two neighbouring records share a base: offsets 0 and 4 give 0 to 3, offsets 8 and 12
        // give 16 to 19. At the entry's 1272 bytes the value stays below 2532, so two bytes hold
        // it.
        const std::uint32_t v = (at / 8) * 16 + (rng.Next() % 4);
        p[at] = static_cast<std::uint8_t>(v);
        p[at + 1] = static_cast<std::uint8_t>(v >> 8);
        p[at + 2] = static_cast<std::uint8_t>(at % 64 == 0 ? 0x3F : 0);
        p[at + 3] = 0;
    }
}

// A 32-bit BGRA texture in a minimal shape container.
void FillTexture(std::uint8_t* p, std::uint32_t size, std::uint32_t id) {
    const std::uint32_t side = kTextureSide;
    p[0] = 'S', p[1] = 'H', p[2] = 'P', p[3] = 'I';
    Le32(p + 4, size);
    Le32(p + 8, 1);
    p[12] = 'G', p[13] = '3', p[14] = '5', p[15] = '5';
    p[16] = 'f', p[17] = 'a', p[18] = 'c', p[19] = 'e';
    Le32(p + 20, 24);
    // The shift binds before the OR: 128 * 128 * 4 + 16 = 65552 fills the upper 24 bits and 0x7D
    // the low byte. Counted from offset 24, that length ends exactly where the pixels do.
    Le32(p + 24, 0x7D | (side * side * 4 + 16) << 8);
    p[28] = static_cast<std::uint8_t>(side), p[29] = static_cast<std::uint8_t>(side >> 8);
    p[30] = static_cast<std::uint8_t>(side), p[31] = static_cast<std::uint8_t>(side >> 8);
    std::uint8_t* px = p + 40;

    Rng rng{id * 747796405u + 12345};
    const int skin[3] = {static_cast<int>(90 + id % 40), static_cast<int>(120 + id % 30),
                         static_cast<int>(170 + id % 50)};  // B, G, R
    const int cx = 64, cy = 60, rx = 40, ry = 52;
    for (std::uint32_t y = 0; y < side; ++y) {
        for (std::uint32_t x = 0; x < side; ++x) {
            const int dx = static_cast<int>(x) - cx, dy = static_cast<int>(y) - cy;
            // The ellipse test is multiplied out to stay in integers. At the centre it is 0; at dx
            // = 40, dy = 0 it equals the limit 4,326,400, which already counts as background.
            const int inside = dx * dx * ry * ry + dy * dy * rx * rx;  // < rx^2 ry^2 on the face
            int bgr[3];
            if (inside < rx * rx * ry * ry) {
                // Light from the upper left, quantised coarsely like a
                // compressed photo.
                const int shade = (-dx - dy) / 3;
                for (int c = 0; c < 3; ++c) bgr[c] = skin[c] + shade;
            } else {
                const int fall = static_cast<int>(y) / 5;
                bgr[0] = 150 - fall;
                bgr[1] = 100 - fall / 2;
                bgr[2] = 40 + fall / 3;
            }
            const std::uint32_t r = rng.Next();
            // One draw serves the whole pixel: the low three bits skip one case in eight, the rest
            // pick channel and amount. 0x1234 gives 4, channel 0 and 18 % 5 - 2 = 1, so blue rises
            // by one.
            if ((r & 7) < 7) bgr[(r >> 3) % 3] += static_cast<int>((r >> 8) % 5) - 2;
            for (int c = 0; c < 3; ++c) px[c] = Clamp(bgr[c]);
            px[3] = 0xFF;
            px += 4;
        }
    }
    // The rest of the entry: a name tag after the pixels.
    for (std::uint8_t* q = px; q < p + size; ++q) *q = 0;
    const char tag[] = "portrait";
    for (std::uint32_t k = 0; k + 1 < sizeof tag && px + k < p + size; ++k)
        px[k] = static_cast<std::uint8_t>(tag[k]);
}

}  // namespace

std::vector<std::uint8_t> MakePortraitLikeArchive(std::uint32_t id) {
    id %= 10000;
    const std::string digits = {
        static_cast<char>('0' + id / 1000), static_cast<char>('0' + id / 100 % 10),
        static_cast<char>('0' + id / 10 % 10), static_cast<char>('0' + id % 10)};
    std::vector<support::BigFile> files;
    for (const EntryLayout& e : kEntries)
        files.push_back({digits + e.extension, support::Bytes(e.size, 0)});
    // The indexes follow the order of kEntries; reordering that table without these calls would
    // put content under the wrong extension.
    FillScript(files[0].data.data(), kEntries[0].size, id);
    for (std::uint32_t k = 0; k < kEntries[1].size; ++k)
        files[1].data[k] = static_cast<std::uint8_t>(k % 4 == 0 ? 0x3F : 0);
    FillGeometry(files[2].data.data(), kEntries[2].size, id);
    FillTexture(files[3].data.data(), kEntries[3].size, id);
    // The compacted layout puts the entries exactly at kEntries' offsets.
    return support::BuildBig(files);
}

}  // namespace portrait_like
