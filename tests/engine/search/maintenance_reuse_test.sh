#!/usr/bin/env bash
# Searches across index maintenance: an addition (the supplementary part),
# a deletion, a replacement (usDocType 2) and a merge, with an earlier result
# file written before all of them. A replaced document stays in the earlier
# result through the supplementary part; a deleted one never comes back,
# also once the merge dropped the deleted-document lists.
#
# The steps run through vktdrv's maintenance subcommands (build --op A,
# delete-docs, merge). A step whose engine function is not there yet (retcode 50,
# or a vktdrv subcommand that does not exist) ends the script with "skipped"
# and names the step.
set -euo pipefail
: "${VKTDRV:?}" "${VKT_SOURCE_DIR:?}"
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
cd "$tmp"

skip() { echo "skipped from step $1: $2"; exit 0; }
have() { "$VKTDRV" help 2>&1 | grep -q "^  $1 "; }
docs() {  # the documents of a search, one line
  "$VKTDRV" search . DIG --kind 8 --dataform 2 "$1" | awk 'NR == 1 { s = $1 " " $2; next } { d = d " " $1 } END { print s d }'
}
add() {  # add STEP DOC-TYPE < number<TAB>text
  local out
  out=$("$VKTDRV" build . DIG 8 --op A --doc-type "$2" --display N --quiet) || true
  if grep -q ' 50/' <<<"$out"; then skip "$1" "$out"; fi
  [ -z "$out" ] || { echo "FAIL step $1: $out"; exit 1; }
}

# 1. The base build; an earlier result file of 345 (documents 10 and 20).
"$VKTDRV" build . DIG 8 --index-type 2 --word-rule 0 --disable 0 --display N --quiet \
  <<<$'10\t12345\n20\t345 345\n30\t912 34\n40\tab 34'
"$VKTDRV" search . DIG --kind 8 --res file1 --file r1.res 345 >/dev/null
check "1 base" "status 0/0 10 20" "$(docs 345)"

# 2. Document 50 added: found in the supplementary part.
add 2 1 <<<$'50\t345'
check "2 added" "status 0/0 10 20 50" "$(docs 345)"

# 3. Document 20 deleted.
have delete-docs || skip 3 "vktdrv delete-docs (document deletion) is not there"
out=$("$VKTDRV" delete-docs . DIG 20) || true
if grep -q ' 50/' <<<"$out"; then skip 3 "$out"; fi
check "3 deleted" "status 0/0 10 50" "$(docs 345)"

# 4. Document 10 replaced by "999".
add 4 2 <<<$'10\t999'
check "4 replaced 345" "status 0/0 50" "$(docs 345)"
check "4 replaced 999" "status 0/0 10" "$(docs 999)"

# 5. The earlier result keeps the replaced document, not the deleted one.
check "5 earlier result" "status 0/0 10" "$(docs "'r1.res'")"

# 6. After the merge nothing changes.
have merge || skip 6 "vktdrv merge (index merge) is not there"
out=$("$VKTDRV" merge . DIG) || true
if grep -q ' 50/' <<<"$out"; then skip 6 "$out"; fi
check "6 merged 345" "status 0/0 50" "$(docs 345)"
check "6 merged 999" "status 0/0 10" "$(docs 999)"
check "6 merged earlier result" "status 0/0 10" "$(docs "'r1.res'")"

[ "$fails" -eq 0 ] || { echo "$fails failures"; exit 1; }
echo "maintenance and reuse: ok"
