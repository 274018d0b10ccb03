#!/bin/bash
# vktdrv postfix on the worked examples: the optimised postfix, then the
# plan's words and operators.
set -u
fail=0
check() {  # check NAME WANT GOT
  if [ "$2" != "$3" ]; then
    echo "FAIL $1: want [$2] got [$3]"
    fail=1
  fi
}
first() { "$VKTDRV" postfix "$@" | head -1; }
ops() { "$VKTDRV" postfix "$@" | grep '^operator' | tr '\n' ';'; }

check "a + b * c" "a b c *(2) +(2)" "$(first 'a + b * c')"
check "(a + b) * c" "a b +(2) c *(2)" "$(first '(a + b) * c')"
check "a * b * c" "a b c *(3)" "$(first 'a * b * c')"
check "a * b * c plan" "operator 3 A(3) children 0 1 2;" "$(ops 'a * b * c')"
check "a - b - c" "a b -(2) c -(2)" "$(first 'a - b - c')"
check "a - b - c plan" "operator 3 N(2) children 0 1;operator 4 N(2) children 3 2;" "$(ops 'a - b - c')"
check "a # b # c" "a b #(2) c #(2)" "$(first 'a # b # c')"
check "x" "x +(1)" "$(first x)"
check "x plan" "word 0 W x" "$("$VKTDRV" postfix x | sed -n 2p)"
deep="$(printf '(%.0s' $(seq 150))a$(printf ')%.0s' $(seq 150))"
check "150 parentheses" "a +(1)" "$(first "$deep")"
check ") a" "status 103/1129" "$(first ') a')"
check "( a" "status 103/1133" "$(first '( a')"
check "a b" "status 104/1130" "$(first 'a b')"
check "a +" "status 104/1130" "$(first 'a +')"
check "()" "status 25/1064" "$(first '()')"
check "a *S b * c" "a b c *(3)" "$(first 'a *S b * c')"
check "a *S b * c ranked F" "a b *S(2) c *F(2)" "$(first --rank F 'a *S b * c')"
check "a *S b * c ranked S" "a b c *S(3)" "$(first --rank S 'a *S b * c')"
check "all documents" "! x #(2)" "$(first '! x')"
check "file and quoted word" "'r1.res' x\"y *3(2)" "$(first "'r1.res' *3 \"x\"\"y\"")"
check "utf-8" "\"a b\" c +(2)" "$(first --kind 34 '"""a b""" + c')"
# Conditions of the other types; item keys in hex.
check "items" "F5:051FBFF0 I 051FC000 X E3:ABC S7:071FBFF0,071F400FFFFFFFFFFFFF *(2) +(2)" \
  "$(first --type 4 --item 'N5=[1,2)' --item 'C3=abc' --item 'S7=1,-1' --order '1 + 2 * 3')"
check "item of 128" "F128:801F80BFF000 I 801F80BFF000 I +(1)" "$(first --type 4 --item N128=1 --order 1)"
check "query with items" "x F5:051FBFF0 I 051FFFEFFFFFFFFFFFFF I *(2)" "$(first --type 6 'x * `N5=[1,*]`')"
check "structure" "! CD #(2)" "$(first --type 3 --word ab --word cd --order '! 2')"
check "structure plan" "word 0 D !" "$("$VKTDRV" postfix --type 3 --word ab --word cd --order '! 2' | sed -n 2p)"
check "simple" "AB CD *3(2)" "$(first --type 1 --op D:3 'ab cd')"
check "mix" "status 102/1094" "$(first --type 5 --word ab --item N1=2 --order '1 + 3')"
"$VKTDRV" postfix 'a b' >/dev/null && { echo "FAIL a b accepted"; fail=1; }
"$VKTDRV" postfix --kind 37 a >/dev/null 2>&1 && { echo "FAIL kind 37 accepted"; fail=1; }
exit $fail
