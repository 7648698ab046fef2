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
#   bash scripts/fuzz.sh coverage
#
# The results (logs, grown corpora, what failed) go to $BUILD-fuzz/results.
# "coverage" replays what the last run kept and grew (and the seeds and
# regression inputs) in a build with clang's source coverage, and reports
# the lines and branches of each reader that the inputs reach.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=fuzz
if [ "${1:-}" = coverage ]; then
  mode=coverage
  shift
fi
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
# Its C compiler too, for the bash grammar's C sources.
c_compiler=${compiler/clang++/clang}
# The symbolizer and the coverage tools of the same LLVM.
llvm=$(dirname "$(readlink -f "$compiler")")
export PATH="$llvm:$PATH"
results=$build/results

if [ "$mode" = coverage ]; then
  covered=${BUILD:-build}-fuzz-coverage
  quietly cmake -S . -B "$covered" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_C_COMPILER="$c_compiler" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEK_FUZZ=ON -DZEK_TESTS=OFF -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
    -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
  with_progress cmake --build "$covered" --target fuzz -j "$(nproc 2>/dev/null || echo 2)"
  rm -rf "$covered/profiles"
  mkdir -p "$covered/profiles"
  objects=()
  for fuzzer in "$covered"/fuzz/fuzz_*; do
    [ -x "$fuzzer" ] && [ -f "$fuzzer" ] || continue
    target=${fuzzer##*/fuzz_}
    inputs=("fuzz/corpus/$target")
    [ -d "fuzz/regressions/$target" ] && inputs+=("fuzz/regressions/$target")
    [ -d "$results/$target/grown" ] && inputs+=("$results/$target/grown")
    LLVM_PROFILE_FILE="$covered/profiles/$target.profraw" "$fuzzer" -runs=0 "${inputs[@]}" >/dev/null 2>&1
    objects+=(-object "$fuzzer")
  done
  llvm-profdata merge -sparse "$covered"/profiles/*.profraw -o "$covered/profiles/all.profdata"
  # The files of the readers; the rest of them (libcurl's and libgit2's
  # calls, the writes) is not the fuzzers' to reach.
  files=(src/srcinfo.cpp src/index_answer.cpp src/clone_state.cpp src/json.cpp src/store.cpp src/answer.cpp src/text.cpp
         src/upstream.cpp src/git.cpp src/cache.cpp)
  profile=$covered/profiles/all.profdata
  llvm-cov report "${objects[@]:1}" -instr-profile="$profile" "${files[@]}"
  # Each reader's own lines, the lambdas inside it included.
  llvm-cov report -show-functions -Xdemangler=c++filt "${objects[@]:1}" -instr-profile="$profile" "${files[@]}" \
    2>/dev/null >"$covered/functions.txt"
  readers="parse_srcinfo_dependencies parse_srcinfo_package_names parse_srcinfo_facts parse_moving_sources
    moving_source dependency_name is_pgp_fingerprint declared_version read_info_answer read_search_answer
    read_tracked_list is_tracked untrack_package read_answer read_yes_answer printable check_utf8 lossy_utf8
    to_lower trim trim_end split_lines parse_upstream_record format_upstream_record parse_index_record
    format_index_record trust_notes UrlRewrite::consider
    UrlRewrite::result check_package_name"
  awk -v readers="$readers" '
    BEGIN { n = split(readers, names, /[ \n]+/); for (i = 1; i <= n; i++) if (names[i] != "") wanted["zek::" names[i]] = 1 }
    NF >= 10 && $(NF - 5) ~ /^[0-9]+$/ && $(NF - 3) ~ /%$/ {
      name = $0; sub(/\(.*/, "", name); sub(/\[abi:cxx11\]/, "", name); sub(/^[^ ]*:zek/, "zek", name)
      if (!(name in wanted)) next
      lines[name] += $(NF - 5); missed[name] += $(NF - 4)
    }
    END {
      printf "   %-38s %7s %7s %8s\n", "reader", "lines", "missed", "covered"
      for (name in lines) printf "   %-38s %7d %7d %7.1f%%\n", name, lines[name], missed[name],
        lines[name] ? 100 * (lines[name] - missed[name]) / lines[name] : 100
    }' "$covered/functions.txt" | sort
  exit 0
fi

quietly cmake -S . -B "$build" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_C_COMPILER="$c_compiler" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEK_FUZZ=ON -DZEK_TESTS=OFF >/dev/null
with_progress cmake --build "$build" --target fuzz -j "$(nproc 2>/dev/null || echo 2)"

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
