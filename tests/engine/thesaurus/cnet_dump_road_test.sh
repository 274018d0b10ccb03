#!/usr/bin/env bash
# Dump and lookup of a built dictionary through vktdrv: the bytes of a
# one-group dump, rebuilding from dumps, the refusals of an existing output
# and of an absent word, and the related words of a word.
set -euo pipefail
: "${VKTDRV:?}" "${VKT_SOURCE_DIR:?}"
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
cd "$tmp"

mkdir d e f
printf ':WORDS:SYNONYM\ncar\nautomobile\nauto\n:WORDS:RELATED(5)\na\nb\n.HIGHER_THAN c :70\n' > defs.txt
"$VKTDRV" cnet-regist D d defs.txt 6 -q >/dev/null

# The group of a: head, relation line with its strength, members; CR LF.
"$VKTDRV" cnet-dump D d group.txt a >/dev/null
cat > want.hex <<'HEX'
3a 57 4f 52 44 53 3a 52 45 4c 41 54 45 44 28 35 29 0d 0a    # :WORDS:RELATED(5)
20 20 2e 48 49 47 48 45 52 5f 54 48 41 4e 20 20 43 20 20    #   .HIGHER_THAN  C
3a 37 30 0d 0a                                              #   :70
20 20 41 0d 0a                                              #   A
20 20 42 0d 0a                                              #   B
HEX
hex2bin want.hex want.bin
cmp group.txt want.bin

# Building the dump again and dumping it gives the same bytes.
"$VKTDRV" cnet-regist D e group.txt 6 -q >/dev/null
"$VKTDRV" cnet-dump D e group2.txt >/dev/null
cmp group.txt group2.txt

# The whole dictionary: dump, rebuild, dump again.
"$VKTDRV" cnet-dump D d all.txt >/dev/null
"$VKTDRV" cnet-regist D f all.txt 6 -q >/dev/null
"$VKTDRV" cnet-dump D f all2.txt >/dev/null
cmp all.txt all2.txt

# An existing output is kept without -r, replaced with it; a failed dump
# leaves it whole.
printf 'keep\n' > kept.txt
out=$("$VKTDRV" cnet-dump D d kept.txt || true)
[[ $(head -1 <<<"$out") == "status 540/279" ]] || { echo "$out"; exit 1; }
[[ $(cat kept.txt) == keep ]]
out=$("$VKTDRV" cnet-dump D d kept.txt zz -r || true)
[[ $(head -1 <<<"$out") == "status 552/222" ]] || { echo "$out"; exit 1; }
[[ $(cat kept.txt) == keep ]]
"$VKTDRV" cnet-dump D d kept.txt a -r >/dev/null
cmp kept.txt want.bin

# Lookup with the defaults: the synonyms of car at depth 1.
out=$("$VKTDRV" cnet-refer D d car)
grep -q '^item 0 depth 1 strength 100 kind 1 n 0 parent -1 AUTO$' <<<"$out"
grep -q '^item 1 depth 1 strength 100 kind 1 n 0 parent -1 AUTOMOBILE$' <<<"$out"
grep -q '^count 2 flag 0$' <<<"$out"
out=$("$VKTDRV" cnet-refer D d nothere || true)
grep -q '^status 552/212$' <<<"$out"
