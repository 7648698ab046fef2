#!/usr/bin/env bash
# Installs what is missing, builds zek, and runs its whole job on a sandbox.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
bash scripts/deps.sh
python=$(bash scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo | tail -n 1)
ZEK_AUR_BASE_URL=$(sed -n 's/^ZEK_AUR_BASE_URL:STRING=//p' "$build/CMakeCache.txt")
export ZEK_AUR_BASE_URL
"$python" scripts/demo.py "$build/zek"
