#!/usr/bin/env bash
# kq5drv sql, tables and connect on both test databases: the dialect's text
# sent, the tables it creates where the database keeps them, the SQLCODEs of
# failures, the catalogue's exact matching and the connect trace.
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
. "$VKT_SOURCE_DIR/tests/support/testdb.sh"
trap 'testdb_teardown; rm -rf "$tmp"' EXIT
testdb_setup "$tmp/db" >/dev/null

K=$KQ5DRV
for dsn in KQ5SQ KQ5PG; do
  out=$("$K" sql $dsn "CREATE TABLE KQ5QV.T1 (ID INT)")
  if [ $dsn = KQ5SQ ]; then
    check "$dsn create sent" "sent: CREATE TABLE KQ5QV_T1 (ID INT)" "$(head -n 1 <<<"$out")"
  else
    check "$dsn create sent" "sent: CREATE TABLE KQ5QV.T1 (ID INT)" "$(head -n 1 <<<"$out")"
  fi
  out=$("$K" sql $dsn "SELECT ID FROM KQ5QV.T1 FOR READ ONLY")
  check "$dsn read only" "columns: ID
rows: 0" "$(tail -n 2 <<<"$out")"
  check "$dsn read only sent" "" "$(grep -i 'READ ONLY' <<<"$out" || true)"

  "$K" sql $dsn "INSERT INTO KQ5QV.T1 VALUES (42)" >/dev/null
  out=$("$K" sql $dsn "SELECT CHAR(ID), 'KQ5QV.X FOR READ ONLY' FROM KQ5QV.T1 WHERE ID = INTEGER('42')")
  check "$dsn char row" "42|KQ5QV.X FOR READ ONLY" "$(sed -n 3p <<<"$out")"

  out=$("$K" sql $dsn "CREATE TABLE KQ5QV.T1 (ID INT)" || true)
  check "$dsn exists" "-601" "$(sed -n 's/^SQLCODE: \([-0-9]*\).*/\1/p' <<<"$out")"
  out=$("$K" sql $dsn "DROP TABLE KQ5QV.MISSING" || true)
  check "$dsn missing" "-204" "$(sed -n 's/^SQLCODE: \([-0-9]*\).*/\1/p' <<<"$out")"

  # The catalogue: "_" of the prefix is no wildcard, names come back upper-cased.
  "$K" sql $dsn "CREATE TABLE KQ5QV.FPCOLUMN (ID CHAR(9))" >/dev/null
  "$K" sql $dsn "CREATE TABLE KQ5QVXFPZ (A INT)" >/dev/null
  check "$dsn tables FP%" "KQ5QV.FPCOLUMN TABLE" "$("$K" tables $dsn KQ5QV 'FP%')"
  check "$dsn tables typed" "KQ5QV.T1 TABLE" "$("$K" tables $dsn KQ5QV 'T1' "'TABLE','VIEW'")"

  out=$("$K" sql $dsn "GRANT SELECT ON TABLE KQ5QV.T1 TO PUBLIC")
  [ $dsn = KQ5SQ ] && check "$dsn grant" "sent: (nothing: accepted without sending)" "$(head -n 1 <<<"$out")"

  # Describe: CHAR stays CHAR (type 1) with its length in characters,
  # NUMERIC keeps precision and scale, DOUBLE is type 8; names upper-cased.
  "$K" sql $dsn "CREATE TABLE KQ5QV.D (k integer NOT NULL PRIMARY KEY, c char(9), v varchar(20), n numeric(10,2), f double precision, x varchar(9))" >/dev/null
  out=$("$K" describe $dsn "SELECT k, c, v, n, f FROM KQ5QV.D")
  check "$dsn describe k" "K type=4" "$(sed -n 1p <<<"$out" | cut -d' ' -f1-2)"
  check "$dsn describe c" "C type=1 typename=CHAR length=9" "$(sed -n 2p <<<"$out" | awk '{print $1, $2, $5, $6}')"
  check "$dsn describe v" "V type=12 typename=VARCHAR length=20" "$(sed -n 3p <<<"$out" | awk '{print $1, $2, $5, $6}')"
  check "$dsn describe n" "N type=2" "$(sed -n 4p <<<"$out" | cut -d' ' -f1-2)"
  check "$dsn describe f" "F type=8 typename=DOUBLE" "$(sed -n 5p <<<"$out" | awk '{print $1, $2, $5}')"
  # Key discovery: unique indexes with upper-cased names.
  "$K" sql $dsn "CREATE UNIQUE INDEX KQ5QV.DX ON KQ5QV.D (x)" >/dev/null
  out=$("$K" stats $dsn KQ5QV D)
  check "$dsn stats x" "DX 1 X" "$(grep ' DX ' <<<"$out" | awk '{print $3, $4, $5}')"
  check "$dsn stats k" "1 K" "$(grep -v ' DX ' <<<"$out" | awk '{print $4, $5}')"
  # The column-existence query.
  check "$dsn column found" "found" "$("$K" column $dsn kq5qv d c)"
  check "$dsn column missing" "missing" "$("$K" column $dsn KQ5QV D NOPE)"
  check "$dsn column other table" "missing" "$("$K" column $dsn KQ5QV FPCOLUMN C)"

  out=$("$K" connect -t $dsn)
  check "$dsn trace lines" "Connected to server: $dsn" "$(head -n 1 <<<"$out")"
  check "$dsn trace count" "8" "$(sed -n '/^Connected to server: /,/^Conformance level  : /p' <<<"$out" | wc -l | tr -d ' ')"
  name=$([ $dsn = KQ5SQ ] && echo SQLite || echo PostgreSQL)
  check "$dsn dbms" "DBMS name          : $name" "$(grep '^DBMS name' <<<"$out")"
done

check "sqlite file" "KQ5QVXFPZ KQ5QV_D KQ5QV_FPCOLUMN KQ5QV_T1" "$(sqlite3 "$TESTDB_SQLITE_FILE" .tables | xargs)"
check "postgres table" "kq5qv.t1" \
  "$(testdb_psql -d "$TESTDB_PGDB" -At -c "SELECT table_schema || '.' || table_name FROM information_schema.tables WHERE table_name = 't1'")"

out=$("$K" connect NOSUCHDS || true)
check "unknown dsn" "no connection" "$(tail -n 1 <<<"$out")"
grep -q "Data source name not found" <<<"$out" || { echo "FAIL unknown dsn text: $out"; fails=$((fails + 1)); }

[ "$fails" -eq 0 ] && echo "sql_test passed" || exit 1
