#!/usr/bin/env bash
# Checks that every header's guard names its own path: the path from the
# repository root in upper case, "/" and "." as "_", a trailing "_", after
# the prefix of its side of the house: KQ5_ for the programs and what is
# theirs (admin/ common/ keeper/ platform/ procedures/ tools/ dev/kq5drv/
# and their tests/ folders), VKT_ for the rest (the engine, its drivers,
# tests and benchmarks). Prints FILE:LINE: #ifndef|#define NAME (expected
# EXPECTED) for each header whose first #ifndef or #define differs, and
# exits 1 when there is one.
# Usage: check_header_guards.sh [ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
status=0
while IFS= read -r -d '' f; do
  path=${f#./}
  case $path in
    admin/* | common/* | keeper/* | platform/* | procedures/* | tools/* | dev/kq5drv/* | \
      tests/admin/* | tests/common/* | tests/keeper/* | tests/platform/* | tests/procedures/* | tests/tools/*)
      prefix=KQ5_ ;;
    *) prefix=VKT_ ;;
  esac
  expected=$prefix$(tr 'a-z/.-' 'A-Z___' <<<"$path")_
  line=$(grep -n -m1 '^#ifndef' "$f" || true)
  guard=$(awk '{print $2}' <<<"${line#*:}")
  if [ "$guard" != "$expected" ]; then
    echo "$path:${line%%:*}: #ifndef ${guard:-missing} (expected $expected)"
    status=1
    continue
  fi
  line=$(grep -n -m1 '^#define' "$f" || true)
  define=$(awk '{print $2}' <<<"${line#*:}")
  if [ "$define" != "$expected" ]; then
    echo "$path:${line%%:*}: #define ${define:-missing} (expected $expected)"
    status=1
  fi
done < <(find . -path ./build -prune -o -path ./.git -prune -o -name '*.h' -type f -print0 | sort -z)
exit $status
