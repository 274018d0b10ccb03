#!/usr/bin/env bash
# vktdrv aimai: the candidates, the sets and the chains of a similarity
# term on a one-document index, and the stage labels in their order.
set -euo pipefail
: "${VKTDRV:?}" "${VKT_SOURCE_DIR:?}"
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"

printf '1\tinformation retrieval\n' | "$VKTDRV" build "$tmp" T 8 --x-ngram-length 3 --disable 0 --quiet >/dev/null
out=$("$VKTDRV" aimai "$tmp" T 'informaton%80')
check "candidates" 'candidate kind=0 word="information" before=0 end=8 range=[0,8) after=3 weight=800 length=11' \
  "$(grep '^candidate' <<<"$out")"
check "sets" 'set 0 Y kind=0 range=[0,8) members=1 partners=-1..-1 left-out=0' "$(grep '^set' <<<"$out")"
check "chain" 'chain head set 0 at 1: weight 800, similarity 80' "$(grep '^chain' <<<"$out")"
check "hit" '1 1 11 80' "$(tail -1 <<<"$out")"
check "stages" 'Start of AimaiMix
After AimaiLoopX   
After 1st AimaiLoop
After koohoing
End of Aimai-mix' "$(grep -E '^(Start|After|End)' <<<"$out")"
out=$("$VKTDRV" aimai "$tmp" T 'information%80')
check "whole-term set" 'whole-term set range=[0,11) members=1' "$(grep '^whole' <<<"$out")"
check "whole-term hit" '1 1 11 100' "$(tail -1 <<<"$out")"
# Kind 34: the candidate word as text; under the start option a head off
# a word start is refused.
mkdir "$tmp/k34"
printf '1\t대한국인 alpha\n' | "$VKTDRV" build "$tmp/k34" T 34 --x-ngram-length 3 --quiet >/dev/null
out=$("$VKTDRV" aimai "$tmp/k34" T '한국인alpha%80/S' --kind 34)
check "kind-34 candidate" 'candidate kind=0 word="alpha" before=0 end=5 range=[3,8) after=0 weight=500 length=5' \
  "$(grep '^candidate' <<<"$out")"
check "no word start" 'chain head set 0 at 2: no word start
chain head set 1 at 3: no word start' "$(grep '^chain' <<<"$out")"
if [ "$fails" -ne 0 ]; then
  echo "$fails aimai checks failed"
  exit 1
fi
echo "all aimai checks passed"
