#!/usr/bin/env bash
# Installs everything the build, the tests, the fuzzers and the tools need on Debian 12.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config python3
  googletest libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev valgrind
  libglib2.0-dev libglib2.0-bin shared-mime-info xdg-utils desktop-file-utils
  libsndfile1-dev sox flac
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}"
