#!/usr/bin/env bash
# vktdrv cnet-regist, cnet-info, cnet-verify and cnet-clear: a dictionary
# built, replaced, described, verified and deleted from the shell.
set -euo pipefail
: "${VKTDRV:?}" "${VKT_SOURCE_DIR:?}"
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"

dir=$tmp/dict
mkdir "$dir"
cat >"$tmp/defs.txt" <<'EOF'
* Vehicles
:WORDS:SYNONYM
car
automobile :80
:WORDS
engine
.HIGHER_THAN piston
.RELATED_TO(3) motor :50
EOF

# A snapshot of every file under the directory, with its checksum.
snapshot() { (cd "$dir" && find . -type f | sort | xargs md5sum); }

out=$("$VKTDRV" cnet-regist D "$dir" "$tmp/defs.txt" 34 2>"$tmp/err")
check "regist status" "status 0/0" "$(tail -n 1 <<<"$out")"
check "regist steps" "Regist start...
Step1 start...
Step2 start...
Step3 start...
Indexing start...
Regist end" "$(grep -o '[A-Z][a-z0-9]* \(start\.\.\.\|end\)$' <<<"$out")"
check "regist warnings channel" "Regist start...
Indexing start...
Regist end" "$(cat "$tmp/err")"
check "files" "D
D.grf
D.grv
D.lk1
D.lk2
D.lk3
D.wdf
D.wdv" "$(ls "$dir")"
check "word index present" "yes" "$([ -n "$(ls "$dir/D")" ] && echo yes || echo no)"

check "info" "result 5
magic CNET
version 256
words 5
groups 2
codepage 34
status 0/0" "$("$VKTDRV" cnet-info D "$dir")"

out=$("$VKTDRV" cnet-verify D "$dir")
check "verify status" "status 0/0" "$(tail -n 1 <<<"$out")"
check "verify lines" "Verify start...
Verify end" "$(grep -o 'Verify \(start\.\.\.\|end\)$' <<<"$out")"

# Again without -r: 544, and not a byte changed.
before=$(snapshot)
if out=$("$VKTDRV" cnet-regist D "$dir" "$tmp/defs.txt" 34 -q); then
  echo "FAIL a second build without -r succeeded"
  fails=$((fails + 1))
fi
check "exists" "status 544/109
vktC544E: Error: Dictionary exists." "$out"
check "unchanged" "$before" "$(snapshot)"

# With -r the content is replaced.
printf ':WORDS:RELATED(2)\nx\ny\nz\n' >"$tmp/defs2.txt"
check "replace" "status 0/0" "$("$VKTDRV" cnet-regist D "$dir" "$tmp/defs2.txt" 34 -r -q)"
check "replaced info" "result 3" "$("$VKTDRV" cnet-info D "$dir" | head -n 1)"
check "replaced verify" "status 0/0" "$("$VKTDRV" cnet-verify D "$dir" -q)"

# Comments only: 567 with reason 1; the live dictionary stays.
printf '* nothing\n# here\n' >"$tmp/empty.txt"
out=$("$VKTDRV" cnet-regist D "$dir" "$tmp/empty.txt" 34 -r -q) || true
check "empty definition" "status 567/1
vktC567E: Error: Input file error.  REASON: Empty definition." "$out"
check "still there" "result 3" "$("$VKTDRV" cnet-info D "$dir" | head -n 1)"

# An EBCDIC definition (kind 15): keywords in EBCDIC, blanks 0x40, NL 0x15.
printf '\x7a\xe6\xd6\xd9\xc4\xe2\x7a\xe2\xe8\xd5\xd6\xd5\xe8\xd4\x15\xc3\xc1\xd9\x15\x40\xc2\xe4\xe2\x15' \
  >"$tmp/ebcdic.txt"
check "ebcdic build" "status 0/0" "$("$VKTDRV" cnet-regist E "$dir" "$tmp/ebcdic.txt" 15 -q)"
check "ebcdic info" "result 2" "$("$VKTDRV" cnet-info E "$dir" | head -n 1)"
check "ebcdic verify" "status 0/0" "$("$VKTDRV" cnet-verify E "$dir" -q)"

# Reader errors and absent dictionaries.
check "info absent" "result 0
status 543/275
vktC543E: Error: Dictionary does not exist." "$("$VKTDRV" cnet-info X "$dir" || true)"

# Deletion leaves no D.* file and no word index.
check "clear" "status 0/0" "$("$VKTDRV" cnet-clear D "$dir")"
check "cleared" "E
E.grf
E.grv
E.lk1
E.lk2
E.lk3
E.wdf
E.wdv" "$(ls "$dir")"
check "clear E" "status 0/0" "$("$VKTDRV" cnet-clear E "$dir")"
check "empty" "" "$(ls "$dir")"

[ "$fails" -eq 0 ] || { echo "$fails failures"; exit 1; }
echo "cnet build: ok"
