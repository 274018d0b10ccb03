#!/usr/bin/env bash
# One literal errcode, one site, and no named errcode unused: the tree
# passes the errcode check, and the check catches, in a planted copy, a
# named errcode nothing sets, a name defined in two headers, a literal set again in another file, a
# literal passed twice to a file's own helper that takes an errcode (once
# as one of a choice), and
# leaves alone a named constant set twice and a thesaurus errcode that
# shares its number with one of the engine's.
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
checker="$VKT_SOURCE_DIR/dev/check_errcodes.sh"

tree_passes "$checker" "the errcode check finds something in the tree"

copy="$tmp/tree"
mkdir -p "$copy"
cp -r "$VKT_SOURCE_DIR/engine" "$copy/"
# One literal set in two files.
al=$(($(wc -l <"$copy/engine/search/combine.cc") + 1))
printf 'void PlantedA(ApiStatus* st) { vktSetStatus(st, VKT_RC_MEMORY, 4710); }\n' >>"$copy/engine/search/combine.cc"
line=$(($(wc -l <"$copy/engine/search/plan.cc") + 1))
printf 'void PlantedA2(ApiStatus* st) { vktSetStatus(st, VKT_RC_PARAM, 4710); }\n' >>"$copy/engine/search/plan.cc"
cat >>"$copy/engine/index/x_index.cc" <<'PLANT'
namespace {
int PlantedFail(ApiStatus* st, int errcode) { vktSetStatus(st, VKT_RC_MEMORY, errcode); return -1; }
int PlantedB(ApiStatus* st) { return PlantedFail(st, 4711); }
int PlantedC(ApiStatus* st, bool second) {
  return PlantedFail(st,
                     second ? 4713 : 4711);
}
void PlantedD(ApiStatus* st) { vktSetStatus(st, VKT_RC_MEMORY, kVktErrWorkTooLarge); }
void PlantedE(ApiStatus* st) { vktSetStatus(st, VKT_RC_MEMORY, 0); vktSetStatus(st, VKT_RC_MEMORY, 0); }
}  // namespace
PLANT
xl=$(grep -n 'int PlantedB' "$copy/engine/index/x_index.cc" | cut -d: -f1)
printf 'inline constexpr int kVktErrPlantedUnused = 4712;\n' >>"$copy/engine/index/index_errors.h"
ul=$(wc -l <"$copy/engine/index/index_errors.h")
# One name defined in two headers.
wl=$(grep -n 'constexpr int kVktErrWorkTooLarge' "$copy/engine/index/index_errors.h" | cut -d: -f1)
pl=$(($(wc -l <"$copy/engine/search/plan.h") + 1))
printf 'inline constexpr int kVktErrWorkTooLarge = 9;\n' >>"$copy/engine/search/plan.h"
# A thesaurus errcode of the same number as an engine one is another code.
printf 'void PlantedF(CnetStatus* st) { vktCnetSet(st, CNET_RC_MEMORY, 4710); }\n' >>"$copy/engine/thesaurus/cnet_status.cc"
run_checker "$checker" "$copy"
check "exit status" 1 "$rc"
check "report" "kVktErrWorkTooLarge: defined at engine/index/index_errors.h:$wl engine/search/plan.h:$pl
kVktErrPlantedUnused: engine/index/index_errors.h:$ul is set nowhere
4710 (engine): engine/search/combine.cc:$al engine/search/plan.cc:$line
4711 (engine): engine/index/x_index.cc:$xl engine/index/x_index.cc:$((xl + 2))" "$out"

[ "$fails" -eq 0 ] && echo "errcodes: all checks passed"
exit "$fails"
