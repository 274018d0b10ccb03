#!/usr/bin/env bash
# qvclean end to end on both test databases, enabled by kq5qv ENABLE
# DATABASE: the markers of a catalogue with a padded identifier, a
# directory of the full 128 characters (fetched before the others) and a
# directory holding a blank, among decoys; the usage, a refused
# connection, a database without indexes, a missing catalogue, and a cache
# built by kq5qv ENABLE TEXT COLUMN and held by the console keeper, whose
# segments stay.
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
. "$VKT_SOURCE_DIR/tests/support/testdb.sh"
. "$VKT_SOURCE_DIR/tests/support/keeper.sh"
trap 'keeper_stop; testdb_teardown; rm -rf "$tmp"' EXIT
testdb_setup "$tmp/db" >/dev/null

# An installation (messages and bind files) and a home directory.
mkdir -p "$tmp/inst/msg" "$tmp/inst/bnd" "$tmp/home/indices"
cp "$KQ5_MSG_FILE" "$tmp/inst/msg/"
cp "$VKT_SOURCE_DIR"/bnd/qtsfpssp.bnd "$VKT_SOURCE_DIR"/bnd/qtsfpiiu.bnd "$tmp/inst/bnd/"
export KQ5QVPATH=$tmp/inst KQ5QV_INSTOWNERHOMEDIR=$tmp/home

# run ARGS...: qvclean's whole standard output (trailing newlines kept),
# then its exit status on a line of its own.
run() {
  local out rc
  out=$("$QVCLEAN" "$@"; rc=$?; echo "."; exit $rc) && rc=0 || rc=$?
  printf '%s\n%s' "${out%.}" "$rc"
}
completed=$(printf '\nQTS7800I Command completed. \n\n0')
sql() { "$KQ5DRV" sql "$1" "$2" >"$tmp/sql.out" 2>&1 || { cat "$tmp/sql.out"; return 1; }; }
index_row() {
  sql "$1" "INSERT INTO KQ5QV.FPCOLUMN VALUES ('S', 'T', 'TXT', 'K', '$2', '$3', '$3', NULL, 'NN')"
}

# The command line, before any connection.
long_name=$(printf 'D%.0s' $(seq 129))
usage=$(printf '\nQTS0251I Usage:  QVCLEAN <DB-NAME> \n\n1')
# A connection attempt would show the driver manager's diagnostic.
for args in "" "NOSUCHDSN NOSUCHDSN" "$long_name"; do
  check "usage '${args:0:20}'" "$usage" "$(run $args)"
done
# The driver manager's diagnostic (after a blank line), then 7000.
check "unknown data source" "$(printf '\n\nQTS7000E The connection to the database failed. \n\n1')" \
  "$(run NOSUCHDSN | grep -v '^\[')"
check "a name of 128 characters is taken" "$(printf '\n\nQTS7000E The connection to the database failed. \n\n1')" \
  "$(run "${long_name:1}" | grep -v '^\[')"

for dsn in KQ5SQ KQ5PG; do
  base=$tmp/$dsn
  # The 128-character directory: 127 characters and the separator.
  d128=$base/$(printf 'x%.0s' $(seq $((126 - ${#base}))))/
  mkdir -p "$base/idx1" "$base/my idx" "$d128"
  check "$dsn directory of 128" 128 "${#d128}"

  # No catalogue: the statement fails, nothing is completed.
  out=$(run "$dsn")
  check "$dsn no catalogue status" 1 "${out##*$'\n'}"
  grep -q QTS7800I <<<"$out" && { echo "FAIL $dsn 7800 without a catalogue"; fails=$((fails + 1)); }

  "$KQ5QV" ENABLE DATABASE "$dsn" >"$tmp/enable.out" || { cat "$tmp/enable.out"; exit 1; }
  # A database without indexes: nothing touched.
  touch "$base/idx1/DOC1.SHM"
  check "$dsn no indexes" "$completed" "$(run "$dsn")"
  check "$dsn no indexes leaves the marker" yes "$([ -e "$base/idx1/DOC1.SHM" ] && echo yes)"

  index_row "$dsn" A128 "$d128"
  index_row "$dsn" "DOC1     " "$base/idx1/"
  index_row "$dsn" DOC3 "$base/my idx/"
  touch "$d128/A128.SHM" "$base/idx1/DOC1.SHM83" "$base/idx1/OTHER.SHM" \
    "$base/my idx/DOC3.SHM" "$base/my.SHM"
  check "$dsn main run" "$completed" "$(run "$dsn")"
  check "$dsn what is left" "$base/idx1
$base/idx1/DOC1.SHM83
$base/idx1/OTHER.SHM
$base/my idx
$base/my idx/DOC3.SHM
$base/my.SHM
${d128%/}" "$(find "$base" -mindepth 1 | sort)"
done

# A cache built by kq5qv ENABLE TEXT COLUMN and held by the console
# keeper: the marker goes, the segments stay.
keeper_start
export KQ5QV_STATEDIR=$tmp/state KQ5QV_DISPLAY_LOG=NO
mkdir -p "$tmp/state" "$tmp/live" "$tmp/livetmp"
sql KQ5SQ "CREATE TABLE LIVE (ID INTEGER PRIMARY KEY, TITLE VARCHAR(20), BODY VARCHAR(200))"
sql KQ5SQ "INSERT INTO LIVE VALUES (1, 'one', 'a cache held by the keeper'), (2, 'two', 'segments stay')"
"$KQ5QV" ENABLE TEXT COLUMN LIVE BODY INDEX LIVE USING ID OPTIMIZE ON "(TITLE)" \
  DIRECTORY "$tmp/live" TEMP DIRECTORY "$tmp/livetmp" DATABASE KQ5SQ >"$tmp/enable.out" 2>&1 ||
  { cat "$tmp/enable.out"; exit 1; }
marker=$tmp/live/LIVE.SHM
segments() { "$KQ5DRV" named-list | awk '/SHM[0-9]+ / {print $3, $4}'; }
live=$(segments)
check "marker written" yes "$([ -e "$marker" ] && echo yes)"
check "segments held" yes "$([ -n "$live" ] && ! grep -qv ' live$' <<<"$live" && echo yes)"
check "live run" "$completed" "$(run KQ5SQ)"
check "marker gone" "" "$(ls "$marker" 2>/dev/null || true)"
check "segments stay" "$live" "$(segments)"
check "index files stay" yes "$(ls "$tmp/live" | grep -q . && echo yes)"
keeper_stop

[ "$fails" -eq 0 ]
