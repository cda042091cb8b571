#!/usr/bin/env bash
# Under Wine: the 64-bit Windows installer, unattended, on a game folder it
# may not write. Wine cannot elevate a program, so nothing is restarted: the
# install and the restore stop at once with status 7 and a message that
# names administrator rights, and the folder stays as it was.
#
# Root writes any folder whatever its mode, so as root the folder is made
# immutable (chattr +i, which the file system must support); any other user
# gets a folder without write permission. Skips with the reason where
# neither can be done.
#
# Where Xvfb and xdotool exist, also the window: OK on that folder shows the
# Czech message box (no question: Wine cannot elevate), and a copy started
# with --elevated-restart on a writable game folder installs without a
# click, as the elevated copy of the installer must. Ends all Wine processes
# of the prefix then.
#
# usage: no_rights_wine.sh WINE64 INSTALLER.EXE NATIVE_BIN_DIR
set -euo pipefail
wine=$1 installer=$(realpath "$2") native=$3
work=$(mktemp -d)
game="$work/game folder"
lock=none
release() {
  case $lock in
    chattr) chattr -i "$game" ;;
    chmod) chmod u+w "$game" ;;
  esac
  lock=none
}
trap 'release; rm -rf "$work"' EXIT
"$native/make-sample-game" "$game" >/dev/null
state() { (cd "$1" && find . -type d | sort && find . -type f -exec sha256sum {} + | sort -k2); }
before=$(state "$game")
winpath() { echo "Z:${1//\//\\}"; }

if ((EUID != 0)); then
  chmod a-w "$game" && lock=chmod
elif chattr +i "$game" 2>"$work/chattr.txt"; then
  lock=chattr
else
  echo "skip no write rights under Wine: running as root, and chattr +i fails here ($(cat "$work/chattr.txt"))"
  exit 0
fi

fail=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi
}
for job in install restore; do
  args=(/S); [[ $job == restore ]] && args=(/restore)
  status=0
  start=$SECONDS
  timeout 120 "$wine" "$installer" "${args[@]}" "/D=$(winpath "$game")" >"$work/$job.txt" 2>&1 ||
    status=$?
  took=$((SECONDS - start))
  check "$job on a folder it may not write: status 7 (got $status)" test "$status" -eq 7
  check "...in seconds ($took s)" test "$took" -lt 30
  check "...and the message names administrator rights" grep -q "administrator rights" "$work/$job.txt"
  ((fail)) && cat "$work/$job.txt"
done

if [[ ${FACEPACK_SKIP_GUI:-0} != 1 ]] && command -v Xvfb >/dev/null && command -v xdotool >/dev/null; then
  display=:$((90 + RANDOM % 100))
  Xvfb "$display" -screen 0 1024x768x24 >/dev/null 2>&1 &
  xvfb=$!
  trap 'wineserver -k 2>/dev/null || true; kill $xvfb 2>/dev/null || true; release; rm -rf "$work"' EXIT
  export DISPLAY=$display
  sleep 1
  wait_window() {  # wait_window NAME -> window id
    for _ in $(seq 60); do
      id=$(xdotool search --name "$1" 2>/dev/null | head -1) && [[ -n $id ]] && { echo "$id"; return 0; }
      sleep 0.5
    done
    return 1
  }
  press_enter() { xdotool windowfocus "$1" 2>/dev/null || true; xdotool key Return; }

  "$wine" "$installer" "/D=$(winpath "$game")" >"$work/window.txt" 2>&1 &
  if form=$(wait_window "Instalace Addon"); then
    sleep 1
    press_enter "$form"
    # The message's own caption: a question (which Wine must never get)
    # would be captioned "Upozornění".
    if box=$(wait_window "Oprávnění správce"); then
      echo "ok   the window: OK on that folder shows the message box, no question"
      press_enter "$box"
    else
      echo "FAIL the window: no message box after OK"; fail=1
    fi
  else
    echo "FAIL the installer window did not appear"; fail=1
  fi
  wineserver -k 2>/dev/null || true

  fresh=$work/writable
  "$native/make-sample-game" "$fresh" >/dev/null
  "$wine" "$installer" --elevated-restart "/D=$(winpath "$fresh")" >"$work/restarted.txt" 2>&1 &
  if thanks=$(wait_window "Děkujeme"); then
    echo "ok   the restarted copy installs without a click"
    press_enter "$thanks"
  else
    echo "FAIL the restarted copy did not install by itself"; fail=1
  fi
  check "...into the folder it was given" test -f "$fresh/fot19_20.bat"
  wineserver -k 2>/dev/null || true
fi

release
check "nothing in the folder changed" diff <(echo "$before") <(state "$game")
exit $fail
