#!/usr/bin/env bash
# Every test: the format of the changed C/C++ files (check-format.sh); the
# native build's unit, golden, end-to-end and GUI tests and fuzz-corpus
# replays; the same unit tests under ASan + UBSan; the libFuzzer build, each
# target run over its corpus; then the Windows cross builds, checked with
# objdump and run under Wine. Every build treats warnings as errors.
# FACEPACK_SLOW=1 adds the slow cases (the packed-archive install).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
source scripts/require.sh
require_programs "${native_programs[@]}" "${test_programs[@]}"
jobs=$(nproc)
step() { printf '\n=== %s\n' "$*"; }

step "format of the changed C/C++ files"
bash scripts/check-format.sh

step "native build"
FACEPACK_WERROR=ON cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
step "native tests"
if [[ ${FACEPACK_SLOW:-0} == 1 ]]; then
  ctest --preset native -j "$jobs"
else
  ctest --preset native -j "$jobs" -LE slow
fi

step "sanitizer build (ASan + UBSan)"
FACEPACK_WERROR=ON cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
step "sanitizer tests"
ctest --preset asan -j "$jobs" -LE 'slow|e2e|gui|large|power-cut'

step "fuzz build (clang, libFuzzer)"
FACEPACK_WERROR=ON cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
step "fuzz targets over their seed corpus"
# Files, not folders, as arguments: libFuzzer runs each once and writes
# nothing back into the corpus.
for target in refpack/refpack_decode_fuzz refpack/refpack_roundtrip_fuzz archive/archive_open_fuzz listfile/listfile_fuzzer redolog/redo_log_fuzz; do
  name=${target#*/}
  corpus=$PWD/fuzz/${target%/*}/corpus
  [[ -d $corpus/$name ]] && corpus=$corpus/$name
  build/fuzz/bin/"$name" "$corpus"/* >/dev/null 2>build/fuzz/"$name".log ||
    { tail -20 build/fuzz/"$name".log; echo "$name failed on its corpus"; exit 1; }
done

step "Windows builds and Wine tests"
bash scripts/test-windows.sh
