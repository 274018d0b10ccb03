#!/usr/bin/env bash
# The search procedures end to end through the procedure host, on both test
# databases: a table of 40 rows with an integer key, a cached title (one
# holds a quote) and a text body, enabled by kq5qv ENABLE DATABASE and
# ENABLE TEXT COLUMN while a console keeper runs. Ranking and plain searches against the
# engine's own ranking, the row caps, the caller's statement (dataSource
# 1), the outcome table, identifiers that are no names, the switch file,
# and calls spread over threads.
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
. "$VKT_SOURCE_DIR/tests/support/testdb.sh"
. "$VKT_SOURCE_DIR/tests/support/keeper.sh"
. "$VKT_SOURCE_DIR/tests/procedures/search_fixture.sh"
trap 'keeper_stop; testdb_teardown; rm -rf "$tmp"' EXIT
testdb_setup "$tmp/db" >/dev/null
keeper_start

fixture_install
mkdir -p "$tmp/cwd"
cd "$tmp/cwd"
tab=$'\t'

# The arguments of textSearch_r: TERM MAXHIT START MAX INDEX DIR SQL RANKOPER DATASOURCE.
r_call() { call "$1" "textSearch_r(?, '$2', $3, 0, $4, $5, '$6', $7, NULL, '$8', $9, ${10}, ?)"; }
p_call() { call "$1" "textSearch(?, '$2', 0, 0, $3, $4, '$5', $6, NULL, '$7', $8, ?)"; }

for dsn in KQ5SQ KQ5PG; do
  "$KQ5QV" ENABLE DATABASE $dsn >/dev/null
  "$KQ5DRV" sql $dsn "CREATE TABLE DOCS (ID INTEGER PRIMARY KEY, TITLE VARCHAR(80), BODY VARCHAR(2000))" >/dev/null
  for i in $(seq 1 40); do
    title="title $i"
    body="common words of row $i"
    case $i in
      3) body="$body zebra" ;;
      17) body="$body zebra zebra zebra" ;;
      29) body="$body zebra zebra" title="D''Arcy" ;;
    esac
    "$KQ5DRV" sql $dsn "INSERT INTO DOCS VALUES ($i, '$title', '$body')" >/dev/null
  done
  ix=$tmp/ix.$dsn
  fixture_index $dsn DOCS BODY ID TITLE "$ix" IDX "$tmp/work"
  marker=$ix/IDX.SHM
  dir="'$ix'"

  # A ranking search for a word three rows hold: the rows in the engine's
  # rank order with its scores, the title with its quote.
  expected=$("$VKTDRV" search "$ix" IDX --rank 64000:0x30:S --dataform 2 '"zebra"<%_>' |
    awk '/^rank/ { printf "%s\t%d\t%s\n", $3, $2 + 1, ($2 + 1 == 29 ? "D'"'"'Arcy" : "title " $2 + 1) }')
  out=$(r_call $dsn '"zebra"' 100 0 10 idx "$dir" '' 2 0)
  check "$dsn ranking sqlca" 'sqlcode=0 sqlstate="00000" sqlerrml=0 sqlerrmc="" after=\x00' "$(sqlca <<<"$out")"
  check "$dsn ranking outputs" 'out totalDocs=3 ind=2 out wordCounts=3  ind=2' "$(outs <<<"$out")"
  check "$dsn ranking rows" "RANKSCORE${tab}ID${tab}TITLE
$expected" "$(rows <<<"$out")"
  check "$dsn ranking order" "17 29 3" "$(rows <<<"$out" | sed 1d | cut -f2 | xargs)"
  check "$dsn ranking exit" "exit 0" "$(tail -1 <<<"$out")"
  # The plain family: no RANKSCORE.
  out=$(p_call $dsn '"zebra"' 0 10 IDX "$dir" '' 0)
  check "$dsn plain rows" "ID${tab}TITLE
