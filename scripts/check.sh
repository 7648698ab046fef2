#!/usr/bin/env bash
# Installs what is missing, builds zek and its tests, and runs every test:
# once on the release build, and once more on a build with AddressSanitizer
# and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
jobs=$(nproc 2>/dev/null || echo 2)
bash scripts/deps.sh

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure

cmake -S . -B "$build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DZEK_SANITIZE=ON
cmake --build "$build-sanitize" -j "$jobs"
ctest --test-dir "$build-sanitize" --output-on-failure
