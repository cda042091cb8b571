#!/usr/bin/env bash
# The main job on the built-in sample: installs the Debian packages, builds
# the native preset, makes a sample game folder with 3,000 game portraits,
# installs the add-on into it unattended (the installer writes its payload
# and runs the install script, which imports 390 portraits into
# fe\portapt.viv, compacts it, writes fe\portapt.bh and stores that in the
# two preload archives), then shows what the game's archives now hold.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
source scripts/require.sh
require_programs "${native_programs[@]}"
cmake --preset native >/dev/null
cmake --build --preset native
bin=$PWD/build/native/bin

game=$(mktemp -d)/"NHL 09"
trap 'rm -rf "$(dirname "$game")"' EXIT
echo "== Sample game folder: $game"
"$bin/make-sample-game" "$game" --portraits 3000
portraits_before=$(cd "$game" && "$bin/impbig" /l 'fe\portapt.viv' | wc -l)

echo "== Installing unattended"
"$bin/facepack-installer" /S "/D=$game" >"$game.install.log"
grep -E '^\[ *[0-9]+/[0-9]+\]' "$game.install.log" | sed -n '1p;$p'
tail -1 "$game.install.log"

cd "$game"
echo
echo "== fe\\portapt.viv"
listing=$("$bin/impbig" /l 'fe\portapt.viv')
echo "entries: $(wc -l <<<"$listing") (before: $portraits_before), compressed: $(grep -c '(c)$' <<<"$listing")"
head -3 <<<"$listing"
echo "..."
tail -3 <<<"$listing"
echo "fe\\portapt.bh: $(stat -c %s fe/portapt.bh) bytes"
for archive in 'preload\gmisc.viv' 'preload\fapt.viv'; do
  echo
  echo "== $archive"
  "$bin/impbig" /l "$archive"
done
echo
echo "== Game folder now"
ls
