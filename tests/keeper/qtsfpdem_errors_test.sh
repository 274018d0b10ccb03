#!/usr/bin/env bash
# qtsfpdem on bad input: without its message file the start-up errors
# appear once, however many messages follow; a POST that cannot be
# delivered names its request and segment.
set -euo pipefail
: "${QTSFPDEM:?}" "${VKT_BUILD_DIR:?}"
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
export KQ5QV_OBJDIR="$tmp/obj"
mkdir -p "$KQ5QV_OBJDIR"

out=$(env -u KQ5QVPATH "$QTSFPDEM" NONSENSE) && rc=0 || rc=$?
check "usage without a message file" "1 QTS7401N QTS0099E " "$rc $(grep -o 'QTS[0-9]*[A-Z]' <<<"$out" | tr '\n' ' ')"

out=$(KQ5QVPATH="$VKT_BUILD_DIR" "$QTSFPDEM" POST SEG1.SHM83 ATTACH) && rc=0 || rc=$?
check "post without keeper" "1
QTS0259E No keeper is running. 
  (request ATTACH of segment SEG1.SHM83 not posted)" "$rc
$(grep -v '^$' <<<"$out")"

[ "$fails" -eq 0 ] && echo "qtsfpdem errors: all checks passed"
exit "$fails"
