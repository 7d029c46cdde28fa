#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CI: libzumbel as other programs embed it. A small C host (tests/embed/host.c) is built
#   1. against the installed shared library through pkg-config,
#   2. against the installed static library through pkg-config --static,
#   3. with the source tree added to its own CMake project (add_subdirectory),
# and through the CMake package, with a shared and a static build installed side by side. Each
# must render the demo's first second exactly as the installed quavix-render does. On the way:
# a library-only configure looks up no host's dependency, the static library offers a host's
# linker the eight exports and nothing else, and the embedded tree builds only the library and
# adds nothing to the embedding project's tests or install.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/common.sh
jobs=${BUILD_JOBS:-$(nproc)}
cc=${CC:-cc}
started=$SECONDS

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "ci-embed: $*" >&2; exit 1; }
demo=$root/demo/lanternfish.hvl
no_hosts=(-DQUAVIX_BUILD_PLAY=OFF -DQUAVIX_BUILD_GST=OFF -DQUAVIX_BUILD_DEFAULTS=OFF
          -DQUAVIX_TESTS=OFF -DQUAVIX_BENCH=OFF -DQUAVIX_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
host_flags=(-std=c11 -Wall -Wextra -Wpedantic -Werror)
needs_libzumbel() { readelf -d "$1" | grep -q 'NEEDED.*\[libzumbel\.so\.1\]'; }
same_as_render() {  # name of the host's output
  cmp "$work/reference.raw" "$work/$1.raw" || fail "$1: the host's first second differs from quavix-render's"
  echo "ci-embed: $1: the first second equals quavix-render's"
}

# The shared library with quavix-render, installed; the render is the reference.
echo "ci-embed: the shared library and quavix-render"
configure_build "$work/shared" "${no_hosts[@]}" -DBUILD_SHARED_LIBS=ON -DQUAVIX_BUILD_RENDER=ON \
  -DQUAVIX_REQUIRE_HOSTS=ON
cmake --build "$work/shared" -j"$jobs" > "$work/shared.build.log" || { cat "$work/shared.build.log"; false; }
cmake --install "$work/shared" --prefix "$work/shared-prefix" > /dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$work/shared/CMakeCache.txt")
"$work/shared-prefix/bin/quavix-render" "$demo" --seconds 1 --quiet -o "$work/reference.raw"
[ "$(stat -c %s "$work/reference.raw")" = 192000 ] || fail "quavix-render wrote no second at 48000 Hz"

# 1. Shared, through pkg-config.
export PKG_CONFIG_PATH=$work/shared-prefix/$libdir/pkgconfig
# shellcheck disable=SC2046
"$cc" "${host_flags[@]}" tests/embed/host.c -o "$work/host-shared" $(pkg-config --cflags --libs zumbel) \
  -Wl,-rpath,"$work/shared-prefix/$libdir"
needs_libzumbel "$work/host-shared" || fail "the pkg-config host does not load libzumbel.so.1"
"$work/host-shared" "$demo" "$work/shared.raw"
same_as_render shared

# The library alone: C++ compiler and CMake, nothing of the hosts.
echo "ci-embed: the static library alone"
configure_build "$work/static" "${no_hosts[@]}" -DBUILD_SHARED_LIBS=OFF -DQUAVIX_BUILD_RENDER=OFF
cache_deps=$(grep -v '^//' "$work/static/CMakeCache.txt" | grep -Ei 'sndfile|flac|glib|gio|sdl|gstreamer|pkg_?config' || true)
[ -z "$cache_deps" ] || fail "the library-only configure looked up host dependencies:"$'\n'"$cache_deps"
cmake --build "$work/static" -j"$jobs" > "$work/static.build.log" || { cat "$work/static.build.log"; false; }
built=$(cd "$work/static" && find . -name '*.a' -o -name '*.so*' -o -type f -perm -u+x ! -name '*.sh' | grep -v CMakeFiles | sort)
[ "$built" = ./player/libzumbel.a ] || fail "the library-only build made more than libzumbel.a:"$'\n'"$built"
cmake --install "$work/static" --prefix "$work/static-prefix" > /dev/null
sh tests/player/exported_symbols.sh "$work/static-prefix/$libdir/libzumbel.a"

# 2. Static, through pkg-config --static.
export PKG_CONFIG_PATH=$work/static-prefix/$libdir/pkgconfig
# shellcheck disable=SC2046
"$cc" "${host_flags[@]}" tests/embed/host.c -o "$work/host-static" $(pkg-config --cflags --static --libs zumbel)
! needs_libzumbel "$work/host-static" || fail "the static host loads libzumbel.so.1"
"$work/host-static" "$demo" "$work/static.raw"
same_as_render static

# 3. The source tree inside another project.
echo "ci-embed: the source tree in another project (add_subdirectory)"
cmake -S tests/embed -B "$work/embedded" -DQUAVIX_SOURCE_DIR="$root" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="${host_flags[*]}" > "$work/embedded.configure.log" 2>&1 ||
  { cat "$work/embedded.configure.log"; false; }
cache_deps=$(grep -v '^//' "$work/embedded/CMakeCache.txt" | grep -Ei 'sndfile|flac|glib|gio|sdl|gstreamer|pkg_?config|gtest|benchmark' || true)
[ -z "$cache_deps" ] || fail "embedded, the configure looked up dependencies:"$'\n'"$cache_deps"
cmake --build "$work/embedded" -j"$jobs" > "$work/embedded.build.log" || { cat "$work/embedded.build.log"; false; }
built=$(cd "$work/embedded" && find . -name '*.a' -o -name '*.so*' -o -type f -perm -u+x | grep -v CMakeFiles | sort)
[ "$built" = $'./host\n./quavix/player/libzumbel.a' ] || fail "embedded, more was built than the host and libzumbel.a:"$'\n'"$built"
tests=$(cd "$work/embedded" && ctest -N | sed -n 's/^ *Test *#[0-9]*: //p')
[ "$tests" = host-usage ] || fail "embedded, the project's tests are not its own alone:"$'\n'"$tests"
DESTDIR=$work/embedded-install cmake --install "$work/embedded" --prefix /opt/host > /dev/null
installed=$(cd "$work/embedded-install" && find . -type f | sort)
[ "$installed" = ./opt/host/bin/host ] || fail "embedded, the install holds more than the host:"$'\n'"$installed"
"$work/embedded/host" "$demo" "$work/embedded.raw"
same_as_render embedded

# The CMake package with both libraries in one prefix: shared unless asked for static.
echo "ci-embed: the CMake package, shared and static side by side"
cmake --install "$work/static" --prefix "$work/shared-prefix" > /dev/null
for kind in shared static; do
  on=ON
  [ $kind = static ] && on=OFF
  cmake -S tests/embed -B "$work/package-$kind" -DCMAKE_PREFIX_PATH="$work/shared-prefix" \
    -Dzumbel_SHARED_LIBS=$on -DCMAKE_C_FLAGS="${host_flags[*]}" > "$work/package-$kind.log" 2>&1 &&
    cmake --build "$work/package-$kind" >> "$work/package-$kind.log" 2>&1 || { cat "$work/package-$kind.log"; false; }
  if [ $kind = shared ]; then
    needs_libzumbel "$work/package-$kind/host" || fail "find_package gave no shared library"
  else
    ! needs_libzumbel "$work/package-$kind/host" || fail "find_package gave no static library"
  fi
  "$work/package-$kind/host" "$demo" "$work/package-$kind.raw"
  same_as_render "package-$kind"
done
rm -rf "$work/package-default"
cmake -S tests/embed -B "$work/package-default" -DCMAKE_PREFIX_PATH="$work/shared-prefix" > /dev/null &&
  cmake --build "$work/package-default" > /dev/null
needs_libzumbel "$work/package-default/host" || fail "with both installed, find_package did not prefer the shared library"

echo "ci-embed: passed in $((SECONDS - started)) s"
