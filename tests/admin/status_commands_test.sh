#!/usr/bin/env bash
# GET STATUS and GET INDEX STATUS over catalogue rows inserted by SQL, the
# definition of one index as the catalogue lookups read it back, and the
# code-page kind of a data source's code page, on both test databases.
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
. "$VKT_SOURCE_DIR/tests/support/testdb.sh"
. "$VKT_SOURCE_DIR/tests/support/keeper.sh"
trap 'keeper_stop; testdb_teardown; rm -rf "$tmp"' EXIT
testdb_setup "$tmp/db" 1208 >/dev/null

mkdir -p "$tmp/inst/msg" "$tmp/inst/bnd" "$tmp/home/indices"
cp "$KQ5_MSG_FILE" "$tmp/inst/msg/"
cp "$VKT_SOURCE_DIR"/bnd/*.bnd "$tmp/inst/bnd/"
export KQ5QVPATH=$tmp/inst KQ5QV_INSTOWNERHOMEDIR=$tmp/home
K=$KQ5DRV
dir=$tmp/home/indices/

numbers() { grep -o 'QTS[0-9]\{4\}[IWE]' | sed 's/QTS0*//; s/[IWE]$//' | xargs; }
sql() { "$K" sql "$@" >/dev/null; }
column_row() { # DSN ID SCHEMA TABLE COLUMN
  sql $1 "INSERT INTO KQ5QV.FPCOLUMN VALUES ('$3', '$4', '$5', 'KEY', '$2', '$dir', '/tmp/', 'KEY DESC ', 'YN')"
}
field() { sed -n "s/^$1: //p"; }
tag30=abcdefghij0123456789ABCDEFGHIJ

# A console keeper holds the caches made here.
keeper_start

for dsn in KQ5SQ KQ5PG; do
  "$KQ5QV" ENABLE DATABASE $dsn >/dev/null

  # Two indexes of T1 (inserted out of their order) and one of T2.
  column_row $dsn Y MAIN T1 TITLE
  column_row $dsn Z MAIN T2 BODY
  column_row $dsn X MAIN T1 BODY
  # Cached columns inserted with their positions out of order.
  sql $dsn "INSERT INTO KQ5QV.FPMEMORY VALUES ('X', 'B', 2)"
  sql $dsn "INSERT INTO KQ5QV.FPMEMORY VALUES ('X', 'A', 1)"
  sql $dsn "INSERT INTO KQ5QV.FPTAGS VALUES ('Z', '$tag30', 1)"
  sql $dsn "INSERT INTO KQ5QV.FPTAGS VALUES ('Z', 'TITLE:', 0)"
  sql $dsn "INSERT INTO KQ5QV.FPNUMBER VALUES ('Z', 'PRICE', 0)"

  out=$("$KQ5QV" GET STATUS DATABASE $dsn) && rc=0 || rc=$?
  check "$dsn GET STATUS" "100 101 102 103 101 102 103 7800 0" "$(numbers <<<"$out") $rc"
  check "$dsn GET STATUS names" "1" "$(grep -c 'KQ5 Lumisift' <<<"$out")"
  # One heading per table, one line per index (in no order within a table).
  check "$dsn GET STATUS rules" "2" "$(grep -c "^    ---------$(printf '\t')---------- \$" <<<"$out")"
  check "$dsn GET STATUS index lines" "$(printf '    X  \tBODY \n    Y  \tTITLE \n    Z  \tBODY ')" \
    "$(grep "^    [A-Z]" <<<"$out" | sort)"
  check "$dsn GET STATUS groups" "MAIN.T1 X Y MAIN.T2 Z" \
    "$(sed -n 's/^QTS0101I Table \([^ ]*\) *$/\1/p; s/^    \([A-Z]\)  .*/\1/p' <<<"$out" | xargs | sed 's/Y X/X Y/')"
  check "$dsn GET STATUS heading" "$(printf 'QTS0102I     Index ID \tQTS0103I Text column ')" \
    "$(grep QTS0102I <<<"$out" | uniq)"
  out=$("$KQ5QV" GET INDEX STATUS X DATABASE $dsn) && rc=0 || rc=$?
  check "$dsn GET INDEX STATUS X" "50 51 52 53 54 55 56 57 66 61 7221 7800 0" "$(numbers <<<"$out") $rc"
  check "$dsn X cached columns" "$(printf '    1.  = A\n    2.  = B')" "$(grep '^    [0-9]' <<<"$out")"
  check "$dsn X table" "QTS0051I   Table                 = MAIN.T1 " "$(grep QTS0051I <<<"$out")"
  # With its cache: the definition, then the cache's report.
  "$K" shm-create "$dir""X.SHM" 640 1000 >/dev/null
  check "$dsn GET INDEX STATUS with a cache" "50 51 52 53 54 55 56 57 66 61 76 84 85 86 87 88 89 90 92 7220 7800" \
    "$("$KQ5QV" GET INDEX STATUS X DATABASE $dsn | numbers)"
  "$K" shm-remove "$dir""X.SHM" >/dev/null
  out=$("$KQ5QV" GET INDEX STATUS Z DATABASE $dsn)
  check "$dsn GET INDEX STATUS Z" "50 51 52 53 54 55 56 59 65 60 7221 7800" "$(numbers <<<"$out")"
  check "$dsn Z lists" "$(printf '    1.  = PRICE\n    1.  = TITLE:\n    2.  = %s' $tag30)" "$(grep '^    [0-9]' <<<"$out")"
  out=$("$KQ5QV" GET INDEX STATUS Q DATABASE $dsn) && rc=0 || rc=$?
  check "$dsn unknown index" "7207 7801 4" "$(numbers <<<"$out") $rc"
  check "$dsn unknown index named" "1" "$(grep -c 'index Q is not' <<<"$out")"

  # The definition as getIdData leaves it in the options record.
  out=$("$K" catalog-id $dsn Z)
  check "$dsn Z read" "exists 1 result 1" "$(head -n 1 <<<"$out")"
  check "$dsn Z paths" "[$dir""Z] [$dir""Z.SHM] [MAIN.T2] [YN] [KEY DESC ]" \
    "$(printf '%s ' "$(field index_path <<<"$out")" "$(field marker_path <<<"$out")" \
      "$(field qualified_table <<<"$out")" "$(field lmtflags <<<"$out")" "$(field order_by <<<"$out")" | sed 's/ $//')"
  check "$dsn Z tag of 30 characters" "[TITLE:] [$tag30]" "$(field tags <<<"$out")"

  # Values and lists that do not fit the options record are refused.
  while IFS='|' read -r what statement; do
    column_row $dsn W MAIN T3 BODY
    sql $dsn "$statement"
    out=$("$KQ5QV" GET INDEX STATUS W DATABASE $dsn) && rc=0 || rc=$?
    check "$dsn refused: $what" "7215 7801 4" "$(numbers <<<"$out") $rc"
    sql $dsn "DELETE FROM KQ5QV.FPCOLUMN WHERE ID = 'W'"
  done <<EOF
