#!/usr/bin/env bash
# kq5qv killed (SIGKILL) at its database and engine calls and at the steps
# of its file and object commits, and run twice at once, on the test
# databases with the real engine and a console keeper. Each sweep kills one
# command at each of its points: ENABLE TEXT COLUMN ... INCREMENTAL (group
# enable), UPDATE INDEX ... INCREMENTAL (pass), UPDATE INDEX, the rebuild
# (rebuild), REORG (reorg) and DISABLE TEXT COLUMN (disable); group rest
# holds the runs stopped halfway. After each kill the test does what
# docs/admin.md tells an administrator to do (run the command again; RESET
# when it reports the flags of the killed run; a new cache or a rebuild
# where RESET refuses; DISABLE and ENABLE again after a killed ENABLE), and
# then everything holds: the catalogue, the triggers, the log table and
# the cache agree on what the index is and no run's flag is left; the
# cache holds the table's keys and titles, the engine index their texts;
# five searches find exactly the rows that hold their words; and nothing
# is left in the index directory (also the indexes' temporary directory),
# the working directory or the keeper's object directory but the files of
# the indexes in the catalogue.
#
# The kill points come from a preloaded switch (tests/admin/kill_point.cc):
# every statement, commit, engine call, rename, link, removal, sync and
# shared mapping. VKT_SWEEP=full (the admin_crash_full_* entries, label
# slow) kills at every one; otherwise a sample: at most VKT_CRASH_POINTS
# points of a sweep (default 3), half of them (rounded up) among the commits, engine
# commits, renames and links, the rest evenly spread over the others, at
# fixed places, leaving out the points of known_failing below.
# VKT_CRASH_AT (a list of points and ranges, "12", "40-55,90-", "7,9")
# kills at those points of the list only, to run a failing point again.
# Each sweep ends with a line "DSN GROUP: N points, M failed: ...".
# VKT_CRASH_DB (KQ5SQ, KQ5PG) and VKT_CRASH_GROUP (the groups above) choose
# what runs; by default everything, one ctest entry per database and group
# (admin_crash_<db>_<group>).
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

# Points that fail through faults still open, left out of the sample (the
# full sweep visits them): "DSN GROUP PATTERN" lines, PATTERN an awk pattern
# (a range too) over the lines "N what" of the sweep's points. None now.
known_failing=()

