#!/usr/bin/env bash
# impbig against a 3,000-entry compressed game archive (about 80 MB):
#   (a) 390 separate "impbig /i ... /c" runs, one portrait each
#   (b) one "impbig /il" run importing the same 390 portraits with /c
#   (c) compressing the same 390 files through the library alone
# Targets: (b) <= 1.3 x (c), (a) <= 2 x (b). Ratios, not seconds, matter:
# the machine is shared and the three runs share its noise.
# Usage: bench/tools/run_tools_bench.sh [build-dir]   (default build/native)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/native}" && pwd)
bin=$build/bin
for t in impbig make_tools_bench_data compress_only; do
  [[ -x $bin/$t ]] || { echo "missing $bin/$t (configure with -DFACEPACK_BUILD_BENCH=ON and build it)" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/facepack_tools_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/data" "$work/a" "$work/b"
"$bin/make_tools_bench_data" "$work/data"
cp "$work/data/"* "$work/a/"
cp "$work/data/"* "$work/b/"
mapfile -t portraits < <(cd "$work/data" && ls 2*.big)

# CPU time (user + system) of each phase in ms, and its wall time: on a
# busy machine the wall time mostly measures the other jobs.
TIMEFORMAT='%3R %3U %3S'
phase() {  # phase <name> <command...>; sets cpu_<name> and wall_<name>
  local name=$1 r u s
  shift
  read -r r u s < <({ time "$@" >/dev/null; } 2>&1)
  printf -v "cpu_$name" '%d' "$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%d", (u + s) * 1000 }')"
  printf -v "wall_$name" '%d' "$(awk -v r="$r" 'BEGIN { printf "%d", r * 1000 }')"
}
separate() { cd "$work/a" && for p in "${portraits[@]}"; do "$bin/impbig" /i portapt.viv "$p" "$p" /c; done; }
bylist() { cd "$work/b" && "$bin/impbig" /il portapt.viv list.txt; }
alone() { cd "$work/data" && "$bin/compress_only" "${portraits[@]}"; }
phase a separate
phase b bylist
phase c alone

a=$cpu_a; b=$cpu_b; c=$cpu_c
cmp -s "$work/a/portapt.viv" "$work/b/portapt.viv" && same=yes || same=no
echo "(a) 390 separate /i runs : cpu ${a} ms (wall ${wall_a} ms)"
echo "(b) one /il run          : cpu ${b} ms (wall ${wall_b} ms)"
echo "(c) compression alone    : cpu ${c} ms (wall ${wall_c} ms)"
awk -v a="$a" -v b="$b" -v c="$c" 'BEGIN {
  printf "(b)/(c) = %.2f (target <= 1.3)\n", b / (c > 0 ? c : 1)
  printf "(a)/(b) = %.2f (target <= 2.0)\n", a / (b > 0 ? b : 1) }'
echo "archives of (a) and (b) identical: $same"
