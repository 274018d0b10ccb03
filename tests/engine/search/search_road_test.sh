#!/usr/bin/env bash
# The search road from end to end through vktdrv: indexes built by the
# creation exports, searched with VKTsearchIndex, hits read through the
# result exports, result files written and searched again.
set -euo pipefail
: "${VKTDRV:?}" "${VKT_SOURCE_DIR:?}"
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
cd "$tmp"

build() {  # build DIR NAME KIND < number<TAB>text
  "$VKTDRV" build "$1" "$2" "$3" --index-type 2 --word-rule 0 --disable 0 --display N --quiet
}
search() { "$VKTDRV" search "$@" || true; }
hex() { od -An -tx1 -v "$@" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }

digits=$'10\t12345\n20\t345 345\n30\t912 34\n40\tab 34'

# ---- The search exports of the library; the driver's own names stay hidden ---
: "${VKT_LIB:?}"
exported=$(nm -D --defined-only "$VKT_LIB" | awk '{ print $3 }')
for name in VKTsearchIndex VKTsearchIndex_Release VKTitemSearch VKTsearchQuery VKTsimpleSearch \
  VKTsearch VKTsearchIndex_OpenResult VKTsearchIndex_GetResult VKTsearchIndex_LookResult_Doc \
  VKTsearchIndex_CloseResult VKTsearchIndex_ReleaseResult; do
  check "export $name" "yes" "$(grep -qx "$name" <<<"$exported" && echo yes || echo no)"
done
# (The thesaurus exports, vktCNET..., are public names of their own.)
check "hidden" "" "$(grep -E '^(VKT_Search|vkt)' <<<"$exported" | grep -v '^vktCNET' | tr '\n' ' ')"

# ---- The digits index, kinds 8 and 34 --------------------------------------
for kind in 8 34; do
  mkdir -p "k$kind"
  build "k$kind" DIG "$kind" <<<"$digits"
  check "$kind 345" "status 0/0 docs=2 occs=3 rs=0x00 pi=0x80
10 3 3 100
20 1 3 100
20 5 3 100" "$(search "k$kind" DIG --kind "$kind" 345)"
  check "$kind 12" "status 0/0 docs=2 occs=2 rs=0x00 pi=0x80
10 1 2 100
30 2 2 100" "$(search "k$kind" DIG --kind "$kind" 12)"
  check "$kind 5" "status 0/0 docs=2 occs=3 rs=0x00 pi=0x80
10 5 1 100
20 3 1 100
20 7 1 100" "$(search "k$kind" DIG --kind "$kind" 5)"
  check "$kind 3" "status 0/0 docs=4 occs=5 rs=0x00 pi=0x80
10 3 1 100
20 1 1 100
20 5 1 100
30 5 1 100
40 3 1 100" "$(search "k$kind" DIG --kind "$kind" 3)"
  check "$kind \"5 3\"" "status 0/0 docs=1 occs=1 rs=0x00 pi=0x80
20 3 3 100" "$(search "k$kind" DIG --kind "$kind" '"5 3"')"
done

check "other code page" "status 108/1606 docs=0 occs=0 rs=0x00 pi=0x80" \
  "$(search k8 DIG --kind 7 345 | head -1)"
check "missing index" "status 20/0 docs=0 occs=0 rs=0x00 pi=0x80" \
  "$(search k8 NONE --kind 8 345 | head -1)"
check "counts only" "status 0/0 docs=4 occs=5 rs=0x00 pi=0x80" "$(search k8 DIG --kind 8 --res count 3)"

# ---- Paging and reading by document -----------------------------------------
check "pages of 2" "status 0/0 docs=4 occs=5 rs=0x00 pi=0x80
# get -1 2 -> 2 retcode 0
10 3 1 100
20 1 1 100
# get -1 2 -> 4 retcode 0
20 5 1 100
30 5 1 100
# get -1 2 -> 5 retcode 123
40 3 1 100" "$(search k8 DIG --kind 8 --page -1:2 3)"
check "page at the end" "# get 5 2 -> 5 retcode 123" "$(search k8 DIG --kind 8 --page 5:2 3 | sed -n 2p)"
check "page past the end" "# get 6 2 -> 0 retcode 123" "$(search k8 DIG --kind 8 --page 6:2 3 | sed -n 2p)"
check "by document" "# document 1: 2 occurrences
20 1 1 100
20 5 1 100
# document 2: 1 occurrences
30 5 1 100
# document 3: 1 occurrences
40 3 1 100" "$(search k8 DIG --kind 8 --look 1 3 | tail -n +2)"

