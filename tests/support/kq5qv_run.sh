# kq5qv in the shell tests (sourced after shell_checks.sh):
#
#   kq5qv_install
#
# installs the message file and the bind files into $tmp/inst, makes the
# home directory's indices/, $tmp/work and $tmp/state, and exports
# KQ5QVPATH, KQ5QV_INSTOWNERHOMEDIR and KQ5QV_STATEDIR for them.
#
#   run ARGS...
#
# runs kq5qv and prints its message numbers (leading zeros dropped), then
# its exit status; its output stays in $tmp/out, its errors in $tmp/err.
kq5qv_install() {
  mkdir -p "$tmp/inst/msg" "$tmp/inst/bnd" "$tmp/home/indices" "$tmp/work" "$tmp/state"
  cp "$KQ5_MSG_FILE" "$tmp/inst/msg/"
  cp "$VKT_SOURCE_DIR"/bnd/*.bnd "$tmp/inst/bnd/"
  export KQ5QVPATH=$tmp/inst KQ5QV_INSTOWNERHOMEDIR=$tmp/home KQ5QV_STATEDIR=$tmp/state
}

run() {
  local rc=0
  "$KQ5QV" "$@" >"$tmp/out" 2>"$tmp/err" || rc=$?
  printf '%s %s\n' "$(grep -o 'QTS[0-9]\{4\}[IWE]' "$tmp/out" | sed 's/QTS0*//; s/[IWE]$//' | xargs)" "$rc"
}
