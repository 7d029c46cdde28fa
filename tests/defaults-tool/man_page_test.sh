#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installed man page of quavix-defaults: in place beside the other tools' pages, formatted
# without a warning, and telling every result field, exit status and message the program has.
#   man_page_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "man_page_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" > /dev/null
page=$(find "$prefix" -path '*/man1/quavix-defaults.1')
[[ -n $page ]] || fail "quavix-defaults.1 not installed"
[[ $(dirname "$page") == $(dirname "$(find "$prefix" -path '*/man1/quavix-render.1')") ]] ||
  fail "not beside quavix-render.1"

warnings=$(groff -man -ww -z -Tutf8 "$page" 2>&1)
[[ -z $warnings ]] || fail "groff warns: $warnings"

text=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -rLL=400n -rHY=0 -P-cbou "$page" 2>/dev/null)
for needle in "quavix-defaults status" "quavix-defaults set" "none" "OK" "ERR app-not-found" \
              "ERR no-uti" "ERR invalid-extension" "ERR timeout" "ERR macos-too-old" "EXIT STATUS" \
              "usage: quavix-defaults status|set …" \
              "usage: quavix-defaults set <appPath|bundleId> <ext...>" "unknown command:" \
              "mimeapps.list" "XDG_CURRENT_DESKTOP" "[Default Applications]"; do
  grep -qF -- "$needle" <<< "$text" || fail "does not mention '$needle'"
done
echo "man_page_test: quavix-defaults.1 installed and complete"
