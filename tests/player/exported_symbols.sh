#!/bin/sh
# SPDX-License-Identifier: MIT
# Fails unless the library exports exactly the eight interface functions: the shared library
# in its dynamic symbol table, the static one as the global symbols it gives a host's linker.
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
case "$lib" in
  *.a) actual=$(nm -g --defined-only "$lib" | awk 'NF == 3 {print $NF}' | sort) ;;
  *) actual=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort) ;;
esac
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ from the interface:"
  printf '%s\n' "$actual"
  exit 1
fi
echo "exactly the eight interface functions are exported"
