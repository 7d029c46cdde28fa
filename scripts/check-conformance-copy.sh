#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the conformance corpus kept in tests/conformance/:
#   - every PCM file named in cases.tsv is there and has the SHA-256 the line gives;
#   - when the shared original exists (default ../shared/conformance beside the checkout, or
#     the directory given as the argument), the copy equals it file for file, byte for byte.
# Prints each difference and fails on any; without the original it says so and passes.
#
#   scripts/check-conformance-copy.sh [original dir]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
copy=$root/tests/conformance
original=${1:-$root/../shared/conformance}
failed=0

if [ ! -f "$copy/cases.tsv" ]; then
  echo "check-conformance-copy: $copy/cases.tsv is missing"
  exit 1
fi

# The checksum column of each case that has a PCM file.
checked=0
while IFS=$'\t' read -r module _ _ _ _ parse _ _ _ pcm sha _; do
  case "$module" in '#'* | '') continue ;; esac
  [ "$parse" = ok ] || continue
  if [ ! -f "$copy/$pcm" ]; then
    echo "check-conformance-copy: missing $pcm (named in cases.tsv)"
    failed=1
    continue
  fi
  actual=$(sha256sum "$copy/$pcm" | cut -d' ' -f1)
  if [ "$actual" != "$sha" ]; then
    echo "check-conformance-copy: $pcm has SHA-256 $actual, cases.tsv says $sha"
    failed=1
  fi
  checked=$((checked + 1))
done < "$copy/cases.tsv"
if [ "$checked" -eq 0 ]; then
  echo "check-conformance-copy: cases.tsv names no PCM file"
  failed=1
fi

if [ ! -d "$original" ]; then
  echo "check-conformance-copy: no original at $original; checked the copy's $checked checksums only"
  exit $failed
fi

original=$(cd "$original" && pwd)
list() { (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); }
while read -r name; do
  echo "check-conformance-copy: only in the original: $name"
  failed=1
done < <(LC_ALL=C comm -23 <(list "$original") <(list "$copy"))
while read -r name; do
  echo "check-conformance-copy: only in the copy: $name"
  failed=1
done < <(LC_ALL=C comm -13 <(list "$original") <(list "$copy"))
compared=0
while read -r name; do
  if ! cmp -s "$original/$name" "$copy/$name"; then
    echo "check-conformance-copy: differs from the original: $name ($(cmp "$original/$name" "$copy/$name" 2>&1 | head -n 1))"
    failed=1
  fi
  compared=$((compared + 1))
done < <(LC_ALL=C comm -12 <(list "$original") <(list "$copy"))

if [ "$failed" -eq 0 ]; then
  echo "check-conformance-copy: tests/conformance equals $original ($compared files; $checked checksums)"
else
  echo "check-conformance-copy: tests/conformance differs from $original: copy the original over it"
fi
exit $failed
