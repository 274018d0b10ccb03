# Shared by the entry scripts: package installation and the build.
# Sourced, not run.

VKT_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
VKT_BUILD_ROOT=${VKT_BUILD_ROOT:-$VKT_ROOT/build}
VKT_JOBS=${VKT_JOBS:-$(nproc 2>/dev/null || echo 2)}

# The Debian packages the build and the tests need.
VKT_BUILD_PACKAGES=(cmake make g++ gcc libgtest-dev libgmock-dev libbenchmark-dev libicu-dev
  bison flex unixodbc unixodbc-dev libsqliteodbc odbc-postgresql postgresql sqlite3 libsqlite3-dev util-linux
  wordnet-base)

vkt_sudo() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; elif command -v sudo >/dev/null 2>&1; then sudo "$@"; else
    echo "need root to run: $*" >&2; return 1; fi
}

# Installs whichever of the named packages are missing, without questions.
vkt_ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  vkt_sudo apt-get update -qq || true
  vkt_sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The options of the tree that scripts/test builds and tests. The tests are
# switched on explicitly: the demo configures the same tree without them.
VKT_TEST_TREE_OPTIONS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVKT_BUILD_TESTS=ON)

# vkt_configure NAME [cmake options...]: configures $VKT_BUILD_ROOT/NAME.
# An option given here overrides what the tree's cache holds from an
# earlier configuration (the demo's tree is configured without tests).
vkt_configure() {
  local name=$1
  shift
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$VKT_ROOT" -B "$VKT_BUILD_ROOT/$name" "${launcher[@]}" "$@" >/dev/null
}

# vkt_build NAME [cmake options...]: configures and builds into
# $VKT_BUILD_ROOT/NAME (everything, or the targets VKT_BUILD_TARGETS names).
vkt_build() {
  local name=$1
  vkt_configure "$@"
  local targets=()
  local t
  for t in ${VKT_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
  cmake --build "$VKT_BUILD_ROOT/$name" -j "$VKT_JOBS" "${targets[@]}"
}

# vkt_ctest DIR [ctest options...]: runs the tests of the build tree DIR; a
# tree that holds no test (or none the options select) fails the run.
vkt_ctest() {
  local dir=$1
  shift
  ctest --test-dir "$dir" --no-tests=error "$@"
}
