#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Robustness runs, each in its own build directory:
#   tsan      the whole test suite under ThreadSanitizer (the multi-threaded render test
#             among it), except the tests in TSAN_EXCLUDE (a ctest -E pattern; default: the
#             tests that run the default-handler tool, whose program runs its work through the
#             system's uninstrumented GLib, which ThreadSanitizer reports races inside: its
#             end-to-end test and the player's desktop test; and the player's session-bus test,
#             whose MPRIS runs through GLib's GDBus)
#   asan      long_run under AddressSanitizer + UndefinedBehaviorSanitizer, LONG_RUN_SECONDS
#             of audio per module (default 3600), plus the robustness tests
#   valgrind  long_run under valgrind memcheck, VALGRIND_SECONDS of audio per module
#             (default 600) on a plain build
# Any sanitizer report, valgrind error, compiler warning or test failure fails the script.
#
#   scripts/ci-robustness.sh [tsan] [asan] [valgrind]     (default: all three)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${BUILD_JOBS:-2}
long_seconds=${LONG_RUN_SECONDS:-3600}
tsan_exclude=${TSAN_EXCLUDE:-^(defaults-end-to-end|play-desktop|play-session-bus)\$}
valgrind_seconds=${VALGRIND_SECONDS:-600}
stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(tsan asan valgrind)
source "$root/scripts/common.sh"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

configure() {  # build dir, extra cmake options...
  local dir=$1
  shift
  configure_build "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUAVIX_TESTS=ON -DQUAVIX_BENCH=OFF \
    -DQUAVIX_FUZZ=OFF -DQUAVIX_WERROR=ON "$@"
}

stage_tsan() {
  local dir=$root/build-ci-tsan
  configure "$dir" -DQUAVIX_TSAN=ON -DQUAVIX_SANITIZE=OFF
  cmake --build "$dir" -j "$jobs"
  echo "ci-robustness: tsan: not run under ThreadSanitizer: $tsan_exclude"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error --timeout 900 -E "$tsan_exclude"
}

stage_asan() {
  local dir=$root/build-ci-asan
  configure "$dir" -DQUAVIX_SANITIZE=ON -DQUAVIX_TSAN=OFF
  cmake --build "$dir" -j "$jobs" --target long_run robust_allocation_test robust_threads_test \
    robust_regressions_test
  ctest --test-dir "$dir" -R '^robustness-' -E 'long_run' --output-on-failure --no-tests=error
  "$dir/tests/robustness/long_run" --seconds "$long_seconds"
}

stage_valgrind() {
  local dir=$root/build-ci-valgrind
  configure "$dir" -DQUAVIX_SANITIZE=OFF -DQUAVIX_TSAN=OFF
  cmake --build "$dir" -j "$jobs" --target long_run
  valgrind --tool=memcheck --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    --track-origins=yes "$dir/tests/robustness/long_run" --seconds "$valgrind_seconds"
}

total=$SECONDS
for stage in "${stages[@]}"; do
  start=$SECONDS
  echo "ci-robustness: $stage"
  "stage_$stage"
  echo "ci-robustness: $stage passed in $((SECONDS - start)) s"
done
echo "ci-robustness: all passed in $((SECONDS - total)) s"
