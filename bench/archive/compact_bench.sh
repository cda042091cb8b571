#!/usr/bin/env bash
# Compaction ("impbig /r") of a large archive against a copy of the same file
# put on the disk ("cp FILE copy && sync copy"), interleaved in one run so
# that both share the machine's state. Archives:
#   portraits (always): about 280 MB, 10,000 compressed portrait entries,
#     then 390 compressed imports under new names (one "/il" run), so that
#     the grown table moves every entry in the compacted image;
#   large (--large): about 1.7 GB, 14 uncompressed entries of 90-120 MB, two
#     of them replaced by larger ones ("/i"), leaving holes (about 1.5 GB
#     once compacted).
# Reports, as the median of N runs: wall time of "/r" and of the copy, their
# ratio (the median of each run's ratio, with the range; target <= 3), peak resident memory (target <= 64 MB), bytes written
# to the disk (write_bytes of /proc/PID/io; target about 2x the archive at
# most) and handed to write calls (wchar), and from one run under strace the
# number of syncs (fsync, fdatasync, sync_file_range, syncfs; target <= 3).
# For one "impbig /i ... /c" on the portrait archive: instructions
# (callgrind, when valgrind is installed), syncs and bytes written. The
# machine-independent figures are the bytes, the syncs and the instructions;
# the times are for the ratio only. Data and setup runs are not timed.
# Usage: bench/archive/compact_bench.sh [--large] [--runs N] [build-dir]
#   defaults: 3 runs, build/native
# Needs: python3 (the measuring wrapper), strace (Debian: strace); optional
# valgrind.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
large=0
runs=3
build=$root/build/native
while (($#)); do
  case $1 in
    --large) large=1 ;;
    --runs) runs=$2; shift ;;
    *) build=$1 ;;
  esac
  shift
done
build=$(cd "$build" && pwd)
bin=$build/bin
for t in impbig make_compact_bench_data; do
  [[ -x $bin/$t ]] || { echo "missing $bin/$t (configure with -DFACEPACK_BUILD_BENCH=ON and build it)" >&2; exit 2; }
