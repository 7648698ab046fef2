#!/usr/bin/env bash
# Installs what is missing, builds zek, and runs its whole job on a sandbox.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
bash scripts/deps.sh
python=$(bash scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo | tail -n 1)
"$python" scripts/demo.py "$build/zek"
