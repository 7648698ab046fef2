#!/usr/bin/env bash
# Installs what is missing, builds zek, and opens a shell in which zek works
# against a throw-away sandbox (the demo's local AUR and pacman root); the
# sandbox is removed when the shell ends.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/prepare.sh
"$python" scripts/try.py "$build/zek"
