#!/usr/bin/env python3
"""Build-time generator of the add-on payload.

Subcommands (all read the portrait ids, one per line, in install order):
  portraits  write <id>.big for every id: generated samples, or copies of the
             real portraits from --from
  catalogue  write catalogue.inc (C++ string literals) and payload_files.txt
             (resource name, catalogue name, staged file path; tab-separated)
  script     write the install script from its template, with the deletion
             line naming exactly the catalogue's portraits

Runs in native and cross builds alike, so it uses nothing but the standard
library. The sample-portrait algorithm is mirrored byte for byte by
payload/portrait.cpp; a test compares the two.
"""
import argparse
import os
import shutil
import struct
import sys

TOOLS = ["fot19_20.bat", "genbhnhl.exe", "IMPBIG.EXE"]


def read_ids(path):
    with open(path, "r", encoding="ascii") as f:
        ids = [line.strip() for line in f if line.strip()]
    seen = set()
    for i in ids:
        if not (i.isdigit() and len(i) in (4, 5)):
            sys.exit(f"{path}: bad portrait id {i!r}: four or five digits expected")
        if i.upper() in seen:
            sys.exit(f"{path}: portrait id {i!r} listed twice")
        seen.add(i.upper())
    return ids


def resource_name(catalogue_name):
    # Last four characters (dot and extension) dropped, ASCII letters upper-cased.
    return catalogue_name[:-4].upper()


# --- sample portraits --------------------------------------------------------

class XorShift32:
    def __init__(self, text):
        h = 0x811C9DC5  # FNV-1a over the id's bytes
        for b in text.encode("ascii"):
            h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
        self.x = h or 0x9E3779B9

    def next(self):
        x = self.x
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.x = x
        return x


TEXTURE_SIZE = 65664
TEXTURE_HEADER = 128
SIDE = 128


def filler(rng, name, size):
    """UI data stand-in: its own name, then low-entropy bytes."""
    tag = name.encode("ascii") + b"\0"
    out = bytearray(tag[:size])
    while len(out) < size:
        out.append((rng.next() >> 24) & 0x0F)
    return bytes(out)


def texture(rng):
    """A 128 x 128 BGRA picture: a banded background gradient and an oval
    'face' of shaded noise, which is what makes it compress like a photo."""
    seed = rng.next()
    r0, g0, b0 = (seed >> 16) & 0xFF, (seed >> 8) & 0xFF, seed & 0xFF
    cx = 60 + (seed >> 24) % 8
    cy = 66 + (seed >> 27) % 8
    rx, ry = 40, 50
    out = bytearray(TEXTURE_SIZE)
    out[0:16] = b"SHPI" + struct.pack("<II", TEXTURE_SIZE, 1) + b"G264"
    pos = TEXTURE_HEADER
    for y in range(SIDE):
        by = y >> 3
        row = bytearray()
        for bx in range(SIDE >> 4):
            px = bytes(((b0 + bx * 5 + by * 3) & 0xFF, (g0 + bx * 3 + by * 4) & 0xFF,
                        (r0 + bx * 2 + by * 5) & 0xFF, 0xFF))
            row += px * 16
        dy = y - cy
        for x in range(SIDE):
            dx = x - cx
            if dx * dx * ry * ry + dy * dy * rx * rx > rx * rx * ry * ry:
                continue
            shade = 200 - (dx * dx + dy * dy) // 32
            n = rng.next()
            r = shade + (n & 31) - 16
            g = (shade * 3) // 4 + ((n >> 5) & 31) - 16
            b = (shade * 2) // 3 + ((n >> 10) & 31) - 16
            o = x * 4
            row[o] = min(max(b, 0), 255)
            row[o + 1] = min(max(g, 0), 255)
            row[o + 2] = min(max(r, 0), 255)
        out[pos:pos + SIDE * 4] = row
        pos += SIDE * 4
    return bytes(out)


def align16(v):
    return (v + 15) & ~15


def portrait(pid):
    rng = XorShift32(pid)
    entries = [
        (pid + ".apt", filler(rng, pid + ".apt", 212)),
        (pid + ".const", filler(rng, pid + ".const", 32)),
        (pid + ".ebo", filler(rng, pid + ".ebo", 1268 + len(pid))),
        (pid + ".fsh", texture(rng)),
    ]
    header_length = 16 + sum(8 + len(n) + 1 for n, _ in entries) + 3
    offset = align16(header_length)
    table = bytearray()
    data = bytearray(offset)
    for name, blob in entries:
        offset = align16(len(data))
        data += bytes(offset - len(data))
        table += struct.pack(">II", offset, len(blob)) + name.encode("ascii") + b"\0"
        data += blob
    head = b"BIGF" + struct.pack("<I", len(data)) + struct.pack(">II", len(entries), header_length)
    head += table + b"\0\0\0"
    data[0:len(head)] = head
    return bytes(data)


def write(path, content):
    with open(path, "wb") as f:
        f.write(content)


def cmd_portraits(args):
    ids = read_ids(args.ids)
    os.makedirs(args.out, exist_ok=True)
    for pid in ids:
        target = os.path.join(args.out, pid + ".big")
        if args.source:
            src = os.path.join(args.source, pid + ".big")
            if not os.path.isfile(src):
                sys.exit(f"missing portrait archive {src}")
            shutil.copyfile(src, target)
        else:
            write(target, portrait(pid))
    if args.stamp:
        with open(args.stamp, "w") as f:
            f.write(f"{len(ids)}\n")


def catalogue(ids):
    return [pid + ".big" for pid in ids] + TOOLS


def cmd_catalogue(args):
    names = catalogue(read_ids(args.ids))
    seen = set()
    for n in names:
        r = resource_name(n)
        if r in seen:
            sys.exit(f"two catalogue names share the resource name {r}")
        seen.add(r)
    os.makedirs(os.path.dirname(args.inc), exist_ok=True)
    write(args.inc, "".join(f'"{n}",\n' for n in names).encode("ascii"))
    stage = os.path.abspath(args.stage)
    lines = "".join(f"{resource_name(n)}\t{n}\t{os.path.join(stage, n)}\n" for n in names)
    write(args.list, lines.encode("utf-8"))


def cmd_script(args):
    ids = read_ids(args.ids)
    with open(args.template, "r", encoding="ascii") as f:
        lines = f.read().splitlines()
    portraits = " ".join(pid + ".big" for pid in ids)
    lines = [line.replace("@PORTRAIT_FILES@", portraits) for line in lines]
    # CR LF after every line but the last, as the command interpreter's own
    # editors write it.
    write(args.out, "\r\n".join(lines).encode("ascii"))


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = p.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("portraits")
    s.add_argument("--ids", required=True)
    s.add_argument("--out", required=True)
    s.add_argument("--from", dest="source", default="")
    s.add_argument("--stamp", default="")
    s.set_defaults(run=cmd_portraits)
    s = sub.add_parser("catalogue")
    s.add_argument("--ids", required=True)
    s.add_argument("--inc", required=True)
    s.add_argument("--list", required=True)
    s.add_argument("--stage", required=True)
    s.set_defaults(run=cmd_catalogue)
    s = sub.add_parser("script")
    s.add_argument("--ids", required=True)
    s.add_argument("--template", required=True)
    s.add_argument("--out", required=True)
    s.set_defaults(run=cmd_script)
    args = p.parse_args()
    args.run(args)


if __name__ == "__main__":
    main()
