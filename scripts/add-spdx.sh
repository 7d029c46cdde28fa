#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Adds `SPDX-License-Identifier: MIT` as the first comment line of every source file that
# scripts/check-spdx.sh finds without it, in the file's own comment syntax: after an
# interpreter line, a Python coding line, a roff preprocessor line or an XML declaration, which
# must stay first. Files that have it are left alone, so running it again changes nothing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

id='SPDX-License-Identifier: MIT'
count=0
while IFS=$'\t' read -r style file; do
  case "$style" in
    hash) line="# $id" ;;
    slash) line="// $id" ;;
    block) line="/* $id */" ;;
    roff) line=".\\\" $id" ;;
    xml) line="<!-- $id -->" ;;
    *) echo "add-spdx: $file: unknown comment style '$style'" >&2; exit 1 ;;
  esac
  # Lines that must stay at the top: how many of the first two there are.
  keep=0
  first=$(sed -n 1p "$file")
  second=$(sed -n 2p "$file")
  if [[ $first == '#!'* || $first == "'\\\""* || $first == '<?xml'* || $first == '<!DOCTYPE'* || $first == '<!doctype'* ]]; then
    keep=1
    [[ $style == hash && $second =~ ^#.*coding[:=] ]] && keep=2
  elif [[ $style == hash && $first =~ ^#.*coding[:=] ]]; then
    keep=1
  fi
  tmp=$(mktemp)
  { head -n "$keep" "$file"; printf '%s\n' "$line"; tail -n +"$((keep + 1))" "$file"; } > "$tmp"
  cat "$tmp" > "$file"  # keeps the file's mode
  rm -f "$tmp"
  count=$((count + 1))
done < <(bash scripts/check-spdx.sh --missing)
echo "add-spdx: added the licence identifier to $count files"
