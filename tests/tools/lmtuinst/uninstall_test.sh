#!/usr/bin/env bash
# The uninstall hook end to end, from an installed tree, loaded by the
# installer's stand-in kq5inst with a private state and object directory:
# its exports, a run without the product key, the real keeper service
# stopped and removed, a stop that fails, and an install directory whose
# name a command interpreter would run.
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"

service_pid() { "$KQ5DRV" service-query "KQ5 Lumisift" 2>/dev/null | sed -n 's/.* pid \([0-9]*\)$/\1/p'; }
cleanup() {
  local pid
  pid=$(service_pid || true)
  [ -n "$pid" ] && [ "$pid" != 0 ] && kill -9 "$pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

cmake --install "$VKT_BUILD_DIR" --prefix "$tmp/inst" >/dev/null
export KQ5QVPATH="$tmp/inst" KQ5QV_STATEDIR="$tmp/state" KQ5QV_OBJDIR="$tmp/obj"
mkdir -p "$KQ5QV_STATEDIR/KQ5LOG"
LOG=$KQ5QV_STATEDIR/KQ5LOG/lmtuinst.log
SVC=$tmp/inst/bin/qtsfpsvc
ENV_KEY='SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
results="UninstInitialize 1
UninstUnInitialize 1"

# uninstall: the hook's run from $tmp (where a command interpreter would
# leave its files); the results in $out, the log in $log.
uninstall() {
  rm -f "$LOG"
  out=$(cd "$tmp" && "$KQ5INST" uninstall | tail -n 2)
  log=$(cat "$LOG" 2>/dev/null || true)
}
path_value() { "$KQ5DRV" reg-query "$ENV_KEY" Path; }
# a program standing in for the service program in DIR: records its
# arguments and exits with STATUS.
fake_service() {
  mkdir -p "$1"
  printf '#!/bin/sh\necho "$@" >>"$(dirname "$0")/args"\nexit %s\n' "$2" >"$1/qtsfpsvc"
  chmod 700 "$1/qtsfpsvc"
}

check "exports" "UninstInitialize
UninstUnInitialize" "$(nm -D --defined-only "$tmp/inst/lib/liblmtuinst.so" | awk '{print $3}' | sort)"

# Without the product key: nothing logged, nothing changed.
check "set path" "0" "$("$KQ5DRV" reg-set "$ENV_KEY" Path expand_sz '%SystemRoot%;/usr/bin')"
uninstall
check "no product key" "$results" "$out"
check "no product key: no log" "" "$log"
check "no product key: path" "0 expand_sz %SystemRoot%;/usr/bin" "$(path_value)"

# The real service, installed and running, in a registered directory.
"$SVC" -i "$SVC" >/dev/null
"$SVC" -s >/dev/null
check "running" "   State   : Running." "$("$SVC" -q | grep State)"
"$KQ5INST" register "$tmp/inst/bin"
check "registered" "0 expand_sz %SystemRoot%;/usr/bin;$tmp/inst/bin" "$(path_value)"
uninstall
check "real service" "$results" "$out"
check "real service log" "UnInstall started: 
UnInstalling Service \"$tmp/inst/bin/qtsfpsvc\" 
Stopping Service:
\"$tmp/inst/bin/qtsfpsvc\" -t
Removing Service:
\"$tmp/inst/bin/qtsfpsvc\" -r
System-PATH is changed to:
%SystemRoot%;/usr/bin
UnInstall finished: " \
  "$(sed -E 's/^(UnInstall [a-z]+: ).*/\1/' <<<"$log" | grep -A1 -E '^(UnInstall|Stopping|Removing S|System-PATH is changed)' | grep -v -- '^--$' | grep -v '^$')"
grep -q "ReturnCode" <<<"$log" && { echo "FAIL return code logged: $log"; fails=$((fails + 1)); }
rc=0
q=$("$SVC" -q 2>&1) || rc=$?
check "service removed" "$(printf '\nThe KQ5 Lumisift-Service is not installed.') 255" "$q $rc"
check "path cleaned" "0 expand_sz %SystemRoot%;/usr/bin" "$(path_value)"

# A stop that fails: no -r, the return code, the path still cleaned.
fake_service "$tmp/failing" 255
"$KQ5INST" register "$tmp/failing"
uninstall
check "failing stop" "$results" "$out"
check "failing stop runs -t only" "-t" "$(cat "$tmp/failing/args")"
grep -q "^ReturnCode has been -1(0)$" <<<"$log" || { echo "FAIL no return code: $log"; fails=$((fails + 1)); }
grep -q "Removing Service" <<<"$log" && { echo "FAIL -r after a failed stop"; fails=$((fails + 1)); }
check "failing stop: path cleaned" "0 expand_sz %SystemRoot%;/usr/bin" "$(path_value)"

# A directory whose name holds quotes, ';' and $(...): only the program in
# it runs, with -t and then -r.
hostile=$tmp/'x";touch stray1;echo "$(touch stray2)'
fake_service "$hostile" 0
"$KQ5INST" register "$hostile"
uninstall
check "hostile directory" "$results" "$out"
check "hostile directory runs its program" "-t
-r" "$(cat "$hostile/args")"
check "no stray file" "" "$(cd "$tmp" && ls -d stray* 2>/dev/null || true)"
check "hostile directory: path cleaned" "0 expand_sz %SystemRoot%;/usr/bin" "$(path_value)"

[ "$fails" -eq 0 ]
