#!/usr/bin/env bash
# Incremental indexing end to end over a generated corpus of 6,000
# documents: a base build of 1-3000, a batch addition with deletions, online
# additions with replacements and deletions (small pattern buffers, so that
# sections, level merges and the X-index merge all run), a duplicate
# refused, deletions without a session, a cancelled merge, the merge, and
# then copy, move (across file systems when /dev/shm is another one),
# rename and delete of the merged index. Verification after every step
# must report exactly the live documents the steps leave.
set -euo pipefail
: "${VKTDRV:?}" "${VKT_SOURCE_DIR:?}"
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
cd "$tmp"

awk 'BEGIN {
  srand(11)
  split("ka ri mo ne su ta po li an ve do gu", s, " ")
  for (d = 1; d <= 6000; d++) {
    line = ""
    n = 4 + int(rand() * 10)
    for (i = 0; i < n; i++) {
      w = s[1 + int(rand() * 12)] s[1 + int(rand() * 12)]
      if (rand() < 0.5) w = w s[1 + int(rand() * 12)]
      line = line (i ? " " : "") w (rand() < 0.05 ? d % 113 : "")
    }
    print d "\t" line "."
  }
}' >docs.tsv
docs() { awk -F'\t' -v lo="$1" -v hi="$2" '$1 >= lo && $1 <= hi' docs.tsv; }
state() { find IX -type f -exec md5sum {} + | sort; }
run() {  # run NAME COMMAND...: the command must succeed
  local name=$1 out rc=0
  shift
  out=$("$@") || rc=$?
  [ "$rc" -eq 0 ] || { echo "FAIL $name (exit $rc)"; echo "$out"; exit 1; }
  [ -z "$out" ] || printf '%s\n' "$out"
}
# The live documents the steps below leave, one per line, ascending.
expected() {
  awk 'BEGIN {
    for (d = 1; d <= 6000; d++) live[d] = 1
    for (d = 7; d <= 3000; d += 7) delete live[d]
    for (d = 4001; d <= 4010; d++) delete live[d]
    for (d = 5000; d <= 5009; d++) delete live[d]
    delete live[1]; delete live[2]; delete live[3]
    for (d = 100; d <= 3000; d += 100) live[d] = 1   # replaced: live again
    for (d = 1; d <= 6000; d++) if (d in live) print d
  }'
}

# 1. Base build of 1-3000 through many sections.
docs 1 3000 | run build "$VKTDRV" build "$tmp" IX 1 --pool 16384 --display N --quiet >/dev/null

# 2. Batch addition of 3001-4000, deleting every seventh document.
{
  printf 'del\t'; seq -s ' ' 7 7 3000
  docs 3001 4000
} | run add-batch "$VKTDRV" add "$tmp" IX 1 --pool 16384 --display N --quiet

# 3. Online addition: documents 100, 200, ... 3000 replaced, 4001-4500 new.
{
  for d in $(seq 100 100 3000); do printf '%d\treplaced text number %d 77777\n' "$d" "$d"; done
  docs 4001 4500
} | run add-online-1 "$VKTDRV" add "$tmp" IX 1 --mode O --doc-type 2 --pool 16384 --display N \
  --quiet

# 4. Online addition of 4501-6000, deleting 4001-4010 first; the display log
#    shows the X-index merge.
out=$({
  printf 'del\t%s\n' "$(seq -s ' ' 4001 4010)"
  docs 4501 6000
} | run add-online-2 "$VKTDRV" add "$tmp" IX 1 --mode O --pool 16384 --display D --quiet)
check "X-index merged" "yes" "$(grep -q 'Merge X_index...' <<<"$out" && echo yes || echo "no: $out")"

# 5. A new document under a live number is refused; nothing changes.
before=$(state)
rc=0
out=$(printf '10\tagain\n' | "$VKTDRV" add "$tmp" IX 1 --mode O --display N --quiet) || rc=$?
check "duplicate refused" "1 doc 10 153/1821" "$rc $(awk "NR == 1 { print \$1, \$2, \$3 }" <<<"$out")"
check "duplicate changed nothing" "$before" "$(state)"

# 6. Deletions without a session (and one cancelled).
before=$(state)
run delete-cancelled "$VKTDRV" delete-docs "$tmp" IX --term C 4 5 6 >/dev/null
check "cancelled deletion" "$before" "$(state)"
run delete-docs "$VKTDRV" delete-docs "$tmp" IX 1 2 3 $(seq 5000 5009) >/dev/null

