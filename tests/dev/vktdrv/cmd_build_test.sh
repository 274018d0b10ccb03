#!/usr/bin/env bash
# vktdrv's creation subcommands: build, build-items, patterns and dump, run
# as a user would, with the files and postings they leave.
set -euo pipefail
: "${VKTDRV:?}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
fails=0

check() {
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") || true
    fails=$((fails + 1))
  fi
}

# --- patterns: kind 8, folded text ------------------------------------------
check "patterns" "V code=1 doc=1 pos=1 flag=1 key=410342030000
V code=1 doc=1 pos=3 flag=1 key=430344030000
pending doc=1 last=4 count=4
startpos 4" "$("$VKTDRV" patterns 8 "ab cd" --disable 1)"

# --- build: every export's status, the files, the postings of "bb" -------------
mkdir ix
out=$(printf '5\taa bb cc bb\n9\tbb\n' | "$VKTDRV" build ix IDX 8 --display N)
check "build statuses" "init 0/0
currmaxdoc -1
doc 5 0/0
startpos 8
doc 9 0/0
startpos 2
last 0/0
term G 0/0" "$out"
check "files" "ix/IDX/Fullmain/vkt.KEY/0000
ix/IDX/Fullmain/vkt.LEY/0000
ix/IDX/Fullmain/vkt.POS/0000
ix/IDX/Fullmain/vkt.QOS/0000" "$(find ix -type f | sort)"
dump=$("$VKTDRV" dump ix IDX)
check "postings of bb" "entry 1: kind=V key_bytes=42024202 offset=6 length=5 last_doc=9 doc_count=2
  doc=5 gap=6 bytes=2 positions=3,7
  doc=9 gap=4 bytes=1 positions=1" "$(grep -A2 '^entry 1:' <<<"$dump")"
check "header" "v_keys=3
doc_count=2" "$(grep -E '^(v_keys|doc_count)=' <<<"$dump")"

# --- dump of a damaged key file: a posting length of 8 GB is refused against
# the posting file's size before any buffer grows (the memory limit makes a
# buffer of that size fail at once instead of filling for minutes) ----------
cp -r ix/IDX ix/BAD
# entry 1 ("bb") at 1296 + 28: length_high 1 (byte 9), length 0xffffffff (16-19)
printf '\x01' | dd of=ix/BAD/Fullmain/vkt.KEY/0000 bs=1 seek=$((1296 + 28 + 9)) conv=notrunc status=none
printf '\xff\xff\xff\xff' | dd of=ix/BAD/Fullmain/vkt.KEY/0000 bs=1 seek=$((1296 + 28 + 16)) conv=notrunc status=none
bad=$( (ulimit -v 1000000; "$VKTDRV" dump ix BAD 2>&1 >/dev/null; echo "exit $?") )
check "damaged length" "vktdrv: ix/BAD/Fullmain/vkt.POS: 8589934591 bytes at 6 lie beyond the end (13)
exit 1" "$bad"
rm -r ix/BAD

# --- dump of a block-format part: the postings through the index object ------
mkdir bx
printf '5\taa bb cc bb\n9\tbb\n' | "$VKTDRV" build bx IDX 8 --block-threshold 1 --display N --quiet
dump=$("$VKTDRV" dump bx IDX 2>&1)
check "block postings of bb" "entry 1: kind=V key_bytes=42024202
  doc=5 positions=3,7
  doc=9 positions=1" "$(grep -A2 '^entry 1:' <<<"$dump" | sed 's/ offset=.*//')"
check "block format named" "# bx/IDX/vkt.PSB (block format)" "$(grep '^# ' <<<"$dump" | tail -1)"
check "block keys" "3" "$(grep -c '^entry' <<<"$dump")"

# --- a failing document: its status, and the directory as before -------------
out=$(printf '5\taa\n4\tbb\n' | "$VKTDRV" build ix NEW 8 --display N || true)
check "descending numbers" "doc 4 15/1820  Document numbers must be in ascending order. errcode = 1820" \
  "$(grep '^doc 4' <<<"$out")"
check "nothing of NEW" "IDX" "$(ls ix)"

# --- cancel --------------------------------------------------------------------
before=$(find ix | sort)
printf '1\tzz\n' | "$VKTDRV" build ix IDX 8 --display N --term C >/dev/null
check "cancel" "$before" "$(find ix | sort)"

