#!/usr/bin/env bash
# Input host variables of the embedded-SQL runtime on both test databases:
# every type bound as a parameter of a prepared INSERT executed twice (the
# second time with NULLs), found again through a query whose conditions
# are all bound, and a searched UPDATE that touches nothing giving 100.
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
. "$VKT_SOURCE_DIR/tests/support/testdb.sh"
trap 'testdb_teardown; rm -rf "$tmp"' EXIT
testdb_setup "$tmp/db" >/dev/null

K=$KQ5DRV
values=(smallint:-3 bigint:9000000000 double:2.5 decimal:12.50 char:ab "varchar:O'Hara"
  date:2024-01-02 time:10:11:12 "timestamp:2024-01-02 10:11:12.345")
nulls=(null:smallint null:bigint null:double null:decimal null:char null:varchar null:date
  null:time null:timestamp)

for dsn in KQ5SQ KQ5PG; do
  "$K" esql $dsn "CREATE TABLE KQ5QV.B (I INTEGER, S SMALLINT, G BIGINT, D DOUBLE PRECISION,
    N DECIMAL(9,2), C CHAR(5), V VARCHAR(20), DT DATE, TM TIME, TS TIMESTAMP)" >/dev/null
  out=$("$K" esql-params $dsn "INSERT INTO KQ5QV.B VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)" \
    int:7 "${values[@]}" -- int:8 "${nulls[@]}")
  check "$dsn insert twice" "rows affected: 1
SQLCODE 0 SQLSTATE 00000
rows affected: 1
SQLCODE 0 SQLSTATE 00000" "$out"
  out=$("$K" esql-params $dsn "SELECT I FROM KQ5QV.B WHERE S = ? AND G = ? AND D = ? AND N = ?
    AND C = ? AND V = ? AND DT = ? AND TM = ? AND TS = ?" "${values[@]}")
  check "$dsn every type found" "row: 7" "$(grep '^row:' <<<"$out")"
  # A value is never text of the statement: a quote in it finds nothing else.
  out=$("$K" esql-params $dsn "SELECT I FROM KQ5QV.B WHERE V = ?" "varchar:x' OR 'a'='a")
  check "$dsn quote bound" "SQLCODE 100 SQLSTATE 02000" "$out"
  out=$("$K" esql-params $dsn "SELECT I, V, TS FROM KQ5QV.B WHERE I = ? AND V IS NULL AND TS IS NULL" \
    int:8 -- int:7)
  check "$dsn nulls bound, opened twice" "row: 8|-|-
SQLCODE 100 SQLSTATE 02000
SQLCODE 100 SQLSTATE 02000" "$out"
  out=$("$K" esql-params $dsn "UPDATE KQ5QV.B SET V = ? WHERE I = ?" varchar:x int:99 -- varchar:y int:8)
  check "$dsn searched update" "SQLCODE 100 SQLSTATE 02000
rows affected: 1
SQLCODE 0 SQLSTATE 00000" "$out"
done

[ "$fails" -eq 0 ] && echo "esql_params_test passed" || exit 1
