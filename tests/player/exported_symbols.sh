#!/bin/sh
# SPDX-License-Identifier: MIT
# Fails unless the shared library exports exactly the eight interface functions.
set -eu
lib="$1"
expected="hvl_quavix_abi_version
hvl_quavix_decode_frame
hvl_quavix_frames_per_tick
hvl_quavix_free
hvl_quavix_init
hvl_quavix_parse
hvl_quavix_song_end
hvl_quavix_subsongs"
actual=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort)
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ from the interface:"
  printf '%s\n' "$actual"
  exit 1
fi
echo "exactly the eight interface functions are exported"
