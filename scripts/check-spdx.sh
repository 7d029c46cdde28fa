#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every source file of the checkout (the files git tracks, or every file outside build*/ when
# this is no git checkout) must carry `SPDX-License-Identifier: MIT` in its first comment, i.e.
# within its first five lines. Fails listing the files that lack it.
#
#   check-spdx.sh             check
#   check-spdx.sh --missing   print STYLE<tab>FILE for each file that lacks it, and succeed
#                             (STYLE is the file's comment syntax; add-spdx.sh uses this)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# The comment syntax a file takes its licence line in, or nothing for a file that is not
# source code (data, documents, binary files).
comment_style() {
  local file=$1 first
  first=$(head -c 200 "$file" | head -n 1 | tr -d '\0\r')
  case "${file##*/}" in
    CMakeLists.txt | Makefile | *.cmake | *.cmake.in | *.sh | *.bash | *.py | *.pc | *.pc.in | \
      *.list | *.dict | *.desktop | *.desktop.in | *.toml | *.yml | *.yaml)
      echo hash ;;
    *.c | *.h | *.h.in)
      [[ $first == /\** || $first != //* ]] && echo block || echo slash ;;
    *.cc | *.cpp | *.cxx | *.hh | *.hpp | *.hxx | *.m | *.mm | *.js | *.mjs | *.cjs | *.ts)
      [[ $first == /\** ]] && echo block || echo slash ;;
    *.css) echo block ;;
    *.xml | *.xml.in | *.html | *.svg) echo xml ;;
    *.[1-9] | *.[1-9].in) echo roff ;;
    *)
      # Scripts without an extension, by their interpreter line.
      [[ $first == '#!'* ]] && { [[ $first == *node* ]] && echo slash || echo hash; } ;;
  esac
  return 0
}

if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  files() { git ls-files -z; }
else
  files() { find . -path ./.git -prune -o -path './build*' -prune -o -type f -printf '%P\0'; }
fi

missing=()
styles=()
while IFS= read -r -d '' file; do
  [ -f "$file" ] || continue
  style=$(comment_style "$file")
  [ -n "$style" ] || continue
  head -n 5 "$file" | grep -q 'SPDX-License-Identifier: MIT' && continue
  missing+=("$file")
  styles+=("$style")
done < <(files)

if [ "${1:-}" = --missing ]; then
  for i in "${!missing[@]}"; do printf '%s\t%s\n' "${styles[$i]}" "${missing[$i]}"; done
  exit 0
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "check-spdx: ${#missing[@]} source files lack 'SPDX-License-Identifier: MIT' in their first comment:"
  printf '  %s\n' "${missing[@]}"
  echo "check-spdx: scripts/add-spdx.sh adds it"
  exit 1
fi
echo "check-spdx: every source file carries the licence identifier"
