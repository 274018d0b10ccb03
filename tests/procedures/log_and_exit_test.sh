#!/usr/bin/env bash
# The diagnostic log and the user exit of the search procedures end to end
# through the procedure host, on both test databases: a table of 12 rows
# (a title with a quote, a NULL title) enabled by kq5qv while a console
# keeper runs, the test exit (tests/procedures/test_user_exit.c) installed
# as lib/libqtsfpuif.so. The log of an engine error against its golden
# file, where the blocks go, the exit's scores and what it receives, and a
# missing or refused exit.
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
. "$VKT_SOURCE_DIR/tests/support/testdb.sh"
. "$VKT_SOURCE_DIR/tests/support/keeper.sh"
. "$VKT_SOURCE_DIR/tests/procedures/search_fixture.sh"
trap 'keeper_stop; testdb_teardown; rm -rf "$tmp"' EXIT
testdb_setup "$tmp/db" >/dev/null
keeper_start

fixture_install
exit_lib=$tmp/inst/lib/libqtsfpuif.so
install_exit() { rm -f "$exit_lib"; cp "$1" "$exit_lib"; chmod 0755 "$exit_lib"; }
export QTSFPUIF_TEST_SCORES=$tmp/scores QTSFPUIF_TEST_RECORD=$tmp/record
tab=$'\t'

# textSearch_u: DSN TERM START MAX DIR SQL RANKOPER DATASOURCE [PROC]
u_call() {
  call "$1" "${9:-textSearch_u}(?, '$2', 100, 0, $3, $4, 'IDX', $5, NULL, '$6', $7, $8, 'info', ?)"
}
# A log with its dates, logging points, temporary directory and the
# engine's check number masked.
masked() {
  sed -e 's/^Date: [A-Z][a-z][a-z] [A-Z][a-z][a-z] [0-9][0-9] [0-9:]\{8\} [0-9]\{4\}$/Date: DATE/' \
      -e 's/^\(\*\*\*\*\* qtsfpssp\t line \)[0-9]*\( \*\*\*\*\*\)$/\1N\2/' \
      -e "s|$tmp|TMP|g" -e 's/errcode \[[0-9]*\]/errcode [E]/' "$1"
}
# The kinds of the blocks of a log: entry, dump.
kinds() {
  awk '/^\*\*\*\*\* qtsfpssp\t line / { getline; getline; print ($0 ~ /Parameters/ ? "dump" : "entry") }' "$1" | xargs
}

