#!/usr/bin/env bash
# vktdrv help: the commands sorted by name, one line each; "help COMMAND"
# gives the usage and a meaning for every option the usage names; an
# unknown command is refused with status 2.
set -euo pipefail
: "${VKTDRV:?}" "${VKT_SOURCE_DIR:?}"
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"

list=$("$VKTDRV" help)
names=$(tail -n +2 <<<"$list" | awk '{print $1}')
check "sorted" "$(LC_ALL=C sort <<<"$names")" "$names"
check "one line a command" "$(sort -u <<<"$names" | wc -l)" "$(wc -l <<<"$names")"
check "first line" "usage: vktdrv COMMAND [ARGS]   (vktdrv help COMMAND or vktdrv COMMAND -h: its options; vktdrv -h: this list)" "$(head -1 <<<"$list")"

for name in $names; do
  out=$("$VKTDRV" help "$name")
  usage=$(head -1 <<<"$out")
  for opt in $(grep -o '\[-[-a-z0-9]*' <<<"$usage" | tr -d '[' | sort -u); do
    if ! tail -n +2 <<<"$out" | grep -q -- "^  $opt "; then
      echo "FAIL help $name: no meaning for $opt"
      fails=$((fails + 1))
    fi
  done
done
check "help aimai" "usage: vktdrv aimai DIR NAME TERM [--kind K]  (candidates, sets and chains of a similarity term)
  --kind K              the code-page kind of the term or condition, 1-36 (default 8)" "$("$VKTDRV" help aimai)"
set +e
err=$("$VKTDRV" help nosuch 2>&1)
rc=$?
set -e
check "unknown command" "2 vktdrv: unknown command nosuch (try vktdrv help)" "$rc $err"

[ "$fails" -eq 0 ] && echo "help: all checks passed"
exit "$fails"
