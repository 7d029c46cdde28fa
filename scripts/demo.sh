#!/usr/bin/env bash
# The main job: installs what is needed, builds, renders the built-in demo tune to demo.wav
# and prints what it is.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target quavix-render
./build/tools/quavix-render -o demo.wav
./build/tools/quavix-render --info
