#!/usr/bin/env bash
# End to end under Wine: the 64-bit Windows installer, unattended, into a
# sample game folder; it finds itself under Wine and runs fot19_20.bat with
# its own interpreter (Wine's cmd would match `?` in `dir ?????.big /b` to
# exactly one character and import only the five-digit portraits), which
# starts the installer's embedded Windows tools; then the game's archives
# are checked with the native impbig: every one of the 390 portraits is in
# fe\portapt.viv, compressed.
#
# usage: e2e_wine.sh WINE64 INSTALLER.EXE NATIVE_BIN_DIR PORTRAIT_IDS
#
# Then the way back, after a second install: a damaged backup copy is
# refused with nothing changed; /restore, and facepack-restore.bat run by
# Wine's cmd and by the installer's own interpreter (--run-script) in copies
# of the folder, each give back the state before the first install, byte for
# byte. The install killed while a tool works, /restore, the tools and a
# second install leave the archives as before, then as installed. Killed
# and started again, the install ends as a clean one; a step that fails puts
# the game back; a 200-character Czech game folder installs and restores
# both ways. A folder that is not the game's, and one on a tmpfs too small
# for the backup (where one can be mounted), get nothing written.
set -euo pipefail
wine=$1 installer=$(realpath "$2") native=$3 ids=$4
work=$(mktemp -d)
trap 'umount "$work/small" 2>/dev/null || true; rm -rf "$work"' EXIT
game=$work/game
"$native/make-sample-game" "$game" >/dev/null
before=$("$native/impbig" /l "$game/fe/portapt.viv" | awk '{print $1}')
# Every folder and every file's checksum, relative to the folder.
state() { (cd "$1" && find . -type d | sort && find . -type f -exec sha256sum {} + | sort -k2); }
original=$(state "$game")
winpath() { echo "Z:${1//\//\\}"; }

status=0
"$wine" "$installer" /S "/D=$(winpath "$game")" >"$work/out.txt" 2>"$work/err.txt" || status=$?
fail=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi
}
check "installer exits 0 (got $status)" test "$status" -eq 0
archives() { (cd "$1" && sha256sum fe/portapt.viv preload/gmisc.viv preload/fapt.viv); }
installed=$(archives "$game")

listing=$("$native/impbig" /l "$game/fe/portapt.viv")
five=$(awk 'length($0)==5' "$ids")
four=$(awk 'length($0)==4' "$ids")
n5=$(wc -l <<<"$five") n4=$(wc -l <<<"$four")
imported=0 missing=()
for id in $five $four; do
  if grep -q "^$id\.big  *- .* (c)\$" <<<"$listing"; then imported=$((imported + 1)); else missing+=("$id"); fi
done
echo "     portraits imported, compressed: $imported of $((n5 + n4)) ($n5 five-digit, $n4 four-digit)${missing[*]:+ missing: ${missing[*]}}"
check "every portrait is an entry of fe\\portapt.viv, compressed" test "$imported" -eq "$((n5 + n4))"
check "all $((n5 + n4)) portraits of the catalogue are counted" test "$((n5 + n4))" -eq 390
kept=0
for name in $before; do grep -q "^$name " <<<"$listing" && kept=$((kept + 1)); done
check "the game's own $(wc -w <<<"$before") portraits stay" test "$kept" -eq "$(wc -w <<<"$before")"

# find, not ls: with every portrait gone a failing ls would end the script.
left=$(find "$game" -maxdepth 1 -iname '*.big' | wc -l)
check "every portrait file is deleted from the game folder ($left left)" test "$left" -eq 0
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
check "every tool call of the script started" \
  bash -c '! grep -qi -e "recognize" -e "cannot execute" "$1"' _ "$work/out.txt"
check "the thank-you text is printed" grep -q "Děkujeme za instalaci Addonu" "$work/out.txt"

check "the backup and facepack-restore.bat are written" \
  test -f "$game/facepack-backup/manifest.txt" -a -f "$game/facepack-restore.bat"
status=0
"$wine" "$installer" /S "/D=$(winpath "$game")" >"$work/out2.txt" 2>&1 || status=$?
check "a second install exits 0 (got $status)" test "$status" -eq 0
copy=$game/facepack-backup/preload/gmisc.viv
cp "$copy" "$work/gmisc.copy"
printf 'X' | dd of="$copy" bs=1 seek=20 conv=notrunc 2>/dev/null
damaged=$(state "$game")
status=0
"$wine" "$installer" /restore "/D=$(winpath "$game")" >"$work/damaged.txt" 2>&1 || status=$?
check "/restore refuses a damaged backup (status $status)" test "$status" -ne 0
check "the refusal names the damaged copy" grep -q 'gmisc.viv" does not match its checksum' "$work/damaged.txt"
check "a refused restore changes nothing" diff <(echo "$damaged") <(state "$game")
cp "$work/gmisc.copy" "$copy"

