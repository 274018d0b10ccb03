#!/usr/bin/env bash
# ENABLE DATABASE and DISABLE DATABASE on both test databases: the four
# catalogue tables, the six registrations and the two packages; what counts
# as enabled; a bind that fails; a statement that fails; table spaces; the
# drops that go on after one fails; the removal of active indexes' files.
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
. "$VKT_SOURCE_DIR/tests/support/testdb.sh"
. "$VKT_SOURCE_DIR/tests/support/keeper.sh"
tablespace=kq5ts_$$_$RANDOM
trap 'keeper_stop; testdb_teardown; testdb_psql -c "DROP TABLESPACE IF EXISTS $tablespace" >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT
testdb_setup "$tmp/db" >/dev/null

# An installation (messages and bind files) and a home directory.
mkdir -p "$tmp/inst/msg" "$tmp/inst/bnd" "$tmp/home/indices"
cp "$KQ5_MSG_FILE" "$tmp/inst/msg/"
cp "$VKT_SOURCE_DIR"/bnd/qtsfpssp.bnd "$VKT_SOURCE_DIR"/bnd/qtsfpiiu.bnd "$tmp/inst/bnd/"
export KQ5QVPATH=$tmp/inst KQ5QV_INSTOWNERHOMEDIR=$tmp/home
K=$KQ5DRV

# run ARGS...: the numbers of the messages printed, then the exit status.
run() {
  local out rc=0
  out=$("$KQ5QV" "$@") || rc=$?
  printf '%s %s\n' "$(grep -o 'QTS[0-9]\{4\}[IWE]' <<<"$out" | sed 's/QTS0*//; s/[IWE]$//' | xargs)" "$rc"
}
fp_tables() { "$K" tables "$1" KQ5QV 'FP%' | cut -d' ' -f1 | xargs; }
rows() { "$K" sql "$1" "$2" | sed '1,2d; $d' | xargs; }
all_fp="KQ5QV.FPCOLUMN KQ5QV.FPMEMORY KQ5QV.FPNUMBER KQ5QV.FPTAGS"
procs="TEXTSEARCH TEXTSEARCH_R TEXTSEARCH_RT TEXTSEARCH_T TEXTSEARCH_U TEXTSEARCH_UT"
registered() { rows "$1" "SELECT SPECIFICNAME FROM KQ5QV.SYSPROCEDURES ORDER BY SPECIFICNAME"; }

