#!/usr/bin/env bash
# Searches across index maintenance: an addition (the supplementary part),
# a deletion, a replacement (usDocType 2) and a merge, with an earlier result
# file written before all of them. A replaced document stays in the earlier
# result through the supplementary part; a deleted one never comes back,
# also once the merge dropped the deleted-document lists. Every step runs
# through vktdrv's maintenance subcommands (add, delete-docs, merge).
set -euo pipefail
: "${VKTDRV:?}" "${VKT_SOURCE_DIR:?}"
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
cd "$tmp"

docs() {  # the documents of a search, one line
  "$VKTDRV" search . DIG --kind 8 --dataform 2 "$1" | awk 'NR == 1 { s = $1 " " $2; next } { d = d " " $1 } END { print s d }'
}
header() {  # header PART FIELD: one field of a part's header
  "$VKTDRV" dump . DIG Full "$1" | sed -n "s/^$2=//p" | head -1
}
run() {  # run STEP EXPECTED-OUTPUT COMMAND...: the command succeeds and prints that
  local step=$1 want=$2 out rc=0
  shift 2
  out=$("$@" 2>&1) || rc=$?
  check "$step" "$want" "$out"
  check "$step: exit status" 0 "$rc"
}

# 1. The base build; an earlier result file of 345 (documents 10 and 20).
run "1 build" "" "$VKTDRV" build . DIG 8 --index-type 2 --word-rule 0 --disable 0 --display N \
  --quiet <<<$'10\t12345\n20\t345 345\n30\t912 34\n40\tab 34'
run "1 r1.res" "status 0/0 docs=2 occs=3 rs=0x00 pi=0x80" \
  "$VKTDRV" search . DIG --kind 8 --res file1 --file r1.res 345
check "1 base" "status 0/0 10 20" "$(docs 345)"

# 2. Document 50 added as a new document (the update probe finds no live 50):
#    the main part stays at 40, the supplementary part holds 50 alone.
run "2 add" "" "$VKTDRV" add . DIG 8 --display N --quiet <<<$'50\t345'
check "2 added" "status 0/0 10 20 50" "$(docs 345)"
check "2 main part" "40" "$(header main highest_doc)"
check "2 supplementary part" "50 1" "$(header supp highest_doc) $(header supp doc_count)"

# 3. Document 20 deleted.
run "3 delete" $'delete 0/0\nfinish G 0/0' "$VKTDRV" delete-docs . DIG 20
check "3 deleted" "status 0/0 10 50" "$(docs 345)"

# 4. Document 10 replaced by "999".
run "4 replace" "" "$VKTDRV" add . DIG 8 --doc-type 2 --display N --quiet <<<$'10\t999'
check "4 replaced 345" "status 0/0 50" "$(docs 345)"
check "4 replaced 999" "status 0/0 10" "$(docs 999)"

# 5. The earlier result keeps the replaced document, not the deleted one.
check "5 earlier result" "status 0/0 10" "$(docs "'r1.res'")"

# 6. After the merge (one main part, no lists) nothing changes.
run "6 merge" $'merge 0/0 processed_index 0x80\nfinish G 0/0 processed_index 0x80' \
  "$VKTDRV" merge . DIG --display N
check "6 parts" "Fullmain" "$(ls DIG | tr '\n' ' ' | sed 's/ $//')"
check "6 merged 345" "status 0/0 50" "$(docs 345)"
check "6 merged 999" "status 0/0 10" "$(docs 999)"
check "6 merged earlier result" "status 0/0 10" "$(docs "'r1.res'")"

# 7. The merged main part now holds 50: adding it again as new is refused,
#    while a new number is taken.
out=$("$VKTDRV" add . DIG 8 --display N --quiet <<<$'50\t77' 2>&1) || true
check "7 refused" "doc 50 153/1821" "$(cut -d' ' -f1-3 <<<"$out")"
run "7 add 60" "" "$VKTDRV" add . DIG 8 --display N --quiet <<<$'60\t345'
check "7 added" "status 0/0 50 60" "$(docs 345)"

[ "$fails" -eq 0 ] || { echo "$fails failures"; exit 1; }
echo "maintenance and reuse: ok"