# ---- Result files ------------------------------------------------------------
search k8 DIG --kind 8 --res file4 --dataform 2 --file r4.res 345 >/dev/null
check "type 4 header" "ff ff ff ff 02 00 00 00 02 00 00 00 c0" "$(head -c 13 r4.res/0000 | hex)"
check "type 4 zeros" "115 0" "$(tail -c +14 r4.res/0000 | head -c 115 | tr -d '\0' | wc -c | sed 's/^/115 /')"
check "type 4 entries" "0a 00 00 00 14 00 00 00" "$(tail -c +129 r4.res/0000 | hex)"
search k8 DIG --kind 8 --res file1 --file r1.res 345 >/dev/null
check "type 1 size" "48" "$(stat -c %s r1.res/0000)"
check "type 1 first entry" "0a 00 00 00 03 00 00 00 03 00 64 00 00 00 00 00" \
  "$(head -c 16 r1.res/0000 | hex)"
check "resfile" "no header
0: doc=10 pos=3 len=3 weight=100 word_rule=0 term=0 extra=0
1: doc=20 pos=1 len=3 weight=100 word_rule=0 term=0 extra=0
2: doc=20 pos=5 len=3 weight=100 word_rule=0 term=0 extra=0" "$("$VKTDRV" resfile r1.res)"
check "earlier result" "status 0/0 docs=2 occs=3 rs=0x00 pi=0x80
10 3 3 100
20 1 3 100
20 5 3 100" "$(search k8 DIG --kind 8 "'r1.res'")"
check "earlier document numbers" "status 0/0 docs=2 occs=2 rs=0x00 pi=0x80
10 1 0 100
20 1 0 100" "$(search k8 DIG --kind 8 "'r4.res'")"
head -c 17 /dev/zero >r17.res
check "BACKREF size" "status 107/810" "$(search k8 DIG --kind 8 "'r17.res'" | head -1 | cut -d' ' -f1-2)"
# Only regular files are read, without blocking: a FIFO nobody writes, a
# device, a directory and a file of /proc are no result files.
mkfifo fifo.res
mkdir dir.res
for name in fifo.res /dev/zero dir.res /proc/self/mem; do
  check "BACKREF $name" "status 107/827" \
    "$(timeout 20 "$VKTDRV" search k8 DIG --kind 8 "'$name'" | head -1 | cut -d' ' -f1-2)"
done

# ---- Limits -------------------------------------------------------------------
mkdir lim
printf '%s\n' 1$'\t'77 2$'\t'77 3$'\t'77 4$'\t'77 5$'\t'77 6$'\t'77 7$'\t'77 | build lim L 8
for row in "5 5 0x01" "7 7 0x00" "-3 3 0x01"; do
  set -- $row
  check "discon $1" "status 0/0 docs=$2 occs=$2 rs=$3 pi=0x80" "$(search lim L --kind 8 --discon "$1" 77 | head -1)"
done

# ---- Overflow of a memory result into the output directory ---------------------
mkdir ov W
for i in $(seq 1 200); do printf '%d\t77 77 77\n' "$i"; done | build ov OV 8
out=$(search ov OV --kind 8 --mem 4096 --out W --look 80 77)
check "overflow counts" "status 0/0 docs=200 occs=600 rs=0x00 pi=0x80" "$(head -1 <<<"$out")"
want=""
for d in $(seq 80 90); do
  want+="# document $d: 3 occurrences"$'\n'"$((d + 1)) 1 2 100"$'\n'"$((d + 1)) 4 2 100"$'\n'"$((d + 1)) 7 2 100"$'\n'
done
check "documents 80-90" "${want%$'\n'}" "$(sed -n 2,45p <<<"$out")"
check "overflow released" "" "$(ls -A W)"

# ---- A kept handle and an index of no documents --------------------------------
check "kept handle" "status 0/0 docs=2 occs=3 rs=0x00 pi=0x80
status 0/0 docs=2 occs=3 rs=0x00 pi=0x80" "$(search k8 DIG --kind 8 --keep 2 --res count 345)"
mkdir empty
build empty E 8 </dev/null
check "no documents" "status 0/0 docs=0 occs=0 rs=0x00 pi=0x80" "$(search empty E --kind 8 345)"

# ---- The text trace ------------------------------------------------------------
search k8 DIG --kind 8 345 >/dev/null 2>notrace
check "no trace" "" "$(cat notrace)"
touch VKTtrc
search k8 DIG --kind 8 345 >/dev/null 2>trace
rm VKTtrc
titles=$(grep -o '=== [^=]* ===\|<< Optimized query >>' trace | sed 's/=== \(.*\) ===/\1/' | uniq | tr '\n' '|')
for want in "VKTsearchIndex start" "<< Optimized query >>" "VKT_Search end" "VKTsearchIndex end" \
  "VKTsearchIndex_OpenResult start" "VKTsearchIndex_GetResult start" "VKTsearchIndex_ReleaseResult end"; do
  check "trace: $want" "yes" "$(grep -qF "|$want|" <<<"|$titles" && echo yes || echo "no: $titles")"
done
check "trace status block" "yes" "$(grep -q '(gsp)->processed_index' trace && echo yes || echo no)"

[ "$fails" -eq 0 ] || { echo "$fails failures"; exit 1; }
echo "search road: ok"
