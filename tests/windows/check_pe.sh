#!/usr/bin/env bash
# Checks Windows executables as shipped: the CPU they are built for, the
# subsystem (console or window), and that they import nothing but DLLs every
# Windows installation has. A MinGW runtime DLL (libstdc++-6.dll,
# libgcc_s_*.dll, libwinpthread-1.dll) among the imports means the program
# would not start on a user's machine.
#
# usage: check_pe.sh OBJDUMP ARCH SUBSYSTEM FILE...
#   ARCH       i386 | x86-64
#   SUBSYSTEM  console | gui
set -euo pipefail
objdump=$1 arch=$2 subsystem=$3
shift 3
case $subsystem in
  console) want_subsystem="Windows CUI" ;;
  gui) want_subsystem="Windows GUI" ;;
  *) echo "unknown subsystem $subsystem" >&2; exit 2 ;;
esac
declare -A system_dll=()
for dll in kernel32 user32 gdi32 shell32 comdlg32 ole32 oleaut32 advapi32 \
           comctl32 msvcrt msimg32 shlwapi uxtheme version; do
  system_dll[$dll.dll]=1
done

status=0
for exe in "$@"; do
  if [[ ! -f $exe ]]; then
    echo "FAIL $exe: missing"; status=1; continue
  fi
  bad=0
  dump=$("$objdump" -p "$exe")
  format=$(grep -m1 -o 'file format [^ ]*' <<<"$dump" | cut -d' ' -f3)
  if [[ $format != "pei-$arch" ]]; then
    echo "FAIL $exe: format $format, want pei-$arch"; bad=1
  fi
  if ! grep -q "^Subsystem.*($want_subsystem)" <<<"$dump"; then
    echo "FAIL $exe: subsystem $(grep -m1 '^Subsystem' <<<"$dump"), want $want_subsystem"; bad=1
  fi
  dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump" | tr -d '\r')
  if [[ -z $dlls ]]; then
    echo "FAIL $exe: no imports found"; bad=1
  fi
  for dll in $dlls; do
    if [[ -z ${system_dll[${dll,,}]:-} ]]; then
      echo "FAIL $exe: imports $dll, which is not a Windows system DLL"; bad=1
    fi
  done
  [[ $bad -eq 0 ]] && echo "ok   $exe: pei-$arch, $want_subsystem, imports $(echo $dlls)"
  [[ $bad -eq 0 ]] || status=1
done
exit $status
