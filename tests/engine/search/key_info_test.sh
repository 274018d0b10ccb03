#!/usr/bin/env bash
# Key information and the key and position iterators through vktdrv, on
# the digits index (documents 10 "12345", 20 "345 345", 30 "912 34",
# 40 "ab 34") of kinds 8 and 34, before and after a deletion.
set -euo pipefail
: "${VKTDRV:?}" "${VKT_SOURCE_DIR:?}"
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
cd "$tmp"

build() {  # build DIR NAME KIND < number<TAB>text
  "$VKTDRV" build "$1" "$2" "$3" --index-type 2 --word-rule 0 --disable 0 --display N --quiet
}
keytexts() { "$VKTDRV" keys "$@" | sed 's/ hex=[0-9a-f]*//'; }
digits=$'10\t12345\n20\t345 345\n30\t912 34\n40\tab 34'

for kind in 8 34; do
  mkdir -p "k$kind"
  build "k$kind" DIG "$kind" <<<"$digits"
  # Pieces 12, 23, 34, 45; the smallest count is that of 23.
  check "$kind keyinfo 12345" "status 0/0
lNumKeyRec=4 number_of_documents=1 0" "$("$VKTDRV" keyinfo "k$kind" DIG 12345)"
  # The keys that begin with 5: "5" (2 documents) and "5 " (1).
  check "$kind keyinfo 5" "status 0/0
lNumKeyRec=1 number_of_documents=3 0" "$("$VKTDRV" keyinfo "k$kind" DIG 5)"
  check "$kind keys" '" 3" docs=2 hits=2
"12" docs=2 hits=2
"2 " docs=1 hits=1
"23" docs=1 hits=1
"3" docs=1 hits=1
"34" docs=4 hits=5
"4" docs=2 hits=2
"45" docs=2 hits=3
"5" docs=2 hits=2
"5 " docs=1 hits=1
"91" docs=1 hits=1
"AB" docs=1 hits=1' "$(keytexts "k$kind" DIG)"
  check "$kind positions 34" "10 3
20 1
20 5
30 5
40 3
status 0/0" "$("$VKTDRV" positions "k$kind" DIG 34)"

  "$VKTDRV" delete-docs "k$kind" DIG 20 >/dev/null
  check "$kind 34 after delete" '"34" docs=4 hits=3' "$(keytexts "k$kind" DIG | grep '"34"')"
  check "$kind positions after delete" "10 3
30 5
40 3
status 0/0" "$("$VKTDRV" positions "k$kind" DIG 34)"
done

# The raw bytes of the word: 2-byte units in kind 8, and the compressed
# form of the 3-byte UTF-8 units in kind 34.
check "raw AB 8" '"AB" hex=41024202 docs=1 hits=1' "$("$VKTDRV" keys k8 DIG | grep AB)"
check "raw AB 34" '"AB" hex=21812182 docs=1 hits=1' "$("$VKTDRV" keys k34 DIG | grep AB)"

# An empty dictionary has no keys; a missing index and a word of another
# code page are refused.
mkdir -p empty
build empty E 8 </dev/null
check "empty" "" "$("$VKTDRV" keys empty E)"
check "missing" "status 20/0
Index does not exist." "$("$VKTDRV" keys k8 NONE || true)"

# Items: numeric keys decoded, text values between their marker units.
mkdir -p items
"$VKTDRV" build-items items IT 8 --index-type 2 --word-rule 0 --disable 0 --display N --quiet \
  <<<$'1\tN:1:12.5\tC:2:red wine\n2\tN:1:-3'
check "item keys" 'C 2 "" hex=020a docs=1 hits=1
C 2 "" hex=020b docs=1 hits=1
C 0 " " hex=2005 docs=1 hits=1
N 1 -3 length=0 hex=011f3ff7ffffffffffff docs=1 hits=1
N 1 12.5 length=0 hex=011fc029 docs=1 hits=1
C 0 "RED" hex=520245024402 docs=1 hits=1
C 0 "WINE" hex=570249024e024502 docs=1 hits=1' "$("$VKTDRV" keys items IT --item)"

# Normalisation: key form and back.
check "normalize" "status 0/0
result=0 length=8 key=5702490245024e02" "$("$VKTDRV" normalize 8 1 ' wien ')"
check "normalize type 3" "status 2/1633
Parameter error. errcode = 1633
result=3 length=0 key=" "$("$VKTDRV" normalize 8 3 wine || true)"
check "unnormalize" 'status 0/0
result=0 length=4 hex=5749454e text="WIEN"' "$("$VKTDRV" unnormalize 8 1 5701490245024e02)"

# Hit positions: the hits of 345 in document 20 of a fresh digits index,
# mapped into its text.
mkdir -p hits
build hits DIG 8 <<<"$digits"
occs=$("$VKTDRV" search hits DIG --kind 8 345 | awk '$1 == 20 { printf "%s:%s:%s ", $1, $2, $3 }')
printf '345 345' >doc20
check "hitinfo" "status 0/0
1 3 {0, 3}
5 3 {4, 7}" "$("$VKTDRV" hitinfo 8 doc20 $occs)"
printf '  red wine\n\n  apple pie' >lines
check "hitinfo lines" "status 0/0
8 5 {14, 19}" "$("$VKTDRV" hitinfo 8 lines 1:8:5)"

[ "$fails" -eq 0 ] || { echo "$fails failures"; exit 1; }
echo "key information: ok"
