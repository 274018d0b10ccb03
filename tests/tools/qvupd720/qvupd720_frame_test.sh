#!/usr/bin/env bash
# qvupd720 from its command line to its exit status, before any database is
# reached: -h, the install path, the option errors, the refused -p, the
# password prompt and a connection that fails.
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"

Q=$QVUPD720
# No data source exists: nothing below may reach a database.
: >"$tmp/odbc.ini"
: >"$tmp/odbcinst.ini"
export ODBCINI=$tmp/odbc.ini ODBCSYSINI=$tmp KQ5QVPATH=$tmp/inst
unset KQ5DBDFT

usage="
QVUPD720, Migration Tool for Norvane KQ5 Lumisift 7.2.01
usage: qvupd720 [-dxx [-uxx]] [-ixx]... [-I] [-T] [-X] [-h]
  -dxxx: database name (Default: content of KQ5DBDFT: <null>)
  -uxxx: userID for database-connect
         the password is asked for in hidden mode (no option takes it)
  -ixxx: index-name (may be used more than once in a call)
  -I   : automatically migrate all indices in database (handle with care !)
  -T   : trace every step on standard output (given twice: no trace)
  -X   : write test files of the old layouts for every index, migrate nothing
  -h   : this text (also --help)"

# run ARGS...: standard output to $tmp/out, standard error to $tmp/err,
# and the exit status printed.
run() {
  local rc=0
  "$Q" "$@" >"$tmp/out" 2>"$tmp/err" || rc=$?
  echo "$rc"
}

check "-h status" 0 "$(run -h -d DB)"
check "-h usage" "$usage" "$(cat "$tmp/out")"
check "-h nothing else" "" "$(cat "$tmp/err")"

check "--help status" 0 "$(run -d DB --help)"
check "--help usage" "$usage" "$(cat "$tmp/out")"

# The help needs no installation; anything else does.
for h in -h --help; do
  rc=0
  env -u KQ5QVPATH "$Q" -T $h >"$tmp/out" 2>"$tmp/err" || rc=$?
  check "$h without install path" "0 " "$rc $(cat "$tmp/err")"
  check "$h without install path usage" "$usage" "$(cat "$tmp/out")"
done
rc=0
env -u KQ5QVPATH "$Q" -x -h >"$tmp/out" 2>"$tmp/err" || rc=$?
check "no install path status" 248 "$rc"
check "no install path report" "Can't find Install-Path of KQ5 Lumisift, please check DOS-Variable KQ5QVPATH

KQ5 Lumisift migration program failed." "$(cat "$tmp/err")"
check "no install path output" "" "$(cat "$tmp/out")"

check "no arguments status" 255 "$(run)"
check "no arguments report" "
No database name given
$usage" "$(cat "$tmp/err")"
check "no arguments output" "" "$(cat "$tmp/out")"

check "unknown option status" 255 "$(run -x)"
check "unknown option report" "
$Q: unknown option --x
$usage" "$(cat "$tmp/err")"

check "option without argument" 255 "$(run -d)"
check "option without argument report" "$Q: option d needs an argument" "$(sed -n 2p "$tmp/err")"

# -p is refused before anything else happens; the trace never showed it.
check "-p status" 255 "$(run -T -d DB -u me -p secret)"
grep -q "the password is asked for at the prompt" "$tmp/err" || { echo "FAIL -p text"; fails=$((fails + 1)); }
check "-p nothing on standard output" "" "$(cat "$tmp/out")"

# The prompt reads standard input when it is no terminal: backspace erases,
# the trace shows one star per character kept.
rc=0
printf 'secret\b\bx\n' | "$Q" -d NODSN -u someone -T >"$tmp/out" 2>"$tmp/err" || rc=$?
check "prompt line" "Please enter password for user >someone<" "$(sed -n 2p "$tmp/out")"
check "prompt trace" "TRACE: Password: *****" "$(grep '^TRACE: Password' "$tmp/out")"
check "prompt user trace" "TRACE: UserID  : someone" "$(grep '^TRACE: UserID' "$tmp/out")"
printf '%052d\n' 0 | "$Q" -d NODSN -u someone >"$tmp/out" 2>"$tmp/err" || rc=$?
check "52 keys" 255 "$rc"
check "52 keys text" "The password may hold at most 51 characters" "$(sed -n 2p "$tmp/err")"

# A data source that does not exist: the call-level report (the driver
# manager gives no SQLCODE of its own), no summary.
check "no data source status" 253 "$(run -d NODSN -T)"
check "no data source report" "SQL-CLI-Error occured.
Desired Action: Connecting to the database.
SQLCODE:0" "$(head -n 3 "$tmp/err")"
grep -q "^SQLSTATE:IM002, IM002: The data source name was not found" "$tmp/err" ||
  { echo "FAIL no data source state: $(cat "$tmp/err")"; fails=$((fails + 1)); }
check "no data source failure line" "KQ5 Lumisift migration program failed." "$(tail -n 1 "$tmp/err")"
check "no data source trace" "TRACE: Options:
TRACE: Database: NODSN
Connecting to database NODSN.
TRACE: Environment handle allocated.
TRACE: Connection handle allocated.
TRACE: SQL-CLI-Error -1, SQLCODE 0" "$(cat "$tmp/out")"

[ "$fails" -eq 0 ] && echo "qvupd720 frame: all checks passed"
exit "$fails"
