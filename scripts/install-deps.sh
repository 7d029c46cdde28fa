#!/usr/bin/env bash
# Installs the Debian packages of one set and those it builds on: build (the main job), test
# (the test suite) or ci (sanitizer, fuzz and valgrind stages). Lists: scripts/packages/.
set -euo pipefail
set_name=${1:-build}
dir="$(dirname "$0")/packages"
case "$set_name" in
  build) lists=(build) ;;
  test) lists=(build test) ;;
  ci) lists=(build test ci) ;;
  *) echo "install-deps.sh: unknown set '$set_name' (build, test or ci)" >&2; exit 2 ;;
esac
packages=()
for list in "${lists[@]}"; do
  while read -r p; do packages+=("$p"); done < <(grep -v -e '^#' -e '^[[:space:]]*$' "$dir/$list.list")
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
