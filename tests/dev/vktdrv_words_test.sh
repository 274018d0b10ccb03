#!/bin/bash
# vktdrv text, break and stem on the worked examples.
set -u
fail=0
check() {  # check NAME WANT GOT
  if [ "$2" != "$3" ]; then
    echo "FAIL $1: want [$2] got [$3]"
    fail=1
  fi
}

check "text ab/cd" "41 02 42 02 20 05 43 02 44 02" "$(printf 'ab\ncd' | "$VKTDRV" text 8)"
check "text end./(x)" "45 02 4e 02 44 02 2e 09 28 04 58 02 29 04" \
  "$(printf 'end.\n(x)' | "$VKTDRV" text 8)"
check "text flags" "20 05 20 05 41 02 42 02" "$(printf '  ab' | "$VKTDRV" text 8 0x60)"
check "break rule 0" "W[abc] N[12] W[def]" "$(printf 'abc12 def' | "$VKTDRV" break 8 0)"
check "break rule 1" "W[abc12] W[def]" "$(printf 'abc12 def' | "$VKTDRV" break 8 1)"
check "break lines" "W[end] N[.] W[x] N[12\\n34]" "$(printf 'end.\nx\n12\n34' | "$VKTDRV" break 8 0)"
long=$(head -c 200 /dev/zero | tr '\0' a)
check "break 200 letters" "128 72" \
  "$(printf '%s' "$long" | "$VKTDRV" break 8 0 | awk '{for (i = 1; i <= NF; i++) printf "%s%d", (i > 1 ? " " : ""), length($i) - 3}')"
check "stem match" "match 1" "$("$VKTDRV" stem stopped stops | tail -1)"
check "stem stems" "STOPPED 7 5 4  (shortest stem 8 bytes)" "$("$VKTDRV" stem stopped stops | head -1)"
check "stem no match" "match 0" "$("$VKTDRV" stem axes ax | tail -1)"
check "stem utf-8" "match 1" "$("$VKTDRV" stem carries carried 34 | tail -1)"
"$VKTDRV" text 37 </dev/null >/dev/null 2>&1 && { echo "FAIL kind 37 accepted"; fail=1; }
"$VKTDRV" break 8 2 </dev/null >/dev/null 2>&1 && { echo "FAIL rule 2 accepted"; fail=1; }
exit $fail
