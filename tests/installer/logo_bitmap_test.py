#!/usr/bin/env python3
"""The build-time PNG -> BMP converter of the Windows logo.

  logo_bitmap_test.py CONVERTER_DIR LOGO_PNG
"""
import random
import struct
import sys
import unittest
import zlib

sys.path.insert(0, sys.argv.pop(1))
LOGO = sys.argv.pop(1)
import logo_bitmap  # noqa: E402


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def paeth(a, b, c):
    """The predictor nearest to a + b - c; ties go to a, then b."""
    p = a + b - c
    return min((abs(p - a), 0, a), (abs(p - b), 1, b), (abs(p - c), 2, c))[2]


def filtered(rows, bpp, kind):
    """The rows filtered by PNG filter `kind`, each with its filter byte."""
    out, prev = b"", bytes(len(rows[0]))
    for row in rows:
        line = bytearray([kind])
        for i, v in enumerate(row):
            a = row[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            predictor = [0, a, b, (a + b) // 2, paeth(a, b, c)][kind]
            line.append((v - predictor) & 0xFF)
        out += line
        prev = row
    return out


def png(width, height, colour, rows, kind=0, extra=b"", depth=8, interlace=0):
    bpp = logo_bitmap.CHANNELS[colour]
    return (logo_bitmap.PNG_SIGNATURE +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)) +
            extra + chunk(b"IDAT", zlib.compress(filtered(rows, bpp, kind))) + chunk(b"IEND", b""))


# Small values, so that the predictors' ties (which Paeth breaks in a fixed
# order) come up often.
W, H = 16, 8
_random = random.Random(12)
RGBA = [[tuple(_random.randrange(4) * 60 for _ in range(4)) for x in range(W)] for y in range(H)]


class DecodeTest(unittest.TestCase):
    def test_every_filter_and_colour_type(self):
        palette = [(11, 42, 74), (200, 16, 46), (241, 241, 241)]
        cases = {
            6: ([bytes(v for p in row for v in p) for row in RGBA], RGBA, b""),
            2: ([bytes(v for p in row for v in p[:3]) for row in RGBA],
                [[p[:3] + (255,) for p in row] for row in RGBA], b""),
            0: ([bytes(p[0] for p in row) for row in RGBA],
                [[(p[0],) * 3 + (255,) for p in row] for row in RGBA], b""),
            4: ([bytes(v for p in row for v in (p[0], p[3])) for row in RGBA],
                [[(p[0],) * 3 + (p[3],) for p in row] for row in RGBA], b""),
            # Index 2 has no tRNS entry: opaque.
            3: ([bytes((x + y) % 3 for x in range(W)) for y in range(H)],
                [[palette[(x + y) % 3] + ((0, 128, 255)[(x + y) % 3],) for x in range(W)]
                 for y in range(H)],
                chunk(b"PLTE", bytes(v for p in palette for v in p)) + chunk(b"tRNS", bytes([0, 128]))),
        }
        for colour, (samples, expected, extra) in cases.items():
            for kind in range(5):
                with self.subTest(colour=colour, filter=kind):
                    w, h, pixels = logo_bitmap.decode_png(png(W, H, colour, samples, kind, extra))
                    self.assertEqual((w, h), (W, H))
                    self.assertEqual([list(map(tuple, r)) for r in pixels], expected)

    def test_refuses_what_it_cannot_read(self):
        rows = [bytes(3 * W)] * H
        good = png(W, H, 2, rows)
        cases = {
            "not a PNG": b"GIF89a" + good[6:],
            "16-bit": png(W, H, 2, rows, depth=16),
            "interlaced": png(W, H, 2, rows, interlace=1),
            "palette without PLTE": png(W, H, 3, [bytes(W)] * H),
            "index beyond the palette": png(W, H, 3, [bytes([1] * W)] * H,
                                           extra=chunk(b"PLTE", bytes(3))),
            "no IEND": good[:-12],
            "rows missing": png(W, H, 2, rows[:-1]),
        }
        for what, data in cases.items():
            with self.subTest(what):
                with self.assertRaises((logo_bitmap.PngError, zlib.error)):
                    logo_bitmap.decode_png(data)


class BitmapTest(unittest.TestCase):
    def test_bottom_up_bgra(self):
        bmp = logo_bitmap.bmp32(2, 2, [[(1, 2, 3, 4), (5, 6, 7, 8)], [(9, 10, 11, 12), (13, 14, 15, 16)]])
        magic, size, _, _, offset = struct.unpack("<2sIHHI", bmp[:14])
        header = struct.unpack("<IiiHHI", bmp[14:34])
        self.assertEqual((magic, size, offset), (b"BM", len(bmp), 54))
        self.assertEqual(header, (40, 2, 2, 1, 32, 0))
        self.assertEqual(bmp[54:], bytes([11, 10, 9, 12, 15, 14, 13, 16, 3, 2, 1, 4, 7, 6, 5, 8]))

    def test_the_logo_keeps_its_colours(self):
        # Navy background, red band: the colours Wine swapped in the icon.
        with open(LOGO, "rb") as f:
            width, height, pixels = logo_bitmap.decode_png(f.read())
        self.assertEqual((width, height), (500, 500))
        self.assertEqual(pixels[5][5], (11, 42, 74, 255))
        self.assertEqual(pixels[250][150], (200, 16, 46, 255))


if __name__ == "__main__":
    unittest.main()
