#!/usr/bin/env bash
# Checks that every header's guard names its own path: the path from the
# repository root in upper case, "/" and "." as "_", a trailing "_", after
# the prefix of its side of the house: KQ5_ for the programs and what is
# theirs (admin/ common/ keeper/ platform/ procedures/ tools/ dev/kq5drv/
# and their tests/ folders), VKT_ for the rest (the engine, its drivers,
# tests and benchmarks). Prints FILE:LINE: #ifndef|#define NAME (expected
# EXPECTED) for each header whose first #ifndef or #define differs, and
# exits 1 when there is one.
# Usage: check_header_guards.sh [ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
# One awk over every header (a process per header made the check take
# minutes on a loaded machine).
find . -path ./build -prune -o -path ./.git -prune -o -name '*.h' -type f -print0 | sort -z |
  xargs -0 -r awk '
    function guard_of(line) { split(line, w, /[ \t]+/); return w[2] }
    BEGIN {
      status = 0
      for (i = 1; i < ARGC; i++) {
        f = ARGV[i]; path = f; sub(/^\.\//, "", path)
        prefix = path ~ /^(admin|common|keeper|platform|procedures|tools|dev\/kq5drv|tests\/(admin|common|keeper|platform|procedures|tools))\// ? "KQ5_" : "VKT_"
        expected = toupper(path); gsub(/[\/.-]/, "_", expected); expected = prefix expected "_"
        n = 0; ifn = ""; ifl = ""; dfn = ""; dfl = ""
        while ((getline line < f) > 0) {
          n++
          if (ifl == "" && line ~ /^#ifndef/) { ifl = n; ifn = guard_of(line) }
          if (dfl == "" && line ~ /^#define/) { dfl = n; dfn = guard_of(line) }
        }
        close(f)
        if (ifn != expected) {
          printf "%s:%s: #ifndef %s (expected %s)\n", path, ifl, (ifn == "" ? "missing" : ifn), expected
          status = 1
        } else if (dfn != expected) {
          printf "%s:%s: #define %s (expected %s)\n", path, dfl, (dfn == "" ? "missing" : dfn), expected
          status = 1
        }
      }
      exit status
    }' || exit 1
