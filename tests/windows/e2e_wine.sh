#!/usr/bin/env bash
# End to end under Wine: the 64-bit Windows installer, unattended, into a
# sample game folder; Wine's cmd runs fot19_20.bat with the installer's
# embedded Windows tools; then the game's archives are checked with the
# native impbig.
#
# usage: e2e_wine.sh WINE64 INSTALLER.EXE NATIVE_BIN_DIR PORTRAIT_IDS
#
# Wine's cmd differs from Windows in one way that shows here: in
# `dir ?????.big /b` each "?" matches exactly one character, so line 17 of
# the script imports the five-digit portraits only, and line 20 then deletes
# the four-digit ones all the same. The checks below state exactly that.
set -euo pipefail
wine=$1 installer=$2 native=$3 ids=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
game=$work/game
"$native/make-sample-game" "$game" >/dev/null
before=$("$native/impbig" /l "$game/fe/portapt.viv" | awk '{print $1}')

status=0
"$wine" "$installer" /S "/D=Z:${game//\//\\}" >"$work/out.txt" 2>"$work/err.txt" || status=$?
fail=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi
}
check "installer exits 0 (got $status)" test "$status" -eq 0

listing=$("$native/impbig" /l "$game/fe/portapt.viv")
five=$(awk 'length($0)==5' "$ids")
four=$(awk 'length($0)==4' "$ids")
n5=$(wc -l <<<"$five") n4=$(wc -l <<<"$four")
imported5=0 missing5=()
for id in $five; do
  if grep -q "^$id\.big  *- .* (c)\$" <<<"$listing"; then imported5=$((imported5 + 1)); else missing5+=("$id"); fi
done
imported4=0
for id in $four; do
  grep -q "^$id\.big " <<<"$listing" && imported4=$((imported4 + 1))
done
echo "     five-digit portraits imported, compressed: $imported5 of $n5 ${missing5[*]:+(missing: ${missing5[*]})}"
echo "     four-digit portraits imported: $imported4 of $n4 (Wine's cmd: none expected)"
check "every five-digit portrait is an entry of fe\\portapt.viv, compressed" test "$imported5" -eq "$n5"
check "no four-digit portrait is imported" test "$imported4" -eq 0
kept=0
for name in $before; do grep -q "^$name " <<<"$listing" && kept=$((kept + 1)); done
check "the game's own $(wc -w <<<"$before") portraits stay" test "$kept" -eq "$(wc -w <<<"$before")"

# find, not ls: with every portrait gone a failing ls would end the script.
left=$(find "$game" -maxdepth 1 -iname '*.big' | wc -l)
check "every portrait file is deleted from the game folder ($left left)" test "$left" -eq 0
echo "     so the $n4 four-digit portraits are neither in fe\\portapt.viv nor left in the folder"
for f in fot19_20.bat IMPBIG.EXE genbhnhl.exe; do
  check "$f stays in the game folder" test -f "$game/$f"
done
check "fe\\portapt.bh was written" test -f "$game/fe/portapt.bh"
if [[ -f $game/fe/portapt.bh ]]; then
  n=$(od -An -tu1 -j12 -N4 "$game/fe/portapt.viv" | awk '{print ($1*16777216)+($2*65536)+($3*256)+$4}')
  check "fe\\portapt.bh is the compacted archive's first $n bytes" \
    cmp -s "$game/fe/portapt.bh" <(head -c "$n" "$game/fe/portapt.viv")
fi
for viv in gmisc fapt; do
  check "preload\\$viv.viv holds portapt.bh, compressed" \
    grep -q "^portapt\.bh  *- .* (c)\$" <(cat <("$native/impbig" /l "$game/preload/$viv.viv"))
done
check "the thank-you text is printed" grep -q "Děkujeme za instalaci Addonu" "$work/out.txt"
if ((fail)); then
  echo "--- installer output (last lines) ---"; tail -20 "$work/out.txt"
  echo "--- errors ---"; cat "$work/err.txt"
  grep -i "recognize" "$work/out.txt" || true
fi
exit $fail
