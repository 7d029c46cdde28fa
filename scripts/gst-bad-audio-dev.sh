#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Makes the GStreamer plugin buildable without Debian's libgstreamer-plugins-bad1.0-dev, whose
# dependencies (OpenCV and through it FFmpeg, Qt, VTK, GDAL: some 300 packages) the plugin does
# not use. The plugin needs only one header of that package and the library of the installed
# runtime package libgstreamer-plugins-bad1.0-0. This unpacks the development package of the
# same version into DIR (default: build-deps/gst-bad-audio) and writes a pkg-config file there
# for gstreamer-bad-audio-1.0 that points at its headers and the system's runtime library;
# gst/CMakeLists.txt looks there when pkg-config does not know the module. Needs no root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:-$root/build-deps/gst-bad-audio}

if pkg-config --exists gstreamer-bad-audio-1.0 2>/dev/null; then
  exit 0  # the development package is installed
fi
version=$(dpkg-query -W -f='${Version}' libgstreamer-plugins-bad1.0-0 2>/dev/null || true)
if [ -z "$version" ]; then
  echo "gst-bad-audio-dev.sh: libgstreamer-plugins-bad1.0-0 is not installed" >&2
  exit 1
fi
if [ -f "$dest/pkgconfig/gstreamer-bad-audio-1.0.pc" ] && [ "$(cat "$dest/version" 2>/dev/null)" = "$version" ]; then
  exit 0
fi

libdir=$(dirname "$(dpkg -L libgstreamer-plugins-bad1.0-0 | grep -m1 '/libgstbadaudio-1\.0\.so\.0$')")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sandbox=()
[ "$(id -u)" -eq 0 ] && sandbox=(-o APT::Sandbox::User=root)  # its own user could not write here
(cd "$work" && apt-get download -q "${sandbox[@]}" "libgstreamer-plugins-bad1.0-dev=$version" > /dev/null)
rm -rf "$dest"
mkdir -p "$dest/pkgconfig" "$dest/lib"
dpkg-deb -x "$work"/libgstreamer-plugins-bad1.0-dev_*.deb "$work/tree"
mkdir -p "$dest/include/gstreamer-1.0/gst"
cp -r "$work/tree/usr/include/gstreamer-1.0/gst/audio" "$dest/include/gstreamer-1.0/gst/"
ln -s "$libdir/libgstbadaudio-1.0.so.0" "$dest/lib/libgstbadaudio-1.0.so"
upstream=${version%%-*}
upstream=${upstream#*:}
cat > "$dest/pkgconfig/gstreamer-bad-audio-1.0.pc" <<EOF
prefix=$dest
includedir=\${prefix}/include
libdir=\${prefix}/lib

Name: gstreamer-bad-audio-1.0
Description: Bad audio library for GStreamer elements (headers unpacked from libgstreamer-plugins-bad1.0-dev $version)
Version: $upstream
Requires: gstreamer-1.0 >= $upstream, gstreamer-base-1.0 >= $upstream
Requires.private: gstreamer-audio-1.0 >= $upstream
Libs: -L\${libdir} -Wl,-rpath-link,$libdir -lgstbadaudio-1.0
Cflags: -I\${includedir}/gstreamer-1.0
EOF
echo "$version" > "$dest/version"
echo "gst-bad-audio-dev.sh: headers of libgstreamer-plugins-bad1.0-dev $version in $dest"