# Three ways back from the same state: /restore here, the batch file in
# copies, once under Wine's cmd and once under our own interpreter.
twin=$work/twin own=$work/own
cp -a "$game" "$twin"
cp -a "$game" "$own"
status=0
"$wine" "$installer" /restore "/D=$(winpath "$game")" >"$work/restore.txt" 2>&1 || status=$?
check "/restore exits 0 (got $status)" test "$status" -eq 0
check "two installs and /restore: the folder is as before the first, byte for byte" \
  diff <(echo "$original") <(state "$game")
(cd "$twin" && "$wine" cmd /c facepack-restore.bat) >"$work/bat.txt" 2>&1 || true
check "two installs and facepack-restore.bat under Wine's cmd: the folder is as before the first" \
  diff <(echo "$original") <(state "$twin")
check "the batch file says what it did" grep -q "Restored fe.portapt.viv" "$work/bat.txt"
check "...and ends with its last step, not with a jump to a message" \
  grep -q "as they were before the add-on" "$work/bat.txt"
status=0
(cd "$own" && "$wine" "$installer" --run-script facepack-restore.bat) >"$work/own.txt" 2>&1 || status=$?
check "facepack-restore.bat under our interpreter exits 0 (got $status)" test "$status" -eq 0
check "two installs and facepack-restore.bat under our interpreter: the folder is as before the first" \
  diff <(echo "$original") <(state "$own")
check "...and it says what it did" \
  grep -q "as they were before the add-on" "$work/own.txt"

# The player's sequence: the install killed while a tool changes an archive
# (a log beside it), /restore, the tools again, a second install. The
# archives are as before after the restore and the tools, with nothing of
# the tools left beside them, and as a clean install leaves them after the
# second install.
seq=$work/sequence
"$native/make-sample-game" "$seq" >/dev/null
unchanged=$(archives "$seq")
setsid "$wine" "$installer" /S "/D=$(winpath "$seq")" >"$work/killed.txt" 2>&1 &
killed=0
while kill -0 $! 2>/dev/null; do
  if [[ -e $seq/fe/~portapt.viv.log.part || -e $seq/fe/~portapt.viv.log ]]; then kill -9 -- -$! 2>/dev/null && killed=1; break; fi
  sleep 0.001
done
wait $! 2>/dev/null || true
echo "     killed while a log was there: $killed; left: $(cd "$seq" && ls fe preload | grep '~' | tr '\n' ' ')"
status=0
"$wine" "$installer" /restore "/D=$(winpath "$seq")" >"$work/seq-restore.txt" 2>&1 || status=$?
check "killed install, /restore: exits 0 (got $status)" test "$status" -eq 0
check "...the archives are as before" diff <(echo "$unchanged") <(archives "$seq")
check "...with no working file of the tools beside them" test -z "$(cd "$seq" && ls fe preload | grep '~')"
for a in fe/portapt.viv preload/gmisc.viv preload/fapt.viv; do "$native/impbig" /l "$seq/$a" >/dev/null; done
check "...the tools again change nothing" diff <(echo "$unchanged") <(archives "$seq")
status=0
"$wine" "$installer" /S "/D=$(winpath "$seq")" >"$work/seq-install.txt" 2>&1 || status=$?
check "...a second install exits 0 (got $status)" test "$status" -eq 0
check "...and leaves the archives as a clean install does" diff <(echo "$installed") <(archives "$seq")

# The install as one transaction: killed while a tool changes an archive
# and started again, it puts the game back first and ends as a clean
# install; a step that fails puts the game back at once (status 3).
again=$work/again
"$native/make-sample-game" "$again" >/dev/null
setsid "$wine" "$installer" /S "/D=$(winpath "$again")" >"$work/again-killed.txt" 2>&1 &
killed=0
while kill -0 $! 2>/dev/null; do
  if [[ -e $again/fe/~portapt.viv.log.part || -e $again/fe/~portapt.viv.log ]]; then kill -9 -- -$! 2>/dev/null && killed=1; break; fi
  sleep 0.001
done
wait $! 2>/dev/null || true
echo "     killed while a log was there: $killed; the mark left: $(ls "$again/facepack-backup" 2>/dev/null | grep -c under-way)"
status=0
"$wine" "$installer" /S "/D=$(winpath "$again")" >"$work/again.txt" 2>&1 || status=$?
check "killed install, the installer again: exits 0 (got $status)" test "$status" -eq 0
check "...says that it puts the stopped install back first" \
  bash -c '((! $2)) || grep -q "stopped half-way: the game.s files are put back" "$1"' _ "$work/again.txt" "$killed"
