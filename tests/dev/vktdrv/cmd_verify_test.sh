#!/usr/bin/env bash
# vktdrv verify over the part written by hand from the layout tables
# (tests/fixtures/part/*.hex): a part with a word but no X-index, the same
# part with its word left out of the X-index, and a patched key entry.
set -euo pipefail
: "${VKTDRV:?}" "${VKT_FIXTURES:?}" "${VKT_SOURCE_DIR:?}"
F=$VKT_FIXTURES/part
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"

key=$("$VKTDRV" file-name "$tmp" IDX Full 0 0)
pos=$("$VKTDRV" file-name "$tmp" IDX Full 0 1)
mkdir -p "$key" "$pos"
hex2bin "$F/small_key.hex" "$key/0000"
hex2bin "$F/small_pos.hex" "$pos/0000"
xkey=$("$VKTDRV" file-name "$tmp" IDX Full 0 0 -s 1)

# The word "abcdefg" is X-eligible (x_class 0), and there is no X-index.
rc=0
out=$("$VKTDRV" verify "$tmp" IDX) || rc=$?
check "X-index missing" "1 status 16/430" "$rc $(grep '^status' <<<"$out")"
check "X-index named" "yes" "$(grep -qF "$xkey" <<<"$out" && echo yes || echo "no: $out")"

# x_class 0x62 (the class byte of the word's first unit, "ab") and one
# variable key left out: no X-index needed.
patch "$key/0000" 19 62
patch "$key/0000" 79 01
check "valid" "tag V4_0
main first 5 last 9 count 2
supp first -1 last -1
processed_index 0x80
status 0/0" "$("$VKTDRV" verify "$tmp" IDX --report "$tmp/docs")"
check "report" "5
9" "$("$VKTDRV" verify-report "$tmp/docs")"

# The display log: the phase lines in order.
disp=$("$VKTDRV" verify "$tmp" IDX --display | tr '\r' '\n' | grep -o 'Verify primary index...\|100%\|End' | tr '\n' ' ')
check "display" "Verify primary index... 100% End " "$disp"

# The item sub-index does not exist: 20/0 with its bit.
check "item" "processed_index 0x40
status 20/0" "$("$VKTDRV" verify "$tmp" IDX --sub item | sed -n '4,5p' || true)"

# The first fixed key's last document (byte 1319) says 8 instead of 9.
patch "$key/0000" 1319 08
check "patched key entry" "status 16/445" "$("$VKTDRV" verify "$tmp" IDX | grep '^status' || true)"

# A damaged deleted-document list: documents 1, 2, 3 deleted, then the
# list's second number made 1 (repeated), its third 0 (descending) or 6
# (above every document of the part). The verification and a search fail
# naming the list, instead of showing document 2 again.
mkdir "$tmp/del"
printf '%d\tab cd\n' 1 2 3 4 5 | "$VKTDRV" build "$tmp/del" IX 8 --display N --quiet
"$VKTDRV" delete-docs "$tmp/del" IX 1 2 3 >/dev/null
list=$("$VKTDRV" file-name "$tmp/del" IX Full 0 8)
check "deleted list" "main first 4 last 5 count 2" "$("$VKTDRV" verify "$tmp/del" IX | grep '^main')"
cp "$list/0000" "$tmp/del.good"
for row in "39 01 repeated" "43 00 descending" "43 06 above"; do
  set -- $row
  cp "$tmp/del.good" "$list/0000"
  patch "$list/0000" "$1" "$2"
  check "$3: verify" "status 16/3454
file $list" "$("$VKTDRV" verify "$tmp/del" IX | grep -E '^(status|file)' || true)"
  check "$3: search" "status 16/3454" \
    "$("$VKTDRV" search "$tmp/del" IX --kind 8 ab | head -1 | cut -d' ' -f1-2 || true)"
done

[ "$fails" -eq 0 ] || exit 1
echo "all passed"
