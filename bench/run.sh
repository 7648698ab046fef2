#!/usr/bin/env bash
# Builds zek and runs its benchmarks (all, or those named: query search update).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
bash scripts/deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target zek
python=$(command -v /usr/bin/python3 || command -v python3)
for which in "${@:-query search update}"; do
  for name in $which; do "$python" bench/bench.py "$name" "$build/zek"; done
done
