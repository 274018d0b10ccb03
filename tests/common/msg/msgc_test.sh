#!/usr/bin/env bash
# The message compiler: the fixed-column output and the refusals that keep
# the message source in order.
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"

printf '# comment\n\n7 QTS0007I seven %%s1\r\n7800 QTS7800I Command completed.\n' >"$tmp/ok.txt"
"$KQ5MSGC" "$tmp/ok.txt" "$tmp/ok.dat"
check "fixed columns" "$(printf '7       QTS0007I seven %%s1\n7800    QTS7800I Command completed.')" \
  "$(cat "$tmp/ok.dat")"

# The names: kept out of the message file, written into the header, one
# constant a named message; a header that would not change keeps its time.
printf '7 kMsgSeven QTS0007I seven\n8 QTS0008I eight\n7800 kMsgCompleted\tQTS7800I Command completed.\n' >"$tmp/named.txt"
"$KQ5MSGC" "$tmp/named.txt" "$tmp/named.dat" "$tmp/names.h"
check "named: the message file" "$(printf '7       QTS0007I seven\n8       QTS0008I eight\n7800    QTS7800I Command completed.')" \
  "$(cat "$tmp/named.dat")"
check "named: the constants" "$(printf 'inline constexpr int kMsgSeven = 7;\ninline constexpr int kMsgCompleted = 7800;')" \
  "$(grep '^inline' "$tmp/names.h")"
touch -d '2000-01-01' "$tmp/names.h"
"$KQ5MSGC" "$tmp/named.txt" "$tmp/named.dat" "$tmp/names.h"
check "named: an unchanged header is not rewritten" "2000" "$(date -r "$tmp/names.h" +%Y)"
printf '#include "%s"\nstatic_assert(kMsgSeven == 7 && kMsgCompleted == 7800, "");\n' "$tmp/names.h" >"$tmp/use.cc"
${VKT_CXX:-c++} -std=c++17 -fsyntax-only "$tmp/use.cc" || { echo "FAIL the header does not compile"; fails=$((fails + 1)); }

refused() {
  printf "$2" >"$tmp/bad.txt"
  if "$KQ5MSGC" "$tmp/bad.txt" "$tmp/bad.dat" 2>"$tmp/err"; then
    echo "FAIL $1: accepted"
    fails=$((fails + 1))
  elif ! grep -q "$3" "$tmp/err"; then
    echo "FAIL $1: $(cat "$tmp/err")"
    fails=$((fails + 1))
  fi
}
refused "duplicate" '5 QTS0005I a\n5 QTS0005I b\n' "must ascend"
refused "out of order" '6 QTS0006I a\n5 QTS0005I b\n' "must ascend"
refused "identifier" '5 QTS0006I a\n' "identifier QTS0005"
refused "severity" '5 QTS0005 a\n' "severity"
refused "no number" 'QTS0005I a\n' "message number"
refused "range" '70000 QTS70000I a\n' "out of range"
refused "name twice" '5 kMsgFive QTS0005I a\n6 kMsgFive QTS0006I b\n' "given twice"
refused "bare prefix" '5 kMsg QTS0005I a\n' "letters after kMsg"
refused "name without text" '5 kMsgFive\n' "blank expected after the name"
refused "too long" "5 QTS0005I $(head -c 1010 /dev/zero | tr '\0' x)\n" "longer than"
[ ! -e "$tmp/bad.dat" ] || { echo "FAIL output written on refusal"; fails=$((fails + 1)); }

# The installed file: every line has a number in columns 1-8 and a text
# starting with its identifier.
bad=$(awk '{ n = substr($0, 1, 8) + 0; id = sprintf("QTS%04d", n);
             if (n < 1 || substr($0, 9, length(id)) != id) print NR": "$0 }' "$KQ5_MSG_FILE")
check "built file" "" "$bad"

[ "$fails" -eq 0 ]
