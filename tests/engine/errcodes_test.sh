#!/usr/bin/env bash
# One literal errcode, one site, and no named errcode unused: the tree
# passes the errcode check, and the check catches, in a planted copy, a
# named errcode nothing sets, a literal set again in another file, a
# literal passed twice to a file's own helper that takes an errcode, and
# leaves alone a named constant set twice and a thesaurus errcode that
# shares its number with one of the engine's.
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
checker="$VKT_SOURCE_DIR/dev/check_errcodes.sh"

if ! out=$(bash "$checker" "$VKT_SOURCE_DIR"); then
  echo "FAIL the tree sets a literal errcode at more than one site:"
  echo "$out"
  fails=$((fails + 1))
fi

copy="$tmp/tree"
mkdir -p "$copy"
cp -r "$VKT_SOURCE_DIR/engine" "$copy/"
# 801 is set once, by the all-documents matcher.
line=$(($(wc -l <"$copy/engine/search/plan.cc") + 1))
printf 'void PlantedA(ApiStatus* st) { vktSetStatus(st, VKT_RC_MEMORY, 801); }\n' >>"$copy/engine/search/plan.cc"
cat >>"$copy/engine/index/x_index.cc" <<'PLANT'
namespace {
int PlantedFail(ApiStatus* st, int errcode) { vktSetStatus(st, VKT_RC_MEMORY, errcode); return -1; }
int PlantedB(ApiStatus* st) { return PlantedFail(st, 4711); }
int PlantedC(ApiStatus* st) {
  return PlantedFail(st,
                     4711);
}
void PlantedD(ApiStatus* st) { vktSetStatus(st, VKT_RC_MEMORY, kVktErrWorkTooLarge); }
void PlantedE(ApiStatus* st) { vktSetStatus(st, VKT_RC_MEMORY, 0); vktSetStatus(st, VKT_RC_MEMORY, 0); }
}  // namespace
PLANT
xl=$(grep -n 'int PlantedB' "$copy/engine/index/x_index.cc" | cut -d: -f1)
printf 'inline constexpr int kVktErrPlantedUnused = 4712;\n' >>"$copy/engine/index/index_errors.h"
ul=$(wc -l <"$copy/engine/index/index_errors.h")
# A thesaurus errcode of the same number as an engine one is another code.
printf 'void PlantedF(CnetStatus* st) { vktCnetSet(st, CNET_RC_MEMORY, 801); }\n' >>"$copy/engine/thesaurus/cnet_status.cc"
set +e
out=$(bash "$checker" "$copy")
rc=$?
set -e
first=$(grep -n 'VKT_RC_MEMORY, 801' "$copy/engine/search/match/all_docs_match.cc" | head -1 | cut -d: -f1)
check "exit status" 1 "$rc"
check "report" "kVktErrPlantedUnused: engine/index/index_errors.h:$ul is set nowhere
801 (engine): engine/search/match/all_docs_match.cc:$first engine/search/plan.cc:$line
4711 (engine): engine/index/x_index.cc:$xl engine/index/x_index.cc:$((xl + 2))" "$out"

[ "$fails" -eq 0 ] && echo "errcodes: all checks passed"
exit "$fails"
