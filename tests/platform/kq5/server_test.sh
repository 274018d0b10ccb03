#!/usr/bin/env bash
# The server's services on both test databases: embedded-SQL SQLCODEs, the
# bind of the packages, the configuration query's code page and the
# procedure registry.
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
. "$VKT_SOURCE_DIR/tests/support/testdb.sh"
trap 'testdb_teardown; rm -rf "$tmp"' EXIT
testdb_setup "$tmp/db" >/dev/null

K=$KQ5DRV
codes() { sed -n 's/^SQLCODE \([-0-9]*\) .*/\1/p' | xargs; }

# The six registrations of the search procedures, formatted with 32000.
procs=(textSearch textSearch_t textSearch_r textSearch_rt textSearch_u textSearch_ut)
create_proc() {
  local name=$1 specific
  specific=$(tr '[:lower:]' '[:upper:]' <<<"$name")
  echo "CREATE PROCEDURE $name (out totalDocs integer, in searchTerm varchar(32000), in maxHitCount integer, in maxIntermHitCount integer, in startRowNum integer, in maxRowsToReturn integer, in indexname char(50),  in index_directory char(100), in tmp_directory  char(100), in sqlStatement  varchar(500), in dataSource integer, out wordCounts char(250)) SPECIFIC $specific        RESULT SETS 1        LANGUAGE C        PARAMETER STYLE KQ5DARI FENCED        EXTERNAL NAME 'qtsfpssp!$name' "
}

for dsn in KQ5SQ KQ5PG; do
  out=$("$K" esql $dsn \
    "CREATE TABLE KQ5QV.E (ID INT NOT NULL PRIMARY KEY, V VARCHAR(10))" \
    "INSERT INTO KQ5QV.E VALUES (1, 'a')" \
    "UPDATE KQ5QV.E SET V = 'b' WHERE ID = 7" \
    "DELETE FROM KQ5QV.E WHERE ID = 7" \
    "CREATE TABLE KQ5QV.E (ID INT)" \
    "DROP TABLE KQ5QV.MISSING" \
    "INSERT INTO KQ5QV.E VALUES (1, 'c')" \
    "UPDATE KQ5QV.E SET V = 'd' WHERE ID = 1" \
    "SELECT ID, V FROM KQ5QV.E FOR READ ONLY")
  check "$dsn esql codes" "0 0 100 100 -601 -204 -803 0 100" "$(codes <<<"$out")"
  check "$dsn esql row" "row: 1|d" "$(grep '^row:' <<<"$out")"

  # Bind: the package is recorded and the message file written.
  out=$("$K" bind $dsn "$VKT_SOURCE_DIR/bnd/qtsfpssp.bnd" "$tmp/bnd.msg")
  check "$dsn bind" "0" "$(codes <<<"$out")"
  grep -q "Package QTSFPSSP bound" "$tmp/bnd.msg" || { echo "FAIL $dsn bind message file"; fails=$((fails + 1)); }
  out=$("$K" sql $dsn "SELECT PKGNAME, STATEMENTS FROM KQ5QV.SYSPACKAGES")
  check "$dsn package row" "QTSFPSSP|3" "$(sed -n 3p <<<"$out")"
  out=$("$K" bind $dsn "$tmp/missing.bnd" "$tmp/bnd.msg" || true)
  check "$dsn missing bind file" "-31" "$(codes <<<"$out")"
  check "$dsn missing state text" "state text (0): 58031: The bind file could not be opened." "$(grep '^state text' <<<"$out")"
  grep -q "^sqlca text ([1-9][0-9]*): SQLCODE=-31 " <<<"$out" || { echo "FAIL $dsn sqlca text: $out"; fails=$((fails + 1)); }
  printf 'KQ5BND 1\nSTATEMENT 1 DYNAMIC\nEND\n' >"$tmp/bad.bnd"
  out=$("$K" bind $dsn "$tmp/bad.bnd" "$tmp/bnd.msg" || true)
  check "$dsn malformed bind file" "-33" "$(codes <<<"$out")"
  grep -q "Line 2" "$tmp/bnd.msg" || { echo "FAIL $dsn malformed message file"; fails=$((fails + 1)); }

  # Configuration query: a UTF-8 database, also under the C locale (where
  # PostgreSQL's driver asks for the client encoding SQL_ASCII, which hands
  # over the stored UTF-8 bytes unconverted).
  check "$dsn code page" "codepage 1208" "$("$K" dbcfg $dsn | tail -n 1)"
  check "$dsn code page, C locale" "codepage 1208" "$(LC_ALL=C "$K" dbcfg $dsn | tail -n 1)"

  # Procedure registry.
  for p in "${procs[@]}"; do "$K" sql $dsn "$(create_proc "$p")" >/dev/null; done
  out=$("$K" sql $dsn "SELECT SPECIFICNAME, EXTERNALNAME FROM KQ5QV.SYSPROCEDURES ORDER BY SPECIFICNAME")
  check "$dsn registered" "TEXTSEARCH|qtsfpssp!textSearch
