# Sourced by the demo and the benchmarks, from the top of the project:
# installs what is missing, builds zek in $build, sets $python, exports the
# AUR address built into zek as ZEK_AUR_BASE_URL, and puts the shared test
# harness (tests/support/zektest) on PYTHONPATH.
build=${BUILD:-build}
bash scripts/deps.sh
python=$(bash scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo | tail -n 1)
ZEK_AUR_BASE_URL=$(sed -n 's/^ZEK_AUR_BASE_URL:STRING=//p' "$build/CMakeCache.txt")
export ZEK_AUR_BASE_URL
export PYTHONPATH="$PWD/tests/support${PYTHONPATH:+:$PYTHONPATH}"
