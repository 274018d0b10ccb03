#!/usr/bin/env bash
# ENABLE and DISABLE TEXT COLUMN end to end on both test databases, with the
# real engine, the keeper service installed in a private state directory
# (started by the first ENABLE), a console keeper, and a table DOCS of 300
# paragraphs of licence texts (row 7 with a NULL body, row 11 with an empty
# one, prices with ties): the index files, the cache, the catalogue rows,
# the React table, sections, block sizes, the order of the numeric values,
# budget failures, incremental set-up and its failure, FASTRECOVERY, and
# the removal of everything again.
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
. "$VKT_SOURCE_DIR/tests/support/testdb.sh"
. "$VKT_SOURCE_DIR/tests/support/keeper.sh"
. "$VKT_SOURCE_DIR/tests/support/kq5qv_run.sh"

cleanup() {
  "$QTSFPSVC" -t >/dev/null 2>&1 || true
  keeper_stop
  testdb_teardown
  rm -rf "$tmp"
}
trap cleanup EXIT
testdb_setup "$tmp/db" >/dev/null

kq5qv_install
export KQ5QV_OBJDIR=$tmp/obj KQ5QV_MAXSHAREDMEM=4000000 KQ5QV_DISPLAY_LOG=NO
mkdir -p -m 700 "$KQ5QV_OBJDIR"
K=$KQ5DRV
V=$VKTDRV
dir=$tmp/home/indices
cd "$tmp/work"

rows() { "$K" sql "$1" "$2" | sed '1,2d; $d'; }
sql() { "$K" sql "$1" "$2" >/dev/null || { echo "FAIL $1: $2"; fails=$((fails + 1)); }; }
field() { "$K" shm-dump "$1" | sed -n "s/^$2 //p"; }
service_state() { "$QTSFPSVC" -q | sed -n 's/^ *State *: //p'; }
# The values of VKTcreateIndexInit's trace, one line per call.
init_trace() {
  awk '/=== VKTcreateIndexInit start ===/ { if (line != "") print line; line = "init"; on = 1; next }
       /=== / { on = 0 }
       on && / = / { name = $1; sub(/.*->/, "", name); line = line " " name "=" $NF }
       END { if (line != "") print line }' "$1" |
    sed 's/ idxname=[^ ]*//; s/ cwpp=[^ ]*//'
}

