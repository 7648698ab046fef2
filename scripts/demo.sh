#!/usr/bin/env bash
# Installs what is missing, builds zek, and runs its whole job on a sandbox.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/prepare.sh
"$python" scripts/demo.py "$build/zek"
