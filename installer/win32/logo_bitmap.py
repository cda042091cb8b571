#!/usr/bin/env python3
"""Turns a PNG picture into a 32-bit BMP file for a BITMAP resource.

  logo_bitmap.py logo.png logo.bmp

Windows and Wine decode a PNG inside an icon in their own ways (Wine 8 swaps
red and blue of a palette PNG); the pixels of a 32-bit DIB mean the same
everywhere. Reads 8-bit PNGs of every colour type, not interlaced, and keeps
their alpha, unpremultiplied: the window lays the logo over its own colour.
"""
import struct
import sys
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}  # colour type -> samples per pixel


class PngError(Exception):
    pass


def chunks(data):
    if data[:8] != PNG_SIGNATURE:
        raise PngError("not a PNG file")
    at = 8
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if len(body) != length:
            raise PngError(f"chunk {kind!r} cut short")
        yield kind, body
        if kind == b"IEND":
            return
        at += 12 + length
    raise PngError("no IEND chunk")


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def unfilter(raw, width, height, bpp):
    """The rows of samples, each row's filter byte undone."""
    stride = width * bpp
    if len(raw) < height * (stride + 1):
        raise PngError("image data cut short")
    rows, prev = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, row = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        if kind == 1:
            for i in range(bpp, stride):
                row[i] = (row[i] + row[i - bpp]) & 0xFF
        elif kind == 2:
            for i in range(stride):
                row[i] = (row[i] + prev[i]) & 0xFF
        elif kind == 3:
            for i in range(stride):
                left = row[i - bpp] if i >= bpp else 0
                row[i] = (row[i] + ((left + prev[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                left = row[i - bpp] if i >= bpp else 0
                corner = prev[i - bpp] if i >= bpp else 0
                row[i] = (row[i] + paeth(left, prev[i], corner)) & 0xFF
        elif kind != 0:
            raise PngError(f"unknown filter {kind} in row {y}")
        rows.append(row)
        prev = row
    return rows


def decode_png(data):
    """(width, height, rows of (r, g, b, a) tuples), rows from the top."""
    header, palette, alphas, idat = None, None, b"", []
    for kind, body in chunks(data):
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body) - 2, 3)]
        elif kind == b"tRNS":
            alphas = body
        elif kind == b"IDAT":
            idat.append(body)
    if header is None:
        raise PngError("no IHDR chunk")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in CHANNELS or interlace != 0:
        raise PngError(f"unsupported PNG: depth {depth}, colour type {colour}, "
                       f"interlace {interlace} (8-bit, not interlaced only)")
    if colour == 3 and not palette:
        raise PngError("palette image without PLTE")
    samples = unfilter(zlib.decompress(b"".join(idat)), width, height, CHANNELS[colour])
    pixels = []
    for row in samples:
        if colour == 0:
            line = [(v, v, v, 255) for v in row]
        elif colour == 2:
            line = [tuple(row[i:i + 3]) + (255,) for i in range(0, len(row), 3)]
        elif colour == 3:
            if max(row, default=0) >= len(palette):
                raise PngError("palette index out of range")
            line = [palette[i] + (alphas[i] if i < len(alphas) else 255,) for i in row]
        elif colour == 4:
            line = [(row[i], row[i], row[i], row[i + 1]) for i in range(0, len(row), 2)]
        else:
            line = [tuple(row[i:i + 4]) for i in range(0, len(row), 4)]
        pixels.append(line)
    return width, height, pixels


def bmp32(width, height, pixels):
    """A BMP file: file header, 40-byte info header, 32-bit BGRA pixels with
    the bottom row first, as a BITMAP resource holds them."""
    body = bytearray()
    for line in reversed(pixels):
        for r, g, b, a in line:
            body += bytes((b, g, r, a))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 32, 0, len(body), 3780, 3780, 0, 0)
    offset = 14 + len(info)
    return struct.pack("<2sIHHI", b"BM", offset + len(body), 0, 0, offset) + info + bytes(body)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[2].strip())
    with open(sys.argv[1], "rb") as f:
        try:
            bmp = bmp32(*decode_png(f.read()))
        except (PngError, zlib.error) as e:
            sys.exit(f"{sys.argv[1]}: {e}")
    with open(sys.argv[2], "wb") as f:
        f.write(bmp)


if __name__ == "__main__":
    main()
