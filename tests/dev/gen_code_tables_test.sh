#!/usr/bin/env bash
# The code-table generator writes the tables where they live: run on a copy
# of the tree's layout, it gives byte for byte the checked-in tables.
set -euo pipefail
: "${VKT_SOURCE_DIR:?}"
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"

root=$tmp/root
mkdir -p "$root/dev" "$root/engine/text" "$root/tests/engine/text"
cp "$VKT_SOURCE_DIR/dev/gen_code_tables.py" "$VKT_SOURCE_DIR/dev/code_reference.py" "$root/dev/"
python3 "$root/dev/gen_code_tables.py"

written=$(cd "$root" && find engine tests -type f | sort)
check "the files written" "engine/text/dbcs_tables.inc
engine/text/ebcdic_mixed_tables.inc
engine/text/ebcdic_sbcs_tables.inc
engine/text/sbcs_tables.inc
engine/text/utf8_tables.inc
tests/engine/text/reference_exceptions.inc" "$written"
for f in $written; do
  cmp -s "$root/$f" "$VKT_SOURCE_DIR/$f" || { echo "FAIL $f differs from the checked-in table"; fails=$((fails + 1)); }
done
exit $((fails > 0))