for dsn in KQ5SQ KQ5PG; do
  "$KQ5QV" ENABLE DATABASE $dsn >/dev/null
  "$KQ5DRV" sql $dsn "CREATE TABLE DOCS (ID INTEGER PRIMARY KEY, TITLE VARCHAR(80), BODY VARCHAR(2000))" >/dev/null
  for i in $(seq 1 12); do
    title="'title $i'"
    body="common words of row $i"
    case $i in
      2) body="$body zebra" ;;
      5) body="$body zebra zebra" title="'O''Brien'" ;;
      9) body="$body zebra zebra zebra" title=NULL ;;
    esac
    "$KQ5DRV" sql $dsn "INSERT INTO DOCS VALUES ($i, $title, '$body')" >/dev/null
  done
  ix=$tmp/ix.$dsn
  mkdir -p "$tmp/temp.$dsn"
  fixture_index $dsn DOCS BODY ID TITLE "$ix" IDX "$tmp/temp.$dsn"
  dir="'$ix'"
  rm -rf "$tmp/cwd.$dsn" && mkdir "$tmp/cwd.$dsn" && cd "$tmp/cwd.$dsn"
  rm -f "$tmp/work/IDX.LOG" "$exit_lib"

  # An engine error: the entry block, the dump and the closing block, as
  # the golden file has them.
  out=$(call $dsn "textSearch_r(?, 'FUZZY FORM OF 0 \"x\"', 100, 0, 0, 10, 'IDX', $dir, NULL, '', 2, 0, ?)")
  check "$dsn engine error" "sqlcode=-438" "$(sqlca <<<"$out" | cut -d' ' -f1)"
  sed "s/@DSN@/$dsn/g" "$VKT_SOURCE_DIR/tests/fixtures/procedures/engine_error.log" >"$tmp/golden"
  if ! diff "$tmp/golden" <(masked "$tmp/work/IDX.LOG"); then
    echo "FAIL $dsn golden log"
    fails=$((fails + 1))
  fi

  # Where the blocks go. Successful calls and calls that find nothing write
  # nothing; a failure names W/IDX.LOG whether W ends in a separator or not.
  rm -f "$tmp/work/IDX.LOG"
  call $dsn "textSearch_r(?, '\"zebra\"', 100, 0, 0, 10, 'IDX', $dir, NULL, '', 2, 0, ?)" >/dev/null
  call $dsn "textSearch_r(?, '\"quagga\"', 100, 0, 0, 10, 'IDX', $dir, NULL, '', 2, 0, ?)" >/dev/null
  check "$dsn nothing logged" "" "$(ls "$tmp/work/IDX.LOG" "$tmp/cwd.$dsn/qvdiag.log" 2>/dev/null || true)"
  for w in $dsn.w1 $dsn.w2/; do
    mkdir -p "$tmp/$w"
    TEMP=$tmp/$w call $dsn "textSearch_r(?, '\"zebra\"', 100, 0, -1, 10, 'IDX', $dir, '$tmp/$w', '', 2, 0, ?)" >/dev/null
    check "$dsn log in $w" "entry dump entry" "$(kinds "$tmp/${w%/}/IDX.LOG")"
  done
  # The first call of a process that fails before its paths are built
  # (7207) writes to ./qvdiag.log; after a call that built them, in the
  # same process, to that call's W/IDX.LOG.
  call $dsn "textSearch_r(?, '\"zebra\"', 100, 0, 0, 10, 'NOSUCH', NULL, NULL, '', 2, 0, ?)" >/dev/null
  check "$dsn first call of a process" "entry dump entry" "$(kinds qvdiag.log)"
  check "$dsn 7207 in qvdiag.log" "1" "$(grep -c '^QTS7207E The index NOSUCH is not in the catalogue. $' qvdiag.log)"
  printf '%s\n' "CALL textSearch_r(?, '\"zebra\"', 100, 0, 0, 10, 'IDX', $dir, NULL, '', 2, 0, ?)" \
    "CALL textSearch_r(?, '\"zebra\"', 100, 0, 0, 10, 'NOSUCH', NULL, NULL, '', 2, 0, ?)" |
    "$KQ5CALL" --dsn $dsn - >/dev/null 2>&1 || true
  check "$dsn after a call that built its paths" "entry dump entry" "$(kinds "$tmp/work/IDX.LOG")"
  check "$dsn qvdiag.log unchanged" "entry dump entry" "$(kinds qvdiag.log)"
  # A caller names one of the configured directories (TMP, TEMP,
  # KQ5QV_INSTOWNERHOMEDIR, the index's TEMP DIRECTORY), or the call is
  # refused with 7216 and writes nothing where it pointed.
  call $dsn "textSearch_r(?, '\"zebra\"', 100, 0, -1, 10, 'IDX', $dir, '$tmp/temp.$dsn', '', 2, 0, ?)" >/dev/null
  check "$dsn log in the index's temporary directory" "entry dump entry" "$(kinds "$tmp/temp.$dsn/IDX.LOG")"
  mkdir -p "$tmp/etc.$dsn" "$tmp/work/a/b"
  for w in "$tmp/work/a/b/../../../etc.$dsn/" "$tmp/etc.$dsn" ../../../../../../etc/; do
    out=$(call $dsn "textSearch_r(?, '\"zebra\"', 100, 0, 0, 10, 'IDX', $dir, '$w', '', 2, 0, ?)")
    check "$dsn $w refused" "sqlcode=-438 QTS7216E resultset: none" \
      "$(sqlca <<<"$out" | cut -d' ' -f1) $(sqlca <<<"$out" | grep -o 'QTS7216E') $(grep '^resultset' <<<"$out")"
  done
  check "$dsn nothing written outside" "" "$(ls "$tmp/etc.$dsn"; ls /etc/IDX.LOG 2>/dev/null || true)"
  # Refused before its paths are built, each first call of its process
  # logs to ./qvdiag.log.
  check "$dsn refusals logged here" "3" "$(grep -c '^QTS7216E' qvdiag.log)"

  # No exit library, one without the entry, one the group may write: 7212
  # with a text that holds no placeholder and names no variable, no result
  # set, the entry block, the dump and the closing block.
  for missing in none "$QTSFPUIF_NOENTRY" group; do
    rm -f "$tmp/work/IDX.LOG" "$tmp/record"
    case $missing in
      none) rm -f "$exit_lib" ;;
      group) install_exit "$QTSFPUIF_TEST"; chmod g+w "$exit_lib" ;;
      *) install_exit "$missing" ;;
    esac
    out=$(u_call $dsn '"zebra"' 0 10 "$dir" '' 2 0)
    text=$(sqlca <<<"$out" | sed 's/.*sqlerrmc="\([^"]*\)".*/\1/')
    check "$dsn exit $missing" "sqlcode=-438 QTS7212E" "$(sqlca <<<"$out" | cut -d' ' -f1) ${text%% *}"
    check "$dsn exit $missing text" "" "$(grep -o '%\|KQ5\|TMP\|environment' <<<"$text" || true)"
    check "$dsn exit $missing result" "resultset: none" "$(grep '^resultset' <<<"$out")"
    check "$dsn exit $missing totalDocs" "out totalDocs=3 ind=2 out wordCounts=3  ind=2" "$(outs <<<"$out")"
    check "$dsn exit $missing log" "entry dump entry" "$(kinds "$tmp/work/IDX.LOG")"
    check "$dsn exit $missing not run" "no" "$([ -e "$tmp/record" ] && echo yes || echo no)"
  done
  install_exit "$QTSFPUIF_TEST"

  # Scores 0.2, 0.7 and 0.5 for the three keys found: the rows in the
  # exit's order, RANKSCORE its score.
  printf '2\t0.2\n5\t0.7\n9\t0.5\n' >"$tmp/scores"
  out=$(u_call $dsn '"zebra"' 0 10 "$dir" '' 2 0)
  check "$dsn exit order" "RANKSCORE${tab}ID${tab}TITLE
