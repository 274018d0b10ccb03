#!/usr/bin/env bash
# vktdrv cnet-msg, cnet-files and cnet-lock: thesaurus messages, the
# dictionary files in readable form, and dictionary locks held by separate
# processes against each other.
set -euo pipefail
: "${VKTDRV:?}" "${VKT_SOURCE_DIR:?}"
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"

check "msg 567/1" "vktC567E: Error: Input file error.  REASON: Empty definition." \
  "$("$VKTDRV" cnet-msg 34 567 1)"
check "msg 516" "vktC516E: Error: Rename error.  From: a  To: b  errcode = 360" \
  "$("$VKTDRV" cnet-msg 6 516 360 -1 a -2 b)"
check "msg 567/2" "vktC567E: Error: Input file error.  REASON: line 4: Syntax of the block head." \
  "$("$VKTDRV" cnet-msg 6 567 2 -l 4)"

# The fixture dictionary, file by file.
fixture=$VKT_FIXTURES/thesaurus/two_words.hex
mkdir "$tmp/dict"
for ext in wdf wdv grf grv; do
  awk -v want="@file $ext" '$0 == want { on = 1; next } /^@file/ { on = 0 } on' "$fixture" >"$tmp/$ext.hex"
  hex2bin "$tmp/$ext.hex" "$tmp/dict/two.$ext"
done
check "cnet-files" "header
  magic CNET
  version 256
  word_count 2
  group_count 1
  deleted_words 0
  deleted_groups 0
  max_word_groups 1
  max_word_relations 1
  max_group_members 1
  max_group_relations 1
  codepage 34
word 0
  offset 0
  length 2
  relation_count 1
  group_count 1
  flags 0x00
  text 6162
  group 0
  relation word 1 strength 50 code 3 130 (kind 5 n 3)
word 1
  offset 16
  length 5
  relation_count 0
  group_count 1
  flags 0x00
  text 6364656667
  group 0
group 0
  offset 0
  length 16
  member_count 1
  relation_count 1
  flags 0x00
  head 3 2 (kind 2 n 0)
  entry word 0 strength 100 code 255 0 (kind 0 n 0)
  entry word 1 strength 50 code 3 130 (kind 5 n 3)" "$("$VKTDRV" cnet-files two "$tmp/dict")"
patch "$tmp/dict/two.wdf" 7 01
check "cnet-files version 1" "status 542/314
vktC542E: Error: Dictionary version error." "$("$VKTDRV" cnet-files two "$tmp/dict" || true)"

# Starts "cnet-lock ARGS" in the background and waits until it holds its
# lock; its pid is in $held.
hold() {
  local err=$tmp/hold.$RANDOM
  "$VKTDRV" cnet-lock "$@" >"$err.out" 2>"$err" &
  held=$!
  for _ in $(seq 200); do
    grep -q '^locked' "$err" 2>/dev/null && return 0
    sleep 0.02
  done
  echo "FAIL hold $*: never locked"; fails=$((fails + 1))
}
stamp='[A-Z][a-z][a-z] [A-Z][a-z][a-z] [0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] [0-9]{4}: '

# The lock checks wait in real time (a holder keeps its lock for seconds):
# each group below runs in a directory of its own, all groups at once, and
# reports its failures.

# Writers exclude each other at once.
writers() {
  local d=$tmp/writers
  mkdir "$d"
  hold dict "$d" 1 2
  check "second writer" "status 531/802
vktC531E: Error: Locked.  Try again.  errcode = 802" "$("$VKTDRV" cnet-lock dict "$d" 1 0 2>/dev/null || true)"
  wait "$held"
}

# Readers need the completeness marker; the swap lock makes .lk1 and the
# marker with exactly their four bytes. The swap waits for a reader that
# leaves after 3 seconds (real time): the countdown starts at 15 and counts
# down a second a cycle for as long as the reader stays (about three
# cycles; more on a loaded machine).
swap() {
  local d=$tmp/swap
  mkdir "$d"
  check "reader without .lk3" "status 543/820
vktC543E: Error: Dictionary does not exist." "$("$VKTDRV" cnet-lock dict "$d" 4 0 2>/dev/null || true)"
  "$VKTDRV" cnet-lock dict "$d" 2 0 -o 0 >/dev/null 2>&1
  check ".lk3" "434c3033" "$(od -An -tx1 "$d/dict.lk3" | tr -d ' \n')"
  check ".lk1" "434c3031" "$(od -An -tx1 "$d/dict.lk1" | tr -d ' \n')"
  hold dict "$d" 4 3
  sleep 0.3
  local out countdown shape seconds want=15 descent=yes
  out=$("$VKTDRV" cnet-lock dict "$d" 2 0 -o 2 2>/dev/null | tr '\r' '~' | sed -E "s/$stamp/STAMP: /")
  wait "$held"
  countdown=$(sed -n 3p <<<"$out")
  shape=$(sed -E 's/ {10}[0-9]+sec {10}~//g' <<<"$countdown")
  check "swap wait" "
STAMP: Waiting to lock the dictionary...

STAMP: Locked.
status 0/0" "$(sed "3s/.*/$shape/" <<<"$out")"
  seconds=$(grep -oE '[0-9]+sec' <<<"$countdown" | tr -d sec | tr '\n' ' ')
  for s in $seconds; do
    [ "$s" -eq "$want" ] || descent="no: $seconds"
    want=$((want - 1))
  done
  [ -n "$seconds" ] || descent="no countdown: $out"
  check "swap countdown from 15 down" "yes" "$descent"
}

# The deletion gives up on a reader that stays longer than its 3 seconds,
# and once it has the locks removes them all.
deletion() {
  local d=$tmp/deletion
  mkdir "$d"
  "$VKTDRV" cnet-lock dict "$d" 2 0 -o 0 >/dev/null 2>&1
  hold dict "$d" 4 5
  check "deletion against a reader" "status 531/817
vktC531E: Error: Locked.  Try again.  errcode = 817" "$("$VKTDRV" cnet-lock dict "$d" 3 0 2>/dev/null || true)"
  wait "$held"
  "$VKTDRV" cnet-lock dict "$d" 3 0 >/dev/null 2>&1
  check "after release 3" "" "$(ls "$d")"
}

# A directory pair takes no locks: two writers run side by side.
pair() {
  mkdir "$tmp/a" "$tmp/b"
  local pair="$tmp/a"$'\t'"$tmp/b"
  hold dict "$pair" 1 2
  check "pair writer" "status 0/0" "$("$VKTDRV" cnet-lock dict "$pair" 1 0 2>/dev/null | head -1)"
  wait "$held"
  check "pair files" "" "$(find "$tmp/a" "$tmp/b" -name '*.lk*')"
}

groups=(writers swap deletion pair)
pids=()
for g in "${groups[@]}"; do
  (fails=0; "$g"; exit "$fails") >"$tmp/$g.log" 2>&1 &
  pids+=($!)
done
for i in "${!groups[@]}"; do
  rc=0
  wait "${pids[$i]}" || rc=$?
  cat "$tmp/${groups[$i]}.log"
  fails=$((fails + rc))
done

[ "$fails" -eq 0 ] || { echo "$fails failures"; exit 1; }
echo "cnet: ok"
