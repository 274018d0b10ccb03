#!/usr/bin/env bash
# The modes of what kq5qv leaves in the index directory, under umask 000:
# the engine's files and directories, the cache's marker file, after ENABLE
# TEXT COLUMN ... INCREMENTAL, an incremental pass, REORG and a rebuild.
# The owner writes, the group that shares the cache reads, others get
# nothing (files 0640, directories 0750 at most).
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
. "$VKT_SOURCE_DIR/tests/support/testdb.sh"
. "$VKT_SOURCE_DIR/tests/support/keeper.sh"
. "$VKT_SOURCE_DIR/tests/support/kq5qv_run.sh"

cleanup() {
  keeper_stop
  testdb_teardown
  rm -rf "$tmp"
}
trap cleanup EXIT
testdb_setup "$tmp/db" >/dev/null
kq5qv_install
keeper_start
export KQ5DBDFT=KQ5SQ KQ5QV_MAXSHAREDMEM=4000000
dir=$tmp/home/indices
cd "$tmp/work"

"$KQ5DRV" sql KQ5SQ "CREATE TABLE T (ID INTEGER PRIMARY KEY, BODY TEXT)" >/dev/null
values=""
for i in $(seq 17); do values="$values${values:+,}($i, 'row $i of the table, word$i and water')"; done
"$KQ5DRV" sql KQ5SQ "INSERT INTO T VALUES $values" >/dev/null
"$KQ5QV" ENABLE DATABASE >/dev/null

# too_open: what the index directory holds with a group write bit or any
# bit for others, with its mode.
too_open() { find "$dir" -mindepth 1 -perm /0027 -printf '%P %m\n' | sort; }

umask 000
check "enable" "6101 6102 6103 7800 0" "$(run ENABLE TEXT COLUMN T BODY INDEX IX USING ID INCREMENTAL)"
[ -n "$(find "$dir" -mindepth 1 -type f)" ] || { echo "FAIL no index files"; fails=$((fails + 1)); }
check "after enable" "" "$(too_open)"
"$KQ5DRV" sql KQ5SQ "INSERT INTO T VALUES (18, 'a new row with water')" >/dev/null
check "incremental pass" "0" "$(run UPDATE INDEX IX INCREMENTAL | awk '{ print $NF }')"
check "reorg" "0" "$(run UPDATE INDEX IX REORG | awk '{ print $NF }')"
check "rebuild" "0" "$(run UPDATE INDEX IX | awk '{ print $NF }')"
check "after the updates" "" "$(too_open)"
check "marker file" "640" "$(stat -c %a "$dir/IX.SHM")"

[ "$fails" -eq 0 ] && echo "file modes: all checks passed"
exit "$fails"
