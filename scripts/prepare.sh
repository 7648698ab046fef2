# Sourced by the demo and the benchmarks, from the top of the project:
# installs what is missing, builds zek (without its tests) in $build, sets
# $python, exports the addresses built into zek (ZEK_AUR_BASE_URL and
# ZEK_AUR_MIRROR_URL), and puts the shared test harness
# (tests/support/zektest) on PYTHONPATH.
build=${BUILD:-build}
. scripts/quietly.sh
bash scripts/deps.sh ${deps:-}
echo "Building zek in $build (a minute or two the first time)"
# A folder configured before (by check.sh, with the tests) keeps its
# settings, so that the two never undo each other's configuration.
if [ -f "$build/CMakeCache.txt" ]; then
  with_progress bash scripts/build.sh "$build"
else
  with_progress bash scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEK_TESTS=OFF
fi
. scripts/python.sh
ZEK_AUR_BASE_URL=$(sed -n 's/^ZEK_AUR_BASE_URL:STRING=//p' "$build/CMakeCache.txt")
ZEK_AUR_MIRROR_URL=$(sed -n 's/^ZEK_AUR_MIRROR_URL:STRING=//p' "$build/CMakeCache.txt")
export ZEK_AUR_BASE_URL ZEK_AUR_MIRROR_URL
export PYTHONPATH="$PWD/tests/support${PYTHONPATH:+:$PYTHONPATH}"
