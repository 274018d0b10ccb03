#!/usr/bin/env bash
# qvupd720 against a previous-release catalogue on both test databases (a
# database enabled by kq5qv whose FPMEMORY, FPNUMBER and FPTAGS are made
# again without their position columns): the columns added, both packages
# bound, the six procedures dropped and created again, each index's rows
# numbered in cursor order, a FASTRECOVERY index's 7.1.x cache files
# converted; then a current catalogue without registrations, a refused
# update, an identifier with a quote, the bind failures, the bind message
# file without a home directory, and -X.
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
. "$VKT_SOURCE_DIR/tests/support/testdb.sh"
trap 'testdb_teardown; rm -rf "$tmp"' EXIT
testdb_setup "$tmp/db" >/dev/null

Q=$QVUPD720
K=$KQ5DRV
# An installation (messages and bind files) and a home directory.
mkdir -p "$tmp/inst/msg" "$tmp/inst/bnd" "$tmp/home/indices"
cp "$KQ5_MSG_FILE" "$tmp/inst/msg/"
cp "$VKT_SOURCE_DIR"/bnd/qtsfpssp.bnd "$VKT_SOURCE_DIR"/bnd/qtsfpiiu.bnd "$tmp/inst/bnd/"
export KQ5QVPATH=$tmp/inst KQ5QV_INSTOWNERHOMEDIR=$tmp/home

sql() { "$K" sql "$@" >/dev/null; }
# The data rows of a query, one per line.
rows() { "$K" sql "$1" "$2" | sed -n '3,$p' | sed '$d'; }

# The catalogue of the previous release: an enabled database whose three
# tables with positions are made again without them.
old_catalogue() {
  local dsn=$1 out
  out=$("$KQ5QV" ENABLE DATABASE $dsn)
  grep -q 'QTS7800' <<<"$out" || { echo "FAIL $dsn ENABLE DATABASE: $out"; fails=$((fails + 1)); }
  for t in FPTAGS FPMEMORY FPNUMBER; do sql "$dsn" "DROP TABLE KQ5QV.$t"; done
  sql "$dsn" "CREATE TABLE KQ5QV.FPTAGS ( ID           CHAR(9)  NOT NULL, TAG          CHAR(31) NOT NULL, CONSTRAINT   KQ5QVFK1  FOREIGN KEY (ID)    REFERENCES KQ5QV.FPCOLUMN    ON DELETE  CASCADE) "
  sql "$dsn" "CREATE TABLE KQ5QV.FPMEMORY ( ID           CHAR(9)      NOT NULL, COLNAME      VARCHAR(256) NOT NULL, CONSTRAINT   KQ5QVFK2  FOREIGN KEY (ID)    REFERENCES KQ5QV.FPCOLUMN    ON DELETE  CASCADE) "
  sql "$dsn" "CREATE TABLE KQ5QV.FPNUMBER ( ID           CHAR(9)      NOT NULL, COLNAME      VARCHAR(256) NOT NULL, CONSTRAINT   KQ5QVFK1  FOREIGN KEY (ID)    REFERENCES KQ5QV.FPCOLUMN    ON DELETE  CASCADE) "
}

