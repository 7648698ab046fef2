#!/usr/bin/env bash
# Installs what is missing, builds zek and its tests, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
bash scripts/deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)"
ctest --test-dir "$build" --output-on-failure
