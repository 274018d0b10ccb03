#!/usr/bin/env bash
# The keeper service end to end, from an installed tree, through the service
# manager stand-in with a private state and object directory: usage,
# installation and its registry values, start, queries, events at debug
# level 2, a failed attach, refused controls (a pause; another account's
# stop), stop, re-installation, a console keeper in the way, signals,
# kill -9, removal.
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"

cleanup() {
  local pid
  pid=$(service_pid 2>/dev/null || true)
  [ -n "$pid" ] && [ "$pid" != 0 ] && kill -9 "$pid" 2>/dev/null
  [ -n "${console:-}" ] && kill -9 "$console" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

cmake --install "$VKT_BUILD_DIR" --prefix "$tmp/inst" >/dev/null
export KQ5QVPATH="$tmp/inst"
export KQ5QV_STATEDIR="$tmp/state" KQ5QV_OBJDIR="$tmp/obj"
mkdir "$KQ5QV_STATEDIR"
SVC="$tmp/inst/bin/qtsfpsvc"
DEM="$tmp/inst/bin/qtsfpdem"
NAME="KQ5 Lumisift"
PARAMS='SYSTEM\CurrentControlSet\Services\KQ5 Lumisift\Parameters'
SOURCE='SYSTEM\CurrentControlSet\Services\EventLog\Application\KQ5 Lumisift'
LOG="$KQ5QV_STATEDIR/events.log"
OUTPUT="$KQ5QV_STATEDIR/services/kq5 lumisift/output"

# run ARGS...: qtsfpsvc's standard output, standard error and status in
# $out, $err and $rc.
run() {
  rc=0
  "$SVC" "$@" >"$tmp/out" 2>"$tmp/err" || rc=$?
  out=$(cat "$tmp/out")
  err=$(cat "$tmp/err")
}
service_pid() { "$KQ5DRV" service-query "$NAME" | sed -n 's/.* pid \([0-9]*\)$/\1/p'; }
state_line() { run -q; grep "State" <<<"$out" || true; }
# stopped_within SECONDS: waits until the service reads as not running.
stopped_within() {
  local i
  for i in $(seq $(($1 * 20))); do
    [ "$(state_line)" = "   State   : Not running." ] && return 0
    sleep 0.05
  done
  echo "FAIL the service still runs: $(state_line)"
  fails=$((fails + 1))
}
# logged ID TEXT: true when the event log holds event ID whose text (line
# breaks escaped) contains TEXT.
logged() { T="$2" awk -F'\t' -v id="$1" '$4 == id && index($5, ENVIRON["T"]) { found = 1 } END { exit !found }' "$LOG"; }
# expect_logged ID TEXT: waits a little for the event (a request is handled
# after its post has returned).
expect_logged() {
  local i
  for i in $(seq 100); do
    logged "$1" "$2" && return 0
    sleep 0.05
  done
  echo "FAIL no event $1 with '$2'"
  fails=$((fails + 1))
}
usage_text=$(printf '\nKQ5 Lumisift-Service\nUsage: qtsfpsvc -i progname|-r|-s|-t|-h|-q')

# Usage and arguments.
run
check "no argument" "255" "$rc"
check "no argument text" "$(printf '\nATTENTION: Without any parameters this service may only be started using the Win32-ServiceManager\n%s' "$usage_text")" "$(head -5 <<<"$err")"
check "no argument usage end" "cause an error" "$(tail -1 <<<"$err")"
run -x
check "unknown argument" "$(printf '\nUnknown Argument\n%s' "$usage_text") 255" "$(head -5 <<<"$err") $rc"
run -h
check "-h" "$usage_text 0" "$(head -3 <<<"$out") $rc"
check "-h on standard output" "" "$err"
run -i missing
check "-i missing" "$(printf '\nFile missing NOT found\n%s' "$usage_text") 255" "$(head -5 <<<"$err") $rc"
run -i "$SVC" extra
check "-i with two" "$(printf '\nWrong usage of Argument -i') 255" "$(head -2 <<<"$err") $rc"

# Not installed: -q fails, -s and -t do nothing.
run -q
check "-q not installed" "$(printf '\nThe KQ5 Lumisift-Service is not installed.') 255" "$err $rc"
for a in -s -t; do
  run $a
  check "$a not installed" " 0" "$out$err $rc"
done

# Installation and its registry values.
run -i "$SVC"
check "-i" "$(printf '\nInstalling KQ5 Lumisift-Service to Service-Manager and EventLog\n\nThe KQ5 Lumisift-Service has been successfully installed') 0" "$out $rc"
check "DebugLevel" "0 dword 0" "$("$KQ5DRV" reg-query "$PARAMS" debuglevel)"
check "EventMessageFile" "0 sz $SVC" "$("$KQ5DRV" reg-query "$SOURCE" EventMessageFile)"
check "TypesSupported" "0 dword 7" "$("$KQ5DRV" reg-query "$SOURCE" TypesSupported)"
run -q
check "-q installed" "$(printf '\nStatus of service KQ5 Lumisift:\n   Type    : Running in its own process\n   State   : Not running.\n   Control : Unknown\n   ExitCode: None specific') 0" "$out $rc"
# A re-installation the manager refuses (a program that is not a full
# path) leaves the installed service as it was.
(cd "$tmp/inst" && run -i bin/qtsfpsvc && echo "$rc" >"$tmp/rc" && printf '%s' "$err" >"$tmp/err2")
check "-i relative" "$(printf '\nCouldn'"'"'t create the Service, Error 87.') 255" "$(cat "$tmp/err2") $(cat "$tmp/rc")"
run -q
check "installed after a refused -i" "   State   : Not running. 0" "$(grep State <<<"$out") $rc"
[ "$rc" = 0 ] || exit 1  # nothing below can run without the service

# Start at debug level 2, from a starter whose object directory differs:
# the service keeps the settings recorded at installation.
check "DebugLevel 2" "0" "$("$KQ5DRV" reg-set "$PARAMS" DebugLevel dword 2)"
rc=0
KQ5QV_OBJDIR="$tmp/elsewhere" "$SVC" -s >"$tmp/out" 2>&1 || rc=$?
check "-s" "$(printf '\nThe Service was successfully started.') 0" "$(cat "$tmp/out") $rc"
run -q
check "-q running" "$(printf '   Type    : Running in its own process\n   State   : Running.\n   Control : Accepting stop-shutdown') 0" "$(sed -n 3,5p <<<"$out") $rc"
expect_logged 0x00000004 "The KQ5 Lumisift Service was started successfully."
expect_logged 0x40000003 "Debug-Level is 2, Request + Resource."
expect_logged 0x40000001 'Information-Output for Debug-Level Resource:\nCreating Mutex FPKQ5WVMUTEX.\n'
expect_logged 0x40000001 "Creating Semaphore FPKQ5WVEVENT"
out=$("$DEM" START) && rc=0 || rc=$?
check "console keeper beside the service" "QTS0255E A keeper is already running.  1" "$out $rc"
[ ! -e "$tmp/elsewhere" ] || { echo "FAIL the service used the starter's object directory"; fails=$((fails + 1)); }

# The first request: an ATTACH of a live segment, which outlives its creator.
"$KQ5DRV" named-create mapping CIDXDOC1.SHM83 4096 2 >"$tmp/holder" &
holder=$!
for i in $(seq 100); do [ -s "$tmp/holder" ] && break; sleep 0.05; done
"$DEM" POST CIDXDOC1.SHM83 ATTACH >/dev/null
wait "$holder"
check "held by the service" "0 4096" "$("$KQ5DRV" named-open mapping CIDXDOC1.SHM83)"
expect_logged 0x80000009 'POST-Request received\nAttaching SHM CIDXDOC1.SHM83.\n'
expect_logged 0x40000002 'Information-Output for Debug-Level Request:\n(2) CIDXDOC1.SHM-S attached in slot 0/0.\n'
expect_logged 0x40000001 "Opening File Mapping for CIDXDOC1.SHM83"

# A segment that cannot be opened: the error event, and the service goes on.
"$DEM" POST NOSUCH.SHM83 ATTACH >/dev/null
"$DEM" POST CIDXDOC1.SHM73 DETACH >/dev/null
expect_logged 0xC0000006 'Error detected :\nError 2 when trying to create FileMapping for NOSUCH.SHM83.'
expect_logged 0x80000007 "Can't find information to detach SHM CIDXDOC1.SHM"
check "running after a failed attach" "   State   : Running." "$(state_line)"
check "segment still held" "0 4096" "$("$KQ5DRV" named-open mapping CIDXDOC1.SHM83)"

# Refused: a second start, a re-installation, a pause.
run -s
check "second -s" "$(printf '\nThe Service has already been started.') 0" "$out $rc"
run -i "$SVC"
check "-i while running" "$(printf '\nThe Service has already been installed and is active.\nThe Service must be stopped using the command\n\t'"'"'NET STOP "KQ5 Lumisift"'"'"'\n\tor via the Services-Panel\nbefore it can be re-installed.') 255" "$err $rc"
check "pause" "1052 state 4" "$("$KQ5DRV" service-control "$NAME" pause | cut -d' ' -f1-3)"

# Another account: its stop is refused by the service's peer check (the
# state directory and the control channel are opened to it first, so the
# file system does not refuse it), and a service directory it cannot enter
# fails -s and -t with the error.
if [ "$(id -u)" -eq 0 ]; then
  as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
  chmod o+x "$tmp"
  chmod -R o+rX "$KQ5QV_STATEDIR"
  chmod o+w "$KQ5QV_STATEDIR/services/kq5 lumisift/control"
  check "the channel is reachable" "yes" "$(as_nobody test -w "$KQ5QV_STATEDIR/services/kq5 lumisift/control" && echo yes)"
  rc=0
  as_nobody "$SVC" -t >"$tmp/out" 2>"$tmp/err" || rc=$?
  check "stop by another account" "$(printf '\nError 5: The Service couldn'"'"'t be stopped.') 255" "$(cat "$tmp/err") $rc"
  check "running after a refused stop" "   State   : Running." "$(state_line)"
  chmod o-rx "$KQ5QV_STATEDIR/services/kq5 lumisift"
  for a in -s -t; do
    rc=0
    as_nobody "$SVC" $a >"$tmp/out" 2>"$tmp/err" || rc=$?
    check "$a of an unreachable service" "Error 5: The Service couldn't be $([ $a = -s ] && echo started || echo stopped). 255" "$(tr -d '\n' <"$tmp/err") $rc"
  done
  chmod -R o-rwx "$KQ5QV_STATEDIR"
else
  echo "skipped: the other account's checks need root"
fi

# Stop, a second stop, re-installation.
run -t
check "-t" "$(printf '\nThe Service was successfully stopped.') 0" "$out $rc"
expect_logged 0x00000005 "The KQ5 Lumisift Service was stopped successfully."
expect_logged 0x40000002 "STOP-Request received"
run -t
check "second -t" "$(printf '\nThe Service has already been stopped.') 0" "$out $rc"
run -i "$SVC"
check "-i after -t" "$(printf '\nInstalling KQ5 Lumisift-Service to Service-Manager and EventLog\n\nThe KQ5 Lumisift-Service has been successfully installed') 0" "$out $rc"
check "DebugLevel after re-installation" "0 dword 0" "$("$KQ5DRV" reg-query "$PARAMS" DebugLevel)"

# A console keeper in the way: the service reports 0x80000008 and stops
# with exit code 1, which -s prints.
"$DEM" START >"$tmp/console" 2>&1 &
console=$!
for i in $(seq 100); do grep -q "shut me down" "$tmp/console" && break; sleep 0.05; done
run -s
check "-s beside a console keeper" "$(printf '\nError 1: The Service couldn'"'"'t be started.') 255" "$err $rc"
expect_logged 0x80000008 "The The KQ5 Lumisift Service/Demon already running\\nService couldn't be started."
check "stopped with 1" "0 state 1 accepted 5 win32 1" "$("$KQ5DRV" service-query "$NAME" | cut -d' ' -f1-7)"
"$DEM" STOP >/dev/null
wait "$console" || true
console=""

# SIGTERM: message 263 in the service's output, the error event, STOPPED
# with exit code -1, within a slice or so of the keeper's wait.
run -s
check "-s again" "0" "$rc"
kill -TERM "$(service_pid)"
stopped_within 5
grep -q "QTS0263I" "$OUTPUT" || { echo "FAIL no 263 in the output: $(cat "$OUTPUT")"; fails=$((fails + 1)); }
expect_logged 0xC0000006 'Error detected :\nService has been stopped due to an error.'
check "stopped with -1" "0 state 1 accepted 5 win32 -1" "$("$KQ5DRV" service-query "$NAME" | cut -d' ' -f1-7)"

# kill -9 and a faulting signal: the process is gone, the service reads as
# stopped with 1067; the fault's text and 263 are in the output. The
# service killed with -9 leaves its objects to processes that hold their
# handles (a kq5qv in the middle of a post): the next start does not mind.
holders=()
for sig in KILL SEGV; do
  run -s
  check "-s before SIG$sig" "0" "$rc"
  if [ "$sig" = KILL ]; then
    for o in "mutex FPKQ5WVMUTEX 0" "event FPKQ5WVEVENT 0" "mapping FPQTSSHAREMEMORY 284"; do
      # shellcheck disable=SC2086
      "$KQ5DRV" named-create $o 30 >"$tmp/holder" &
      holders+=($!)
      for i in $(seq 100); do [ -s "$tmp/holder" ] && break; sleep 0.05; done
      rm -f "$tmp/holder"
    done
  fi
  kill -"$sig" "$(service_pid)"
  stopped_within 5
  check "SIG$sig status" "0 state 1 accepted 0 win32 1067" "$("$KQ5DRV" service-query "$NAME" | cut -d' ' -f1-7)"
done
kill "${holders[@]}" 2>/dev/null || true
wait "${holders[@]}" 2>/dev/null || true
check "fault text" "Segmentation Violation-Condition raised" "$(tail -2 "$OUTPUT" | head -1)"
check "fault 263" "QTS0263I" "$(tail -1 "$OUTPUT" | cut -c1-8)"

# A re-installation whose removal of the old service fails names that
# failure (the service's registry key made a file: 5), and the service
# stays installed.
key="$KQ5QV_STATEDIR/registry/HKEY_LOCAL_MACHINE/system/currentcontrolset/services/kq5 lumisift"
mv "$key" "$tmp/key"
touch "$key"
run -i "$SVC"
check "-i whose removal fails" "$(printf '\nError 5: The Service couldn'"'"'t be removed.') 255" "$err $rc"
rm "$key"
mv "$tmp/key" "$key"
check "installed after a failed re-installation" "   State   : Not running." "$(state_line)"

# Removal.
run -r
check "-r" "$(printf '\nRemoving KQ5 Lumisift-Service from Service-Manager and EventLog\n\nThe KQ5 Lumisift-Service has been successfully removed') 0" "$out $rc"
check "event source removed" "2" "$("$KQ5DRV" reg-query "$SOURCE" EventMessageFile || true)"
check "parameters removed" "2" "$("$KQ5DRV" reg-query "$PARAMS" DebugLevel || true)"
run -t
check "-t after -r" " 0" "$out$err $rc"
run -q
check "-q after -r" "$(printf '\nThe KQ5 Lumisift-Service is not installed.') 255" "$err $rc"

[ "$fails" -eq 0 ]
