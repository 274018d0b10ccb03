#!/usr/bin/env bash
# The dynamic symbol table of libvkt4base.so is exactly the list of exports
# that the public header marks VKT_EXPORT: nothing more (no internal
# function, no standard-library template instance) and nothing less.
set -euo pipefail
: "${VKT_LIB:?}" "${VKT_SOURCE_DIR:?}"
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"

header=$VKT_SOURCE_DIR/engine/include/vkt4base.h
# A declaration may span lines; its name is the word before the first "(".
declared=$(grep -v "^#" "$header" | tr "\n" " " | grep -o 'VKT_EXPORT [^(;]*(' |
  sed 's/($//; s/.*[ *]//' | sort -u)
defined=$(nm -D --defined-only "$VKT_LIB" | awk '{ print $3 }' | sed 's/@.*//' | sort -u)

check "some exports declared" "yes" "$([ "$(wc -l <<<"$declared")" -gt 30 ] && echo yes || echo no)"
check "defined but not declared" "" "$(comm -13 <(echo "$declared") <(echo "$defined"))"
check "declared but not defined" "" "$(comm -23 <(echo "$declared") <(echo "$defined"))"

[ "$fails" -eq 0 ] || { echo "$fails failures"; exit 1; }
echo "export list: ok"
