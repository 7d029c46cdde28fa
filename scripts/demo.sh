#!/usr/bin/env bash
# The main job: installs what building needs, builds quavix-render, renders the built-in demo
# tune to demo.wav and prints what it is.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUAVIX_TESTS=OFF -DQUAVIX_BENCH=OFF
cmake --build build-demo -j"$(nproc)" --target quavix-render
./build-demo/tools/quavix-render -o demo.wav --force  # a run again replaces its own demo.wav
./build-demo/tools/quavix-render --info
