#!/usr/bin/env bash
# Item conditions from end to end through vktdrv: one index name with a
# Full and an Item sub-index (two values of item 2 in document 4), searched
# with back-quoted item conditions (type 6) and with item records (type 4).
set -euo pipefail
: "${VKTDRV:?}" "${VKT_SOURCE_DIR:?}"
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
cd "$tmp"

opts=(--index-type 2 --word-rule 0 --disable 0 --display N --quiet)
printf '1\tred wine\n2\twhite wine\n3\twater\n4\twine\n' | "$VKTDRV" build . IX 8 "${opts[@]}"
printf '1\tN:1:12.5\tC:2:blue\tC:3:green\n2\tN:1:40\tC:2:bluish\n3\tN:1:-3\tC:2:green\n4\tC:2:blue\tC:2:navy\n' |
  "$VKTDRV" build-items . IX 8 "${opts[@]}"

docs() {  # docs QUERY: the documents a type-6 search prints, or its status
  local out
  out=$("$VKTDRV" search . IX --kind 8 --type 6 "$1" || true)
  if [[ $(head -1 <<<"$out") != "status 0/0 "* ]]; then head -1 <<<"$out"; return; fi
  tail -n +2 <<<"$out" | awk '{ print $1 }' | tr '\n' ' ' | sed 's/ $//'
}

while IFS='|' read -r query want; do
  check "$query" "$want" "$(docs "$query")"
done <<'ROWS'
`N1=[12.5,40]`|1 2
`N1=(12.5,40]`|2
`N1=[12.5,40)`|1
`N1=40`|2
`N1=[*,0)`|3
`N1=[40,12.5]`|
`N1=[*,*]`|1 2 3
`T2=blue`|1 4
`T2=BLUE`|1 4
`T2=BLUE#C`|
`T2=blu*`|1 2 4
`T2=*ee*`|3
`T2=gr??n`|3
`T2=gr?n`|
`T2=green`|3
`T3=green`|1
`T2=navy`|4
ROWS

check "hits of a text item" "status 0/0 docs=2 occs=2 rs=0x00 pi=0x80
1 1 0 100
4 1 0 100" "$("$VKTDRV" search . IX --kind 8 --type 6 '`T2=blue`')"

# Type 4: item records alone, the Item sub-index only (processed 0x40).
check "type 4 range" "status 0/0 docs=2 occs=2 rs=0x00 pi=0x40
1 1 0 100
2 1 0 100" "$("$VKTDRV" search . IX --kind 8 --type 4 --item 'N1=[0,50]' --order 1 || true)"
check "type 4 set" "status 50/391" \
  "$("$VKTDRV" search . IX --kind 8 --type 4 --item 'S1=12.5,40' --order 1 | head -1 | cut -d' ' -f1-2 || true)"
check "type 4 text" "status 0/0 docs=1 occs=1 rs=0x00 pi=0x40
4 1 0 100" "$("$VKTDRV" search . IX --kind 8 --type 4 --item 'C2=navy' --order 1 || true)"

[ "$fails" -eq 0 ] || { echo "$fails failures"; exit 1; }
echo "item search road: ok"
