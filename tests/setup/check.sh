# SPDX-License-Identifier: MIT
# The pass/fail bookkeeping of the set-up tests: `check DESCRIPTION COMMAND...` runs the command
# and prints one line for it; `check_summary NAME` prints the counts and fails if any check did.
passed=0 failed=0

check() {  # description, command...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok - $what"
  else
    failed=$((failed + 1))
    echo "FAILED - $what"
  fi
}

check_summary() {  # name
  echo "$1: $passed passed, $failed failed"
  [ "$failed" = 0 ]
}
