#!/usr/bin/env bash
# Dump and lookup of a built dictionary through vktdrv: the bytes of a
# one-group dump, rebuilding from dumps, the refusals of an existing output,
# of an absent word and of a word in no group, the dump of EBCDIC-type
# dictionaries, and the related words of a word.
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

# A word in no group: a build gives every word a group, so a copy of the
# dictionary gets its word record patched. Word 3 is a (words are numbered
# in order of first appearance, each block's words sorted by key form:
# AUTO, AUTOMOBILE, CAR, then A, B, C); its record lies at 80 + 20 * 3 =
# 140: data offset 0x60, text length 2, 2 relations, 1 group, flags 0. Its
# text at 0x60 of the word data is the key form of a, 41 02, padded. The
# group count (bytes 12-15 of the record, at 152) becomes 0.
bytes() { od -An -tx1 -v -j "$2" -N "$3" "$1" | tr -d ' \n'; }
cp -r d nogroup
[[ $(bytes nogroup/D.wdf 140 20) == 0000006000000002000000020000000100000000 ]]
[[ $(bytes nogroup/D.wdv 96 4) == 41020000 ]]
patch nogroup/D.wdf 155 00
[[ $(bytes nogroup/D.wdf 152 4) == 00000000 ]]
out=$("$VKTDRV" cnet-dump D nogroup none.txt a || true)
[[ $(head -1 <<<"$out") == "status 552/224" ]] || { echo "$out"; exit 1; }
out=$("$VKTDRV" cnet-dump D nogroup none.txt zz || true)
[[ $(head -1 <<<"$out") == "status 552/222" ]] || { echo "$out"; exit 1; }
[[ ! -e none.txt ]]

# EBCDIC-type dictionaries: the fixture, written from the syntax row and the
# EBCDIC spellings, is the dump of the dictionary built from it, for a
# single-byte and a mixed kind; building the dump again and dumping gives
# the same bytes. A lookup reports its words in EBCDIC as well.
hex2bin "$VKT_FIXTURES/thesaurus/ebcdic_dump.hex" ebcdic.txt
for kind in 15 10; do
  mkdir "k$kind" "k${kind}again"
  "$VKTDRV" cnet-regist D "k$kind" ebcdic.txt "$kind" -q >/dev/null
  "$VKTDRV" cnet-dump D "k$kind" "dump$kind.txt" >/dev/null
  cmp ebcdic.txt "dump$kind.txt"
  "$VKTDRV" cnet-regist D "k${kind}again" "dump$kind.txt" "$kind" -q >/dev/null
  "$VKTDRV" cnet-dump D "k${kind}again" "again$kind.txt" >/dev/null
  cmp "dump$kind.txt" "again$kind.txt"
  out=$(LC_ALL=C "$VKTDRV" cnet-refer D "k$kind" $'\xc3\xc1\xd9')
  LC_ALL=C grep -q $'^item 0 depth 1 strength 100 kind 1 n 0 parent -1 \xc1\xe4\xe3\xd6\xf1$' <<<"$out"
done

# Lookup with the defaults: the synonyms of car at depth 1.
out=$("$VKTDRV" cnet-refer D d car)
grep -q '^item 0 depth 1 strength 100 kind 1 n 0 parent -1 AUTO$' <<<"$out"
grep -q '^item 1 depth 1 strength 100 kind 1 n 0 parent -1 AUTOMOBILE$' <<<"$out"
grep -q '^count 2 flag 0$' <<<"$out"
out=$("$VKTDRV" cnet-refer D d nothere || true)
grep -q '^status 552/212$' <<<"$out"
