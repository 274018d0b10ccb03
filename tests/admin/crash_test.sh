#!/usr/bin/env bash
# kq5qv killed (SIGKILL) at its database and engine calls, and run twice at
# once, on both test databases with the real engine and a console keeper:
# after each kill the next commands either finish the job or say what is
# wrong, and the catalogue, the cache, the engine index and the log agree
# (no logged change lost). The kill points come from a preloaded switch
# (tests/admin/kill_point.cc); the normal run takes a sample of them (the
# commits, the engine's session calls, the catalogue statements, the
# creations of tables and triggers, every thirteenth other point),
# VKT_SWEEP=full (admin_crash_full, label slow) every one.
set -euo pipefail
export LC_ALL=C
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
. "$VKT_SOURCE_DIR/tests/support/testdb.sh"
. "$VKT_SOURCE_DIR/tests/support/keeper.sh"
. "$VKT_SOURCE_DIR/tests/support/kq5qv_run.sh"
trap 'keeper_stop; testdb_teardown; rm -rf "$tmp"' EXIT
testdb_setup "$tmp/db" >/dev/null

kq5qv_install
export KQ5QV_MAXSHAREDMEM=2000000 KQ5QV_DISPLAY_LOG=NO
keeper_start
K=$KQ5DRV
V=$VKTDRV
dir=$tmp/home/indices
cd "$tmp/work"

