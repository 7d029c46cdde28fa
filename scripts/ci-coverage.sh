#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds everything with gcc's coverage instrumentation in its own build directory, runs the
# whole test suite and prints the line, function and branch coverage of the shipped code
# (everything outside tests/, fuzz/, bench/ and the build directories) per directory, with the
# total. The counters are updated atomically: the thread test renders on several threads at
# once, and plain counters would lose counts. There is no threshold: only a failing test or
# build fails the script.
#
#   scripts/ci-coverage.sh            (build directory: build-ci-coverage, or $COVERAGE_BUILD_DIR)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${COVERAGE_BUILD_DIR:-$root/build-ci-coverage}
jobs=${BUILD_JOBS:-2}
source "$root/scripts/common.sh"
bash "$root/scripts/install-deps.sh" ci

start=$SECONDS
# Counts from an earlier run would add to this one's. (The build runs the demo-tune composer,
# so counts appear during the build too.)
if [ -d "$build" ]; then find "$build" -name '*.gcda' -delete; fi
flags="--coverage -fprofile-update=atomic"
configure_build "$build" -DCMAKE_BUILD_TYPE=Debug -DQUAVIX_BENCH=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=--coverage -DCMAKE_SHARED_LINKER_FLAGS=--coverage
cmake --build "$build" -j "$jobs"
echo "ci-coverage: built in $((SECONDS - start)) s"

tests=$SECONDS
ctest --test-dir "$build" -j "$jobs" --output-on-failure
echo "ci-coverage: tests ran in $((SECONDS - tests)) s"

summary=$build/coverage-summary.json
# CMake's compiler checks are compiled with the flags too; their objects are no source of ours.
(cd "$root" && gcovr --root "$root" --object-directory "$build" --exclude-directories '.*/CMakeFiles/[0-9.]+' \
  --exclude "$root/tests/" --exclude "$root/fuzz/" --exclude "$root/bench/" --exclude "$root/build[^/]*/" \
  --exclude-unreachable-branches --exclude-throw-branches --json-summary "$summary" > /dev/null)

python3 - "$summary" <<'EOF'
import json, os, sys
from collections import defaultdict

files = json.load(open(sys.argv[1]))["files"]
kinds = [("line", "lines"), ("function", "functions"), ("branch", "branches")]
dirs = defaultdict(lambda: defaultdict(int))
for f in files:
    d = os.path.dirname(f["filename"]) or "."
    for kind, _ in kinds:
        for key in (kind + "_covered", kind + "_total"):
            dirs[d][key] += f[key]
            dirs["total"][key] += f[key]

def cell(counts, kind):
    total = counts[kind + "_total"]
    if total == 0:
        return f"{'-':>20}"
    return f"{100.0 * counts[kind + '_covered'] / total:6.1f}% {counts[kind + '_covered']:>6}/{total:<6}"

width = max(len(d) for d in dirs)
print(f"ci-coverage: {'directory':<{width}}  {'lines':>20}  {'functions':>20}  {'branches':>20}")
for d in sorted(k for k in dirs if k != "total") + ["total"]:
    print(f"ci-coverage: {d:<{width}}  " + "  ".join(f"{cell(dirs[d], kind):>20}" for kind, _ in kinds))
EOF
echo "ci-coverage: total $((SECONDS - start)) s"
