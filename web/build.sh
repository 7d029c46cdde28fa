#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Builds the WebAssembly package and the player page into build-web/ (or $ZUMBEL_WEB_BUILD):
#   build-web/package/             the npm package (zumbel.js and the rest, zumbel.wasm)
#   build-web/zumbel-1.0.0.tgz     its tarball (npm pack)
#   build-web/player/              the player page, ready for any static file server
# With --test it then installs the tests' npm packages (web/test, from the lockfile) and runs
# the tests: the package against the native library and hosts, the installed tarball, apps
# bundled with it, and the player node and the page in headless Chromium. Needs Debian's
# emscripten, cmake, ninja-build, Node 20 and npm (and chromium for the tests):
# scripts/packages/web.list.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZUMBEL_WEB_BUILD:-$root/build-web}
jobs=${BUILD_JOBS:-2}
run_tests=0
for arg in "$@"; do
  case "$arg" in
    --test) run_tests=1 ;;
    *) echo "usage: web/build.sh [--test]" >&2; exit 2 ;;
  esac
done

generator=()
command -v ninja > /dev/null && generator=(-G Ninja)
cmake -S "$root/web" -B "$build" "${generator[@]}"
cmake --build "$build" -j"$jobs"
echo "package: $build/package ($(basename "$build"/zumbel-*.tgz)); player page: $build/player"

if [ "$run_tests" -eq 1 ]; then
  (cd "$root/web/test" && npm ci --no-audit --no-fund --loglevel=error)
  ctest --test-dir "$build" --output-on-failure --verbose
fi
