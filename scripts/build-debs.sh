#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages libzumbel1, libzumbel-dev, quavix and gstreamer1.0-zumbel:
# installs what building them needs (scripts/packages/deb.list), exports the tree (the files
# git tracks, as they are in the working tree, and new ones it does not ignore), builds the
# binary packages there with `dpkg-buildpackage -us -uc -b`, puts the .deb, .changes and
# .buildinfo files into build-debs/, and checks them and the source package with
# `lintian --fail-on error,warning`. Needs no network beyond the installer's.
#
#   build-debs.sh           build and check
#   build-debs.sh --test    then run the packages' autopkgtest (debian/tests) against them,
#                           on this machine (autopkgtest's null runner): the packages and the
#                           tests' dependencies are installed for it, and the four packages
#                           are purged again afterwards unless they were installed before.
#                           Needs root or sudo.
#
# DEB_BUILD_OPTIONS is passed on (nocheck skips the tests of the build; parallel=N defaults to
# the number of processors). The full output goes to build-debs/*.log.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
me=build-debs
packages=(libzumbel1 libzumbel-dev quavix gstreamer1.0-zumbel)

run_tests=0
case "${1:-}" in
  --test) run_tests=1 ;;
  "") ;;
  *) echo "usage: $me [--test]" >&2; exit 2 ;;
esac
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if [ $run_tests = 1 ] && ! command -v sudo > /dev/null; then
    echo "$me: --test installs the packages for autopkgtest, which needs root or sudo" >&2
    exit 1
  fi
  sudo=(sudo)
fi

bash scripts/install-deps.sh deb

# The package's version is the project's.
project_version=$(sed -n 's/^project(quavix VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
package_version=$(dpkg-parsechangelog -S Version)
if [ "$project_version" != "$package_version" ]; then
  echo "$me: debian/changelog is at $package_version, the project at $project_version;" \
    "add a changelog entry for $project_version" >&2
  exit 1
fi

out=$root/build-debs
rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d "$out/.work.XXXXXX")
source_dir=$work/quavix-$package_version

# The export: what git tracks and what it would add, never build directories or other ignored
# files. Outside a git checkout, everything but the build directories.
mkdir -p "$source_dir"
if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -xf - -C "$source_dir"
else
  tar --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$source_dir"
fi
echo "$me: exported the tree to $source_dir"

# The source package, for lintian to check debian/ as a whole (the binary build does not look
# at the source).
(cd "$work" && dpkg-source --build "quavix-$package_version" > "$out/source.log" 2>&1) ||
  { cat "$out/source.log" >&2; exit 1; }

# A short progress from the build's output: its stages, every quarter of a compile, the
# tests' summary.
progress() {
  local line step shown
  while IFS= read -r line; do
    case "$line" in
      "   debian/rules override_dh_auto_configure") echo "  configuring" ;;
      "   debian/rules override_dh_auto_build") echo "  compiling"; shown=-1 ;;
      "dh_auto_build --builddirectory="*) echo "  compiling the static library"; shown=-1 ;;
      "   debian/rules override_dh_auto_test") echo "  running the tests" ;;
      *"% tests passed, "*) echo "  $line" ;;
      "   debian/rules override_dh_auto_install") echo "  installing" ;;
      "   dh_builddeb"*) echo "  making the packages" ;;
      "["[0-9]*/[0-9]*"]"*)
        if [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
          step=$((BASH_REMATCH[1] * 4 / BASH_REMATCH[2]))
          if [ "$step" -gt "$shown" ]; then
            shown=$step
            echo "    ${BASH_REMATCH[1]}/${BASH_REMATCH[2]}"
          fi
        fi ;;
    esac
  done
}

jobs=$(nproc)
[[ " ${DEB_BUILD_OPTIONS:-} " == *" parallel="* ]] || export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=$jobs"
echo "$me: dpkg-buildpackage -us -uc -b (DEB_BUILD_OPTIONS=$DEB_BUILD_OPTIONS); full output in build-debs/build.log"
started=$SECONDS
status=0
(cd "$source_dir" && dpkg-buildpackage -us -uc -b) 2>&1 | tee "$out/build.log" | progress || status=$?
if [ $status != 0 ]; then
  echo "$me: dpkg-buildpackage failed (exit $status); the end of build-debs/build.log:" >&2
  tail -n 40 "$out/build.log" >&2
  exit $status
fi
echo "$me: built in $((SECONDS - started)) s"

mv "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$work"/*.dsc "$work"/*.tar.* "$out/"
changes=$(ls "$out"/*.changes)

# lintian: binary packages, .changes and .buildinfo, and the source package. Info tags are
# shown, not fatal.
echo "$me: lintian"
if ! lintian --fail-on error,warning --info --display-info "$changes" "$out"/*.dsc > "$out/lintian.log" 2>&1; then
  cat "$out/lintian.log" >&2
  echo "$me: lintian found errors or warnings" >&2
  exit 1
fi
sed 's/^/  /' "$out/lintian.log"
echo "$me: lintian: no error, no warning"

# The debug symbols apart, so that build-debs/*.deb are the four packages.
mkdir -p "$out/debug"
mv "$out"/*-dbgsym_*.*deb "$out/debug/" 2> /dev/null || true
(cd "$out" && ls -1 -- *.deb *.changes *.buildinfo *.dsc *.tar.* debug/* | sed 's/^/  /')

if [ $run_tests = 1 ]; then
  rm -rf "$source_dir"
  mkdir -p "$source_dir"
  tar -xf "$out"/*.tar.* -C "$work"
  before=$(dpkg-query -W -f='${binary:Package} ${db:Status-Status}\n' "${packages[@]}" 2> /dev/null |
    awk '$2 == "installed" {sub(/:.*/, "", $1); print $1}' || true)
  echo "$me: autopkgtest (null runner: on this machine); full output in build-debs/autopkgtest.log"
  status=0
  "${sudo[@]}" autopkgtest --no-built-binaries "$out"/*.deb "$source_dir" -- null \
    > "$out/autopkgtest.log" 2>&1 || status=$?
  # The summary, and the output of each test that failed.
  awk '/@@@@@@@@@@@@@@@@@@@@ summary/ {on = 1; next} on && /^autopkgtest \[/ {exit} on' "$out/autopkgtest.log" |
    sed 's/^/  /' | tee "$work/summary"
  for name in $(awk '$2 == "FAIL" {print $1}' "$work/summary"); do
    echo "$me: the output of $name:"
    sed -n "/test $name: \[---/,/test $name: ---\]/p" "$out/autopkgtest.log" | sed 's/^/    /'
  done
  installed_now=()
  for p in "${packages[@]}"; do
    grep -qx "$p" <<< "$before" || installed_now+=("$p")
  done
  if [ ${#installed_now[@]} -gt 0 ]; then
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "${installed_now[@]}" \
      >> "$out/autopkgtest.log" 2>&1 || true
  fi
  if [ $status != 0 ]; then
    echo "$me: autopkgtest failed (exit $status); see build-debs/autopkgtest.log" >&2
    exit $status
  fi
  echo "$me: autopkgtest passed"
fi
rm -rf "$work"
echo "$me: the packages are in build-debs/; install them with: sudo apt-get install ./build-debs/*.deb"
