#!/usr/bin/env bash
# UPDATE INDEX (INCREMENTAL, REORG, RESET, the rebuild), ACTIVATE and
# DEACTIVATE end to end on both test databases, with the real engine, a
# console keeper and a table DOCS of 200 paragraphs of licence texts
# enabled as DOC1 with a cached TITLE, a numeric PRICE and INCREMENTAL:
# what a pass does to the log, the engine index and the cache; the
# collapse of a key's changes; a failing engine commit (a recording fake of
# the engine exports, preloaded); a full data area and a full inode area
# (a small index SMALL); reorganisation; the state flags; activation.
set -euo pipefail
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
m=$dir/DOC1.SHM
cd "$tmp/work"

# The same with the recording fake of the engine exports; its calls in
# $tmp/calls.
recorded() {
  : >"$tmp/calls"
  VKT_RECORD=$tmp/calls LD_PRELOAD=$VKT_RECORDER run "$@"
}
rows() { "$K" sql $dsn "$1" | sed '1,2d; $d'; }
sql() { "$K" sql $dsn "$1" >/dev/null || { echo "FAIL $dsn: $1"; fails=$((fails + 1)); }; }
field() { "$K" shm-dump "$1" | sed -n "s/^$2 //p"; }
log_rows() { rows "SELECT OPERATION, ID, STATUS FROM KQ5QV.INXDOC1_UPDATES ORDER BY SEQ" | xargs; }
# "n|key|title" of every inode; "n|empty" for an empty one.
cache_rows() {
  "$K" shm-dump "$1" inodes | awk '
    /^inode / { if (n != "") print n "|" k "|" t; n = $2; k = ""; t = ""; if ($3 == "empty") { print n "|empty"; n = "" } next }
    /^  0 \[/ { k = substr($0, 6, length($0) - 6) }
    /^  1 \[/ { t = substr($0, 6, length($0) - 6) }
    END { if (n != "") print n "|" k "|" t }'
}
# The inode line of inode n: "area A order O offset F sizes ...".
inode_line() { "$K" shm-dump "$1" inodes "$2" | sed -n "s/^inode $2 //p"; }
# The live documents of the text sub-index.
documents() {
  "$V" verify "$dir" "$1" --report "$tmp/report" ${2:+--sub $2} >/dev/null
  "$V" verify-report "$tmp/report" | grep -o '^[0-9]*' | sort -n | xargs
}
# The inodes of the cache that hold a row, and the documents they must be
# (without the rows of $textless, whose texts give no document).
live_inodes() { cache_rows "$1" | grep -v '|empty$' | cut -d'|' -f1 | sort -n | xargs; }
textless=
live_documents() { live_inodes "$1" | tr ' ' '\n' | awk -v t=" $textless " 'index(t, " " $1 " ") == 0' | xargs; }
# A value of GET INDEX STATUS's cache report (message 90, 91, 93).
status_value() { run GET INDEX STATUS DOC1 >/dev/null; sed -n "s/^QTS00$1I[^:]*: *//p" "$tmp/out" | head -n 1 | xargs; }

# DOCS: paragraphs of licence texts, their first five words as the title.
docs_rows() {
  cat /usr/share/common-licenses/{GPL-3,Apache-2.0,LGPL-2.1} | awk -v RS= -v q="'" '
    NR <= 200 {
      body = $0; gsub(/^[ \t\n]+|[ \t\n]+$/, "", body)
      n = split(body, w, /[ \t\n]+/); t = ""
      for (k = 1; k <= n && k <= 5; k++) t = t (k > 1 ? " " : "") w[k]
      gsub(q, q q, body); gsub(q, q q, t)
      printf "(%d, %s%s%s, %s%s%s, %.2f)%c", NR, q, substr(t, 1, 80), q, q, body, q, NR * 1.25, 0
    }'
}
make_docs() {
  sql "CREATE TABLE DOCS (ID INTEGER PRIMARY KEY, TITLE VARCHAR(80), BODY TEXT, PRICE DECIMAL(9,2))"
  local batch=() row
  while IFS= read -r -d '' row; do
    batch+=("$row")
    if [ ${#batch[@]} -eq 40 ]; then
      sql "INSERT INTO DOCS VALUES $(IFS=,; echo "${batch[*]}")"
      batch=()
    fi
  done < <(docs_rows)
}

for dsn in KQ5SQ KQ5PG; do
  export KQ5DBDFT=$dsn
  textless=
  rm -rf "${dir:?}"/*
  "$KQ5QV" ENABLE DATABASE >/dev/null
  make_docs
  check "$dsn enable" "6101 6102 6103 7800 0" \
    "$(run ENABLE TEXT COLUMN DOCS BODY INDEX DOC1 USING ID OPTIMIZE ON "(TITLE)" NUMERIC "(PRICE)" INCREMENTAL)"
  count=$(field $m inode_count)
  check "$dsn rows" 200 "$count"

  # An empty log.
  check "$dsn empty log" "7807 7602 7809 7800 0" "$(run UPDATE INDEX DOC1 INCREMENTAL)"

  # An insert, an update of row 5 (a new word, a longer title), a delete
  # of row 10.
  in_use=$(status_value 90)
  free=$(status_value 91)
  before5=$(inode_line $m 4)
  size5=$(awk '{ s = 0; for (i = 8; i <= NF; i++) s += $i; print s }' <<<"$before5")
  read -r off10 size10 <<<"$(inode_line $m 9 | awk '{ s = 0; for (i = 8; i <= NF; i++) s += $i; print $6, s }')"
  sql "INSERT INTO DOCS VALUES (1001, 'A new row of O''Hara', 'a row of its own with quokka words', 7.5)"
  sql "UPDATE DOCS SET BODY = BODY || ' zyzzyva', TITLE = 'A much longer title for the fifth row' WHERE ID = 5"
  sql "DELETE FROM DOCS WHERE ID = 10"
  check "$dsn pass" "7807 7809 7800 0" "$(recorded UPDATE INDEX DOC1 INCREMENTAL)"
  check "$dsn engine calls" "init A
delete 9
doc 4 2
items 4 2 1
doc 200 1
items 200 2 1
last
term G" "$(cat "$tmp/calls")"
  check "$dsn log empty" "" "$(log_rows)"
  check "$dsn documents" "$(seq 0 200 | grep -vx 9 | xargs)" "$(documents DOC1)"
  check "$dsn item documents" "$(seq 0 200 | grep -vx 9 | xargs)" "$(documents DOC1 item)"
  check "$dsn new word found in row 5's document" "docs=1 4" \
    "$("$V" search "$dir" DOC1 '"zyzzyva"' | awk 'NR == 1 { print $3 } NR == 2 { print $1 }' | xargs)"
  check "$dsn supplementary part: row 5's and the new document" "doc_count=2" \
    "$("$V" dump "$dir" DOC1 Full supp | grep -m 1 '^doc_count=')"
  check "$dsn deleted inode" "inode 9 empty" "$("$K" shm-dump $m inodes 9)"
  check "$dsn deleted inode's number and bytes" "$(printf 'ff%.0s' {1..4})09000000$(printf 'ff%.0s' {1..56})" \
    "$("$K" shm-dump $m hex I | tr -d ' \n' | cut -c $((9 * 128 + 1))-$((10 * 128)))"
  check "$dsn deleted row's values" "ff" \
    "$("$K" shm-dump $m hex a | tr ' ' '\n' | sed -n "$((off10 + 1)),$((off10 + size10))p" | sort -u | xargs)"
  after5=$(inode_line $m 4)
  check "$dsn row 5 moved" "1" "$([ "$(awk '{print $6}' <<<"$after5")" != "$(awk '{print $6}' <<<"$before5")" ] && echo 1)"
  check "$dsn row 5 values" "5|A much longer title for the fifth row" "$(cache_rows $m | sed -n 5p | cut -d'|' -f2-)"
  check "$dsn new inode" "200|1001|A new row of O''Hara" "$(cache_rows $m | tail -n 1)"
  freed=$(field $m data_area_freed | cut -d' ' -f1)
  check "$dsn freed: row 5's old size and row 10's" "$((size5 + size10))" "$freed"
  check "$dsn status" "$((in_use + 1)) $((free - 1)) 1" \
    "$(status_value 90) $(status_value 91) $([ -n "$(status_value 93)" ] && echo 1)"
  check "$dsn React" "9|- 200|1001" \
    "$(rows "SELECT INODE_INX, ID FROM KQ5QV.INXDOC1_REACT WHERE INODE_INX IN (9, 200) ORDER BY INODE_INX" | xargs)"

  # The collapse: an insert and a delete of one new key leave nothing; a
  # delete and a re-insert of an existing key are one update.
  sql "INSERT INTO DOCS VALUES (2001, 'gone', 'gone again', 1)"
  sql "DELETE FROM DOCS WHERE ID = 2001"
  check "$dsn insert and delete" "7807 7601 7809 7800 0" "$(recorded UPDATE INDEX DOC1 INCREMENTAL)"
  check "$dsn nothing reaches the engine" "" "$(cat "$tmp/calls")"
  check "$dsn log empty after 7601" "" "$(log_rows)"
  sql "DELETE FROM DOCS WHERE ID = 20"
  sql "INSERT INTO DOCS VALUES (20, 'Row twenty again', 'twenty is back', 2)"
  check "$dsn delete and re-insert" "7807 7809 7800 0" "$(recorded UPDATE INDEX DOC1 INCREMENTAL)"
  check "$dsn one update" "doc 19 2" "$(grep '^doc' "$tmp/calls")"
  check "$dsn log empty after the update" "" "$(log_rows)"
  check "$dsn next pass" "7807 7602 7809 7800 0" "$(run UPDATE INDEX DOC1 INCREMENTAL)"
  # Rows a killed pass left applied (STATUS 2) and nothing to apply: the
  # pass cleans them up.
  sql "UPDATE DOCS SET TITLE = TITLE WHERE ID = 20"
  sql "UPDATE KQ5QV.INXDOC1_UPDATES SET STATUS = 2"
  check "$dsn applied rows left" "U|20|2" "$(log_rows)"
  check "$dsn nothing to apply" "7807 7602 7809 7800 0" "$(run UPDATE INDEX DOC1 INCREMENTAL)"
  check "$dsn applied rows cleaned" "" "$(log_rows)"

  # Updates in inode order, inserts in key order with consecutive inodes;
  # a shorter row stays where it is (row 5 holds its price since its first
  # update), with COMMITCOUNT 1.
  before5=$(inode_line $m 4)
  freed=$(field $m data_area_freed | cut -d' ' -f1)
  sql "UPDATE DOCS SET TITLE = 'Short' WHERE ID = 5"
  sql "UPDATE DOCS SET TITLE = 'thirty' WHERE ID = 30"
  sql "UPDATE DOCS SET TITLE = 'twelve' WHERE ID = 12"
  sql "INSERT INTO DOCS VALUES (1003, 'three', 'the third new row', 3)"
  sql "INSERT INTO DOCS VALUES (1002, 'two', 'the second new row', 2)"
  check "$dsn commit count 1" "7807 7809 7800 0" "$(recorded UPDATE INDEX DOC1 INCREMENTAL COMMITCOUNT 1)"
  check "$dsn order of the engine calls" "doc 4 2 doc 11 2 doc 29 2 doc 201 1 doc 202 1" \
    "$(grep '^doc' "$tmp/calls" | xargs)"
  check "$dsn log empty with COMMITCOUNT 1" "" "$(log_rows)"
  check "$dsn new keys in key order" "201|1002|two 202|1003|three" "$(cache_rows $m | tail -n 2 | xargs)"
  after5=$(inode_line $m 4)
  check "$dsn shorter row in place" "$(awk '{print $6}' <<<"$before5")" "$(awk '{print $6}' <<<"$after5")"
  shrink=$(( $(awk '{ s = 0; for (i = 8; i <= NF; i++) s += $i; print s }' <<<"$before5") - \
             $(awk '{ s = 0; for (i = 8; i <= NF; i++) s += $i; print s }' <<<"$after5") ))
  grown=$(( $(field $m data_area_freed | cut -d' ' -f1) - freed ))
  check "$dsn freed grows by the shrink and the moved rows" "1" "$([ $grown -gt $shrink ] && echo 1)"

  # Texts that give no document: an update to a NULL text deletes the old
  # document, an empty text is cached without one; the values change.
  n=$(field $m inode_count)
  sql "UPDATE DOCS SET BODY = NULL, TITLE = 'no body' WHERE ID = 3"
  sql "INSERT INTO DOCS VALUES (1005, 'empty', '', 5)"
  check "$dsn texts without document" "7807 7809 7800 0" "$(recorded UPDATE INDEX DOC1 INCREMENTAL)"
  check "$dsn no text reaches the engine" "init A delete 2 items 2 2 1 items $n 2 1 last term G" \
    "$(xargs <"$tmp/calls")"
  check "$dsn their values" "2|3|no body $n|1005|empty" "$(cache_rows $m | sed -n "3p;$((n + 1))p" | xargs)"
  check "$dsn no documents of theirs" "" "$(documents DOC1 | tr ' ' '\n' | grep -x "2\|$n" || true)"
  check "$dsn their item documents" "2 $n" "$(documents DOC1 item | tr ' ' '\n' | grep -x "2\|$n" | xargs)"
  textless="2 $n"

  # The engine's commit fails: the pass fails, its log rows wait again, and
  # the next pass applies them so that the index and the cache agree.
  sql "UPDATE DOCS SET BODY = 'a body of aardvarks' WHERE ID = 31"
  sql "INSERT INTO DOCS VALUES (1004, 'four', 'the fourth new row', 4)"
  sql "DELETE FROM DOCS WHERE ID = 41"
  count=$(field $m inode_count)
  check "$dsn failing commit" "7807 7614 7810 7801 4" "$(VKT_FAIL=term recorded UPDATE INDEX DOC1 INCREMENTAL)"
  # The cache holds what the unchanged engine index holds: no new inode.
  check "$dsn failing commit: the cache as before" "$count" "$(field $m inode_count)"
  check "$dsn log rows wait" "U|31|0 I|1004|0 D|41|0" "$(log_rows)"
  check "$dsn deleted row still cached" "40|41" "$(cache_rows $m | sed -n 41p | cut -d'|' -f1,2)"
  check "$dsn again" "7807 7809 7800 0" "$(recorded UPDATE INDEX DOC1 INCREMENTAL)"
  # The failed pass gave its inode back: the replay inserts the row anew.
  check "$dsn replayed: the insert gets its inode anew" "delete 40 doc 30 2 doc $count 1" \
    "$(grep '^doc\|^delete' "$tmp/calls" | xargs)"
  check "$dsn no second inode" "$((count + 1))" "$(field $m inode_count)"
  check "$dsn index and cache agree" "$(live_documents $m)" "$(documents DOC1)"
  check "$dsn log empty after the replay" "" "$(log_rows)"

  # Reorganisation: the rows back to back from 0 in inode order, nothing
  # freed, the supplementary parts merged.
  check "$dsn reorg" "7804 7805 7800 0" "$(run UPDATE INDEX DOC1 REORG)"
  check "$dsn packed" "0 0" \
    "$("$K" shm-dump $m inodes | awk '/^inode [0-9]+ area/ { s = 0; for (i = 10; i <= NF; i++) s += $i
        if ($8 != at || $4 != 0) bad++; at += s } END { print bad + 0, 0 }')"
  total=$("$K" shm-dump $m inodes | awk '/^inode [0-9]+ area/ { for (i = 10; i <= NF; i++) s += $i } END { print s }')
  check "$dsn cursor and freed" "$total 0" "$(field $m cur_data_used) $(field $m data_area_freed | cut -d' ' -f1)"
  check "$dsn merged" "supp first -1 last -1" "$("$V" verify "$dir" DOC1 | grep '^supp')"
  check "$dsn documents after the merge" "$(live_documents $m)" "$(documents DOC1)"

  # State flags: a pass marked running (or killed) refuses the next, which
  # changes nothing and fails with what to do; RESET clears the flag.
  sql "UPDATE DOCS SET TITLE = 'after the reset' WHERE ID = 7"
  "$K" shm-setflag $m 0x20 >/dev/null
  check "$dsn running pass" "68 74 7821 7801 4" "$(run UPDATE INDEX DOC1 INCREMENTAL)"
  check "$dsn running pass: what to do" "1" "$(grep -c 'UPDATE INDEX DOC1 RESET clears' "$tmp/out")"
  check "$dsn running pass: nothing applied" "U|7|0" "$(log_rows)"
  check "$dsn running reorg" "68 74 7821 7801 4" "$(run UPDATE INDEX DOC1 REORG)"
  check "$dsn reset" "7800 0" "$(run UPDATE INDEX DOC1 RESET)"
  check "$dsn flags cleared" "0x0001" "$(field $m state_flags)"
  "$K" shm-setflag $m 0x60 >/dev/null
  check "$dsn changing: refused" "68 74 75 7821 7801 4" "$(run UPDATE INDEX DOC1 INCREMENTAL)"
  check "$dsn reset with TRACE" "50 68 74 75 7800 0" "$(run UPDATE INDEX DOC1 RESET TRACE)"
  check "$dsn pass after the reset" "7807 7809 7800 0" "$(run UPDATE INDEX DOC1 INCREMENTAL)"
  check "$dsn applied after the reset" "" "$(log_rows)"

  # An index without INCREMENTAL.
  check "$dsn plain index" "6101 6102 6103 7800 0" "$(run ENABLE TEXT COLUMN DOCS BODY INDEX DOC3 USING ID)"
  # Neither INCREMENTAL nor REORG does anything to it: both fail, with the
  # index and the rebuild that takes the table's changes in.
  check "$dsn plain: incremental" "76 7600 7820 7801 4" "$(run UPDATE INDEX DOC3 INCREMENTAL)"
  check "$dsn plain: 7600 names the index" "1" "$(grep -c '^QTS7600W The index DOC3 ' "$tmp/out")"
  check "$dsn plain: what to do" "1" "$(grep -c '^QTS7820I UPDATE INDEX DOC3 without INCREMENTAL' "$tmp/out")"
  check "$dsn plain: reorg" "76 7600 7820 7801 4" "$(run UPDATE INDEX DOC3 REORG)"

  # Deactivation and activation with the same document numbers: a row
  # deleted meanwhile comes back empty, one inserted meanwhile is not
  # loaded.
  before=$(cache_rows $m)
  check "$dsn deactivate" "7800 0" "$(run DEACTIVATE INDEX DOC1)"
  check "$dsn marker gone" "" "$(ls "$dir" | grep '^DOC1\.SHM$' || true)"
  check "$dsn segments gone" "" "$(ls "$KQ5QV_OBJDIR" | grep 'DOC1\.SHM' || true)"
  check "$dsn deactivate again" "7800 0" "$(run DEACTIVATE INDEX DOC1)"
  check "$dsn reorg inactive" "7221 7801 4" "$(run UPDATE INDEX DOC1 REORG)"
  check "$dsn reset inactive" "7221 7801 4" "$(run UPDATE INDEX DOC1 RESET)"
  sql "DELETE FROM DOCS WHERE ID = 50"
  sql "INSERT INTO DOCS VALUES (3000, 'while inactive', 'inserted while the cache was away', 3)"
  check "$dsn activate" "6101 6102 6103 7800 0" "$(run ACTIVATE INDEX DOC1)"
  check "$dsn same numbers" "$(sed 's/^49|.*/49|empty/' <<<"$before")" "$(cache_rows $m)"
  check "$dsn React key of the deleted row" "-" "$(rows "SELECT ID FROM KQ5QV.INXDOC1_REACT WHERE INODE_INX = 49")"
  check "$dsn activate again" "7219 7800 0" "$(run ACTIVATE INDEX DOC1)"
  check "$dsn the log of the inactive time" "7807 7809 7800 0" "$(run UPDATE INDEX DOC1 INCREMENTAL)"
  check "$dsn row inserted while inactive" "3000|while inactive" "$(cache_rows $m | tail -n 1 | cut -d'|' -f2,3)"
  # The document of the row deleted while inactive stays in the engine
  # index (its key left the React table with the activation); the cache
  # holds its inode empty, so that no search returns it.
  check "$dsn index and cache after activation" "$( (live_documents $m | tr ' ' '\n'; echo 49) | sort -n | xargs)" \
    "$(documents DOC1)"

  # The rebuild empties the log, and the triggers go on logging.
  sql "UPDATE DOCS SET TITLE = 'before the rebuild' WHERE ID = 8"
  check "$dsn rebuild" "6101 6102 6103 7800 0" "$(run UPDATE INDEX DOC1)"
  check "$dsn log empty after the rebuild" "" "$(log_rows)"
  check "$dsn rebuilt cache" "$(rows "SELECT COUNT(*) FROM DOCS")" "$(field $m inode_count)"
  sql "UPDATE DOCS SET TITLE = 'after the rebuild' WHERE ID = 8"
  check "$dsn logging after the rebuild" "U|8|0" "$(log_rows)"
  check "$dsn pass after the rebuild" "7807 7809 7800 0" "$(run UPDATE INDEX DOC1 INCREMENTAL)"

  # A small cache: inserts that no longer fit the data area make the run
  # reorganise and go on; more inserts than free inodes end it with 7608.
  s=$dir/SMALL.SHM
  sql "CREATE TABLE SMALL (ID INTEGER PRIMARY KEY, T VARCHAR(40), BODY VARCHAR(200))"
  for i in $(seq 10 29); do sql "INSERT INTO SMALL VALUES ($i, 'tttttttttt', 'small body $i')"; done
  check "$dsn small" "6101 6102 6103 7800 0" \
    "$(KQ5QV_MAXSHAREDMEM=16000 run ENABLE TEXT COLUMN SMALL BODY INDEX SMALL USING ID OPTIMIZE ON "(T)" INCREMENTAL)"
  inodes=$(( $(field $s inode_area_size) / 64 ))
  tail_room=$(( $(field $s data_area_size | cut -d' ' -f1) - $(field $s cur_data_used) ))
  sql "DELETE FROM SMALL WHERE ID < 15"
  check "$dsn small: deletes" "7807 7809 7800 0" "$(run UPDATE INDEX SMALL INCREMENTAL)"
  freed=$(field $s data_area_freed | cut -d' ' -f1)
  # Rows of 30 bytes: more than the tail holds, less than tail and freed.
  n=$(( tail_room / 30 + 1 ))
  check "$dsn small: sizes" "1 1" "$([ $((n * 30)) -le $((tail_room + freed)) ] && echo 1) $([ $((20 + n)) -le $inodes ] && echo 1)"
  for i in $(seq 30 $((29 + n))); do sql "INSERT INTO SMALL VALUES ($i, '$(printf 'u%.0s' {1..28})', 'new small $i')"; done
  check "$dsn small: reorganised" "7807 7808 7804 7805 7809 7800 0" "$(run UPDATE INDEX SMALL INCREMENTAL TRACE)"
  check "$dsn small: all inserted" "$((20 + n))" "$(field $s inode_count)"
  check "$dsn small: index and cache agree" "$(textless= live_documents $s)" "$(documents SMALL)"
  for i in $(seq 100 $((100 + inodes - 20 - n))); do sql "INSERT INTO SMALL VALUES ($i, 'v', 'one too many $i')"; done
  check "$dsn small: inodes full" "7807 7608 7810 7801 4" "$(run UPDATE INDEX SMALL INCREMENTAL)"
  check "$dsn small: nothing inserted" "$((20 + n))" "$(field $s inode_count)"
  check "$dsn small: 7608 says what helps" "1" \
    "$(grep -c '^QTS7608E .* rebuild it by UPDATE INDEX id, or DEACTIVATE INDEX id and ACTIVATE INDEX id, with a larger budget' "$tmp/out")"
  # And it does: a rebuild with a larger budget takes every row in.
  check "$dsn small: rebuilt larger" "6101 6102 6103 7800 0" "$(KQ5QV_MAXSHAREDMEM=64000 run UPDATE INDEX SMALL)"
  check "$dsn small: every row" "$(rows "SELECT COUNT(*) FROM SMALL")" "$(field $s inode_count)"
  # Every row deleted: REORG leaves area a all 0xFF and still merges.
  sql "DELETE FROM SMALL"
  check "$dsn small: all deleted" "7807 7809 7800 0" "$(run UPDATE INDEX SMALL INCREMENTAL)"
  check "$dsn small: empty reorg" "7804 7805 7800 0" "$(recorded UPDATE INDEX SMALL REORG)"
  check "$dsn small: merged" "merge merge-finish G" "$(xargs <"$tmp/calls")"
  check "$dsn small: area a" "0 ff" "$(field $s cur_data_used) $("$K" shm-dump $s hex a | tr ' ' '\n' | sort -u | xargs)"
  # RESET writes nothing when the cache cannot be opened for writing (its
  # data area withdrawn).
  "$K" shm-setflag $s 0x20 >/dev/null
  base=$(tr -d '/:' <<<"$s" | tr a-z A-Z)
  "$QTSFPDEM" POST "${base}97" DETACH >/dev/null
  for i in $(seq 100); do "$K" shm-dump $s >/dev/null 2>&1 || break; sleep 0.05; done
  check "$dsn small: reset refused" "7221 7801 4" "$(run UPDATE INDEX SMALL RESET)"

  # Full file systems (writes refused with ENOSPC, preloaded): the commands
  # fail saying the cause and the directory, which the numbered messages
  # do not carry, and leave the old cache and index in use. FULL has its
  # own temporary directory.
  full() { KQ5_FULL_DIR=$1 KQ5_FULL_AFTER=$2 LD_PRELOAD=$KQ5_FULL_DISK run "${@:3}"; }
  nospace() { grep -c "(directory $1: No space left on device)$" "$tmp/out"; }
  mkdir -p "$tmp/wtemp"
  f=$dir/FULL.SHM
  check "$dsn full: enable" "7801 4" "$(full "$dir" 0 ENABLE TEXT COLUMN DOCS BODY INDEX FULL USING ID OPTIMIZE ON "(TITLE)" INCREMENTAL)"
  check "$dsn full: enable's cause" "1" "$(nospace "$dir/")"
  check "$dsn full: nothing left" "" "$(ls "$dir" | grep '^FULL' || true)"
  check "$dsn full: enabled" "6101 6102 6103 7800 0" \
    "$(run ENABLE TEXT COLUMN DOCS BODY INDEX FULL USING ID OPTIMIZE ON "(TITLE)" DIRECTORY "$dir" TEMP DIRECTORY "$tmp/wtemp" INCREMENTAL)"
  sql "UPDATE DOCS SET TITLE = 'before the full disk' WHERE ID = 9"
  check "$dsn full: a pass" "7807 7809 7800 0" "$(run UPDATE INDEX FULL INCREMENTAL)"
  before=$(cache_rows $f)
  docs_before=$(documents FULL)
  check "$dsn full: rebuild" "7801 4" "$(full "$dir" 0 UPDATE INDEX FULL)"
  check "$dsn full: rebuild's cause" "1" "$(nospace "$dir/")"
  check "$dsn full: rebuild left the old pair" "$before|$docs_before" "$(cache_rows $f)|$(documents FULL)"
  check "$dsn full: temporary directory" "7804 7608 7806 7801 4" "$(full "$tmp/wtemp" 0 UPDATE INDEX FULL REORG)"
  check "$dsn full: the work file's cause" "1" \
    "$(grep -c "the work file QVTMP\* failed\] (directory $tmp/wtemp/: No space left on device)$" "$tmp/out")"
  check "$dsn full: reorg left the cache" "$before 0x0001" "$(cache_rows $f) $(field $f state_flags)"
  # The engine's merge on a full index directory (the publication file
  # still written).
  check "$dsn full: merge" "7804 7614 7806 7801 4" "$(full "$dir" 4096 UPDATE INDEX FULL REORG)"
  check "$dsn full: merge's cause" "1" "$(grep -c "(directory $dir/FULL/.*: No space left on device)$" "$tmp/out")"
  check "$dsn full: merge left the index" "$docs_before" "$(documents FULL)"

  # What killed runs left under temporary names: the marker files of
  # writers and the work files of REORG whose process no longer runs go
  # with the next run that writes such a file, and with DISABLE (also of
  # an inactive index); those of a live process stay.
  dead=$(sh -c 'echo $$')
  for name in "$dir/FULL.SHM.new$dead" "$dir/FULL.SHM.new$$" "$tmp/wtemp/QVTMP$dead.a1b2c3" "$tmp/wtemp/QVTMP$$.a1b2c3"; do
    echo left >"$name"
  done
  check "$dsn leftovers: reorg" "7804 7805 7800 0" "$(run UPDATE INDEX FULL REORG)"
  check "$dsn leftovers: work files" "QVTMP$$.a1b2c3" "$(ls "$tmp/wtemp" | xargs)"
  check "$dsn leftovers: rebuild" "6101 6102 6103 7800 0" "$(run UPDATE INDEX FULL)"
  check "$dsn leftovers: marker files" "FULL FULL.PUB FULL.SHM FULL.SHM.new$$" "$(ls "$dir" | grep '^FULL' | xargs)"
  check "$dsn leftovers: deactivate" "7800 0" "$(run DEACTIVATE INDEX FULL)"
  echo left >"$dir/FULL.SHM.new$dead"
  check "$dsn leftovers: disable" "7800 0" "$(run DISABLE TEXT COLUMN INDEX FULL)"
  check "$dsn leftovers: disabled" "FULL FULL.PUB FULL.SHM.new$$" "$(ls "$dir" | grep '^FULL' | xargs)"
  rm -rf "$dir"/FULL* "$tmp/wtemp"

  # An index directory whose name holds a blank, and FASTRECOVERY: the
  # marker file marks the active cache all the same.
  home="$tmp/home $dsn"
  mkdir -p "$home/indices"
  check "$dsn blank: enable" "6101 6102 6103 7800 0" \
    "$(KQ5QV_INSTOWNERHOMEDIR="$home" run ENABLE TEXT COLUMN DOCS BODY INDEX BL1 USING ID FASTRECOVERY)"
  check "$dsn blank: deactivate" "7800 0" "$(KQ5QV_INSTOWNERHOMEDIR="$home" run DEACTIVATE INDEX BL1)"
  check "$dsn blank: released" "BL1 BL1.PUB" "$(ls "$home/indices" | xargs)"
  # Without a React table the activation builds the index again: a row
  # deleted meanwhile gives no other row's document to a row after it.
  sql "DELETE FROM DOCS WHERE ID = 20"
  check "$dsn blank: activate" "6101 6102 6103 7800 0" "$(KQ5QV_INSTOWNERHOMEDIR="$home" run ACTIVATE INDEX BL1)"
  hit=$("$V" search "$home/indices" BL1 aardvarks | awk 'NR == 2 { print $1 }')
  check "$dsn blank: the word's row" "31" "$("$K" shm-dump "$home/indices/BL1.SHM" inodes "$hit" 1 | sed -n 's/^  0 \[\(.*\)\]$/\1/p')"
  check "$dsn blank: active again" "BL1 BL1.PUB BL1.SHM 7219 7800 0" \
    "$(ls "$home/indices" | xargs) $(KQ5QV_INSTOWNERHOMEDIR="$home" run ACTIVATE INDEX BL1)"
done

exit $((fails > 0))
