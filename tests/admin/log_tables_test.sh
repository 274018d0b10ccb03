#!/usr/bin/env bash
# The log table, the triggers and the React table on both test databases,
# over caches that kq5drv cache-load makes with a console keeper: set-up
# and what the triggers log, a refused and a failing set-up, the log table
# made anew, the React fill (10,000 inodes, quotes, NULL keys, key types),
# single React rows, and the removal with and without the cache.
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
. "$VKT_SOURCE_DIR/tests/support/testdb.sh"
. "$VKT_SOURCE_DIR/tests/support/keeper.sh"
trap 'keeper_stop; testdb_teardown; rm -rf "$tmp"' EXIT
testdb_setup "$tmp/db" >/dev/null

# An installation (messages and bind files) for ENABLE DATABASE, and a
# console keeper.
mkdir -p "$tmp/inst/msg" "$tmp/inst/bnd" "$tmp/home/indices"
cp "$KQ5_MSG_FILE" "$tmp/inst/msg/"
cp "$VKT_SOURCE_DIR"/bnd/qtsfpssp.bnd "$VKT_SOURCE_DIR"/bnd/qtsfpiiu.bnd "$tmp/inst/bnd/"
export KQ5QVPATH=$tmp/inst KQ5QV_INSTOWNERHOMEDIR=$tmp/home
keeper_start

K=$KQ5DRV
fail() { echo "FAIL $*"; fails=$((fails + 1)); }
sql() { "$K" sql "$dsn" "$1" >/dev/null || fail "$dsn: $1"; }
# The rows of a query, one a line (columns separated by '|').
rows() { "$K" sql "$dsn" "$1" | sed -e '1,2d' -e '$d'; }
# The triggers of the database, without SQLite's prefix of the schema.
triggers() {
  if [ $dsn = KQ5SQ ]; then
    rows "SELECT name FROM sqlite_master WHERE type = 'trigger' ORDER BY name" | sed 's/^KQ5QV_//'
  else
    rows "SELECT UPPER(tgname) FROM pg_trigger WHERE NOT tgisinternal ORDER BY 1"
  fi
}
# The tables of the schema KQ5QV whose names begin with INX.
logtables() { "$K" tables $dsn KQ5QV 'INX%' | awk '{print $1}' | sed 's/^KQ5QV\.//' | xargs; }
ids() { grep -o 'QTS[0-9]*[IWE]' | xargs; }
# A cache of the index ID over TABLE, its text column BODY and the key and
# cached columns COLUMNS (a catalogue row names its directory).
cache() {
  local id=$1 table=$2 columns=$3
  shift 3
  sql "INSERT INTO KQ5QV.FPCOLUMN (TABSCHEMA, TABNAME, COLNAMEINDEX, COLNAMEKEY, ID, DIRECTORY, TEMPDIRECTORY) VALUES ('$S', '$table', 'BODY', '${columns%%,*}', '$id', '$dir', '$dir')"
  "$K" cache-load "$@" $dsn $S.$table BODY $columns "$dir/$id.SHM" >"$tmp/load" 2>&1 ||
    { fail "$dsn cache-load $id"; cat "$tmp/load"; }
}
field() { "$K" shm-dump "$dir/$1.SHM" | sed -n "s/^$2 //p"; }

for dsn in KQ5SQ KQ5PG; do
  S=MAIN
  [ $dsn = KQ5PG ] && S=PUBLIC
  dir=$tmp/idx-$dsn
  mkdir -p "$dir"
  "$KQ5QV" ENABLE DATABASE $dsn >"$tmp/enable" || { fail "$dsn ENABLE DATABASE"; cat "$tmp/enable"; }
  sql "CREATE TABLE DOCS (ID INTEGER PRIMARY KEY, TITLE VARCHAR(80), BODY TEXT, PRICE DECIMAL(9,2), NOTE VARCHAR(20))"
  for i in 1 2 3 4 5 6; do sql "INSERT INTO DOCS VALUES ($i, 'title $i', 'body $i', $i.5, 'note')"; done
  cache DOC1 DOCS ID,TITLE -n PRICE
  check "$dsn load statement" "\"SELECT BODY,ID, TITLE FROM $S.DOCS ORDER BY ID FOR READ ONLY\"" "$(field DOC1 select_text)"
  check "$dsn marker path" "marker $dir/DOC1.SHM" "$("$K" iiu-marker $dsn DOC1 | head -n 1)"

  # Set-up: the log table, the four triggers, the flags.
  out=$("$K" iiu-setup -t $dsn DOC1)
  check "$dsn setup" "setupIIU 0" "$(tail -n 1 <<<"$out")"
  check "$dsn setup trace" "[CreateIIUTables] Creating Table KQ5QV.INXDOC1_UPDATES
