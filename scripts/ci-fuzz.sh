#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for FUZZ_SECONDS seconds
# (default 180), both at once, starting from the committed seed corpus. Fails on a compiler
# warning and on any finding: crash, sanitizer report, timeout, memory limit or a broken
# interface promise. Inputs that fail are kept in $BUILD/fuzz-findings; copy each into
# tests/robustness/regressions/ as parse-<what> or render-<what> once it is understood.
#
#   FUZZ_SECONDS=600 scripts/ci-fuzz.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-ci-fuzz}
seconds=${FUZZ_SECONDS:-180}
jobs=${BUILD_JOBS:-2}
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
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/$target-" \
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
done
if [ -n "$(ls -A "$findings")" ]; then
  echo "ci-fuzz: findings:"; ls -l "$findings"
  failed=1
fi
echo "ci-fuzz: total $((SECONDS - start)) s"
exit $failed
