#!/usr/bin/env bash
# Times the whole unattended install into a sample game folder, phase by
# phase, against one `impbig /il` run that imports the same 390 portraits
# into a fresh copy of the same archive in the same session (the machine is
# shared and noisy, so only the ratio means something).
#
# usage: bench_install.sh BUILD_BIN_DIR PAYLOAD_DIR [--portraits N] [--packed]
#                         [--sync-pairs N]
#   PAYLOAD_DIR: the payload files by catalogue name (<build>/payload/files)
#   --sync-pairs N: instead, N pairs of whole installs, one with the tools'
#     disk syncs and one without (FACEPACK_SYNC=0), taken in turn so that the
#     machine's drift falls on both; prints the medians and their ratio.
# Prints one line per phase (seconds) and "ratio install / il" at the end;
# exits 1 when the plain install takes more than 2.5 times the /il run.
set -euo pipefail
bin=$(cd "$1" && pwd)
payload=$(cd "$2" && pwd)
shift 2
portraits=3000
packed=()
sync_pairs=0
while (($#)); do
  case $1 in
    --portraits) portraits=$2; shift 2 ;;
    --packed) packed=(--packed); shift ;;
    --sync-pairs) sync_pairs=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/make-sample-game" "$work/game" --portraits "$portraits" "${packed[@]}" >/dev/null
cp -r "$work/game" "$work/il"

if ((sync_pairs > 0)); then
  one_install() {  # $1: "" or 0, the value of FACEPACK_SYNC
    rm -rf "$work/run" && cp -r "$work/game" "$work/run"
    local s=$EPOCHREALTIME
    if [[ -z $1 ]]; then
      "$bin/facepack-installer" --silent --target "$work/run" >/dev/null 2>&1
    else
      FACEPACK_SYNC=$1 "$bin/facepack-installer" --silent --target "$work/run" >/dev/null 2>&1
    fi
    awk -v s="$s" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.3f\n", e - s }'
  }
  for ((i = 0; i < sync_pairs; i++)); do
    if ((i % 2)); then
      one_install 0 >>"$work/nosync"; one_install "" >>"$work/sync"
    else
      one_install "" >>"$work/sync"; one_install 0 >>"$work/nosync"
    fi
  done
  median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
  with=$(median "$work/sync") without=$(median "$work/nosync")
  awk -v w="$with" -v wo="$without" -v n="$sync_pairs" 'BEGIN {
    printf "whole install, median of %d: with syncs %.3f s, without %.3f s\n", n, w, wo
    printf "syncs add %.0f %%\n", (w / wo - 1) * 100 }'
  exit 0
fi

# Each output line stamped on arrival. The tools' lines come when each tool
# process ends, which is what marks a phase's end.
start=$EPOCHREALTIME
"$bin/facepack-installer" --silent --target "$work/game" 2>&1 |
  while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done >"$work/stamped.log"
end=$EPOCHREALTIME

# Phase ends, from the stamped output:
#   copy      the last progress line (the banner follows)
#   imports   the last portrait's success line
#   rebuild   genbhnhl's banner (rebuild and deletion of the portraits lie before it)
#   header    genbhnhl's one line after its banner: success or why not
#   preload   the two header imports, each ending in a success or error line
# A phase that failed is marked. With a packed portrait archive genbhnhl
# finds no header in the file, so the header file and its imports fail:
# their times are those of the failures.
awk -v start="$start" -v end="$end" '
  function lap(name, t, failed) {
    if (t == "") { printf "%-36s %10s\n", name, "missing"; return }
    printf "%-36s %8.3f s%s\n", name, t - last, failed ? "  (failed)" : ""
    last = t
  }
  BEGIN { last = start }
  / \[ *[0-9]+\/[0-9]+\] / { copy_end = $1; next }
  /Successfully imported [0-9]+\.big/ { imports_end = $1; next }
  after_banner { header_end = $1; header_failed = !/Successfully created header file/; after_banner = 0; next }
  /^[0-9.]+ GenBH/ { genbh = $1; after_banner = 1; next }
  header_end != "" && n < 2 && /Successfully imported portapt\.bh/ { pre[++n] = $1; next }
  header_end != "" && n < 2 && /^[0-9.]+ error: / { pre[++n] = $1; pre_failed[n] = 1; next }
  END {
    lap("payload copy (393 files)", copy_end)
    lap("390 portrait imports", imports_end)
    lap("rebuild and deletion", genbh)
    lap("header file", header_end, header_failed)
    lap("preload\\gmisc.viv import", pre[1], pre_failed[1])
    lap("preload\\fapt.viv import", pre[2], pre_failed[2])
    lap("rest (thank-you, exit)", end)
    printf "%-36s %8.3f s\n", "whole install", end - start
  }' "$work/stamped.log"

if ((${#packed[@]})); then
  echo "packed archive: no /il reference taken"
  exit 0
fi

# The reference: one /il run with the same 390 portraits, compressed.
for f in "$payload"/*.big; do
  name=$(basename "$f")
  printf '%s "%s" /c\n' "$name" "$f"
done >"$work/il.lst"
il_start=$EPOCHREALTIME
(cd "$work/il" && "$bin/impbig" /il 'fe\portapt.viv' "$work/il.lst" >/dev/null)
il_end=$EPOCHREALTIME
awk -v s="$start" -v e="$end" -v is="$il_start" -v ie="$il_end" 'BEGIN {
  il = ie - is; whole = e - s
  printf "%-36s %8.3f s\n", "impbig /il, same 390 portraits", il
  printf "ratio install / il: %.2f (target <= 2.5)\n", whole / il
  exit (whole / il <= 2.5) ? 0 : 1 }'