check "...and leaves the archives as a clean install does" diff <(echo "$installed") <(archives "$again")
check "...with no mark of an install under way left" test ! -e "$again/facepack-backup/install-under-way.txt"
check "...and ends with the summary" \
  grep -q "^390 of 390 portraits installed in fe.portapt.viv; the game's original files are in facepack-backup" "$work/again.txt"

broken=$work/broken
"$native/make-sample-game" "$broken" --portraits 5 >/dev/null
printf 'not an archive' >"$broken/fe/portapt.viv"
unbroken=$(state "$broken")
status=0
"$wine" "$installer" /S /force "/D=$(winpath "$broken")" >"$work/broken.txt" 2>&1 || status=$?
check "a step that fails: status 3 (got $status)" test "$status" -eq 3
check "...the installer says that the game is as before" grep -q "The install was undone" "$work/broken.txt"
check "...and it is, byte for byte" diff <(echo "$unbroken") <(state "$broken")

# facepack-restore.bat under Wine's cmd with an archive that is a folder:
# it says that the restore failed and changes nothing.
folded=$work/folded
"$native/make-sample-game" "$folded" --portraits 5 >/dev/null
"$wine" "$installer" /S "/D=$(winpath "$folded")" >"$work/folded-install.txt" 2>&1 || true
mv "$folded/preload/fapt.viv" "$work/fapt.viv.away"
mkdir "$folded/preload/fapt.viv" && echo inside >"$folded/preload/fapt.viv/inside.txt"
held=$(state "$folded")
(cd "$folded" && "$wine" cmd /c facepack-restore.bat) >"$work/folded.txt" 2>&1 || true
check "facepack-restore.bat under Wine's cmd, an archive that is a folder: it says that it failed" \
  bash -c 'grep -q "The restore failed" "$1" && ! grep -q "as they were before" "$1"' _ "$work/folded.txt"
check "...and changes nothing" diff <(echo "$held") <(state "$folded")

# A game folder of 200 characters with Czech letters: install and /restore,
# install and the batch file under Wine's cmd.
long=$work/
while ((${#long} < 200)); do long+="Hráči české ligy "; done
long=${long:0:200}
long=${long% }
"$native/make-sample-game" "$long" --portraits 5 >/dev/null
unlong=$(state "$long")
for way in restore bat; do
  status=0
  "$wine" "$installer" /S "/D=$(winpath "$long")" >"$work/long-$way-install.txt" 2>&1 || status=$?
  check "a 200-character Czech folder: the install exits 0 (got $status)" test "$status" -eq 0
  status=0
  if [[ $way == restore ]]; then
    "$wine" "$installer" /restore "/D=$(winpath "$long")" >"$work/long-$way.txt" 2>&1 || status=$?
  else
    (cd "$long" && "$wine" cmd /c facepack-restore.bat) >"$work/long-$way.txt" 2>&1 || status=$?
  fi
  check "...and the $way exits 0 (got $status)" test "$status" -eq 0
  check "...and gives the folder back, byte for byte" diff <(echo "$unlong") <(state "$long")
done

other=$work/not-the-game
mkdir -p "$other" && echo notes >"$other/notes.txt"
status=0
"$wine" "$installer" /S "/D=$(winpath "$other")" >"$work/other.txt" 2>&1 || status=$?
check "a folder that is not the game's: status 4 (got $status)" test "$status" -eq 4
check "...and nothing is written there" test "$(ls -A "$other")" = notes.txt

small=$work/small
mkdir -p "$small"
size=$(du -sb "$game" | cut -f1)
if mount -t tmpfs -o size=$(( (size + size / 2) / 4096 * 4096 + 4096 )) tmpfs "$small" 2>"$work/mount.txt"; then
  cp -r "$game/." "$small/"
  full=$(state "$small")
  status=0
  "$wine" "$installer" /S "/D=$(winpath "$small")" >"$work/small.txt" 2>&1 || status=$?
  check "no room for the backup: status 5 (got $status)" test "$status" -eq 5
  check "...and nothing is written" diff <(echo "$full") <(state "$small")
  umount "$small"
else
  echo "skip no room for the backup: cannot mount a tmpfs here ($(cat "$work/mount.txt"))"
fi

if ((fail)); then
  for f in restore damaged bat own small killed seq-restore seq-install again broken folded \
    long-restore-install long-restore long-bat-install long-bat; do
    [[ -f $work/$f.txt ]] && { echo "--- $f ---"; tail -15 "$work/$f.txt"; }
  done
  echo "--- installer output (last lines) ---"; tail -20 "$work/out.txt"
  echo "--- errors ---"; cat "$work/err.txt"
fi
exit $fail
