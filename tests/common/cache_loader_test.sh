#!/usr/bin/env bash
# The cache loader on tables of both test databases, through kq5drv
# cache-load with a console keeper: key discovery, the sizing pass and its
# budget failures, numeric columns, inodes and values of a load, equal
# caches whatever the block size, and values that would be cut.
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
. "$VKT_SOURCE_DIR/tests/support/testdb.sh"

keeper=""
cleanup() {
  [ -z "$keeper" ] || kill -9 "$keeper" 2>/dev/null || true
  testdb_teardown
  rm -rf "$tmp"
}
trap cleanup EXIT
testdb_setup "$tmp/db" >/dev/null

export KQ5QVPATH=$VKT_BUILD_DIR
KQ5QV_OBJDIR=$(mktemp -d "$tmp/obj.XXXXXX")
export KQ5QV_OBJDIR
"$QTSFPDEM" START >"$tmp/keeper" 2>&1 &
keeper=$!
for i in $(seq 100); do grep -q "shut me down" "$tmp/keeper" && break; sleep 0.05; done

K=$KQ5DRV
mkdir -p "$tmp/m"
ids() { grep -o 'QTS[0-9]*[IWE]' | tr '\n' ' '; }
sql() { "$K" sql "$dsn" "$1" >/dev/null || { echo "FAIL $dsn: $1"; fails=$((fails + 1)); }; }
# The key_found of a table whose key column is K.
key_found() { "$K" cache-load -s $dsn $S.$1 BODY K | sed -n 's/^findUniqueKey 1 key_found \([01]\).*/\1/p'; }
# cache-load with its exit status as the last line.
load() {
  local rc=0
  "$K" cache-load "$@" 2>/dev/null || rc=$?
  echo "exit $rc"
}

for dsn in KQ5SQ KQ5PG; do
  S=MAIN
  [ $dsn = KQ5PG ] && S=PUBLIC

  # Key discovery: the key alone in one unique index.
  sql "CREATE TABLE K1 (K INTEGER NOT NULL PRIMARY KEY, BODY VARCHAR(20))"
  sql "CREATE TABLE K2 (K INTEGER NOT NULL, OTHER INTEGER NOT NULL, BODY VARCHAR(20), UNIQUE (K, OTHER))"
  sql "CREATE TABLE K3 (K INTEGER, BODY VARCHAR(20), UNIQUE (K))"
  sql "CREATE TABLE K4 (K INTEGER NOT NULL PRIMARY KEY, A INTEGER, B INTEGER, BODY VARCHAR(20), UNIQUE (A, B))"
  check "$dsn key discovery" "1 0 1 1" "$(key_found K1) $(key_found K2) $(key_found K3) $(key_found K4)"

  # Sizing: O'Neil counts 7 bytes, a NULL key and a NULL value nothing;
  # every row has its inode; the doubled quotes are counted.
  sql "CREATE TABLE S1 (K INTEGER, BODY VARCHAR(20), NAME VARCHAR(20))"
  sql "INSERT INTO S1 VALUES (1, 'a', 'O''Neil')"
  sql "INSERT INTO S1 VALUES (NULL, 'b', 'x')"
  sql "INSERT INTO S1 VALUES (3, 'c', NULL)"
  out=$(load -t -s $dsn $S.S1 BODY K,NAME)
  check "$dsn O'Neil" "  Size of column 1: 7" "$(grep -A2 '^Record' <<<"$out" | grep 'column 1: 7')"
  check "$dsn sizes" "sizes super 13820 inodes 192 data 10 quotes 1 key_position 0" "$(grep '^sizes' <<<"$out")"
  check "$dsn type declarations" "column 0 K \"INTEGER\" 4
