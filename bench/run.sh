#!/usr/bin/env bash
# Builds zek and runs its benchmarks: all, or those named
# (query search update far memory mirror changes install devel index review scan box).
set -euo pipefail
cd "$(dirname "$0")/.."
deps=bench
. scripts/prepare.sh
for name in ${@:-query search update far memory mirror changes install devel index review scan box}; do
  "$python" bench/bench.py "$name" "$build/zek"
done
