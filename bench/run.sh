#!/usr/bin/env bash
# Builds zek and runs its benchmarks: all, or those named (query search update).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
bash scripts/deps.sh
python=$(bash scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo | tail -n 1)
ZEK_AUR_BASE_URL=$(sed -n 's/^ZEK_AUR_BASE_URL:STRING=//p' "$build/CMakeCache.txt")
export ZEK_AUR_BASE_URL
for name in ${@:-query search update}; do
  "$python" bench/bench.py "$name" "$build/zek"
done
