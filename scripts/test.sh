#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The test command: installs what the tests need, builds everything in build-test with the
# tests on and warnings as errors, and runs the whole suite. Fails when no test ran.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
jobs=${BUILD_JOBS:-$(nproc)}

bash scripts/install-deps.sh test
configure_build "$PWD/build-test" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUAVIX_TESTS=ON -DQUAVIX_BENCH=ON \
  -DQUAVIX_SANITIZE=OFF -DQUAVIX_TSAN=OFF -DQUAVIX_FUZZ=OFF -DQUAVIX_WERROR=ON -DQUAVIX_REQUIRE_HOSTS=ON
cmake --build build-test -j"$jobs"
ctest --test-dir build-test --output-on-failure --no-tests=error -j"$jobs"
