# The search procedures' shell tests (sourced after shell_checks.sh).
#
#   fixture_install
#
# installs the procedure library, the message file and the bind files into
# $tmp/inst and exports KQ5QVPATH=$tmp/inst, KQ5QV_INSTOWNERHOMEDIR=$tmp/home
# and TMP=$tmp/work (made here).
#
#   call DSN 'PROC(args)'
#
# runs one CALL through the procedure host and prints what it printed,
# then "exit N" with its exit status; sqlca, outs and rows filter that
# output down to the SQLCA line, the output parameters (one line) and the
# result set's rows (header first).
#
#   fixture_index DSN TABLE TEXTCOL KEY CACHED IXDIR ID TMPDIR
#
# (needs $KQ5QV, a running keeper and an enabled database)
# enables the table's text column as a user does: kq5qv ENABLE TEXT COLUMN
# with the key, the CACHED column in OPTIMIZE ON and the index and
# temporary directories; what it prints goes to IXDIR/ID.enable.
fixture_install() {
  mkdir -p "$tmp/inst/lib" "$tmp/inst/msg" "$tmp/inst/bnd" "$tmp/home/indices" "$tmp/work"
  cp "$QTSFPSSP" "$tmp/inst/lib/libqtsfpssp.so"
  cp "$KQ5_MSG_FILE" "$tmp/inst/msg/"
  cp "$VKT_SOURCE_DIR"/bnd/*.bnd "$tmp/inst/bnd/"
  export KQ5QVPATH=$tmp/inst KQ5QV_INSTOWNERHOMEDIR=$tmp/home TMP=$tmp/work
}

call() {
  local rc=0 out
  out=$("$KQ5CALL" --dsn "$1" "CALL $2" 2>/dev/null) || rc=$?
  printf '%s\nexit %d\n' "$out" "$rc"
}
sqlca() { grep '^sqlcode=' || true; }
outs() { grep '^out ' | xargs || true; }
rows() { sed -n '/^resultset: [0-9]/,/^exit/p' | sed '1d; $d'; }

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
