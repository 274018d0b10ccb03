#!/usr/bin/env bash
# The condition conversion exports through vktdrv convert: order strings
# of simple and query-string conditions, and a query with an item
# condition converted into words and items.
set -euo pipefail
: "${VKTDRV:?}" "${VKT_SOURCE_DIR:?}"
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
cd "$tmp"

order() { "$VKTDRV" convert "$@" | sed -n "s/^order //p; s/^status \([^0].*\)/\1/p"; }

check "simple AND" "'1  * 2  * 3 '" "$(order --type 1 --op A 'red white wine')"
check "simple distance" "'1  *3 2 '" "$(order --type 1 --op D:3 'red wine')"
check "nested" "'1 + ( 2 * 3 ) '" "$(order 'a + b * c')"
check "flattened" "'1 * 2 * 3 '" "$(order '(a * b) * c')"
check "not" "'! 1 '" "$(order '! a')"
check "not inside" "'! 1 * 2 '" "$(order '! a * b')"
check "special not" "102/1127" "$(order 'a # b' || true)"

check "words" 'status 0/0
type 3
word 1: type=W wordlen=3 text="RED" case=N precision=100
word 2: type=W wordlen=4 text="WINE" case=N precision=100
order '"'"'1 - 2 '"'"'' "$("$VKTDRV" convert 'red - wine')"

check "mix" 'status 0/0
type 5
entry 1: kind 1 type=W wordlen=4 text="WINE" case=N precision=100
entry 2: kind 2 item=1 type=N [1, 2] I I
order '"'"'1 * 2 '"'"'' "$("$VKTDRV" convert --mix --type 6 'wine * `N1=[1,2]`')"
# A text value keeps its bytes as written, quotes included.
check "mix text" 'entry 2: kind 2 item=2 type=C text=""red wine""' \
  "$("$VKTDRV" convert --mix --type 6 'wine * `T2="red wine"`' | grep 'entry 2')"
check "twice" "'1 * 2 '" "$(order --twice 'a * b')"

[ "$fails" -eq 0 ] || { echo "$fails failures"; exit 1; }
echo "condition conversion: ok"