expected >live.txt
live=$(wc -l <live.txt)
main_live=$(awk '$1 <= 3000' live.txt | wc -l)
supp_live=$((live - main_live))
out=$(run verify-before "$VKTDRV" verify "$tmp" IX --report before.rep)
check "before the merge" "main first 4 last 2999 count $((main_live - 30))
supp first 100 last 6000
status 0/0" "$(grep -E '^(main|supp|status)' <<<"$out")"
check "live documents before the merge" "$(cat live.txt)" \
  "$("$VKTDRV" verify-report before.rep | sort -n)"

# 7. A cancelled merge changes nothing; the merge folds everything in.
before=$(state)
out=$(run merge-cancel "$VKTDRV" merge "$tmp" IX --term C --display N)
check "cancelled merge" "merge 0/0 processed_index 0x80
finish C 0/0 processed_index 0x80" "$out"
check "cancelled merge changed nothing" "$before" "$(state)"
out=$(run merge "$VKTDRV" merge "$tmp" IX --display N)
check "merge" "merge 0/0 processed_index 0x80
finish G 0/0 processed_index 0x80" "$out"
check "merged parts" "Fullmain" "$(ls IX | tr '\n' ' ' | sed 's/ $//')"
out=$(run verify-after "$VKTDRV" verify "$tmp" IX --report after.rep)
check "after the merge" "main first 4 last 6000 count $live
supp first -1 last -1
status 0/0" "$(grep -E '^(main|supp|status)' <<<"$out")"
check "live documents after the merge" "$(cat live.txt)" "$("$VKTDRV" verify-report after.rep)"
check "postings hold only live documents" "$(cat live.txt)" \
  "$("$VKTDRV" dump "$tmp" IX Full main | sed -n 's/^  doc=\([0-9]*\) .*/\1/p' | sort -nu)"
check "replacement text searchable" "$(seq 100 100 3000 | tr '\n' ' ')" \
  "$("$VKTDRV" search "$tmp" IX --kind 1 --dataform 2 77777 | awk 'NR > 1 { printf "%s ", $1 }')"

# 8. Copy, move (across file systems when possible), rename, delete.
mkdir copy
out=$(run copy "$VKTDRV" copy-index "$tmp" IX "$tmp/copy")
check "copy" "copy-index 0/0 processed_index 0x80" "$out"
check "copy identical" "$(cd IX && find . -type f -exec md5sum {} + | sort)" \
  "$(cd copy/IX && find . -type f -exec md5sum {} + | sort)"
target="$tmp/moved"
if [ -d /dev/shm ] && [ -w /dev/shm ] && [ "$(stat -c %d /dev/shm)" != "$(stat -c %d "$tmp")" ]; then
  target=$(mktemp -d /dev/shm/vkt-maint-XXXXXX)
  trap 'rm -rf "$tmp" "$target"' EXIT
else
  mkdir "$target"
fi
sums=$(cd copy/IX && find . -type f -exec md5sum {} + | sort)
out=$(run move "$VKTDRV" move-index "$tmp/copy" IX "$target")
check "move" "move-index 0/0 processed_index 0x80" "$out"
check "moved identical" "$sums" "$(cd "$target/IX" && find . -type f -exec md5sum {} + | sort)"
check "source gone" "" "$(ls copy)"
out=$(run rename "$VKTDRV" rename-index "$target" IX RENAMED)
check "rename" "rename-index 0/0 processed_index 0x80" "$out"
rc=0
out=$("$VKTDRV" rename-index "$tmp" IX IX) || rc=$?
check "rename onto itself" "1 rename-index 140/2313" "$rc $(awk "{ print \$1, \$2 }" <<<"$out")"
out=$(run verify-moved "$VKTDRV" verify "$target" RENAMED)
check "moved and renamed index verifies" "main first 4 last 6000 count $live" \
  "$(grep '^main' <<<"$out")"
out=$(run delete "$VKTDRV" delete-index "$target" RENAMED)
check "delete" "delete-index 0/0 processed_index 0x80" "$out"
check "deleted" "" "$(ls "$target")"

[ "$fails" -eq 0 ] || { echo "$fails failures"; exit 1; }
echo "incremental corpus: ok"
