#!/usr/bin/env bash
# Header guards name their own path: the tree passes the check, and the
# check catches, in a planted copy, a guard left from another folder, a
# program header with the engine's prefix and a header without a guard.
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
checker="$VKT_SOURCE_DIR/dev/check_header_guards.sh"

tree_passes "$checker" "the tree has guards that do not match their paths"

copy="$tmp/tree"
mkdir -p "$copy/engine/text" "$copy/common" "$copy/tests/support"
printf '#ifndef VKT_ENGINE_TEXT_GOOD_H_\n#define VKT_ENGINE_TEXT_GOOD_H_\n#endif\n' >"$copy/engine/text/good.h"
printf '// moved\n#ifndef VKT_ENGINE_STORAGE_CODES_MOVED_H_\n#define VKT_ENGINE_STORAGE_CODES_MOVED_H_\n#endif\n' \
  >"$copy/engine/text/moved.h"
printf '#ifndef VKT_COMMON_PATHS_H_\n#define VKT_COMMON_PATHS_H_\n#endif\n' >"$copy/common/paths.h"
printf '#ifndef KQ5_COMMON_HALF_H_\n#define KQ5_COMMON_OTHER_H_\n#endif\n' >"$copy/common/half.h"
printf '#pragma once\n' >"$copy/tests/support/bare.h"
run_checker "$checker" "$copy"
check "exit status" 1 "$rc"
check "report" "common/half.h:2: #define KQ5_COMMON_OTHER_H_ (expected KQ5_COMMON_HALF_H_)
common/paths.h:1: #ifndef VKT_COMMON_PATHS_H_ (expected KQ5_COMMON_PATHS_H_)
engine/text/moved.h:2: #ifndef VKT_ENGINE_STORAGE_CODES_MOVED_H_ (expected VKT_ENGINE_TEXT_MOVED_H_)
tests/support/bare.h:: #ifndef missing (expected VKT_TESTS_SUPPORT_BARE_H_)" "$out"

[ "$fails" -eq 0 ] && echo "header guards: all checks passed"
exit "$fails"
