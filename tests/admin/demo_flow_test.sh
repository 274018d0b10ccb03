#!/usr/bin/env bash
# The demo's administration flow (scripts/admin_flow) end to end on both
# test databases, on an installation made by cmake --install: a table of
# 200 WordNet glosses enabled with INCREMENTAL, rows changed, UPDATE INDEX
# ... INCREMENTAL, the keeper service started and removed. The flow checks
# each step's messages itself; here its summary must show the counts of
# the changes, and a second run that meets an index of the same name must
# stop at ENABLE TEXT COLUMN with kq5qv's status and remove the service.
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
. "$VKT_SOURCE_DIR/tests/support/testdb.sh"

cleanup() {
  testdb_teardown
  rm -rf "$tmp"
}
trap cleanup EXIT
testdb_setup "$tmp/db" >/dev/null
cmake --install "$VKT_BUILD_DIR" --prefix "$tmp/inst" >/dev/null

# flow DSN RUN: the flow's output in $tmp/out.DSN, its exit status printed.
flow() {
  local rc=0
  mkdir -p "$2"
  bash "$VKT_SOURCE_DIR/scripts/admin_flow" "$tmp/inst" "$1" 200 "$2" >"$tmp/out.$1" 2>&1 || rc=$?
  echo $rc
}
summary() { sed -n '/^== Summary/,$p' "$tmp/out.$1" | sed -n 's/^  \(rows\|documents\|inodes\|bytes\)/\1/p' | sed 's/  */ /g'; }

for dsn in KQ5SQ KQ5PG; do
  check "$dsn flow" 0 "$(flow $dsn "$tmp/run.$dsn")"
  [ "$fails" -eq 0 ] || cat "$tmp/out.$dsn"
  # Of rows 1 to 200, 7 and 107 are updated, 42 and 142 deleted; 7 are new.
  check "$dsn summary" "rows of DOCS 200, then 205 (2 updated, 2 deleted, 7 inserted; 11 log rows)
documents of the index 200, then 205
inodes in use (message 90) 200, then 207" "$(summary $dsn | grep -v '^bytes')"
  check "$dsn freed bytes shown" 1 "$(summary $dsn | grep -c '^bytes freed in the cache (93) [1-9][0-9]*$')"

  # Again, with DOCS made anew: the catalogue knows DEMO already.
  "$KQ5DRV" sql $dsn "DROP TABLE DOCS" >/dev/null
  check "$dsn second flow" 4 "$(flow $dsn "$tmp/again.$dsn")"
  check "$dsn stops at ENABLE TEXT COLUMN" "QTS7208E
== FAILED in step 3 (enabling the database and the text column): kq5qv exited with an error (status 4)" \
    "$(grep -o '^  QTS7208E\|^== FAILED.*' "$tmp/out.$dsn" | sed 's/^  //')"
  check "$dsn service removed" "" "$(ls "$tmp/again.$dsn/state/services")"
done

[ "$fails" -eq 0 ] && echo "demo_flow_test passed" || exit 1
