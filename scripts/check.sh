#!/usr/bin/env bash
# Installs what is missing, builds zek and its tests, lints the sources with
# clang-tidy (warnings are errors), and runs every test: once on the release
# build, and once more on a build with AddressSanitizer and
# UndefinedBehaviorSanitizer; the tests of the work that runs in threads
# (unit, update, search, faults) run a third time under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
bash scripts/deps.sh
bash scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
bash scripts/lint.sh "$build"
ctest --test-dir "$build" --output-on-failure -j 2
bash scripts/build.sh "$build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DZEK_SANITIZE=ON >/dev/null
ctest --test-dir "$build-sanitize" --output-on-failure -j 2
bash scripts/build.sh "$build-tsan" -DCMAKE_BUILD_TYPE=Debug -DZEK_TSAN=ON >/dev/null
ctest --test-dir "$build-tsan" --output-on-failure -j 2 -R '^(unit|blackbox[.](update|search|faults))$'