3${tab}title 3
17${tab}title 17
29${tab}D'Arcy" "$(rows <<<"$out" | { read -r h; echo "$h"; sort -n; })"

  # The traced forms answer as their base procedures; the user-exit forms
  # find no exit library (7212) once they have hits.
  check "$dsn textSearch_rt" "$(r_call $dsn '"zebra"' 100 0 10 IDX "$dir" '' 2 0)" \
    "$(call $dsn "textSearch_rt(?, '\"zebra\"', 100, 0, 0, 10, 'IDX', $dir, NULL, '', 2, 0, ?)")"
  check "$dsn textSearch_t" "$(p_call $dsn '"zebra"' 0 10 IDX "$dir" '' 0)" \
    "$(call $dsn "textSearch_t(?, '\"zebra\"', 0, 0, 0, 10, 'IDX', $dir, NULL, '', 0, ?)")"
  for u in textSearch_u textSearch_ut; do
    check "$dsn $u" 'sqlerrmc="QTS7212E' \
      "$(call $dsn "$u(?, '\"zebra\"', 100, 0, 0, 10, 'IDX', $dir, NULL, '', 2, 0, 'info', ?)" | grep -o 'sqlerrmc="QTS7212E')"
  done

  # A word every row holds: the row cap of the ranking family, maxHitCount
  # below it, and every row in the plain family.
  check "$dsn row cap" "out totalDocs=12 ind=2 out wordCounts=40  ind=3" \
    "$(r_call $dsn '"common"' 100 2 10 IDX "$dir" '' 2 0 | outs)"
  check "$dsn maxHitCount cap" "out totalDocs=4 ind=2 out wordCounts=40  ind=3" \
    "$(r_call $dsn '"common"' 4 0 10 IDX "$dir" '' 2 0 | outs)"
  out=$(p_call $dsn '"common"' 35 10 IDX "$dir" '' 0)
  check "$dsn plain every row" "out totalDocs=40 ind=2 out wordCounts=40  ind=3" "$(outs <<<"$out")"
  check "$dsn plain window" "5" "$(rows <<<"$out" | sed 1d | wc -l)"

  # dataSource 1: the caller's statement over the base table, the rank list
  # joined on the key, the keys in an IN clause; without ranking one key
  # list. The keys are bound, never spliced.
  export KQ5QV_ESQL_TRACE=$tmp/trace.$dsn
  out=$(r_call $dsn '"zebra"' 100 0 10 IDX "$dir" \
    'SELECT D.ID, D.TITLE, RSCORE FROM DOCS D%s D.ID WHERE D.ID IN (%s) ORDER BY RSCORE DESC' 2 1)
  check "$dsn caller statement" "ID${tab}TITLE${tab}RSCORE
$(awk -F'\t' '{ print $2 "\t" $3 "\t" $1 }' <<<"$expected")" "$(rows <<<"$out")"
  out=$(p_call $dsn '"zebra"' 0 10 IDX "$dir" 'SELECT ID, BODY FROM DOCS WHERE ID IN (%s) ORDER BY ID' 1)
  check "$dsn caller statement, no ranking" "ID${tab}BODY
3${tab}common words of row 3 zebra
17${tab}common words of row 17 zebra zebra zebra
29${tab}common words of row 29 zebra zebra" "$(rows <<<"$out")"
  check "$dsn keys bound" "1" "$(grep -c 'WHERE ID IN (\(CAST(? AS INTEGER)\|?\),\(CAST(? AS INTEGER)\|?\),\(CAST(? AS INTEGER)\|?\)) ORDER BY ID' "$tmp/trace.$dsn")"
  unset KQ5QV_ESQL_TRACE

  # The outcome table.
  while IFS='|' read -r what args want; do
    got=$(eval "$args" | sqlca | sed 's/ sqlerrmc=.*after=/ after=/')
    check "$dsn outcome: $what" "$want" "$got"
  done <<EOF2
