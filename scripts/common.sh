# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the build and test scripts.

# configure_build DIR CMAKE-OPTION...
# Configures DIR for the checkout the script belongs to, whatever an earlier configure left
# there: a cache made for another generator or another source tree (a moved checkout) is
# dropped first, and the options given override the cached ones. Ninja is used where it is
# installed. cmake's output goes to DIR.configure.log and is shown only on failure. With
# -DQUAVIX_WERROR=ON among the options, a CMake warning fails the configure as well.
configure_build() {
  local dir=$1
  shift
  local source generator=() cache=$dir/CMakeCache.txt log=$dir.configure.log
  source=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  command -v ninja > /dev/null && generator=(-G Ninja)
  if [ -f "$cache" ]; then
    local want_generator="${generator[1]:-Unix Makefiles}"
    if ! grep -qxF "CMAKE_GENERATOR:INTERNAL=$want_generator" "$cache" ||
       ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$source" "$cache"; then
      echo "${dir##*/}: configured for another generator or source tree before; configuring afresh"
      rm -rf "$cache" "$dir/CMakeFiles"
    fi
  fi
  mkdir -p "$dir"
  if ! cmake -S "$source" -B "$dir" "${generator[@]}" "$@" > "$log" 2>&1; then
    cat "$log" >&2
    echo "${dir##*/}: configure failed (log: $log)" >&2
    return 1
  fi
  if [[ " $* " == *" -DQUAVIX_WERROR=ON "* ]] && grep -q '^CMake Warning' "$log"; then
    cat "$log" >&2
    echo "${dir##*/}: configure warned (log: $log)" >&2
    return 1
  fi
}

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
