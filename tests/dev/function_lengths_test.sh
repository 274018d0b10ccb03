#!/usr/bin/env bash
# The function-length report: a function over the limit is named with its
# first line and length, one at the limit is not; members defined in a
# class count as functions of their own, a lambda counts towards the
# function that holds it, a table at the top is no function, and braces in
# strings, characters and comments count for nothing. The programs hold
# no function over the limit.
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
report="$VKT_SOURCE_DIR/dev/function_lengths.py"

# lines N: N statement lines.
lines() { for ((i = 0; i < $1; i++)); do echo "  x += $i;"; done; }
mkdir -p "$tmp/src"
{
  echo "int AtTheLimit(int x) {"   # line 1: 150 lines with its braces
  lines 148
  echo "}"
  echo "namespace outer {"         # line 151
  echo "class Holder {"
  echo " public:"
  echo "  int Member(int x) const {"  # line 154: 151 lines
  echo "    const char* s = \"}}\"; char c = '{'; // }"
  lines 148
  echo "  }"
  echo "};"
  echo "const int kTable[] = {"    # a table of 200 lines
  for ((i = 0; i < 200; i++)); do echo "  {$i},"; done
  echo "};"
  echo "}  // namespace outer"
  echo "int WithLambda(int x) {"   # line 509: 153 lines
  echo "  auto f = [&](int y) {"
  lines 148
  echo "  };"
  echo "  return f(x);"
  echo "}"
} >"$tmp/src/sample.cc"

set +e
out=$(python3 "$report" --root "$tmp" src)
rc=$?
set -e
check "exit status" 1 "$rc"
check "report" "src/sample.cc:509: WithLambda 153 lines (limit 150)
src/sample.cc:154: Member 151 lines (limit 150)" "$out"
check "a higher limit" "" "$(python3 "$report" --root "$tmp" --limit 153 src)"
# The programs themselves hold no function over the limit.
check "the programs" "" "$(python3 "$report" --root "$VKT_SOURCE_DIR")"
exit $((fails > 0))
