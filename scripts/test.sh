#!/usr/bin/env bash
# Every test: the native build's unit, golden, end-to-end and GUI tests and
# fuzz-corpus replays; the same unit tests under ASan + UBSan; then the
# Windows cross builds, checked with objdump and run under Wine.
# FACEPACK_SLOW=1 adds the slow cases (the packed-archive install).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
source scripts/require.sh
require_programs "${native_programs[@]}" "${test_programs[@]}"
jobs=$(nproc)
step() { printf '\n=== %s\n' "$*"; }

step "native build"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
step "native tests"
if [[ ${FACEPACK_SLOW:-0} == 1 ]]; then
  ctest --preset native -j "$jobs"
else
  ctest --preset native -j "$jobs" -LE slow
fi

step "sanitizer build (ASan + UBSan)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
step "sanitizer tests"
ctest --preset asan -j "$jobs" -LE 'slow|e2e|gui'

step "Windows builds and Wine tests"
bash scripts/test-windows.sh