column 1 NAME \"VARCHAR(20)\" 12" "$(grep '^column' <<<"$out")"
  # A budget one byte below the inode area (at least the data): 89, 7523, 7608.
  out=$(load -s -b 191 $dsn $S.S1 BODY K,NAME)
  check "$dsn inode budget" "QTS0089I QTS7523E QTS7608E  calcCacheSize 0" "$(ids <<<"$out") $(grep '^calc' <<<"$out")"
  grep -q "QTS0089I.*: 192 *$" <<<"$out" || { echo "FAIL $dsn 89 without 192: $out"; fails=$((fails + 1)); }
  grep -q "needs 192 bytes" <<<"$out" || { echo "FAIL $dsn 7523 without 192: $out"; fails=$((fails + 1)); }

  # A budget one byte below the data total (at least the inode area).
  sql "CREATE TABLE S2 (K INTEGER NOT NULL PRIMARY KEY, BODY VARCHAR(20), NAME VARCHAR(400))"
  sql "INSERT INTO S2 VALUES (1, 'a', '$(printf "%0300d" 0)')"
  sql "INSERT INTO S2 VALUES (2, 'b', 'y''z')"
  out=$(load -s -b 305 $dsn $S.S2 BODY K,NAME)
  check "$dsn data budget" "QTS7523E QTS7608E  calcCacheSize 0" "$(ids <<<"$out") $(grep '^calc' <<<"$out")"
  grep -q "needs 306 bytes" <<<"$out" || { echo "FAIL $dsn 7523 without 306: $out"; fails=$((fails + 1)); }
  check "$dsn budget that fits" "calcCacheSize 1" "$(load -s -b 306 $dsn $S.S2 BODY K,NAME | grep '^calc')"

  # A table without rows.
  sql "CREATE TABLE E1 (K INTEGER NOT NULL PRIMARY KEY, BODY VARCHAR(20))"
  out=$(load -s $dsn $S.E1 BODY K)
  check "$dsn empty table" "QTS7109E  calcCacheSize 0" "$(ids <<<"$out") $(grep '^calc' <<<"$out")"
  grep -q "table $S.E1 has no rows ( 0 rows" <<<"$out" || { echo "FAIL $dsn 7109: $out"; fails=$((fails + 1)); }

  # The load: the NULL key's inode is empty and the next row's inode one
  # higher; values with doubled quotes.
  out=$(load -o BODY $dsn $S.S1 BODY K,NAME $tmp/m/$dsn.S1.SHM)
  check "$dsn load" "loaded 3 rows, next inode 3, fill offset 9" "$(grep "^loaded" <<<"$out")"
  check "$dsn inodes" "inode 0 area 0 order 0 offset 0 sizes 1 7
  0 [1]
  1 [O''Neil]
inode 1 empty
inode 2 area 0 order 0 offset 8 sizes 1
  0 [3]" "$("$K" shm-dump $tmp/m/$dsn.S1.SHM inodes)"
  check "$dsn empty inode bytes" "$(printf 'ff %.0s' $(seq 32) | sed 's/ $//')
$(printf 'ff %.0s' $(seq 32) | sed 's/ $//')" "$("$K" shm-dump $tmp/m/$dsn.S1.SHM hex I | sed -n 3,4p)"

  # Numeric columns: INTEGER, DECIMAL, DOUBLE PRECISION and REAL are read
  # as doubles, a NULL as 0; BIGINT is refused.
  sql "CREATE TABLE N1 (K INTEGER NOT NULL PRIMARY KEY, BODY VARCHAR(20), I INTEGER, D DECIMAL(9,2), F DOUBLE PRECISION, R REAL, B BIGINT)"
  sql "INSERT INTO N1 VALUES (1, 'alpha', 7, 2.25, 0.5, 1.5, 5)"
  sql "INSERT INTO N1 VALUES (2, 'beta', NULL, NULL, NULL, NULL, NULL)"
  out=$(load -n I,D,F,R $dsn $S.N1 BODY K,BODY $tmp/m/$dsn.N1.SHM)
  check "$dsn numeric" "bindItemColumns 1
