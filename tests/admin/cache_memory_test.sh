#!/usr/bin/env bash
# A cache whose object directory runs out of memory, end to end on SQLite
# with the real engine and a console keeper: the object directory is a
# tmpfs of 1 MB of its own (in a mount namespace of this test). A load
# whose inodes and values together need more than the directory holds, and
# an incremental pass whose values no longer get memory part way through,
# end with the cache-full messages and an exit status, never with a fault:
# the failed ENABLE leaves no segment behind, the pass keeps the rows it
# took in and leaves the others in the log, and a pass once memory is free
# again takes them all in.
set -euo pipefail
if [ -z "${KQ5_MEMORY_TEST_NS:-}" ]; then
  # A mount namespace: as root directly, otherwise inside a user namespace.
  for how in -m -rm; do
    if unshare $how true 2>/dev/null; then
      KQ5_MEMORY_TEST_NS=1 exec unshare $how bash "$0" "$@"
    fi
  done
  echo "skipped: no mount namespace for a tmpfs of the test's own"
  exit 0
fi
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
. "$VKT_SOURCE_DIR/tests/support/testdb.sh"
. "$VKT_SOURCE_DIR/tests/support/keeper.sh"
. "$VKT_SOURCE_DIR/tests/support/kq5qv_run.sh"
trap 'keeper_stop; umount "$tmp/obj" 2>/dev/null || true; testdb_teardown; rm -rf "$tmp"' EXIT
testdb_setup "$tmp/db" >/dev/null

kq5qv_install
export KQ5QV_DISPLAY_LOG=NO KQ5DBDFT=KQ5SQ
mkdir -p "$tmp/obj"
mount -t tmpfs -o size=1m,mode=700 kq5test "$tmp/obj"
keeper_start
K=$KQ5DRV
V=$VKTDRV
dir=$tmp/home/indices
cd "$tmp/work"

rows() { "$K" sql KQ5SQ "$1" | sed '1,2d; $d'; }
sql() { "$K" sql KQ5SQ "$1" >/dev/null || { echo "FAIL: $1"; fails=$((fails + 1)); }; }
field() { "$K" shm-dump "$dir/$1.SHM" | sed -n "s/^$2 //p"; }
segments() { ls "$tmp/obj" | grep -c "${1}\.SHM" || true; }
free_bytes() { df --output=avail -B1 "$tmp/obj" | tail -n 1; }
# Rows I..J of table T with a title of W characters: fill T I J W.
series() { echo "WITH RECURSIVE N(I) AS (SELECT $1 UNION ALL SELECT I + 1 FROM N WHERE I < $2) SELECT I FROM N"; }
fill() { sql "INSERT INTO $1 SELECT I, printf('%-$4s', 'title ' || I), 'body of row ' || I FROM ($(series "$2" "$3")) S"; }
documents() {
  "$V" verify "$dir" "$1" --report "$tmp/report" >/dev/null
  "$V" verify-report "$tmp/report" | grep -c '^[0-9]' || true
}
"$KQ5QV" ENABLE DATABASE >/dev/null

# A load that needs more memory than the directory has: the inode area and
# the values (600 kB each) fit the budget (the free memory) each, but not
# together.
sql "CREATE TABLE BIG (ID INTEGER PRIMARY KEY, TITLE VARCHAR(250), BODY TEXT)"
fill BIG 1 9400 60
check "full load" "6101 7523 7608 7801 4" \
  "$(run ENABLE TEXT COLUMN BIG BODY INDEX BIG USING ID OPTIMIZE ON "(TITLE)")"
check "full load leaves no segment" 0 "$(segments BIG)"
check "full load leaves no marker" "" "$(ls "$dir" | grep -i '^BIG\.SHM' || true)"
check "keeper alive after the load" 0 "$(kill -0 "$KEEPER_PID" && echo 0)"