done
for p in python3 strace; do
  command -v "$p" >/dev/null || { echo "needs $p (Debian package: $p)" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/facepack_compact_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# measure <command...>: runs it and prints "wall_s rss_kb wchar write_bytes
# status". The child is read in /proc while it is a zombie, after its last
# write and before it is reaped.
measure_py='
import os, sys, time
start = time.monotonic()
pid = os.fork()
if pid == 0:
    fd = os.open(os.devnull, os.O_WRONLY)
    os.dup2(fd, 1)
    os.execvp(sys.argv[1], sys.argv[1:])
os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
wall = time.monotonic() - start
io = dict(line.split(": ") for line in open(f"/proc/{pid}/io").read().split("\n") if line)
_, status, usage = os.wait4(pid, 0)
written = int(io["write_bytes"]) - int(io["cancelled_write_bytes"])
print("%.3f" % wall, usage.ru_maxrss, io["wchar"], written, os.waitstatus_to_exitcode(status))
'
measure() { python3 -c "$measure_py" "$@"; }

# syncs <command...>: the number of sync calls the command makes.
syncs() {
  strace -f -qq -o "$work/strace.txt" -e trace=fsync,fdatasync,sync_file_range,syncfs "$@" >/dev/null
  grep -cE '(fsync|fdatasync|sync_file_range|syncfs)\(' "$work/strace.txt" || true
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mb() { awk -v b="$1" 'BEGIN { printf "%.1f MB", b / 1e6 }'; }

cpu=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
echo "CPU: ${cpu:-unknown}, $(nproc) cores; file system: $(stat -f -c %T "$work"); $runs runs each"

# bench <label> <base archive>: the interleaved runs and the table.
bench() {
  local label=$1 base=$2 size i line
  size=$(stat -c %s "$base")
  : >"$work/r.txt"
  : >"$work/c.txt"
  for ((i = 1; i <= runs; ++i)); do
    cp "$base" "$work/run.viv"
    sync "$work/run.viv"
    line=$(cd "$work" && measure "$bin/impbig" /r run.viv)
    [[ ${line##* } == 0 ]] || { echo "impbig /r failed (status ${line##* })" >&2; exit 1; }
    echo "$line" >>"$work/r.txt"
    if ((i == 1)); then mv "$work/run.viv" "$work/first.viv"; elif ! cmp -s "$work/run.viv" "$work/first.viv"; then
      echo "impbig /r gave different bytes in run $i" >&2; exit 1
    fi
    rm -f "$work/copy.viv"
    measure sh -c 'cp "$0" "$1" && sync "$1"' "$base" "$work/copy.viv" >>"$work/c.txt"
    rm -f "$work/copy.viv" "$work/run.viv"
  done
  cp "$base" "$work/run.viv"
  local nsync wall copy rss wchar written
  nsync=$(cd "$work" && syncs "$bin/impbig" /r run.viv)
  rm -f "$work/run.viv" "$work/first.viv"
  local ratio low high
  ratio=$(paste -d' ' "$work/r.txt" "$work/c.txt" | awk '{ print $1 / $6 }' | median)
  low=$(paste -d' ' "$work/r.txt" "$work/c.txt" | awk '{ print $1 / $6 }' | sort -g | head -1)
  high=$(paste -d' ' "$work/r.txt" "$work/c.txt" | awk '{ print $1 / $6 }' | sort -g | tail -1)
  wall=$(awk '{ print $1 }' "$work/r.txt" | median)
  copy=$(awk '{ print $1 }' "$work/c.txt" | median)
  rss=$(awk '{ print $2 * 1024 }' "$work/r.txt" | median)
  wchar=$(awk '{ print $3 }' "$work/r.txt" | median)
  written=$(awk '{ print $4 }' "$work/r.txt" | median)
  echo
  echo "impbig /r on $label: $(mb "$size")"
  awk -v w="$wall" -v c="$copy" -v q="$ratio" -v lo="$low" -v hi="$high" -v r="$rss" -v x="$wchar" -v b="$written" -v s="$size" -v n="$nsync" 'BEGIN {
    printf "  %-34s %10.2f s  %6.1f x cp+sync (runs %.1f-%.1f; target <= 3)\n", "wall time", w, q, lo, hi
    printf "  %-34s %10.2f s\n", "cp + sync of the same file", c
    printf "  %-34s %8.1f MB  %6.2f x archive (target <= 64 MB)\n", "peak resident memory", r / 1e6, r / s
    printf "  %-34s %8.1f MB  %6.2f x archive (target <= ~2)\n", "written to the disk (write_bytes)", b / 1e6, b / s
    printf "  %-34s %8.1f MB  %6.2f x archive\n", "handed to write calls (wchar)", x / 1e6, x / s
    printf "  %-34s %10d    (target <= 3)\n", "syncs", n }'
}

# Setup, not timed and without syncs: the archives in their state before
# compaction.
mkdir "$work/data"
"$bin/make_compact_bench_data" portraits "$work/data" >/dev/null
(cd "$work/data" && FACEPACK_SYNC=0 "$bin/impbig" /il portapt.viv list.txt >/dev/null)
mv "$work/data/portapt.viv" "$work/portraits.viv"
bench "portraits (10,000 entries + 390 imports)" "$work/portraits.viv"

# One import of a portrait under a new name, compressed.
cp "$work/portraits.viv" "$work/run.viv"
cp "$work/data/p20000.big" "$work/one.big"
sync "$work/run.viv"
line=$(cd "$work" && measure "$bin/impbig" /i run.viv one.big one.big /c)
[[ ${line##* } == 0 ]] || { echo "impbig /i failed (status ${line##* })" >&2; exit 1; }
cp "$work/portraits.viv" "$work/run.viv"
isyncs=$(cd "$work" && syncs "$bin/impbig" /i run.viv one.big one.big /c)
instructions="(valgrind not installed)"
if command -v valgrind >/dev/null; then
  cp "$work/portraits.viv" "$work/run.viv"
  (cd "$work" && valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
    --error-exitcode=99 "$bin/impbig" /i run.viv one.big one.big /c >/dev/null 2>"$work/valgrind.txt") ||
    { cat "$work/valgrind.txt" >&2; echo "impbig /i failed under callgrind" >&2; exit 1; }
  instructions=$(sed -n 's/^summary: *//p' "$work/callgrind.out")
  instructions=$(awk -v n="$instructions" 'BEGIN { printf "%.1f M", n / 1e6 }')
fi
rm -f "$work/run.viv" "$work/callgrind.out"
echo
echo "impbig /i (one 67,296-byte portrait, /c) on the portrait archive:"
awk -v l="$line" -v n="$isyncs" -v i="$instructions" 'BEGIN {
  split(l, f, " ")
  printf "  %-34s %10s\n", "instructions (callgrind)", i
  printf "  %-34s %7.1f KB\n", "written to the disk (write_bytes)", f[4] / 1e3
  printf "  %-34s %7.1f KB\n", "handed to write calls (wchar)", f[3] / 1e3
  printf "  %-34s %7.1f MB\n", "peak resident memory", f[2] * 1024 / 1e6
  printf "  %-34s %10d\n", "syncs", n }'
rm -rf "$work/data" "$work/portraits.viv" "$work/one.big"

if ((large)); then
  mkdir "$work/data"
  "$bin/make_compact_bench_data" large "$work/data" >/dev/null
  (cd "$work/data" && FACEPACK_SYNC=0 "$bin/impbig" /i big.viv e02.bin r1.bin >/dev/null &&
    FACEPACK_SYNC=0 "$bin/impbig" /i big.viv e05.bin r2.bin >/dev/null)
  mv "$work/data/big.viv" "$work/large.viv"
  rm -rf "$work/data"
  bench "large (14 entries of 90-120 MB, 2 replaced)" "$work/large.viv"
fi
