#!/usr/bin/env bash
# Similarity terms over stop words: a term whose candidates are all stop
# keys (the whole-term set alone, or with other sets) matches every
# document and is ignorable, as the exact stop word is; the AND with
# another word then finds that word's documents.
set -euo pipefail
: "${VKTDRV:?}" "${VKT_SOURCE_DIR:?}"
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
cd "$tmp"

docs=$'1\tinformation retrieval\n2\tother text\n3\tplain words'
printf 'information\n' >one.txt
printf 'information\nother\n' >two.txt

# stop list|query|the hits' documents, blank-separated.
rows=(
  'one|"information" * "other"|2'
  'one|"informaton"%80 * "other"|2'
  'one|"information"%80 * "other"|2'
  'one|"informaton"%80 * "plain"|3'
  'one|"informaton"%80 + "other"|2'
  'one|"informaton"%80 * "retrieval"|1'
  'one|"informaton retrieval"%80|1'
  'one|"informaton"%80 - "text"|1 3'
  'two|"information" * "other" * "text"|2'
  'two|"informaton"%80 * "other"%80 * "text"|2'
  'two|"information"%80 * "other"%80 * "text"|2'
)
for list in one two; do
  mkdir "$list"
  "$VKTDRV" build "$list" T 8 --index-type 2 --x-ngram-length 2 --disable 0 --stop "$list.txt" \
    --display N --quiet <<<"$docs"
done
for row in "${rows[@]}"; do
  IFS='|' read -r list query want <<<"$row"
  got=$("$VKTDRV" search "$list" T --kind 8 "$query" | tail -n +2 | awk '{ print $1 }' | sort -un | xargs)
  check "$list $query" "$want" "$got"
done
exit $((fails > 0))