# Less free space in the directory than KQ5QV_MAXSHAREDMEM: the budget is
# the free space less the header pages of the objects the load makes, and
# an INCREMENTAL cache, which takes its whole budget, fits.
# What the cache is promised and the pages of the segments it leaves there
# fit the space that was free.
sql "CREATE TABLE FIT (ID INTEGER PRIMARY KEY, TITLE VARCHAR(250), BODY TEXT)"
fill FIT 1 300 60
free_before=$(free_bytes)
objects_before=$(ls "$tmp/obj" | wc -l)
check "budget below the set one" "6101 6102 6103 7800 0" \
  "$(KQ5QV_MAXSHAREDMEM=100000000 run ENABLE TEXT COLUMN FIT BODY INDEX FIT USING ID OPTIMIZE ON "(TITLE)" INCREMENTAL)"
promised=$(($(field FIT memory_budget) + ($(ls "$tmp/obj" | wc -l) - objects_before) * $(getconf PAGESIZE)))
[ "$promised" -le "$free_before" ] || { echo "FAIL budget and header pages $promised > free $free_before"; fails=$((fails + 1)); }
check "budget below: disable" "7800 0" "$(run DISABLE TEXT COLUMN INDEX FIT | sed 's/^.* \(7800 [0-9]*\)$/\1/')"
check "budget below: no segment left" 0 "$(segments FIT)"

# An INCREMENTAL cache of 500 rows; then the directory is filled up to
# 40 kB, and 1,500 rows are inserted: their inodes have memory already, but
# their values run out of it part way through the pass.
sql "CREATE TABLE DOCS (ID INTEGER PRIMARY KEY, TITLE VARCHAR(250), BODY TEXT)"
fill DOCS 1 500 200
check "enable" "6101 6102 6103 7800 0" \
  "$(run ENABLE TEXT COLUMN DOCS BODY INDEX DOCS USING ID OPTIMIZE ON "(TITLE)" INCREMENTAL)"
fallocate -l $(($(free_bytes) - 40960)) "$tmp/obj/.filler"
fill DOCS 501 2000 200
# The pass ends without room; the reorganisation that follows finds no
# memory for the area it overwrites and ends with its own 7608 as well.
check "pass without memory ends with the cache-full message" "7807 7608 7608 7810 7801 4" \
  "$(run UPDATE INDEX DOCS INCREMENTAL)"
taken=$(field DOCS inode_count)
left=$(rows "SELECT COUNT(*) FROM KQ5QV.INXDOCS_UPDATES")
[ "$taken" -gt 500 ] && [ "$taken" -lt 2000 ] || { echo "FAIL the pass took $taken rows"; fails=$((fails + 1)); }
check "rows not taken stay in the log" $((2000 - taken)) "$left"
check "the engine holds the rows taken" "$taken" "$(documents DOCS)"
check "keeper alive after the pass" 0 "$(kill -0 "$KEEPER_PID" && echo 0)"

# Memory again: the next pass takes in the rest.
rm -f "$tmp/obj/.filler"
check "pass with memory" "7807 7809 7800 0" "$(run UPDATE INDEX DOCS INCREMENTAL)"
check "all rows in the cache" 2000 "$(field DOCS inode_count)"
check "log empty" 0 "$(rows "SELECT COUNT(*) FROM KQ5QV.INXDOCS_UPDATES")"
check "the engine holds every row" 2000 "$(documents DOCS)"
check "cache keys are the table's" "$(rows "SELECT ID FROM DOCS ORDER BY ID" | md5sum)" \
  "$("$K" shm-dump "$dir/DOCS.SHM" inodes | sed -n 's/^  0 \[\(.*\)\]$/\1/p' | sort -n | md5sum)"

check "disable" "7800 0" "$(run DISABLE TEXT COLUMN INDEX DOCS | sed 's/^.* \(7800 [0-9]*\)$/\1/')"
echo "$fails failures"
[ "$fails" -eq 0 ]
