#!/usr/bin/env bash
# The console keeper against what used to wedge it or leave things behind:
# a poster killed while it holds the keeper's mutex (its request written
# whole, or half), a keeper killed while other processes hold its objects,
# a FIFO under a segment's name, a poster ended by a signal, an object
# directory the keeper refuses, the leftovers of killed creators, and eight
# posters at once on a machine whose every core is busy.
set -euo pipefail
: "${QTSFPDEM:?}" "${KQ5DRV:?}" "${VKT_BUILD_DIR:?}"
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
. "$VKT_SOURCE_DIR/tests/support/keeper.sh"

keepers=()
pids=()
cleanup() {
  local p
  for p in "${keepers[@]}" "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

export KQ5QVPATH=$VKT_BUILD_DIR
DEM=$QTSFPDEM
ids() { grep -o 'QTS0[0-9]*[IWE]' | tr '\n' ' ' || true; }
fresh_objdir() { KQ5QV_OBJDIR=$(mktemp -d "$tmp/obj.XXXXXX"); export KQ5QV_OBJDIR; }
live() { "$KQ5DRV" named-list | awk '$4 == "live" && $1 !~ /^FP/ { print $1 }' | sort | tr '\n' ' '; }
# A post returns once the keeper has taken the request, and a killed
# process lets go of its objects only when it has ended: live_as WANT
# gives the live objects once they are WANT, or as they are after 10 s;
# kill_gone PID... kills the processes and waits (at most 10 s each) until
# they have ended.
live_as() {
  local i now
  for i in $(seq 200); do
    now=$(live)
    [ "$now" = "$1" ] && break
    sleep 0.05
  done
  echo "$now"
}
kill_gone() {
  kill -9 "$@" 2>/dev/null || true
  local p i
  for p in "$@"; do
    for i in $(seq 200); do kill -0 "$p" 2>/dev/null || break; sleep 0.05; done
  done
}

# hold KIND NAME [SIZE]: a process that holds the object (creating it when
# it is missing) for a minute; waits until it does.
hold() {
  "$KQ5DRV" named-create "$1" "$2" "${3:-4096}" 60 >"$tmp/hold.$2" &
  pids+=($!)
  disown $!
  local i
  for i in $(seq 200); do [ -s "$tmp/hold.$2" ] && return 0; sleep 0.05; done
}
stop_keeper() {
  local out rc=0
  out=$("$DEM" STOP) || rc=$?
  check "$1: STOP" "0" "$out$rc"
  # STOP returns once the keeper has let go of its objects.
  check "$1: keeper objects gone after STOP" "" "$(ls -A "$KQ5QV_OBJDIR" | grep '^FP' || true)"
  status=none
  ends_within 5 "$keeper" || true
  check "$1: keeper status" "0" "$status"
}

# A poster killed while it holds the mutex, its request whole but the event
# not set: the request is served, and so are the next post and STOP. One
# killed half way through writing leaves nothing the keeper serves.
fresh_objdir
start_keeper "$tmp/k1"
hold mapping DEAD.SHM83
hold mapping NEXT.SHM83
rc=0
{ "$KQ5DRV" keeper-post-killed DEAD.SHM83 ATTACH; } 2>/dev/null || rc=$?
check "poster killed holding the mutex" "137" "$rc"
out=$(timeout 20 "$DEM" POST NEXT.SHM83 ATTACH) && rc=0 || rc=$?
check "post after the killed poster" "0" "$out$rc"
rc=0
{ "$KQ5DRV" keeper-post-killed HALF.SHM83 ATTACH half; } 2>/dev/null || rc=$?
check "poster killed half way" "137" "$rc"
out=$(timeout 20 "$DEM" POST NEXT.SHM83 DETACH) && rc=0 || rc=$?
check "post after the half-written request" "0" "$out$rc"
kill_gone "${pids[@]: -2}"
check "the killed poster's whole request was served" "DEAD.SHM83 " "$(live_as "DEAD.SHM83 ")"
check "no failure reported" "" "$(ids <"$tmp/k1")"
stop_keeper "after killed posters"
check "nothing left" "" "$(ls -A "$KQ5QV_OBJDIR")"

# A keeper killed while other processes hold its three objects (a kq5qv in
# the middle of a post): posts and STOP find no keeper at once, and a new
# keeper starts, serves and stops.
fresh_objdir
start_keeper "$tmp/k2"
hold mutex FPKQ5WVMUTEX 0
hold event FPKQ5WVEVENT 0
hold mapping FPQTSSHAREMEMORY 284
fp_holders=("${pids[@]: -3}")
kill -9 "$keeper"
{ wait "$keeper"; } 2>/dev/null || true
out=$(timeout 20 "$DEM" POST X.SHM83 ATTACH) && rc=0 || rc=$?
check "post to a killed keeper" "QTS0259E  1" "$(ids <<<"$out") $rc"
out=$(timeout 20 "$DEM" STOP) && rc=0 || rc=$?
check "STOP of a killed keeper" "QTS0259E  1" "$(ids <<<"$out") $rc"
start_keeper "$tmp/k3"
check "a new keeper starts beside the dead one's objects" "" "$(ids <"$tmp/k3")"
hold mapping AFTER.SHM83
out=$(timeout 20 "$DEM" POST AFTER.SHM83 ATTACH) && rc=0 || rc=$?
check "the new keeper serves" "0" "$out$rc"
kill_gone "${pids[@]: -1}"
check "held by the new keeper" "AFTER.SHM83 " "$(live_as "AFTER.SHM83 ")"
kill_gone "${fp_holders[@]}"
stop_keeper "new keeper"

# A FIFO named like a segment: refused (250, error 5) without blocking the
# keeper, which serves on. A poster waiting for a mutex that another
# process holds ends on SIGTERM (263, not 0).
fresh_objdir
start_keeper "$tmp/k4"
mkfifo "$KQ5QV_OBJDIR/FIFO.SHM83"
out=$(timeout 20 "$DEM" POST FIFO.SHM83 ATTACH) && rc=0 || rc=$?
check "post of a FIFO" "0" "$out$rc"
hold mapping BESIDE.SHM83
out=$(timeout 20 "$DEM" POST BESIDE.SHM83 ATTACH) && rc=0 || rc=$?
check "post after the FIFO" "0" "$out$rc"
grep -q "error 5 on FIFO.SHM83\." "$tmp/k4" || { echo "FAIL no 250 for the FIFO: $(cat "$tmp/k4")"; fails=$((fails + 1)); }
"$KQ5DRV" named-lock FPKQ5WVMUTEX -1 60 >"$tmp/lock" &
locker=$!
pids+=("$locker")
for i in $(seq 200); do [ -s "$tmp/lock" ] && break; sleep 0.05; done
"$DEM" POST WAITS.SHM83 ATTACH >"$tmp/waits" 2>&1 &
poster=$!
sleep 0.3
kill -TERM "$poster"
if ends_within 5 "$poster"; then
  check "a waiting poster ends on SIGTERM" "QTS0264E QTS0263I  nonzero" \
    "$(ids <"$tmp/waits") $([ "$status" -ne 0 ] && echo nonzero || echo 0)"
else
  echo "FAIL the waiting poster ignores SIGTERM"
  fails=$((fails + 1))
fi
kill -9 "$locker"
{ wait "$locker"; } 2>/dev/null || true
out=$(timeout 20 "$DEM" POST BESIDE.SHM83 DETACH) && rc=0 || rc=$?
check "post after the killed mutex holder" "0" "$out$rc"
stop_keeper "after the FIFO"

# An object directory that the keeper refuses: the reason, status 1, and
# no "stops on a signal".
fresh_objdir
chmod 0777 "$KQ5QV_OBJDIR"
out=$(timeout 20 "$DEM" START) && rc=0 || rc=$?
check "directory open to others" "QTS0265E The keeper cannot use its object directory $KQ5QV_OBJDIR: its mode 0777 gives other accounts access.  1" "$out $rc"
if [ "$(id -u)" -eq 0 ]; then
  chmod 0700 "$KQ5QV_OBJDIR"
  chown 65534:65534 "$KQ5QV_OBJDIR"
  out=$(timeout 20 "$DEM" START) && rc=0 || rc=$?
  check "directory of another account" "QTS0265E 1" "$(ids <<<"$out")$rc"
  grep -q "belongs to the account 65534" <<<"$out" || { echo "FAIL no reason: $out"; fails=$((fails + 1)); }
fi

# Leftovers of killed processes: temporary files of creators that no longer
# run and objects that nobody holds go at the keeper's start and stop and
# with the next run's first object; a live process's temporary file stays.
fresh_objdir
dead=$(sh -c 'echo $$')
head -c 65536 /dev/zero >"$KQ5QV_OBJDIR/.new.$dead.0.BIG.SHM97"
"$KQ5DRV" named-create mapping ORPHAN83 4096 60 >"$tmp/orphan" &
orphan=$!
for i in $(seq 200); do [ -s "$tmp/orphan" ] && break; sleep 0.05; done
kill -9 "$orphan"
{ wait "$orphan"; } 2>/dev/null || true
touch "$KQ5QV_OBJDIR/.new.$$.0.MINE83"
start_keeper "$tmp/k5"
check "the keeper's start removes the leftovers" ".new.$$.0.MINE83 FPKQ5WVEVENT FPKQ5WVMUTEX FPQTSSHAREMEMORY " \
  "$(ls -A "$KQ5QV_OBJDIR" | sort | tr '\n' ' ')"
touch "$KQ5QV_OBJDIR/.new.$dead.1.LATER83"
stop_keeper "leftovers"
check "the keeper's stop removes them" ".new.$$.0.MINE83" "$(ls -A "$KQ5QV_OBJDIR")"
touch "$KQ5QV_OBJDIR/.new.$dead.2.RUN83"
"$KQ5DRV" named-create event RUN >/dev/null
check "the next run removes them" ".new.$$.0.MINE83" "$(ls -A "$KQ5QV_OBJDIR")"

# Eight posters at once, each attaching and detaching segments of its own
# (one of them twice), while every core is busy: the keeper ends up holding
# exactly what was attached and not detached.
fresh_objdir
start_keeper "$tmp/k6"
busy=()
for i in $(seq "$(nproc)"); do
  timeout 120 sh -c 'while :; do :; done' &
  busy+=($!)
  disown $!
done
pids+=("${busy[@]}")
posters=()
for p in $(seq 8); do
  "$KQ5DRV" keeper-post-mixed "P$p." 8 >"$tmp/poster$p" 2>&1 &
  posters+=($!)
done
wait "${posters[@]}" || true
kill "${busy[@]}" 2>/dev/null || true
want=""
for p in $(seq 8); do
  check "poster $p" "0" "$(cat "$tmp/poster$p")"
  for i in $(seq 0 7); do
    want="$want P$p.$i.SHM73"
    [ $((i % 2)) -eq 1 ] || want="$want P$p.$i.SHM83"
    [ $((i % 4)) -eq 1 ] || want="$want P$p.$i.SHM97"
  done
done
want=$(tr ' ' '\n' <<<"$want" | sed '/^$/d' | sort | tr '\n' ' ')
check "held: exactly what was attached and not detached" "$want" "$(live_as "$want")"
check "no failure reported under load" "" "$(ids <"$tmp/k6")"
stop_keeper "under load"

[ "$fails" -eq 0 ] && echo "keeper robustness: all checks passed"
exit "$fails"
