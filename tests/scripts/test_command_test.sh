#!/usr/bin/env bash
# The test command cannot pass without running tests: a build tree
# configured without tests (as the demo leaves build/release) fails
# vkt_ctest, and the options scripts/test configures its tree with switch
# the tests on again in such a tree.
set -euo pipefail
. "$VKT_SOURCE_DIR/tests/support/shell_checks.sh"
VKT_BUILD_ROOT=$tmp/build
. "$VKT_SOURCE_DIR/scripts/lib.sh"

vkt_configure demo-tree -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVKT_BUILD_TESTS=OFF
if vkt_ctest "$VKT_BUILD_ROOT/demo-tree" >"$tmp/ctest.out" 2>&1; then
  echo "FAIL a tree without tests passed vkt_ctest"
  fails=$((fails + 1))
fi
check "no-test message" 1 "$(grep -c 'No tests were found' "$tmp/ctest.out")"
if vkt_ctest "$tmp/empty-dir" >/dev/null 2>&1; then
  echo "FAIL a directory without a tree passed vkt_ctest"
  fails=$((fails + 1))
fi

vkt_configure demo-tree "${VKT_TEST_TREE_OPTIONS[@]}"
listed=$(ctest --test-dir "$VKT_BUILD_ROOT/demo-tree" -N | sed -n 's/^Total Tests: //p')
if [ -z "$listed" ] || [ "$listed" -lt 100 ]; then
  echo "FAIL the test tree's options list ${listed:-no} tests"
  fails=$((fails + 1))
fi
check "a test of this very script is listed" 1 \
  "$(ctest --test-dir "$VKT_BUILD_ROOT/demo-tree" -N -R '^scripts_test_command_test$' | grep -c 'scripts_test_command_test')"

exit $((fails > 0))
