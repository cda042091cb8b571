// The logo as the Windows window draws it: a 32-bit device-independent
// bitmap made from the PNG at build time (every Windows and Wine version
// reads those pixels the same way), reduced to the size of its control here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace installer {

// A picture of 32-bit pixels, 0xAARRGGBB, rows from the top.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;  // width * height
};

// The picture of a packed DIB, as a BITMAP resource holds it: a 40-byte
// BITMAPINFOHEADER and the pixels, 32 bits each, uncompressed, rows from the
// bottom (positive height) or from the top (negative height). Nothing for
// any other DIB, or when the bytes end before the pixels do.
std::optional<Picture> ReadDib32(std::span<const std::uint8_t> dib);

// `picture` laid over the opaque colour `background` (0xRRGGBB) by each
// pixel's alpha; every pixel is opaque afterwards. A picture whose alpha is
// 0 everywhere counts as opaque: many 32-bit DIBs leave that byte unused.
Picture LayOver(Picture picture, std::uint32_t background);

// `source` scaled to width x height (both positive): each pixel is the
// average of the source area it covers, so a reduction stays smooth.
Picture ScaleByArea(const Picture& source, int width, int height);

}  // namespace installer