# DOCS: paragraphs of licence texts, the first six words as the title.
licence_rows() {
  cat /usr/share/common-licenses/{GPL-3,Apache-2.0,GPL-2,LGPL-2.1,MPL-2.0} | awk -v RS= -v q="'" '
    NR <= 300 {
      body = $0
      gsub(/^[ \t\n]+|[ \t\n]+$/, "", body)
      n = split(body, w, /[ \t\n]+/); t = ""
      for (k = 1; k <= n && k <= 6; k++) t = t (k > 1 ? " " : "") w[k]
      t = substr(t, 1, 80)
      gsub(q, q q, body); gsub(q, q q, t)
      b = NR == 7 ? "NULL" : NR == 11 ? q q : q body q
      printf "(%d, %s%s%s, %s, %.2f)%c", NR, q, t, q, b, (NR % 17) * 1.5, 0
    }'
}
make_docs() {
  sql $1 "CREATE TABLE DOCS (ID INTEGER PRIMARY KEY, TITLE VARCHAR(80), BODY TEXT, PRICE DECIMAL(9,2))"
  local batch=() row
  while IFS= read -r -d '' row; do
    batch+=("$row")
    if [ ${#batch[@]} -eq 50 ]; then
      sql $1 "INSERT INTO DOCS VALUES $(IFS=,; echo "${batch[*]}")"
      batch=()
    fi
  done < <(licence_rows)
  [ ${#batch[@]} -eq 0 ] || sql $1 "INSERT INTO DOCS VALUES $(IFS=,; echo "${batch[*]}")"
}
# "n|key|title" of every inode of a cache; "n|empty" for an empty one.
cache_rows() {
  "$K" shm-dump "$1" inodes | awk '
    /^inode / { if (n != "") print n "|" k "|" t; n = $2; k = ""; t = ""; if ($3 == "empty") { print n "|empty"; n = "" } next }
    /^  0 \[/ { k = substr($0, 6, length($0) - 6) }
    /^  1 \[/ { t = substr($0, 6, length($0) - 6) }
    END { if (n != "") print n "|" k "|" t }'
}
# What the cache must hold: row n + 1 in key order, quotes doubled.
expected_rows() { rows $1 "SELECT ID, TITLE FROM DOCS ORDER BY ID" | awk -F'|' -v q="'" '{ gsub(q, q q, $2); print NR - 1 "|" $1 "|" $2 }'; }
# Every file under an index with its checksum.
sums() { (cd "$dir" && find "$1" "$1".* -type f 2>/dev/null | sort | xargs md5sum); }
# Bytes where two builds' files differ, as "file offset" (1-based offsets).
file_differences() {
  (cd "$dir/$1" && find . -type f | sort) | while read -r f; do
    cmp -l "$dir/$1/$f" "$dir/$2/$f" 2>&1 | awk -v f="$f" '{ print f, $1 }'
  done
}

"$QTSFPSVC" -i "$QTSFPSVC" >/dev/null
for dsn in KQ5SQ KQ5PG; do
  S=MAIN
  [ $dsn = KQ5PG ] && S=PUBLIC
  export KQ5DBDFT=$dsn
  "$KQ5QV" ENABLE DATABASE >/dev/null
  make_docs $dsn
  total=$(rows $dsn "SELECT COUNT(*) FROM DOCS")
  check "$dsn rows" 300 "$total"

  # The first index: the service starts, index files, cache and catalogue.
  check "$dsn service stopped" "Not running." "$(service_state)"
  check "$dsn enable" "6101 6102 6103 7800 0" \
    "$(run ENABLE TEXT COLUMN DOCS BODY INDEX DOC1 USING ID OPTIMIZE ON "(TITLE)" NUMERIC "(PRICE)")"
  check "$dsn 6102 names the table" "1" "$(grep -c "QTS6102I.* $S.DOCS " "$tmp/out")"
  check "$dsn service started" "Running." "$(service_state)"
  check "$dsn index files" "DOC1 DOC1.PUB DOC1.SHM" "$(ls "$dir" | xargs)"
  check "$dsn sub-indexes" "Fullmain Itemmain" "$(ls "$dir/DOC1" | xargs)"
  m=$dir/DOC1.SHM
  size=$((13820 + $(field $m inode_area_size) + $(field $m data_area_size | tr ' ' '+')))
  check "$dsn marker file" "  Shared memory size   = $size " "$(cat $m)"
  check "$dsn FPCOLUMN" "$S|DOCS|BODY|ID|DOC1|$dir/|$dir/||NN" \
    "$(rows $dsn "SELECT RTRIM(TABSCHEMA), RTRIM(TABNAME), RTRIM(COLNAMEINDEX), RTRIM(COLNAMEKEY), RTRIM(ID), DIRECTORY, TEMPDIRECTORY, ORDERBY, RTRIM(LMTFLAGS) FROM KQ5QV.FPCOLUMN")"
  check "$dsn FPMEMORY" "DOC1|TITLE|1" "$(rows $dsn "SELECT RTRIM(ID), COLNAME, COLID FROM KQ5QV.FPMEMORY")"
  check "$dsn FPNUMBER" "DOC1|PRICE|0" "$(rows $dsn "SELECT RTRIM(ID), COLNAME, COLID FROM KQ5QV.FPNUMBER")"
  check "$dsn React table" "$total|$total|0|$((total - 1))" \
    "$(rows $dsn "SELECT COUNT(*), SUM(CASE WHEN INODE_INX + 1 = ID THEN 1 ELSE 0 END), MIN(INODE_INX), MAX(INODE_INX) FROM KQ5QV.INXDOC1_REACT")"
  check "$dsn cache rows" "$(expected_rows $dsn)" "$(cache_rows $m)"
  check "$dsn quotes doubled" "9|10|For the developers'' and authors'' protection," "$(cache_rows $m | sed -n 10p)"
  "$V" verify "$dir" DOC1 --report "$tmp/report" >/dev/null
  check "$dsn documents" "$(seq 0 $((total - 1)) | grep -vx '6\|10' | xargs)" \
    "$("$V" verify-report "$tmp/report" | grep -o '^[0-9]*' | xargs)"
  run GET INDEX STATUS DOC1 >/dev/null
  check "$dsn status: live cache" "1" "$(grep -c "QTS0090I.* $total *$" "$tmp/out")"

  # A second ENABLE of DOC1 changes nothing; missing columns.
  before=$(sums DOC1; "$K" shm-dump $m | grep -v create_time)
  check "$dsn second enable" "7208 7801 4" "$(run ENABLE TEXT COLUMN DOCS BODY INDEX DOC1 USING ID)"
  check "$dsn first index unchanged" "$before" "$(sums DOC1; "$K" shm-dump $m | grep -v create_time)"
  check "$dsn missing text column" "7205 7801 4" "$(run ENABLE TEXT COLUMN DOCS NOPE INDEX X1 USING ID)"
  check "$dsn 7205 tokens" "1" "$(grep -c "column NOPE does not exist in the table $S.DOCS" "$tmp/out")"
  check "$dsn missing key column" "7205 7801 4" "$(run ENABLE TEXT COLUMN DOCS BODY INDEX X1 USING NOKEY)"
  # Checked before anything is built: the table, every named column (a
  # NUMERIC expression is left to the database), a unique key for
  # INCREMENTAL.
  check "$dsn missing table" "7211 7801 4" "$(run ENABLE TEXT COLUMN DOCZ BODY INDEX X1 USING ID)"
  check "$dsn 7211 names the table" "1" "$(grep -c "table $S.DOCZ does not exist" "$tmp/out")"
  check "$dsn missing cached column" "7205 7801 4" \
    "$(run ENABLE TEXT COLUMN DOCS BODY INDEX X1 USING ID OPTIMIZE ON "(TITLE, TITEL)")"
  check "$dsn 7205 names the cached column" "1" "$(grep -c "column TITEL does not exist" "$tmp/out")"
  check "$dsn missing numeric column" "7205 7801 4" \
    "$(run ENABLE TEXT COLUMN DOCS BODY INDEX X1 USING ID NUMERIC "({PRICE * 2}, PRIZE)")"
  check "$dsn 7205 names the numeric column" "1" "$(grep -c "column PRIZE does not exist" "$tmp/out")"
  check "$dsn key not unique" "7605 7801 4" "$(run ENABLE TEXT COLUMN DOCS BODY INDEX X1 USING TITLE INCREMENTAL)"
  check "$dsn nothing built" "DOC1 DOC1.PUB DOC1.SHM" "$(ls "$dir" | xargs)"
  check "$dsn no segments" "" "$(ls "$KQ5QV_OBJDIR" | grep 'X1' || true)"

  # Cached columns, tags and the sections of the documents.
  sql $dsn "CREATE TABLE TD (ID INTEGER PRIMARY KEY, A VARCHAR(9), B VARCHAR(9), BODY VARCHAR(200))"
  sql $dsn "INSERT INTO TD VALUES (1, 'a1', 'b1', 'TITLE: alpha

BODY: beta')"
  sql $dsn "INSERT INTO TD VALUES (2, 'a2', 'b2', 'TITLE: gamma')"
  check "$dsn tags" "6101 6102 6103 7800 0" "$(run ENABLE TEXT COLUMN TD BODY INDEX TAG1 USING ID TAGS "(TITLE:, BODY:)" OPTIMIZE ON "(a, b)" TRACE)"
  check "$dsn badly formed" "1" "$(grep -c 'Number of badly formed rows: \[1\]' "$tmp/out")"
  check "$dsn FPMEMORY of two" "A|1 B|2" "$(rows $dsn "SELECT COLNAME, COLID FROM KQ5QV.FPMEMORY WHERE ID = 'TAG1' ORDER BY COLID" | xargs)"
  check "$dsn FPTAGS" "TITLE:|0 BODY:|1" "$(rows $dsn "SELECT RTRIM(TAG), TAGID FROM KQ5QV.FPTAGS WHERE ID = 'TAG1' ORDER BY TAGID" | xargs)"
  for q in '"alpha"@F1 1' '"alpha"@F2 0' '"beta"@F2 1' '"beta"@F1 0' '"gamma"@F1 0'; do
    set -- $q
    check "$dsn field $1" "docs=$2" "$("$V" search "$dir" TAG1 "$1" | grep -o 'docs=[0-9]*')"
  done

  # Blocks of 1 (65537 as a 16-bit number), 7 and 100 rows give the same
  # cache and the same index files; the budget settings 0 and 2147483648
  # are capped.
  for b in "65537 0 1" "7 2147483648 7" "- 0 100"; do
    set -- $b
    id=R$3
    if [ "$1" = - ]; then
      out=$(env -u KQ5QV_ROWS_TO_FETCH KQ5QV_MAXSHAREDMEM=$2 "$KQ5QV" ENABLE TEXT COLUMN DOCS BODY INDEX $id USING ID OPTIMIZE ON "(TITLE)" NUMERIC "(PRICE)" TRACE 2>&1)
    else
      out=$(KQ5QV_ROWS_TO_FETCH=$1 KQ5QV_MAXSHAREDMEM=$2 "$KQ5QV" ENABLE TEXT COLUMN DOCS BODY INDEX $id USING ID OPTIMIZE ON "(TITLE)" NUMERIC "(PRICE)" TRACE 2>&1)
    fi
    check "$dsn rows per fetch $3" "1 $(((total + $3 - 1) / $3))" \
      "$(grep -c "Fetching $3 records" <<<"$out") $(grep -c '^\[IndexDB\] [0-9]*\. FetchScroll' <<<"$out")"
    check "$dsn budget $2 capped" "[GetSHMMaxSize] envmaxmemax : 268435456" "$(grep 'envmaxmemax : [0-9]*$' <<<"$out")"
    # The budget follows the free space of the object directory.
    "$K" shm-dump $dir/$id.SHM | grep -v '^create_time\|^memory_budget\|^new_data_area_size' >"$tmp/super.$id"
    for kind in I a; do "$K" shm-dump $dir/$id.SHM hex $kind >"$tmp/$kind.$id"; done
  done
  for id in R7 R100; do
    for part in super I a; do
      cmp -s "$tmp/$part.R1" "$tmp/$part.$id" || { echo "FAIL $dsn cache R1 and $id differ in $part"; fails=$((fails + 1)); }
    done
    # Only the parts' write times (header bytes 88-91) may differ.
    check "$dsn index files R1 and $id" "" "$(file_differences R1 $id | awk '$2 < 89 || $2 > 92')"
  done

  # ORDER BY with ties: every document's numeric values are its own row's
  # (the key as the second numeric column tells rows of one price apart).
  # PostgreSQL reads the numeric columns through an index of (PRICE, ID
  # DESC), which orders ties unlike the sort of the whole rows.
  if [ $dsn = KQ5PG ]; then
    sql $dsn "CREATE INDEX DOCS_PT ON DOCS (PRICE, ID DESC)"
    sql $dsn "VACUUM ANALYZE DOCS"
  fi
  check "$dsn ordered" "6101 6102 6103 7800 0" "$(run ENABLE TEXT COLUMN DOCS BODY INDEX ORD1 USING ID NUMERIC "(PRICE, ID)" ORDER BY PRICE)"
  # The item keys by their bytes without trailing zero bytes, which the two
  # listings show in different lengths.
  "$V" keys "$dir" ORD1 --item | awk '{ sub(/^hex=/, "", $5); sub(/(00)+$/, "", $5); print $5, $2, $3 }' >"$tmp/keyvalues"
  "$V" dump "$dir" ORD1 Item main |
    awk 'NR == FNR { item[$1] = $2; value[$1] = $3; next }
         /^entry / { key = ""; if ($0 ~ / kind=V /) for (i = 1; i <= NF; i++) if ($i ~ /^key_bytes=/) { key = substr($i, 11); sub(/(00)+$/, "", key) } }
         /^# / { key = "" }
         /^  doc=/ && key != "" { printf "%d %d %.2f\n", substr($1, 5), item[key], value[key] }' \
      "$tmp/keyvalues" - | sort -n -k1,1 -k2,2 >"$tmp/docvalues"
  rows $dsn "SELECT ID, PRICE FROM DOCS" | tr '|' ' ' | sort >"$tmp/prices"
  cache_rows $dir/ORD1.SHM | awk -F'|' '{ print $2, $1 }' | sort >"$tmp/keyinodes"
  join "$tmp/keyinodes" "$tmp/prices" | awk '{ printf "%d 1 %.2f\n%d 2 %.2f\n", $2, $3, $2, $1 }' |
    sort -n -k1,1 -k2,2 >"$tmp/wanted"
  check "$dsn ties: values of their own rows" "$(cat "$tmp/wanted")" "$(cat "$tmp/docvalues")"
  check "$dsn ties: every document" "$((2 * total))" "$(wc -l <"$tmp/docvalues")"

  # A budget too small after the creations were opened: nothing stays.
  before=$(ls -a "$dir" | xargs)
  check "$dsn budget too small" "6101 89 7523 7608 7801 4" \
    "$(KQ5QV_MAXSHAREDMEM=5000 run ENABLE TEXT COLUMN DOCS BODY INDEX BAD1 USING ID NUMERIC "(PRICE)")"
  check "$dsn no temporary index" "$before" "$(ls -a "$dir" | xargs)"

  # A text longer than the database describes its column is indexed whole
  # where the database keeps more (SQLite's TEXT, 65536 bytes); a text
  # longer than the driver returns (PostgreSQL: the data source's
  # MaxLongVarcharSize, 1 MB here) is refused, not indexed cut.
  sql $dsn "CREATE TABLE BIG (ID INTEGER PRIMARY KEY, BODY TEXT)"
  if [ $dsn = KQ5SQ ]; then
    sql $dsn "INSERT INTO BIG VALUES (1, 'short'), (2, '$(printf 'word %.0s' $(seq 13999))ending')"
    check "$dsn long text" "6101 6102 6103 7800 0" "$(run ENABLE TEXT COLUMN BIG BODY INDEX BIG1 USING ID)"
    check "$dsn long text whole" "docs=1" "$("$V" search "$dir" BIG1 ending | grep -o 'docs=[0-9]*')"
    check "$dsn long text disable" "7800 0" "$(run DISABLE TEXT COLUMN INDEX BIG1)"
  else
    sql $dsn "INSERT INTO BIG VALUES (1, 'short'), (2, REPEAT('word ', 220000))"
    before=$(ls -a "$dir" | xargs)
    # Found before anything is built, naming the setting to raise.
    check "$dsn text too long" "7114 7801 4" "$(run ENABLE TEXT COLUMN BIG BODY INDEX BIG1 USING ID)"
    check "$dsn 7114 tokens" "1" "$(grep -c 'column BODY in row 2 is longer than 1048583 bytes.*MaxLongVarcharSize' "$tmp/out")"
    # The failed load withdraws its cache: no marker, no publication file.
    check "$dsn too long: nothing left" "$before" "$(ls -a "$dir" | xargs)"
    check "$dsn too long: no publication" "none" "$("$K" publication "$dir/BIG1.SHM")"
  fi

  # INCREMENTAL: the log table, four triggers and their report.
  check "$dsn incremental" "6101 6102 6103 7800 0" "$(run ENABLE TEXT COLUMN DOCS BODY INDEX INC1 USING ID OPTIMIZE ON "(TITLE)" INCREMENTAL)"
  check "$dsn log and React tables" "KQ5QV.INXINC1_REACT KQ5QV.INXINC1_UPDATES" "$("$K" tables $dsn KQ5QV 'INXINC1%' | cut -d' ' -f1 | xargs)"
  check "$dsn LMTFLAGS" "NY" "$(rows $dsn "SELECT RTRIM(LMTFLAGS) FROM KQ5QV.FPCOLUMN WHERE ID = 'INC1'")"
  run GET INDEX STATUS INC1 >/dev/null
  check "$dsn incremental report" "68 69 70 77 78 79 80 81 82 83" \
    "$(grep -o 'QTS00[6-9][0-9]I' "$tmp/out" | sed 's/QTS00//; s/I//' | awk '$1 >= 68 && $1 <= 83' | xargs)"
  # A trigger of the set-up's names made by hand: the set-up fails once the
  # index is built; the index stays, searchable, without incremental
  # update, and the command says so and fails.
  sql $dsn "CREATE TABLE HANDMADE (K INTEGER)"
  sql $dsn "CREATE TRIGGER KQ5QV.INC2_INS AFTER INSERT ON DOCS REFERENCING NEW AS N FOR EACH ROW MODE KQ5SQL INSERT INTO HANDMADE(K) VALUES (N.ID)"
  check "$dsn set-up fails" "6101 6102 6103 7615 7600 7820 7801 4" "$(run ENABLE TEXT COLUMN DOCS BODY INDEX INC2 USING ID INCREMENTAL)"
  check "$dsn set-up's SQL error" "1" "$(grep -c 'QTS7615E.* -601 ' "$tmp/out")"
  check "$dsn 7600 names the index" "1" "$(grep -c '^QTS7600W The index INC2 ' "$tmp/out")"
  check "$dsn set-up failed: index kept" "INC2 INC2.PUB INC2.SHM" "$(ls "$dir" | grep '^INC2' | xargs)"
  check "$dsn set-up failed: searchable" "1" "$("$V" search "$dir" INC2 '"License"' | grep -c 'docs=[1-9]')"
  check "$dsn set-up failed: no pass" "76 7600 7820 7801 4" "$(run UPDATE INDEX INC2 INCREMENTAL)"
  check "$dsn not incremental" "NN" "$(rows $dsn "SELECT RTRIM(LMTFLAGS) FROM KQ5QV.FPCOLUMN WHERE ID = 'INC2'")"
  check "$dsn cache not incremental" '"NN"' "$(field $dir/INC2.SHM lmtflags)"
  check "$dsn React table kept" "$total" "$(rows $dsn "SELECT COUNT(*) FROM KQ5QV.INXINC2_REACT")"
  check "$dsn no log table" "" "$("$K" tables $dsn KQ5QV 'INXINC2_UPDATES')"
  sql $dsn "DROP TRIGGER KQ5QV.INC2_INS"

  # An ENABLE killed right after the set-up's commit: the catalogue and the
  # triggers say INCREMENTAL, the cache not yet. The next pass takes the
  # catalogue's word and applies what the triggers logged; DISABLE of such
  # an index drops its triggers and log table.
  trigger_count() {
    local q="SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND UPPER(name) LIKE 'KQ5QV_$2%'"
    [ $1 = KQ5PG ] && q="SELECT COUNT(*) FROM pg_trigger WHERE NOT tgisinternal AND UPPER(tgname) LIKE '$2%'"
    rows $1 "$q"
  }
  # The kill point is counted among the points that name a commit: what a
  # run removes of the runs killed before it (their dead temporary names)
  # moves the other points, not the commits.
  : >"$tmp/points"
  KQ5_KILL_LIST=$tmp/points LD_PRELOAD=$KQ5_KILL_POINT "$KQ5QV" ENABLE TEXT COLUMN DOCS BODY INDEX INC3 USING ID OPTIMIZE ON "(TITLE)" INCREMENTAL >/dev/null
  check "$dsn points: disable" "7800 0" "$(run DISABLE TEXT COLUMN INDEX INC3)"
  at=$(awk '/commit/ { n++ } /CREATE TRIGGER/ { t = 1 } t && $2 == "commit" { print n; exit }' "$tmp/points")
  for id in INC3 INC4; do
    out=$( { KQ5_KILL_AT=$at KQ5_KILL_MATCH=commit KQ5_KILL_AFTER=1 LD_PRELOAD=$KQ5_KILL_POINT \
      run ENABLE TEXT COLUMN DOCS BODY INDEX $id USING ID OPTIMIZE ON "(TITLE)" INCREMENTAL; } 2>/dev/null)
    check "$dsn $id killed after the set-up's commit" "6101 6102 6103 137" "$out"
    check "$dsn $id killed: catalogue" "NY" "$(rows $dsn "SELECT RTRIM(LMTFLAGS) FROM KQ5QV.FPCOLUMN WHERE ID = '$id'")"
    check "$dsn $id killed: triggers" "4" "$(trigger_count $dsn $id)"
    check "$dsn $id killed: cache" '"NN"' "$(field $dir/$id.SHM lmtflags)"
  done
  check "$dsn killed: enable again" "7208 7801 4" "$(run ENABLE TEXT COLUMN DOCS BODY INDEX INC3 USING ID OPTIMIZE ON "(TITLE)" INCREMENTAL)"
  title=$(rows $dsn "SELECT TITLE FROM DOCS WHERE ID = 5")
  sql $dsn "UPDATE DOCS SET TITLE = 'logged after the kill' WHERE ID = 5"
  check "$dsn killed: the pass applies the log" "7807 7809 7800 0" "$(run UPDATE INDEX INC3 INCREMENTAL)"
  check "$dsn killed: cache incremental" '"NY"' "$(field $dir/INC3.SHM lmtflags)"
  check "$dsn killed: cache row" "4|5|logged after the kill" "$(cache_rows $dir/INC3.SHM | sed -n 5p)"
  check "$dsn killed: log applied" "0" "$(rows $dsn "SELECT COUNT(*) FROM KQ5QV.INXINC3_UPDATES")"
  sql $dsn "UPDATE DOCS SET TITLE = '$(sed "s/'/''/g" <<<"$title")' WHERE ID = 5"
  for id in INC3 INC4; do
    check "$dsn $id killed: disable" "7800 0" "$(run DISABLE TEXT COLUMN INDEX $id)"
    check "$dsn $id disabled: no triggers" "0" "$(trigger_count $dsn $id)"
    check "$dsn $id disabled: no tables" "" "$("$K" tables $dsn KQ5QV "INX$id%")"
  done

  # FASTRECOVERY: no React table.
  check "$dsn fast recovery" "6101 6102 6103 7800 0" "$(run ENABLE TEXT COLUMN DOCS BODY INDEX FR1 USING ID FASTRECOVERY)"
  check "$dsn no React table" "" "$("$K" tables $dsn KQ5QV 'INXFR1%')"

  # Two ENABLEs on one database at once both end whole (on SQLite the
  # second waits for the first).
  pids=()
  for id in CC1 CC2; do
    "$KQ5QV" ENABLE TEXT COLUMN DOCS BODY INDEX $id USING ID OPTIMIZE ON "(TITLE)" INCREMENTAL >"$tmp/$id.out" 2>&1 &
    pids+=($!)
  done
  # Both are waited for before either is disabled: a DISABLE while the
  # other ENABLE still writes would wait on SQLite's lock, and on a loaded
  # machine longer than the data source's busy time-out.
  for id in CC1 CC2; do
    rc=0
    wait "${pids[0]}" || rc=$?
    pids=("${pids[@]:1}")
    check "$dsn concurrent $id" "7800 0" "$(grep -o 'QTS7[0-9]*' "$tmp/$id.out" | sed 's/QTS//' | xargs) $rc"
  done
  for id in CC1 CC2; do
    check "$dsn concurrent $id incremental" "NY" "$(rows $dsn "SELECT RTRIM(LMTFLAGS) FROM KQ5QV.FPCOLUMN WHERE ID = '$id'")"
    check "$dsn concurrent $id disable" "7800 0" "$(run DISABLE TEXT COLUMN INDEX $id)"
  done

  # DISABLE: the catalogue rows, the React and log tables, the triggers,
  # the files and the segments go.
  for id in DOC1 INC1 FR1; do check "$dsn disable $id" "7800 0" "$(run DISABLE TEXT COLUMN INDEX $id)"; done
  check "$dsn catalogue rows gone" "0|0|0|0" \
    "$(rows $dsn "SELECT (SELECT COUNT(*) FROM KQ5QV.FPCOLUMN WHERE ID IN ('DOC1', 'INC1', 'FR1')), (SELECT COUNT(*) FROM KQ5QV.FPMEMORY WHERE ID IN ('DOC1', 'INC1')), (SELECT COUNT(*) FROM KQ5QV.FPNUMBER WHERE ID = 'DOC1'), (SELECT COUNT(*) FROM KQ5QV.FPTAGS WHERE ID = 'DOC1')")"
  check "$dsn tables gone" "" "$("$K" tables $dsn KQ5QV 'INXDOC1%'; "$K" tables $dsn KQ5QV 'INXINC1%')"
  triggers="SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"
  [ $dsn = KQ5PG ] && triggers="SELECT COUNT(*) FROM pg_trigger WHERE NOT tgisinternal"
  check "$dsn triggers gone" "0" "$(rows $dsn "$triggers")"
  check "$dsn files gone" "" "$(ls "$dir" | grep -x 'DOC1.*\|INC1.*\|FR1.*' || true)"
  for i in $(seq 100); do [ -z "$(ls "$KQ5QV_OBJDIR" | grep 'DOC1\|INC1\|FR1')" ] && break; sleep 0.05; done
  check "$dsn segments gone" "" "$(ls "$KQ5QV_OBJDIR" | grep 'DOC1\|INC1\|FR1' || true)"

  # A table created with a quoted mixed-case name is enabled, rebuilt,
  # updated incrementally and disabled.
  sql $dsn 'CREATE TABLE "LicTexts" (ID INTEGER PRIMARY KEY, TITLE VARCHAR(80), BODY TEXT, PRICE DECIMAL(9,2))'
  sql $dsn "INSERT INTO \"LicTexts\" VALUES (1, 'one', 'alpha beta', 1.5), (2, 'two', 'gamma', 2)"
  check "$dsn mixed case: enable" "6101 6102 6103 7800 0" \
    "$(run ENABLE TEXT COLUMN LicTexts BODY INDEX MC1 USING ID OPTIMIZE ON "(TITLE)" NUMERIC "(PRICE)" INCREMENTAL)"
  check "$dsn mixed case: rebuild" "6101 6102 6103 7800 0" "$(run UPDATE INDEX MC1)"
  sql $dsn "INSERT INTO \"LicTexts\" VALUES (3, 'three', 'delta', 3)"
  check "$dsn mixed case: logged" "1" "$(rows $dsn "SELECT COUNT(*) FROM KQ5QV.INXMC1_UPDATES")"
  check "$dsn mixed case: incremental" "7807 7809 7800 0" "$(run UPDATE INDEX MC1 INCREMENTAL)"
  check "$dsn mixed case: cache rows" "0|1|one 1|2|two 2|3|three" "$(cache_rows $dir/MC1.SHM | xargs)"
  check "$dsn mixed case: search" "docs=1" "$("$V" search "$dir" MC1 delta | grep -o 'docs=[0-9]*')"
  check "$dsn mixed case: disable" "7800 0" "$(run DISABLE TEXT COLUMN INDEX MC1)"
  check "$dsn mixed case: triggers gone" "0" "$(rows $dsn "$triggers")"
  check "$dsn mixed case: files gone" "" "$(ls "$dir" | grep '^MC1' || true)"

  # The keeper lost while ENABLE ... INCREMENTAL waits before the commit of
  # its catalogue rows: the cache is gone, the set-up cannot be made. The
  # command fails, saying how to make the index incremental, and the
  # catalogue, the triggers and the cache agree (not incremental). DISABLE
  # needs a keeper (without one: 259, nothing changed); with the keeper
  # started again, DISABLE and ENABLE make the index incremental.
  for id in INC5; do
    inc=INCREMENTAL
    : >"$tmp/points"
    KQ5_KILL_LIST=$tmp/points LD_PRELOAD=$KQ5_KILL_POINT "$KQ5QV" ENABLE TEXT COLUMN DOCS BODY INDEX $id USING ID OPTIMIZE ON "(TITLE)" $inc >/dev/null
    run DISABLE TEXT COLUMN INDEX $id >/dev/null
    at=$(awk '/INSERT INTO KQ5QV.FPCOLUMN/ { f = 1 } f && $2 == "commit" { print $1; exit }' "$tmp/points")
    KQ5_KILL_AT=$at KQ5_KILL_SIGNAL=STOP LD_PRELOAD=$KQ5_KILL_POINT \
      "$KQ5QV" ENABLE TEXT COLUMN DOCS BODY INDEX $id USING ID OPTIMIZE ON "(TITLE)" $inc >"$tmp/first.out" 2>&1 &
    first=$!
    for i in $(seq 100); do [ "$(ps -o stat= -p $first | cut -c1)" = T ] && break; sleep 0.05; done
    "$QTSFPSVC" -t >/dev/null
    kill -CONT $first
    rc=0
    wait $first || rc=$?
    wanted="4 7616 7600 7820 7801"
    check "$dsn $id keeper lost: enable fails" "$wanted" \
      "$rc $(grep -o 'QTS[0-9]\{4\}[IWE]' "$tmp/first.out" | sed 's/QTS0*//; s/[IWE]$//' | grep -v '^6\|^7221$' | xargs)"
    check "$dsn $id keeper lost: the cache is missing" "1" "$(grep -c 'QTS7221E' "$tmp/first.out" | awk '{ print ($1 > 0) }')"
    check "$dsn $id keeper lost: catalogue" "NN" "$(rows $dsn "SELECT RTRIM(LMTFLAGS) FROM KQ5QV.FPCOLUMN WHERE ID = '$id'")"
    check "$dsn $id keeper lost: no triggers, no log table" "0" "$(trigger_count $dsn $id)$("$K" tables $dsn KQ5QV "INX${id}_UPDATES")"
    check "$dsn $id keeper lost: disable without a keeper" "259 7801 4" "$(run DISABLE TEXT COLUMN INDEX $id)"
    "$QTSFPSVC" -s >/dev/null
  done
  check "$dsn INC5 keeper lost: disable" "7800 0" "$(run DISABLE TEXT COLUMN INDEX INC5)"
  check "$dsn INC5 keeper lost: enable again" "6101 6102 6103 7800 0" "$(run ENABLE TEXT COLUMN DOCS BODY INDEX INC5 USING ID INCREMENTAL)"
  check "$dsn INC5 keeper lost: incremental" "NY \"NY\" 4" \
    "$(rows $dsn "SELECT RTRIM(LMTFLAGS) FROM KQ5QV.FPCOLUMN WHERE ID = 'INC5'") $(field $dir/INC5.SHM lmtflags) $(trigger_count $dsn INC5)"
  check "$dsn INC5 keeper lost: disable at last" "7800 0" "$(run DISABLE TEXT COLUMN INDEX INC5)"

  # An index directory whose name holds a blank.
  mkdir -p "$tmp/home $dsn/indices"
  check "$dsn blank in the directory" "6101 6102 6103 7800 0" \
    "$(KQ5QV_INSTOWNERHOMEDIR="$tmp/home $dsn" run ENABLE TEXT COLUMN TD BODY INDEX BL1 USING ID)"
  check "$dsn blank: files" "BL1 BL1.PUB BL1.SHM" "$(ls "$tmp/home $dsn/indices" | xargs)"
  check "$dsn blank: disable" "7800 0" "$(KQ5QV_INSTOWNERHOMEDIR="$tmp/home $dsn" run DISABLE TEXT COLUMN INDEX BL1)"
  check "$dsn blank: removed" "" "$(ls "$tmp/home $dsn/indices")"

  # A relative DIRECTORY and TEMP DIRECTORY (through a symbolic link) are
  # held absolute: from another directory the cache is found and DISABLE
  # removes the files and the segments.
  mkdir -p "$tmp/work/rel$dsn"
  ln -sfn "$tmp/work/rel$dsn" "$tmp/work/link$dsn"
  real=$(realpath "$tmp/work/rel$dsn")
  check "$dsn relative directory" "6101 6102 6103 7800 0" \
    "$(run ENABLE TEXT COLUMN TD BODY INDEX RL1 USING ID DIRECTORY rel$dsn TEMP DIRECTORY ./link$dsn/)"
  check "$dsn relative: catalogue" "$real/|$real/" \
    "$(rows $dsn "SELECT DIRECTORY, TEMPDIRECTORY FROM KQ5QV.FPCOLUMN WHERE ID = 'RL1'")"
  check "$dsn relative: marker" "RL1 RL1.PUB RL1.SHM" "$(ls "$real" | xargs)"
  cd "$tmp"
  run GET INDEX STATUS RL1 >/dev/null
  check "$dsn relative: live cache elsewhere" "1" "$(grep -c "QTS0090I.* 2 *$" "$tmp/out")"
  check "$dsn relative: search elsewhere" "docs=1" "$("$V" search "$real" RL1 gamma | grep -o 'docs=[0-9]*')"
  check "$dsn relative: disable elsewhere" "7800 0" "$(run DISABLE TEXT COLUMN INDEX RL1)"
  cd "$tmp/work"
  check "$dsn relative: files gone" "" "$(ls "$real")"
  for i in $(seq 100); do [ -z "$(ls "$KQ5QV_OBJDIR" | grep 'RL1')" ] && break; sleep 0.05; done
  check "$dsn relative: segments gone" "" "$(ls "$KQ5QV_OBJDIR" | grep 'RL1' || true)"

  # A catalogue without LMTFLAGS: FASTRECOVERY is refused before anything
  # is built; without it the row is written without flags.
  sql $dsn "ALTER TABLE KQ5QV.FPCOLUMN DROP COLUMN LMTFLAGS"
  out=$("$KQ5QV" ENABLE TEXT COLUMN DOCS BODY INDEX FR2 USING ID FASTRECOVERY) && rc=0 || rc=$?
  check "$dsn FASTRECOVERY refused" "4" "$rc"
  check "$dsn FASTRECOVERY text" "The database must be re-enabled before using FASTRECOVERY" "$(grep FASTRECOVERY <<<"$out")"
  check "$dsn FASTRECOVERY built nothing" "" "$(ls "$dir" | grep FR2 || true)"
  check "$dsn old catalogue" "6101 6102 6103 7800 0" "$(run ENABLE TEXT COLUMN TD BODY INDEX OLD1 USING ID)"
  check "$dsn old catalogue row" "OLD1" "$(rows $dsn "SELECT RTRIM(ID) FROM KQ5QV.FPCOLUMN WHERE ID = 'OLD1'")"

  # The engine's trace shows the options of both creations.
  touch VKTtrc
  "$KQ5QV" ENABLE TEXT COLUMN DOCS BODY INDEX TR1 USING ID NUMERIC "(PRICE)" >/dev/null 2>"$tmp/trace"
  env -u KQ5QV_DISPLAY_LOG "$KQ5QV" ENABLE TEXT COLUMN DOCS BODY INDEX TR2 USING ID >/dev/null 2>"$tmp/trace2"
  rm VKTtrc
  options="index_type=2 codepage=34 index_purpose=%d disable=1 vvglength=0 word_rule=0 x_ngram_length=0 block_threshold=0 block_size=0 stop_word_list_num=0 poolsize=134217728 poolsizedelta=2097152 filemax=200 displaylog=%d nocancel=0"
  check "$dsn engine options" "init operation=78 batchonline=79 $(printf "$options" 1 78) currmaxdoc=-1
init operation=78 batchonline=79 $(printf "$options" 2 78) currmaxdoc=-1" "$(init_trace "$tmp/trace" | sed 's/ outdir=[^ ]*//; s/ wrkdir=[^ ]*//')"
  check "$dsn display log unset" "displaylog=68" "$(init_trace "$tmp/trace2" | grep -o 'displaylog=[0-9]*')"

  "$QTSFPSVC" -t >/dev/null
  rm -rf "$dir"/*
done

# With a console keeper the service manager is not asked (its state
# directory is not even made); without a keeper and without the service:
# 259, nothing built.
"$QTSFPSVC" -r >/dev/null
export KQ5DBDFT=KQ5SQ KQ5QV_STATEDIR=$tmp/state2
keeper_start
check "console keeper" "6101 6102 6103 7800 0" "$(run ENABLE TEXT COLUMN TD BODY INDEX CK1 USING ID)"
check "console keeper: no service manager" "no" "$([ -e "$KQ5QV_STATEDIR" ] && echo yes || echo no)"
check "console keeper: disable" "7800 0" "$(run DISABLE TEXT COLUMN INDEX CK1)"
keeper_stop
check "no keeper" "259 7801 4" "$(run ENABLE TEXT COLUMN TD BODY INDEX NK1 USING ID)"
check "no keeper: nothing built" "" "$(ls "$dir")"

[ "$fails" -eq 0 ] && echo "text_column_test passed" || exit 1
