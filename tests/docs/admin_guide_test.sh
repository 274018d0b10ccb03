#!/usr/bin/env bash
# The administrator's guide (docs/admin-guide.md) run as a reader runs it:
# its blocks marked sh, in order, in one shell with nothing of the test's
# environment, from a directory laid out as a clone (its build/release this
# build tree) and with a home of its own. Every command must succeed as it
# stands, and a few of them must show what the guide says they show.
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"

guide=$VKT_SOURCE_DIR/docs/admin-guide.md
home=$tmp/home
clone=$tmp/clone
mkdir -p "$home" "$clone/build"
ln -s "$VKT_BUILD_DIR" "$clone/build/release"

# Whatever happens, the service the guide installed is stopped and removed.
cleanup() {
  local svc=$home/kq5qv/bin/qtsfpsvc
  if [ -x "$svc" ]; then
    HOME=$home KQ5QVPATH=$home/kq5qv KQ5QV_STATEDIR=$home/kq5qv-state KQ5QV_OBJDIR=$home/kq5qv-objects \
      "$svc" -t >/dev/null 2>&1 || true
    HOME=$home KQ5QVPATH=$home/kq5qv KQ5QV_STATEDIR=$home/kq5qv-state "$svc" -r >/dev/null 2>&1 || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# Every block is marked: sh (run here) or text (not run).
check "every block marked" "" "$(awk '/^ *```/ { if (!open) { open = 1; if ($0 ~ /^ *```$/) print NR } else open = 0 }' "$guide")"
# The sh blocks, each without the indentation of its fence.
awk '/^ *```sh$/ { on = 1; match($0, /^ */); indent = RLENGTH; next }
     /^ *```/ { on = 0; next }
     on { print substr($0, indent + 1) }' "$guide" >"$tmp/guide.sh"
check "blocks run" "1" "$([ "$(grep -c '^ *```sh$' "$guide")" -ge 10 ] && echo 1)"

rc=0
(cd "$clone" && env -i HOME="$home" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
  bash -e -u -o pipefail -x "$tmp/guide.sh" >"$tmp/out" 2>"$tmp/trace") || rc=$?
check "the guide's commands" 0 "$rc"
[ $rc -eq 0 ] || { tail -n 30 "$tmp/trace"; tail -n 30 "$tmp/out"; }

# What the guide says the commands show.
check "every kq5qv command completed" "$(grep -o '\(^\| \)kq5qv [A-Z]' "$tmp/guide.sh" | wc -l) 0" \
  "$(grep -c '^QTS7800I' "$tmp/out") $(grep -c '^QTS7801E' "$tmp/out" || true)"
check "pending changes" "U|1
I|5" "$(grep -x '[IUD]|[0-9]*' "$tmp/out")"
check "every pass completed" "$(grep -c 'UPDATE INDEX DOC1 INCREMENTAL' "$tmp/guide.sh")" \
  "$(grep -c 'QTS7809I Incremental update of the index DOC1 completed' "$tmp/out")"
check "search" "out totalDocs=3 ind=2
resultset: 3 rows" "$(grep '^out totalDocs\|^resultset:' "$tmp/out")"
check "nothing left in the index directory" "" "$(ls -A "$home/indices")"

[ "$fails" -eq 0 ] && echo "admin_guide_test passed" || exit 1
