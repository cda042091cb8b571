#!/usr/bin/env bash
# Drives the installer's window under a virtual X server: checks its size,
# takes a screenshot, types the game folder into the path box, presses OK
# with Enter, answers the thank-you box and checks what the detached install
# script made of the game folder.
# usage: gui_install.sh BIN_DIR SCREENSHOT.png
set -euo pipefail
bin=$1
shot=$2

for tool in Xvfb xdotool import convert; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed"
    exit 0
  fi
done

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# A display number nobody uses.
display=""
for n in $(seq 91 140); do
  if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then display=:$n; break; fi
done
[[ -n $display ]] || fail "no free X display number"
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

game="$work/game folder"
"$bin/make-sample-game" "$game" --portraits 20 >/dev/null

# No terminal window: the script then runs detached with a log file.
PATH=/usr/bin:/bin "$bin/facepack-installer" >"$work/installer.log" 2>&1 &
app_pid=$!

win=""
for _ in $(seq 100); do
  win=$(xdotool search --name '^Instalace Addon' 2>/dev/null | head -1 || true)
  [[ -n $win ]] && break
  sleep 0.1
done
[[ -n $win ]] || fail "the installer window did not appear"
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$win")"
[[ $WIDTH == 599 && $HEIGHT == 250 ]] || fail "window is ${WIDTH}x$HEIGHT, expected 599x250"
# Centred on the 1024x768 screen.
[[ $X == $(((1024 - 599) / 2)) && $Y == $(((768 - 250) / 2)) ]] || fail "window at $X,$Y is not centred"
import -window root "$work/start.png"
echo "window ${WIDTH}x$HEIGHT at $X,$Y"

# Into the path box (client 88,136, 432x23): select all, type the folder.
xdotool mousemove --window "$win" 300 147 click 1
sleep 0.2
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 2 "$game"
sleep 0.2
xdotool key Return

box=""
for _ in $(seq 600); do
  box=$(xdotool search --name 'kujeme$' 2>/dev/null | head -1 || true)
  [[ -n $box ]] && break
  kill -0 "$app_pid" 2>/dev/null || fail "the installer ended: $(cat "$work/installer.log")"
  sleep 0.1
done
[[ -n $box ]] || fail "no thank-you box"
sleep 0.3
xdotool mousemove --window "$box" 10 10 key Return
for _ in $(seq 50); do
  xdotool search --name 'kujeme$' >/dev/null 2>&1 || break
  sleep 0.1
done
xdotool search --name 'kujeme$' >/dev/null 2>&1 && fail "Enter did not close the thank-you box"
sleep 0.3
import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$shot"
echo "screenshot: $shot"

# The script runs detached, as one transaction; its output goes to
# fot19_20.log beside it, and ends with the summary, in Czech and English.
summary="390 of 390 portraits installed in fe/portapt.viv; the game's original files are in facepack-backup"
for _ in $(seq 300); do
  grep -q "^$summary" "$game/fot19_20.log" 2>/dev/null && break
  sleep 0.5
done
grep -q "Successfully imported portapt.bh" "$game/fot19_20.log" || fail "the script did not finish: $(tail -5 "$game/fot19_20.log" 2>/dev/null)"
grep -q "^Do fe/portapt.viv je nainstalováno 390 z 390 portrétů" "$game/fot19_20.log" &&
  grep -q "^$summary" "$game/fot19_20.log" || fail "no summary: $(tail -3 "$game/fot19_20.log")"
[[ -e "$game/facepack-backup/install-under-way.txt" ]] && fail "the mark of an install under way is left"
[[ -e "$game/15610.big" ]] && fail "loose portraits left"
listing=$(cd "$game" && "$bin/impbig" /l 'fe\portapt.viv')
grep -q '^15610.big .*(c)$' <<<"$listing" || fail "15610.big is not in fe\\portapt.viv: $(head -3 <<<"$listing")"

# Close ends the program with status 0.
xdotool mousemove --window "$win" 445 223 click 1
for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "Close did not end the program"
status=0
wait "$app_pid" || status=$?
app_pid=""
[[ $status == 0 ]] || fail "exit status $status"
echo "PASSED"
