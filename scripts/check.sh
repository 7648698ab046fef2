#!/usr/bin/env bash
# Installs what is missing, builds zek and its tests, lints the sources with
# clang-tidy (warnings are errors), and runs every test: once on the release
# build, and once more on a build with AddressSanitizer and
# UndefinedBehaviorSanitizer; the tests of the work that runs in threads
# (unit, update, search, faults) run a third time under ThreadSanitizer.
# Ends with the counts of every test run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
. scripts/quietly.sh

bash scripts/deps.sh
echo "Building: release, sanitizers, ThreadSanitizer"
python=$(quietly bash scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo)
bash scripts/lint.sh "$build"
quietly bash scripts/build.sh "$build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DZEK_SANITIZE=ON >/dev/null
quietly bash scripts/build.sh "$build-tsan" -DCMAKE_BUILD_TYPE=Debug -DZEK_TSAN=ON >/dev/null
rm -rf "$build/results" "$build-sanitize/results" "$build-tsan/results"

status=0
ctest --test-dir "$build" --output-on-failure -j 2 || status=1
ctest --test-dir "$build-sanitize" --output-on-failure -j 2 -E '^blackbox[.](packaging|completions)$' || status=1
ctest --test-dir "$build-tsan" --output-on-failure -j 2 -R '^(unit|blackbox[.](update|search|faults))$' || status=1
"$python" scripts/summary.py "$build" "$build-sanitize" "$build-tsan" || status=1
exit "$status"
