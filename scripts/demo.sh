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
  -DQUAVIX_SANITIZE=OFF -DQUAVIX_TSAN=OFF -DQUAVIX_FUZZ=OFF
cmake --build build-demo -j"$jobs" --target quavix-render
./build-demo/tools/quavix-render -o demo.wav
./build-demo/tools/quavix-render --info

# Length and format of a PCM WAV file, from its header: "1:39.84, 48000 Hz 16-bit stereo".
wav_description() {
  local file=$1 offset=12 total id size channels=0 rate=0 bits=0 bytes=-1
  total=$(stat -c %s "$file")
  [ "$(head -c 4 "$file")" = RIFF ] || return 1
  u32() { od -An -tu4 --endian=little -j "$1" -N4 "$file" | tr -d ' '; }
  u16() { od -An -tu2 --endian=little -j "$1" -N2 "$file" | tr -d ' '; }
  while [ $((offset + 8)) -le "$total" ]; do
    id=$(tail -c +$((offset + 1)) "$file" | head -c 4)
    size=$(u32 $((offset + 4)))
    case "$id" in
      'fmt ') channels=$(u16 $((offset + 10))) rate=$(u32 $((offset + 12))) bits=$(u16 $((offset + 22))) ;;
      data) bytes=$size; break ;;
    esac
    offset=$((offset + 8 + size + size % 2))
  done
  [ "$bytes" -ge 0 ] && [ "$rate" -gt 0 ] && [ "$channels" -gt 0 ] && [ "$bits" -gt 0 ] || return 1
  local centis=$((bytes * 100 / (rate * channels * bits / 8)))
  local layout="$channels channels"
  [ "$channels" = 1 ] && layout=mono
  [ "$channels" = 2 ] && layout=stereo
  printf '%d:%02d.%02d, %d Hz %d-bit %s' $((centis / 6000)) $((centis % 6000 / 100)) $((centis % 100)) \
    "$rate" "$bits" "$layout"
}

# One command that plays a WAV file here, or the usual one with the package that brings it.
listen_command() {
  local file
  file=$(printf '%q' "$1")
  for player in aplay paplay pw-play play afplay; do
    if command -v "$player" > /dev/null; then
      echo "$player $file"
      return
    fi
  done
  echo "aplay $file    (aplay is in Debian's alsa-utils package)"
}

wav=$PWD/demo.wav
echo
echo "demo: wrote $wav ($(wav_description "$wav" || echo "$(stat -c %s "$wav") bytes"))"
echo "demo: listen with: $(listen_command "$wav")"
