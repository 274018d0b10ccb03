#!/usr/bin/env bash
# vktdrv on bad input says what was wrong on standard error: the path of an
# index that is not there, the range of the code-page kinds; standard
# output keeps the engine's status.
set -euo pipefail
: "${VKTDRV:?}" "${VKT_SOURCE_DIR:?}"
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"

run() {  # run ARGS...: "rc", standard output, then standard error
  set +e
  "$VKTDRV" "$@" </dev/null >"$tmp/out" 2>"$tmp/err"
  local rc=$?
  set -e
  printf '%s\n%s\n--\n%s' "$rc" "$(cat "$tmp/out")" "$(cat "$tmp/err")"
}

check "search of a missing index" "1
status 20/0 docs=0 occs=0 rs=0x00 pi=0x80
Index does not exist.
--
vktdrv: no index NONE in $tmp (holds none: $tmp/NONE)" "$(run search "$tmp" NONE abc)"
check "info of a missing index" "vktdrv: no index NONE in $tmp (holds none: $tmp/NONE)" \
  "$(run info "$tmp" NONE | sed -n '/^--$/,$p' | tail -n +2)"
check "build with kind 99" "1
init 108/1002  Codepage error.
--
vktdrv: kind 99 is not a code-page kind; the kinds are 1..36" "$(run build "$tmp" X 99)"
check "search with --kind 0" "vktdrv: kind 0 is not a code-page kind; the kinds are 1..36" \
  "$(run search "$tmp" NONE --kind 0 abc | tail -1)"
check "units of kind 37" "2

--
vktdrv: kind 37 is not a code-page kind; the kinds are 1..36" "$(run units 37)"

[ "$fails" -eq 0 ] && echo "bad input: all checks passed"
exit "$fails"
