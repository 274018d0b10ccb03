# An index of a table for the search procedures' shell tests (sourced;
# needs $KQ5QV, a running keeper and an enabled database):
#
#   fixture_index DSN TABLE TEXTCOL KEY CACHED IXDIR ID TMPDIR
#
# enables the table's text column as a user does: kq5qv ENABLE TEXT COLUMN
# with the key, the CACHED column in OPTIMIZE ON and the index and
# temporary directories; what it prints goes to IXDIR/ID.enable.
fixture_index() {
  local dsn=$1 table=$2 text=$3 key=$4 cached=$5 ixdir=$6 id=$7 tmpdir=$8
  mkdir -p "$ixdir"
  "$KQ5QV" ENABLE TEXT COLUMN "$table" "$text" INDEX "$id" USING "$key" OPTIMIZE ON "($cached)" \
    DIRECTORY "$ixdir" TEMP DIRECTORY "$tmpdir" DATABASE "$dsn" >"$ixdir/$id.enable" 2>&1 || {
    echo "fixture: ENABLE TEXT COLUMN $table $text failed:" >&2
    cat "$ixdir/$id.enable" >&2
    return 1
  }
}
