#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages of one set together with the sets it builds on:
#   build   building the library and the tools and rendering the demo tune (the main job)
#   test    the test suite, on top of build
#   ci      CI's sanitizer, fuzz and valgrind stages, on top of test
#   web     the WebAssembly build and its tests, on top of build
#   deb     building and testing the Debian packages (scripts/build-debs.sh), on top of build
# The sets are scripts/packages/SET.list: one package per line, '#' starts a comment.
# Recommended packages are never installed. When every package of the set is there, nothing
# runs and no root is needed. Otherwise it says what is missing and how large it is, shows a
# compact progress and keeps apt's and dpkg's full output in a log file that it names.
#
#   install-deps.sh [SET]           install what SET needs (default: build)
#   install-deps.sh --list [SET]    print SET's packages, one per line, and install nothing
set -euo pipefail

me=install-deps
root=$(cd "$(dirname "$0")/.." && pwd)
lists_dir=$root/scripts/packages

list_only=0
if [ "${1:-}" = --list ]; then
  list_only=1
  shift
fi
set_name=${1:-build}
case "$set_name" in
  build) lists=(build) ;;
  test) lists=(build test) ;;
  ci) lists=(build test ci) ;;
  web) lists=(build web) ;;
  deb) lists=(build deb) ;;
  *) echo "$me: unknown set '$set_name' (build, test, ci, web or deb)" >&2; exit 2 ;;
esac

# The set's packages in list order, each once.
packages=()
declare -A seen=()
for list in "${lists[@]}"; do
  n=0
  while IFS= read -r line || [ -n "$line" ]; do
    n=$((n + 1))
    line=${line%%#*}
    line=${line#"${line%%[![:space:]]*}"}
    line=${line%"${line##*[![:space:]]}"}
    [ -z "$line" ] && continue
    if ! [[ $line =~ ^[a-z0-9][a-z0-9+.-]+(:[a-z0-9-]+)?$ ]]; then
      echo "$me: scripts/packages/$list.list line $n: '$line' is not one package name" >&2
      exit 2
    fi
    [ -n "${seen[$line]:-}" ] && continue
    seen[$line]=1
    packages+=("$line")
  done < "$lists_dir/$list.list"
done

if [ $list_only = 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

if ! command -v dpkg-query > /dev/null || ! command -v apt-get > /dev/null; then
  echo "$me: not a Debian system (no apt-get); make sure the equivalents of these are installed:" \
    "${packages[*]}" >&2
  exit 0
fi

# What is not installed yet.
declare -A installed=()
while read -r name status; do
  [ "$status" = installed ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2> /dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[${p%%:*}]:-}" ] || missing+=("$p")
done
sudo=()
if [ ${#missing[@]} -eq 0 ]; then
  echo "$me: the $set_name set is installed (${#packages[@]} packages)"
  exit 0
fi

apt_options=(--no-install-recommends -o DPkg::Lock::Timeout=120 -o Dpkg::Use-Pty=0)

# One line on the size of the install, from apt's own plan: packages it adds, what it fetches,
# the disk space it takes. Empty when apt cannot plan (no package lists yet).
plan_summary() {
  local plan count upgraded get disk
  plan=$(LC_ALL=C apt-get install --print-uris -y "${apt_options[@]}" "${missing[@]}" 2> /dev/null) || return 0
  count=$(sed -n 's/.* \([0-9][0-9]*\) newly installed.*/\1/p' <<< "$plan")
  upgraded=$(sed -n 's/^\([0-9][0-9]*\) upgraded.*/\1/p' <<< "$plan")
  get=$(sed -n 's/^Need to get \(.*\) of archives\./\1/p' <<< "$plan")
  disk=$(sed -n 's/^After this operation, \(.*\) of additional disk space.*/\1/p' <<< "$plan")
  [ -n "$count" ] || return 0
  local text="$count packages with their dependencies"
  [ "${upgraded:-0}" != 0 ] && text+=" (and $upgraded upgraded)"
  [ -n "$get" ] && text+=", $get to download"
  [ -n "$disk" ] && text+=", $disk on disk"
  echo "$text"
}

if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo > /dev/null; then
    summary=$(plan_summary)
    {
      echo "$me: installing needs root, and sudo is not available."
      echo "Missing for the $set_name set: ${missing[*]}${summary:+ ($summary)}."
      echo "Run as root:"
      echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}"
      echo "then run this command again."
    } >&2
    exit 1
  fi
  sudo=(sudo)
fi

# The log goes beside the build directories, or to a temporary file where that cannot be written.
log=$root/build-logs/install-deps-$set_name.log
if ! { mkdir -p "${log%/*}" && : > "$log"; } 2> /dev/null; then
  log=$(mktemp "${TMPDIR:-/tmp}/quavix-install-deps-$set_name.XXXXXX.log")
fi

fail() {  # status, what failed
  echo "$me: $2 failed (exit $1); the end of $log:" >&2
  tail -n 25 "$log" >&2
  exit "$1"
}

apt() {
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "$@"
}

start=$SECONDS
echo "$me: ${#missing[@]} of the ${#packages[@]} packages of the $set_name set are missing;" \
  "updating the package lists${sudo:+ (with sudo)}"
# A source that cannot be reached need not stop the install: what the set needs may well come
# from the others. apt-get install says so if it does.
if ! apt update -q >> "$log" 2>&1; then
  echo "$me: apt-get update reported errors (see $log); going on with the package lists there are" >&2
fi
summary=$(plan_summary)
echo "$me: installing ${missing[*]}${summary:+ ($summary)}"

# apt's status lines (APT::Status-Fd) drive a compact progress; everything else goes to the log.
# On a terminal the progress is one line rewritten in place, elsewhere a line per fifth.
# The status lines come on a descriptor of their own: with them on standard output and no pty,
# apt hands the maintainer scripts a standard output nobody reads, and any package whose script
# prints something (GStreamer's, fontconfig's) fails to configure.
progress() {
  local kind item percent message phase shown=-1 step text last=
  local tty=0
  [ -t 1 ] && tty=1
  while IFS= read -r line; do
    case "$line" in
      dlstatus:* | pmstatus:* | pmerror:*) ;;
      *) continue ;;
    esac
    IFS=: read -r kind item percent message <<< "$line"
    case "$kind" in
      dlstatus) phase=downloading ;;
      pmstatus) phase=installing ;;
      pmerror) printf '\n%s: dpkg: %s: %s\n' "$me" "$item" "$message" >&2; continue ;;
    esac
    percent=${percent%%.*}
    if [ $tty = 1 ]; then
      printf -v text '  %-11s %3d%%  %s' "$phase" "$percent" "${message:0:50}"
      [ "$text" = "$last" ] || printf '\r\033[K%s' "$text"
      last=$text
    else
      step=$(( (percent / 20) * 20 ))
      [ "$phase" = installing ] && step=$((step + 1000))
      if [ $step -gt $shown ]; then
        shown=$step
        printf '  %-11s %3d%%  %s\n' "$phase" "$percent" "$message"
      fi
    fi
  done
  [ $tty = 1 ] && printf '\r\033[K'
  return 0
}

status=0
# The descriptors are set up behind sudo, which closes all but the first three.
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive bash -c 'exec apt-get "$@" 3>&1 >> "$0" 2>&1' \
  "$log" install -y -q "${apt_options[@]}" -o APT::Status-Fd=3 "${missing[@]}" |
  progress || status=$?
[ $status = 0 ] || fail $status "apt-get install"
echo "$me: installed in $((SECONDS - start)) s; apt's full output: $log"
