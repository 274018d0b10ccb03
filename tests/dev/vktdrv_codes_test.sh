#!/usr/bin/env bash
# vktdrv units/back: text of a code-page kind into units and back.
set -euo pipefail
fail=0
check() {  # name, got, want
  if [ "$2" != "$3" ]; then
    echo "FAIL $1: got '$2', want '$3'"
    fail=1
  fi
}
units() { printf "$2" | "$VKTDRV" units "$1" ${3:-}; }
back() { printf '%s' "$2" | "$VKTDRV" back "$1" ${3:-} | od -An -tx1 | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }

check sjis "$(units 1 '\x82\x60\x82\x81\x82\x50')" "41 01 41 02 31 06"
check sjis-ga "$(units 1 '\xb6\xde')" "83 4b"
check sjis-vu "$(units 1 '\xb3\xde')" "83 94"
check euctw "$(back 36 "$(units 36 '\x8e\xa3\xa1\xa1')")" "8e ad a1 a1"
check euckr-join "$(units 3 '\xb0\xa1  \xb0\xa2')" "b0 a1 50 a2"
check euckr-alt "$(units 3 '\xb0\xa1 \xb0\xa2' -a)" "b0 a1 20 05 b0 a2"
check euckr-back "$(back 3 'b0a1 50a2')" "b0 a1 20 b0 a2"
check euckr-back-flag "$(back 3 'b0a1 50a2' -f)" "b0 a1 50 a2"
check utf8 "$(units 34 '\xc3\x89\xc3\xa9\xef\xbc\xa1')" "c3 89 01 c3 89 02 21 41 01"
check utf8-kana "$(units 34 '\xef\xbd\xb6\xef\xbe\x9e')" "e3 82 ac"
check utf8-ctrl "$(units 34 '\t' -c)" "20 20 05"
check utf8-back "$(back 34 '21 41 02 c3 89 02')" "41 c3 89"
check latin1 "$(units 7 '\xe9\xc9')" "c9 02 c9 01"
check turkish "$(units 19 '\xdd\x49\xfd\x69')" "49 01 49 01 49 02 49 02"
check pc "$(units 5 'a!b')" "41 02 21 05 42 02"
check ebcdic-mixed "$(units 14 '\xc1\x0e\x42\xc1\x0f')" "41 01 c1 01"
check ebcdic-korean "$(units 13 '\x0e\x88\x61\x0f\x40\x0e\x88\x62\x0f')" "88 61 25 62"
check ebcdic-back "$(back 12 '41 01 88 41')" "41 0e 88 41 0f"

# Errors: a bad kind, units that are not whole.
if "$VKTDRV" units 37 </dev/null 2>/dev/null; then echo "FAIL kind 37 accepted"; fail=1; fi
if printf '414' | "$VKTDRV" back 1 >/dev/null 2>&1; then echo "FAIL half a unit accepted"; fail=1; fi
if printf '41 01 41' | "$VKTDRV" back 1 >/dev/null 2>&1; then echo "FAIL odd bytes accepted"; fail=1; fi
exit $fail