# --- the item sub-index beside the text -----------------------------------------
sum=$(cat ix/IDX/Fullmain/*/0000 | md5sum)
printf '5\tN:3:1.0\tN:300:-2.0\tC:1:abc\n' | "$VKTDRV" build-items ix IDX 8 --display N >/dev/null
check "both sub-indexes" "Fullmain
Itemmain" "$(ls ix/IDX)"
check "Full unchanged" "$sum" "$(cat ix/IDX/Fullmain/*/0000 | md5sum)"
check "item keys" "key_bytes=031fbff0
key_bytes=811f2c3fffffffffffffff00" \
  "$("$VKTDRV" dump ix IDX Item | grep -o 'key_bytes=[0-9a-f]*1f[0-9a-f]*')"

# --- the display log -------------------------------------------------------------
log=$(printf '1\tab\n' | "$VKTDRV" build ix LOG 8 --quiet)
grep -q "Full Start..." <<<"$log" || { echo "FAIL display log start"; fails=$((fails + 1)); }
grep -q "Flush <DOC :     1>< 1M>" <<<"$log" || { echo "FAIL display log flush"; fails=$((fails + 1)); }

# --- many sections: a small pool merges full levels, the display log shows
# the merges, the work directory is left empty and the index verifies ------
mkdir work
log=$(awk 'BEGIN { for (i = 0; i < 1000; i++) printf "%d\tw%d x%d y%d z%d\n", i, i % 97, i % 31, i % 7, i }' |
  "$VKTDRV" build ix MANY 8 --pool 8192 --display D --wrkdir work --quiet | tr '\r' '\n')
check "level merge" "Full Level 1 Merge start  60 sections ... " \
  "$(grep -o 'Full Level 1 Merge start  60 sections ... ' <<<"$log" | head -1)"
check "merge progress" "yes" "$(grep -q '^          100%' <<<"$log" && echo yes || echo no)"
check "work directory" "" "$(ls work)"
check "verify" "main first 0 last 999 count 1000
status 0/0" "$("$VKTDRV" verify ix MANY | grep -E '^(main|status)')"

# --- block format: a part above the block threshold (1 MB: every part), from
# many sections, then an addition merged into it in place; it verifies and a
# search finds what it finds in the sequential index of the same documents --
gen() { for i in $(seq "$1" "$2"); do printf '%d\tファイル%d の変更 と 削除 %d 番\n' "$i" $((i % 13)) $((i % 7)); done; }
mkdir blk seq
gen 0 599 | "$VKTDRV" build blk IDX 34 --pool 8192 --block-threshold 1 --display N --quiet
{ printf 'del\t5\n'; gen 600 999; } | "$VKTDRV" add blk IDX 34 --pool 8192 --block-threshold 1 --display N --quiet
check "block files" "Fulldel Fullmain Fullsupp vkt.PLF vkt.PND vkt.PSB" "$(ls blk/IDX | tr '\n' ' ' | sed 's/ $//')"
"$VKTDRV" merge blk IDX --display N >/dev/null
check "merged in place" "Fullmain vkt.PLF vkt.PND vkt.PSB" "$(ls blk/IDX | tr '\n' ' ' | sed 's/ $//')"
check "block verify" "main first 0 last 999 count 999
status 0/0" "$("$VKTDRV" verify blk IDX | grep -E '^(main|status)')"
{ gen 0 4; gen 6 999; } | "$VKTDRV" build seq IDX 34 --block-threshold 0 --display N --quiet
for q in ファイル 変更 ファイル3; do
  check "search $q" "$("$VKTDRV" search seq IDX --kind 34 --res count "$q" | head -1)" \
    "$("$VKTDRV" search blk IDX --kind 34 --res count "$q" | head -1)"
done
# The dump of the merged block part lists the keys and postings of the
# sequential part of the same documents.
postings() { "$VKTDRV" dump "$1" IDX | sed -n 's/^\(entry [0-9]*: kind=. key_bytes=[0-9a-f]*\).*/\1/p; s/^  doc=\([0-9]*\) .*positions=/  doc=\1 positions=/p'; }
seq_postings=$(postings seq)
check "block dump as sequential" "$seq_postings" "$(postings blk)"
check "dump has postings" "yes" "$([ "$(grep -c '^  doc=' <<<"$seq_postings")" -gt 1000 ] && echo yes || echo no)"

[ "$fails" -eq 0 ] && echo "all passed"
exit "$fails"
