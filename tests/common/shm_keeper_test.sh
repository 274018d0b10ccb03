#!/usr/bin/env bash
# Cache segments end to end with a console keeper: a cache made by a
# process that ends lives on, its status report, state flags, withdrawal, a
# live smaller segment of the name, and creation without a keeper.
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"

keeper=""
cleanup() {
  [ -z "$keeper" ] || kill -9 "$keeper" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

export KQ5QVPATH=$VKT_BUILD_DIR
KQ5QV_OBJDIR=$(mktemp -d "$tmp/obj.XXXXXX")
export KQ5QV_OBJDIR
K=$KQ5DRV
M=/idx/DOC1.SHM

ids() { grep -o 'QTS[0-9]*[IWE]' | tr '\n' ' '; }
segments() { "$K" named-list | awk '/^IDXDOC1/ {print $1, $3, $4}'; }

"$QTSFPDEM" START >"$tmp/keeper" 2>&1 &
keeper=$!
for i in $(seq 100); do grep -q "shut me down" "$tmp/keeper" && break; sleep 0.05; done

# Ten inodes and a data area a of 1000 bytes, made by a process that ends.
check "create" "shm_create 0
shm_init 1" "$("$K" shm-create $M 640 1000)"
check "held by the keeper" "IDXDOC1.SHM73 640 live
IDXDOC1.SHM83 13820 live
IDXDOC1.SHM97 1000 live" "$(segments)"

out=$("$K" shm-status $M)
check "status lines" "QTS0076I QTS0084I QTS0085I QTS0086I QTS0087I QTS0088I QTS0089I QTS0090I QTS0092I QTS7220I " \
  "$(ids <<<"$out")"
check "revision" "72003" "$(sed -n 's/^QTS0085I.*: \([0-9]*\) *$/\1/p' <<<"$out")"
check "segments" "3" "$(sed -n 's/^QTS0087I.*: \([0-9]*\) *$/\1/p' <<<"$out")"
check "inode area" "640 bytes" "$(sed -n 's/^QTS0089I.*:  *\([0-9]* [a-zA-Z]*\) *$/\1/p' <<<"$out")"
check "status result" "status 1" "$(tail -n 1 <<<"$out")"

# State flags, and the super block by field name.
check "setflag" "state_flags 0x0061" "$("$K" shm-setflag $M 0x61)"
check "clearflag" "state_flags 0x0020" "$("$K" shm-clearflag $M 0x41)"
out=$("$K" shm-dump $M)
check "dump" "revision 72003
state_flags 0x0020
inode_area_size 640
data_area_size 1000 0 0 0 0" "$(grep -E '^(revision|state_flags|inode_area_size|data_area_size) ' <<<"$out")"
check "dump inode" "inode 0 area 0 order 0 offset 0 sizes 0
  0 []" "$("$K" shm-dump $M inodes 0)"

# Withdrawn: nothing holds the segments, opening finds none.
check "remove" "shm_detach 0" "$("$K" shm-remove $M)"
out=$("$K" shm-status $M) && rc=0 || rc=$?
check "status after remove" "QTS7221E  status -1 1" "$(ids <<<"$out") $(tail -n 1 <<<"$out") $rc"
check "nothing left" "" "$(segments)"

# A live, smaller inode area of the name (a reader still holds it) is
# refused with 264 and 183; the cache is not made.
"$K" named-create mapping IDXDOC1.SHM73 4096 3 >"$tmp/holder" &
holder=$!
for i in $(seq 100); do [ -s "$tmp/holder" ] && break; sleep 0.05; done
out=$("$K" shm-create $M 8192 1000) && rc=0 || rc=$?
check "smaller segment" "QTS0264E  shm_create -1 1" "$(ids <<<"$out") $(tail -n 1 <<<"$out") $rc"
grep -q "CreateFileMapping} with code 183 " <<<"$out" || { echo "FAIL 264 without 183: $out"; fails=$((fails + 1)); }
wait "$holder"
check "nothing made" "" "$(segments)"

# Without a keeper: 259 once, -1, and no object left.
"$QTSFPDEM" STOP >/dev/null
wait "$keeper" || true
keeper=""
out=$("$K" shm-create $M 640 1000) && rc=0 || rc=$?
check "no keeper" "QTS0259E  shm_create -1 1" "$(ids <<<"$out") $(tail -n 1 <<<"$out") $rc"
check "no keeper leaves nothing" "directory $KQ5QV_OBJDIR" "$("$K" named-list)"

[ "$fails" -eq 0 ]