TEXTSEARCH_R|qtsfpssp!textSearch_r
TEXTSEARCH_RT|qtsfpssp!textSearch_rt
TEXTSEARCH_T|qtsfpssp!textSearch_t
TEXTSEARCH_U|qtsfpssp!textSearch_u
TEXTSEARCH_UT|qtsfpssp!textSearch_ut" "$(sed -n '3,8p' <<<"$out")"
  out=$("$K" sql $dsn "$(create_proc textSearch)" || true)
  check "$dsn registered twice" "SQLCODE: -601 SQLSTATE: 42710" "$(grep '^SQLCODE' <<<"$out")"
  "$K" sql $dsn "DROP SPECIFIC PROCEDURE TEXTSEARCH " >/dev/null
  out=$("$K" sql $dsn "DROP SPECIFIC PROCEDURE TEXTSEARCH " || true)
  check "$dsn dropped twice" "SQLCODE: -204 SQLSTATE: 42704" "$(grep '^SQLCODE' <<<"$out")"
  check "$dsn five left" "rows: 5" "$("$K" sql $dsn "SELECT SPECIFICNAME FROM KQ5QV.SYSPROCEDURES" | tail -n 1)"
  "$K" sql $dsn "DROP PROCEDURE textSearch_t" >/dev/null
  check "$dsn drop by name" "rows: 4" "$("$K" sql $dsn "SELECT SPECIFICNAME FROM KQ5QV.SYSPROCEDURES" | tail -n 1)"
  "$K" sql $dsn "GRANT EXECUTE ON PACKAGE QTSFPSSP TO PUBLIC" >/dev/null
  check "$dsn package grant" "QTSFPSSP|PUBLIC" \
    "$("$K" sql $dsn "SELECT PKGNAME, GRANTEE FROM KQ5QV.SYSPACKAGEAUTH" | sed -n 3p)"
  # The registry's tables are no catalogue tables.
  check "$dsn catalogue untouched" "" "$("$K" tables $dsn KQ5QV 'FP%')"
done

# Foreign keys hold on an SQLite data source that does not ask for them.
cat >>"$ODBCINI" <<EOF2

[KQ5SQBARE]
Driver=KQ5SQLite
Database=$tmp/bare.db
EOF2
out=$("$K" esql KQ5SQBARE "CREATE TABLE KQ5QV.P (ID INT NOT NULL PRIMARY KEY)" \
  "CREATE TABLE KQ5QV.C (ID INT, CONSTRAINT F FOREIGN KEY (ID) REFERENCES KQ5QV.P ON DELETE CASCADE)" \
  "INSERT INTO KQ5QV.P VALUES (1)" "INSERT INTO KQ5QV.C VALUES (1)" "INSERT INTO KQ5QV.C VALUES (2)" \
  "DELETE FROM KQ5QV.P WHERE ID = 1" "SELECT COUNT(*) FROM KQ5QV.C")
check "foreign keys" "0 0 0 0 -530 0 100" "$(codes <<<"$out")"
check "cascade" "row: 0" "$(grep '^row:' <<<"$out")"

# A data source that names its code page.
testdb_teardown
testdb_setup "$tmp/db874" 874 >/dev/null
for dsn in KQ5SQ KQ5PG; do
  check "$dsn code page 874" "codepage 874" "$("$K" dbcfg $dsn | tail -n 1)"
done

[ "$fails" -eq 0 ] && echo "server_test passed" || exit 1
