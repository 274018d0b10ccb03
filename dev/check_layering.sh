#!/usr/bin/env bash
# Checks who includes whom: prints FILE:LINE: INCLUDE (with the rule it
# breaks) for every quoted include that runs against the layering, and exits
# 1 when there is one.
#   os/: the bottom library (system calls, byte order, the descriptor
#     owner); it includes nothing of the tree, and every folder may include
#     it.
#   engine/: base <- text <- storage <- search <- index <- thesaurus; a module
#     includes only modules to its left, and nothing of platform/, common/ or
#     the programs.
#   platform/: each subfolder is a library of its own and includes nothing
#     of the system; a library includes itself, the headers directly in
#     platform/ and the libraries its arrow names (host -> kq5,
#     service -> named), no other.
#   common/: the platform libraries under the programs (kq5, named,
#     service) and the engine's public header.
#   keeper/, admin/, procedures/ and each tool (tools/NAME): their own
#     folder, common/, the platform libraries under the programs and the
#     engine's public header, never each other.
# The build enforces the same rules through each target's include path
# (vkt_layer_includes in cmake/VktHelpers.cmake, whose VKT_PLATFORM_ARROWS
# and VKT_PLATFORM_UNDER_PROGRAMS are the tables below); this script is the
# readable report, by file and line.
# Usage: check_layering.sh [ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
dirs=()
for d in os engine platform common keeper admin procedures tools; do [ -d "$d" ] && dirs+=("$d"); done
[ ${#dirs[@]} -eq 0 ] && exit 0
status=0
find "${dirs[@]}" -type f \( -name '*.h' -o -name '*.cc' -o -name '*.c' -o -name '*.inc' -o -name '*.y' -o -name '*.l' -o -name '*.yy' -o -name '*.ll' \) -print0 |
  sort -z | xargs -0 awk '
  BEGIN {
    n = split("base text storage search index thesaurus", m, " ")
    for (i = 1; i <= n; i++) rank[m[i]] = i
    arrow["platform/host", "platform/kq5"] = arrow["platform/service", "platform/named"] = 1
    under_programs["platform/kq5"] = under_programs["platform/named"] = under_programs["platform/service"] = 1
    prog["keeper"] = prog["admin"] = prog["procedures"] = prog["tools"] = 1
    bad = 0
  }
  function top(path,   a) { split(path, a, "/"); return a[1] }
  function sub1(path,   a) { split(path, a, "/"); return a[2] }
  # The module a path belongs to: its top folder, or platform/NAME and
  # tools/NAME, where each subfolder is a module of its own ("platform" for
  # the headers directly in platform/).
  function module(path,   a, k) {
    k = split(path, a, "/")
    if ((a[1] == "platform" || a[1] == "tools") && k > 2) return a[1] "/" a[2]
    return a[1]
  }
  function report(why) { printf "%s:%d: %s (%s)\n", FILENAME, FNR, $0, why; bad = 1 }
  # What common/ and the programs may include of platform/.
  function platform_ok(mod) { return mod == "platform" || mod in under_programs }
  match($0, /^[ \t]*#[ \t]*include[ \t]*"[^"]+"/) {
    inc = $0; sub(/^[^"]*"/, "", inc); sub(/".*/, "", inc)
    from = top(FILENAME); to = top(inc)
    fmod = module(FILENAME); tmod = module(inc)
    if (substr(inc, 1, 3) == "../") { report("includes name their path from the repository root"); next }
    if (index(inc, "/") == 0) next          # the public header, local files
    if (from == "os") {
      if (to != "os") report("os/ includes nothing of the tree")
    } else if (from == "engine") {
      if (to == "engine") {
        fm = sub1(FILENAME); tm = sub1(inc)
        if (tm == "include" || !(fm in rank) || !(tm in rank)) next
        if (rank[tm] > rank[fm]) report("engine/" fm " may not include engine/" tm)
      } else if (to == "platform" || to == "common" || to in prog) {
        report("the engine includes nothing of " to "/")
      }
    } else if (from == "platform") {
      if (to == "engine" || to == "common" || to in prog) report("platform/ includes nothing of the system")
      else if (to == "platform" && tmod != fmod && tmod != "platform" && !((fmod, tmod) in arrow))
        report(fmod "/ may not include " tmod "/")
    } else if (from == "common") {
      if (to == "engine" && sub1(inc) != "include") report("common/ sees only the engine public header")
      else if (to in prog) report("common/ may not include " to "/")
      else if (to == "platform" && !platform_ok(tmod)) report("common/ may not include " tmod "/")
    } else if (from in prog) {
      if (to == "engine" && sub1(inc) != "include") report(fmod "/ sees only the engine public header")
      else if (to in prog && tmod != fmod) report(fmod "/ may not include " tmod "/")
      else if (to == "platform" && !platform_ok(tmod)) report(fmod "/ may not include " tmod "/")
    }
  }
  END { exit bad }' || status=1
exit $status
