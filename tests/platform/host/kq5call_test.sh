#!/usr/bin/env bash
# The procedure host on both test databases: the six search procedures as
# database enabling registers them, calls of a test procedure library
# (descriptor entries, output parameters, the result set it leaves open,
# statement 2 with a bound parameter, refused and failing statement-1
# texts), exit statuses, standard output during a call, and calls spread
# over threads.
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
. "$VKT_SOURCE_DIR/tests/support/testdb.sh"
trap 'testdb_teardown; rm -rf "$tmp"' EXIT
testdb_setup "$tmp/db" >/dev/null

K=$KQ5DRV
C=$KQ5CALL
mkdir -p "$tmp/inst/lib"
cp "$KQ5CALLTEST" "$tmp/inst/lib/libkq5calltest.so"
export KQ5QVPATH=$tmp/inst

# The six search procedures, registered as the administrator does.
mkdir -p "$tmp/inst/msg" "$tmp/inst/bnd" "$tmp/home/indices"
cp "$KQ5_MSG_FILE" "$tmp/inst/msg/"
cp "$VKT_SOURCE_DIR"/bnd/*.bnd "$tmp/inst/bnd/"
enable_database() {
  KQ5QV_INSTOWNERHOMEDIR=$tmp/home "$KQ5QV" ENABLE DATABASE "$1" >/dev/null
}

# The parameter lists of the three families, in order.
head_params=("out totalDocs integer" "in searchTerm varchar(32000)" "in maxHitCount integer"
  "in maxIntermHitCount integer" "in startRowNum integer" "in maxRowsToReturn integer"
  "in indexname char(50)" "in index_directory char(100)" "in tmp_directory char(100)"
  "in sqlStatement varchar(500)")
plain=("${head_params[@]}" "in dataSource integer" "out wordCounts char(250)")
rank=("${head_params[@]}" "in rankOper integer" "in dataSource integer" "out wordCounts char(250)")
user=("${head_params[@]}" "in rankOper integer" "in dataSource integer" "in userInfo varchar(1024)"
  "out wordCounts char(250)")
listed() {  # NAME ENTRY PARAMS...
  local name=$1 entry=$2 i=0 p
  shift 2
  echo "$name specific=$name external=qtsfpssp!$entry parameters=$#"
  for p in "$@"; do echo "  $i $p"; i=$((i + 1)); done
}
expected_list=$(listed TEXTSEARCH textSearch "${plain[@]}"; listed TEXTSEARCH_R textSearch_r "${rank[@]}"
  listed TEXTSEARCH_RT textSearch_rt "${rank[@]}"; listed TEXTSEARCH_T textSearch_t "${plain[@]}"
  listed TEXTSEARCH_U textSearch_u "${user[@]}"; listed TEXTSEARCH_UT textSearch_ut "${user[@]}")

reg() {  # DSN NAME PARAMETERS EXTERNAL
  "$K" sql "$1" "CREATE PROCEDURE $2 ($3) SPECIFIC $2 RESULT SETS 1 LANGUAGE C PARAMETER STYLE KQ5DARI FENCED EXTERNAL NAME '$4'" >/dev/null
}
sqlca_of() { sed -n 's/ sqlerrmc=.*//p' | grep '^sqlcode=' || true; }
rows_of() { "$K" sql "$1" "SELECT COUNT(*) FROM T" | sed -n 3p; }

for dsn in KQ5SQ KQ5PG; do
  enable_database $dsn
  check "$dsn list" "$expected_list" "$("$C" --dsn $dsn --list)"

  reg $dsn echo "in n integer, in s varchar(40), in c char(8), out o integer, out w char(10), inout v varchar(12)" kq5calltest!echo
  reg $dsn query "in stmt varchar(500)" kq5calltest!query
  reg $dsn lookup "in k char(50), out v varchar(40)" kq5calltest!lookup
  reg $dsn kept "in v varchar(40)" kq5calltest!kept
  reg $dsn shout "" kq5calltest!shout
  reg $dsn fail "" kq5calltest!fail
  reg $dsn nolib "" kq5nosuchlib!echo
  reg $dsn noentry "" kq5calltest!nosuch
  reg $dsn slashed "" ../lib/kq5calltest!echo
  # One name, several registrations: a call runs the one that takes as many
  # parameters as it has arguments; one whose parameters cannot be read is
  # passed over, and reported when it is the only one.
  pick() {  # NAME SPECIFIC PARAMETERS
    echo "CREATE PROCEDURE $1 ($3) SPECIFIC $2 RESULT SETS 1 LANGUAGE C PARAMETER STYLE KQ5DARI FENCED EXTERNAL NAME 'kq5calltest!echo'"
  }
  "$K" esql $dsn "$(pick pick PICK1 "in a integer")" "$(pick pick PICK2 "in a integer, in b integer")" \
    "$(pick pick PICK3 "x")" "$(pick twice TWICE1 "in a integer")" "$(pick twice TWICE2 "in b integer")" \
    "$(pick unread UNREAD "x")" >/dev/null
  check "$dsn chosen by argument count" "resultset: 1 rows|resultset: 2 rows" \
    "$("$C" --dsn $dsn "CALL pick(5)" | grep '^resultset')|$("$C" --dsn $dsn "CALL pick(5, 6)" | grep '^resultset')"
  "$K" esql $dsn "CREATE TABLE T (ID INT)" "INSERT INTO T VALUES (1)" "INSERT INTO T VALUES (2)" \
    "CREATE TABLE KQ5QV.T2 (K VARCHAR(40), V VARCHAR(40))" "INSERT INTO KQ5QV.T2 VALUES ('D''Arcy', 'found')" >/dev/null

  # Every entry in registration order with its type, declared length and
  # indicator; NULL a zeroed buffer, CHAR and VARCHAR values unpadded;
  # output parameters as the procedure wrote them.
  tab=$'\t'
  check "$dsn echo" "return=2
