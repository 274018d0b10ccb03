#!/usr/bin/env bash
# -h and --help of every program: the usage on standard output, nothing on
# standard error, status 0, and nothing connected, started or written (no
# data source is defined, and the object, state and current directories
# stay empty). Each usage names the options its program takes.
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"

mkdir -p "$tmp/inst/msg" "$tmp/home/indices" "$tmp/obj" "$tmp/state" "$tmp/cwd"
cp "$KQ5_MSG_FILE" "$tmp/inst/msg/"
: >"$tmp/odbc.ini"
: >"$tmp/odbcinst.ini"
export ODBCINI=$tmp/odbc.ini ODBCSYSINI=$tmp KQ5QVPATH=$tmp/inst KQ5QV_INSTOWNERHOMEDIR=$tmp/home \
  KQ5QV_OBJDIR=$tmp/obj KQ5QV_STATEDIR=$tmp/state KQ5DBDFT=NODSN
cd "$tmp/cwd"

# program|arguments before the help option|texts the usage holds (; between)|a text it must not hold
while IFS='|' read -r name before wanted unwanted; do
  program=${!name}
  for h in -h --help; do
    rc=0
    # shellcheck disable=SC2086
    "$program" $before $h >"$tmp/out" 2>"$tmp/err" || rc=$?
    what="${program##*/} $before $h"
    check "$what: status and standard error" "0 " "$rc $(cat "$tmp/err")"
    IFS=';' read -ra texts <<<"$wanted"
    for t in "${texts[@]}"; do
      grep -qF -- "$t" "$tmp/out" || { echo "FAIL $what: no '$t' in"; cat "$tmp/out"; fails=$((fails + 1)); }
    done
    if [ -n "$unwanted" ] && grep -qF -- "$unwanted" "$tmp/out"; then
      echo "FAIL $what: '$unwanted' in the usage"
      fails=$((fails + 1))
    fi
    check "$what: nothing made" "" "$(ls -A "$tmp/obj" "$tmp/state" "$tmp/cwd" "$tmp/home/indices" | grep -v ':$' || true)"
  done
done <<'EOF'
KQ5QV||QTS0001I;ENABLE TEXT COLUMN;UPDATE INDEX;GET INDEX STATUS|
QVCLEAN||QVCLEAN <DB-NAME>;-h, --help|
KQ5CALL||--dsn;--user;--password-env;--threads;--timing;--list;-h, --help|
QVUPD720||-dxxx;-uxxx;-ixxx;-I ;-T ;-X ;-h |-pxxx
QVUPD720|-d DB -i DOC1|-dxxx;-T ;-X |
QTSFPDEM||START;STOP;POST segment-name action;-h|
QTSFPSVC||-i progname;-r ;-s ;-t ;-q ;-h, --help|
VKTDRV||usage: vktdrv COMMAND;build DIR NAME KIND;search|
VKTDRV|search|usage: vktdrv search|
KQ5DRV||usage: kq5drv COMMAND;sql|
QTSFPPARSE||--rank;-h, --help|
KQ5INST||register DIR;uninstall;-h, --help|
KQ5MSGC||SOURCE OUTPUT;-h, --help|
EOF

# The migration tool's help needs no installation either.
rc=0
env -u KQ5QVPATH "$QVUPD720" -h >"$tmp/out" 2>"$tmp/err" || rc=$?
check "qvupd720 -h without KQ5QVPATH" "0 1" "$rc $(grep -c '^usage: qvupd720' "$tmp/out")"

[ "$fails" -eq 0 ]
