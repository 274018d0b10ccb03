#!/usr/bin/env bash
# Searches through the procedure host while kq5qv changes the index they
# read, on both test databases with the real engine and a console keeper:
# streams of full-result searches (the plain and the ranking family in
# turn, dataSource 0, so the titles come from the cache) on eight threads
# during a reorganisation, a rebuild, a rebuild that runs out of room in
# its index directory (a small file system of its own, where one can be
# mounted), an incremental pass and a pass whose engine commit fails.
# Every answer holds exactly the rows (key and cached title) of the state
# before the command or of the state after it, or is the error of an
# inactive cache; never other rows, never bytes that are not text. A change
# that holds the pair beyond a search's wait makes it answer with that
# error; the next search after the change answers again. Last, one host
# process on four threads (its cache views and search handles kept from
# call to call) searches throughout a rebuild, a deactivation, an
# activation and an incremental pass: every answer is the old or the new
# state's, and every call made after a command has ended gives the new
# state (the inactive cache's error after the deactivation).
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
. "$VKT_SOURCE_DIR/tests/support/testdb.sh"
. "$VKT_SOURCE_DIR/tests/support/keeper.sh"
. "$VKT_SOURCE_DIR/tests/procedures/search_fixture.sh"
mnt=
cleanup() {
  [ -n "$mnt" ] && umount "$mnt" 2>/dev/null
  keeper_stop
  testdb_teardown
  rm -rf "$tmp"
}
trap cleanup EXIT
testdb_setup "$tmp/db" >/dev/null
keeper_start
fixture_install
export KQ5QV_STATEDIR=$tmp/state KQ5QV_DISPLAY_LOG=NO KQ5QV_MAXSHAREDMEM=4000000
mkdir -p "$tmp/state" "$tmp/cwd"
cd "$tmp/cwd"
K=$KQ5DRV
N=150

