#!/usr/bin/env bash
# kq5qv from its command line to its exit status, with a message file whose
# texts echo their number and first token ("[7201:TRACE]"), then with the
# installed message file.
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"

mkdir -p "$tmp/inst/msg" "$tmp/home/indices"
for n in $(seq 1 22) 7000 7101 7201 7202 7203 7204 7212 7213 7216 7800 7801 7999; do
  printf '%-8d[%d:%%s1]\n' "$n" "$n"
done >"$tmp/inst/msg/qtsfpapi.dat"
export KQ5QVPATH=$tmp/inst KQ5DBDFT=DB KQ5QV_INSTOWNERHOMEDIR=$tmp/home

# run ARGS...: the message numbers printed, one line, then the exit status.
run() {
  local out rc=0
  out=$("$KQ5QV" "$@") || rc=$?
  printf '%s %s\n' "$(grep -o '\[[0-9]*' <<<"$out" | tr -d '[' | tr '\n' ' ')" "$rc"
}

help="1 2 3 4 22 5 6 7 8 9 18 10 11 12 20 13 14 21 15 16 17  0"
check "no arguments" "$help" "$(run)"
check "HELP" "$help" "$(run HELP)"
check "?" "$help" "$(run '?')"
check "HELP TRACE" "$help" "$(run HELP TRACE)"
check "-h" "$help" "$(run -h)"
check "--help" "$help" "$(run --help)"
check "HELP echoes one blank" " " "$("$KQ5QV" HELP | head -c 1)"
check "TRACE" "7201 7801  4" "$(run TRACE)"
check "HELP HELP" "7201 7801  4" "$(run HELP HELP)"

# A refused parse makes no start-up check.
check "COMMITCOUNT without INCREMENTAL" "7201 7801  4" \
  "$(KQ5QV_INSTOWNERHOMEDIR= run UPDATE INDEX x COMMITCOUNT 5)"
check "7201 names the token" "1" \
  "$("$KQ5QV" UPDATE INDEX x COMMITCOUNT 5 | grep -c '\[7201:COMMITCOUNT]')"

# Start-up checks.
# Without KQ5QVPATH nothing runs, not even the help: the message printer
# says why, and the status is 1.
for c in "" HELP "GET STATUS" "ENABLE DATABASE"; do
  rc=0
  out=$(env -u KQ5QVPATH "$KQ5QV" $c) || rc=$?
  check "no KQ5QVPATH: $c" "1 1" "$rc $(grep -c "Environment variable 'KQ5QVPATH' not found" <<<"$out")"
done
check "empty KQ5QVPATH" "1" "$(KQ5QVPATH= "$KQ5QV" GET STATUS >/dev/null || echo $?)"
check "no database" "7213  1" "$(KQ5DBDFT= run GET STATUS)"
check "no home" "7212 1" "$(env -u KQ5QV_INSTOWNERHOMEDIR "$KQ5QV" GET STATUS |
  grep -o '\[7212:KQ5QV_INSTOWNERHOMEDIR' | tr -d '[' | cut -d: -f1) 1"
check "no home status" "1" "$(env -u KQ5QV_INSTOWNERHOMEDIR "$KQ5QV" GET STATUS >/dev/null || echo $?)"
check "no index directory" "[7216:$tmp/missing/]" \
  "$("$KQ5QV" ENABLE TEXT COLUMN T B INDEX x USING K DIRECTORY "$tmp/missing" | grep -o "\[7216:[^ ]*")"
# Every command reaches its handler, which connects first.
for c in "UPDATE INDEX x" "UPDATE INDEX x INCREMENTAL" "UPDATE INDEX x REORG" "UPDATE INDEX x RESET" \
         "ACTIVATE INDEX x" "DEACTIVATE INDEX x"; do
  check "$c dispatched" "7000 7801  4" "$(run $c | sed "s/^ *//")"
done
# DB names no data source: the connection fails.
check "no connection" "7000 7801  4" "$(run GET STATUS | sed "s/^ *//")"

# Mends.
out=$("$KQ5QV" ENABLE DATABASE DB USER u USING aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa || true)
check "password not shown" "0" "$(grep -c aaaa <<<"$out" || true)"
check "password hidden" "1" "$(grep -c '\[7202:\*\*\*\*\*\*\*\*]' <<<"$out")"
check "COMMITCOUNT 0" "7202 7801  4" "$(run UPDATE INDEX x INCREMENTAL COMMITCOUNT 0)"
check "COMMITCOUNT abc" "7202 7801  4" "$(run UPDATE INDEX x INCREMENTAL COMMITCOUNT abc)"
check "TABLESPACE x;y" "7202 7801  4" "$(run ENABLE DATABASE TABLESPACE "'x;y'")"
long=$(head -c 5000 /dev/zero | tr '\0' a)
check "overlong command line" "7202 7801  4" "$(run GET STATUS USING "$long")"
check "overlong line shows its length only" "[7202:command line of 5018 characters" \
  "$("$KQ5QV" GET STATUS USING "$long" | grep -o '\[7202:[^]]*]' | sed 's/ *]$//')"

# The installed message file.
export KQ5QVPATH=$(dirname "$(dirname "$KQ5_MSG_FILE")")
rm -rf "$tmp/inst"
out=$("$KQ5QV")
check "installed help" "21" "$(grep -c '^QTS00[0-9][0-9]I ' <<<"$out")"
check "installed 7201" "QTS7201E Syntax error at or near 'TRACE'. " "$("$KQ5QV" TRACE | grep QTS7201E)"
check "installed 7801" "QTS7801E Command failed. " "$("$KQ5QV" TRACE | grep QTS7801E)"

# No message file at all: the reason is printed, nothing crashes.
export KQ5QVPATH=$tmp/none
out=$("$KQ5QV" TRACE || true)
check "missing message file, for 7201 and 7801" "2" "$(grep -c "QTS7404N   Message file $tmp/none/msg/qtsfpapi.dat not found." <<<"$out")"

[ "$fails" -eq 0 ]
