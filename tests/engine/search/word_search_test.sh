#!/usr/bin/env bash
# Word search through vktdrv: the five-document word index with the
# stop-word list "and", built as kind 8 and as kind 34, prints the same
# hits for words, cases, phrases, masks, stems and stop words.
set -euo pipefail
: "${VKTDRV:?}" "${VKT_SOURCE_DIR:?}"
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
cd "$tmp"

docs=$'1\tRed wine\n2\tred wine and bread\n3\tRED apples\n4\tapple pie stops\n5\tpie today! wine tomorrow'
echo and >stop.txt

# query, then the expected lines after the status line ("|" between lines).
rows=(
  'wine|1 4 4 100|2 4 4 100|5 10 4 100'
  'red|1 1 3 100|2 1 3 100|3 1 3 100'
  'red#C|2 1 3 100'
  'RED#C|3 1 3 100'
  'Red#C|1 1 3 100'
  '"red wine"|1 1 7 100|2 1 7 100'
  '"red wine"#C|2 1 7 100'
  '"wine red"'
  'appl*|3 4 6 100|4 1 5 100'
  'a?ple|4 1 5 100'
  '*ples|3 4 6 100'
  'stopped%STEM|4 9 5 100'
  'red * wine|1 1 3 100|1 4 4 100|2 1 3 100|2 4 4 100'
  'wine - red|5 10 4 100'
)
for kind in 8 34; do
  mkdir "k$kind"
  "$VKTDRV" build "k$kind" W "$kind" --index-type 2 --x-ngram-length 3 --word-rule 0 --disable 0 \
    --stop stop.txt --display N --quiet <<<"$docs"
  for row in "${rows[@]}"; do
    query=${row%%|*}
    want=""
    [ "$query" != "$row" ] && want=$(tr '|' '\n' <<<"${row#*|}")
    got=$("$VKTDRV" search "k$kind" W --kind "$kind" "$query" | tail -n +2)
    check "$kind $query" "$want" "$got"
  done
  check "$kind and" "status 0/0 docs=0 occs=0 rs=0x02 pi=0x80" \
    "$("$VKTDRV" search "k$kind" W --kind "$kind" and)"
  check "$kind and * wine" "status 0/0 docs=3 occs=3 rs=0x02 pi=0x80
1 4 4 100
2 4 4 100
5 10 4 100" "$("$VKTDRV" search "k$kind" W --kind "$kind" 'and * wine')"
done
[ "$fails" -eq 0 ] || { echo "$fails failures"; exit 1; }
echo "word search: ok"