for dsn in KQ5SQ KQ5PG; do
  # Never enabled.
  check "$dsn GET STATUS not enabled" "7209 7800 0" "$(run GET STATUS DATABASE $dsn)"
  check "$dsn GET INDEX STATUS not enabled" "7209 7801 4" "$(run GET INDEX STATUS X DATABASE $dsn)"
  check "$dsn DISABLE not enabled" "7209 7801 4" "$(run DISABLE DATABASE $dsn)"

  # Enabled once: tables, registrations, packages, the bind messages. The
  # message file's name is a symbolic link: the link is replaced, its
  # target left as it was.
  rm -f "$tmp/home/bnd.msg"
  echo precious >"$tmp/target"
  ln -s "$tmp/target" "$tmp/home/bnd.msg"
  check "$dsn enable" "7800 0" "$(run ENABLE DATABASE $dsn)"
  check "$dsn bnd.msg's link target untouched" "precious" "$(cat "$tmp/target")"
  check "$dsn bnd.msg a file of its own" "regular file 640" "$(stat -c '%F %a' "$tmp/home/bnd.msg")"
  check "$dsn tables" "$all_fp" "$(fp_tables $dsn)"
  check "$dsn registered" "$procs" "$(registered $dsn)"
  check "$dsn packages" "QTSFPIIU QTSFPSSP" "$(rows $dsn "SELECT PKGNAME FROM KQ5QV.SYSPACKAGES ORDER BY PKGNAME")"
  check "$dsn package grant" "QTSFPSSP|PUBLIC" "$(rows $dsn "SELECT PKGNAME, GRANTEE FROM KQ5QV.SYSPACKAGEAUTH")"
  check "$dsn bnd.msg" "1" "$(grep -c 'The bind completed successfully' "$tmp/home/bnd.msg" || true)"
  # The cascades hold: a deleted FPCOLUMN row takes its other rows along.
  "$K" sql $dsn "INSERT INTO KQ5QV.FPCOLUMN VALUES ('S', 'T', 'B', 'K', 'C', '/d/', '/t/', '', 'NN')" >/dev/null
  for t in FPTAGS FPMEMORY FPNUMBER; do
    "$K" sql $dsn "INSERT INTO KQ5QV.$t VALUES ('C', 'x', 0)" >/dev/null
  done
  "$K" sql $dsn "DELETE FROM KQ5QV.FPCOLUMN WHERE ID = 'C'" >/dev/null
  check "$dsn cascades" "0|0|0" "$(rows $dsn "SELECT (SELECT COUNT(*) FROM KQ5QV.FPTAGS), (SELECT COUNT(*) FROM KQ5QV.FPMEMORY), (SELECT COUNT(*) FROM KQ5QV.FPNUMBER)")"

  # A second time: nothing is bound or created.
  rm -f "$tmp/home/bnd.msg"
  check "$dsn enable again" "7210 7800 0" "$(run ENABLE DATABASE $dsn)"
  check "$dsn enable again binds nothing" "no" "$([ -e "$tmp/home/bnd.msg" ] && echo yes || echo no)"
  check "$dsn enabled without indexes" "100 7800 0" "$(run GET STATUS DATABASE $dsn)"

  # Disabled: no drop fails.
  out=$("$KQ5QV" DISABLE DATABASE $dsn)
  check "$dsn disable" "0" "$(grep -c '\[disableDatabase\]' <<<"$out" || true)"
  check "$dsn disable completes" "1" "$(grep -c QTS7800I <<<"$out")"
  check "$dsn disable drops the tables" "" "$(fp_tables $dsn)"
  check "$dsn disable drops the registrations" "" "$(registered $dsn)"
  if [ $dsn = KQ5PG ]; then
    check "KQ5PG pg_tables" "0" "$(rows KQ5PG "SELECT COUNT(*) FROM pg_tables WHERE schemaname = 'kq5qv' AND tablename LIKE 'fp%'")"
  fi

  # A registration removed by hand: its drop fails, the others go on.
  run ENABLE DATABASE $dsn >/dev/null
  "$K" sql $dsn "DROP SPECIFIC PROCEDURE TEXTSEARCH " >/dev/null
  out=$("$KQ5QV" DISABLE DATABASE $dsn || true)
  check "$dsn one drop fails" "[disableDatabase] {DROP SPECIFIC PROCEDURE TEXTSEARCH }" \
    "$(grep '\[disableDatabase\]' <<<"$out" | sed 's/^ *//')"
  check "$dsn the rest is dropped" "" "$(fp_tables $dsn)$(registered $dsn)"
  check "$dsn completes after a failed drop" "1" "$(grep -c QTS7800I <<<"$out")"

  # Enabled means three or four FP tables.
  for t in FPCOLUMN FPTAGS; do
    "$K" sql $dsn "CREATE TABLE KQ5QV.$t (TABSCHEMA CHAR(9), TABNAME CHAR(19), ID CHAR(9), COLNAMEINDEX CHAR(19))" >/dev/null
  done
  check "$dsn two FP tables" "7209 7800 0" "$(run GET STATUS DATABASE $dsn)"
  for t in FPMEMORY FPNUMBER FPEXTRA; do
    "$K" sql $dsn "CREATE TABLE KQ5QV.$t (ID CHAR(9))" >/dev/null
    case $t in
      FPEXTRA) check "$dsn five FP tables" "7209 7800 0" "$(run GET STATUS DATABASE $dsn)" ;;
      *) check "$dsn FP tables up to $t" "100 7800 0" "$(run GET STATUS DATABASE $dsn)" ;;
    esac
  done
  for t in FPCOLUMN FPTAGS FPMEMORY FPNUMBER FPEXTRA; do "$K" sql $dsn "DROP TABLE KQ5QV.$t" >/dev/null; done

  # FPNUMBER made by hand (one FP table: not enabled): the enable fails at
  # its CREATE TABLE and leaves nothing.
  "$K" sql $dsn "CREATE TABLE KQ5QV.FPNUMBER (ID CHAR(9))" >/dev/null
  out=$("$KQ5QV" ENABLE DATABASE $dsn) && rc=0 || rc=$?
  check "$dsn statement fails" "4" "$rc"
  check "$dsn failing statement shown" "[enableDatabase] {CREATE TABLE KQ5QV.FPNUMBER ( ID           CHAR(9)      NOT NULL, COLNAME      VARCHAR(256) NOT NULL, COLID        INTEGER      NOT NULL, CONSTRAINT   KQ5QVFK1  FOREIGN KEY (ID)    REFERENCES KQ5QV.FPCOLUMN    ON DELETE  CASCADE) }" \
    "$(grep '^ *\[enableDatabase\]' <<<"$out" | sed 's/^ *//')"
  check "$dsn database text" "1" "$(grep -ci 'already exists' <<<"$out")"
  check "$dsn nothing left" "KQ5QV.FPNUMBER" "$(fp_tables $dsn)"
  check "$dsn nothing registered" "" "$(registered $dsn 2>/dev/null || true)"
  "$K" sql $dsn "DROP TABLE KQ5QV.FPNUMBER" >/dev/null