item 0 7 2.25 0.5 1.5
item 1 0 0 0 0" "$(grep -E '^(item|bindItem)' <<<"$out")"
  out=$(load -n I,B $dsn $S.N1 BODY K,BODY $tmp/m/$dsn.N1.SHM)
  check "$dsn bigint" "QTS7405E exit 1" "$(ids <<<"$out")$(tail -n 1 <<<"$out")"
  grep -q "column B is" <<<"$out" || { echo "FAIL $dsn 7405 without B: $out"; fails=$((fails + 1)); }

  # 1, 7 and 100 rows per fetch give the same cache (create_time aside).
  sql "CREATE TABLE R1 (K INTEGER, BODY VARCHAR(40), NAME VARCHAR(40), CITY CHAR(12))"
  sql "INSERT INTO R1 (K, BODY, NAME, CITY) WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 250)
       SELECT CASE WHEN x % 50 = 0 THEN NULL ELSE x END, 'body ' || x,
              CASE WHEN x % 10 = 0 THEN NULL WHEN x % 7 = 0 THEN '' ELSE 'n''' || x || '''' END,
              CASE WHEN x % 3 = 0 THEN 'Köln' ELSE 'Rom' END FROM c"
  for rows in 1 7 100; do
    out=$(load -r $rows -o BODY $dsn $S.R1 BODY K,NAME,CITY $tmp/m/$dsn.R$rows.SHM)
    check "$dsn rows $rows" "loaded 250 rows" "$(grep -o '^loaded [0-9]* rows' <<<"$out")"
    for kind in I a; do "$K" shm-dump $tmp/m/$dsn.R$rows.SHM hex $kind >"$tmp/$dsn.$rows.$kind"; done
    "$K" shm-dump $tmp/m/$dsn.R$rows.SHM | grep -v '^create_time' >"$tmp/$dsn.$rows.S"
  done
  for kind in I a S; do
    cmp -s "$tmp/$dsn.1.$kind" "$tmp/$dsn.7.$kind" && cmp -s "$tmp/$dsn.1.$kind" "$tmp/$dsn.100.$kind" ||
      { echo "FAIL $dsn block sizes differ in $kind"; fails=$((fails + 1)); }
  done
  check "$dsn fifty empty inodes" "5" "$("$K" shm-dump $tmp/m/$dsn.R100.SHM inodes | grep -c empty)"

  # A value whose doubled quotes grow after the sizing crosses the area's end.
  out=$(load -x "UPDATE S1 SET NAME = 'O''''''Neil' WHERE K = 1" $dsn $S.S1 BODY K,NAME $tmp/m/$dsn.S1b.SHM)
  check "$dsn grown value" "QTS7110E exit 1" "$(ids <<<"$out")$(tail -n 1 <<<"$out")"
done

# SQLite keeps a VARCHAR(10) value of any length: it is cached whole, and
# one that grows past its buffer after the sizing is refused, never cut.
dsn=KQ5SQ
sql "CREATE TABLE V1 (K INTEGER NOT NULL PRIMARY KEY, BODY TEXT, NAME VARCHAR(10))"
long=$(printf '%050d' 7)
sql "INSERT INTO V1 VALUES (1, 'text', '$long')"
out=$(load $dsn MAIN.V1 BODY K,NAME $tmp/m/V1.SHM)
check "whole value" "inode 0 area 0 order 0 offset 0 sizes 1 50
  0 [1]
  1 [$long]" "$("$K" shm-dump $tmp/m/V1.SHM inodes)"
out=$(load -x "UPDATE V1 SET NAME = NAME || 'x'" $dsn MAIN.V1 BODY K,NAME $tmp/m/V1b.SHM)
check "cut value" "QTS7112E exit 1" "$(ids <<<"$out")$(tail -n 1 <<<"$out")"
grep -q "column NAME in row 1 is longer than 50 bytes" <<<"$out" || { echo "FAIL 7112: $out"; fails=$((fails + 1)); }

[ "$fails" -eq 0 ]
