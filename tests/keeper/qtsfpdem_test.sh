#!/usr/bin/env bash
# The console keeper end to end, from an installed tree: no keeper, a second
# keeper, a segment that outlives its creator, usage, an ATTACH without a
# mapping (reported, the keeper goes on), STOP, signals, kill -9, and two
# posters at the same time.
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
. "$VKT_SOURCE_DIR/tests/support/keeper.sh"

keepers=()
cleanup() {
  local p
  for p in "${keepers[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

cmake --install "$VKT_BUILD_DIR" --prefix "$tmp/inst" >/dev/null
export KQ5QVPATH="$tmp/inst"
DEM="$tmp/inst/bin/qtsfpdem"

fresh_objdir() { KQ5QV_OBJDIR=$(mktemp -d "$tmp/obj.XXXXXX"); export KQ5QV_OBJDIR; }
objects() { (cd "$KQ5QV_OBJDIR" && ls -A); }

ids() { grep -o 'QTS0[0-9]*[IWE]' | tr '\n' ' '; }

# No keeper: STOP and POST print 259 and end with 1, and leave nothing.
fresh_objdir
out=$("$DEM" STOP) && rc=0 || rc=$?
check "STOP without keeper" "QTS0259E  1" "$(ids <<<"$out") $rc"
out=$("$DEM" POST X.SHM83 ATTACH) && rc=0 || rc=$?
check "POST without keeper" "QTS0259E  1" "$(ids <<<"$out") $rc"
check "nothing left" "" "$(objects)"

# Usage: an unknown command or a wrong number of arguments.
for args in "START extra" "START a b" "POST x" "HELLO" "STOP x y"; do
  out=$("$DEM" $args) && rc=0 || rc=$?
  check "usage $args" "QTS0251I QTS0253I  1" "$(ids <<<"$out") $rc"
done

# A keeper, a second one, and a segment that outlives its creator.
fresh_objdir
start_keeper "$tmp/k1"
check "banner" "$(printf '\nThis is the Shared-Memory-Demon for the KQ5 Lumisift\nDon'"'"'t kill this process, otherwise KQ5 Lumisift may not work properly\nUse '"'"'qtsfpdem.exe stop'"'"' to shut me down savely')" "$(cat "$tmp/k1")"
out=$("$DEM" START) && rc=0 || rc=$?
check "second keeper" "QTS0255E  1" "$(ids <<<"$out") $rc"
kill -0 "$keeper" || { echo "FAIL the first keeper ended"; fails=$((fails + 1)); }

# The creator holds the segment until the keeper has handled the request
# (status 1), however long a loaded machine makes that take.
"$KQ5DRV" named-create mapping CIDXDOC1.SHM83 4096 60 >"$tmp/holder" &
holder=$!
for i in $(seq 100); do [ -s "$tmp/holder" ] && break; sleep 0.05; done
out=$("$DEM" post cidxdoc1.shm83 attach) && rc=0 || rc=$?
check "post" "0" "$out$rc"
for i in $(seq 200); do
  [ "$("$KQ5DRV" keeper-request | sed -n 4p)" = "status 1" ] && break
  sleep 0.05
done
check "record" "$(printf 'command "POST"\nsegment_name "CIDXDOC1.SHM83"\naction "ATTACH"\nstatus 1')" \
  "$("$KQ5DRV" keeper-request | head -4)"
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null || true
check "held by the keeper" "0 4096" "$("$KQ5DRV" named-open mapping CIDXDOC1.SHM83)"
"$DEM" POST CIDXDOC1.SHM83 DETACH  # with the pause: the keeper has taken it
check "detached" "2" "$("$KQ5DRV" named-open mapping CIDXDOC1.SHM83 || true)"
[ ! -e "$KQ5QV_OBJDIR/CIDXDOC1.SHM83" ] || { echo "FAIL the detached segment's file stays"; fails=$((fails + 1)); }

# Lost requests: two posters at once, each creating mappings and posting
# ATTACH for them without the pause, then ending.
"$KQ5DRV" keeper-post-many PA 12 >"$tmp/pa" &
pa=$!
"$KQ5DRV" keeper-post-many PB 12 >"$tmp/pb" &
pb=$!
wait "$pa" "$pb"
check "posters" "0 0" "$(cat "$tmp/pa") $(cat "$tmp/pb")"
lost=""
for p in PA PB; do
  for i in $(seq 0 11); do
    "$KQ5DRV" named-open mapping "$p${i}83" >/dev/null || lost="$lost $p${i}83"
  done
done
check "no request lost" "" "$lost"

# STOP: status 0 for both, the keeper's objects are gone, held segments
# are left unheld and count as absent.
out=$("$DEM" STOP) && rc=0 || rc=$?
check "STOP" "0" "$out$rc"
ends_within 5 "$keeper" || { echo "FAIL keeper did not stop"; fails=$((fails + 1)); }
check "keeper status" "0" "$status"
check "keeper objects gone" "" "$(objects | grep FP || true)"
check "unheld segment" "2" "$("$KQ5DRV" named-open mapping PA083 || true)"
[ ! -e "$KQ5QV_OBJDIR/PA083" ] || { echo "FAIL the unheld segment stays"; fails=$((fails + 1)); }

# An ATTACH for a name without a mapping is reported (250 with the error and
# the name) and the keeper goes on: the segment announced before it stays
# held and the next ATTACH is served.
fresh_objdir
start_keeper "$tmp/k2"
# The creator holds the segment until the keeper has handled the request
# (status 1 in the record), however long a loaded machine makes that take.
hold_and_attach() {
  "$KQ5DRV" named-create mapping "$1" "${2:-4096}" 60 >"$tmp/holder" &
  local holder=$! i
  for i in $(seq 400); do [ -s "$tmp/holder" ] && break; sleep 0.05; done
  "$DEM" POST "$1" ATTACH >/dev/null
  for i in $(seq 200); do
    [ "$("$KQ5DRV" keeper-request | sed -n 2p)" = "segment_name \"$1\"" ] &&
      [ "$("$KQ5DRV" keeper-request | sed -n 4p)" = "status 1" ] && break
    sleep 0.05
  done
  kill "$holder" 2>/dev/null
  wait "$holder" 2>/dev/null || true
}
hold_and_attach BEFORE.SHM83
out=$("$DEM" POST NOSUCH.SHM83 ATTACH) && rc=0 || rc=$?
check "post of a missing segment" "0" "$out$rc"
for i in $(seq 200); do
  [ "$("$KQ5DRV" keeper-request | sed -n 4p)" = "status 1" ] && break
  sleep 0.05
done
check "failed attach answered as handled" "status 1" "$("$KQ5DRV" keeper-request | sed -n 4p)"
hold_and_attach AFTER.SHM83
hold_and_attach SMALL.SHM97 2
kill -0 "$keeper" 2>/dev/null || { echo "FAIL the keeper ended on a failed attach"; fails=$((fails + 1)); }
check "failed attach reported" "QTS0250E " "$(ids <"$tmp/k2")"
grep -q "error 2 on NOSUCH.SHM83\." "$tmp/k2" || { echo "FAIL 250 without the error and name: $(cat "$tmp/k2")"; fails=$((fails + 1)); }
check "earlier segment held" "0 4096" "$("$KQ5DRV" named-open mapping BEFORE.SHM83)"
check "later segment held" "0 4096" "$("$KQ5DRV" named-open mapping AFTER.SHM83)"
check "segment below the view's size held" "0 2" "$("$KQ5DRV" named-open mapping SMALL.SHM97)"
"$DEM" STOP >/dev/null
ends_within 5 "$keeper" || { echo "FAIL keeper did not stop"; fails=$((fails + 1)); }
check "stop after a failed attach" "0" "$status"

# Signals: SIGINT and SIGTERM print 263 and end with 0.
for sig in INT TERM; do
  fresh_objdir
  start_keeper "$tmp/k3"
  kill -"$sig" "$keeper"
  ends_within 5 "$keeper" || { echo "FAIL keeper ignores SIG$sig"; fails=$((fails + 1)); }
  check "SIG$sig" "QTS0263I  0" "$(ids <"$tmp/k3") $status"
  check "SIG$sig leaves nothing" "" "$(objects)"
done

# SIGSEGV and SIGILL cannot return: their handler writes 263 and ends the
# process with 0; the objects it leaves unheld do not stop a new keeper.
for sig in SEGV ILL; do
  fresh_objdir
  start_keeper "$tmp/k6"
  kill -"$sig" "$keeper"
  ends_within 5 "$keeper" || { echo "FAIL keeper ignores SIG$sig"; fails=$((fails + 1)); }
  check "SIG$sig" "QTS0263I  0" "$(ids <"$tmp/k6") $status"
  start_keeper "$tmp/k7"
  check "start after SIG$sig" "" "$(ids <"$tmp/k7")"
  kill -TERM "$keeper"
  ends_within 5 "$keeper" || true
done

# kill -9: posts find no keeper, and a new keeper starts.
fresh_objdir
start_keeper "$tmp/k4"
kill -9 "$keeper"
wait "$keeper" 2>/dev/null || true
out=$("$DEM" POST X.SHM83 ATTACH) && rc=0 || rc=$?
check "post after kill -9" "QTS0259E  1" "$(ids <<<"$out") $rc"
start_keeper "$tmp/k5"
"$DEM" STOP >/dev/null
ends_within 5 "$keeper" || { echo "FAIL new keeper did not stop"; fails=$((fails + 1)); }
check "new keeper" "0" "$status"
check "nothing left after kill -9 and restart" "" "$(objects)"

[ "$fails" -eq 0 ]
