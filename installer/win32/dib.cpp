/*
 * Reads an uncompressed 32-bit DIB into a Picture, blends it with a background colour and scales
 * it by area. Pixels are kept top row first, with alpha in the highest byte. ScaleByArea averages
 * the four bytes independently, so a picture with transparency should go through LayOver first if
 * colours hidden under alpha 0 are not to mix in. The scaling itself is two calls of Pass, one per
 * direction, with weights from Coverage.
 */
#include "installer/win32/dib.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace installer {

namespace {

// BITMAPINFOHEADER, little-endian.
constexpr std::size_t kHeaderSize = 0, kWidth = 4, kHeight = 8, kPlanes = 12, kBitCount = 14,
                      kCompression = 16, kColoursUsed = 32, kInfoHeaderBytes = 40;
constexpr std::uint32_t kUncompressed = 0;  // BI_RGB
// Far beyond any logo; keeps every size computation small.
constexpr std::int64_t kMaxSide = 1 << 14;

// Does no bounds check: the caller must know that at + 3 lies inside the data. The bytes 28 00 00
// 00 (hex) give 40.
std::uint32_t Load32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

std::uint16_t Load16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// For each target index, the source indices it covers and how much of each.
struct Span {
    int first = 0;
    // weights[n] belongs to source index first + n.
    std::vector<double> weights;
};

// Scaling 5 to 2 makes the step 2.5: target 0 gets sources 0, 1, 2 with weights 1, 1, 0.5, and
// target 1 gets 2, 3, 4 with 0.5, 1, 1. When enlarging, the step is below 1 and a target may lie
// within a single source pixel.
std::vector<Span> Coverage(int source, int target) {
    std::vector<Span> spans(static_cast<std::size_t>(target));
    const double step = static_cast<double>(source) / target;
    for (int i = 0; i < target; ++i) {
        const double start = i * step, end = std::min<double>(source, (i + 1) * step);
        Span& s = spans[static_cast<std::size_t>(i)];
        s.first = std::min(source - 1, static_cast<int>(start));
        for (int j = s.first; j < source && j < end; ++j)
            s.weights.push_back(std::min<double>(end, j + 1) - std::max<double>(start, j));
    }
    return spans;
}

// One pass along rows (horizontal) or columns: 4 channels of doubles.
std::vector<double> Pass(const std::vector<double>& in, int width, int height, int target,
                         bool horizontal) {
    // `along` is the side being resized, `across` the one that keeps its length.
    const int along = horizontal ? width : height;
    const int across = horizontal ? height : width;
    const std::vector<Span> spans = Coverage(along, target);
    const int outWidth = horizontal ? target : width;
    std::vector<double> out(static_cast<std::size_t>(outWidth) * (horizontal ? height : target) *
                            4);
    for (int k = 0; k < across; ++k) {
        for (int i = 0; i < target; ++i) {
            const Span& s = spans[static_cast<std::size_t>(i)];
            double sum[4] = {}, total = 0;
            for (std::size_t n = 0; n < s.weights.size(); ++n) {
                const int j = s.first + static_cast<int>(n);
                const std::size_t at = (horizontal ? static_cast<std::size_t>(k) * width + j
                                                   : static_cast<std::size_t>(j) * width + k) *
                                       4;
                for (int c = 0; c < 4; ++c) sum[c] += in[at + c] * s.weights[n];
                total += s.weights[n];
            }
            const std::size_t at = (horizontal ? static_cast<std::size_t>(k) * outWidth + i
                                               : static_cast<std::size_t>(i) * outWidth + k) *
                                   4;
            // The weights add up to about the step, not to 1, so the sum is divided by their total
            // to give an average.
            for (int c = 0; c < 4; ++c) out[at + c] = total > 0 ? sum[c] / total : 0;
        }
    }
    return out;
}

}  // namespace

