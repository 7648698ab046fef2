# Sourced by the scripts, after deps.sh: sets $python, the one Python the
# tests, the demo and the benchmarks run with: the system's, whose packages
# deps.sh installs (pytest among them), before any other on PATH.
python=$(command -v /usr/bin/python3 || command -v python3 || echo python3)