# The kill points a command passes, "N what" a line, in $tmp/points.
points() {
  : >"$tmp/points"
  KQ5_KILL_LIST=$tmp/points LD_PRELOAD=$KQ5_KILL_POINT "$KQ5QV" "$@" >/dev/null 2>&1
}
# The points of sweep $1 to kill at: all with VKT_SWEEP=full, else the
# sample.
sample() {
  if [ -n "${VKT_CRASH_AT:-}" ]; then
    awk -v at="$VKT_CRASH_AT" '
      BEGIN { n = split(at, r, ",") }
      { for (i = 1; i <= n; i++) {
          lo = r[i]; hi = r[i]
          if (r[i] ~ /-/) { split(r[i], b, "-"); lo = b[1]; hi = (b[2] == "" ? $1 : b[2]) }
          if ($1 >= lo + 0 && $1 <= hi + 0) { print $1; next } } }' "$tmp/points"
    return
  fi
  if [ "${VKT_SWEEP:-}" = full ]; then cut -d' ' -f1 "$tmp/points"; return; fi
  local skip="" entry edb egroup epattern
  for entry in "${known_failing[@]}"; do
    read -r edb egroup epattern <<<"$entry"
    [ "$edb" = "$dsn" ] && [ "$egroup" = "$1" ] && skip="$skip$epattern { next }"$'\n'
  done
  awk "$skip { print }" "$tmp/points" | awk -v cap="${VKT_CRASH_POINTS:-3}" '
    { key = ($2 ~ /^(commit|rename|link)$/ || $0 ~ /VKTcreateIndexTerm G|VKT_mergeIndexFinish G/) }
    key { k[nk++] = $1; next }
    { o[no++] = $1 }
    END {
      want = cap - int(cap / 2); if (want > nk) want = nk
      for (i = 0; i < want; i++) print k[int(i * nk / want)]
      rest = cap - want; if (rest > no) rest = no
      # Evenly spread, starting a third of a stride in.
      for (i = 0; i < rest; i++) print o[int((i + 1 / 3) * no / rest)]
    }' | sort -nu
}
# The tally of a sweep's points: begin_point before the checks of a point,
# end_point after them; sweep_tally prints and resets it.
ran=0 failed_at="" fails_before=0
begin_point() { ran=$((ran + 1)); fails_before=$fails; }
end_point() { [ "$fails" -eq "$fails_before" ] || failed_at="$failed_at $at"; }
sweep_tally() {
  local failed
  failed=$(wc -w <<<"$failed_at")
  echo "$dsn $1: $ran points, $failed failed${failed_at:+:$failed_at}"
  ran=0 failed_at=""
}
# kq5qv killed at point $1: prints its exit status.
killed() {
  local at=$1 rc=0
  shift
  rc=$( (KQ5_KILL_AT=$at LD_PRELOAD=$KQ5_KILL_POINT "$KQ5QV" "$@" >"$tmp/killed.out" 2>&1) 2>/dev/null; echo $?) || true
  echo $rc
}
# The text of point $1 of the list, for the checks' names.
point_text() { sed -n "${1}p" "$tmp/points" | cut -c1-60; }
rows() { "$K" sql $dsn "$1" | sed '1,2d; $d'; }
sql() { "$K" sql $dsn "$1" >/dev/null || { echo "FAIL $dsn: $1"; fails=$((fails + 1)); }; }
field() { "$K" shm-dump "$1" | sed -n "s/^$2 //p"; }
# The running flags (0x10, 0x20, 0x40) of a cache's state flags.
running_flags() { printf '0x%02x' $(( $(field "$1" state_flags) & 0x70 )); }
# The inodes of cache $1: the dump that holds made, while it checks that
# cache, else a new one.
dumped=
inode_dump() {
  if [ "$dumped" = "$1" ]; then cat "$tmp/inodes"; else "$K" shm-dump "$1" inodes; fi
}
# "key|title" of every live inode, by key.
cache_rows() {
  inode_dump "$1" | awk '
    /^inode / { if (k != "") print k "|" t; k = ""; t = ""; next }
    /^  0 \[/ { k = substr($0, 6, length($0) - 6) }
    /^  1 \[/ { t = substr($0, 6, length($0) - 6) }
    END { if (k != "") print k "|" t }' | sort -t'|' -k1,1n
}
# The inode of every live key: "key inode".
key_inodes() {
  inode_dump "$1" | awk '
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
# "word inode" for each of the words $2... that the text of a row holds
# (letters and digits between other characters, in any case), the inode
# that cache $1 gives its key.
inodes_with() {
  local m=$1
  shift
  join <(rows "SELECT ID, BODY FROM DOCS" | awk -F'|' -v words="$*" '
      BEGIN { n = split(words, w, " ") }
      { id = $1; gsub(/ /, "", id); t = tolower(substr($0, index($0, "|") + 1))
        gsub(/[^a-z0-9]+/, " ", t); t = " " t " "
        for (i = 1; i <= n; i++) if (index(t, " " w[i] " ") > 0) print id, w[i] }' | sort) \
    <(key_inodes "$m" | sort) | awk '{ print $2, $3 }'
}
# The triggers of index $1.
triggers() {
  if [ "$dsn" = KQ5SQ ]; then
    rows "SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name" | sed 's/^KQ5QV_//'
  else
    rows "SELECT UPPER(tgname) FROM pg_trigger WHERE NOT tgisinternal ORDER BY 1"
  fi | grep "^$1_" || true
}
# 1 when table $1 exists, else 0.
table_exists() { rows "SELECT COUNT(*) FROM $1" 2>/dev/null | grep -c '^ *[0-9]' || true; }
# The four words that every check searches for besides the round's.
words="program software license copyright"
# Index $1 holds: catalogue, triggers, log table and cache agree on
# INCREMENTAL ("NY": four triggers and the log table, else none of them)
# and no run's flag is set; the log is empty (every change applied); the
# cache holds the rows of DOCS, the engine index their texts; the word of
# round $2 and the other four words are found in exactly the rows that
# hold them.
holds() {
  local id=$1 word=$2 m=$dir/$1.SHM flags w
  flags=$(rows "SELECT LMTFLAGS FROM KQ5QV.FPCOLUMN WHERE ID = '$id'" | cut -c1-2)
  "$K" shm-dump $m inodes >"$tmp/inodes"
  dumped=$m
  check "$dsn $what: agree" "\"$flags\" $([ "$flags" = NY ] && echo 4 1 || echo 0 0) 0x00" \
    "$(field $m lmtflags) $(triggers $id | wc -l) $(table_exists KQ5QV.INX${id}_UPDATES) $(running_flags $m)"
  if [ "$flags" = NY ]; then
    check "$dsn $what: log empty" "0" "$(rows "SELECT COUNT(*) FROM KQ5QV.INX${id}_UPDATES")"
  fi
  check "$dsn $what: cache rows" "$(rows "SELECT ID, TITLE FROM DOCS ORDER BY ID" | sed "s/'/''/g")" \
    "$(cache_rows $m)"
  check "$dsn $what: documents" "$(inodes_of "SELECT ID FROM DOCS WHERE BODY <> ''" $m)" "$(documents $id)"
  inodes_with $m $word $words >"$tmp/found"
  for w in $word $words; do
    check "$dsn $what: search $w" "$(awk -v w=$w '$1 == w { print $2 }' "$tmp/found" | sort -n | xargs)" \
      "$("$V" search "$dir" $id "$w" | sed 1d | awk '{ print $1 }' | sort -nu | xargs)"
  done
  dumped=
  nothing_left
}
# Nothing is left but the files of the indexes in the catalogue: in the
# index directory (also their temporary directory) a directory, a marker
# and a publication file each, none of the engine's or the programs'
# temporary names inside; nothing in the working directory; in the object
# directory the keeper's three objects and the segments of the active
# indexes, no temporary name.
nothing_left() {
  local ids
  ids=$(rows "SELECT ID FROM KQ5QV.FPCOLUMN" | awk '{ print $1 }' | xargs | tr ' ' '|')
  check "$dsn $what: nothing left in the index directory" "" \
    "$(ls -A "$dir" | grep -vxE "($ids)(\.SHM|\.PUB)?" | xargs)"
  check "$dsn $what: no temporary name in the indexes" "" \
    "$(find "$dir" -mindepth 1 \( -iname '*.new*' -o -iname '*tmp*' -o -iname '*.sav*' \) | xargs)"
  check "$dsn $what: nothing left in the working directory" "" "$(ls -A "$tmp/work" | xargs)"
  check "$dsn $what: nothing left in the object directory" "" \
    "$(ls -A "$KQ5QV_OBJDIR" | grep -vxE "FPKQ5WVEVENT|FPKQ5WVMUTEX|FPQTSSHAREMEMORY|.*INDICES($ids)\.SHM[0-9]+" | xargs)"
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

enable_doc1=(ENABLE TEXT COLUMN DOCS BODY INDEX DOC1 USING ID OPTIMIZE ON "(TITLE)" NUMERIC "(PRICE)" INCREMENTAL)
enable_cr=(ENABLE TEXT COLUMN DOCS BODY INDEX CR1 USING ID OPTIMIZE ON "(TITLE)" NUMERIC "(PRICE)" INCREMENTAL)

# ENABLE TEXT COLUMN ... INCREMENTAL killed: what it leaves is either no
# index at all or an index whose catalogue, triggers, log table and cache
# agree on INCREMENTAL; DISABLE and ENABLE again give the whole index, and
# DISABLE then takes it all away.
sweep_enable() {
  points "${enable_cr[@]}"
  run DISABLE TEXT COLUMN INDEX CR1 >/dev/null
  for at in $(sample enable); do
    begin_point
    what="enable killed at $(point_text $at)"
    check "$dsn $what: killed" 137 "$(killed $at "${enable_cr[@]}")"
    flags=$(rows "SELECT LMTFLAGS FROM KQ5QV.FPCOLUMN WHERE ID = 'CR1'" | cut -c1-2)
    if [ -n "$flags" ]; then
      check "$dsn $what: catalogue, triggers, log and cache" \
        "\"$flags\" $([ "$flags" = NY ] && echo 4 1 || echo 0 0)" \
        "$(field $dir/CR1.SHM lmtflags) $(triggers CR1 | wc -l) $(table_exists KQ5QV.INXCR1_UPDATES)"
      check "$dsn $what: disable" "7800 0" "$(run DISABLE TEXT COLUMN INDEX CR1)"
    fi
    check "$dsn $what: enable" "6101 6102 6103 7800 0" "$(run "${enable_cr[@]}")"
    holds CR1 kw${round}z
    check "$dsn $what: disable after" "7800 0" "$(run DISABLE TEXT COLUMN INDEX CR1)"
    nothing_left
    end_point
  done
  check "$dsn nothing of CR1 left" "" "$(ls "$dir" | grep '^CR1' || true)"
}

# UPDATE INDEX ... INCREMENTAL killed: the next run, after RESET when it
# reports the flags of the killed one, applies every logged change.
sweep_pass() {
  change
  points UPDATE INDEX DOC1 INCREMENTAL
  what="pass"
  holds DOC1 kw${round}z
  for at in $(sample pass); do
    begin_point
    change
    what="pass killed at $(point_text $at)"
    killed $at UPDATE INDEX DOC1 INCREMENTAL >/dev/null
    out=$(run UPDATE INDEX DOC1 INCREMENTAL)
    if [[ " $out " == *" 68 "* ]]; then
      check "$dsn $what: reset" "7800 0" "$(run UPDATE INDEX DOC1 RESET)"
      out=$(run UPDATE INDEX DOC1 INCREMENTAL)
    fi
    # A run killed after its last change leaves nothing to apply (7602).
    check "$dsn $what: next run" "7807 7809 7800 0" "${out/ 7602 / }"
    holds DOC1 kw${round}z
    end_point
  done
  # The React table holds a row for every inode the passes made, also for
  # those a killed pass left in the cache: DEACTIVATE and ACTIVATE bring
  # every row back.
  what="reactivated after the kills"
  check "$dsn $what: deactivate" "7800 0" "$(run DEACTIVATE INDEX DOC1)"
  check "$dsn $what: activate" "6101 6102 6103 7800 0" "$(run ACTIVATE INDEX DOC1)"
  holds DOC1 kw${round}z
}

# UPDATE INDEX without INCREMENTAL (the rebuild) killed while changes wait
# in the log, and more made after the kill: the next incremental run
# either applies them all or reports the running flags of the killed
# rebuild, which the next rebuild clears.
sweep_rebuild() {
  change
  points UPDATE INDEX DOC1
  what="rebuild"
  holds DOC1 kw${round}z
  for at in $(sample rebuild); do
    begin_point
    change
    what="rebuild killed at $(point_text $at)"
    killed $at UPDATE INDEX DOC1 >/dev/null
    change
    out=$(run UPDATE INDEX DOC1 INCREMENTAL)
    if [[ " $out " == *" 68 "* ]]; then
      check "$dsn $what: reported" "68 75 7821 7801 4" "$out"
      check "$dsn $what: reset refused" "68 75 7801 4" "$(run UPDATE INDEX DOC1 RESET)"
      check "$dsn $what: deactivate refused" "68 75 7801 4" "$(run DEACTIVATE INDEX DOC1)"
      check "$dsn $what: rebuilt" "6101 6102 6103 7800 0" "$(run UPDATE INDEX DOC1)"
      check "$dsn $what: no running flag after" "0x00" "$(running_flags $dir/DOC1.SHM)"
    elif [[ " $out " == *" 7221 "* ]]; then
      # Killed while it replaced the live cache's segments by the new ones:
      # no cache is left (7221). The command is run again, as after any
      # killed command, and builds index and cache anew.
      check "$dsn $what: reported" "7221 7801 4" "$out"
      check "$dsn $what: rebuilt" "6101 6102 6103 7800 0" "$(run UPDATE INDEX DOC1)"
    else
      check "$dsn $what: next run" "7807 7809 7800 0" "${out/ 7602 / }"
    fi
    holds DOC1 kw${round}z
    end_point
  done
}

# REORG killed after a round of changes applied: the next REORG runs, after
# RESET when it reports the flags of the killed one, and after a new cache
# (DEACTIVATE, ACTIVATE) where RESET refuses (a cache killed while its
# values were rewritten).
sweep_reorg() {
  change
  check "$dsn reorg: pass" "7807 7809 7800 0" "$(run UPDATE INDEX DOC1 INCREMENTAL)"
  points UPDATE INDEX DOC1 REORG
  what="reorg"
  holds DOC1 kw${round}z
  local done
  done=$(run UPDATE INDEX DOC1 REORG)
  check "$dsn reorg: run" "0" "${done##* }"
  for at in $(sample reorg); do
    begin_point
    change
    check "$dsn reorg: pass" "7807 7809 7800 0" "$(run UPDATE INDEX DOC1 INCREMENTAL)"
    what="reorg killed at $(point_text $at)"
    killed $at UPDATE INDEX DOC1 REORG >/dev/null
    out=$(run UPDATE INDEX DOC1 REORG)
    if [[ " $out " == *" 68 "* ]]; then
      out=$(run UPDATE INDEX DOC1 RESET)
      if [ "$out" != "7800 0" ]; then
        check "$dsn $what: reset refused" "68 73 75 7811 7801 4" "$out"
        check "$dsn $what: deactivate" "7800 0" "$(run DEACTIVATE INDEX DOC1)"
        check "$dsn $what: activate" "6101 6102 6103 7800 0" "$(run ACTIVATE INDEX DOC1)"
      fi
      out=$(run UPDATE INDEX DOC1 REORG)
    fi
    check "$dsn $what: next run" "$done" "$out"
    holds DOC1 kw${round}z
    end_point
  done
}

# DISABLE TEXT COLUMN killed: DISABLE again takes away whatever the killed
# one left (or finds nothing to take away).
sweep_disable() {
  points DISABLE TEXT COLUMN INDEX DOC1
  check "$dsn disable: enable again" "6101 6102 6103 7800 0" "$(run "${enable_doc1[@]}")"
  for at in $(sample disable); do
    begin_point
    what="disable killed at $(point_text $at)"
    check "$dsn $what: killed" 137 "$(killed $at DISABLE TEXT COLUMN INDEX DOC1)"
    out=$(run DISABLE TEXT COLUMN INDEX DOC1)
    [ "$out" = "7207 7801 4" ] || check "$dsn $what: disable again" "7800 0" "$out"
    check "$dsn $what: catalogue, triggers, log and React tables" "0 0 0 0" \
      "$(rows "SELECT COUNT(*) FROM KQ5QV.FPCOLUMN WHERE ID = 'DOC1'" | xargs) $(triggers DOC1 | wc -l) $(table_exists KQ5QV.INXDOC1_UPDATES) $(table_exists KQ5QV.INXDOC1_REACT)"
    nothing_left
    check "$dsn $what: enable again" "6101 6102 6103 7800 0" "$(run "${enable_doc1[@]}")"
    end_point
  done
}

# Runs stopped halfway while another command runs, and kills at chosen
# places.
sweep_rest() {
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
    holds DOC1 kw${round}z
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
  nothing_left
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
  holds DOC1 kw${round}z
  what="half rewritten"
  "$K" shm-setflag $m 0x50 >/dev/null
  check "$dsn $what: reset refused" "68 73 75 7811 7801 4" "$(run UPDATE INDEX DOC1 RESET)"
  check "$dsn $what: flags kept" "0x50" "$(running_flags $m)"
  check "$dsn $what: deactivate" "7800 0" "$(run DEACTIVATE INDEX DOC1)"
  check "$dsn $what: activate" "6101 6102 6103 7800 0" "$(run ACTIVATE INDEX DOC1)"
  check "$dsn $what: no running flag after" "0x00" "$(running_flags $m)"
  holds DOC1 kw${round}z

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
}

for dsn in ${VKT_CRASH_DB:-KQ5SQ KQ5PG}; do
  export KQ5DBDFT=$dsn
  "$KQ5QV" ENABLE DATABASE >/dev/null
  for group in ${VKT_CRASH_GROUP:-enable pass rebuild reorg disable rest}; do
    make_docs
    round=0
    if [ $group != enable ]; then
      check "$dsn $group: enable" "6101 6102 6103 7800 0" "$(run "${enable_doc1[@]}")"
    fi
    sweep_$group
    [ $group = rest ] || sweep_tally $group
    run DISABLE TEXT COLUMN INDEX DOC1 >/dev/null
    sql "DROP TABLE DOCS"
  done
done

exit $((fails > 0))
