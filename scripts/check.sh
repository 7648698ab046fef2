#!/usr/bin/env bash
# Installs what is missing, builds zek and its tests (saying how far each
# build is, as the demo does), lints the sources with clang-tidy (warnings
# are errors) and checks their layout, and runs every test: on the release
# build, on a build with AddressSanitizer and UndefinedBehaviorSanitizer,
# and (the tests of the work that runs in threads: unit, update, search,
# install, interrupts, faults, mirror, progress, devel, standing) on a build
# with ThreadSanitizer. Says how long each phase took, and ends with the
# counts of every test run.
#
# Then every fuzz target (scripts/fuzz.sh) over its kept inputs and for a few
# seconds of new ones.
#
# ZEK_CHECK_BUILDS picks some of "release sanitize tsan fuzz" (all by
# default; release always comes first, for the lint).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
builds=${ZEK_CHECK_BUILDS:-release sanitize tsan fuzz}
. scripts/quietly.sh

environment="$(. /etc/os-release && echo "$PRETTY_NAME")"
codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-$ID}")"
phase_started=$SECONDS
phase_done() {
  echo "   $1: $((SECONDS - phase_started)) s"
  phase_started=$SECONDS
}

wanted() { [[ " $builds " == *" $1 "* ]]; }

echo "== check.sh on $environment"
bash scripts/deps.sh test
. scripts/python.sh
phase_done "dependencies"

folders=("$build")
with_progress bash scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEK_TESTS=ON -DZEK_PYTHON="$python"
phase_done "release build"
bash scripts/lint.sh "$build"
phase_done "clang-tidy"
if wanted sanitize; then
  with_progress bash scripts/build.sh "$build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DZEK_SANITIZE=ON -DZEK_TESTS=ON -DZEK_PYTHON="$python"
  folders+=("$build-sanitize")
  phase_done "build with AddressSanitizer and UndefinedBehaviorSanitizer"
fi
if wanted tsan; then
  with_progress bash scripts/build.sh "$build-tsan" -DCMAKE_BUILD_TYPE=Debug -DZEK_TSAN=ON -DZEK_TESTS=ON -DZEK_PYTHON="$python"
  folders+=("$build-tsan")
  phase_done "build with ThreadSanitizer"
fi

# Runs the tests of one build folder (ctest's arguments follow), from inside
# it: ctest then has nothing to say about changing folders.
run_tests() {
  local folder=$1
  shift
  rm -rf "$folder/results"
  (cd "$folder" && ctest --output-on-failure -j 2 "$@")
}
status=0
run_tests "$build" || status=1
phase_done "tests, release"
if wanted sanitize; then
  run_tests "$build-sanitize" -E '^blackbox[.](packaging|completions)$' || status=1
  phase_done "tests, AddressSanitizer and UndefinedBehaviorSanitizer"
fi
if wanted tsan; then
  run_tests "$build-tsan" -R '^(unit|blackbox[.](update|search|install|interrupts|faults|mirror|progress|devel|standing))$' || status=1
  phase_done "tests, ThreadSanitizer"
fi
if wanted fuzz; then
  # The kept inputs, then 10 s of new ones per target, all targets at once.
  BUILD="$build" bash scripts/fuzz.sh 10 || status=1
  phase_done "fuzzing"
fi
echo "   check.sh took $SECONDS s in all"
"$python" scripts/summary.py --environment "$environment" --label "$codename" "${folders[@]}" || status=1
exit "$status"
