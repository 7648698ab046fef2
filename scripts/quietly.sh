# Sourced by the scripts. `quietly COMMAND...` runs one step with its output
# kept back: shown only if the step fails, and then the script stops with the
# step's status. A step that succeeds gives its last line.
quietly() {
  local log status=0
  log=$(mktemp)
  "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$log" >&2
    rm -f "$log"
    echo "${0##*/}: failed: $*" >&2
    exit "$status"
  fi
  tail -n 1 "$log"
  rm -f "$log"
}