a cached column of 128 characters|INSERT INTO KQ5QV.FPMEMORY VALUES ('W', '$(printf 'C%.0s' $(seq 128))', 1)
25 cached columns|INSERT INTO KQ5QV.FPMEMORY (ID, COLNAME, COLID) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 25) SELECT 'W', 'C', i FROM n
21 numeric columns|INSERT INTO KQ5QV.FPNUMBER (ID, COLNAME, COLID) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 20) SELECT 'W', 'N', i FROM n
251 tags|INSERT INTO KQ5QV.FPTAGS (ID, TAG, TAGID) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 250) SELECT 'W', 'T', i FROM n
EOF
  # The limits themselves are read.
  column_row $dsn W MAIN T3 BODY
  sql $dsn "INSERT INTO KQ5QV.FPMEMORY (ID, COLNAME, COLID) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 24) SELECT 'W', 'C', i FROM n"
  sql $dsn "INSERT INTO KQ5QV.FPTAGS (ID, TAG, TAGID) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 249) SELECT 'W', 'T', i FROM n"
  out=$("$KQ5QV" GET INDEX STATUS W DATABASE $dsn)
  check "$dsn 24 cached columns and 250 tags" "274" "$(grep -c '^    [0-9]' <<<"$out")"

  # A catalogue of the previous release: no LMTFLAGS, no FPNUMBER.
  "$KQ5QV" DISABLE DATABASE $dsn >/dev/null
  sql $dsn "CREATE TABLE KQ5QV.FPCOLUMN (TABSCHEMA CHAR(9) NOT NULL, TABNAME CHAR(19) NOT NULL, COLNAMEINDEX CHAR(19) NOT NULL, COLNAMEKEY CHAR(19) NOT NULL, ID CHAR(9) NOT NULL, DIRECTORY VARCHAR(128) NOT NULL, TEMPDIRECTORY VARCHAR(128) NOT NULL, ORDERBY VARCHAR(256), PRIMARY KEY (ID))"
  sql $dsn "CREATE TABLE KQ5QV.FPTAGS (ID CHAR(9) NOT NULL, TAG CHAR(31) NOT NULL, TAGID INT NOT NULL)"
  sql $dsn "CREATE TABLE KQ5QV.FPMEMORY (ID CHAR(9) NOT NULL, COLNAME VARCHAR(256) NOT NULL, COLID INTEGER NOT NULL)"
  sql $dsn "CREATE TABLE KQ5QV.FPNUMBER (ID CHAR(9) NOT NULL, COLNAME VARCHAR(256) NOT NULL, COLID INTEGER NOT NULL)"
  sql $dsn "INSERT INTO KQ5QV.FPCOLUMN VALUES ('MAIN', 'T1', 'BODY', 'KEY', 'OLD', '$dir', '/tmp/', NULL)"
  out=$("$K" catalog-id $dsn OLD)
  check "$dsn previous release" "exists 1 result 1 [NN] []" \
    "$(head -n 1 <<<"$out") $(field lmtflags <<<"$out") $(field order_by <<<"$out")"
  for t in FPTAGS FPMEMORY FPNUMBER FPCOLUMN; do sql $dsn "DROP TABLE KQ5QV.$t"; done
done

# The kind the engine gets for the data source's code page (CodePage=).
while read -r codepage expected; do
  sed -i "s/^CodePage=.*/CodePage=$codepage/" "$ODBCINI"
  for dsn in KQ5SQ KQ5PG; do
    out=$("$K" codepage $dsn)
    check "$dsn code page $codepage" "$expected" "$(tail -n 1 <<<"$out")"
  done
done <<'EOF'
1208 result 1 kind 34 db_ccsid 0 converter no
874 result 1 kind 34 db_ccsid 874 converter yes
850 result 1 kind 6 db_ccsid 0 converter no
932 result 1 kind 1 db_ccsid 0 converter no
1250 result 1 kind 34 db_ccsid 1250 converter yes
9999 result 0 kind 9999 db_ccsid 0 converter no
EOF
out=$("$K" codepage KQ5SQ)
check "code page without converter" "QTS7450E No converter opens for the database code page 9999 : U_FILE_ACCESS_ERROR. " \
  "$(grep QTS7450E <<<"$out")"

keeper_stop
[ "$fails" -eq 0 ] && echo "status_commands_test passed" || exit 1
