#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for FUZZ_SECONDS seconds
# (default 180), both at once, starting from the committed seed corpus. Fails on a compiler
# warning and on any finding: crash, sanitizer report, timeout, memory limit or a broken
# interface promise. Inputs that fail are kept in $BUILD/fuzz-findings; copy each into
# tests/robustness/regressions/ as parse-<what> or render-<what> once it is understood.
#
# -max_len holds the largest legal module: every count at its maximum (1000 positions, tracks
# 0..255 of 64 rows, 64 instruments with 255 list entries, 255 subsongs). For HVL with 16
# channels and every row stored in full that is
#   16 header + 2 x 255 subsongs + 2 x 16 x 1000 positions + 5 x 64 x 256 rows
#   + 64 x (22 + 5 x 255) instruments = 197,454 bytes,
# and a name block behind it (title and 64 names of 127 characters, 65 x 128 bytes) makes
# 205,774 (AHX: 124,364 and 132,684); the render target's two-byte header comes on top. Both
# largest modules are in the seed corpus (fuzz/make_corpus.cpp). At the end each target's
# final coverage (cov), feature count (ft), corpus and speed are printed.
#
#   FUZZ_SECONDS=600 scripts/ci-fuzz.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-ci-fuzz}
seconds=${FUZZ_SECONDS:-180}
jobs=${BUILD_JOBS:-2}
max_len=$((205774 + 2))
source "$root/scripts/common.sh"

start=$SECONDS
configure_build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUAVIX_FUZZ=ON -DQUAVIX_TESTS=OFF \
  -DQUAVIX_BENCH=OFF -DQUAVIX_SANITIZE=OFF -DQUAVIX_TSAN=OFF -DQUAVIX_WERROR=ON
cmake --build "$build" -j "$jobs" --target fuzz_parse fuzz_render
echo "ci-fuzz: built in $((SECONDS - start)) s"

findings=$build/fuzz-findings
rm -rf "$findings" "$build/fuzz-work"
mkdir -p "$findings"

pids=()
for target in parse render; do
  work=$build/fuzz-work/$target
  mkdir -p "$work"
  "$build/fuzz/fuzz_$target" -dict="$root/fuzz/modules.dict" -max_total_time="$seconds" \
    -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/$target-" \
    "$work" "$root/fuzz/corpus/$target" > "$build/fuzz-$target.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in 0 1; do
  target=$([ $i = 0 ] && echo parse || echo render)
  if ! wait "${pids[$i]}"; then
    echo "ci-fuzz: $target FAILED; log tail:"
    tail -n 60 "$build/fuzz-$target.log"
    failed=1
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$build/fuzz-$target.log" | sed "s/^/ci-fuzz: $target: /"
  # The last status line: "#runs DONE cov: N ft: N corp: N/size lim: N exec/s: N rss: N".
  final=$(grep -E '#[0-9]+.*cov: [0-9]+' "$build/fuzz-$target.log" | tail -n 1 || true)
  if [ -n "$final" ]; then
    figure() { sed -nE "s|.*$1: ([^ ]+).*|\1|p" <<< "$final"; }
    echo "ci-fuzz: $target: final cov $(figure cov) ft $(figure ft) corpus $(figure corp)" \
      "exec/s $(figure exec/s) (max_len $max_len)"
  else
    echo "ci-fuzz: $target: no coverage line in the log"
  fi
done
if [ -n "$(ls -A "$findings")" ]; then
  echo "ci-fuzz: findings:"; ls -l "$findings"
  failed=1
fi
echo "ci-fuzz: total $((SECONDS - start)) s"
exit $failed
