#!/usr/bin/env bash
# Combination and ranking through vktdrv: field boundaries given to build,
# distance and segment ranges, ranked results with their RankDoc entries,
# the scope of an earlier query, and frequency files.
set -euo pipefail
: "${VKTDRV:?}" "${VKT_SOURCE_DIR:?}"
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
cd "$tmp"

search() { "$VKTDRV" search k8 Q --kind 8 "$@" || true; }

mkdir k8
"$VKTDRV" build k8 Q 8 --index-type 2 --word-rule 0 --disable 0 --display N --quiet \
  --field 4:3:4:11 <<<$'1\t111 222\n2\t111 222 333 444\n3\t555 666\n4\t666 777 888\n5\t777 888! 222 999'

check "field" "status 0/0 docs=1 occs=1 rs=0x00 pi=0x80
4 9 3 100" "$(search 888@F3)"
check "outside the field" "status 0/0 docs=0 occs=0 rs=0x00 pi=0x80" "$(search 666@F3)"
check "field beyond the text" "vktdrv: field 3 of document 1 ends beyond its text" \
  "$(mkdir bad && "$VKTDRV" build bad Q 8 --quiet --field 1:3:0:9 <<<$'1\t111 222' 2>&1 >/dev/null || true)"
check "distance" "status 0/0 docs=0 occs=0 rs=0x00 pi=0x80" "$(search '888 *0 222')"
check "second segment" "status 0/0 docs=1 occs=1 rs=0x00 pi=0x80
5 10 3 100" "$(search 222@0_2)"

check "ranked or" "status 0/0 docs=4 occs=5 rs=0x00 pi=0x80
rank 5 0.813996 0 2
rank 4 0.810214 2 1
rank 1 0.752469 3 1
rank 2 0.752469 4 1" "$(search --rank 10:0x20 '222 + 777' | grep -v '^[0-9]')"
check "ranked, two best" "status 0/0 docs=2 occs=3 rs=0x00 pi=0x80
rank 5 0.813996 0 2
rank 4 0.810214 2 1" "$(search --rank 2:0x20:F '222 + 777' | grep -v '^[0-9]')"
check "rank options" "usage" "$(search --rank 2:0x200 222 2>&1 | grep -o "^usage" | head -1)"

check "scope" "scope status 0/0 docs=2 occs=2
status 0/0 docs=2 occs=2 rs=0x00 pi=0x80
1 5 3 100
2 5 3 100" "$(search --scope-query 111 222)"
check "empty scope" "scope status 0/0 docs=0 occs=0
status 0/0 docs=0 occs=0 rs=0x00 pi=0x80" "$(search --scope-query 000 222)"

search --type 3 --word 222 --word 777 --order '1 + 2' --frq q.frq >/dev/null
check "frequency records" "{1, 7, 0, 0, 1} {0, 1.0}
{2, 15, 0, 0, 1} {0, 1.0}
{4, 11, 0, 0, 1} {1, 1.0}
{5, 16, 0, 0, 2} {0, 1.0} {1, 1.0}" "$("$VKTDRV" freqfile q.frq)"

# ---- The word index, kinds 8 and 34 ------------------------------------------
words=$'1\tRed wine\n2\tred wine and bread\n3\tRED apples\n4\tapple pie stops\n5\tpie today! wine tomorrow'
for kind in 8 34; do
  mkdir "w$kind"
  "$VKTDRV" build "w$kind" Q "$kind" --index-type 2 --word-rule 0 --disable 0 --x-ngram-length 3 \
    --display N --quiet --field 4:3:6:15 <<<"$words"
  ws() { "$VKTDRV" search "w$kind" Q --kind "$kind" "$@" || true; }
  check "$kind ranked words" "status 0/0 docs=4 occs=5 rs=0x00 pi=0x80
rank 5 0.813996 0 2
rank 4 0.810214 2 1
rank 1 0.752469 3 1
rank 2 0.752469 4 1" "$(ws --rank 10:0x20 'wine + pie' | grep -v '^[0-9]')"
  check "$kind tf" "rank 1 0.690231 0 1
rank 2 0.690231 1 1
rank 5 0.689937 2 1" "$(ws --rank 10:0x30 wine | grep '^rank')"
  check "$kind word scope" "1 4 4 100
2 4 4 100" "$(ws --scope-query red wine | tail -n +3)"
  check "$kind word field" "4 9 5 100" "$(ws stops@F3 | tail -n +2)"
  check "$kind word segments" "5 10 4 100" "$(ws wine@0 | tail -n +2)"
  ws --type 3 --word wine --word pie --order '1 + 2' --frq "f$kind.frq" >/dev/null
  check "$kind word frequencies" "{1, 7, 0, 0, 1} {0, 1.0}
{2, 15, 0, 0, 1} {0, 1.0}
{4, 13, 0, 0, 1} {1, 1.0}
{5, 21, 0, 0, 2} {0, 1.0} {1, 1.0}" "$("$VKTDRV" freqfile "f$kind.frq")"
done

[ "$fails" -eq 0 ] || { echo "$fails failures"; exit 1; }
echo "ranking road: ok"
