#!/usr/bin/env bash
# Input host variables of the embedded-SQL runtime on both test databases:
# every type bound as a parameter of a prepared INSERT executed twice (the
# second time with NULLs), found again through a query whose conditions
# are all bound, and a searched UPDATE that touches nothing giving 100;
# parameter arrays: every type with NULLs in one array, a failing set (its
# SQLCODE, nothing of the array left by the savepoint around it) and a
# type that changes within the array (refused before anything is sent).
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

  # Parameter arrays.
  "$K" esql $dsn "CREATE TABLE KQ5QV.A (I INTEGER NOT NULL, V VARCHAR(20), S SMALLINT, G BIGINT,
    D DOUBLE PRECISION, N DECIMAL(9,2), C CHAR(5), DT DATE, TM TIME, TS TIMESTAMP)" \
    "CREATE UNIQUE INDEX KQ5QV.AI ON KQ5QV.A(I)" >/dev/null
  rowvalues=(smallint:-3 bigint:9000000000 double:2.5 decimal:12.50 char:ab date:2024-01-02 time:10:11:12
    "timestamp:2024-01-02 10:11:12.345")
  out=$("$K" esql-params -a $dsn "INSERT INTO KQ5QV.A VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)" \
    int:1 "varchar:O'Hara" "${rowvalues[@]}" -- int:2 null:varchar null:smallint null:bigint null:double \
    null:decimal null:char null:date null:time null:timestamp -- int:3 varchar:a \
    smallint:4 bigint:5 double:6.5 decimal:7.25 char:b date:2024-12-31 time:23:59:59 "timestamp:2024-12-31 23:59:59")
  check "$dsn array" "sets processed: 3
SQLCODE 0 SQLSTATE 00000" "$out"
  out=$("$K" esql-params $dsn "SELECT COUNT(*) FROM KQ5QV.A WHERE I = 1 AND V = ? AND S = ? AND G = ? AND D = ?
    AND N = ? AND C = ? AND DT = ? AND TM = ? AND TS = ?" "varchar:O'Hara" "${rowvalues[@]}")
  check "$dsn array row 1" "row: 1" "$(grep '^row:' <<<"$out")"
  check "$dsn array rows 2 and 3" "2|-|-|-|-|-|-|-|-|- 3|a|4|5|6.5|7.25|b|2024-12-31|23:59:59|2024-12-31 23:59:59" \
    "$("$K" sql $dsn "SELECT I, V, S, G, D, N, C, DT, TM, TS FROM KQ5QV.A WHERE I > 1 ORDER BY I" | sed '1,2d; $d' | sed 's/b    |/b|/' | xargs)"
  out=$("$K" esql-params -a $dsn "INSERT INTO KQ5QV.A (I, V) VALUES (?, ?)" int:4 varchar:x -- int:1 varchar:y -- int:5 varchar:z)
  check "$dsn array failing set" "SQLCODE -803" "$(grep -o '^SQLCODE -*[0-9]*' <<<"$out")"
  out=$("$K" esql-params -a $dsn "INSERT INTO KQ5QV.A (I, V) VALUES (?, ?)" int:6 varchar:x -- varchar:7 varchar:y)
  check "$dsn array type changes" "sets processed: 0
SQLCODE -301 SQLSTATE 07006" "$out"
  check "$dsn array failures leave nothing" "1 2 3" "$("$K" sql $dsn "SELECT I FROM KQ5QV.A ORDER BY I" | sed '1,2d; $d' | xargs)"
done

[ "$fails" -eq 0 ] && echo "esql_params_test passed" || exit 1
