#!/usr/bin/env bash
# impbig as a whole process against gzip on the same ~15 MB of this
# machine's own files (text from /usr/share/doc, ELF files from /usr/lib,
# already compressed files; 5 MB each, sorted path order), rounds
# interleaved in one shell so that both sides share the machine's noise:
#   impbig /i new.big data data /c   against   gzip -6 -c data
#   impbig /e new.big data out       against   gzip -d -c data.gz
# Prints, per command, the median wall and CPU (user + system) seconds, the
# largest resident set and the minor page faults (/usr/bin/time), then the
# ratios gzip / impbig (above 1: impbig is faster; target >= 1.5).
# Usage: bench/tools/run_whole_run_bench.sh [build-dir] [rounds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/native}" && pwd)
rounds=${2:-5}
impbig=$build/bin/impbig
[[ -x $impbig ]] || { echo "missing $impbig" >&2; exit 2; }
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (GNU time)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/facepack_whole_run.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# 5 MB of each kind; files over 1 MB are skipped so that many contribute.
take() {  # take <root> <find predicates...>
  local dir=$1
  shift
  find "$dir" -type f -size -1024k "$@" -print0 2>/dev/null | sort -z |
    xargs -0 cat 2>/dev/null | head -c 5000000 || true
}
{
  take /usr/share/doc ! -name '*.gz' ! -name '*.xz' ! -name '*.bz2'
  take /usr/lib -name '*.so*'
  take /usr/share/doc -name '*.gz'
} >data
size=$(stat -c %s data)
echo "input: $size bytes"
# An empty archive: magic, archive size 16 (little-endian), no entries,
# header length 16.
printf 'BIGF\x10\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x10' >empty.big
gzip -6 -c data >data.gz

# run <name> <command...>: appends "wall cpu maxrss_kb faults" to <name>.txt
run() {
  local name=$1
  shift
  /usr/bin/time -f '%e %U %S %M %R' -o time.txt "$@" >/dev/null
  awk '{ printf "%s %.3f %s %s\n", $1, $2 + $3, $4, $5 }' time.txt >>"$name.txt"
}
for ((k = 0; k < rounds; ++k)); do
  cp empty.big new.big
  run import "$impbig" /i new.big data data /c
  run gzip6 sh -c 'gzip -6 -c data >gz.out'
  rm -f out
  run export "$impbig" /e new.big data out
  run gunzip sh -c 'gzip -d -c data.gz >gunzip.out'
done
cmp -s out data || { echo "export differs from the input" >&2; exit 1; }

median() {  # median <file> <column>
  cut -d' ' -f"$2" "$1" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
for name in import gzip6 export gunzip; do
  printf '%-7s wall %6.3f s  cpu %6.3f s  max rss %6d KB  faults %6d\n' "$name" \
    "$(median $name.txt 1)" "$(median $name.txt 2)" "$(median $name.txt 3)" "$(median $name.txt 4)"
done
awk -v iw="$(median import.txt 1)" -v gw="$(median gzip6.txt 1)" \
  -v ic="$(median import.txt 2)" -v gc="$(median gzip6.txt 2)" \
  -v ew="$(median export.txt 1)" -v dw="$(median gunzip.txt 1)" \
  -v ec="$(median export.txt 2)" -v dc="$(median gunzip.txt 2)" 'BEGIN {
  printf "impbig /i /c vs gzip -6: wall %.2fx, cpu %.2fx (target >= 1.5)\n", gw / iw, gc / ic
  printf "impbig /e    vs gzip -d: wall %.2fx, cpu %.2fx (target >= 1.5)\n", dw / ew, dc / ec }'
echo "archive: $(stat -c %s new.big) bytes, gzip: $(stat -c %s data.gz) bytes; $(uptime)"