done

# A bind file missing from the installation: the SQLCA is reported and
# nothing is created.
mkdir -p "$tmp/nossp/msg" "$tmp/nossp/bnd"
cp "$KQ5_MSG_FILE" "$tmp/nossp/msg/"
cp "$VKT_SOURCE_DIR/bnd/qtsfpiiu.bnd" "$tmp/nossp/bnd/"
for dsn in KQ5SQ KQ5PG; do
  out=$(KQ5QVPATH=$tmp/nossp "$KQ5QV" ENABLE DATABASE $dsn) && rc=0 || rc=$?
  check "$dsn missing bind file status" "4" "$rc"
  check "$dsn missing bind file messages" "6000 6001 6002 6003 7801" \
    "$(grep -o 'QTS[0-9]\{4\}[IWE]' <<<"$out" | sed 's/QTS0*//; s/[IWE]$//' | xargs)"
  check "$dsn bind step" "QTS7002 Bind error (SSP)! " "$(grep -A1 QTS6001E <<<"$out" | tail -n 1)"
  check "$dsn bind SQLCODE" "1" "$(grep -c 'QTS6002E.* -31 ' <<<"$out")"
  check "$dsn SQLCA text" "1" "$(grep -c '^\[check_error\] SQLCODE=-31 ' <<<"$out")"
  check "$dsn SQLSTATE text" "1" "$(grep -c '^\[check_error\] 58031: The bind file could not be opened.QTS6003E' <<<"$out")"
  check "$dsn no catalogue after a failed bind" "" "$(fp_tables $dsn)"
done

# A table space for the catalogue (PostgreSQL; SQLite has none and drops the
# clause).
mkdir -p "$tmp/ts"
chmod 711 "$tmp"
pguser=$(testdb_pg_user)
[ -z "$pguser" ] || chown "$pguser" "$tmp/ts"
testdb_psql -c "CREATE TABLESPACE $tablespace LOCATION '$tmp/ts'" >/dev/null
check "KQ5PG enable in a table space" "7800 0" "$(run ENABLE DATABASE KQ5PG TABLESPACE $tablespace)"
check "KQ5PG tables in the table space" "fpcolumn|$tablespace fpmemory|$tablespace fpnumber|$tablespace fptags|$tablespace" \
  "$(rows KQ5PG "SELECT tablename, tablespace FROM pg_tables WHERE schemaname = 'kq5qv' AND tablename LIKE 'fp%' ORDER BY tablename")"
