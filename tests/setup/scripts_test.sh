#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The helpers the main job and the test command rely on (scripts/common.sh):
#   - configure_build reuses a build directory whatever an earlier configure left there (another
#     generator, another source tree, other options) and, with warnings as errors, fails on a
#     CMake warning;
#   - wav_description reads length and format from a WAV header, past chunks before the data;
#   - listen_command names an installed player, or aplay with its package.
# Needs what the build set installs (CMake, Ninja, the compilers and libraries a configure
# looks for).
set -uo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=scripts/common.sh
source "$repo/scripts/common.sh"
# shellcheck source=tests/setup/check.sh
source "$repo/tests/setup/check.sh"
cached() { grep -qxF "$2" "$1/CMakeCache.txt" || { echo "  not in the cache: $2"; false; }; }

# --- configure_build
dir=$work/build-test
cmake -S "$repo" -B "$dir" -G "Unix Makefiles" -DQUAVIX_TESTS=OFF > /dev/null 2>&1
reconfigure() { configure_build "$dir" -DQUAVIX_TESTS=ON > "$work/out" 2>&1 || { cat "$work/out"; false; }; }
check "a directory configured with Makefiles and no tests is configured again" reconfigure
check "... for Ninja" cached "$dir" "CMAKE_GENERATOR:INTERNAL=Ninja"
check "... with the tests on" cached "$dir" "QUAVIX_TESTS:BOOL=ON"

sed -i "s|^CMAKE_HOME_DIRECTORY:INTERNAL=.*|CMAKE_HOME_DIRECTORY:INTERNAL=$work/elsewhere|" "$dir/CMakeCache.txt"
check "a directory configured for another source tree is configured again" reconfigure
check "... for this one" cached "$dir" "CMAKE_HOME_DIRECTORY:INTERNAL=$repo"

warned() { ! configure_build "$dir" -DQUAVIX_WERROR=ON -DQUAVIX_NO_SUCH_OPTION=1 > "$work/out" 2>&1; }
check "with warnings as errors, a CMake warning fails the configure" warned
check "... saying so" grep -q "configure warned" "$work/out"
tolerated() { configure_build "$dir" -DQUAVIX_NO_SUCH_OPTION=1 > "$work/out" 2>&1; }
check "without, it does not" tolerated

# --- wav_description
le() {  # value, bytes: little-endian bytes
  local v=$1 n=$2 i
  for ((i = 0; i < n; i++)); do printf "\\x$(printf %02x $(((v >> (8 * i)) & 255)))"; done
}
wav() {  # file, rate, channels, bits, data bytes, extra chunk before the data (yes/no)
  local file=$1 rate=$2 channels=$3 bits=$4 bytes=$5 extra=$6
  {
    printf 'RIFF'; le $((36 + bytes)) 4; printf 'WAVE'
    printf 'fmt '; le 16 4; le 1 2; le "$channels" 2; le "$rate" 4
    le $((rate * channels * bits / 8)) 4; le $((channels * bits / 8)) 2; le "$bits" 2
    # An odd-sized chunk is followed by a pad byte.
    [ "$extra" = yes ] && { printf 'LIST'; le 5 4; printf 'INFO!\0'; }
    printf 'data'; le "$bytes" 4; head -c "$bytes" /dev/zero
  } > "$file"
}
describes() {  # file, expected
  local got
  got=$(wav_description "$1" 2> /dev/null)
  [ "$got" = "$2" ] || { echo "  got '$got', want '$2'"; false; }
}
wav "$work/stereo.wav" 48000 2 16 $((48000 * 4 * 99 + 48000 * 4 * 84 / 100)) yes
check "a stereo WAV with a chunk before its data" describes "$work/stereo.wav" "1:39.84, 48000 Hz 16-bit stereo"
wav "$work/mono.wav" 8000 1 16 16000 no
check "a mono WAV" describes "$work/mono.wav" "0:01.00, 8000 Hz 16-bit mono"
printf 'not a wav file at all' > "$work/text.wav"
refuses() { ! wav_description "$1" > /dev/null 2>&1; }
check "a file that is no WAV is not described" refuses "$work/text.wav"
head -c 30 "$work/mono.wav" > "$work/cut.wav"
check "nor a WAV cut inside its header" refuses "$work/cut.wav"

# --- listen_command
mkdir -p "$work/with-play" "$work/no-player"
ln -s "$(type -P true)" "$work/with-play/play"
listen() {  # PATH, file, expected
  local got
  got=$(PATH=$1 listen_command "$2")
  [ "$got" = "$3" ] || { echo "  got '$got', want '$3'"; false; }
}
check "an installed player is named, the path quoted for the shell" \
  listen "$work/with-play" "/tmp/a b.wav" 'play /tmp/a\ b.wav'
check "with none, aplay and its package" \
  listen "$work/no-player" "/tmp/demo.wav" "aplay /tmp/demo.wav    (aplay is in Debian's alsa-utils package)"

check_summary scripts
