#!/usr/bin/env bash
# vktdrv build, verify, info and the stop-word commands over a generated
# corpus of 20,000 documents with the stop words "the" and "a": the report
# lists every document ascending, the table file has the layout written by
# hand in tests/fixtures/stop/the_a.hex, "the" is one key without postings;
# a patched key entry and a removed X-index file are found.
set -euo pipefail
: "${VKTDRV:?}" "${VKT_FIXTURES:?}" "${VKT_SOURCE_DIR:?}"
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"

cd "$tmp"
printf 'the\na\n' >stop.txt
awk 'BEGIN {
  srand(7)
  split("the a cat dog bird fish tree house river stone light dark quick slow red blue green apple north south", w, " ")
  for (d = 1; d <= 20000; d++) {
    line = ""
    n = 5 + int(rand() * 12)
    for (i = 0; i < n; i++) line = line (i ? " " : "") w[1 + int(rand() * 20)] (rand() < 0.1 ? d % 97 : "")
    print d "\t" line "."
  }
}' >docs.tsv
"$VKTDRV" build "$tmp" IX 1 --pool 134217728 --stop stop.txt --quiet --display N <docs.tsv

rc=0
out=$("$VKTDRV" verify "$tmp" IX --report report) || rc=$?
check "verify" "0 main first 1 last 20000 count 20000
status 0/0" "$rc $(grep -E '^(main|status)' <<<"$out")"
check "report ascending" "20000 1 20000 ascending" \
  "$("$VKTDRV" verify-report report | awk 'NR == 1 { f = $1 } NR > 1 && $1 <= p { bad = 1 }
     { p = $1 } END { print NR, f, p, bad ? "not ascending" : "ascending" }')"

check "info" "index_type 2
codepage 1
index_purpose 1
disable 0
vvglength 0
word_rule 0
x_ngram_length 3
block_threshold 1500
block_size 4
stop_word_list_num 255
documents main 20000 supp 0
largest 20000
processed_index 0x80
status 0/0" "$("$VKTDRV" info "$tmp" IX)"

# The stop-word table: the layout, and its words read back.
hex2bin "$VKT_FIXTURES/stop/the_a.hex" the_a.bin
check "vkt.STP layout" "same" "$(cmp -s the_a.bin IX/vkt.STP/0000 && echo same || xxd IX/vkt.STP/0000)"
check "stopwords-table" "list 0: unit_width=2 longest=3 long=0
   1 4103
   3 540348034503
status 0/0" "$("$VKTDRV" stopwords-table "$tmp" IX)"
check "stopwords-list" "list 0: unit_width=2 longest=3 long=0
   1 4103
   3 540348034503
status 0/0" "$("$VKTDRV" stopwords-list 1 stop.txt)"
printf 'the\nan apple\n' >bad.txt
check "stopwords-list two words" "status 151/1226
file bad.txt line 2" "$("$VKTDRV" stopwords-list 1 bad.txt | grep -E '^(status|file)' || true)"

# "the" and "a" are one key each, left out, without postings.
keys=$("$VKTDRV" dump "$tmp" IX Full main | grep '^entry')
check "the left out" "1 kind=V key_bytes=540248024502 offset=4294967295 length=0 last_doc=-1 doc_count=0" \
  "$(grep -c 'key_bytes=540248024502 ' <<<"$keys") $(grep -o 'kind=V key_bytes=540248024502 .*' <<<"$keys")"
check "a left out" "1" "$(grep -c 'key_bytes=4102 offset=4294967295 length=0' <<<"$keys")"

# The first key entry's largest document (its low byte at 1296 + 23) is
# changed: 16/445.
key=$("$VKTDRV" file-name "$tmp" IX Full 0 0)/0000
cp "$key" key.good
byte=$(od -An -tx1 -j 1319 -N 1 "$key" | tr -d ' ')
patch "$key" 1319 "$(printf '%02x' $(((0x$byte + 1) % 256)))"
check "patched key entry" "status 16/445" "$("$VKTDRV" verify "$tmp" IX | grep '^status' || true)"
cp key.good "$key"

# Without the X-index of the main part: 16/430 naming the file that is
# missing, its posting file, then its key file.
xkey=$("$VKTDRV" file-name "$tmp" IX Full 0 0 -s 1)
xpos=$("$VKTDRV" file-name "$tmp" IX Full 0 1 -s 1)
mv "$xpos" xpos.good
check "X postings removed" "status 16/430
file $xpos" "$("$VKTDRV" verify "$tmp" IX | grep -E '^(status|file)' || true)"
mv xpos.good "$xpos"
rm -rf "$xkey"
check "X-index removed" "status 16/430
file $xkey" "$("$VKTDRV" verify "$tmp" IX | grep -E '^(status|file)' || true)"

[ "$fails" -eq 0 ] || exit 1
echo "all passed"