[CreateInsertTrigger] Creating Insert-Trigger KQ5QV.DOC1_INS
[CreateUpdateTrigger] Creating NON-UK-Update-Trigger KQ5QV.DOC1_UPDEF
[CreateUpdateTrigger] Creating UK-Update-Trigger KQ5QV.DOC1_UPDPK
[CreateDeleteTrigger] Creating Delete-Trigger KQ5QV.DOC1_DEL" "$(grep '^\[' <<<"$out")"
  check "$dsn log table" "INXDOC1_UPDATES" "$(logtables)"
  check "$dsn triggers" "DOC1_DEL DOC1_INS DOC1_UPDEF DOC1_UPDPK" "$(triggers | xargs)"
  check "$dsn flags" "\"NY\" 0x0001" "$(field DOC1 lmtflags) $(field DOC1 state_flags)"

  # What the triggers log, in SEQ order; NOTE is no update column, PRICE
  # (a numeric column) is; one statement's rows keep their order.
  sql "INSERT INTO DOCS VALUES (7, 't7', 'b7', 7, 'n')"
  sql "DELETE FROM DOCS WHERE ID = 3"
  sql "UPDATE DOCS SET TITLE = 'new' WHERE ID = 5"
  sql "UPDATE DOCS SET ID = 60 WHERE ID = 6"
  sql "UPDATE DOCS SET PRICE = 9 WHERE ID = 4"
  sql "UPDATE DOCS SET NOTE = 'x' WHERE ID = 4"
  sql "UPDATE DOCS SET ID = ID + 100 WHERE ID IN (1, 2)"
  check "$dsn logged" "I|7|0 D|3|0 U|5|0 D|6|0 I|60|0 U|4|0 D|1|0 I|101|0 D|2|0 I|102|0" \
    "$(rows "SELECT OPERATION, ID, STATUS FROM KQ5QV.INXDOC1_UPDATES ORDER BY SEQ" | xargs)"
  if [ $dsn = KQ5PG ]; then
    # An account without rights on the log table still gets its changes logged.
    role=kq5app_$TESTDB_PGDB
    sql "CREATE ROLE $role"
    sql "GRANT INSERT ON DOCS TO $role"
    sql "DO \$\$ BEGIN SET LOCAL ROLE $role; INSERT INTO DOCS VALUES (9, 't9', 'b9', 9, 'n'); END \$\$"
    check "$dsn logged for another account" "I|9" "$(rows "SELECT OPERATION, ID FROM KQ5QV.INXDOC1_UPDATES WHERE ID = 9")"
    sql "REVOKE INSERT ON DOCS FROM $role"
    sql "DROP ROLE $role"
  fi
  check "$dsn one time stamp per statement" "1" \
    "$(rows "SELECT COUNT(DISTINCT TS) FROM KQ5QV.INXDOC1_UPDATES WHERE ID IN (1, 2, 101, 102)")"

  # The log table made again: dropped and created empty.
  out=$("$K" iiu-tables -t $dsn DOC1 ID INTEGER 0)
  check "$dsn log table again" "CreateIIUTables 0" "$(tail -n 1 <<<"$out")"
  grep -q "^\[CreateIIUTables\] Table KQ5QV.INXDOC1_UPDATES already exists, table will be dropped" <<<"$out" ||
    fail "$dsn already exists: $out"
  check "$dsn log table empty" "0" "$(rows "SELECT COUNT(*) FROM KQ5QV.INXDOC1_UPDATES")"
  # A name that would change the statement is refused before anything is sent.
  out=$("$K" iiu-tables $dsn DOC1 "ID INTEGER) --" INTEGER 1) || true
  check "$dsn name refused" "CreateIIUTables -104" "$(head -n 1 <<<"$out")"
  check "$dsn name refused makes nothing" "INXDOC1_UPDATES" "$(logtables)"

  # A key that is not unique: -2 and nothing made.
  sql "CREATE TABLE DUPS (ID INTEGER, BODY TEXT, NOTE VARCHAR(40))"
  sql "INSERT INTO DUPS VALUES (1, 'a', 'a note of some length')"
  cache DUP1 DUPS ID,NOTE
  out=$("$K" iiu-setup $dsn DUP1) || true
  check "$dsn not unique" "setupIIU -2 QTS7605E" "$(head -n 1 <<<"$out") $(ids <<<"$out")"
  check "$dsn not unique makes nothing" "INXDOC1_UPDATES" "$(logtables)"

  # A trigger of one of its names made by hand: -12, none of the set-up's
  # tables and triggers, 'N' in the flags, and the caller's table stays.
  cache DOC2 DOCS ID,TITLE
  if [ $dsn = KQ5SQ ]; then
    sql "CREATE TRIGGER KQ5QV_DOC2_DEL AFTER DELETE ON DOCS BEGIN SELECT 1; END"
  else
    sql 'CREATE FUNCTION NOOP() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RETURN NULL; END $$'
    sql "CREATE TRIGGER DOC2_DEL AFTER DELETE ON DOCS FOR EACH ROW EXECUTE FUNCTION NOOP()"
  fi
  out=$("$K" iiu-setup $dsn DOC2 "CREATE TABLE KEEPME (A INTEGER)") || true
  check "$dsn clash" "setupIIU -12 QTS7615E" "$(head -n 1 <<<"$out") $(ids <<<"$out")"
  grep -q "SQLCODE -601 " <<<"$out" || fail "$dsn clash SQLCODE: $out"
  check "$dsn clash leaves nothing" "INXDOC1_UPDATES" "$(logtables)"
  check "$dsn clash triggers" "DOC1_DEL DOC1_INS DOC1_UPDEF DOC1_UPDPK DOC2_DEL" "$(triggers | xargs)"
  check "$dsn clash flags" "\"NN\"" "$(field DOC2 lmtflags)"
  check "$dsn caller's table" "0" "$(rows "SELECT COUNT(*) FROM KEEPME")"
  if [ $dsn = KQ5PG ]; then
    check "$dsn no function left" "doc1_del doc1_ins doc1_updef doc1_updpk" \
      "$(rows "SELECT proname FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace WHERE nspname = 'kq5qv' ORDER BY 1" | xargs)"
  fi

  # Removal: an index that is not incremental changes nothing.
  out=$("$K" iiu-drop $dsn DOC2) || true
  check "$dsn drop not incremental" "dropIIUObjects 3 QTS7600W" "$(head -n 1 <<<"$out") $(ids <<<"$out")"
  grep -q "QTS7600W The index DOC2 " <<<"$out" || fail "$dsn 7600 token: $out"
  check "$dsn drop not incremental keeps" "DOC1_DEL DOC1_INS DOC1_UPDEF DOC1_UPDPK DOC2_DEL" "$(triggers | xargs)"

  # React table: INTEGER keys bound as INTEGER, inode n holding row n + 1's key.
  check "$dsn react table" "CreateIIUTables 0" "$("$K" iiu-tables $dsn DOC1 ID INTEGER 1)"
  export KQ5QV_ESQL_TRACE=$tmp/esql-$dsn
  out=$("$K" iiu-react -t $dsn DOC1 "$dir/DOC1.SHM")
  check "$dsn react fill" "[PutInodeSHM2DB] Insert-Statement for React-Table:
