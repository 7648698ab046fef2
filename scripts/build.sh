#!/usr/bin/env bash
# Configures and builds zek in the folder given first; the other arguments go
# to CMake's configure step. Prints the Python that the tests and the demo
# use, on its last line, for the callers.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
shift
cmake -S . -B "$build" "$@" >&2
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >&2
command -v /usr/bin/python3 || command -v python3
