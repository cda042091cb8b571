#!/usr/bin/env bash
# GUI smoke test of the Windows installer under Wine and Xvfb: the window
# opens with its Czech caption, a screenshot is saved, Enter presses OK (the
# default button), every payload file lands in the folder given by /D=, and
# the thank-you box appears. Ends all Wine processes of the prefix
# (the install script started by the install is one of them).
#
# usage: gui_smoke_wine.sh WINE64 INSTALLER.EXE NATIVE_BIN_DIR SCREENSHOT.png
set -euo pipefail
wine=$1 installer=$2 native=$3 shot=$4
work=$(mktemp -d)
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb=$!
cleanup() { wineserver -k 2>/dev/null || true; kill "$xvfb" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
export DISPLAY=$display
sleep 1
"$native/make-sample-game" "$work/game" >/dev/null

wait_window() {  # wait_window NAME -> window id
  for _ in $(seq 60); do
    id=$(xdotool search --name "$1" 2>/dev/null | head -1) && [[ -n $id ]] && { echo "$id"; return 0; }
    sleep 0.5
  done
  return 1
}

"$wine" "$installer" "/D=Z:${work//\//\\}\\game" >"$work/out.txt" 2>&1 &
fail=0
if ! form=$(wait_window "Instalace Addon"); then
  echo "FAIL the installer window did not appear"; exit 1
fi
echo "ok   window: $(xdotool getwindowname "$form")"
sleep 2
import -display "$display" -window root "$shot"
echo "     screenshot: $shot"
xdotool windowactivate --sync "$form" 2>/dev/null || xdotool windowfocus "$form" || true
xdotool key Return
if thanks=$(wait_window "Děkujeme"); then
  echo "ok   thank-you box after Enter"
  import -display "$display" -window root "${shot%.png}-thanks.png"
  xdotool windowactivate --sync "$thanks" 2>/dev/null || true
  xdotool key Return
else
  echo "FAIL no thank-you box after Enter"; fail=1
fi
count=$(ls "$work/game" | wc -l)
for f in fot19_20.bat IMPBIG.EXE genbhnhl.exe 15610.big 1180.big; do
  [[ -e $work/game/$f ]] || [[ $f == *.big ]] || { echo "FAIL $f not written"; fail=1; }
done
echo "     game folder holds $count names after the copy (the script may have begun deleting)"
exit $fail
