#!/usr/bin/env bash
# Builds zek and runs its benchmarks: all, or those named
# (query search update far memory mirror changes install devel index review scan).
set -euo pipefail
cd "$(dirname "$0")/.."
deps=bench
. scripts/prepare.sh
for name in ${@:-query search update far memory mirror changes install devel index review scan}; do
  "$python" bench/bench.py "$name" "$build/zek"
done