# The calls of a stream: $1 calls of index $2 in directory $3, every row of
# "water" asked for.
stream_calls() {
  local i
  for i in $(seq 1 "$1"); do
    if ((i % 2)); then
      echo "CALL textSearch(?, '\"water\"', 0, 0, 0, 1000, '$2', '$3', NULL, '', 0, ?)"
    else
      echo "CALL textSearch_r(?, '\"water\"', 1000, 0, 0, 1000, '$2', '$3', NULL, '', 2, 0, ?)"
    fi
  done
}
# One line per answer of a stream's output: the sorted "key:title" of its
# rows joined by blanks, or "~error SQLCODE MESSAGE".
answer_lines() {
  awk -F'\t' '
    /^call=/ { c = substr($0, 6); inrows = 0; seen[c] = 1; next }
    /^sqlcode=/ {
      split($0, f, " "); code = substr(f[1], 9)
      if (code + 0 < 0) { match($0, /QTS[0-9]+/); print c "\t~error " code " " substr($0, RSTART, RLENGTH) }
      next
    }
    /^resultset: [0-9]/ { inrows = 1; header = 1; next }
    /^resultset: none/ { inrows = 0; next }
    inrows && header { header = 0; ranked = ($1 == "RANKSCORE"); next }
    inrows && NF > 1 { print c "\t" (ranked ? $2 ":" $3 : $1 ":" $2); next }
    END { for (c in seen) print c "\t" }' "$1" |
    LC_ALL=C sort -t$'\t' -k1,1 -k2,2 |
    awk -F'\t' '$1 "" != p { if (p != "") print line; p = $1 ""; line = "" }
      $2 != "" { line = line (line == "" ? "" : " ") $2 } END { if (p != "") print line }'
}
# "N answer" per call of a host's output (N the call's line).
answer_by_call() {
  awk -F'\t' '
    /^call=/ { c = substr($0, 6); inrows = 0; seen[c] = 1; next }
    /^sqlcode=/ {
      split($0, f, " "); code = substr(f[1], 9)
      if (code + 0 < 0) { match($0, /QTS[0-9]+/); print c "\t~error " code " " substr($0, RSTART, RLENGTH) }
      next
    }
    /^resultset: [0-9]/ { inrows = 1; header = 1; next }
    /^resultset: none/ { inrows = 0; next }
    inrows && header { header = 0; ranked = ($1 == "RANKSCORE"); next }
    inrows && NF > 1 { print c "\t" (ranked ? $2 ":" $3 : $1 ":" $2); next }
    END { for (c in seen) print c "\t" }' "$1" |
    LC_ALL=C sort -t$'\t' -k1,1n -k2,2 |
    awk -F'\t' '$1 "" != p { if (p != "") print p "\t" line; p = $1 ""; line = "" }
      $2 != "" { line = line (line == "" ? "" : " ") $2 } END { if (p != "") print p "\t" line }'
}
# The state a search must show: "key:title" of every row whose body holds
# "water", sorted as the answers are.
state() {
  "$K" sql $dsn "SELECT ID, TITLE FROM DOCS WHERE BODY LIKE '%water%'" | sed '1,2d; $d' |
    awk -F'|' '{ gsub(/^ +| +$/, "", $1); gsub(/^ +| +$/, "", $2); print $1 ":" $2 }' | LC_ALL=C sort | xargs
}
# Runs "$@" (a kq5qv command) while batches of 8 calls on eight threads
# search index $id of $ixdir, one batch after another until the command
# has ended; every answer must be $old, $new or an inactive cache's error.
during() {
  local name=$1 batch=0 rc=0
  shift
  stream_calls 8 "$id" "$ixdir" >"$tmp/calls"
  : >"$tmp/stream"
  "$@" >"$tmp/cmd.out" 2>&1 &
  local pid=$!
  while kill -0 $pid 2>/dev/null; do
    batch=$((batch + 1))
    "$KQ5CALL" --dsn $dsn --threads 8 - <"$tmp/calls" 2>/dev/null | sed "s/^call=/call=$batch./" >>"$tmp/stream" || true
  done
  wait $pid || rc=$?
  echo "$rc" >"$tmp/cmd.rc"
  answer_lines "$tmp/stream" | LC_ALL=C sort | uniq -c >"$tmp/answers"
  local total=0 bad=0 n line
  while read -r n line; do
    total=$((total + n))
    case "$line" in
      "$old" | "$new" | "~error -"*" QTS7300") ;;
      *) bad=$((bad + n)); echo "  $dsn $name: $n answers: ${line:0:200}" ;;
    esac
  done <"$tmp/answers"
  check "$dsn $name: answers" "$((batch * 8)) 0" "$total $bad"
}
sql() { "$K" sql $dsn "$1" >/dev/null; }
# The answer of one search of index $id after a command.
one_answer() {
  stream_calls 1 "$id" "$ixdir" | "$KQ5CALL" --dsn $dsn - 2>/dev/null >"$tmp/one" || true
  answer_lines "$tmp/one"
}
# Rows 1..N: every third body without the word; titles name the version.
make_docs() {
  local i values=
  sql "DROP TABLE IF EXISTS DOCS"
  sql "CREATE TABLE DOCS (ID INTEGER PRIMARY KEY, TITLE VARCHAR(80), BODY VARCHAR(2000))"
  for i in $(seq 1 $N); do
    local body="row $i of the table"
    ((i % 3)) && body="$body with water and more words"
    values="$values${values:+,}($i, 'title $i', '$body')"
  done
  sql "INSERT INTO DOCS VALUES $values"
}

