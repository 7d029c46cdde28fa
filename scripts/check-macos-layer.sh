#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Type-checks the macOS layer of quavix-defaults (defaults-tool/platform_macos.mm) on Linux with
# clang, as Objective-C++ with ARC and blocks, against tests/defaults-tool/macos-headers: the
# declarations of exactly the framework calls it makes, transcribed from Apple's documented
# signatures.
#
# What this proves: every call names a declared method or function with arguments of the
# declared types; blocks have the completion handler's signature; ARC accepts every bridge
# cast and ownership transfer; the C++ side compiles against the real core headers; the file
# uses no framework call that is not declared there.
# What it cannot prove: that the transcription matches the real SDK, that the calls behave as
# documented, availability and deprecation under the deployment target (the availability
# attributes are only checked for an Apple target, which needs the SDK), linking, or anything
# at run time. A build on a Mac remains the final word.
#
#   scripts/check-macos-layer.sh [clang++]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
clang=${1:-clang++}
if ! command -v "$clang" > /dev/null; then
  echo "check-macos-layer: $clang not found (Debian package clang)" >&2
  exit 1
fi
"$clang" -fsyntax-only -x objective-c++ -std=c++20 -fobjc-arc -fblocks -fobjc-runtime=macosx-11.0 \
  -Wall -Wextra -Werror \
  -I "$root/tests/defaults-tool/macos-headers" -I "$root/defaults-tool" \
  "$root/defaults-tool/platform_macos.mm"
echo "check-macos-layer: platform_macos.mm type-checks against the declared framework calls"
