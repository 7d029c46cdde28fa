#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# CI for the web: installs what it needs (scripts/packages/web.list, the tests' npm packages),
# builds the WebAssembly package and the player page, runs their tests (Node's test runner
# against the native library and hosts, the packed tarball, apps bundled with esbuild and Vite,
# the player node and the page in headless Chromium), then reports the speed of the WebAssembly
# player against the native library. The page's screenshot is left at
# build-web/artifacts/player.png.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
started=$SECONDS

bash scripts/install-deps.sh web
# Debian's nodejs comes without npm; a Node.js that brings its own must keep it (Debian's npm
# package would replace it).
if ! command -v npm > /dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm
fi
echo "node $(node --version), npm $(npm --version), $(emcc --version | head -n 1)"

bash web/build.sh --test

echo "== web speed"
node web/test/speed.mjs

shot=build-web/artifacts/player.png
[ -f "$shot" ] && echo "screenshot: $root/$shot"
echo "web CI step: $((SECONDS - started)) s"