0.700000${tab}5${tab}O'Brien
0.500000${tab}9${tab}
0.200000${tab}2${tab}title 2" "$(rows <<<"$out")"
  # The traced procedure answers alike; its last dump shows the statement.
  rm -f "$tmp/work/IDX.LOG"
  check "$dsn textSearch_ut" "$out" "$(u_call $dsn '"zebra"' 0 10 "$dir" '' 2 0 textSearch_ut)"
  check "$dsn exit RANKSCORE literals" "1" \
    "$(grep -c "^stmt.text: \[select RANKSCORE, ID,TITLE from (VALUES ('0.700000','5','O''Brien'),('0.500000','9',''),('0.200000','2','title 2')) as table (RANKSCORE, ID,TITLE)\], stmt.len: [0-9]*$" "$tmp/work/IDX.LOG")"
  # dataSource 1: the rank list carries the exit's scores unquoted as
  # RSCORE, in the exit's order.
  rm -f "$tmp/work/IDX.LOG"
  out=$(u_call $dsn '"zebra"' 0 10 "$dir" 'SELECT D.ID, RSCORE FROM DOCS D%s D.ID WHERE D.ID IN (%s) ORDER BY RSCORE DESC' 2 1 textSearch_ut)
  check "$dsn exit RSCORE" "ID${tab}RSCORE
