#!/usr/bin/env bash
# Configures and builds zek in the folder given first; the other arguments go
# to CMake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
shift
cmake -S . -B "$build" "$@"
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)"
