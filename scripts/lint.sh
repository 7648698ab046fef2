#!/usr/bin/env bash
# Runs clang-tidy over zek's sources with the compile commands of the build
# folder given; any warning fails. Needs clang-tidy 15 or later (older ones
# cannot parse GCC 12's <source_location>). Then checks the layout of the C
# and C++ files: as clang-format 16 gives it (other versions lay some lines
# out otherwise, so without 16 that check is left out, and says so), and no
# line over 110 columns.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
tidy=
for candidate in clang-tidy clang-tidy-19 clang-tidy-18 clang-tidy-17 clang-tidy-16 clang-tidy-15; do
  command -v "$candidate" >/dev/null 2>&1 || continue
  major=$("$candidate" --version | sed -n 's/.*version \([0-9]*\).*/\1/p' | head -n 1)
  if [ "${major:-0}" -ge 15 ]; then tidy=$candidate; break; fi
done
if [ -z "$tidy" ]; then
  echo "lint.sh: no clang-tidy 15 or later found (scripts/deps.sh installs one)" >&2
  exit 1
fi
# clang-tidy 16's check of optional accesses runs a solver whose work
# follows the order of pointers, and so the address randomisation of the run:
# now and then it spins on a file for ever where another run takes seconds.
# Each file gets three tries of three minutes.
tidy_one() {
  local try
  for try in 1 2 3; do
    timeout 180 "$tidy" -p "$build" --quiet "$1" && return 0
    [ $? -eq 124 ] || return 1
    echo "lint.sh: clang-tidy gave up on $1 after 180 s (try $try of 3)" >&2
  done
  return 1
}
export -f tidy_one
export tidy build
status=0
output=$(printf '%s\n' src/*.cpp src/*/*.cpp | xargs -P "$(nproc 2>/dev/null || echo 2)" -n 1 bash -c 'tidy_one "$1"' _ 2>&1) \
  || status=$?
# clang-tidy counts the warnings it filtered out of system headers; only ours matter.
grep -v -e 'warnings\? generated\.$' -e '^\[[0-9]*/[0-9]*\] Processing file ' <<<"$output" || true
[ "$status" -eq 0 ] || exit "$status"
echo "clang-tidy ($("$tidy" --version | sed -n 's/.*version \([0-9.]*\).*/\1/p' | head -n 1)): no warnings"

sources=(src/*.cpp src/*.h src/*/*.cpp src/*/*.h tests/*.cpp tests/unit/*.cpp tests/unit/*.h bench/*.c fuzz/*.cpp fuzz/*.h)
format=
for candidate in clang-format-16 clang-format; do
  command -v "$candidate" >/dev/null 2>&1 || continue
  if [ "$("$candidate" --version | sed -n 's/.*version \([0-9]*\).*/\1/p' | head -n 1)" = 16 ]; then
    format=$candidate
    break
  fi
done
if [ -n "$format" ]; then
  "$format" --dry-run --Werror "${sources[@]}"
  echo "clang-format 16: formatted"
else
  echo "clang-format 16 not found: the layout is not checked here"
fi
long=$(awk 'length > 110 { print FILENAME ":" FNR ": over 110 columns" }' "${sources[@]}")
if [ -n "$long" ]; then
  echo "$long" >&2
  exit 1
fi
