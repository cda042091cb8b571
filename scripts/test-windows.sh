#!/usr/bin/env bash
# The Windows part of the tests: cross-builds win32 (the shipped 32-bit
# tools; compiled and inspected, not run) and win64 (installer, 64-bit tools,
# unit tests), checks every .exe with objdump, then runs under Wine 8: the
# unit tests (ctest), the tools' golden tests against the 64-bit .exe files,
# and the installer unattended into a sample game folder. Finally builds the
# release installer (with the 32-bit tools) into build/win64-release/release/;
# build/win64 always carries the 64-bit tools, which Wine here can run.
#
# Needs the native build (build/native) for make-sample-game, the native
# impbig and the golden-test driver; builds those targets when missing.
# Every build treats warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}
wine64=/usr/lib/wine/wine64
step() { printf '\n=== %s\n' "$*"; }

step "native helpers"
[[ -f build/native/CMakeCache.txt ]] || cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs" --target make-sample-game impbig tools_golden_test

step "win32: IMPBIG.EXE and genbhnhl.exe (i686)"
FACEPACK_WERROR=ON cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"

step "win64: installer (carrying the 64-bit tools, to run them under Wine), tools, tests"
FACEPACK_WERROR=ON cmake --preset win64 >/dev/null
# -k 0: a test program that does not build for Windows is reported by ctest
# as NOT_BUILT instead of stopping everything else; the run still fails.
failed=0
cmake --build --preset win64 -j "$jobs" -- -k 0 || { echo "win64 build FAILED (see above)"; failed=1; }

step "objdump: CPU, subsystem, system DLLs only"
obj32=i686-w64-mingw32-objdump obj64=x86_64-w64-mingw32-objdump
tests/windows/check_pe.sh $obj32 i386 console build/win32/bin/IMPBIG.EXE build/win32/bin/genbhnhl.exe || failed=1
tests/windows/check_pe.sh $obj64 x86-64 console build/win64/bin/impbig.exe build/win64/bin/genbhnhl.exe || failed=1
tests/windows/check_pe.sh $obj64 x86-64 gui build/win64/bin/facepack-installer.exe || failed=1
tests/windows/check_pe.sh $obj64 x86-64 console $(ls build/win64/bin/*.exe | grep -v -e facepack-installer -e impbig -e genbhnhl) || failed=1

step "Wine: fresh prefix"
# Wine refuses a prefix that another user owns ("... is not owned by you");
# mktemp makes it ours, root included.
export WINEDEBUG=-all
export WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/facepack-wine.XXXXXX")
[[ $(stat -c %u "$WINEPREFIX") == $(id -u) ]] || { echo "prefix not owned by us"; exit 1; }
cleanup() { wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"; }
trap cleanup EXIT
# A persistent server and a booted prefix: otherwise every test waits
# seconds for Wine to start.
wineserver -p
wineboot >/dev/null 2>&1

step "Wine: unit tests (ctest)"
ctest --preset win64 -j "$jobs" || failed=1

step "Wine: golden tests of the 64-bit impbig.exe and genbhnhl.exe"
# genbh_trailing_dot is left out: Windows strips a trailing dot from a file
# name, so "arch." names the file "arch" there, and the Linux fixture's
# "arch." cannot be reached.
FACEPACK_TOOL_RUNNER=$wine64 \
FACEPACK_IMPBIG=$root/build/win64/bin/impbig.exe \
FACEPACK_GENBHNHL=$root/build/win64/bin/genbhnhl.exe \
  build/native/bin/tools_golden_test --gtest_brief=1 --gtest_filter=-*genbh_trailing_dot || failed=1

step "Wine: installer unattended into a sample game folder, fot19_20.bat run by Wine's cmd"
tests/windows/e2e_wine.sh $wine64 build/win64/bin/facepack-installer.exe build/native/bin payload/portrait_ids.txt || failed=1

step "Wine: install, a tool run killed, restore, the tools again, install and restore again"
tests/windows/sequence_wine.sh $wine64 build/win64/bin/facepack-installer.exe build/win64/bin/impbig.exe \
  build/native/bin build/native/payload/files || failed=1

step "Wine: installer unattended on a game folder it may not write"
tests/windows/no_rights_wine.sh $wine64 build/win64/bin/facepack-installer.exe build/native/bin || failed=1

if [[ ${FACEPACK_SKIP_GUI:-0} != 1 ]] && command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
  step "Wine: installer window under Xvfb"
  tests/windows/gui_smoke_wine.sh $wine64 build/win64/bin/facepack-installer.exe build/native/bin \
    build/win64/gui-smoke.png || failed=1
fi

step "release: facepack-installer.exe with the 32-bit tools (a build folder of its own)"
FACEPACK_WERROR=ON cmake --preset win64-release >/dev/null
cmake --build --preset win64-release -j "$jobs" --target package
tests/windows/check_pe.sh $obj64 x86-64 gui build/win64-release/release/facepack-installer.exe || failed=1

((failed == 0)) && echo "Windows tests passed" || echo "Windows tests FAILED"
exit $failed