check "KQ5SQ enable with a table space" "7800 0" "$(run ENABLE DATABASE KQ5SQ TABLESPACE $tablespace)"
check "KQ5SQ tables" "$all_fp" "$(fp_tables KQ5SQ)"

# DISABLE DATABASE with two indexes: the active one (marker file, segments
# held by a console keeper) loses its segments, files, marker and
# directory; the other keeps its files.
keeper_start
segments() { ls "$KQ5QV_OBJDIR" | grep -c "ACT" || true; }
for dsn in KQ5SQ KQ5PG; do
  dir="$tmp/idx $dsn"
  mkdir -p "$dir/ACT/Fullmain" "$dir/OFF/Fullmain"
  for id in ACT OFF; do
    echo k >"$dir/$id/Fullmain/vkt.KEY"
    echo j >"$dir/$id.vktjnl"
    "$K" sql $dsn "INSERT INTO KQ5QV.FPCOLUMN VALUES ('S', 'T', 'B', 'K', '$id', '$dir/', '$dir/', '', 'NN')" >/dev/null
  done
  "$K" shm-create "$dir/ACT.SHM" 640 1000 >/dev/null
  echo "  Shared memory size   = 15460 " >"$dir/ACT.SHM"
  check "$dsn segments held" "3" "$(segments)"
  out=$("$KQ5QV" DISABLE DATABASE $dsn) && rc=0 || rc=$?
  check "$dsn disable with indexes" "0" "$rc"
  check "$dsn active index removed, inactive kept" "OFF OFF.vktjnl" "$(ls "$dir" | xargs)"
  check "$dsn inactive index files" "vkt.KEY" "$(ls "$dir/OFF/Fullmain")"
  check "$dsn dropped with indexes" "" "$(fp_tables $dsn)"
  for i in $(seq 100); do [ "$(segments)" = 0 ] && break; sleep 0.05; done
  check "$dsn segments withdrawn" "0" "$(segments)"
done
keeper_stop

# Without a keeper the active index cannot let its segments go: the
# command fails and leaves files and catalogue.
"$KQ5QV" ENABLE DATABASE KQ5SQ >/dev/null
"$K" sql KQ5SQ "INSERT INTO KQ5QV.FPCOLUMN VALUES ('S', 'T', 'B', 'K', 'ACT', '$tmp/idx KQ5SQ/', '/tmp/', '', 'NN')" >/dev/null
mkdir -p "$tmp/idx KQ5SQ/ACT"
echo m >"$tmp/idx KQ5SQ/ACT.SHM"
check "no keeper" "259 7801 4" "$(run DISABLE DATABASE KQ5SQ)"
check "no keeper keeps the index" "ACT ACT.SHM OFF OFF.vktjnl" "$(ls "$tmp/idx KQ5SQ" | xargs)"
check "no keeper keeps the catalogue" "$all_fp" "$(fp_tables KQ5SQ)"

# An identifier that is no name (here the parent directory's) is refused
# before anything is removed.
"$K" sql KQ5SQ "DELETE FROM KQ5QV.FPCOLUMN" >/dev/null
"$K" sql KQ5SQ "INSERT INTO KQ5QV.FPCOLUMN VALUES ('S', 'T', 'B', 'K', '..', '$tmp/idx KQ5SQ/', '/tmp/', '', 'NN')" >/dev/null
echo m >"$tmp/idx KQ5SQ/...SHM"
check "identifier .. refused" "7215 7801 4" "$(run DISABLE DATABASE KQ5SQ)"
check "identifier .. removes nothing" "...SHM ACT ACT.SHM OFF OFF.vktjnl" "$(ls -A "$tmp/idx KQ5SQ" | xargs)"

[ "$fails" -eq 0 ] && echo "enable_database_test passed" || exit 1
