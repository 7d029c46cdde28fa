#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CI: the Debian packages. Builds them, checks them with lintian and runs their autopkgtest
# (build-debs.sh --test); then installs all four as a user would, with apt from build-debs/,
# checks the programs, the development files and the GStreamer plugin from the system's own
# paths, and purges them again: nothing of theirs may be left in /usr, the MIME database
# included.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
me=ci-debs
packages=(libzumbel1 libzumbel-dev quavix gstreamer1.0-zumbel)
fail() { echo "$me: $*" >&2; exit 1; }
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
apt() { "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o Dpkg::Use-Pty=0 "$@"; }

for p in "${packages[@]}"; do
  ! dpkg-query -W -f='${db:Status-Status}' "$p" 2> /dev/null | grep -qx installed ||
    fail "$p is installed already; purge it first"
done

bash scripts/build-debs.sh --test

# The MIME and desktop databases are the triggers' business: no maintainer script of ours
# touches them.
for deb in build-debs/*.deb; do
  ! dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - --wildcards '*inst' '*rm' 2> /dev/null |
    grep -E 'update-(mime|desktop)-database' || fail "${deb##*/}: a maintainer script updates a desktop database"
done

echo "$me: apt-get install ./build-debs/*.deb"
apt install --no-install-recommends ./build-debs/*.deb > build-debs/install.log 2>&1 ||
  { cat build-debs/install.log >&2; fail "the packages do not install"; }
files=$(dpkg -L "${packages[@]}" | while IFS= read -r f; do if [ ! -d "$f" ]; then echo "$f"; fi; done)

# From the system's paths alone.
env -u PKG_CONFIG_PATH -u GST_PLUGIN_PATH -u LD_LIBRARY_PATH bash -euo pipefail -c '
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  for program in quavix-render quavix-play quavix-defaults; do
    [ "$(command -v "$program")" = "/usr/bin/$program" ] || { echo "$program is not /usr/bin/$program"; exit 1; }
    [ -f "/usr/share/man/man1/$program.1.gz" ] || { echo "no man page for $program"; exit 1; }
  done
  quavix-render --info | grep -qx "Title: *Lanternfish"
  quavix-render --quiet --seconds 1 -o /tmp/ci-debs-demo.wav --force && rm -f /tmp/ci-debs-demo.wav
  quavix-play --help > /dev/null
  quavix-defaults status hvl | grep -q "^hvl	"
  [ "$(pkg-config --modversion zumbel)" = 1.0.0 ] || { echo "pkg-config --modversion zumbel: $(pkg-config --modversion zumbel)"; exit 1; }
  sh tests/player/exported_symbols.sh "/usr/lib/$multiarch/libzumbel.so.1" > /dev/null
  registry=$(mktemp)
  GST_REGISTRY=$registry gst-inspect-1.0 zumbel | grep -Eq "Filename +(/usr)?/lib/$multiarch/gstreamer-1.0/libgstzumbel.so"
  rm -f "$registry"
  # The triggers of shared-mime-info and desktop-file-utils brought their databases up to date.
  grep -q "audio/x-hvl" /usr/share/mime/types
  if command -v update-desktop-database > /dev/null; then
    grep -q "audio/x-hvl=.*quavix-play.desktop" /usr/share/applications/mimeinfo.cache
  fi
' || fail "the installed packages do not work from the system's paths"
echo "$me: installed: the programs, pkg-config, the library's exports and the plugin work from the system's paths"

echo "$me: apt-get purge"
apt purge "${packages[@]}" > build-debs/purge.log 2>&1 || { cat build-debs/purge.log >&2; fail "purge failed"; }
left=$(while IFS= read -r f; do if [ -e "$f" ] || [ -L "$f" ]; then echo "$f"; fi; done <<< "$files")
[ -z "$left" ] || fail "left after the purge:"$'\n'"$left"
! grep -q "audio/x-hvl" /usr/share/mime/types || fail "the MIME database still knows audio/x-hvl"
if [ -f /usr/share/applications/mimeinfo.cache ]; then
  ! grep -q "quavix-play.desktop" /usr/share/applications/mimeinfo.cache ||
    fail "the desktop database still names quavix-play.desktop"
fi
echo "$me: purged; nothing of the packages is left ($(wc -l <<< "$files") files checked)"
echo "$me: passed in $((SECONDS - started)) s"
