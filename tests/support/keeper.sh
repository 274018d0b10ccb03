# A console keeper for the shell tests (sourced after shell_checks.sh):
# keeper_start runs qtsfpdem ($QTSFPDEM) on the private object directory
# $tmp/obj, exported as KQ5QV_OBJDIR, and waits for its banner; keeper_stop
# ends it (nothing when none runs).
keeper_start() {
  export KQ5QV_OBJDIR=$tmp/obj
  mkdir -p -m 700 "$KQ5QV_OBJDIR"
  "$QTSFPDEM" START >"$tmp/keeper.out" 2>&1 &
  KEEPER_PID=$!
  local i
  for i in $(seq 100); do
    grep -q "shut me down" "$tmp/keeper.out" && return 0
    sleep 0.05
  done
  echo "keeper did not start: $(cat "$tmp/keeper.out")" >&2
  return 1
}

keeper_stop() {
  [ -n "${KEEPER_PID:-}" ] || return 0
  "$QTSFPDEM" STOP >/dev/null 2>&1 || kill "$KEEPER_PID" 2>/dev/null || true
  wait "$KEEPER_PID" 2>/dev/null || true
  KEEPER_PID=
}

# start_keeper OUT: runs "$DEM" START in the background with its output in
# OUT, its pid in $keeper (also added to the array keepers), and waits for
# its banner; a keeper that does not show it counts as a failure.
start_keeper() {
  "$DEM" START >"$1" 2>&1 &
  keeper=$!
  keepers+=("$keeper")
  local i
  for i in $(seq 200); do
    grep -q "shut me down" "$1" && return 0
    sleep 0.05
  done
  echo "FAIL keeper did not start: $(cat "$1")"
  fails=$((fails + 1))
}

# ends_within SECONDS PID: waits at most SECONDS for the process to end;
# true when it did, with its status in $status.
ends_within() {
  local i
  for i in $(seq $(($1 * 20))); do
    if ! kill -0 "$2" 2>/dev/null; then
      status=0
      wait "$2" || status=$?
      return 0
    fi
    sleep 0.05
  done
  return 1
}
