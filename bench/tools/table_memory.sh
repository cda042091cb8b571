#!/usr/bin/env bash
# Memory of one "impbig /e" and one "impbig /l" on an archive whose table
# holds millions of records without data and with empty names (9 bytes
# each on disk), and one entry at the end to export. Prints the peak
# resident size of each run (GNU time) and its ratio to the archive's size:
# the table in memory should cost a small multiple of the table on disk.
# Usage: bench/tools/table_memory.sh [build-dir] [records]
#   defaults: build/native, 33000000 (an archive of about 300 MB)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/native}" && pwd)
records=${2:-33000000}
[[ -x /usr/bin/time ]] || { echo "needs GNU time (Debian package: time)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/facepack_table_memory.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 - "$work/empty.big" "$records" <<'PY'
import struct, sys
path, n = sys.argv[1], int(sys.argv[2])
record = struct.pack(">II", 16, 0) + b"\0"
last = b"x\0"
header_length = 16 + len(record) * n + 8 + len(last) + 3
data_at = (header_length + 15) // 16 * 16
data = b"the only content"
with open(path, "wb") as f:
    f.write(b"BIGF" + struct.pack("<I", data_at + len(data)))
    f.write(struct.pack(">II", n + 1, header_length))
    block = record * 100000
    for _ in range(n // 100000):
        f.write(block)
    f.write(record * (n % 100000))
    f.write(struct.pack(">II", data_at, len(data)) + last)
    f.write(b"\0" * (data_at - f.tell()))
    f.write(data)
PY
size_kb=$(( $(stat -c %s "$work/empty.big") / 1024 ))
run() {  # run <label> <impbig arguments...>
  local label=$1 rss
  shift
  rss=$( (cd "$work" && /usr/bin/time -f '%M' "$build/bin/impbig" "$@" >/dev/null) 2>&1 | tail -1)
  awk -v l="$label" -v r="$rss" -v s="$size_kb" \
    'BEGIN { printf "%-28s %8.1f MB peak, %.2f x the archive\n", l, r / 1024, r / s }'
}
printf '%-28s %8.1f MB, %d records\n' "archive" "$(awk -v s="$size_kb" 'BEGIN { print s / 1024 }')" "$((records + 1))"
run "impbig /e (one entry)" /e empty.big x out.bin
run "impbig /l" /l empty.big
