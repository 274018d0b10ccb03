# An index of a table for the search procedures' shell tests and
# benchmark (sourced; needs $KQ5DRV, $VKTDRV, a running keeper and an
# enabled database):
#
#   fixture_index DSN SCHEMA TABLE TEXTCOL KEY CACHED IXDIR ID TMPDIR
#
# builds what ENABLE TEXT COLUMN builds for the table: the engine index of
# the text column under IXDIR/ID, document n being row n in key order; the
# cache IXDIR/ID.SHM of the key and the CACHED column, inode n holding row
# n; the catalogue row of FPCOLUMN. Every step is that of the system's own
# tools: the cache loader (kq5drv cache-load), the engine's creation
# exports (vktdrv build), the catalogue row by SQL.
fixture_index() {
  local dsn=$1 schema=$2 table=$3 text=$4 key=$5 cached=$6 ixdir=$7 id=$8 tmpdir=$9
  mkdir -p "$ixdir"
  "$KQ5DRV" cache-load "$dsn" "$schema.$table" "$text" "$key,$cached" "$ixdir/$id.SHM" >"$ixdir/$id.load" 2>&1 || {
    echo "fixture: cache load of $table failed:" >&2
    cat "$ixdir/$id.load" >&2
    return 1
  }
  "$KQ5DRV" shm-set "$ixdir/$id.SHM" codepage_kind 34 >/dev/null
  # The documents: row n of the key order is document n.
  "$KQ5DRV" sql "$dsn" "SELECT $text FROM $table ORDER BY $key" | sed '1,2d; $d' |
    awk '{ printf "%d\t%s\n", NR - 1, $0 }' >"$ixdir/$id.tsv"
  "$VKTDRV" build "$ixdir" "$id" 34 --display N --quiet <"$ixdir/$id.tsv" >"$ixdir/$id.build" 2>&1 || {
    echo "fixture: index build of $table failed:" >&2
    cat "$ixdir/$id.build" >&2
    return 1
  }
  "$KQ5DRV" sql "$dsn" "INSERT INTO KQ5QV.FPCOLUMN VALUES ('$schema', '$table', '$text', '$key', '$id', '$ixdir', '$tmpdir', '', 'NN')" >/dev/null
}
