# Shared by the shell tests (sourced after `set -euo pipefail`): a temporary
# directory $tmp removed on exit, the failure count $fails, and helpers.

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fails=0

# A hex fixture to bytes: hex2bin FIXTURE FILE. '#' starts a comment,
# "@zeros N" stands for N zero bytes.
hex2bin() {
  : >"$2"
  local line digits
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line%%#*}
    if [[ $line =~ ^[[:space:]]*@zeros[[:space:]]+([0-9]+) ]]; then
      head -c "${BASH_REMATCH[1]}" /dev/zero >>"$2"
      continue
    fi
    digits=${line//[^0-9a-fA-F]/}
    [ -n "$digits" ] || continue
    printf "$(sed 's/../\\x&/g' <<<"$digits")" >>"$2"
  done <"$1"
}

# check NAME EXPECTED ACTUAL: counts a failure and shows the difference.
check() {
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") || true
    fails=$((fails + 1))
  fi
}

# Patches one byte of a file: patch FILE OFFSET HEXBYTE
patch() { printf "\\x$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }

# Shared by the tests of the dev/check_*.sh scripts.
# tree_passes CHECKER WHAT: counts a failure when the checker finds
# anything in the source tree.
tree_passes() {
  local found
  if ! found=$(bash "$1" "$VKT_SOURCE_DIR"); then
    echo "FAIL $2:"
    echo "$found"
    fails=$((fails + 1))
  fi
}
# run_checker CHECKER DIR: the checker's report on DIR in $out, its exit
# status in $rc.
run_checker() {
  set +e
  out=$(bash "$1" "$2")
  rc=$?
  set -e
}
