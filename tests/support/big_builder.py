"""BIG archives built in memory for the Python test helpers, so that none of
them writes header and table bytes by hand.  The C++ twin is big_builder.h.

Names and data are bytes.  Keyword arguments override a header field to make
a damaged archive; by default every field is what the format says.
"""
import struct

HEADER_SIZE = 16
TERMINATOR_SIZE = 3


def align16(n):
    return (n + 15) & ~15


def header(*, archive_size, count, header_length, magic=b"BIGF", size_be=False):
    """The 16-byte header; archive_size little-endian unless size_be."""
    return (magic + struct.pack(">I" if size_be else "<I", archive_size & 0xFFFFFFFF)
            + struct.pack(">iI", count, header_length))


def table(records):
    """Table records (name, offset, size) as stored, without the terminator."""
    return b"".join(struct.pack(">ii", off, size) + name + b"\0" for name, off, size in records)


def build(files, *, tail=b"", count=None, header_length=None, archive_size=None,
          magic=b"BIGF", size_be=False):
    """A whole archive laid out as a compaction writes it: header and table,
    then every (name, data) of `files` in order at the next multiple of 16,
    zero bytes in the gaps, then `tail`.  Returns the bytes and the layout,
    a list of (name, offset, data)."""
    h = HEADER_SIZE + len(table((n, 0, 0) for n, _ in files)) + TERMINATOR_SIZE
    pos = align16(h)
    layout = []
    for name, data in files:
        pos = align16(pos)
        layout.append((name, pos, data))
        pos += len(data)
    out = bytearray(pos)
    for _, off, data in layout:
        out[off:off + len(data)] = data
    out += tail
    out[0:HEADER_SIZE] = header(
        archive_size=len(out) if archive_size is None else archive_size,
        count=len(files) if count is None else count,
        header_length=h if header_length is None else header_length,
        magic=magic, size_be=size_be)
    body = table((n, off, len(d)) for n, off, d in layout)
    out[HEADER_SIZE:HEADER_SIZE + len(body)] = body
    return bytes(out), layout


def with_records(records, *, total, count=None, extra=b""):
    """An archive of at least `total` bytes whose table holds `records`
    (name, offset, size) exactly as given, then `extra`; zero bytes after."""
    body = table(records) + extra
    h = HEADER_SIZE + len(body) + TERMINATOR_SIZE
    out = bytearray(max(total, h))
    out[0:HEADER_SIZE] = header(archive_size=len(out),
                                count=len(records) if count is None else count,
                                header_length=h)
    out[HEADER_SIZE:HEADER_SIZE + len(body)] = body
    return bytes(out)
