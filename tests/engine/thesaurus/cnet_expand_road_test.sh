#!/usr/bin/env bash
# The expansion of a search condition through vktdrv: the new terms with
# their weights, the new expression, and a refusal.
set -euo pipefail
: "${VKTDRV:?}" "${VKT_SOURCE_DIR:?}"
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
cd "$tmp"

mkdir d
printf ':WORDS:SYNONYM\ncar\nautomobile\nauto\n:WORDS\nblue\n.RELATED_TO azure :50\n' > defs.txt
"$VKTDRV" cnet-regist D d defs.txt 6 -q >/dev/null

check "car and red" "term 1 weight 100 depth 0 parent -1 CAR
term 2 weight 100 depth 0 parent -1 RED
term 3 weight 100 depth 1 parent 0 AUTO
term 4 weight 100 depth 1 parent 0 AUTOMOBILE
order '( 1 + 3 + 4 ) * 2 '
count 4 flag 0
status 0/0" "$("$VKTDRV" cnet-expand D d '"car" * "red"')"

# Words with their weights (type 3), and the lookup options of cnet-refer.
check "weights, one result a term" "term 1 weight 100 depth 0 parent -1 car
term 2 weight 40 depth 0 parent -1 blue
term 3 weight 100 depth 1 parent 0 AUTO
term 4 weight 20 depth 1 parent 1 AZURE
order '( 1 + 3 ) + ( 2 + 4 )'
count 4 flag 1
status 0/0" "$("$VKTDRV" cnet-expand D d --type 3 --word car --word blue,weight=40 --order '1 + 2' --max 1)"

out=$("$VKTDRV" cnet-expand D d '"car"' --max 65 || true)
check "maximum 65" "status 503/605" "$(head -1 <<<"$out")"
# The code page is the dictionary's unless --kind gives it.
out=$("$VKTDRV" cnet-expand D nowhere --kind 6 '"car"' || true)
check "no dictionary" "status 543/601" "$(head -1 <<<"$out")"

[ "$fails" -eq 0 ] || { echo "$fails failures"; exit 1; }
echo "cnet-expand: ok"
