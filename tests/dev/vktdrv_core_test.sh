#!/usr/bin/env bash
# The storage-core subcommands of vktdrv, end to end.
set -euo pipefail
: "${VKTDRV:?}"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

expect() {  # expect WANT GOT
  if [ "$1" != "$2" ]; then
    printf 'want:\n%s\ngot:\n%s\n' "$1" "$2" >&2
    exit 1
  fi
}

"$VKTDRV" uintset-save "$dir/set" 4096 10 9 3 7
expect "loaded 1 parameter 4096 high-water 10 count 3
3
7
9" "$("$VKTDRV" uintset-load "$dir/set" 4096)"
expect "$(printf '01000000 00001000 0000000a 00000003')" \
  "$("$VKTDRV" stream-cat "$dir/set" | od -An -tx1 -N16 | tr -d ' \n' | sed 's/\(........\)/\1 /g;s/ $//')"
if "$VKTDRV" uintset-load "$dir/set" 512 >"$dir/out"; then exit 1; fi
grep -q "status 17/3001" "$dir/out"

out=$("$VKTDRV" blocks "$dir/b" "$dir/fl" 512 create alloc alloc write 0 17 begin write 0 34 rollback read 0)
expect "created
alloc 0
alloc 1
write 0 -> 0
begin
write 0 -> 2 (moved)
rollback
read 0 11
free list: (high-water 2)" "$out"

out=$("$VKTDRV" records "$dir/r" "$dir/m" 32768 create insert hello begin update 0 0 HELLO rollback read 0 0 5)
expect "created
insert block 0 offset 0 length 5
begin
update block 0 offset 8 length 5
rollback
read hello" "$out"
expect "read hello" "$("$VKTDRV" records "$dir/r" "$dir/m" 32768 read 0 0 5)"

"$VKTDRV" dellist-add "$dir/del" 5 3 >/dev/null
expect "count 2
3
5" "$("$VKTDRV" dellist-print "$dir/del")"
expect "count 0" "$("$VKTDRV" dellist-print "$dir/none")"
echo ok