# The kill points a command passes, "N what" a line, in $tmp/points.
points() {
  : >"$tmp/points"
  KQ5_KILL_LIST=$tmp/points LD_PRELOAD=$KQ5_KILL_POINT "$KQ5QV" "$@" >/dev/null 2>&1
}
# The points to kill at: all with VKT_SWEEP=full, else the sample.
sample() {
  if [ "${VKT_SWEEP:-}" = full ]; then cut -d' ' -f1 "$tmp/points"; return; fi
  grep -Ei '^[0-9]+ (commit|rollback|VKT|.*FPCOLUMN|CREATE (TABLE|TRIGGER))' "$tmp/points" |
    grep -v 'INSERT INTO KQ5QV._INX.*_REACT' | cut -d' ' -f1
  awk 'NR % 13 == 0 { print $1 }' "$tmp/points"
}
# kq5qv killed at point $1: prints its exit status.
killed() {
  local at=$1 rc=0
  shift
  rc=$( (KQ5_KILL_AT=$at LD_PRELOAD=$KQ5_KILL_POINT "$KQ5QV" "$@" >"$tmp/killed.out" 2>&1) 2>/dev/null; echo $?) || true
  echo $rc
}
rows() { "$K" sql $dsn "$1" | sed '1,2d; $d'; }
sql() { "$K" sql $dsn "$1" >/dev/null || { echo "FAIL $dsn: $1"; fails=$((fails + 1)); }; }
field() { "$K" shm-dump "$1" | sed -n "s/^$2 //p"; }
# The running flags (0x10, 0x20, 0x40) of a cache's state flags.
running_flags() { printf '0x%02x' $(( $(field "$1" state_flags) & 0x70 )); }
# "key|title" of every live inode, by key.
cache_rows() {
  "$K" shm-dump "$1" inodes | awk '
    /^inode / { if (k != "") print k "|" t; k = ""; t = ""; next }
    /^  0 \[/ { k = substr($0, 6, length($0) - 6) }
    /^  1 \[/ { t = substr($0, 6, length($0) - 6) }
    END { if (k != "") print k "|" t }' | sort -t'|' -k1,1n
}
# The inode of every live key: "key inode".
key_inodes() {
  "$K" shm-dump "$1" inodes | awk '
    /^inode / { n = $2; next }
    /^  0 \[/ { print substr($0, 6, length($0) - 6), n }'
}
# The live documents of the text sub-index.
documents() {
  "$V" verify "$dir" "$1" --report "$tmp/report" >/dev/null
  "$V" verify-report "$tmp/report" | grep -o '^[0-9]*' | sort -n | xargs
}
# The inodes of the keys that $1 (a query of ID) lists, by number.
inodes_of() {
  join <(rows "$1" | sort) <(key_inodes "$2" | sort) | awk '{ print $2 }' | sort -n | xargs
}
# Catalogue, cache, engine index and log of index $1 agree with DOCS; the
# words of round $2 are found in exactly the rows that hold them.
agree() {
  local id=$1 word=$2 m=$dir/$1.SHM
  check "$dsn $what: log empty" "0" "$(rows "SELECT COUNT(*) FROM KQ5QV.INX${id}_UPDATES")"
  check "$dsn $what: cache rows" "$(rows "SELECT ID, TITLE FROM DOCS ORDER BY ID" | sed "s/'/''/g")" \
    "$(cache_rows $m)"
  check "$dsn $what: documents" "$(inodes_of "SELECT ID FROM DOCS WHERE BODY <> ''" $m)" "$(documents $id)"
  check "$dsn $what: word" "$(inodes_of "SELECT ID FROM DOCS WHERE BODY LIKE '%$word%'" $m)" \
    "$("$V" search "$dir" $id "$word" | sed 1d | awk '{ print $1 }' | sort -nu | xargs)"
}

# DOCS: paragraphs of licence texts, their first words as the title, one
# without a text.
make_docs() {
  sql "CREATE TABLE DOCS (ID INTEGER PRIMARY KEY, TITLE VARCHAR(80), BODY TEXT, PRICE DECIMAL(9,2))"
  local values
  values=$(cat /usr/share/common-licenses/GPL-3 | awk -v RS= -v q="'" '
    NR <= 60 {
      body = $0; gsub(/[ \t\n]+/, " ", body); gsub(q, q q, body)
      printf "%s(%d, %s%s%s, %s%s%s, %.2f)", (NR > 1 ? "," : ""), NR, q, substr(body, 1, 30), q, q, body, q, NR
    }')
  sql "INSERT INTO DOCS VALUES $values"
  sql "UPDATE DOCS SET BODY = NULL WHERE ID = 7"
}

# One round of changes: an update with a new word, an insert, a delete, a
# changed key and a text made NULL.
round=0
change() {
  round=$((round + 1))
  local a b
  a=$(rows "SELECT MIN(ID) FROM DOCS WHERE ID > $((round % 30))")
  b=$(rows "SELECT MAX(ID) FROM DOCS")
  sql "UPDATE DOCS SET BODY = 'round kw${round}z text', TITLE = 'updated in round $round' WHERE ID = $a"
  sql "INSERT INTO DOCS VALUES ($((1000 + round)), 'new in round $round', 'inserted kw${round}z row', 1)"
  sql "DELETE FROM DOCS WHERE ID = $b"
  sql "UPDATE DOCS SET ID = $((2000 + round)) WHERE ID = (SELECT MIN(ID) FROM DOCS WHERE ID > $a)"
  sql "UPDATE DOCS SET BODY = NULL WHERE ID = (SELECT MAX(ID) FROM DOCS WHERE ID < $b)"
}

enable_cr=(ENABLE TEXT COLUMN DOCS BODY INDEX CR1 USING ID OPTIMIZE ON "(TITLE)" NUMERIC "(PRICE)" INCREMENTAL)

for dsn in KQ5SQ KQ5PG; do
  export KQ5DBDFT=$dsn
  "$KQ5QV" ENABLE DATABASE >/dev/null
  make_docs

  # ENABLE TEXT COLUMN ... INCREMENTAL killed: what it leaves is either no
  # index at all (the next ENABLE builds it) or an index whose catalogue
  # and cache agree on INCREMENTAL and which has its log table exactly
  # then; DISABLE then takes it all away.
  points "${enable_cr[@]}"
  run DISABLE TEXT COLUMN INDEX CR1 >/dev/null
  for at in $(sample | sort -nu); do
    what="enable killed at $(sed -n "${at}p" "$tmp/points" | cut -c1-60)"
    check "$dsn $what: killed" 137 "$(killed $at "${enable_cr[@]}")"
    flags=$(rows "SELECT LMTFLAGS FROM KQ5QV.FPCOLUMN WHERE ID = 'CR1'" | cut -c1-2)
    if [ -n "$flags" ]; then
      logs=$(rows "SELECT COUNT(*) FROM KQ5QV.INXCR1_UPDATES" 2>/dev/null | grep -c '^[0-9]' || true)
      check "$dsn $what: cache and catalogue" "\"$flags\" $([ "$flags" = NY ] && echo 1 || echo 0)" \
        "$(field $dir/CR1.SHM lmtflags) $logs"
      check "$dsn $what: disable" "7800 0" "$(run DISABLE TEXT COLUMN INDEX CR1)"
    fi
    check "$dsn $what: enable" "6101 6102 6103 7800 0" "$(run "${enable_cr[@]}")"
    check "$dsn $what: disable after" "7800 0" "$(run DISABLE TEXT COLUMN INDEX CR1)"
  done
  check "$dsn nothing of CR1 left" "" "$(ls "$dir" | grep '^CR1' || true)"

  # UPDATE INDEX ... INCREMENTAL killed: the next run, after RESET when it
  # reports the flags of the killed one, applies every logged change.
  check "$dsn enable" "6101 6102 6103 7800 0" \
    "$(run ENABLE TEXT COLUMN DOCS BODY INDEX DOC1 USING ID OPTIMIZE ON "(TITLE)" NUMERIC "(PRICE)" INCREMENTAL)"
  change
  points UPDATE INDEX DOC1 INCREMENTAL
  what="pass"
  agree DOC1 kw${round}z
  for at in $(sample | sort -nu); do
    change
    what="pass killed at $(sed -n "${at}p" "$tmp/points" | cut -c1-60)"
    killed $at UPDATE INDEX DOC1 INCREMENTAL >/dev/null
    out=$(run UPDATE INDEX DOC1 INCREMENTAL)
    if [[ " $out " == *" 68 "* ]]; then
      check "$dsn $what: reset" "7800 0" "$(run UPDATE INDEX DOC1 RESET)"
      out=$(run UPDATE INDEX DOC1 INCREMENTAL)
    fi
    # A run killed after its last change leaves nothing to apply (7602).
    check "$dsn $what: next run" "7807 7809 7800 0" "${out/ 7602 / }"
    agree DOC1 kw${round}z
  done
  # The React table holds a row for every inode the passes made, also for
  # those a killed pass left in the cache: DEACTIVATE and ACTIVATE bring
  # every row back.
  what="reactivated after the kills"
  check "$dsn $what: deactivate" "7800 0" "$(run DEACTIVATE INDEX DOC1)"
  check "$dsn $what: activate" "6101 6102 6103 7800 0" "$(run ACTIVATE INDEX DOC1)"
  agree DOC1 kw${round}z

  # UPDATE INDEX without INCREMENTAL (the rebuild) killed while changes
  # wait in the log, and more made after the kill: the next incremental
  # run either applies them all or reports the running flags of the
  # killed rebuild, which the next rebuild clears.
  change
  points UPDATE INDEX DOC1
  what="rebuild"
  agree DOC1 kw${round}z
  for at in $(sample | sort -nu); do
    change
    what="rebuild killed at $(sed -n "${at}p" "$tmp/points" | cut -c1-60)"
    killed $at UPDATE INDEX DOC1 >/dev/null
    change
    out=$(run UPDATE INDEX DOC1 INCREMENTAL)
    if [[ " $out " == *" 68 "* ]]; then
      check "$dsn $what: reported" "68 75 7821 7801 4" "$out"
      check "$dsn $what: reset refused" "68 75 7801 4" "$(run UPDATE INDEX DOC1 RESET)"
      check "$dsn $what: deactivate refused" "68 75 7801 4" "$(run DEACTIVATE INDEX DOC1)"
      check "$dsn $what: rebuilt" "6101 6102 6103 7800 0" "$(run UPDATE INDEX DOC1)"
      check "$dsn $what: no running flag after" "0x00" "$(running_flags $dir/DOC1.SHM)"
    else
      check "$dsn $what: next run" "7807 7809 7800 0" "${out/ 7602 / }"
    fi
    agree DOC1 kw${round}z
  done
  # Changes made while a rebuild waits before it reads the table (it takes
  # them in, and the log keeps them) or after it has read it: the next run
  # applies them, those taken in once more without harm.
  for stop in VKTcreateIndexInit "CREATE TABLE"; do
    what="changes while the rebuild waits at $stop"
    change
    KQ5_KILL_MATCH="$stop" KQ5_KILL_AT=1 KQ5_KILL_SIGNAL=STOP LD_PRELOAD=$KQ5_KILL_POINT \
      "$KQ5QV" UPDATE INDEX DOC1 >"$tmp/first.out" 2>&1 &
    first=$!
    for i in $(seq 100); do [ "$(ps -o stat= -p $first | cut -c1)" = T ] && break; sleep 0.05; done
    change
    kill -CONT $first
    rc=0
    wait $first || rc=$?
    check "$dsn $what: rebuild" "0" "$rc"
    check "$dsn $what: next run" "7807 7809 7800 0" "$(run UPDATE INDEX DOC1 INCREMENTAL)"
    agree DOC1 kw${round}z
  done

  # The rebuild of an index without INCREMENTAL killed right after the
  # engine's commit, before its React table is in: DEACTIVATE refuses the
  # cache (an activation would load it from the old React table) until the
  # next rebuild.
  check "$dsn plain index" "6101 6102 6103 7800 0" "$(run ENABLE TEXT COLUMN DOCS BODY INDEX DOC3 USING ID)"
  what="plain rebuild killed after the engine's commit"
  check "$dsn $what" "137 0x40" \
    "$(KQ5_KILL_MATCH="VKTcreateIndexTerm G" KQ5_KILL_AFTER=1 killed 1 UPDATE INDEX DOC3) $(running_flags $dir/DOC3.SHM)"
  check "$dsn $what: deactivate refused" "68 75 7801 4" "$(run DEACTIVATE INDEX DOC3)"
  check "$dsn $what: rebuilt" "6101 6102 6103 7800 0 0x00" "$(run UPDATE INDEX DOC3) $(running_flags $dir/DOC3.SHM)"
  check "$dsn $what: deactivate" "7800 0" "$(run DEACTIVATE INDEX DOC3)"
  check "$dsn $what: activate" "6101 6102 6103 7800 0" "$(run ACTIVATE INDEX DOC3)"
  check "$dsn $what: documents" "$(inodes_of "SELECT ID FROM DOCS WHERE BODY <> ''" $dir/DOC3.SHM)" "$(documents DOC3)"
  run DISABLE TEXT COLUMN INDEX DOC3 >/dev/null

  # REORG killed in the engine merge leaves flag 0x10 alone: RESET clears
  # it and nothing is lost. A reorganisation that ended while it rewrote
  # the values (0x10 and 0x40) is refused by RESET with 7811 until the
  # cache is built again.
  m=$dir/DOC1.SHM
  what="reorg killed in the merge"
  at=$(points UPDATE INDEX DOC1 REORG; grep -m 1 ' VKT_mergeIndex$' "$tmp/points" | cut -d' ' -f1)
  check "$dsn $what" "137 0x10" "$(killed $at UPDATE INDEX DOC1 REORG) $(running_flags $m)"
  check "$dsn $what: reset" "7800 0" "$(run UPDATE INDEX DOC1 RESET)"
  change
  check "$dsn $what: next run" "7807 7809 7800 0" "$(run UPDATE INDEX DOC1 INCREMENTAL)"
  agree DOC1 kw${round}z
  what="half rewritten"
  "$K" shm-setflag $m 0x50 >/dev/null
  check "$dsn $what: reset refused" "68 73 75 7811 7801 4" "$(run UPDATE INDEX DOC1 RESET)"
  check "$dsn $what: flags kept" "0x50" "$(running_flags $m)"
  check "$dsn $what: deactivate" "7800 0" "$(run DEACTIVATE INDEX DOC1)"
  check "$dsn $what: activate" "6101 6102 6103 7800 0" "$(run ACTIVATE INDEX DOC1)"
  check "$dsn $what: no running flag after" "0x00" "$(running_flags $m)"
  agree DOC1 kw${round}z

  # Two ENABLEs of one identifier at once: the first, stopped after its
  # look-up of the identifier, holds the second off until its catalogue
  # rows are in; the second then finds the index and builds nothing.
  sql "CREATE TABLE OTHER (ID INTEGER PRIMARY KEY, BODY TEXT)"
  sql "INSERT INTO OTHER VALUES (1, 'another table')"
  KQ5_KILL_MATCH=VKTcreateIndexInit KQ5_KILL_AT=1 KQ5_KILL_SIGNAL=STOP LD_PRELOAD=$KQ5_KILL_POINT \
    "$KQ5QV" ENABLE TEXT COLUMN DOCS BODY INDEX TWO USING ID >"$tmp/first.out" 2>&1 &
  first=$!
  for i in $(seq 100); do [ "$(ps -o stat= -p $first | cut -c1)" = T ] && break; sleep 0.05; done
  run ENABLE TEXT COLUMN OTHER BODY INDEX TWO USING ID >"$tmp/second.res" &
  second=$!
  sleep 1
  check "$dsn second ENABLE waits" "1" "$(kill -0 $second 2>/dev/null && echo 1)"
  kill -CONT $first
  rc=0
  wait $first || rc=$?
  check "$dsn first ENABLE" "0" "$rc"
  wait $second
  check "$dsn second ENABLE" "7208 7801 4" "$(cat "$tmp/second.res")"
  check "$dsn the first index stays" "DOCS FROM MAIN.DOCS" \
    "$(rows "SELECT TABNAME FROM KQ5QV.FPCOLUMN WHERE ID = 'TWO'" | xargs) $(field $dir/TWO.SHM select_text | grep -o 'FROM [A-Z]*\.DOCS' | sed 's/ [A-Z]*\./ MAIN./')"
  run DISABLE TEXT COLUMN INDEX TWO >/dev/null
  sql "DROP TABLE OTHER"
  run DISABLE TEXT COLUMN INDEX DOC1 >/dev/null
  sql "DROP TABLE DOCS"
  round=0
done

exit $((fails > 0))
