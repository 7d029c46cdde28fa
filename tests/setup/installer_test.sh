#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installer (scripts/install-deps.sh) and its package sets:
#   - each set holds the one before it (build in test, test in ci, build in deb), no package is
#     listed twice across build, test and ci, and apt knows every name;
#   - whatever it installs, it asks apt for no recommended package, says before installing what
#     is missing and how large it is, keeps apt's chatter in a log that it names, and fails
#     with the log's end when apt fails;
#   - without root and without sudo it fails with one message naming the missing packages and
#     the command to run, and runs no apt-get install; with sudo it installs through sudo; with
#     nothing missing it needs no root at all.
# apt-get, dpkg-query and sudo are replaced by stubs on PATH, so nothing gets installed. Run as
# root, the unprivileged cases run as the user nobody (setpriv); run as a user, they run as that
# user.
set -uo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
# shellcheck source=tests/setup/check.sh
source "$repo/tests/setup/check.sh"

# --- The sets, as the installer reads them.
for set in build test ci deb; do
  bash "$repo/scripts/install-deps.sh" --list "$set" > "$work/$set.set" || echo "cannot list the $set set"
done
subset() { [ -s "$work/$1.set" ] && [ -z "$(sort "$work/$1.set" | comm -23 - <(sort "$work/$2.set"))" ]; }
check "the build set is part of the test set" subset build test
check "the test set is part of the ci set" subset test ci
check "the build set is part of the deb set" subset build deb

listed_once() {
  local dups
  dups=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' "$repo"/scripts/packages/{build,test,ci}.list | sort | uniq -d)
  [ -z "$dups" ] || echo "  listed more than once: $dups"
  [ -z "$dups" ]
}
check "no package is listed twice across the lists" listed_once

