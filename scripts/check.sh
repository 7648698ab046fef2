#!/usr/bin/env bash
# Installs what is missing, builds zek and its tests, and runs every test:
# once on the release build, and once more on a build with AddressSanitizer
# and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
bash scripts/deps.sh
bash scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ctest --test-dir "$build" --output-on-failure
bash scripts/build.sh "$build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DZEK_SANITIZE=ON >/dev/null
ctest --test-dir "$build-sanitize" --output-on-failure
