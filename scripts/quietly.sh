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

# `with_progress COMMAND...` runs a build step as quietly does, and says how
# far it is, from the percentages CMake's build writes ("[ 45%]"): in place
# on a terminal, else a line at each tenth. Nothing is left of it but the
# failure's output when the step fails.
with_progress() {
  local log status=0 pid percent shown="" tenth=""
  log=$(mktemp)
  "$@" >"$log" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    percent=$(grep -o '^\[ *[0-9]*%\]' "$log" | tail -n 1 | tr -dc 0-9) || true
    if [ -n "$percent" ] && [ "$percent" != "$shown" ]; then
      if [ -t 1 ]; then
        printf '\r  %s%%' "$percent"
      elif [ "$((percent / 10))" != "$tenth" ]; then
        echo "  $percent%"
        tenth=$((percent / 10))
      fi
      shown=$percent
    fi
    sleep 1
  done
  wait "$pid" || status=$?
  if [ -t 1 ] && [ -n "$shown" ]; then printf '\r\033[K'; fi
  if [ "$status" -ne 0 ]; then
    cat "$log" >&2
    rm -f "$log"
    echo "${0##*/}: failed: $*" >&2
    exit "$status"
  fi
  rm -f "$log"
}
