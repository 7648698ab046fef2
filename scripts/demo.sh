#!/usr/bin/env bash
# Installs what is missing, builds zek, and runs its whole job on a sandbox.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
bash scripts/deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target zek
python=$(command -v /usr/bin/python3 || command -v python3)
"$python" scripts/demo.py "$build/zek"
