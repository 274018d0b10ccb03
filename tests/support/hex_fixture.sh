# Shell helpers of the e2e tests (sourced).

# A hex fixture to bytes: '#' comments, "@zeros N" for N zero bytes.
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
