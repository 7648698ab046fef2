#!/usr/bin/env bash
# Builds the fuzz targets (clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every one of them, all at once:
# first over its seed corpus (fuzz/corpus/TARGET) and its regression inputs
# (fuzz/regressions/TARGET, every input that ever found a fault), then for
# SECONDS (60 by default) on new inputs grown from them. A crash, a leak,
# undefined behaviour, a broken invariant or an input that takes over a
# second fails the run; the input is kept in the results folder, to go into
# fuzz/regressions/TARGET once the fault is mended. Ends with each target's
# executions and coverage.
#
#   bash scripts/fuzz.sh [SECONDS]
#
# The results (logs, grown corpora, what failed) go to $BUILD-fuzz/results.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
case "$seconds" in '' | *[!0-9]*) echo "fuzz.sh: SECONDS must be a whole number, not '$seconds'" >&2; exit 2 ;; esac
build=${BUILD:-build}-fuzz
. scripts/quietly.sh

bash scripts/deps.sh fuzz
compiler=
for candidate in clang++-16 clang++-19 clang++-18 clang++-17 clang++; do
  if command -v "$candidate" >/dev/null 2>&1; then compiler=$(command -v "$candidate"); break; fi
done
[ -n "$compiler" ] || { echo "fuzz.sh: no clang++ found" >&2; exit 1; }
quietly cmake -S . -B "$build" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEK_FUZZ=ON \
  -DZEK_TESTS=OFF >/dev/null
quietly cmake --build "$build" --target fuzz -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

results=$build/results
rm -rf "$results"
mkdir -p "$results"
targets=()
for fuzzer in "$build"/fuzz/fuzz_*; do
  [ -x "$fuzzer" ] && [ -f "$fuzzer" ] && targets+=("${fuzzer##*/fuzz_}")
done

# One target: the kept inputs once each, then new ones for the time given.
# Its log says what happened; its status is the run's.
fuzz_one() {
  local target=$1 folder=$results/$1
  mkdir -p "$folder/grown"
  local inputs=("fuzz/corpus/$target")
  [ -d "fuzz/regressions/$target" ] && inputs+=("fuzz/regressions/$target")
  local dictionary=()
  case "$target" in
    srcinfo | source_entry) dictionary=(-dict=fuzz/dict/srcinfo.dict) ;;
    index_answer) dictionary=(-dict=fuzz/dict/index.dict) ;;
  esac
  local options=(-timeout=1 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$folder/")
  "$build/fuzz/fuzz_$target" -runs=0 "${options[@]}" "${inputs[@]}" >"$folder/kept.log" 2>&1 || return 1
  [ "$seconds" -gt 0 ] || return 0
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" "${options[@]}" "${dictionary[@]}" "$folder/grown" \
    "${inputs[@]}" >"$folder/new.log" 2>&1
}
export -f fuzz_one
export build results seconds

status=0
printf '%s\n' "${targets[@]}" | xargs -P "${#targets[@]}" -I{} bash -c 'fuzz_one {} || touch "$results/{}/failed"'
total=0
printf '   %-18s %14s %10s %8s\n' target executions coverage features
for target in "${targets[@]}"; do
  folder=$results/$target
  log=$folder/new.log
  [ -f "$log" ] || log=$folder/kept.log
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$folder"/*.log | awk '{ n += $1 } END { print n + 0 }')
  total=$((total + executions))
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
  coverage=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  features=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  printf '   %-18s %14s %10s %8s\n' "$target" "$executions" "${coverage:-?}" "${features:-?}"
  if [ -f "$folder/failed" ]; then
    status=1
    echo "fuzz.sh: $target failed; its input and log are in $folder:" >&2
    grep -E 'ERROR|invariant broken|SUMMARY|Test unit written' "$log" "$folder/kept.log" 2>/dev/null | head -n 20 >&2
  fi
done
echo "   fuzzing: ${#targets[@]} targets, $total executions in all, ${seconds} s of new inputs each"
exit "$status"
