#!/bin/bash
# SPDX-License-Identifier: MIT
# Installs the build into a temporary prefix, checks what landed there, then builds a small
# host program against it twice (pkg-config, CMake package) and runs both on the demo module.
# Usage: packaging_test.sh BUILD_DIR HOST_SOURCE_DIR DEMO_MODULE LIBDIR C_COMPILER GENERATOR [CFLAGS]
set -euo pipefail
build=$1 host_source=$2 demo=$3 libdir=$4 cc=$5 generator=$6 host_flags=${7:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "packaging test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" > "$work/install.log"

# The library under its SONAME, with the development link beside it.
[[ -f $prefix/$libdir/libzumbel.so.1.0.0 ]] || fail "libzumbel.so.1.0.0 not installed"
[[ $(readlink "$prefix/$libdir/libzumbel.so.1") == libzumbel.so.1.0.0 ]] || fail "libzumbel.so.1 link"
[[ $(readlink "$prefix/$libdir/libzumbel.so") == libzumbel.so.1 ]] || fail "libzumbel.so link"
soname=$(objdump -p "$prefix/$libdir/libzumbel.so.1.0.0" | awk '$1 == "SONAME" {print $2}')
[[ $soname == libzumbel.so.1 ]] || fail "SONAME is '$soname'"
for f in include/zumbel/zumbel.h "$libdir/pkgconfig/zumbel.pc" "$libdir/cmake/zumbel/zumbelConfig.cmake" \
         bin/quavix-render share/man/man1/quavix-render.1 share/doc/quavix/LICENSE; do
  [[ -e $prefix/$f ]] || fail "$f not installed"
done
grep -qx 'License: MIT' "$prefix/$libdir/pkgconfig/zumbel.pc" || fail "zumbel.pc does not state the licence"

export LD_LIBRARY_PATH=$prefix/$libdir

# 1. pkg-config
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[[ $(pkg-config --modversion zumbel) == 1.0.0 ]] || fail "pkg-config version"
# shellcheck disable=SC2086
"$cc" $host_flags -std=c11 -Wall -Wextra -Werror -o "$work/host-pkgconfig" "$host_source/host.c" \
  $(pkg-config --cflags --libs zumbel)
"$work/host-pkgconfig" "$demo" > "$work/pkgconfig.out"

# 2. find_package(zumbel)
cmake -S "$host_source" -B "$work/host-build" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="$host_flags" -DCMAKE_PREFIX_PATH="$prefix" > "$work/host-configure.log"
cmake --build "$work/host-build" > "$work/host-build.log"
"$work/host-build/host" "$demo" > "$work/cmake.out"

cat "$work/pkgconfig.out"
cmp -s "$work/pkgconfig.out" "$work/cmake.out" || fail "the two hosts disagree: $(cat "$work/cmake.out")"

# The hosts play as long as the installed quavix-render says one play lasts.
frames=$("$prefix/bin/quavix-render" --json "$demo" | sed -n 's/.*"duration_frames": \([0-9]*\).*/\1/p')
grep -q "frames=$((frames * 960)) " "$work/pkgconfig.out" || fail "host frames differ from --info ($frames x 960)"
grep -q "title=Lanternfish " "$work/pkgconfig.out" || fail "host does not see the title"
