#!/usr/bin/env bash
# The build enforces the layering: each engine module, each platform
# library, the common layer and each program module (each tool on its own)
# compiles with only the folders its layer may include on its include path,
# so a planted include against the layering does not compile (while an
# allowed one does). The paths are the ones the build uses
# (<build>/include_views/TARGET.includes).
set -euo pipefail
: "${VKT_BUILD_DIR:?}"
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
cxx=${VKT_CXX:-c++}

# Each row: the target, the include planted into a source of it, whether
# it compiles.
cases=(
  "vkt_search|engine/index/index_work.h|no"
  "vkt_search|engine/storage/del_list.h|yes"
  "vkt_base|engine/text/code_page.h|no"
  "vkt_storage|engine/search/plan.h|no"
  "vkt_index|engine/thesaurus/cnet_status.h|no"
  "vkt_thesaurus|engine/index/creation_session.h|yes"
  "kq5named|common/qtsfpmsg.h|no"
  "kq5common|engine/base/status.h|no"
  "kq5common|vkt4base.h|yes"
  "kq5admin|keeper/keeper_core.h|no"
  "kq5admin|common/qtsfpmsg.h|yes"
  "kq5keeper|admin/command_language.h|no"
  "qtsfpssp_parser|keeper/keeper_core.h|no"
  "qtsfpssp_parser|procedures/search_language.h|yes"
  "kq5admin|platform/host/session.h|no"
  "kq5common|platform/host/call_text.h|no"
  "qtsfpcln|tools/qvupd720/mig_context.h|no"
  "qvupd720core|tools/qvupd720/mig_context.h|yes"
  "kq5host|platform/kq5/cli.h|yes"
  "kq5host|platform/service/registry.h|no"
  "kq5service|platform/named/named.h|yes"
  "kq5named|os/byte_order.h|yes"
  "kq5cli|platform/named/named.h|no"
  "vktos|engine/base/status.h|no"
  "vktos|platform/named/named.h|no"
  "vkt_base|os/sys_calls.h|yes"
  "kq5named|os/fd.h|yes"
  "qvupd720core|os/sys_calls.h|yes"
)
for row in "${cases[@]}"; do
  IFS='|' read -r target inc expect <<<"$row"
  paths="$VKT_BUILD_DIR/include_views/$target.includes"
  if [ ! -f "$paths" ]; then
    echo "FAIL no include path recorded for $target"
    fails=$((fails + 1))
    continue
  fi
  printf '#include "%s"\n' "$inc" >"$tmp/planted.cc"
  flags=()
  while IFS= read -r dir; do [ -n "$dir" ] && flags+=("-I$dir"); done <"$paths"
  if "$cxx" -std=c++17 -E -o /dev/null "${flags[@]}" "$tmp/planted.cc" 2>"$tmp/err"; then got=yes; else got=no; fi
  check "$target with #include \"$inc\" compiles" "$expect" "$got"
  if [ "$got" = no ] && ! grep -q "$inc" "$tmp/err"; then
    echo "FAIL $target: the error does not name $inc"
    cat "$tmp/err"
    fails=$((fails + 1))
  fi
done

[ "$fails" -eq 0 ] && echo "include paths: all checks passed"
exit "$fails"