known_to_apt() {
  local unknown=() p
  while read -r p; do
    LC_ALL=C apt-cache policy "$p" < /dev/null 2> /dev/null |
      grep -E '^  (Installed|Candidate): [^(]' > /dev/null || unknown+=("$p")
  done < <(sort -u "$work/ci.set" "$work/deb.set")
  [ ${#unknown[@]} -eq 0 ] || echo "  apt knows no package: ${unknown[*]}"
  [ ${#unknown[@]} -eq 0 ]
}
if command -v apt-cache > /dev/null; then
  check "apt knows every listed package" known_to_apt
fi

# --- The installer against stubs. A copy of it with the real lists, so its log lands in $work.
copy=$work/repo
mkdir -p "$copy/scripts"
cp -r "$repo/scripts/install-deps.sh" "$repo/scripts/packages" "$copy/scripts/"
stubs=$work/stubs
mkdir -p "$stubs"
cat > "$stubs/apt-get" << 'STUB'
#!/bin/bash
echo "$*" >> "$STUB_LOG"
case " $* " in
  *" --print-uris "*)
    printf '%s\n' "Reading package lists..." "0 upgraded, 42 newly installed, 0 to remove and 0 not upgraded." \
      "Need to get 12.3 MB of archives." "After this operation, 45.6 MB of additional disk space will be used." ;;
  *" update "*) echo "Hit:1 stub bookworm InRelease" ;;
  *" install "*)
    # Status lines go where APT::Status-Fd says; maintainer scripts write to standard output.
    status_fd=1
    [[ " $* " =~ " APT::Status-Fd="([0-9]+)" " ]] && status_fd=${BASH_REMATCH[1]}
    for i in $(seq 300); do echo "Unpacking stub-package-$i ..."; done
    echo "Setting up stub-package-1: a maintainer script's line" || exit 100
    printf '%s\n' "dlstatus:1:0:Retrieving file 1 of 2" "dlstatus:2:50:Retrieving file 2 of 2" \
      "pmstatus:cmake:20:Installing cmake" "pmstatus:cmake:90:Configuring cmake" >&"$status_fd"
    [ -n "${STUB_FAIL:-}" ] && { echo "E: stub failure"; exit 100; }
    ;;
esac
exit 0
STUB
cat > "$stubs/dpkg-query" << 'STUB'
#!/bin/bash
# dpkg-query -W [-f=FORMAT] PACKAGE...: every package asked for is installed
# (STUB_INSTALLED=all) or none is (dpkg-query's "no packages found", exit status 1).
format='${Package}\t${Version}\n'
names=()
for a in "$@"; do
  case "$a" in -f=* | --showformat=*) format=${a#*=} ;; -*) ;; *) names+=("$a") ;; esac
done
[ "${STUB_INSTALLED:-none}" = all ] || { echo "dpkg-query: no packages found matching ${names[0]}" >&2; exit 1; }
for name in "${names[@]}"; do
  line=${format//'${Package}'/${name%%:*}}
  line=${line//'${binary:Package}'/$name}
  line=${line//'${db:Status-Status}'/installed}
  line=${line//'${Status}'/install ok installed}
  line=${line//'${Version}'/1.0}
  printf '%b' "$line"
done
STUB
cat > "$stubs/sudo" << 'STUB'
#!/bin/bash
echo "sudo $*" >> "$STUB_LOG"
exec "$@"
STUB
chmod 755 "$stubs"/*
# The same system commands without sudo (and without the stub's), for the no-sudo cases.
nosudo=$work/nosudo
mkdir -p "$nosudo"
for dir in /usr/local/sbin /usr/local/bin /usr/sbin /usr/bin /sbin /bin; do
  for f in "$dir"/*; do
    [ -e "$f" ] || continue
    name=${f##*/}
    [ "$name" = sudo ] || [ -e "$nosudo/$name" ] || ln -s "$f" "$nosudo/$name"
  done
done
mkdir -p "$work/stubs-nosudo" && cp "$stubs/apt-get" "$stubs/dpkg-query" "$work/stubs-nosudo/"

as_user=()
if [ "$(id -u)" -eq 0 ]; then
  if command -v setpriv > /dev/null; then
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  else
    echo "note: no setpriv; the unprivileged cases run as root with the stubs only"
  fi
fi

run() {  # name, sudo|nosudo, privileged|user, installer arguments...
  local name=$1 path=$stubs:$PATH runner=()
  [ "$2" = nosudo ] && path=$work/stubs-nosudo:$nosudo
  [ "$3" = user ] && runner=("${as_user[@]}")
  shift 3
  : > "$work/$name.calls"
  chmod 666 "$work/$name.calls"
  (cd "$work" && "${runner[@]}" env PATH="$path" STUB_LOG="$work/$name.calls" \
    bash "$copy/scripts/install-deps.sh" "$@" > "$work/$name.out" 2> "$work/$name.err")
  echo $? > "$work/$name.status"
}

status_is() { [ "$(cat "$work/$1.status")" = "$2" ] || { echo "  exit status $(cat "$work/$1.status")"; cat "$work/$1.err"; false; }; }
has() { grep -qF -- "$2" "$work/$1" || { echo "  '$2' not in $1:"; sed 's/^/    /' "$work/$1"; false; }; }
lacks() { ! grep -qF -- "$2" "$work/$1" || { echo "  '$2' in $1"; false; }; }
installs() { grep -E '(^| )install ' "$work/$1.calls" | grep -v -e '--print-uris'; }

for set in build test ci; do
  STUB_INSTALLED=none run "root-$set" sudo privileged "$set"
  check "$set: installs as root" status_is "root-$set" 0
  no_recommends() { [ -n "$(installs "root-$1")" ] && ! installs "root-$1" | grep -qv -e '--no-install-recommends'; }
  check "$set: every apt-get install has --no-install-recommends" no_recommends "$set"
  asks_for_set() {
    local asked
    asked=$(installs "root-$1" | tr ' ' '\n' | grep -v -e '^-' -e '=' -e '^install$' | sort -u)
    [ "$asked" = "$(sort -u "$work/$1.set")" ] || { echo "  asked for: $asked"; false; }
  }
  check "$set: asks apt for exactly the set's packages" asks_for_set "$set"
done

check "before installing, one line with the missing packages and their size from apt's plan" \
  has root-build.out "install-deps: installing $(tr '\n' ' ' < "$work/build.set" | sed 's/ $//') (42 packages with their dependencies, 12.3 MB to download, 45.6 MB on disk)"
check "apt's and dpkg's chatter goes to the log" has root-build.out "apt's full output: $copy/build-logs/install-deps-build.log"
check "... which holds it" has repo/build-logs/install-deps-build.log "Unpacking stub-package-300"
check "... with what the maintainer scripts print" has repo/build-logs/install-deps-build.log \
  "Setting up stub-package-1: a maintainer script's line"
compact() { local n; n=$(wc -l < "$work/root-build.out"); [ "$n" -le 12 ] || { echo "  $n lines:"; cat "$work/root-build.out"; false; }; }
check "the progress is compact" compact
check "... and shows both phases" has root-build.out "installing"
check "... with the download" has root-build.out "downloading"

STUB_INSTALLED=none STUB_FAIL=1 run failing sudo privileged build
failing_status() { [ "$(cat "$work/failing.status")" != 0 ]; }
check "a failing apt-get fails the installer" failing_status
check "... showing the end of the log" has failing.err "E: stub failure"

# Without root.
STUB_INSTALLED=none run nosudo nosudo user build
check "no root, no sudo: exit status 1" status_is nosudo 1
check "... nothing on standard output" lacks nosudo.out "install"
nothing_out() { [ ! -s "$work/nosudo.out" ]; }
check "... standard output empty" nothing_out
check "... says root is needed" has nosudo.err "installing needs root, and sudo is not available"
check "... names the missing packages" has nosudo.err "Missing for the build set: $(tr '\n' ' ' < "$work/build.set" | sed 's/ $//')"
check "... with their size" has nosudo.err "(42 packages with their dependencies, 12.3 MB to download, 45.6 MB on disk)"
check "... gives the command to run" has nosudo.err "apt-get update && apt-get install --no-install-recommends $(tr '\n' ' ' < "$work/build.set" | sed 's/ $//')"
no_install() { [ -z "$(installs nosudo)" ] && ! grep -q '^update' "$work/nosudo.calls"; }
check "... and runs no apt-get install or update" no_install
one_message() { [ "$(grep -c 'install-deps' "$work/nosudo.err")" = 1 ] && ! grep -qi 'command not found' "$work/nosudo.err"; }
check "... in one message" one_message

STUB_INSTALLED=all run complete nosudo user build
check "no root, nothing missing: exit status 0" status_is complete 0
no_apt() { [ ! -s "$work/complete.calls" ]; }
check "... without calling apt-get" no_apt

if [ ${#as_user[@]} -gt 0 ] || [ "$(id -u)" -ne 0 ]; then
  STUB_INSTALLED=none run with-sudo sudo user build
  check "no root, with sudo: installs" status_is with-sudo 0
  through_sudo() { grep -q '^sudo env DEBIAN_FRONTEND=noninteractive .*apt-get.* install ' "$work/with-sudo.calls"; }
  check "... through sudo" through_sudo
fi

bad_set() { bash "$repo/scripts/install-deps.sh" nonsense > /dev/null 2>&1; [ $? = 2 ]; }
check "an unknown set is a usage error" bad_set
echo "g++ cmake" >> "$copy/scripts/packages/test.list"
bad_line() {
  local err
  err=$(bash "$copy/scripts/install-deps.sh" --list test 2>&1 > /dev/null)
  grep -qF "test.list line $(wc -l < "$copy/scripts/packages/test.list"): 'g++ cmake' is not one package name" <<< "$err"
}
check "a line with two names is refused" bad_line

check_summary installer
