#!/usr/bin/env bash
# An incremental pass of several hundred changes on both test databases,
# with the real engine and a console keeper: more rows than one statement
# re-reads, marks or deletes at a time, so that every block boundary is
# crossed (COMMITCOUNT 7 cuts the log's deletions across them as well);
# a row gone from the base table in the middle of a block (its deletion
# removed from the log), and a React row a pass that ended early left
# beyond the inodes; passes killed while adding documents and right after
# the engine's commit, then replayed. After each pass cache, React table,
# engine index and log must agree with the base table row by row.
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
. "$VKT_SOURCE_DIR/tests/support/testdb.sh"
. "$VKT_SOURCE_DIR/tests/support/keeper.sh"
. "$VKT_SOURCE_DIR/tests/support/kq5qv_run.sh"
trap 'keeper_stop; testdb_teardown; rm -rf "$tmp"' EXIT
testdb_setup "$tmp/db" >/dev/null

kq5qv_install
export KQ5QV_MAXSHAREDMEM=4000000 KQ5QV_DISPLAY_LOG=NO
keeper_start
K=$KQ5DRV
V=$VKTDRV
dir=$tmp/home/indices
m=$dir/DOC1.SHM
cd "$tmp/work"

rows() { "$K" sql $dsn "$1" | sed '1,2d; $d'; }
sql() { "$K" sql $dsn "$1" >/dev/null || { echo "FAIL $dsn: $1"; fails=$((fails + 1)); }; }
field() { "$K" shm-dump $m | sed -n "s/^$1 //p"; }
# "n|key|title" of every inode; "n|-" for an empty one (the React form).
cache_rows() {
  "$K" shm-dump $m inodes | awk '
    /^inode / { if (n != "") print n "|" k "|" t; n = $2; k = ""; t = ""; if ($3 == "empty") { print n "|-"; n = "" } next }
    /^  0 \[/ { k = substr($0, 6, length($0) - 6) }
    /^  1 \[/ { t = substr($0, 6, length($0) - 6) }
    END { if (n != "") print n "|" k "|" t }'
}
# Cache, React table and engine index agree with the base table: every
# live inode holds its row's key and title (row 2, whose deletion the log
# lost, stays), the React table holds each inode's key (NULL for an empty
# one) and nothing else, the engine a document for each live inode (not
# checked with "cache" as $2).
agree() {
  cache_rows >"$tmp/cache"
  check "$1 cache holds the table" "$(rows "SELECT ID, TITLE FROM DOCS ORDER BY ID")" \
    "$(grep -v '|-$' "$tmp/cache" | cut -d'|' -f2,3 | grep -v '^2|' | sort -t'|' -k1,1n)"
  check "$1 React table is the cache's" "$(cut -d'|' -f1,2 "$tmp/cache")" \
    "$(rows "SELECT INODE_INX, ID FROM KQ5QV.INXDOC1_REACT ORDER BY INODE_INX")"
  [ "${2:-}" = cache ] && return
  check "$1 engine documents are the live inodes" "$(grep -v '|-$' "$tmp/cache" | cut -d'|' -f1 | xargs)" \
    "$(documents)"
}
documents() {
  "$V" verify "$dir" DOC1 --report "$tmp/report" >/dev/null
  "$V" verify-report "$tmp/report" | grep -o '^[0-9]*' | sort -n | xargs
}

for dsn in KQ5SQ KQ5PG; do
  export KQ5DBDFT=$dsn
  rm -rf "${dir:?}"/*
  "$KQ5QV" ENABLE DATABASE >/dev/null
  sql "CREATE TABLE DOCS (ID INTEGER PRIMARY KEY, TITLE VARCHAR(80), BODY TEXT)"
  if [ $dsn = KQ5SQ ]; then
    series="WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 700) SELECT I FROM N"
  else
    series="SELECT I FROM generate_series(1, 700) AS G(I)"
  fi
  sql "INSERT INTO DOCS SELECT I, 'title ' || I, 'body of row ' || I || ' with words' FROM ($series) S"
  check "$dsn enable" "6101 6102 6103 7800 0" \
    "$(run ENABLE TEXT COLUMN DOCS BODY INDEX DOC1 USING ID OPTIMIZE ON "(TITLE)" INCREMENTAL)"
  count=$(field inode_count)

  # 234 updates, 233 deletions, 240 inserts; row 2 updated, then deleted
  # with its deletion gone from the log; a React row left beyond the inodes.
  sql "UPDATE DOCS SET TITLE = 'new ' || TITLE, BODY = BODY || ' revised' WHERE ID % 3 = 1"
  sql "DELETE FROM DOCS WHERE ID % 3 = 0"
  sql "INSERT INTO DOCS SELECT ID + 1000, 'added ' || ID, 'an added row ' || ID FROM DOCS WHERE ID <= 360"
  sql "UPDATE DOCS SET TITLE = 'gone' WHERE ID = 2"
  sql "DELETE FROM DOCS WHERE ID = 2"
  sql "DELETE FROM KQ5QV.INXDOC1_UPDATES WHERE ID = 2 AND OPERATION = 'D'"
  sql "INSERT INTO KQ5QV.INXDOC1_REACT (INODE_INX, ID) VALUES ($((count + 3)), 999999)"
  check "$dsn pass" "7807 7809 7800 0" "$(run UPDATE INDEX DOC1 INCREMENTAL COMMITCOUNT 7)"

  check "$dsn log: only the vanished row's update waits" "U|2|0" \
    "$(rows "SELECT OPERATION, ID, STATUS FROM KQ5QV.INXDOC1_UPDATES" | xargs)"
  check "$dsn inserts in key order from the old inode count" "$(rows "SELECT ID FROM DOCS WHERE ID > 1000 ORDER BY ID" | xargs)" \
    "$(cache_rows | awk -F'|' -v c=$count '$1 >= c { print $2 }' | xargs)"
  check "$dsn deleted rows empty" "233" "$("$K" shm-dump $m inodes | grep -c ' empty$')"
  agree "$dsn"

  # A pass killed while it adds its inserts (after 150 replaced and 50
  # new documents), and one killed right after the engine committed:
  # nothing of the log is lost, and after RESET the next pass leaves the
  # same agreement.
  # The kill switch ends the pass right after the call of the given point
  # has returned: the 200th document added, the engine's commit.
  for kill in VKTcreateIndexOneDocExt:200 "VKTcreateIndexTerm G:1"; do
    if [ "$kill" = VKTcreateIndexOneDocExt:200 ]; then
      sql "UPDATE DOCS SET TITLE = 'killed ' || ID WHERE ID BETWEEN 400 AND 626 AND ID % 3 <> 0"
      sql "DELETE FROM DOCS WHERE ID BETWEEN 1001 AND 1100"
      sql "INSERT INTO DOCS SELECT ID + 2000, 'later ' || ID, 'a later row ' || ID FROM DOCS WHERE ID <= 225"
    else
      sql "UPDATE DOCS SET TITLE = 'again ' || ID WHERE ID BETWEEN 2001 AND 2100"
      sql "DELETE FROM DOCS WHERE ID BETWEEN 1101 AND 1150"
      sql "INSERT INTO DOCS SELECT ID + 3000, 'last ' || ID, 'a last row ' || ID FROM DOCS WHERE ID <= 150"
    fi
    logged=$(rows "SELECT COUNT(*) FROM KQ5QV.INXDOC1_UPDATES")
    out=$( { KQ5_KILL_MATCH=${kill%:*} KQ5_KILL_AT=${kill##*:} KQ5_KILL_AFTER=1 LD_PRELOAD=$KQ5_KILL_POINT \
      run UPDATE INDEX DOC1 INCREMENTAL; } 2>/dev/null)
    check "$dsn killed at $kill" "137" "${out##* }"
    check "$dsn killed at $kill: no log row lost" "$logged 0" \
      "$(rows "SELECT COUNT(*), SUM(CASE WHEN STATUS = 2 THEN 1 ELSE 0 END) FROM KQ5QV.INXDOC1_UPDATES" | tr '|' ' ')"
    check "$dsn killed at $kill: reset" "7800 0" "$(run UPDATE INDEX DOC1 RESET)"
    check "$dsn killed at $kill: replayed" "7807 7809 7800 0" "$(run UPDATE INDEX DOC1 INCREMENTAL)"
    check "$dsn killed at $kill: log" "U|2|0" "$(rows "SELECT OPERATION, ID, STATUS FROM KQ5QV.INXDOC1_UPDATES" | xargs)"
    agree "$dsn killed at $kill:"
  done

  # Rows deleted while the cache was away, more than one statement clears:
  # the activation loads their inodes empty and sets their React keys to
  # NULL (their documents stay in the engine index until a rebuild).
  check "$dsn deactivate" "7800 0" "$(run DEACTIVATE INDEX DOC1)"
  empty=$(rows "SELECT COUNT(*) FROM KQ5QV.INXDOC1_REACT WHERE ID IS NULL")
  sql "DELETE FROM DOCS WHERE ID % 5 <> 0"
  gone=$(rows "SELECT COUNT(*) FROM KQ5QV.INXDOC1_REACT R WHERE R.ID IS NOT NULL AND NOT EXISTS (SELECT 1 FROM DOCS T WHERE T.ID = R.ID)")
  check "$dsn more deleted than one statement clears" "1" "$([ "$gone" -gt 500 ] && echo 1)"
  check "$dsn activate" "6101 6102 6103 7800 0" "$(run ACTIVATE INDEX DOC1)"
  check "$dsn deleted rows' React keys NULL" "$((empty + gone))" \
    "$(rows "SELECT COUNT(*) FROM KQ5QV.INXDOC1_REACT WHERE ID IS NULL")"
  agree "$dsn activated:" cache
done

exit $((fails > 0))
