#!/usr/bin/env bash
# vktdrv's file-set subcommands over the part written by hand from the layout
# tables (tests/fixtures/part/*.hex): copy, compare, move, check and key
# lookup.
set -euo pipefail
: "${VKTDRV:?}" "${VKT_FIXTURES:?}" "${VKT_SOURCE_DIR:?}"
F=$VKT_FIXTURES/part

. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"

mkdir -p "$tmp/a" "$tmp/b" "$tmp/c"
key=$("$VKTDRV" file-name "$tmp/a" IDX Full 0 0)
pos=$("$VKTDRV" file-name "$tmp/a" IDX Full 0 1)
mkdir -p "$key" "$pos"
hex2bin "$F/small_key.hex" "$key/0000"
hex2bin "$F/small_pos.hex" "$pos/0000"

check "check" "files=E block_format=0
status 0/0" "$("$VKTDRV" fileset-check "$tmp/a" IDX Full 0)"
check "check missing" "files=N block_format=0
status 0/0" "$("$VKTDRV" fileset-check "$tmp/a" IDX Full 1 || true)"

check "copy" "status 0/0" "$("$VKTDRV" fileset-copy "$tmp/a" IDX Full 0 "$tmp/b")"
check "compare copy" "headers: status 0/0
key file: equal
posting file: equal" "$("$VKTDRV" fileset-compare "$tmp/a" IDX Full 0 "$tmp/b")"

# Byte 4 (the n-gram length) differs: 18/234. The time stamp differs: equal.
cp -r "$tmp/b/IDX" "$tmp/c/"
patch "$("$VKTDRV" file-name "$tmp/c" IDX Full 0 0)/0000" 5 03
check "compare n-gram length" "headers: status 18/234" \
  "$("$VKTDRV" fileset-compare "$tmp/a" IDX Full 0 "$tmp/c" | head -1 || true)"
patch "$("$VKTDRV" file-name "$tmp/c" IDX Full 0 0)/0000" 5 02
patch "$("$VKTDRV" file-name "$tmp/c" IDX Full 0 0)/0000" 90 7f
check "compare time stamp" "headers: status 0/0
key file: equal
posting file: equal" "$("$VKTDRV" fileset-compare "$tmp/a" IDX Full 0 "$tmp/c")"

# Lookups: the two fixed keys, between them, above them.
check "lookup first" "pos=0 found=yes
entry: kind=F entry_count=0 key=300631060000 storage_kind=0 length_high=0 offset_high=0 offset_low=4 posting_length=5 last_doc=9 doc_count=2
  doc=5 positions=3,7
  doc=9 positions=1" \
  "$("$VKTDRV" part-lookup "$tmp/a" IDX Full 0 30063106)"
check "lookup second" "pos=1 found=yes" \
  "$("$VKTDRV" part-lookup "$tmp/a" IDX Full 0 41024202 | head -1)"
check "lookup between" "pos=1 found=no" \
  "$("$VKTDRV" part-lookup "$tmp/a" IDX Full 0 41020000 | head -1)"
check "lookup above" "pos=2 found=no
entry: kind=0x00 entry_count=0 key=000000000000 storage_kind=0 length_high=0 offset_high=0 offset_low=0 posting_length=0 last_doc=0 doc_count=0" \
  "$("$VKTDRV" part-lookup "$tmp/a" IDX Full 0 41024203)"

# Move into a new generation, then to another index name.
check "move" "status 0/0" "$("$VKTDRV" fileset-move "$tmp/b" IDX Full 0 "$tmp/b" IDX 2)"
check "moved" "#ullmain" "$(ls "$tmp/b/IDX")"
check "move rename" "status 0/0" "$("$VKTDRV" fileset-move "$tmp/b" IDX Full 2 "$tmp/b" NEW 0)"
check "compare moved" "headers: status 0/0
key file: equal
posting file: equal" "$("$VKTDRV" fileset-compare "$tmp/a" IDX Full 0 "$tmp/b" NEW 0)"

# A damaged copy: the readers report it.
truncate -s 1400 "$("$VKTDRV" file-name "$tmp/c" IDX Full 0 0)/0000"
check "lookup damaged" "status 16/248" \
  "$("$VKTDRV" part-lookup "$tmp/c" IDX Full 0 30063106 | head -1 || true)"

if [ "$fails" -ne 0 ]; then
  echo "$fails check(s) failed"
  exit 1
fi
echo "all file-set checks passed"