5${tab}0.700000
9${tab}0.500000
2${tab}0.200000" "$(rows <<<"$out")"
  check "$dsn exit rank list" "1" \
    "$(grep -c '^stmt.text: \[SELECT D.ID, RSCORE FROM DOCS D JOIN (VALUES(5,0.700000),(9,0.500000),(2,0.200000)) AS TABLE (JOINID,RSCORE) ON JOINID =  D.ID WHERE D.ID IN (5,9,2) ORDER BY RSCORE DESC\]' "$tmp/work/IDX.LOG")"
  # rankOper 0: no RANKSCORE, every termScore 0, the rows still in the
  # exit's order.
  out=$(u_call $dsn '"zebra"' 0 10 "$dir" '' 0 0)
  check "$dsn exit without ranking" "ID${tab}TITLE
5${tab}O'Brien
9${tab}
2${tab}title 2" "$(rows <<<"$out")"
  check "$dsn termScores without ranking" "3" \
    "$(grep -c 'termScore=0.000000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000$' "$tmp/record")"

  # What the exit received, for a directory given without and with a
  # trailing separator, and a term of two parts.
  for d in "$ix" "$ix/"; do
    u_call $dsn '"zebra" JOIN "zebra"' 0 10 "'$d'" '' 2 0 >/dev/null
    check "$dsn exit directory $d" "directory [$ix/]" "$(head -1 "$tmp/record")"
  done
  r=$tmp/record
  check "$dsn exit counts" "counts hitCount=3 termCount=2 columnCount=2" "$(grep '^counts' "$r")"
  check "$dsn exit terms" '"zebra" ' "$(grep '^term 0 ' "$r" | sed 's/^term 0 \[\(.*\)\]$/\1/')"
  check "$dsn exit second term" ' "zebra"' "$(grep '^term 1 ' "$r" | sed 's/^term 1 \[\(.*\)\]$/\1/')"
  check "$dsn exit records" "3" "$(grep -c '^record [0-2] doc=[0-9]* inode=set reserved=0,0,0,0 userScore=0.000000 termScore=[0-9.]*[1-9][0-9.]*,[0-9.]*[1-9][0-9.]*,0.000000,' "$r")"
  check "$dsn exit quote doubled" "1" "$(grep -c "^value [0-2] 1 length=8 \[O''Brien\]$" "$r")"
  check "$dsn exit NULL value" "1" "$(grep -c '^value [0-2] 1 length=0 \[\]$' "$r")"
  check "$dsn exit keys" "2 5 9" "$(sed -n 's/^value [0-2] 0 length=1 \[\([0-9]\)\]$/\1/p' "$r" | sort | xargs)"
  check "$dsn exit zero record" "zero record=yes" "$(grep '^zero record' "$r")"
  check "$dsn exit userInfo" "userInfo length=4 [info]" "$(grep '^userInfo' "$r")"

  # Start 2, max 3 over a word every row holds: the exit sees every hit
  # read (start + max of them), the window holds positions 2 to 4 of its
  # order.
  for i in $(seq 1 12); do printf '%d\t0.%02d\n' $i $(((i * 7) % 12 + 1)); done >"$tmp/scores"
  out=$(u_call $dsn '"common"' 2 3 "$dir" '' 2 0)
  check "$dsn exit saw every hit read" "counts hitCount=5 termCount=1 columnCount=2" "$(grep '^counts' "$r")"
  check "$dsn window totalDocs" "out totalDocs=5 ind=2 out wordCounts=12  ind=3" "$(outs <<<"$out")"
  seen=$(sed -n 's/^value [0-9] 0 length=[0-9]* \[\([0-9]*\)\]$/\1/p' "$r")
  want=$(for k in $seen; do grep "^$k$tab" "$tmp/scores"; done | sort -t"$tab" -k2,2r | sed -n '3,5p' | cut -f1 | xargs)
  check "$dsn exit window" "$want" "$(rows <<<"$out" | sed 1d | cut -f2 | xargs)"
  rm -f "$tmp/scores"
  cd "$tmp"
done

exit $((fails > 0))