INSERT INTO KQ5QV.INXDOC1_REACT(INODE_INX,ID) VALUES (?,?)
PutInodeSHM2DB 0" "$out"
  unset KQ5QV_ESQL_TRACE
  check "$dsn react rows" "0|1 1|2 2|3 3|4 4|5 5|6" "$(rows "SELECT INODE_INX, ID FROM KQ5QV.INXDOC1_REACT ORDER BY INODE_INX" | xargs)"
  check "$dsn react statement" "INSERT INTO KQ5QV.INXDOC1_REACT(INODE_INX,ID) VALUES (?,?)" \
    "$(grep REACT "$tmp/esql-$dsn" | sort -u)"
  if [ $dsn = KQ5SQ ]; then
    check "$dsn integer keys" "integer" "$(rows "SELECT DISTINCT typeof(ID) FROM KQ5QV.INXDOC1_REACT")"
  fi
  check "$dsn react row" "PutInode2DB 0" "$("$K" iiu-inode $dsn DOC1 77 ID INTEGER 77)"
  check "$dsn react key cleared" "[PutInode2DB] Update-Statement for React-Table:
UPDATE KQ5QV.INXDOC1_REACT  SET ID = NULL  WHERE INODE_INX=?
PutInode2DB 0" "$("$K" iiu-inode -t $dsn DOC1 2 ID)"
  check "$dsn react rows after" "2| 77|77" \
    "$(rows "SELECT INODE_INX, ID FROM KQ5QV.INXDOC1_REACT WHERE INODE_INX IN (2, 77) ORDER BY INODE_INX" | sed 's/|-$/|/' | xargs)"

  # 10,000 inodes of a VARCHAR(30) key: O'Hara whole, a NULL key for the
  # empty inode, every inode once.
  sql "CREATE TABLE NAMES (NAME VARCHAR(30) UNIQUE, BODY TEXT)"
  if [ $dsn = KQ5SQ ]; then
    sql "INSERT INTO NAMES WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < 9998) SELECT 'NAME' || I, 'b' FROM N"
  else
    sql "INSERT INTO NAMES SELECT 'NAME' || I, 'b' FROM generate_series(1, 9998) AS G(I)"
  fi
  sql "INSERT INTO NAMES VALUES ('O''Hara', 'b')"
  sql "INSERT INTO NAMES VALUES (NULL, 'b')"
  cache N1 NAMES NAME
  check "$dsn names key" "\"NAME\" \"VARCHAR(30)\" 12" "$(field N1 'col 0')"
  check "$dsn names react table" "CreateIIUTables 0" "$("$K" iiu-tables $dsn N1 NAME 'VARCHAR(30)' 1)"
  check "$dsn names fill" "PutInodeSHM2DB 0" "$("$K" iiu-react $dsn N1 "$dir/N1.SHM")"
  check "$dsn names rows" "10000|10000|0|9999|1" \
    "$(rows "SELECT COUNT(*), COUNT(DISTINCT INODE_INX), MIN(INODE_INX), MAX(INODE_INX), COUNT(*) - COUNT(NAME) FROM KQ5QV.INXN1_REACT")"
  check "$dsn O'Hara" "1" "$(rows "SELECT COUNT(*) FROM KQ5QV.INXN1_REACT WHERE NAME = 'O''Hara'")"
  empty=$("$K" shm-dump "$dir/N1.SHM" inodes | sed -n 's/^inode \([0-9]*\) empty$/\1/p')
  check "$dsn NULL at the empty inode" "$empty" "$(rows "SELECT INODE_INX FROM KQ5QV.INXN1_REACT WHERE NAME IS NULL")"
  # A failing fill leaves no row of it: inode 5000 fails (its row is
  # there and the inode unique), after 5000 rows went in.
  sql "DELETE FROM KQ5QV.INXN1_REACT WHERE INODE_INX <> 5000"
  sql "CREATE UNIQUE INDEX KQ5QV.INXN1_RX ON KQ5QV.INXN1_REACT (INODE_INX)"
  out=$("$K" iiu-react $dsn N1 "$dir/N1.SHM") || true
  check "$dsn fill fails late" "PutInodeSHM2DB -803" "$(head -n 1 <<<"$out")"
  check "$dsn failed fill leaves no row" "1|5000" "$(rows "SELECT COUNT(*), MAX(INODE_INX) FROM KQ5QV.INXN1_REACT")"
  # The React table is missing.
  sql "DROP TABLE KQ5QV.INXN1_REACT"
  out=$("$K" iiu-react $dsn N1 "$dir/N1.SHM") || true
  check "$dsn fill fails" "PutInodeSHM2DB -204" "$(head -n 1 <<<"$out")"

  # Removal with the cache open: the log table, the triggers, 'N'.
  out=$("$K" iiu-drop -t $dsn DOC1)
  check "$dsn drop" "[DropIIUTable] Dropping Table KQ5QV.INXDOC1_UPDATES