sqlcode=0 sqlstate=\"00000\" sqlerrml=0 sqlerrmc=\"\" after=\\x00
out o=103 ind=3
out w=\"out4\" ind=4
out v=\"out5\" ind=5
resultset: 6 rows
POS${tab}TYPE${tab}LEN${tab}IND${tab}VAL${tab}NZ
0${tab}4${tab}4${tab}0${tab}7${tab}1
1${tab}12${tab}40${tab}0${tab}D'Arcy${tab}7
2${tab}1${tab}8${tab}-1${tab}\\N${tab}0
3${tab}4${tab}4${tab}-1${tab}\\N${tab}0
4${tab}1${tab}10${tab}-1${tab}\\N${tab}0
5${tab}12${tab}12${tab}0${tab}A\\x01B${tab}4" "$("$C" --dsn $dsn "CALL echo(7, 'D''Arcy', NULL, ?, ?, X'410142')")"

  # The result set a procedure leaves open, its column named as the layer
  # describes it (PostgreSQL's driver folds the alias to x).
  check "$dsn statement 1" "resultset: 1 rows
X
1" "$("$C" --dsn $dsn "CALL query('SELECT 1 AS X')" | sed -n '/^resultset/,$p')"

  # Statement 1 texts that are refused or fail: SQLCODE < 0, exit 1, and
  # nothing ran (T keeps its two rows).
  while IFS='|' read -r text sqlite postgres; do
    [ $dsn = KQ5SQ ] && want=$sqlite || want=$postgres
    set +e
    out=$("$C" --dsn $dsn "CALL query('${text//\'/\'\'}')" 2>&1)
    status=$?
    set -e
    got=$(sqlca_of <<<"$out")
    [[ $got == "$want"* ]] || { echo "FAIL $dsn statement 1 [$text]: $got"; fails=$((fails + 1)); }
    check "$dsn statement 1 [$text] exit" 1 $status
    check "$dsn statement 1 [$text] rows" 2 "$(rows_of $dsn)"
  done <<'EOF2'
DELETE FROM T|sqlcode=-517 sqlstate="07005"|sqlcode=-517 sqlstate="07005"
SELECT 1; DELETE FROM T|sqlcode=-104 sqlstate="42601"|sqlcode=-104 sqlstate="42601"
SELECT * FROM T WHERE|sqlcode=-1 sqlstate="S1000" sqlerrml=28|sqlcode=-104 sqlstate="42601" sqlerrml=70
SELEC 1|sqlcode=-517 sqlstate="07005"|sqlcode=-104 sqlstate="42601"
SELECT FROM T|sqlcode=-104 sqlstate="S1000"|sqlcode=-517 sqlstate="07005"
SELECT E'\''; DELETE FROM T; --'|sqlcode=-206 sqlstate="S1000"|sqlcode=-104 sqlstate="42601"
SELECT $$'$$; DELETE FROM T; --'|sqlcode=-1 sqlstate="S1000"|sqlcode=-104 sqlstate="42601"
EOF2
  out=$("$C" --dsn $dsn "CALL query('SELECT 1 AS X')" 2>&1 | grep -c '^sqlcode=0 ')
  check "$dsn refusals leave the connection usable" 1 "$out"

  # A query kept prepared on the connection is bound anew by every call of
  # a stream, with other statements 1 and failed ones between its calls;
  # each call's text is traced as prepared.
  : >"$tmp/trace"
  out=$(printf '%s\n' "CALL kept('a')" "CALL query('SELECT 2 AS X')" "CALL kept('b''c')" \
    "CALL query('SELECT FROM T')" "CALL kept('dd')" |
    { KQ5QV_ESQL_TRACE=$tmp/trace "$C" --dsn $dsn - 2>/dev/null || true; } | sed -n '/^resultset: 1 rows/{n;n;p;}' | tr '\n' ' ')
  check "$dsn kept statement" "a 2 b'c dd " "$out"
  check "$dsn kept statement traced" 3 "$(grep -c 'AS V$' "$tmp/trace")"

  # Statement 2 with a bound parameter holding a quote; a key it lacks
  # gives 100.
  check "$dsn statement 2" "out v=\"found\" ind=0" "$("$C" --dsn $dsn "CALL lookup('D''Arcy', ?)" | grep '^out')"
  check "$dsn statement 2 no row" "sqlcode=100 sqlstate=\"02000\" sqlerrml=0" \
    "$("$C" --dsn $dsn "CALL lookup('O''Hara', ?)" | sqlca_of)"
  KQ5QV_ESQL_TRACE=$tmp/trace.$dsn "$C" --dsn $dsn "CALL lookup('D''Arcy', ?)" >/dev/null
  check "$dsn statement trace" "SELECT V FROM KQ5QV.T2 WHERE K = ? FOR READ ONLY" "$(cat "$tmp/trace.$dsn")"

  # Exit statuses, and the reasons on standard error.
  while IFS='|' read -r call status reason; do
    set +e
    "$C" --dsn $dsn "$call" >"$tmp/out" 2>"$tmp/err"
    got=$?
    set -e
    check "$dsn [$call] exit" "$status" "$got"
    if [ "$reason" = - ]; then
      check "$dsn [$call] nothing on standard error" "" "$(cat "$tmp/err")"
    else
      grep -q -- "$reason" "$tmp/err" || { echo "FAIL $dsn [$call] reason: $(cat "$tmp/err")"; fails=$((fails + 1)); }
    fi
  done <<'EOF2'
