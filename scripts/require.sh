#!/usr/bin/env bash
# Sourced by test.sh and demo.sh after deps.sh: stops at once, naming the
# Debian package, when a program a later step relies on is missing, instead
# of failing deep inside a configure or test step.
# Usage: require_programs PROGRAM=PACKAGE ...
require_programs() {
  local pair program package missing=0
  for pair in "$@"; do
    program=${pair%%=*} package=${pair#*=}
    if ! command -v "$program" >/dev/null 2>&1 && [[ ! -x $program ]]; then
      echo "error: '$program' is missing; install the Debian package '$package' (apt-get install $package)" >&2
      missing=1
    fi
  done
  return $missing
}

# What the native build needs: CMake, Ninja, the compilers, and fluid,
# which Debian's FLTK CMake files refer to.
native_programs=(
  cmake=cmake ninja=ninja-build g++=g++ python3=python3 fluid=fluid
)
# What the whole test run needs beyond that.
test_programs=(
  clang++=clang clang-format=clang-format Xvfb=xvfb xdotool=xdotool import=imagemagick convert=imagemagick
  i686-w64-mingw32-g++-posix=g++-mingw-w64-i686-posix
  x86_64-w64-mingw32-g++-posix=g++-mingw-w64-x86-64-posix
  x86_64-w64-mingw32-windres=binutils-mingw-w64
  /usr/lib/wine/wine64=wine64 wineserver=wine wineboot=wine
)
