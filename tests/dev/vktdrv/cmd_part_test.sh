#!/usr/bin/env bash
# vktdrv's part subcommands over a part written by hand from the layout
# tables (tests/fixtures/part/*.hex), the code subcommands against the worked
# examples, index file names, and damaged part files.
set -euo pipefail
: "${VKTDRV:?}" "${VKT_FIXTURES:?}" "${VKT_SOURCE_DIR:?}"
F=$VKT_FIXTURES/part

. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"

# --- codes: the worked examples ------------------------------------------------
check "nibble 5 3" "53" "$("$VKTDRV" nibble 5 3)"
check "nibble 20 3" "01 43" "$("$VKTDRV" nibble 20 3)"
check "nibble 1 20" "10 14" "$("$VKTDRV" nibble 1 20)"
check "nibble 300 1" "00 12 c1" "$("$VKTDRV" nibble 300 1)"
check "nibble-decode" "a=300 b=1 bytes=3
a=5 b=3 bytes=1" "$("$VKTDRV" nibble-decode 00 12 c1 53)"
check "gap" "ff
80 40
40 40 00
10 10 00 00 00" "$("$VKTDRV" gap 63 64 16384 268435456)"
check "gap-decode" "value=63 bytes=1
value=64 bytes=2
value=16384 bytes=3
value=268435456 bytes=5" "$("$VKTDRV" gap-decode ff 8040 404000 1010000000)"
check "incomplete pair" "a=5 b=3 bytes=1
incomplete pair at byte 1" "$("$VKTDRV" nibble-decode 53 00 12 || true)"
check "pair out of range" "1" "$("$VKTDRV" nibble 2147483648 1 2>/dev/null; echo $?)"

# --- file names ----------------------------------------------------------------
check "key file" "ix/IDX/Fullmain/vkt.KEY" "$("$VKTDRV" file-name ix IDX Full 0 0)"
check "new deleted-list directory" "ix/IDX/#ulldel" "$("$VKTDRV" file-name ix IDX Full 0 0x68)"
check "root" "/IDX/Fullmain/vkt.KEY" "$("$VKTDRV" file-name / IDX Full 0 0)"
check "old supp posting file" "ix/IDX/%ullsupp/vkt.POS" "$("$VKTDRV" file-name ix IDX Full 5 1)"
check "level file" "ix/IDX.K99" "$("$VKTDRV" file-name ix IDX Full 127 0)"
check "second directory" "d2/IDX/Itemmain/vkt.MEY" \
  "$("$VKTDRV" file-name d1 IDX Item 0 0 -2 d2 -c YN)"
check "selector 1" "ix/IDX/Fullmain/vkt.QOS" "$("$VKTDRV" file-name ix IDX Full 0 1 -s 1)"
check "no such file" "status 17/243" "$("$VKTDRV" file-name ix IDX Full 0 0x15 | head -1 || true)"
check "name too long" "status 35/242" \
  "$("$VKTDRV" file-name "$(printf 'd%.0s' {1..2070})" IDX Full 0 0 | head -1 || true)"

# --- the part written from the fixtures -------------------------------------------
key=$("$VKTDRV" file-name "$tmp" IDX Full 0 0)
pos=$("$VKTDRV" file-name "$tmp" IDX Full 0 1)
mkdir -p "$key" "$pos"
hex2bin "$F/small_key.hex" "$key/0000"
hex2bin "$F/small_pos.hex" "$pos/0000"
check "key file size" "1440" "$(stat -c %s "$key/0000")"
check "tag at offset 0 of vkt.KEY/0000" "V4_0" "$(head -c 4 "$key/0000")"

check "part-header" "$(cat "$F/small_header.txt")" "$("$VKTDRV" part-header "$key")"
check "part-keys" "$(cat "$F/small_keys.txt")" "$("$VKTDRV" part-keys "$key")"
check "part-dir" "$(cat "$F/small_dir.txt")" "$("$VKTDRV" part-dir "$key")"
check "part-postings" "$(cat "$F/small_postings.txt")" "$("$VKTDRV" part-postings "$key" "$pos")"

# A section at a base offset inside a larger file reads the same.
{ head -c 100 /dev/zero; cat "$key/0000"; } >"$tmp/section"
check "part-keys at a base offset" "$(cat "$F/small_keys.txt")" \
  "$("$VKTDRV" part-keys "$tmp/section" 100)"

# --- damaged files give a status ----------------------------------------------------
cp "$key/0000" "$tmp/cut"
truncate -s 1430 "$tmp/cut"
check "truncated directory" "status 16/248" "$("$VKTDRV" part-dir "$tmp/cut" | head -1 || true)"
check "truncated key area" "status 16/248" "$("$VKTDRV" part-keys "$tmp/cut" | head -1 || true)"
truncate -s 1000 "$tmp/cut"
check "truncated header" "1" "$("$VKTDRV" part-header "$tmp/cut" >/dev/null 2>&1; echo $?)"

cp "$key/0000" "$tmp/count"
patch "$tmp/count" $((1296 + 2 * 28 + 1)) ff  # the 'V' head claims 255 entries
check "huge continuation count" "entry 2: damaged
status 16/244" "$("$VKTDRV" part-keys "$tmp/count" | grep -v '^entry [01]:' | head -2 || true)"

cp "$key/0000" "$tmp/rows"
patch "$tmp/rows" 64 7f  # dir_rows 0x7f000002
check "huge row count" "status 16/248" "$("$VKTDRV" part-dir "$tmp/rows" | head -1 || true)"

cp "$key/0000" "$tmp/cont"
patch "$tmp/cont" $((1296 + 3 * 28 + 5)) 33  # total length 51 in a two-entry key
check "continuation length" "status 16/246" \
  "$("$VKTDRV" part-keys "$tmp/cont" | grep '^status' || true)"

cp "$pos/0000" "$tmp/post"
patch "$tmp/post" 4 6f  # the first pair claims 15 position bytes
check "damaged posting list" "status 16/249" \
  "$("$VKTDRV" part-postings "$key" "$tmp/post" | grep '^status' || true)"
truncate -s 12 "$tmp/post"
check "posting file cut short" "1" "$("$VKTDRV" part-postings "$key" "$tmp/post" >/dev/null 2>&1; echo $?)"

if [ "$fails" -ne 0 ]; then
  echo "$fails check(s) failed"
  exit 1
fi
echo "all part checks passed"
