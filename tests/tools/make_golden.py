#!/usr/bin/env python3
"""Writes the golden cases of impbig and genbhnhl: fixture archives and one
folder per case under golden/.  The expected outputs below are written by
hand from the tools' documented behaviour; this script only lays them out.

A case folder holds:
  args[.N]    the program ("impbig" or "genbhnhl"), then one argument a line
  stdout[.N]  the expected standard output, byte for byte; "{*}" stands for
              any run of characters within one line (codec-dependent sizes)
  status[.N]  the expected exit status (-1 is 255 on POSIX)
  in/         files copied into the empty working folder before step 1
  expect/     files that must hold exactly these bytes after the last step
  absent      names that must not exist after the last step
  changes     input names that may change; every other input must not
  same        pairs of names, one pair a line, whose bytes must be equal
Steps run in order (args, args.2, args.3, ...) in the same folder.
"""
import os
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "golden")
sys.path.insert(0, os.path.join(HERE, os.pardir, "support"))
from big_builder import align16, build as big, with_records  # noqa: E402


# --- archive bytes ----------------------------------------------------------

def refpack_literal(data):
    """A RefPack stream made of literal runs and a stop command only."""
    out = bytearray(b"\x10\xfb" + struct.pack(">I", len(data))[1:])
    i = 0
    while len(data) - i >= 4:
        run = min(112, (len(data) - i) // 4 * 4)
        out.append(0xE0 + run // 4 - 1)
        out += data[i:i + run]
        i += run
    out.append(0xFC + (len(data) - i))
    out += data[i:]
    return bytes(out)


def texture(n, seed):
    """Deterministic image-like bytes: a gradient with a little noise."""
    x = seed
    out = bytearray(n)
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out[i] = ((i // 64) + (i % 64) * 2 + ((x >> 16) & 7)) & 0xFF
    return bytes(out)


def portrait(pid):
    ents = [(pid + b".apt", texture(212, 1)), (pid + b".const", texture(32, 2)),
            (pid + b".ebo", texture(1272, 3)), (pid + b".fsh", texture(65664, 4))]
    data, layout = big(ents)
    assert len(data) == 67296 and [o for _, o, _ in layout] == [96, 320, 352, 1632]
    return data


LONG_NAME = b"a_really_long_entry_name_that_pushes_the_listing_right.dat"
PACKED_PLAIN = b"compressed entry payload: 0123456789"
SMALL_ENTRIES = [
    (b"readme.txt", b"Hello from readme.\r\n"),
    (b"packed.bin", refpack_literal(PACKED_PLAIN)),
    (b"empty.dat", b""),
    (LONG_NAME, b"0123456789abcdef"),
    (b"short.bin", b"\x10\xfb\x00\x00\x09\x00"),  # too short to count as compressed
    (b"Zeta.TXT", b"zz"),
]
SMALL, SMALL_LAYOUT = big(SMALL_ENTRIES)
EMPTY = big([])[0]
GAME_ENTRIES = [(b"0127.big", texture(300, 7)), (b"15610.big", texture(200, 8)),
                (b"2000.big", texture(100, 9))]
GAME = big(GAME_ENTRIES)[0]
PORTRAIT = portrait(b"15610")
GMISC = big([(b"misc.cfg", b"setting=1\r\n"), (b"portapt.bh", b"old header")])[0]


def listing_line(name, offset, size, compressed):
    name = name.decode("latin-1")
    return "%-51s - %.8X - %10i %s\n" % (name, offset, size, "(c)" if compressed else "")


def list_of(layout, compressed=()):
    return "".join(listing_line(n, o, len(d), n in compressed) for n, o, d in layout)


def compacted_layout(entries):
    """Offsets after compaction: sorted by name ignoring case, each aligned."""
    h = 16 + sum(8 + len(n) + 1 for n, _ in entries) + 3
    pos = align16(h)
    out = []
    for name, data in sorted(entries, key=lambda e: e[0].lower()):
        pos = align16(pos)
        out.append((name, pos, data))
        pos += len(data)
    return out


USAGE = ("ImportBIG version 0.42 - ZARiz class version: 0.62\n"
         "-----------------\n"
         "Usage:\n"
         "Listing   : impbig /l [bigfile]\n"
         "Importing : impbig /i [bigfile] [internalfile] [sourcefile] {/c}\n"
         "Importing : impbig /il [bigfile] [listfile]\n"
         "Exporting : impbig /e [bigfile] [internalfile] [destfile]\n"
         "Exporting : impbig /el [bigfile] [listfile]\n"
         "Rebuilding: impbig /r [bigfile]\n"
         "-----------------\n")
BANNER = "GenBH for NHL 2006 by the facepack team\n"


def R(level, text):
    return "%s: %s\r\n" % (level, text)


def header_of(archive):
    return archive[:struct.unpack(">I", archive[12:16])[0]]


# --- cases ------------------------------------------------------------------

CASES = {}


def case(name, steps, files=None, expect=None, absent=(), changes=(), same=()):
    """steps: (args list, stdout str, status int); same: pairs of equal files."""
    CASES[name] = dict(steps=steps, files=files or {}, expect=expect or {},
                       absent=list(absent), changes=list(changes),
                       same=[a + " " + b for a, b in same])


S = {"small.big": SMALL}

# Start-up and dispatch
case("usage_no_args", [(["impbig"], USAGE, 255)])
case("usage_switch_alone", [(["impbig", "/l"], USAGE, 255)])
case("usage_upper_case_switch", [(["impbig", "/L", "small.big"], USAGE, 255)], S)
case("usage_unknown_switch", [(["impbig", "/x", "small.big", "a", "b"], USAGE, 255)], S)
case("usage_import_four_words",
     [(["impbig", "/i", "small.big", "entry.bin"], USAGE, 255)], S)
case("usage_export_four_words", [(["impbig", "/e", "small.big", "x"], USAGE, 255)], S)
case("usage_importlist_three_words", [(["impbig", "/il", "small.big"], USAGE, 255)], S)
case("open_missing_archive",
     [(["impbig", "/l", "missing.viv"], R("error", "Can't open missing.viv for reading"), 255)],
     absent=["missing.viv"])

# Listing
case("list_marks_and_padding", [(["impbig", "/l", "small.big"],
                                 list_of(SMALL_LAYOUT, {b"packed.bin"}), 0)], S)
case("list_empty_archive", [(["impbig", "/l", "empty.big"], "", 0)], {"empty.big": EMPTY})
be_archive, be_layout = big([(b"one.txt", b"1")], size_be=True)
case("list_big_endian_archive_size",
     [(["impbig", "/l", "be.big"], list_of(be_layout), 0)], {"be.big": be_archive})
case("list_extra_words_ignored",
     [(["impbig", "/l", "small.big", "more", "words"], list_of(SMALL_LAYOUT, {b"packed.bin"}), 0)],
     S)

# Import
NEW = b"new entry data, new entry data, new entry data!\n" * 4


def after_import_listing(extra_name, compressed):
    # Offsets and sizes move with the placement rules; names, order and marks
    # are what the tool decides.
    lines = ""
    for n, _, _ in SMALL_LAYOUT:
        lines += "%-51s - {*} %s\n" % (n.decode(), "(c)" if n == b"packed.bin" else "")
    lines += "%-51s - {*} %s\n" % (extra_name, "(c)" if compressed else "")
    return lines


case("import_upper_C_does_not_compress",
     [(["impbig", "/i", "small.big", "new.bin", "new.bin", "/C"],
       "Successfully imported new.bin to new.bin\n", 0),
      (["impbig", "/l", "small.big"], after_import_listing("new.bin", False), 0),
      (["impbig", "/e", "small.big", "new.bin", "out.bin"],
       "Successfully exported new.bin to out.bin\n", 0)],
     {"small.big": SMALL, "new.bin": NEW}, expect={"out.bin": NEW}, changes=["small.big"])
case("import_c_compresses",
     [(["impbig", "/i", "small.big", "new.bin", "new.bin", "/c"],
       R("info", "Compressing new.bin") + "Successfully imported new.bin to new.bin\n", 0),
      (["impbig", "/l", "small.big"], after_import_listing("new.bin", True), 0),
      (["impbig", "/e", "small.big", "new.bin", "out.bin"],
       R("info", "new.bin was compressed and will be written uncompressed")
       + "Successfully exported new.bin to out.bin\n", 0)],
     {"small.big": SMALL, "new.bin": NEW}, expect={"out.bin": NEW}, changes=["small.big"])
case("import_sixth_word_not_c",
     [(["impbig", "/i", "small.big", "a", "b", "c", "/c"], "Successfully imported a to b\n", 0),
      (["impbig", "/l", "small.big"], after_import_listing("a", False), 0)],
     {"small.big": SMALL, "b": NEW}, changes=["small.big"])
case("import_missing_source_exits_1",
     [(["impbig", "/i", "small.big", "x", "nosuch.bin"],
       R("error", "Can't open nosuch.bin for reading"), 1)], S)
case("import_empty_source_with_c_fails",
     [(["impbig", "/i", "small.big", "e", "empty.src", "/c"],
       R("info", "Compressing empty.src") + R("error", "Error while compressing empty.src"), 1)],
     {"small.big": SMALL, "empty.src": b""})

# A new entry's first-fit gap that lies past the table on disk but below
# the aligned end of the grown table: the data goes there, then the header
# rewrite moves everything below that end to the end of the file, lowest
# offset first, and zeroes the old places beyond the table.
GAP_SUB, GAP_EBO = texture(300, 11), b"ebo\x01\x02\x03\x04"
GAP_DATA = b"ABCDEFGH"                 # no repeats: a 15-byte literal stream
GAP_STREAM = refpack_literal(GAP_DATA)
assert len(GAP_STREAM) == 15


def grown_header_gap_archives():
    records = [(b"dir\\sub", 0x64, len(GAP_SUB)), (b"8943.ebo", 0x40, len(GAP_EBO))]
    before = bytearray(with_records(records, total=400))
    assert struct.unpack(">I", before[12:16])[0] == 0x34
    before[0x40:0x47] = GAP_EBO
    before[0x47:0x64] = b"\xee" * (0x64 - 0x47)   # unused bytes, not zero
    before[0x64:0x190] = GAP_SUB
    after = bytearray(before)
    after[0x47:0x56] = GAP_STREAM                 # first fit: the gap after 8943.ebo
    header_end = 0x50                             # headerLength 0x45, aligned
    layout = [(b"dir\\sub", 0x64, len(GAP_SUB))]
    for name, old, size in ((b"8943.ebo", 0x40, 7), (b"data.bin", 0x47, 15)):
        layout.append((name, len(after), size))
        after += after[old:old + size]
        after[old:old + size] = bytes(size)
    table = with_records(layout, total=header_end)
    assert struct.unpack(">I", table[12:16])[0] == 0x45 and len(table) == header_end
    after[0:header_end] = table
    after[4:8] = struct.pack("<I", len(after))
    return bytes(before), bytes(after), layout


GAP_BEFORE, GAP_AFTER, GAP_LAYOUT = grown_header_gap_archives()
assert [o for _, o, _ in GAP_LAYOUT] == [0x64, 0x190, 0x197] and len(GAP_AFTER) == 422
GAP_LISTING = "".join(listing_line(n, o, s, n == b"data.bin") for n, o, s in GAP_LAYOUT)
case("import_c_into_gap_the_grown_header_covers",
     [(["impbig", "/i", "e.big", "data.bin", "data.bin", "/c"],
       R("info", "Compressing data.bin") + "Successfully imported data.bin to data.bin\n", 0),
      (["impbig", "/l", "e.big"], GAP_LISTING, 0)],
     {"e.big": GAP_BEFORE, "data.bin": GAP_DATA}, expect={"e.big": GAP_AFTER},
     changes=["e.big"])
case("importlist_c_into_gap_the_grown_header_covers",
     [(["impbig", "/il", "e.big", "list.txt"],
       R("info", "Compressing data.bin") + "Successfully imported data.bin to data.bin\n"
       "Processed 1 files (1 sucessful, 0 failed)\n", 0)],
     {"e.big": GAP_BEFORE, "data.bin": GAP_DATA, "list.txt": b"data.bin data.bin /c\r\n"},
     expect={"e.big": GAP_AFTER}, changes=["e.big"])

# Export
case("export_by_name_ignoring_case",
     [(["impbig", "/e", "small.big", "README.TXT", "out.txt"],
       "Successfully exported README.TXT to out.txt\n", 0)], S,
     expect={"out.txt": b"Hello from readme.\r\n"})
case("export_compressed_entry",
     [(["impbig", "/e", "small.big", "packed.bin", "p.out"],
       R("info", "packed.bin was compressed and will be written uncompressed")
       + "Successfully exported packed.bin to p.out\n", 0)], S, expect={"p.out": PACKED_PLAIN})
case("export_empty_entry",
     [(["impbig", "/e", "small.big", "empty.dat", "e.out"],
       R("warning", "empty.dat is an empty file") + "Successfully exported empty.dat to e.out\n",
       0)], S, expect={"e.out": b""})
case("export_missing_entry_exits_1",
     [(["impbig", "/e", "small.big", "nothere", "out.bin"],
       R("error", "Can't export file, nothere is not in small.big"), 1)], S, absent=["out.bin"])
# A failed export leaves an existing destination as it was.
case("export_failure_keeps_destination",
     [(["impbig", "/e", "bad.big", "broken.bin", "keep.txt"],
       R("info", "broken.bin was compressed and will be written uncompressed")
       + R("error", "Error while decompressing broken.bin"), 1)],
     {"bad.big": big([(b"broken.bin", refpack_literal(b"x" * 40)[:-8])])[0],
      "keep.txt": b"precious\r\n"}, absent=["~keep.txt"])

# Rebuild
case("rebuild_sorts_and_aligns",
     [(["impbig", "/r", "small.big"], "", 0),
      (["impbig", "/l", "small.big"],
       list_of(compacted_layout(SMALL_ENTRIES), {b"packed.bin"}), 0)],
     S, changes=["small.big"])

# List files
LIST_CRLF = (b"a.bin a.bin\r\n"
             b"\r\n"
             b"// a comment\r\n"
             b"  # another comment\r\n"
             b"\t  b.bin b.bin /c\r\n"
             b"lonely\r\n"
             b"\"spaced name.bin\" \"spaced src.bin\"\r\n"
             b"c.bin\tc.bin\r\n"
             b"d.bin \tc.bin /C\r\n"
             b"e.bin e.bin /c 4 5 6 7 8 9\r\n"
             b"missing.bin nosuch.src\r\n")
LIST_FILES = {"small.big": SMALL, "list.txt": LIST_CRLF, "a.bin": b"A" * 40,
              "b.bin": b"B" * 40, "c.bin": b"C" * 40, "e.bin": b"E" * 40,
              "spaced src.bin": b"S" * 40}
case("importlist_crlf_rules",
     [(["impbig", "/il", "small.big", "list.txt"],
       "Successfully imported a.bin to a.bin\n"
       + R("info", "Compressing b.bin") + "Successfully imported b.bin to b.bin\n"
       "Error in line 6: Not enought arguments\n"
       "Successfully imported spaced name.bin to spaced src.bin\n"
       "Error in line 8: Not enought arguments\n"
       "Successfully imported d.bin to c.bin\n"
       + R("info", "Compressing e.bin") + "Successfully imported e.bin to e.bin\n"
       + R("error", "Can't open nosuch.src for reading")
       + "Processed 6 files (5 sucessful, 1 failed)\n", 1),
      (["impbig", "/el", "small.big", "exports.txt"],
       R("info", "b.bin was compressed and will be written uncompressed")
       + "Successfully exported b.bin to b.out\n"
       "Successfully exported d.bin to d.out\n"
       "Successfully exported spaced name.bin to s.out\n"
       + R("error", "Can't export file, c.bin is not in small.big")
       + "Processed 4 files (3 sucessful, 1 failed)\n", 1)],
     dict(LIST_FILES, **{"exports.txt": b"b.bin b.out /c\r\nd.bin d.out ignored\r\n"
                                         b"\"spaced name.bin\" s.out\r\nc.bin c.out\r\n"}),
     expect={"b.out": b"B" * 40, "d.out": b"C" * 40, "s.out": b"S" * 40},
     absent=["c.out"], changes=["small.big"])
case("importlist_lf_line_ends",
     [(["impbig", "/il", "small.big", "list.txt"],
       "Successfully imported a.bin to a.bin\n"
       "Successfully imported b.bin to b.bin\n"
       "Processed 2 files (2 sucessful, 0 failed)\n", 0),
      (["impbig", "/e", "small.big", "b.bin", "b.out"],
       "Successfully exported b.bin to b.out\n", 0)],
     {"small.big": SMALL, "list.txt": b"a.bin a.bin\nb.bin b.bin\n",
      "a.bin": b"A" * 40, "b.bin": b"B" * 40},
     expect={"b.out": b"B" * 40}, changes=["small.big"])
case("importlist_last_line_without_break",
     [(["impbig", "/il", "small.big", "list.txt"],
       "Successfully imported a.bin to a.bin\n"
       "Processed 1 files (1 sucessful, 0 failed)\n", 0)],
     {"small.big": SMALL, "list.txt": b"a.bin a.bin", "a.bin": b"A" * 40},
     changes=["small.big"])
case("importlist_empty_file",
     [(["impbig", "/il", "small.big", "list.txt"], "Processed 0 files (0 sucessful, 0 failed)\n",
       0)], {"small.big": SMALL, "list.txt": b""})
case("importlist_missing_list_file",
     [(["impbig", "/il", "small.big", "nolist.txt"], "Error opening listfile nolist.txt", 1)], S)
case("exportlist_missing_list_file",
     [(["impbig", "/el", "small.big", "nolist.txt"], "Error opening listfile nolist.txt", 1)], S)
# A line is what ends at CR, LF or CR LF, however long: no piece of a long
# line is ever read as a line of its own.
LONG_LINE = b"a.bin " + b"x" * 2040 + b" tail\r\nonly\r\nb.bin b.bin\r\n"
case("importlist_line_longer_than_2046",
     [(["impbig", "/il", "small.big", "list.txt"],
       "Error in line 1: Name too long\n"
       "Error in line 2: Not enought arguments\n"
       "Successfully imported b.bin to b.bin\n"
       "Processed 1 files (1 sucessful, 0 failed)\n", 1)],
     {"small.big": SMALL, "list.txt": LONG_LINE, "b.bin": b"B" * 40}, changes=["small.big"])
case("importlist_cr_only_line_ends",
     [(["impbig", "/il", "small.big", "list.txt"],
       "Successfully imported a.bin to a.bin\n"
       "Successfully imported b.bin to b.bin\n"
       "Processed 2 files (2 sucessful, 0 failed)\n", 0),
      (["impbig", "/l", "small.big"],
       "".join("%-51s - {*} %s\n" % (n.decode(), "(c)" if n == b"packed.bin" else "")
               for n, _, _ in SMALL_LAYOUT)
       + "%-51s - {*} \n%-51s - {*} \n" % ("a.bin", "b.bin"), 0)],
     {"small.big": SMALL, "list.txt": b"a.bin a.bin\r# " + b"x" * 3000 + b" x x\rb.bin b.bin\r",
      "a.bin": b"A" * 40, "b.bin": b"B" * 40}, changes=["small.big"])
case("importlist_long_comment_skipped_whole",
     [(["impbig", "/il", "small.big", "list.txt"], "Processed 0 files (0 sucessful, 0 failed)\n", 0)],
     {"small.big": SMALL, "a.bin": b"A" * 40,
      "list.txt": b"# " + b"c" * 2044 + b" a.bin a.bin /c\r\n  // " + b"d" * 3000 + b" a.bin a.bin\n"})
# A name of 260 characters, quoted or not, is refused, not cut to a name
# that may belong to another file; text after character 259 is no argument.
LONG_DIR = "d" * 200
CUT_NAME = LONG_DIR + "/" + "f" * 58           # 259 characters: an existing file
LONG_NAME = CUT_NAME + "f"                      # 260 characters
case("list_names_longer_than_259_refused",
     [(["impbig", "/el", "small.big", "list.txt"],
       "Error in line 1: Name too long\n"
       "Error in line 2: Name too long\n"
       "Processed 0 files (0 sucessful, 0 failed)\n", 1),
      (["impbig", "/il", "small.big", "list.txt"],
       "Error in line 1: Name too long\n"
       "Error in line 2: Name too long\n"
       "Processed 0 files (0 sucessful, 0 failed)\n", 1),
      (["impbig", "/il", "small.big", "list2.txt"],
       "Error in line 1: Name too long\n"
       "Processed 0 files (0 sucessful, 0 failed)\n", 1)],
     {"small.big": SMALL, CUT_NAME: b"an unrelated file",
      "list.txt": ("readme.txt %s\r\nreadme.txt \"%s\"\r\n" % (LONG_NAME, LONG_NAME)).encode(),
      "list2.txt": b"x.bin " + b"y" * 259 + b"/c\r\n"})

# Archives that do not open: message, exit -1, nothing touched.
offset_zero = with_records([(b"a", 0, 4)], total=64)
past_end = with_records([(b"a", 32, 4), (b"b", 48, 17)], total=64)
negative_size = with_records([(b"a", 32, -1)], total=64)
name_259 = with_records([(b"n" * 259, 300, 1)], total=320)
count_too_big = with_records([(b"a", 48, 4)], total=64, count=2)
REJECT = [
    ("reject_10_bytes", b"BIGF\0\0\0\x0a\0\0", R("error", "x.big is an invalid BIG file")),
    ("reject_15_bytes", SMALL[:15], R("error", "x.big is an invalid BIG file")),
    ("reject_lower_case_magic", b"bigf" + SMALL[4:], R("error", "x.big has a invalid header")),
    ("reject_other_refpack_flag", b"\x11\xfb" + SMALL[2:], R("error", "x.big has a invalid header")),
    ("reject_archive_size_too_big", big([(b"a", b"1")], archive_size=0x7000)[0],
     R("error", "x.big has a invalid header")),
    ("reject_header_length_too_big", big([(b"a", b"1")], header_length=0x7000)[0],
     R("error", "x.big has a invalid header")),
    ("reject_offset_zero", offset_zero,
     R("error", "Entry 0 has a invalid offset/length description in x.big")),
    ("reject_data_past_end", past_end,
     R("error", "Entry 1 has a invalid offset/length description in x.big")),
    ("reject_negative_size", negative_size,
     R("error", "Entry 0 has a invalid offset/length description in x.big")),
    ("reject_name_259", name_259,
     R("error", "Entry 0 has a too long filename - can't process file x.big")),
    ("reject_count_beyond_table", count_too_big,
     R("error", "Entry 1 has a invalid offset/length description in x.big")),
]
for name, data, message in REJECT:
    case(name, [(["impbig", "/l", "x.big"], message, 255),
                (["impbig", "/i", "x.big", "new", "src.bin", "/c"], message, 255),
                (["impbig", "/r", "x.big"], message, 255)],
         {"x.big": data, "src.bin": b"source"})
# A packed archive that fails to open leaves no working file behind.
case("reject_packed_that_does_not_decompress",
     [(["impbig", "/i", "x.big", "new", "src.bin"],
       R("error", "Error while decompressing .\\~x.big"), 255)],
     {"x.big": b"\x10\xfb\x00\x01\x00\xfc" + b"\0" * 10, "src.bin": b"source"}, absent=["~x.big"])
case("reject_packed_with_invalid_content",
     [(["impbig", "/l", "x.big"],
       R("info", "x.big is packed and will be unpacked to .\\~x.big")
       + R("error", ".\\~x.big has a invalid header"), 255)],
     {"x.big": refpack_literal(b"bigf" + SMALL[4:])}, absent=["~x.big"])
# A packed file longer than any stream of its declared size is refused
# before it is read.
case("reject_packed_longer_than_its_stream_can_be",
     [(["impbig", "/l", "x.big"], R("error", "Error while decompressing .\\~x.big"), 255)],
     {"x.big": refpack_literal(SMALL) + b"\0" * (len(SMALL) // 4 + 16)}, absent=["~x.big"])
name_258, name_258_layout = big([(b"n" * 258, b"1")])
case("accept_name_258", [(["impbig", "/l", "x.big"], list_of(name_258_layout), 0)],
     {"x.big": name_258})

# The install script's own command lines, on a plain and on a packed archive.
for variant, viv in (("plain", GAME), ("packed", refpack_literal(GAME))):
    unpack = close = ""
    if variant == "packed":
        unpack = R("info", "fe\\portapt.viv is packed and will be unpacked to fe\\~portapt.viv")
        close = (R("info", "Compressing...")
                 + R("info", "Compressed file fe\\~portapt.viv to fe\\portapt.viv"))
    steps = [
        (["impbig", "/i", "fe\\portapt.viv", "15610.big", "15610.big", "/c"],
         unpack + R("info", "Compressing 15610.big")
         + "Successfully imported 15610.big to 15610.big\n" + close, 0),
        (["impbig", "/r", "fe\\portapt.viv"], unpack + close, 0),
    ]
    if variant == "plain":
        steps += [
            (["genbhnhl", "fe\\portapt.viv"],
             BANNER + "Successfully created header file: fe\\portapt.bh\n", 0),
            (["impbig", "/i", "preload\\gmisc.viv", "portapt.bh", "fe\\portapt.bh", "/c"],
             R("info", "Compressing fe\\portapt.bh")
             + "Successfully imported portapt.bh to fe\\portapt.bh\n", 0),
            (["impbig", "/e", "preload\\gmisc.viv", "PORTAPT.BH", "check.bh"],
             R("info", "portapt.bh was compressed and will be written uncompressed")
             + "Successfully exported PORTAPT.BH to check.bh\n", 0),
        ]
    steps += [
        (["impbig", "/l", "fe\\portapt.viv"],
         unpack + "%-51s - {*} \n%-51s - {*} (c)\n%-51s - {*} \n" % ("0127.big", "15610.big", "2000.big"),
         0),
        (["impbig", "/e", "fe\\portapt.viv", "15610.big", "check.big"],
         unpack + R("info", "15610.big was compressed and will be written uncompressed")
         + "Successfully exported 15610.big to check.big\n", 0),
    ]
    case("install_script_lines_" + variant, steps,
         {"fe/portapt.viv": viv, "15610.big": PORTRAIT, "preload/gmisc.viv": GMISC},
         expect={"check.big": PORTRAIT}, absent=["fe/~portapt.viv"],
         changes=["fe/portapt.viv", "preload/gmisc.viv"],
         same=[("check.bh", "fe/portapt.bh")] if variant == "plain" else [])

# genbhnhl
G = {"fe/portapt.viv": GAME}
case("genbh_no_args", [(["genbhnhl"], BANNER + "Usage: genbhnhl <vivfile.viv>\n", 0)])
case("genbh_success", [(["genbhnhl", "fe\\portapt.viv", "ignored"],
                        BANNER + "Successfully created header file: fe\\portapt.bh\n", 0)],
     G, expect={"fe/portapt.bh": header_of(GAME)})
case("genbh_portrait_header_is_89_bytes",
     [(["genbhnhl", "0127.big"], BANNER + "Successfully created header file: 0127.bh\n", 0)],
     {"0127.big": portrait(b"0127")}, expect={"0127.bh": portrait(b"0127")[:89]})
case("genbh_several_dots", [(["genbhnhl", "a.b.viv"],
                             BANNER + "Successfully created header file: a.b.bh\n", 0)],
     {"a.b.viv": GAME}, expect={"a.b.bh": header_of(GAME)})
case("genbh_trailing_dot", [(["genbhnhl", "arch."],
                             BANNER + "Successfully created header file: arch.bh\n", 0)],
     {"arch.": GAME}, expect={"arch.bh": header_of(GAME)})
case("genbh_no_dot_appends", [(["genbhnhl", "archive"],
                               BANNER + "Successfully created header file: archive.bh\n", 0)],
     {"archive": GAME}, expect={"archive.bh": header_of(GAME)})
case("genbh_leading_dot_only", [(["genbhnhl", ".viv"],
                                 BANNER + "Successfully created header file: .viv.bh\n", 0)],
     {".viv": GAME}, expect={".viv.bh": header_of(GAME)})
case("genbh_dot_in_folder", [(["genbhnhl", "dir.x\\file"],
                              BANNER + "Successfully created header file: dir.bh\n", 0)],
     {"dir.x/file": GAME}, expect={"dir.bh": header_of(GAME)})
case("genbh_replaces_existing", [(["genbhnhl", "a.viv"],
                                  BANNER + "Successfully created header file: a.bh\n", 0)],
     {"a.viv": GAME, "a.bh": b"old content that is longer than the header" * 9},
     expect={"a.bh": header_of(GAME)})
case("genbh_missing_archive", [(["genbhnhl", "fe\\nosuch.viv"],
                                BANNER + "No such file: fe\\nosuch.viv\n", 1)],
     absent=["fe/nosuch.bh"])
case("genbh_archive_named_bh", [(["genbhnhl", "arch.BH"],
                                 BANNER + "Header file would overwrite the archive: arch.BH\n", 1)],
     {"arch.BH": GAME})
case("genbh_short_archive", [(["genbhnhl", "s.viv"], BANNER + "File too short: s.viv\n", 1)],
     {"s.viv": GAME[:15]}, absent=["s.bh"])
beyond = big(GAME_ENTRIES, header_length=len(GAME) + 1)[0]
case("genbh_header_length_beyond_end",
     [(["genbhnhl", "b.viv"], BANNER + "Invalid header length in b.viv\n", 1)],
     {"b.viv": beyond}, absent=["b.bh"])
whole = big(GAME_ENTRIES, header_length=len(GAME))[0]
case("genbh_header_length_whole_file",
     [(["genbhnhl", "w.viv"], BANNER + "Successfully created header file: w.bh\n", 0)],
     {"w.viv": whole}, expect={"w.bh": whole})
long_arg = "d" * 200 + "\\" + "f" * 56 + ".v"  # 259 characters; ".bh" would make 260
case("genbh_name_too_long", [(["genbhnhl", long_arg], BANNER + "Name too long: %s\n" % long_arg,
                              1)])
case("genbh_output_cannot_be_created",
     [(["genbhnhl", "arch.viv"], BANNER + "Failed to open for writing: arch.bh\n", 1)],
     {"arch.viv": GAME, "arch.bh/keep": b"a folder stands where the header would go"})


def write_cases():
    if os.path.isdir(GOLDEN):
        shutil.rmtree(GOLDEN)
    for name, c in CASES.items():
        d = os.path.join(GOLDEN, name)
        os.makedirs(d)
        for i, (args, stdout, status) in enumerate(c["steps"]):
            suffix = "" if i == 0 else ".%d" % (i + 1)
            with open(os.path.join(d, "args" + suffix), "wb") as f:
                f.write("".join(a + "\n" for a in args).encode("latin-1"))
            with open(os.path.join(d, "stdout" + suffix), "wb") as f:
                f.write(stdout.encode("latin-1"))
            with open(os.path.join(d, "status" + suffix), "w") as f:
                f.write("%d\n" % status)
        for sub, files in (("in", c["files"]), ("expect", c["expect"])):
            for rel, data in files.items():
                p = os.path.join(d, sub, rel)
                os.makedirs(os.path.dirname(p), exist_ok=True)
                with open(p, "wb") as f:
                    f.write(data)
        for key in ("absent", "changes", "same"):
            if c[key]:
                with open(os.path.join(d, key), "w") as f:
                    f.write("".join(n + "\n" for n in c[key]))


if __name__ == "__main__":
    write_cases()
    print("%d cases" % len(CASES), file=sys.stderr)
