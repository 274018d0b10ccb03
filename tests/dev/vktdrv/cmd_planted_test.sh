#!/usr/bin/env bash
# vktdrv over files that are no regular files: the commands that read a
# file the user names (verify-report, resfile, freqfile, stopwords-list,
# hitinfo, build --stop) end within two seconds with a clear failure for a
# FIFO nobody writes, /dev/zero and a directory.
set -euo pipefail
: "${VKTDRV:?}" "${VKT_SOURCE_DIR:?}"
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"

mkfifo "$tmp/fifo"
mkdir "$tmp/dir"
for f in "$tmp/fifo" /dev/zero "$tmp/dir"; do
  for cmd in "verify-report $f" "resfile $f" "freqfile $f" "stopwords-list 8 $f" \
             "hitinfo 8 $f 1:0:1"; do
    rc=0
    out=$(timeout 2 "$VKTDRV" $cmd 2>&1) || rc=$?
    check "$cmd ends with a failure" "failed" "$([ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] && echo failed || echo "rc $rc: $out")"
    check "$cmd names the file" "yes" "$(grep -qF "$f" <<<"$out" && echo yes || echo "no: $out")"
  done
  rc=0
  out=$(printf '1\ta b\n' | timeout 2 "$VKTDRV" build "$tmp" IDX 8 --stop "$f" 2>&1) || rc=$?
  check "build --stop $f" "init 3/1223" "$(grep -o 'init [0-9]*/[0-9]*' <<<"$out" || echo "rc $rc: $out")"
done
[ ! -e "$tmp/IDX" ] || { echo "FAIL an index was made"; fails=$((fails + 1)); }
exit $((fails > 0))
