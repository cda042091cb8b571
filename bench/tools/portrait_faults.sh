#!/usr/bin/env bash
# Page faults of one portrait import as the install script runs it
# ("impbig /i fe/portapt.viv 0093.big 0093.big /c" in a sample game folder
# of 3,000 portraits), each run on a fresh copy of the folder. Prints every
# run's minor faults (GNU time) and their median; target: at most 200.
# Fault counts do not depend on the machine's load, but on whether the
# system hands out huge pages (/sys/kernel/mm/transparent_hugepage/enabled).
# Usage: bench/tools/portrait_faults.sh [build-dir] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/native}" && pwd)
runs=${2:-11}
[[ -x /usr/bin/time ]] || { echo "needs GNU time (Debian package: time)" >&2; exit 2; }
portrait=$build/payload/files/0093.big
[[ -f $portrait ]] || { echo "missing $portrait (build the payload first)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/facepack_portrait_faults.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bin/make-sample-game" "$work/game" >/dev/null
faults=()
for ((i = 0; i < runs; i++)); do
  rm -rf "$work/run"
  cp -r "$work/game" "$work/run"
  cp "$portrait" "$work/run/0093.big"
  n=$(cd "$work/run" && /usr/bin/time -f '%R' "$build/bin/impbig" /i fe/portapt.viv 0093.big 0093.big /c 2>&1 >/dev/null | tail -n 1)
  faults+=("$n")
done
median=$(printf '%s\n' "${faults[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
echo "faults per portrait import: ${faults[*]}"
echo "median $median (target <= 200); huge pages: $(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo unknown)"