for dsn in KQ5SQ KQ5PG; do
  export KQ5DBDFT=$dsn
  rm -rf "$tmp/home/indices"/*
  "$KQ5QV" ENABLE DATABASE >/dev/null
  make_docs
  id=IDX ixdir=$tmp/home/indices
  "$KQ5QV" ENABLE TEXT COLUMN DOCS BODY INDEX IDX USING ID OPTIMIZE ON "(TITLE)" INCREMENTAL >"$tmp/enable" 2>&1 ||
    { cat "$tmp/enable"; exit 1; }

  # An incremental pass: titles grow (their rows move), bodies lose and
  # gain the word, rows go and come.
  old=$(state)
  sql "UPDATE DOCS SET TITLE = 'longer title of row ' || ID WHERE ID % 5 = 0"
  sql "UPDATE DOCS SET BODY = 'no more of it' WHERE ID % 7 = 1"
  sql "UPDATE DOCS SET BODY = BODY || ' water' WHERE ID % 3 = 0 AND ID % 2 = 0"
  sql "DELETE FROM DOCS WHERE ID % 11 = 4"
  sql "INSERT INTO DOCS VALUES (1001, 'new row', 'fresh water'), (1002, 'new dry row', 'none')"
  new=$(state)
  during "incremental pass" "$KQ5QV" UPDATE INDEX IDX INCREMENTAL
  check "$dsn incremental pass: status" 0 "$(cat "$tmp/cmd.rc")"
  check "$dsn after the pass" "$new" "$(one_answer)"

  # A reorganisation packs the rows the pass moved: one state.
  old=$new
  during "reorganisation" "$KQ5QV" UPDATE INDEX IDX REORG
  check "$dsn reorganisation: status" 0 "$(cat "$tmp/cmd.rc")"

  # A pass whose engine commit fails: the old state throughout and after.
  sql "UPDATE DOCS SET TITLE = 'failed ' || ID WHERE ID % 4 = 0"
  sql "UPDATE DOCS SET BODY = 'dry' WHERE ID % 13 = 2"
  new=$old
  during "failed pass" env VKT_RECORD=$tmp/rec VKT_FAIL=term LD_PRELOAD=$VKT_RECORDER "$KQ5QV" UPDATE INDEX IDX INCREMENTAL
  check "$dsn failed pass: status" 4 "$(cat "$tmp/cmd.rc")"
  check "$dsn failed pass: 7614" 1 "$(grep -c QTS7614E "$tmp/cmd.out")"
  check "$dsn after the failed pass" "$old" "$(one_answer)"

  # A rebuild takes in what the failed pass left in the log, and more.
  sql "UPDATE DOCS SET TITLE = 'rebuilt ' || ID WHERE ID % 6 = 1"
  new=$(state)
  during "rebuild" "$KQ5QV" UPDATE INDEX IDX
  check "$dsn rebuild: status" 0 "$(cat "$tmp/cmd.rc")"
  check "$dsn after the rebuild" "$new" "$(one_answer)"

  # A change that holds the pair: searches wait, then answer with the
  # inactive cache's error; a change killed half way leaves the pair
  # refused at once until a change ends whole.
  "$K" publication "$ixdir/IDX.SHM" hold 120 >"$tmp/hold" &
  hold=$!
  while ! grep -q held "$tmp/hold" 2>/dev/null; do sleep 0.05; done
  out=$(stream_calls 1 IDX "$ixdir" | KQ5QV_CACHE_WAIT_MS=300 "$KQ5CALL" --dsn $dsn - 2>/dev/null || true)
  check "$dsn held pair" 'sqlerrmc="QTS7300' "$(grep -o 'sqlerrmc="QTS7300' <<<"$out")"
  kill $hold
  wait $hold || true
  check "$dsn change killed half way" "~error -438 QTS7300" "$(one_answer)"
  "$K" publication "$ixdir/IDX.SHM" whole
  check "$dsn after the change" "$new" "$(one_answer)"

  # A rebuild that finds no room in its index directory: the old pair
  # stays in use, and the engine's cause is named.
  mnt=$tmp/small
  mkdir -p "$mnt"
  if mount -t tmpfs -o size=1m tmpfs "$mnt" 2>/dev/null; then
    "$KQ5QV" ENABLE TEXT COLUMN DOCS BODY INDEX FULL USING ID OPTIMIZE ON "(TITLE)" DIRECTORY "$mnt" \
      >"$tmp/enable" 2>&1 || { cat "$tmp/enable"; exit 1; }
    id=FULL ixdir=$mnt
    old=$(state)
    new=$old
    sql "UPDATE DOCS SET TITLE = 'unseen ' || ID WHERE ID % 2 = 0"
    avail=$(df -k --output=avail "$mnt" | tail -1)
    dd if=/dev/zero of="$mnt/filler" bs=1k count=$((avail - 4)) status=none 2>/dev/null || true
    during "full index directory" "$KQ5QV" UPDATE INDEX FULL
    check "$dsn full index directory: status" 4 "$(cat "$tmp/cmd.rc")"
    check "$dsn full index directory: cause" 1 "$(grep -c 'errno = 28' "$tmp/cmd.out")"
    rm -f "$mnt/filler"
    "$KQ5QV" DISABLE TEXT COLUMN INDEX FULL >/dev/null 2>&1 || true
    umount "$mnt"
  else
    echo "skip $dsn full index directory: no file system can be mounted here"
  fi
  mnt=

  # One host process throughout: it keeps its views and handles.
  id=IDX ixdir=$tmp/home/indices
  rm -f "$tmp/feed"
  mkfifo "$tmp/feed"
  "$KQ5CALL" --dsn $dsn --threads 4 - <"$tmp/feed" >"$tmp/host" 2>/dev/null &
  host=$!
  exec 7>"$tmp/feed"
  line=0
  : >"$tmp/expect"
  # feed N TAG: N calls, each noted with TAG (during|after) and the states.
  feed() {
    local i
    for i in $(seq "$1"); do
      line=$((line + 1))
      stream_calls $((line % 2 + 1)) IDX "$ixdir" | tail -1 >&7
      printf '%s\t%s\t%s\t%s\n' "$line" "$2" "$old" "$new" >>"$tmp/expect"
    done
  }
  # kept NAME COMMAND...: the host searches while the command runs, then
  # eight calls after it.
  kept() {
    local name=$1 rc=0
    shift
    "$@" >"$tmp/cmd.out" 2>&1 &
    local pid=$!
    while kill -0 $pid 2>/dev/null; do feed 4 during; sleep 0.05; done
    wait $pid || rc=$?
    check "$dsn kept $name: status" 0 "$rc"
    feed 8 after
  }
  # The index takes in what the table holds first.
  "$KQ5QV" UPDATE INDEX IDX INCREMENTAL >/dev/null 2>&1
  old=$(state) new=$old
  feed 8 after
  sql "UPDATE DOCS SET TITLE = 'kept ' || ID WHERE ID % 9 = 0"
  new=$(state)
  kept rebuild "$KQ5QV" UPDATE INDEX IDX
  old=$new new="~error -438 QTS7300"
  kept deactivation "$KQ5QV" DEACTIVATE INDEX IDX
  old=$new new=$(state)
  kept activation "$KQ5QV" ACTIVATE INDEX IDX
  old=$new
  sql "UPDATE DOCS SET TITLE = 'kept again ' || ID WHERE ID % 8 = 0"
  sql "UPDATE DOCS SET BODY = 'dry again' WHERE ID % 10 = 3"
  new=$(state)
  kept "incremental pass" "$KQ5QV" UPDATE INDEX IDX INCREMENTAL
  exec 7>&-
  wait $host || true
  answer_by_call "$tmp/host" >"$tmp/got"
  bad=$(join -t$'\t' <(LC_ALL=C sort -t$'\t' -k1,1 "$tmp/expect") <(LC_ALL=C sort -t$'\t' -k1,1 "$tmp/got") |
    awk -F'\t' '{ ok = ($2 == "after") ? ($5 == $4) : ($5 == $3 || $5 == $4 || $5 == "~error -438 QTS7300") }
      !ok { n++; print "  " $1 " " $2 ": " substr($5, 1, 120) > "/dev/stderr" } END { print n + 0 }')
  check "$dsn kept: calls answered" "$line" "$(wc -l <"$tmp/got")"
  check "$dsn kept: wrong or stale answers" 0 "$bad"
done
exit $((fails > 0))