dropIIUObjects 0" "$(grep -E '^(\[DropIIUTable|drop)' <<<"$out")"
  check "$dsn dropped" "DOC2_DEL" "$(triggers | xargs)"
  check "$dsn dropped table" "INXDOC1_REACT" "$(logtables)"
  check "$dsn dropped flags" "\"NN\"" "$(field DOC1 lmtflags)"

  # Removal without the cache, by the catalogue's flags, with one trigger
  # dropped by hand: the other three and the log table go, and 0.
  check "$dsn setup again" "setupIIU 0" "$("$K" iiu-setup $dsn DOC1)"
  sql "DROP TRIGGER KQ5QV.DOC1_UPDEF"
  "$K" shm-remove "$dir/DOC1.SHM" >/dev/null
  check "$dsn drop without cache, not incremental" "dropIIUObjects 3" "$("$K" iiu-drop $dsn DOC1 | head -n 1)"
  sql "UPDATE KQ5QV.FPCOLUMN SET LMTFLAGS = 'NY' WHERE ID = 'DOC1'"
  check "$dsn drop without cache" "dropIIUObjects 0" "$("$K" iiu-drop $dsn DOC1)"
  check "$dsn dropped without cache" "DOC2_DEL" "$(triggers | xargs)"
  check "$dsn dropped table without cache" "INXDOC1_REACT" "$(logtables)"
  sql "INSERT INTO DOCS VALUES (8, 't8', 'b8', 8, 'n')"
done

[ "$fails" -eq 0 ]
