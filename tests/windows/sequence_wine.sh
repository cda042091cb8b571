#!/usr/bin/env bash
# A player's sequence under Wine, with the Windows installer and its
# embedded Windows tools: install, a tool run killed half-way (a closed
# console window), the restore, the tools again, a second install, the
# restore again. After each restore the game folder is as it was before the
# first install, byte for byte; after the second install every portrait is
# in; no tool run in between finds the archive damaged.
#
# usage: sequence_wine.sh WINE64 INSTALLER.EXE IMPBIG.EXE NATIVE_BIN_DIR PORTRAITS_DIR
#   PORTRAITS_DIR: the payload's portrait files (*.big)
set -euo pipefail
wine=$1 installer=$(realpath "$2") impbig=$(realpath "$3") native=$(realpath "$4")
portraits=$(realpath "$5")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
state() { (cd "$1" && find . -type d | sort && find . -type f -exec sha256sum {} + | sort -k2); }
winpath() { echo "Z:${1//\//\\}"; }
fail=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi
}

# A clean install exits 0. On a packed game genbhnhl cannot copy the header
# (it reads plain archives only), so the installer runs no script there: it
# says why, exits 3 and leaves the game as it was, with nothing to restore.
installed() {  # installed WHAT STATUS OUTPUT
  if [[ $variant == packed ]]; then
    check "$1 exits 3 and says that the archive is packed (got $2)" \
      bash -c '[[ $1 == 3 ]] && grep -q "fe.portapt.viv is stored packed" "$2"' _ "$2" "$3"
  else
    check "$1 exits 0 (got $2)" test "$2" -eq 0
  fi
}

for variant in plain packed; do
  game=$work/$variant
  flags=()
  [[ $variant == packed ]] && flags=(--packed)
  "$native/make-sample-game" "$game" "${flags[@]}" >/dev/null
  original=$(state "$game")
  status=0
  "$wine" "$installer" /S "/D=$(winpath "$game")" >"$work/$variant-install1.txt" 2>&1 || status=$?
  installed "$variant: first install" "$status" "$work/$variant-install1.txt"
  if [[ $variant == packed ]]; then
    check "$variant: ...and the folder is as before, byte for byte" diff <(echo "$original") <(state "$game")
    continue
  fi

  # The tool run the player's closed window cuts off: a list import of the
  # portraits again, killed once it is under way.
  cp "$portraits"/*.big "$game/"
  (cd "$game" && for f in *.big; do printf '%s %s /c\r\n' "$f" "$f"; done) >"$game/list.txt"
  (cd "$game" && exec "$wine" IMPBIG.EXE /il 'fe\portapt.viv' list.txt) >"$work/$variant-killed.txt" 2>&1 &
  pid=$!
  # Killed while it holds a log (or a packed archive's working copy).
  for ((i = 0; i < 6000; i++)); do
    [[ -e $game/fe/~portapt.viv.log.part || -e $game/fe/~portapt.viv.log || -e $game/fe/~portapt.viv ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  kill -9 "$pid" 2>/dev/null && echo "     $variant: tool run killed ($(ls "$game/fe" | tr '\n' ' '))"
  wait "$pid" 2>/dev/null || true
  rm -f "$game"/*.big "$game/list.txt"

  status=0
  "$wine" "$installer" /restore "/D=$(winpath "$game")" >"$work/$variant-restore1.txt" 2>&1 || status=$?
  check "$variant: restore after the killed run exits 0 (got $status)" test "$status" -eq 0
  check "$variant: ...and the folder is as before the install, byte for byte" \
    diff <(echo "$original") <(state "$game")

  # The tools again, on the restored game (the restore took the add-on's
  # own copies away): nothing the killed run left may touch the archive.
  status=0
  (cd "$game" && "$wine" "$impbig" /l 'fe\portapt.viv') >"$work/$variant-list.txt" 2>&1 || status=$?
  check "$variant: the restored archive lists under Wine (status $status)" test "$status" -eq 0
  check "$variant: ...and listing it changes nothing" diff <(echo "$original") <(state "$game")

  status=0
  "$wine" "$installer" /S "/D=$(winpath "$game")" >"$work/$variant-install2.txt" 2>&1 || status=$?
  installed "$variant: second install" "$status" "$work/$variant-install2.txt"
  count=$("$native/impbig" /l "$game/fe/portapt.viv" | grep -c '(c)$' || true)
  check "$variant: ...and the archive holds the portraits ($count compressed entries)" \
    test "$count" -ge 390

  status=0
  "$wine" "$installer" /restore "/D=$(winpath "$game")" >"$work/$variant-restore2.txt" 2>&1 || status=$?
  check "$variant: second restore exits 0 (got $status)" test "$status" -eq 0
  check "$variant: ...and the folder is as before the first install" \
    diff <(echo "$original") <(state "$game")
done

if ((fail)); then
  for variant in plain packed; do
    for f in install1 killed restore1 list install2 restore2; do
      log=$work/$variant-$f.txt
      [[ -f $log ]] && { echo "--- $variant: $f ---"; grep -iv '^info:\|^Successfully' "$log" | tail -25; }
    done
  done
fi
exit $fail
