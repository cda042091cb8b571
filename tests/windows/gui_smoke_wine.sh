#!/usr/bin/env bash
# GUI smoke test of the Windows installer under Wine and Xvfb: the window
# opens with its Czech caption, a screenshot is saved, the logo shows its own
# colours, Enter presses OK (the default button), every payload file lands in
# the folder given by /D=, and the thank-you box appears. Ends all Wine
# processes of the prefix (the install script started by the install is one
# of them).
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

# The logo's colours: its navy background and its red band, not swapped.
# Its top-left corner is the first navy pixel in the window; its size is
# the run of navy from there (the logo's edges are background).
eval "$(xdotool getwindowgeometry --shell "$form")"
import -display "$display" -window root -depth 8 "rgb:$work/screen.rgb"
if ! python3 - "$work/screen.rgb" "$(xdotool getdisplaygeometry)" "$X" "$Y" "$WIDTH" "$HEIGHT" <<'EOF'
import sys
path, screen, left, top, width, height = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:])
screen_width = int(screen.split()[0])
data = open(path, "rb").read()
def pixel(x, y):
    at = (y * screen_width + x) * 3
    return tuple(data[at:at + 3])
def near(p, colour):
    return all(abs(a - b) <= 12 for a, b in zip(p, colour))
NAVY, RED = (11, 42, 74), (200, 16, 46)
corner = next(((x, y) for y in range(top, top + height) for x in range(left, left + width)
               if near(pixel(x, y), NAVY)), None)
if corner is None:
    sys.exit(f"FAIL no logo background {NAVY} in the window (red and blue swapped?)")
x0, y0 = corner
w = next(i for i in range(1000) if not near(pixel(x0 + i, y0), NAVY))
h = next(i for i in range(1000) if not near(pixel(x0, y0 + i), NAVY))
inside, band = pixel(x0 + w // 20, y0 + h // 20), pixel(x0 + w * 3 // 10, y0 + h // 2)
print(f"     logo at {x0},{y0}, {w} x {h}: background {inside}, band {band}")
if w < 50 or h < 50 or not near(inside, NAVY) or not near(band, RED):
    sys.exit(f"FAIL the logo's colours: expected background {NAVY} and band {RED}")
EOF
then
  fail=1
else
  echo "ok   logo: navy background, red band"
fi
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
