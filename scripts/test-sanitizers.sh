#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer (no recovery: the
# first finding fails), warnings as errors, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
jobs=${BUILD_JOBS:-$(nproc)}

bash scripts/install-deps.sh test
configure_build "$PWD/build-asan" -DCMAKE_BUILD_TYPE=Debug -DQUAVIX_TESTS=ON -DQUAVIX_BENCH=OFF \
  -DQUAVIX_SANITIZE=ON -DQUAVIX_TSAN=OFF -DQUAVIX_FUZZ=OFF -DQUAVIX_WERROR=ON -DQUAVIX_REQUIRE_HOSTS=ON
cmake --build build-asan -j"$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-asan --output-on-failure --no-tests=error -j"$jobs"