startRowNum -1|r_call $dsn '"zebra"' 100 -1 10 IDX "$dir" '' 2 0|sqlcode=-438 sqlstate="00000" sqlerrml=33 after=\xFF
maxRowsToReturn 0|r_call $dsn '"zebra"' 100 0 0 IDX "$dir" '' 2 0|sqlcode=-438 sqlstate="00000" sqlerrml=65 after=\xFF
an empty term|r_call $dsn '' 100 0 10 IDX "$dir" '' 2 0|sqlcode=-438 sqlstate="00000" sqlerrml=65 after=\xFF
an absent word|r_call $dsn '"quagga"' 100 0 10 IDX "$dir" '' 2 0|sqlcode=100 sqlstate="02000" sqlerrml=0 after=\x00
startRowNum = totalDocs|r_call $dsn '"zebra"' 100 3 10 IDX "$dir" '' 2 0|sqlcode=0 sqlstate="00000" sqlerrml=0 after=\x00
maxHitCount 0|r_call $dsn '"zebra"' 0 0 10 IDX "$dir" '' 2 0|sqlcode=100 sqlstate="02000" sqlerrml=0 after=\x00
FUZZY FORM OF 0|r_call $dsn 'FUZZY FORM OF 0 "x"' 100 0 10 IDX "$dir" '' 2 0|sqlcode=-438 sqlstate="00000" sqlerrml=47 after=\xFF
textSearch with JOIN|p_call $dsn '"a" JOIN "b"' 0 10 IDX "$dir" '' 0|sqlcode=-438 sqlstate="00000" sqlerrml=64 after=\xFF
EOF2
  check "$dsn absent word outputs" "out totalDocs=0 ind=4 out wordCounts= ind=0" \
    "$(r_call $dsn '"quagga"' 100 0 10 IDX "$dir" '' 2 0 | outs)"
  check "$dsn empty window" "resultset: none" "$(r_call $dsn '"zebra"' 100 3 10 IDX "$dir" '' 2 0 | grep '^resultset')"
  check "$dsn engine error text" 'sqlerrmc="QTS7302N  Search matching level error.; rc = 26"' \
    "$(r_call $dsn 'FUZZY FORM OF 0 "x"' 100 0 10 IDX "$dir" '' 2 0 | grep -o 'sqlerrmc="[^"]*"')"
  check "$dsn JOIN refused" 'sqlerrmc="QTS7310E The search term is not valid at byte 4  (reason 105 ). "' \
    "$(p_call $dsn '"a" JOIN "b"' 0 10 IDX "$dir" '' 0 | grep -o 'sqlerrmc="[^"]*"')"
  # An unknown identifier with no directory: 7207 with the name upper-cased
  # and the SQLSTATE of the catalogue's fetch.
  check "$dsn unknown identifier" 'sqlcode=-438 sqlstate="02000" sqlerrml=51 sqlerrmc="QTS7207E The index NOSUCH is not in the catalogue. " after=\xFF' \
    "$(r_call $dsn '"zebra"' 100 0 10 nosuch NULL '' 2 0 | sqlca)"
  # The catalogue serves a call without a directory.
  check "$dsn catalogue directory" "out totalDocs=3 ind=2 out wordCounts=3  ind=2" \
    "$(r_call $dsn '"zebra"' 100 0 10 idx NULL '' 2 0 | outs)"
  # A cache of an older layout, a cache without a unique key, a database
  # code page that the term does not fit in.
  "$KQ5DRV" shm-set "$marker" revision 72002 >/dev/null
  check "$dsn old layout" 'sqlcode=-438 sqlstate="00000" sqlerrml=38 sqlerrmc="[QTS7222N] Index has not been migrated" after=\x00' \
    "$(r_call $dsn '"zebra"' 100 0 10 IDX "$dir" '' 2 0 | sqlca)"
  "$KQ5DRV" shm-set "$marker" revision 72003 >/dev/null
  "$KQ5DRV" shm-set "$marker" key_unique 0 >/dev/null
  check "$dsn no unique key" "QTS7304E" \
    "$(r_call $dsn '"zebra"' 100 0 10 IDX "$dir" 'SELECT ID FROM DOCS WHERE ID IN (%s)' 0 1 | grep -o 'QTS7304E')"
  "$KQ5DRV" shm-set "$marker" key_unique 1 >/dev/null
  "$KQ5DRV" shm-set "$marker" db_ccsid 1208 >/dev/null
  long=$(printf '"%01100d"' 0)
  check "$dsn term not converted" 'sqlerrmc="QTS7456E Term not converted (CCSID 1208 ): U_INDEX_OUTOFBOUNDS_ERROR "' \
    "$(r_call $dsn "$long" 100 0 10 IDX "$dir" '' 2 0 | grep -o 'sqlerrmc="[^"]*"')"
  check "$dsn converted term" "out totalDocs=3 ind=2 out wordCounts=3  ind=2" \
    "$(r_call $dsn '"zebra"' 100 0 10 IDX "$dir" '' 2 0 | outs)"

  # Calls over four threads, each on its own connection, with the term
  # converted per call: every call as in one thread.
  : >"$tmp/calls"
  for i in $(seq 1 40); do
    case $((i % 4)) in
      0) echo "CALL textSearch_r(?, '\"zebra\"', 100, 0, 0, 10, 'IDX', $dir, NULL, '', 2, 0, ?)" ;;
      1) echo "CALL textSearch_r(?, '\"common\" & \"row\"', 100, 0, $((i % 7)), 5, 'IDX', $dir, NULL, '', 2, 0, ?)" ;;
      2) echo "CALL textSearch(?, '\"zebra\" | \"common\"', 0, 0, 30, 5, 'IDX', $dir, NULL, '', 0, ?)" ;;
      3) echo "CALL textSearch_r(?, 'FUZZY FORM OF 0 \"x\"', 100, 0, 0, 10, 'IDX', $dir, NULL, '', 2, 0, ?)" ;;
    esac
  done >"$tmp/calls"
  "$KQ5CALL" --dsn $dsn - <"$tmp/calls" 2>/dev/null >"$tmp/one" || true
  "$KQ5CALL" --dsn $dsn --threads 4 - <"$tmp/calls" 2>/dev/null >"$tmp/four" || true
  # Each call's block starts with call=LINE.
  block() { awk -v n=$1 '/^call=/ { c = substr($0, 6) + 0; next } c == n' "$2"; }
  for i in $(seq 1 40); do
    check "$dsn thread call $i" "$(block $i "$tmp/one")" "$(block $i "$tmp/four")"
  done
  check "$dsn threaded calls" "40" "$(grep -c '^return=2' "$tmp/four")"
  "$KQ5DRV" shm-set "$marker" db_ccsid 0 >/dev/null

  # The switch file: counts, no result set; the caller's SQLCA on success.
  : >"$tmp/cwd/qvquery.trc"
  out=$(r_call $dsn '"zebra"' 100 0 10 IDX "$dir" '' 2 0)
  check "$dsn switch file" 'sqlcode=0 sqlstate="00000" sqlerrml=0 sqlerrmc="" after=\x00