std::optional<Picture> ReadDib32(std::span<const std::uint8_t> dib) {
    if (dib.size() < kInfoHeaderBytes) return std::nullopt;
    const std::uint32_t headerSize = Load32(dib, kHeaderSize);
    const auto width = static_cast<std::int32_t>(Load32(dib, kWidth));
    const auto height = static_cast<std::int32_t>(Load32(dib, kHeight));
    if (headerSize < kInfoHeaderBytes || Load16(dib, kPlanes) != 1 ||
        Load16(dib, kBitCount) != 32 || Load32(dib, kCompression) != kUncompressed)
        return std::nullopt;
    // Widened before abs, because the lowest 32-bit value has no positive counterpart in 32 bits.
    const std::int64_t rows = std::abs(static_cast<std::int64_t>(height));
    if (width <= 0 || width > kMaxSide || rows == 0 || rows > kMaxSide) return std::nullopt;
    // A colour table, when one is given, sits between header and pixels.
    const std::uint64_t first =
        std::uint64_t{headerSize} + std::uint64_t{Load32(dib, kColoursUsed)} * 4;
    const std::uint64_t bytes = static_cast<std::uint64_t>(width) * rows * 4;
    // The first test keeps the unsigned subtraction in the second from wrapping round.
    if (first > dib.size() || dib.size() - first < bytes) return std::nullopt;

    Picture p;
    p.width = width;
    p.height = static_cast<int>(rows);
    p.pixels.resize(static_cast<std::size_t>(width) * p.height);
    for (int y = 0; y < p.height; ++y) {
        // With a height of 3, y = 0 reads stored row 2.
        const int stored = height > 0 ? p.height - 1 - y : y;  // positive: bottom row first
        const std::size_t row = first + static_cast<std::size_t>(stored) * width * 4;
        for (int x = 0; x < width; ++x)
            p.pixels[static_cast<std::size_t>(y) * width + x] = Load32(dib, row + x * 4u);
    }
    return p;
}

Picture LayOver(Picture picture, std::uint32_t background) {
    // When alpha is 0 in the whole picture, the byte is taken as not filled in and the picture as
    // opaque; otherwise only the background would show.
    const bool unused = std::all_of(picture.pixels.begin(), picture.pixels.end(),
                                    [](std::uint32_t p) { return p >> 24 == 0; });
    for (std::uint32_t& p : picture.pixels) {
        const std::uint32_t alpha = unused ? 255 : p >> 24;
        std::uint32_t out = 0xFF000000;
        for (int shift = 0; shift < 24; shift += 8) {
            const std::uint32_t fore = (p >> shift) & 0xFF, back = (background >> shift) & 0xFF;
            // Adding 127 rounds to the nearest value: fore 200 at alpha 128 over back 100 gives
            // (25600 + 12700 + 127) / 255 = 150.
            out |= (fore * alpha + back * (255 - alpha) + 127) / 255 << shift;
        }
        p = out;
    }
    return picture;
}

Picture ScaleByArea(const Picture& source, int width, int height) {
    if (width <= 0 || height <= 0) return {};
    if (source.pixels.empty())
        return {width, height,
                std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height)};
    std::vector<double> channels(source.pixels.size() * 4);
    for (std::size_t i = 0; i < source.pixels.size(); ++i) {
        for (int c = 0; c < 4; ++c) channels[i * 4 + c] = (source.pixels[i] >> (8 * c)) & 0xFF;
    }
    channels = Pass(channels, source.width, source.height, width, true);
    // The buffer already has the target width here, so `width` replaces source.width.
    channels = Pass(channels, width, source.height, height, false);

    Picture out{width, height,
                std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height)};
    for (std::size_t i = 0; i < out.pixels.size(); ++i) {
        std::uint32_t pixel = 0;
        for (int c = 0; c < 4; ++c) {
            // Rounding waits until both passes are done, and the clamp keeps a channel from
            // spilling into its neighbour's bits.
            const auto v =
                static_cast<std::uint32_t>(std::clamp(std::lround(channels[i * 4 + c]), 0L, 255L));
            pixel |= v << (8 * c);
        }
        out.pixels[i] = pixel;
    }
    return out;
}

}  // namespace installer
