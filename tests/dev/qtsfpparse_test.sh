#!/bin/bash
# qtsfpparse from a shell: the line it prints for a translated term, for
# attribute conditions with their bounds to 17 digits, and for a refusal.
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"

check "and not" 'result 0 position 13 words 2 query ["a"<%_> *  ! "b"<%_>] ranges 0 relation []' \
  "$("$QTSFPPARSE" '"a" & NOT "b"')"
check "one range" 'result 0 position 35 words 1 query ["a"<%_>] ranges 1 (2, I, 10, X, 20) relation [1]' \
  "$("$QTSFPPARSE" '"a" & ATTRIBUTE(2) BETWEEN [10, 20)')"
check "min and max" 'result 0 position 61 words 0 query [] ranges 2 (1, X, -3.4028234663852886e+38, I, 5) (2, I, 3, X, 1.7976931348623157e+308) relation [1 + 2]' \
  "$("$QTSFPPARSE" 'ATTRIBUTE(1) BETWEEN (MIN, 5] | ATTRIBUTE(2) BETWEEN [3, MAX)')"
check "and not between ranges" 'relation [1 - 2]' \
  "$("$QTSFPPARSE" 'ATTRIBUTE(1) BETWEEN (MIN, 5] & NOT ATTRIBUTE(2) BETWEEN [3, MAX)' | grep -o 'relation .*')"
check "weight needs --rank" 'result 105 position 10 words 0 query [] ranges 0 relation []' \
  "$("$QTSFPPARSE" '"x" WEIGHT 5' || true)"
check "weight with --rank" 'result 0 position 12 words 1 query ["x"<%_>$5] ranges 0 relation []' \
  "$("$QTSFPPARSE" --rank '"x" WEIGHT 5')"
status=0
"$QTSFPPARSE" hello >/dev/null || status=$?
check "refusal exit status" 1 "$status"
status=0
"$QTSFPPARSE" >/dev/null 2>&1 || status=$?
check "usage exit status" 2 "$status"
exit $fails
