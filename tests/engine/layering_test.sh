#!/usr/bin/env bash
# Who includes whom: the tree passes the layering check, and the check
# catches an include against the stack in a copy of the tree, naming the
# file and the line.
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
checker="$VKT_SOURCE_DIR/dev/check_layering.sh"

if ! out=$(bash "$checker" "$VKT_SOURCE_DIR"); then
  echo "FAIL the tree breaks the layering:"
  echo "$out"
  fails=$((fails + 1))
fi

# Each row: the file to plant into, the include planted, the rule expected.
cases=(
  "engine/storage/del_list.cc|engine/index/creation_session.h|engine/storage may not include engine/index"
  "engine/base/status.cc|engine/text/code_page.h|engine/base may not include engine/text"
  "engine/search/plan.cc|engine/index/index_work.h|engine/search may not include engine/index"
  "engine/text/stemmer.cc|engine/storage/del_list.h|engine/text may not include engine/storage"
  "engine/index/x_index.cc|common/qtsfpmsg.h|the engine includes nothing of common/"
  "engine/storage/file_names.cc|../base/path.h|includes name their path from the repository root"
)
for row in "${cases[@]}"; do
  IFS='|' read -r file inc why <<<"$row"
  copy="$tmp/tree"
  rm -rf "$copy"
  mkdir -p "$copy"
  cp -r "$VKT_SOURCE_DIR/engine" "$copy/"
  line=$(($(wc -l <"$copy/$file") + 1))
  printf '#include "%s"\n' "$inc" >>"$copy/$file"
  set +e
  out=$(bash "$checker" "$copy")
  rc=$?
  set -e
  check "exit status with $inc in $file" 1 "$rc"
  check "report for $inc in $file" "$file:$line: #include \"$inc\" ($why)" "$out"
done

# The programs: each sees the common layer, the platform layers and the
# engine's public header only.
copy="$tmp/progs"
mkdir -p "$copy/admin" "$copy/keeper" "$copy/common" "$copy/platform/named"
printf '#include "vkt4base.h"\n#include "common/qtsfpmsg.h"\n' >"$copy/admin/ok.cc"
printf '#include "keeper/keeper_core.h"\n' >"$copy/admin/bad.cc"
printf '#include "engine/base/status.h"\n' >"$copy/common/bad.cc"
printf '#include "common/qtsfpmsg.h"\n' >"$copy/platform/named/bad.cc"
set +e
out=$(bash "$checker" "$copy")
rc=$?
set -e
check "programs exit status" 1 "$rc"
check "programs report" "admin/bad.cc:1: #include \"keeper/keeper_core.h\" (admin/ may not include keeper/)
common/bad.cc:1: #include \"engine/base/status.h\" (common/ sees only the engine public header)
platform/named/bad.cc:1: #include \"common/qtsfpmsg.h\" (platform/ includes nothing of the system)" "$out"

[ "$fails" -eq 0 ] && echo "layering: all checks passed"
exit "$fails"