out totalDocs=3 ind=2 out wordCounts=3  ind=2
resultset: none' "$(sqlca <<<"$out"; outs <<<"$out"; grep '^resultset' <<<"$out")"
  rm "$tmp/cwd/qvquery.trc"

  # Identifiers that are no names: 7207 before any path is built; nothing
  # named after them appears anywhere.
  find "$tmp" -path "$tmp/db" -prune -o -print | sort >"$tmp/db/before"
  for id in '../IDX' 'A/B' '..' 'ABCDEFGHI' 'IDX/../IDX'; do
    for d in "$dir" NULL; do
      got=$(r_call $dsn '"zebra"' 100 0 10 "$id" "$d" '' 2 0 | sqlca | sed 's/ after=.*//; s/sqlerrml=[0-9]* //')
      up=$(tr a-z A-Z <<<"$id")
      state='"00000"'
      [ "$d" = NULL ] && state='"02000"'
      check "$dsn identifier $id ($d)" "sqlcode=-438 sqlstate=$state sqlerrmc=\"QTS7207E The index $up is not in the catalogue. \"" "$got"
    done
  done
  find "$tmp" -path "$tmp/db" -prune -o -print | sort >"$tmp/db/after"
  check "$dsn nothing made for bad identifiers" "" "$(comm -13 "$tmp/db/before" "$tmp/db/after")"

  # The plain family with the order-number flag (every order number of a
  # load is 0: every row, in some order).
  "$KQ5DRV" shm-setflag "$marker" 2 >/dev/null
  check "$dsn order-number flag" "out totalDocs=3 ind=2 out wordCounts=3  ind=2" \
    "$(p_call $dsn '"zebra"' 0 10 IDX "$dir" '' 0 | outs)"
  "$KQ5DRV" shm-clearflag "$marker" 2 >/dev/null

  # A mask that matches more dictionary words than the engine takes (1,000
  # of the 1,500 words that begin with s) is cut: the answer says so by its
  # warning flags, with the SQLCODE and counts of what was found. A mask
  # under the limit and a plain word warn of nothing.
  "$KQ5DRV" sql $dsn "CREATE TABLE WORDS (ID INTEGER PRIMARY KEY, T VARCHAR(10), BODY VARCHAR(200))" >/dev/null
  "$KQ5DRV" sql $dsn "INSERT INTO WORDS VALUES $(awk 'BEGIN {
      a = "abcdefghijklmnopqrstuvwxyz"
      for (r = 0; r < 300; r++) {
        body = ""
        for (k = 0; k < 5; k++) {
          i = r * 5 + k
          body = body (k ? " " : "") "s" substr(a, int(i / 676) % 26 + 1, 1) substr(a, int(i / 26) % 26 + 1, 1) substr(a, i % 26 + 1, 1)
        }
        printf "%s(%d, %ct%d%c, %c%s%c)", (r ? "," : ""), r + 1, 39, r + 1, 39, 39, body, 39
      }
    }')" >/dev/null
  fixture_index $dsn WORDS BODY ID T "$tmp/wix.$dsn" CUT "$tmp/work"
  wdir="'$tmp/wix.$dsn'"
  out=$(p_call $dsn '"s%"' 0 10 CUT "$wdir" '' 0)
  check "$dsn cut mask" 'sqlcode=0 sqlstate="00000" sqlerrml=0 sqlerrmc="" after=\x00 sqlwarn="W      W   "' "$(sqlca <<<"$out")"
  check "$dsn cut mask: rows of what was found" "10 1" \
    "$(rows <<<"$out" | sed 1d | wc -l) $(outs <<<"$out" | awk '{ split($2, t, "="); print (t[2] > 0 && t[2] < 300) }')"
  check "$dsn cut mask, ranked" 'sqlwarn="W      W   "' "$(r_call $dsn '"s%"' 100 0 10 CUT "$wdir" '' 2 0 | sqlca | grep -o 'sqlwarn=.*')"
  check "$dsn cut mask, no hit in the window" 'sqlcode=0 sqlwarn="W      W   "' \
    "$(p_call $dsn '"s%"' 400 10 CUT "$wdir" '' 0 | sqlca | sed 's/ sqlstate=.* sqlwarn=/ sqlwarn=/')"
  for term in '"sa%"' '"saaa"'; do
    check "$dsn $term: no warning" 'sqlcode=0 sqlstate="00000" sqlerrml=0 sqlerrmc="" after=\x00' \
      "$(p_call $dsn "$term" 0 10 CUT "$wdir" '' 0 | sqlca)"
  done
done

exit $((fails > 0))
