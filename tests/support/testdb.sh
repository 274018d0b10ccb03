# Test databases for the programs: ODBC data sources KQ5SQ (an SQLite file)
# and KQ5PG (a database in a private PostgreSQL cluster on a Unix socket;
# no TCP). Sourced by shell tests, or run as a script by scripts/test:
#
#   bash testdb.sh cluster-start DIR   starts a cluster under DIR and prints
#                                      the line KQ5QV_TEST_PGHOST=<socket dir>
#   bash testdb.sh cluster-stop DIR    stops the cluster of DIR by its data
#                                      directory (nothing when none runs)
#
# Sourced, testdb_setup DIR [CODEPAGE] writes DIR/odbc.ini and
# DIR/odbcinst.ini, exports ODBCINI and ODBCSYSINI and creates a fresh
# PostgreSQL database for this test: in the cluster that KQ5QV_TEST_PGHOST
# names when it is set (scripts/test starts one for the whole run), else in
# a cluster of its own in a temporary directory. testdb_teardown drops that database or
# stops that cluster. Each test thus works on databases nobody else uses.
# With CODEPAGE, both data sources declare that code page (CodePage=).
#
# As root the cluster runs as an unprivileged account: "postgres" when it
# exists, else "kq5qvpg", created here without a home or a login shell.

testdb_pg_bin() {
  local d
  d=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  [ -n "$d" ] && [ -x "$d/pg_ctl" ] || { echo "testdb: PostgreSQL server programs not found" >&2; return 1; }
  echo "$d"
}

testdb_driver() {
  local f
  for f in /usr/lib/*/odbc/"$1" /usr/lib/odbc/"$1" /usr/lib64/"$1"; do
    [ -e "$f" ] && { echo "$f"; return 0; }
  done
  echo "testdb: ODBC driver $1 not found" >&2
  return 1
}

# The account the cluster runs as; empty when it runs as the caller.
testdb_pg_user() {
  [ "$(id -u)" -eq 0 ] || return 0
  if id -u postgres >/dev/null 2>&1; then echo postgres; return 0; fi
  id -u kq5qvpg >/dev/null 2>&1 ||
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin kq5qvpg
  echo kq5qvpg
}

testdb_as_pg() {
  local user
  user=$(testdb_pg_user)
  if [ -n "$user" ]; then runuser -u "$user" -- "$@"; else "$@"; fi
}

# cluster_start DIR: initialises and starts a cluster in DIR/pg; its socket
# directory is DIR/pg/sock.
testdb_cluster_start() {
  local dir=$1 bin user
  bin=$(testdb_pg_bin) || return 1
  user=$(testdb_pg_user)
  mkdir -p "$dir/pg/sock"
  chmod 711 "$dir"
  chmod 700 "$dir/pg"
  [ -z "$user" ] || chown -R "$user" "$dir/pg"
  testdb_as_pg "$bin/initdb" -D "$dir/pg/data" -U kq5test -A trust -E UTF8 --locale=C >"$dir/pg/initdb.log" 2>&1 ||
    { cat "$dir/pg/initdb.log" >&2; return 1; }
  testdb_as_pg "$bin/pg_ctl" -D "$dir/pg/data" -l "$dir/pg/server.log" -w -t 60 \
    -o "-c listen_addresses= -k $dir/pg/sock -c unix_socket_permissions=0770 -c fsync=off" start >/dev/null ||
    { cat "$dir/pg/server.log" >&2; return 1; }
}

testdb_cluster_stop() {
  local dir=$1 bin
  [ -f "$dir/pg/data/postmaster.pid" ] || return 0
  bin=$(testdb_pg_bin) || return 1
  testdb_as_pg "$bin/pg_ctl" -D "$dir/pg/data" -m fast -w -t 60 stop >/dev/null 2>&1 ||
    testdb_as_pg "$bin/pg_ctl" -D "$dir/pg/data" -m immediate -w stop >/dev/null 2>&1 || true
}

testdb_psql() {
  local bin
  bin=$(testdb_pg_bin) || return 1
  "$bin/psql" -X -q -h "$TESTDB_PGHOST" -U kq5test -d postgres -v ON_ERROR_STOP=1 "$@"
}

testdb_setup() {
  local dir=$1 codepage=${2:-} sqlite_drv pg_drv
  TESTDB_DIR=$dir
  TESTDB_OWN_CLUSTER=
  mkdir -p "$dir"
  if [ -n "${KQ5QV_TEST_PGHOST:-}" ]; then
    TESTDB_PGHOST=$KQ5QV_TEST_PGHOST
  else
    # A directory of its own directly under the temporary directory, which
    # the cluster's account can reach.
    TESTDB_OWN_CLUSTER=$(mktemp -d)
    testdb_cluster_start "$TESTDB_OWN_CLUSTER" || return 1
    TESTDB_PGHOST=$TESTDB_OWN_CLUSTER/pg/sock
  fi
  TESTDB_PGDB=t$$_$RANDOM
  testdb_psql -c "CREATE DATABASE $TESTDB_PGDB" || return 1
  sqlite_drv=$(testdb_driver libsqlite3odbc.so) || return 1
  pg_drv=$(testdb_driver psqlodbcw.so) || return 1
  TESTDB_SQLITE_FILE=$dir/kq5sq.db
  cat >"$dir/odbcinst.ini" <<EOF
[KQ5SQLite]
Driver=$sqlite_drv

[KQ5PostgreSQL]
Driver=$pg_drv
EOF
  cat >"$dir/odbc.ini" <<EOF
[KQ5SQ]
Driver=KQ5SQLite
Database=$TESTDB_SQLITE_FILE
FKSupport=1
JournalMode=WAL
Timeout=10000
${codepage:+CodePage=$codepage}

[KQ5PG]
Driver=KQ5PostgreSQL
Servername=$TESTDB_PGHOST
Port=5432
Database=$TESTDB_PGDB
Username=kq5test
MaxLongVarcharSize=1048576
${codepage:+CodePage=$codepage}
EOF
  export ODBCINI=$dir/odbc.ini ODBCSYSINI=$dir
}

testdb_teardown() {
  [ -n "${TESTDB_DIR:-}" ] || return 0
  if [ -n "$TESTDB_OWN_CLUSTER" ]; then
    testdb_cluster_stop "$TESTDB_OWN_CLUSTER"
    rm -rf "$TESTDB_OWN_CLUSTER"
  elif [ -n "${TESTDB_PGDB:-}" ]; then
    testdb_psql -c "DROP DATABASE IF EXISTS $TESTDB_PGDB" >/dev/null 2>&1 || true
  fi
  TESTDB_DIR=
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  case "${1:-}" in
    cluster-start) testdb_cluster_start "$2"; echo "KQ5QV_TEST_PGHOST=$2/pg/sock" ;;
    cluster-stop) testdb_cluster_stop "$2" ;;
    *) echo "usage: testdb.sh cluster-start|cluster-stop DIR" >&2; exit 2 ;;
  esac
fi
