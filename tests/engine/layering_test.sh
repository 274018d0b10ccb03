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

# The programs, the platform and the bottom library: each program module
# (each tool on its own) sees its own folder, the common layer, the
# platform libraries under the programs and the engine's public header;
# each platform library itself, the headers directly in platform/ and the
# libraries its arrow names; every folder sees os/, which includes nothing
# of the tree. Each row: the file planted, the include, the rule expected (empty
# where the include is allowed).
cases=(
  "admin/ok.cc|vkt4base.h|"
  "admin/ok.cc|common/qtsfpmsg.h|"
  "admin/ok.cc|platform/service/registry.h|"
  "tools/qvclean/ok.cc|tools/qvclean/qtsfpcln.h|"
  "tools/qvupd720/ok.cc|os/byte_order.h|"
  "platform/service/ok.cc|platform/named/named.h|"
  "platform/host/ok.cc|platform/kq5/cli.h|"
  "platform/named/ok.cc|os/byte_order.h|"
  "admin/bad.cc|keeper/keeper_core.h|admin/ may not include keeper/"
  "tools/qvclean/bad.cc|tools/qvupd720/mig_context.h|tools/qvclean/ may not include tools/qvupd720/"
  "tools/qvupd720/bad.cc|engine/base/status.h|tools/qvupd720/ sees only the engine public header"
  "keeper/bad.cc|platform/host/session.h|keeper/ may not include platform/host/"
  "common/bad.cc|engine/base/status.h|common/ sees only the engine public header"
  "common/bad2.cc|platform/host/call_text.h|common/ may not include platform/host/"
  "platform/named/bad.cc|common/qtsfpmsg.h|platform/ includes nothing of the system"
  "platform/kq5/bad.cc|platform/named/named.h|platform/kq5/ may not include platform/named/"
  "platform/named/bad2.cc|platform/service/registry.h|platform/named/ may not include platform/service/"
  "platform/host/bad.cc|platform/service/registry.h|platform/host/ may not include platform/service/"
  "platform/shared.h|platform/kq5/cli.h|platform/ may not include platform/kq5/"
  "platform/named/ok.cc|os/fd.h|"
  "admin/ok.cc|os/sys_calls.h|"
  "os/bad.cc|engine/base/status.h|os/ includes nothing of the tree"
  "os/bad2.cc|platform/named/named.h|os/ includes nothing of the tree"
  "os/bad3.cc|common/qtsfpmsg.h|os/ includes nothing of the tree"
)
copy="$tmp/progs"
mkdir -p "$copy"/{os,admin,keeper,common,tools/qvclean,tools/qvupd720} "$copy"/platform/{kq5,named,service,host}
expect=""
for row in "${cases[@]}"; do
  IFS='|' read -r file inc why <<<"$row"
  printf '#include "%s"\n' "$inc" >>"$copy/$file"
  if [ -n "$why" ]; then
    expect+="$file:1: #include \"$inc\" ($why)"$'\n'
  fi
done
set +e
out=$(bash "$checker" "$copy")
rc=$?
set -e
check "programs exit status" 1 "$rc"
# Compared as sorted lines: the order is the checker's file order.
check "programs report" "$(printf '%s' "$expect" | LC_ALL=C sort)" "$(printf '%s\n' "$out" | LC_ALL=C sort)"

[ "$fails" -eq 0 ] && echo "layering: all checks passed"
exit "$fails"
