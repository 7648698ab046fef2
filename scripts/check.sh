#!/usr/bin/env bash
# Installs what is missing, builds zek and its tests, lints the sources with
# clang-tidy (warnings are errors), and runs every test: once on the release
# build, and once more on a build with AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
bash scripts/deps.sh
bash scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
bash scripts/lint.sh "$build"
ctest --test-dir "$build" --output-on-failure -j 2
bash scripts/build.sh "$build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DZEK_SANITIZE=ON >/dev/null
ctest --test-dir "$build-sanitize" --output-on-failure -j 2