# Bytes into a file: at FILE OFFSET TEXT, hexat FILE OFFSET HEXBYTES.
at() { printf '%s' "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
hexat() { printf "$(sed 's/ *\(..\)/\\x\1/g' <<<"$3")" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
bytes() { od -An -tx1 -v -j "$2" -N "$3" "$1" | xargs; }

# The 7.1.x cache files of index DOC1: super block (8244 bytes), two
# 56-byte inodes, and the data file.
cache71() {
  local p=$1/DOC1.SHM
  head -c 8244 /dev/zero >"${p}83"
  hexat "${p}83" 0 "01 00 00 00 0c 00"
  at "${p}83" 6 "SELECT TXT,K FROM T ORDER BY K FOR READ ONLY"
  at "${p}83" 1030 "K"
  at "${p}83" 1805 "VARCHAR(10)"
  hexat "${p}83" 8180 "0c 00"
  hexat "${p}83" 8230 "22 00 52 03"
  at "${p}83" 8234 "YN"
  head -c 112 /dev/zero >"${p}73"
  hexat "${p}73" 4 "03 00"
  hexat "${p}73" 56 "03 00 00 00 04 00"
  printf 'K01K002' >"${p}68"
}

for dsn in KQ5SQ KQ5PG; do
  idx=$tmp/$dsn/idx
  mkdir -p "$idx"
  old_catalogue $dsn
  sql $dsn "INSERT INTO KQ5QV.FPCOLUMN VALUES ('MAIN', 'T', 'TXT', 'K', 'DOC1', '$idx/', '$tmp', NULL, 'YN')"
  sql $dsn "INSERT INTO KQ5QV.FPCOLUMN VALUES ('MAIN', 'T', 'TXT2', 'K', 'DOC2', '$idx/', '$tmp', NULL, 'NN')"
  for c in C A B; do sql $dsn "INSERT INTO KQ5QV.FPMEMORY VALUES ('DOC2', '$c')"; done
  sql $dsn "INSERT INTO KQ5QV.FPMEMORY VALUES ('DOC1', 'K')"
  sql $dsn "INSERT INTO KQ5QV.FPNUMBER VALUES ('DOC2', 'PRICE')"
  sql $dsn "INSERT INTO KQ5QV.FPTAGS VALUES ('DOC2', 'title')"
  sql $dsn "INSERT INTO KQ5QV.FPTAGS VALUES ('DOC2', 'body')"
  cache71 "$idx"

  # The migration of the previous release. The bind message file's name is
  # a symbolic link: the link is replaced, its target left as it was.
  echo precious >"$tmp/target"
  rm -f "$tmp/home/bnd.msg"
  ln -s "$tmp/target" "$tmp/home/bnd.msg"
  rc=0
  "$Q" -d ${dsn,,} -I -T >"$tmp/out" 2>"$tmp/err" || rc=$?
  check "$dsn migration status" "0" "$rc"
  check "$dsn migration errors" "" "$(cat "$tmp/err")"
  check "$dsn columns added" "TRACE: Altering Table KQ5QV.FPMEMORY adding column COLID
TRACE: Altering Table KQ5QV.FPNUMBER adding column COLID
TRACE: Altering Table KQ5QV.FPTAGS adding column TAGID" "$(grep '^TRACE: Altering' "$tmp/out")"
  check "$dsn packages" "QTSFPIIU
QTSFPSSP" "$(rows $dsn "SELECT PKGNAME FROM KQ5QV.SYSPACKAGES ORDER BY PKGNAME")"
  check "$dsn procedures dropped" "6 0" \
    "$(grep -c '^TRACE: Dropping Stored Procedure' "$tmp/out") $(grep -c 'not found\.$' "$tmp/out" || true)"
  # The rows are numbered in the order the cursor gave them (C, A, B).
  check "$dsn numbering traced" "TRACE: Updating Table KQ5QV.FPMEMORY, column-index: 1, -name: C 
TRACE: Updating Table KQ5QV.FPMEMORY, column-index: 2, -name: A 
TRACE: Updating Table KQ5QV.FPMEMORY, column-index: 3, -name: B " \
    "$(grep '^TRACE: Updating Table KQ5QV.FPMEMORY' "$tmp/out" | grep -v -- '-name: K ')"
  check "$dsn positions" "C|1
A|2
B|3" "$(rows $dsn "SELECT COLNAME, COLID FROM KQ5QV.FPMEMORY WHERE ID = 'DOC2' ORDER BY COLID")"
  check "$dsn statement traced" "UPDATE KQ5QV.FPMEMORY SET COLID = 3 WHERE CURRENT OF" \
    "$(grep -o '^UPDATE KQ5QV.FPMEMORY SET COLID = 3 WHERE CURRENT OF' "$tmp/out")"
  check "$dsn tags" "title|1
body|2" "$(rows $dsn "SELECT TRIM(TAG), TAGID FROM KQ5QV.FPTAGS ORDER BY TAGID")"
  check "$dsn numeric" "PRICE|1" "$(rows $dsn "SELECT COLNAME, COLID FROM KQ5QV.FPNUMBER")"
  check "$dsn index without tags" "TRACE: No entries found" \
    "$(grep -A4 "^SELECT TAG FROM KQ5QV.FPTAGS WHERE ID = 'DOC1' FOR UPDATE" "$tmp/out" | grep 'No entries')"
  check "$dsn summary" "The Database $dsn and the Indices DOC1 DOC2
 have been migrated successfully
 to KQ5 Lumisift V 7.2.01" "$(grep -A2 '^The Database' "$tmp/out")"
  # The FASTRECOVERY index's cache files.
  check "$dsn super block" "13820 43 19 01 00 59 4e 02 00 00 00 07 00 00 00" \
    "$(stat -c %s "$idx/DOC1.SHM83") $(bytes "$idx/DOC1.SHM83" 0 4) $(bytes "$idx/DOC1.SHM83" 10718 2) $(bytes "$idx/DOC1.SHM83" 13756 4) $(bytes "$idx/DOC1.SHM83" 13764 4)"
  check "$dsn inodes" "128 01 00 00 00 03 00 00 00" \
    "$(stat -c %s "$idx/DOC1.SHM73") $(bytes "$idx/DOC1.SHM73" 68 8)"
  check "$dsn data area" "K01K002" "$(cat "$idx/DOC1.SHM97")"
  check "$dsn cache files" "DOC1.SHM73 DOC1.SHM83 DOC1.SHM97" "$(ls "$idx" | xargs)"
  test -s "$tmp/home/bnd.msg" || { echo "FAIL $dsn bind message file"; fails=$((fails + 1)); }
  check "$dsn bnd.msg's link target untouched" "precious" "$(cat "$tmp/target")"
  check "$dsn bnd.msg a file of its own" "regular file 640" "$(stat -c '%F %a' "$tmp/home/bnd.msg")"

  # A current catalogue without registrations: nothing to alter, six drops
  # of procedures not found, six creates; the numbers come out the same
  # again.
  sql $dsn "UPDATE KQ5QV.FPMEMORY SET COLID = 0"
  for p in textSearch textSearch_t textSearch_r textSearch_rt textSearch_u textSearch_ut; do
    sql $dsn "DROP PROCEDURE $p"
  done
  rc=0
  "$Q" -d $dsn -i doc2 -T >"$tmp/out" 2>"$tmp/err" || rc=$?
  check "$dsn second run status" "0" "$rc"
  check "$dsn columns present" "TRACE: Column COLID already existing in Table KQ5QV.FPMEMORY
TRACE: Column COLID already existing in Table KQ5QV.FPNUMBER
TRACE: Column TAGID already existing in Table KQ5QV.FPTAGS" "$(grep 'already existing' "$tmp/out")"
  check "$dsn no ALTER" "" "$(grep 'ALTER' "$tmp/out" || true)"
  check "$dsn not registered" "TRACE: Stored Procedure textSearch not found.
TRACE: Stored Procedure textSearch_t not found.
TRACE: Stored Procedure textSearch_r not found.
TRACE: Stored Procedure textSearch_rt not found.
TRACE: Stored Procedure textSearch_u not found.
TRACE: Stored Procedure textSearch_ut not found." "$(grep 'not found\.$' "$tmp/out")"
  check "$dsn created" "6" "$(grep -c '^TRACE: Installing Stored Procedure' "$tmp/out")"
  check "$dsn procedures" "TEXTSEARCH specific=TEXTSEARCH external=qtsfpssp!textSearch parameters=12
TEXTSEARCH_R specific=TEXTSEARCH_R external=qtsfpssp!textSearch_r parameters=13
TEXTSEARCH_RT specific=TEXTSEARCH_RT external=qtsfpssp!textSearch_rt parameters=13
TEXTSEARCH_T specific=TEXTSEARCH_T external=qtsfpssp!textSearch_t parameters=12
TEXTSEARCH_U specific=TEXTSEARCH_U external=qtsfpssp!textSearch_u parameters=14
TEXTSEARCH_UT specific=TEXTSEARCH_UT external=qtsfpssp!textSearch_ut parameters=14" \
    "$("$KQ5CALL" --dsn $dsn --list | grep -v '^ ')"
  check "$dsn same positions" "C|1
A|2
B|3" "$(rows $dsn "SELECT COLNAME, COLID FROM KQ5QV.FPMEMORY WHERE ID = 'DOC2' ORDER BY COLID")"

  # An update that the database refuses: its own diagnostics in the
  # report, and none of the table's numbers kept.
  sql $dsn "UPDATE KQ5QV.FPMEMORY SET COLID = 0"
  if [ $dsn = KQ5SQ ]; then
    sql $dsn "CREATE TRIGGER KQ5QV_NOPOS BEFORE UPDATE OF COLID ON KQ5QV_FPMEMORY WHEN NEW.COLID > 2 BEGIN SELECT RAISE(ABORT, 'position refused'); END"
    refused="Message:[SQLite]position refused"
  else
    sql $dsn "ALTER TABLE KQ5QV.FPMEMORY ADD CONSTRAINT NOPOS CHECK (COLID <= 2)"
    refused="SQLCODE:-545"
  fi
  rc=0
  "$Q" -d $dsn -i doc2 >"$tmp/out" 2>"$tmp/err" || rc=$?
  check "$dsn refused update status" "253" "$rc"
  check "$dsn refused update action" "Desired Action: updating admin-table KQ5QV.FPMEMORY" \
    "$(sed -n 2p "$tmp/err")"
  grep -qF "$refused" "$tmp/err" || { echo "FAIL $dsn refused update diagnostics: $(cat "$tmp/err")"; fails=$((fails + 1)); }
  check "$dsn refused update rolled back" "0 0 0" \
    "$(rows $dsn "SELECT COLID FROM KQ5QV.FPMEMORY WHERE ID = 'DOC2'" | xargs)"
  check "$dsn refused update summary" "The Database $dsn but none of the Indices" \
    "$(grep '^The Database' "$tmp/out")"
  if [ $dsn = KQ5SQ ]; then sql $dsn "DROP TRIGGER KQ5QV_NOPOS"; else sql $dsn "ALTER TABLE KQ5QV.FPMEMORY DROP CONSTRAINT NOPOS"; fi

  # An identifier with a quote is a value like any other.
  rc=0
  "$Q" -d $dsn -i "x'y" -i doc2 >"$tmp/out" 2>"$tmp/err" || rc=$?
  check "$dsn quote status" "0" "$rc"
  check "$dsn quote not found" "Couldn't find Index 'X'Y' in Database '$dsn'
Migrating next index" "$(grep -A1 "^Couldn't find" "$tmp/out")"
  check "$dsn quote no error" "" "$(cat "$tmp/err")"
  check "$dsn quote summary" "The Index X'Y" "$(grep "^The Index" "$tmp/out")"

  # A FASTRECOVERY index of this release keeps its cache in shared memory:
  # without cache files it has nothing to migrate, and the run goes on to
  # the next index.
  cur=$tmp/$dsn/current
  mkdir -p "$cur"
  : >"$cur/DOC3.SHM"
  sql $dsn "INSERT INTO KQ5QV.FPCOLUMN VALUES ('MAIN', 'T', 'TXT3', 'K', 'DOC3', '$cur/', '$tmp', NULL, 'YN')"
  rc=0
  "$Q" -d $dsn -i doc3 -i doc2 >"$tmp/out" 2>"$tmp/err" || rc=$?
  check "$dsn no cache files status" "0 " "$rc $(cat "$tmp/err")"
  check "$dsn no cache files" "Index DOC3 has no cache files of a previous release: nothing to migrate." \
    "$(grep '^Index DOC3' "$tmp/out")"
  check "$dsn no cache files summary" "The Database $dsn and the Indices DOC3 DOC2" "$(grep '^The Database' "$tmp/out")"
  check "$dsn no cache files touched" "DOC3.SHM" "$(ls "$cur" | xargs)"

  # A bind file missing from the installation: -4, and the second bind is
  # not tried.
  mkdir -p "$tmp/inst2/bnd"
  cp "$VKT_SOURCE_DIR/bnd/qtsfpiiu.bnd" "$tmp/inst2/bnd/"
  rc=0
  KQ5QVPATH=$tmp/inst2 "$Q" -d $dsn -i doc2 -T >"$tmp/out" 2>"$tmp/err" || rc=$?
  check "$dsn bind failure status" "252" "$rc"
  check "$dsn bind failure report" "SQL-Error occured.
Desired Action: Binding $tmp/inst2/bnd/qtsfpssp.bnd to database $dsn
SQLCODE:-31" "$(head -n 3 "$tmp/err")"
  check "$dsn bind failure state" "SQLSTATE:58031, 58031: The bind file could not be opened." \
    "$(grep '^SQLSTATE' "$tmp/err")"
  check "$dsn one bind only" "1" "$(grep -c '^TRACE: Binding file' "$tmp/out")"
  check "$dsn bind failure summary" "The Database $dsn couldn't be migrated" \
    "$(grep '^The Database' "$tmp/out")"
  rc=0
  QVUPD720_TEST_BIND_SQLCODE=1 "$Q" -d $dsn -i doc2 >"$tmp/out" 2>"$tmp/err" || rc=$?
  check "$dsn bind warning status" "252" "$rc"
  check "$dsn bind warning code" "SQLCODE:1" "$(sed -n 3p "$tmp/err")"

  # Without a home directory the bind message file is ./bnd.msg, written
  # as carefully.
  mkdir -p "$tmp/cwd"
  echo precious >"$tmp/target"
  ln -s "$tmp/target" "$tmp/cwd/bnd.msg"
  rc=0
  (cd "$tmp/cwd" && env -u KQ5QV_INSTOWNERHOMEDIR "$Q" -d $dsn >"$tmp/out") || rc=$?
  check "$dsn no home status" "0" "$rc"
  # Only -d: the database part, no index.
  check "$dsn database only" "The Database $dsn has been migrated successfully
 to KQ5 Lumisift V 7.2.01" "$(grep -A1 '^The Database' "$tmp/out")"
  test -s "$tmp/cwd/bnd.msg" || { echo "FAIL $dsn ./bnd.msg"; fails=$((fails + 1)); }
  check "$dsn ./bnd.msg's link target untouched" "precious" "$(cat "$tmp/target")"
  check "$dsn ./bnd.msg a file of its own" "regular file" "$(stat -c '%F' "$tmp/cwd/bnd.msg")"
  rm -f "$tmp/cwd/bnd.msg"
done

# -X writes test files and touches nothing else; a second run stops at the
# index's own inode file.
rc=0
"$Q" -d KQ5SQ -i doc2 -X >"$tmp/out" 2>"$tmp/err" || rc=$?
idx=$tmp/KQ5SQ/idx
check "-X status" "0" "$rc"
check "-X files" "8244 8944 616 25" \
  "$(stat -c %s "$idx/DOC2.SHM83-71" "$idx/DOC2.SHM83-720" "$idx/DOC2.SHM73" "$idx/DOC2.SHM68" | xargs)"
check "-X no database part" "" "$(grep -E 'Binding|Altering|Installing' "$tmp/out" || true)"
check "-X summary" "No Migration done, Testfile-creation wanted" "$(grep '^No Migration' "$tmp/out")"
cp "$idx/DOC2.SHM73" "$tmp/inodes"
rc=0
"$Q" -d KQ5SQ -i doc2 -X >"$tmp/out" 2>"$tmp/err" || rc=$?
check "-X again status" "247" "$rc"
check "-X again report" "Exception caught:
Can't open INODE-Testfile $idx/DOC2.SHM73
The ReturnCode was -9" "$(head -n 3 "$tmp/err")"
cmp -s "$idx/DOC2.SHM73" "$tmp/inodes" || { echo "FAIL -X replaced the inode file"; fails=$((fails + 1)); }

[ "$fails" -eq 0 ] && echo "qvupd720 database: all checks passed"
exit "$fails"