CALL echo(1, 'x'|2|bad CALL text
CALL echo(1, 'x', 'toolong!!', ?, ?, NULL)|2|longer than its 8
CALL echo(1, 'x', 'y', 5, ?, NULL)|2|output parameter
CALL nosuch()|2|not registered
CALL nolib()|2|libkq5nosuchlib.so cannot be loaded
CALL noentry()|2|no entry nosuch
CALL slashed()|2|not a plain name
CALL pick()|2|no registration of pick takes 0 arguments
CALL twice(1)|2|registered more than once with 1 parameters
CALL unread(1)|2|the registration of UNREAD: parameter 1: no type for x
CALL fail()|1|-
EOF2
  check "$dsn negative sqlcode" 'sqlcode=-438 sqlstate="00000" sqlerrml=34 sqlerrmc="QTS7303N The test procedure failed" after=\xFF' \
    "$("$C" --dsn $dsn "CALL fail()" | grep '^sqlcode' || true)"
  set +e
  env -u KQ5QVPATH "$C" --dsn $dsn "CALL echo(1, 'x', 'y', ?, ?, NULL)" >/dev/null 2>&1
  check "$dsn no KQ5QVPATH" 2 $?
  PW=s3cr3t-pw "$C" --dsn NOSUCHDSN --user kq5test --password-env PW "CALL shout()" >"$tmp/out" 2>&1
  check "$dsn no connection" 2 $?
  set -e
  grep -q s3cr3t "$tmp/out" && { echo "FAIL $dsn password shown"; fails=$((fails + 1)); }

  # What a procedure prints goes to standard error.
  "$C" --dsn $dsn "CALL shout()" >"$tmp/out" 2>"$tmp/err"
  check "$dsn shout results" "return=2 resultset: none" "$(sed -n '1p;$p' "$tmp/out" | paste -sd ' ')"
  check "$dsn shout stdout" 0 "$(grep -c shout "$tmp/out" || true)"
  check "$dsn shout stderr" "shout from the procedure
shout through descriptor 1" "$(cat "$tmp/err")"

  # 200 calls over four threads: each call sees its own arguments.
  for i in $(seq 200); do echo "CALL echo($i, 'x', 'y', ?, ?, NULL)"; done >"$tmp/calls"
  "$C" --dsn $dsn --threads 4 --timing - <"$tmp/calls" >"$tmp/out"
  check "$dsn threads" "200 200 200 200" "$(grep -c '^return=2' "$tmp/out") $(grep -c '^sqlcode=0 ' "$tmp/out") \
$(grep -c '^elapsed_ms=' "$tmp/out") $(awk -v t="$tab" '/^call=/ { n = substr($0, 6) } $0 ~ "^0" t "4" t "4" t "0" t { split($0, f, t); if (f[5] == n) ok++ } END { print ok }' "$tmp/out")"
done

# Each thread on a connection of its own.
for i in $(seq 200); do echo "CALL query('SELECT pg_backend_pid() AS P')"; done >"$tmp/calls"
check "KQ5PG four connections" 4 \
  "$("$C" --dsn KQ5PG --threads 4 - <"$tmp/calls" | awk '/^resultset/ { getline; getline; print }' | sort -u | wc -l)"

[ "$fails" -eq 0 ] && echo "kq5call_test passed" || exit 1
