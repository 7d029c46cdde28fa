#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The main job: installs what building needs, builds quavix-render in build-demo (no tests, no
# benchmarks), renders the built-in demo tune to demo.wav, describes the tune and says where
# the file is, how long it is and how to listen to it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
jobs=${BUILD_JOBS:-$(nproc)}

bash scripts/install-deps.sh build
echo "demo: building quavix-render in build-demo"
configure_build "$PWD/build-demo" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUAVIX_TESTS=OFF -DQUAVIX_BENCH=OFF \
  -DQUAVIX_SANITIZE=OFF -DQUAVIX_TSAN=OFF -DQUAVIX_FUZZ=OFF -DQUAVIX_BUILD_RENDER=ON -DQUAVIX_BUILD_PLAY=OFF \
  -DQUAVIX_BUILD_GST=OFF -DQUAVIX_BUILD_DEFAULTS=OFF -DQUAVIX_REQUIRE_HOSTS=ON
cmake --build build-demo -j"$jobs" --target quavix-render
./build-demo/tools/quavix-render -o demo.wav --force  # a run again replaces its own demo.wav
./build-demo/tools/quavix-render --info

wav=$PWD/demo.wav
echo
echo "demo: wrote $wav ($(wav_description "$wav" || echo "$(stat -c %s "$wav") bytes"))"
echo "demo: listen with: $(listen_command "$wav")"
