# SPDX-License-Identifier: MIT
# Sourced by the build and test scripts.

# configure_build DIR CMAKE-OPTION...
# Configures DIR for the checkout the script belongs to, whatever an earlier configure left
# there: a cache made for another generator or another source tree (a moved checkout) is
# dropped first, and the options given override the cached ones. Ninja is used where it is
# installed. cmake's output goes to DIR.configure.log and is shown only on failure. With
# -DQUAVIX_WERROR=ON among the options, a CMake warning fails the configure as well.
configure_build() {
  local dir=$1
  shift
  local source generator=() cache=$dir/CMakeCache.txt log=$dir.configure.log
  source=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  command -v ninja > /dev/null && generator=(-G Ninja)
  if [ -f "$cache" ]; then
    local want_generator="${generator[1]:-Unix Makefiles}"
    if ! grep -qxF "CMAKE_GENERATOR:INTERNAL=$want_generator" "$cache" ||
       ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$source" "$cache"; then
      echo "${dir##*/}: configured for another generator or source tree before; configuring afresh"
      rm -rf "$cache" "$dir/CMakeFiles"
    fi
  fi
  mkdir -p "$dir"
  if ! cmake -S "$source" -B "$dir" "${generator[@]}" "$@" > "$log" 2>&1; then
    cat "$log" >&2
    echo "${dir##*/}: configure failed (log: $log)" >&2
    return 1
  fi
  if [[ " $* " == *" -DQUAVIX_WERROR=ON "* ]] && grep -q '^CMake Warning' "$log"; then
    cat "$log" >&2
    echo "${dir##*/}: configure warned (log: $log)" >&2
    return 1
  fi
}
