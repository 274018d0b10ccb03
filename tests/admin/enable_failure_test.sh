#!/usr/bin/env bash
# A failed ENABLE TEXT COLUMN leaves nothing behind, end to end on both test
# databases with the real engine and a console keeper: failures found while
# the rows are loaded (a misspelt numeric or cached column, a PostgreSQL
# text longer than the driver returns), an engine commit that fails after
# the whole cache was loaded, catalogue rows that cannot be written, a
# budget too small; after each, the index directory and the object
# directory hold what they held before. An ENABLE killed before its
# catalogue rows committed leaves its cache and index files without
# catalogue rows: DISABLE TEXT COLUMN of the identifier removes them
# (marker and segments, or segments alone) and names them.
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
. "$VKT_SOURCE_DIR/tests/support/testdb.sh"
. "$VKT_SOURCE_DIR/tests/support/keeper.sh"
. "$VKT_SOURCE_DIR/tests/support/kq5qv_run.sh"
trap 'keeper_stop; testdb_teardown; rm -rf "$tmp"' EXIT
testdb_setup "$tmp/db" >/dev/null

kq5qv_install
export KQ5QV_DISPLAY_LOG=NO KQ5QV_MAXSHAREDMEM=4000000
keeper_start
K=$KQ5DRV
dir=$tmp/home/indices
cd "$tmp/work"

rows() { "$K" sql $dsn "$1" | sed '1,2d; $d'; }
sql() { "$K" sql $dsn "$1" >/dev/null || { echo "FAIL $dsn: $1"; fails=$((fails + 1)); }; }
# The index directory and the segments in the object directory (the
# keeper lets a withdrawn segment go shortly after the request).
contents() {
  local i
  for i in $(seq 100); do
    [ -z "$(ls "$KQ5QV_OBJDIR" | grep '\.SHM[0-9]' || true)" ] && break
    sleep 0.05
  done
  echo "index directory: $(ls -a "$dir" | xargs) objects: $(ls "$KQ5QV_OBJDIR" | grep '\.SHM[0-9]' | xargs)"
}

for dsn in KQ5SQ KQ5PG; do
  export KQ5DBDFT=$dsn
  "$KQ5QV" ENABLE DATABASE >/dev/null
  sql "CREATE TABLE DOCS (ID INTEGER PRIMARY KEY, TITLE VARCHAR(80), BODY TEXT, PRICE DECIMAL(9,2))"
  sql "INSERT INTO DOCS VALUES (1, 'one', 'alpha beta', 1.5), (2, 'two', 'gamma delta', 2.5), (3, 'three', 'epsilon', 3)"
  sql "CREATE TABLE BIG (ID INTEGER PRIMARY KEY, BODY TEXT)"
  if [ $dsn = KQ5PG ]; then
    sql "INSERT INTO BIG VALUES (1, 'short'), (2, REPEAT('word ', 220000))"
  fi
  empty=$(contents)
  check "$dsn empty before" "index directory: . .. objects: " "$empty"

  # A table name of the catalogue as a rename takes it (SQLite: the
  # schema is part of the name).
  renamed() { [ $dsn = KQ5SQ ] && echo "KQ5QV.$1" || echo "$1"; }

  # Each failure: exit status 4, nothing left; "late" ones after the whole
  # cache was loaded (6103). The catalogue without FPNUMBER takes the
  # build but refuses its numeric column's row.
  while IFS='|' read -r what late prefix args; do
    [ -n "$what" ] || continue
    [ "$what" = "text too long" ] && [ $dsn != KQ5PG ] && continue
    [ "$what" = "catalogue row refused" ] && sql "ALTER TABLE KQ5QV.FPNUMBER RENAME TO $(renamed FPNUMBER_AWAY)"
    [ "$prefix" = - ] && prefix=
    rc=0
    eval "env $prefix \"\$KQ5QV\" $args" >"$tmp/out" 2>&1 || rc=$?
    check "$dsn $what: status" 4 "$rc"
    check "$dsn $what: loaded" "$late" "$(grep -q QTS6103I "$tmp/out" && echo late || echo early)"
    check "$dsn $what: nothing left" "$empty" "$(contents)"
    [ "$what" = "catalogue row refused" ] && sql "ALTER TABLE KQ5QV.FPNUMBER_AWAY RENAME TO $(renamed FPNUMBER)"
    check "$dsn $what: no catalogue row" "0" "$(rows "SELECT COUNT(*) FROM KQ5QV.FPCOLUMN")"
  done <<'CASES'
misspelt numeric column|early|-|ENABLE TEXT COLUMN DOCS BODY INDEX BAD1 USING ID NUMERIC "(PRIZE)"
misspelt cached column|early|-|ENABLE TEXT COLUMN DOCS BODY INDEX BAD1 USING ID OPTIMIZE ON "(TITEL)"
engine commit fails|late|LD_PRELOAD=$VKT_RECORDER VKT_FAIL=term|ENABLE TEXT COLUMN DOCS BODY INDEX BAD1 USING ID NUMERIC "(PRICE)"
catalogue row refused|late|-|ENABLE TEXT COLUMN DOCS BODY INDEX BAD1 USING ID NUMERIC "(PRICE)"
budget too small|early|KQ5QV_MAXSHAREDMEM=5000|ENABLE TEXT COLUMN DOCS BODY INDEX BAD1 USING ID INCREMENTAL
text too long|early|-|ENABLE TEXT COLUMN BIG BODY INDEX BAD1 USING ID
CASES

  # An ENABLE killed before its catalogue rows committed leaves its index
  # files, marker and segments; DISABLE removes them and names them. Then
  # the identifier is unknown again.
  for left in "marker and segments" "segments alone"; do
    # The statement's text as the database gets it (SQLite: KQ5QV_FPCOLUMN).
    (KQ5_KILL_MATCH="FPCOLUMN ( TABSCHEMA" KQ5_KILL_AT=1 LD_PRELOAD=$KQ5_KILL_POINT \
      "$KQ5QV" ENABLE TEXT COLUMN DOCS BODY INDEX ORF1 USING ID >/dev/null 2>&1) 2>/dev/null || true
    check "$dsn killed: left behind" "ORF1 ORF1.PUB ORF1.SHM 3" \
      "$(ls "$dir" | xargs) $(ls "$KQ5QV_OBJDIR" | grep -c 'ORF1\.SHM[0-9]')"
    [ "$left" = "segments alone" ] && rm "$dir/ORF1.SHM"
    check "$dsn $left: disable" "7800 0" "$(run DISABLE TEXT COLUMN INDEX ORF1)"
    removed="Removed the cache segments of $dir/ORF1.SHM
Removed $dir/ORF1
Removed $dir/ORF1.PUB"
    [ "$left" = "marker and segments" ] && removed="$removed
Removed $dir/ORF1.SHM"
    check "$dsn $left: named" "$removed" "$(grep '^Removed' "$tmp/out")"
    check "$dsn $left: nothing left" "$empty" "$(contents)"
    check "$dsn $left: unknown again" "7207 7801 4" "$(run DISABLE TEXT COLUMN INDEX ORF1)"
  done

  # The identifier can be enabled after all that.
  check "$dsn enable after" "6101 6102 6103 7800 0" "$(run ENABLE TEXT COLUMN DOCS BODY INDEX BAD1 USING ID NUMERIC "(PRICE)")"
  check "$dsn disable after" "7800 0" "$(run DISABLE TEXT COLUMN INDEX BAD1)"
  check "$dsn nothing left at the end" "$empty" "$(contents)"
done

[ "$fails" -eq 0 ] && echo "enable_failure_test passed" || exit 1
