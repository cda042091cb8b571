// The logo's bitmap: reading the packed DIB of a BITMAP resource, laying it
// over the window's colour and reducing it to its control's size.
#include "installer/win32/dib.h"

#include <gtest/gtest.h>

#include <limits>

namespace installer {
namespace {

void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct DibShape {
    std::int32_t width = 2, height = 2;  // negative height: rows from the top
    std::uint16_t planes = 1, bitCount = 32;
    std::uint32_t compression = 0, coloursUsed = 0;
};

// A packed DIB whose pixel at (x, y), counted from the top, is 0xFF0000yx.
std::vector<std::uint8_t> MakeDib(const DibShape& s) {
    const auto rows = static_cast<std::uint32_t>(s.height < 0 ? -s.height : s.height);
    const auto width = static_cast<std::uint32_t>(s.width > 0 ? s.width : 0);
    const std::size_t first = 40 + std::size_t{s.coloursUsed} * 4;
    std::vector<std::uint8_t> b(first + std::size_t{width} * rows * 4);
    Put32(b, 0, 40);
    Put32(b, 4, static_cast<std::uint32_t>(s.width));
    Put32(b, 8, static_cast<std::uint32_t>(s.height));
    b[12] = static_cast<std::uint8_t>(s.planes);
    b[14] = static_cast<std::uint8_t>(s.bitCount);
    Put32(b, 16, s.compression);
    Put32(b, 32, s.coloursUsed);
    for (std::uint32_t y = 0; y < rows; ++y) {
        const std::uint32_t stored = s.height > 0 ? rows - 1 - y : y;
        for (std::uint32_t x = 0; x < width; ++x)
            Put32(b, first + (std::size_t{stored} * width + x) * 4, 0xFF000000u | y << 4 | x);
    }
    return b;
}

TEST(DibTest, ReadsEitherRowOrderPastAColourTable) {
    for (const DibShape& shape :
         {DibShape{.width = 3, .height = 2}, DibShape{.width = 3, .height = -2},
          DibShape{.width = 3, .height = 2, .coloursUsed = 2}}) {
        const std::optional<Picture> p = ReadDib32(MakeDib(shape));
        ASSERT_TRUE(p) << shape.height << " " << shape.coloursUsed;
        EXPECT_EQ(p->width, 3);
        EXPECT_EQ(p->height, 2);
        EXPECT_EQ(p->pixels, (std::vector<std::uint32_t>{0xFF000000, 0xFF000001, 0xFF000002,
                                                         0xFF000010, 0xFF000011, 0xFF000012}));
    }
}

TEST(DibTest, RejectsOtherOrBrokenDibs) {
    struct Case {
        const char* what;
        DibShape shape;
        std::size_t cut = 0;  // bytes taken off the end
    };
    const Case cases[] = {
        {"24 bits per pixel", {.bitCount = 24}},
        {"compressed", {.compression = 3}},
        {"two planes", {.planes = 2}},
        {"no columns", {.width = 0}},
        {"no rows", {.height = 0}},
        {"pixels cut short", {}, 1},
        {"header cut short", {}, 2 * 2 * 4 + 1},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> dib = MakeDib(c.shape);
        dib.resize(dib.size() - c.cut);
        EXPECT_FALSE(ReadDib32(dib)) << c.what;
    }
    // Fields whose sizes would overflow 32 bits: a colour table of 2^32 - 1
    // entries, sides of 2^30.
    std::vector<std::uint8_t> table = MakeDib({});
    Put32(table, 32, std::numeric_limits<std::uint32_t>::max());
    EXPECT_FALSE(ReadDib32(table));
    std::vector<std::uint8_t> huge = MakeDib({});
    Put32(huge, 4, 0x40000000);
    Put32(huge, 8, 0x40000000);
    EXPECT_FALSE(ReadDib32(huge));
}

TEST(DibTest, ScalingAveragesTheCoveredArea) {
    // 2 x 2 blocks of one colour each become one pixel each.
    Picture blocks{4,
                   2,
                   {0xFF000000, 0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF,  //
                    0xFF000000, 0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF}};
    EXPECT_EQ(ScaleByArea(blocks, 2, 1).pixels,
              (std::vector<std::uint32_t>{0xFF000000, 0xFFFFFFFF}));
    // Three to two: each target pixel takes one source pixel and half of the
    // middle one, (0 + 90 / 2) / 1.5 = 30 and (90 / 2 + 180) / 1.5 = 150.
    Picture ramp{3, 1, {0xFF000000, 0xFF00005A, 0xFF0000B4}};
    EXPECT_EQ(ScaleByArea(ramp, 2, 1).pixels, (std::vector<std::uint32_t>{0xFF00001E, 0xFF000096}));
    // The logo's reduction: one colour stays that colour at every place.
    Picture navy{500, 500, std::vector<std::uint32_t>(500 * 500, 0xFF0B2A4A)};
    const Picture small = ScaleByArea(navy, 133, 100);
    ASSERT_EQ(small.pixels.size(), 133u * 100u);
    for (std::uint32_t p : small.pixels) ASSERT_EQ(p, 0xFF0B2A4Au);
    // Growing repeats pixels.
    EXPECT_EQ(ScaleByArea(ramp, 6, 1).pixels,
              (std::vector<std::uint32_t>{0xFF000000, 0xFF000000, 0xFF00005A, 0xFF00005A,
                                          0xFF0000B4, 0xFF0000B4}));
}

TEST(DibTest, LaysOverTheBackgroundByAlpha) {
    const Picture p = LayOver(Picture{3, 1, {0x00FFFFFF, 0x80FF0000, 0xFF00FF00}}, 0x000000FF);
    EXPECT_EQ(p.pixels, (std::vector<std::uint32_t>{0xFF0000FF, 0xFF80007F, 0xFF00FF00}));
    // Alpha 0 everywhere: the byte is unused, the picture is opaque.
    EXPECT_EQ(LayOver(Picture{2, 1, {0x00112233, 0x00445566}}, 0).pixels,
              (std::vector<std::uint32_t>{0xFF112233, 0xFF445566}));
}

}  // namespace
}  // namespace installer
