#!/usr/bin/env bash
# Checks that every C and C++ source changed since a base commit is formatted
# as .clang-format says; otherwise prints what formatting would change and
# exits 1. Fix with `clang-format -i FILE`.
#
# Usage: scripts/check-format.sh [BASE]
# The base, first found of:
#   1. the BASE argument, or FACEPACK_FORMAT_BASE (any commit: `main` to
#      check a branch before landing it);
#   2. formatted_base below: the commit the whole tree was last formatted
#      against. Every file changed since it must be formatted; a file that
#      did not change since then was formatted by that commit;
#   3. HEAD, while no such commit is recorded: then only uncommitted changes
#      are checked.
# "Changed" counts commits after the base, staged and unstaged edits, and
# new files git does not ignore. Deleted files are not checked.
set -euo pipefail
cd "$(dirname "$0")/.."

# Whoever formats the whole tree records here the commit the formatting
# commit is made on (its parent), in the same commit.
formatted_base=d6894f2360c296b9a31b55bca5239b8470b15f78

base=${1:-${FACEPACK_FORMAT_BASE:-${formatted_base:-HEAD}}}
if ! git rev-parse -q --verify "$base^{commit}" >/dev/null; then
  echo "check-format: '$base' is no commit of this repository" >&2
  exit 2
fi
clang_format=${CLANG_FORMAT:-clang-format}

files=()
while IFS= read -r -d '' file; do
  [[ -f $file ]] && files+=("$file")
done < <({
  git diff -z --name-only --diff-filter=ACMR "$base" --
  git ls-files -z --others --exclude-standard
} | sort -zu | grep -zE '\.(c|cc|cpp|cxx|h|hh|hpp)$' || true)

if ((${#files[@]} == 0)); then
  echo "check-format: no C/C++ file changed since $(git rev-parse --short "$base")"
  exit 0
fi
bad=()
for file in "${files[@]}"; do
  "$clang_format" --dry-run --Werror "$file" 2>/dev/null || bad+=("$file")
done
if ((${#bad[@]} == 0)); then
  echo "check-format: ${#files[@]} changed C/C++ files formatted (base $(git rev-parse --short "$base"))"
  exit 0
fi
# What formatting would change, first 200 lines.
for file in "${bad[@]}"; do
  "$clang_format" "$file" | diff -u --label "$file" --label "$file (formatted)" "$file" - || true
done | head -200
printf 'check-format: not formatted (base %s): %s\nfix with: %s -i FILE...\n' \
  "$(git rev-parse --short "$base")" "${bad[*]}" "$clang_format" >&2
exit 1
