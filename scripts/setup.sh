# Shared by scripts/run and scripts/test: installs missing Debian packages
# and builds the project. Source it; it defines functions only.

# Debian packages the build and the tests need.
KESSVALD_BUILD_DEPS="g++ cmake make pkg-config nettle-dev libedit-dev nlohmann-json3-dev
  libcli11-dev libcsv-dev liburing-dev libkeyutils-dev
  liboath-dev libqrencode-dev libzxcvbn-dev"
# groff-base and mandoc lint the manual pages; dpkg-dev lets CPack work out
# the package's dependencies; valgrind runs memcheck; clang builds the
# fuzzers; strace kills the runs of the kill tests at chosen system calls;
# zsh and fish run kessvald-tool's completion scripts; git serves the sync
# tests' repositories.
KESSVALD_TEST_DEPS="googletest libgtest-dev groff-base mandoc dpkg-dev valgrind clang-14
  libclang-rt-14-dev strace zsh fish git"

# Installs the named packages that are not installed yet.
ensure_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "Installing ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -qq >&2 &&
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >&2
}

# build_tree DIR [CMAKE_ARGS...]: configures DIR when needed and builds it.
# Output goes to DIR/build.log and is shown only when the build fails.
build_tree() {
  local dir=$1
  shift
  mkdir -p "$dir"
  if ! { cmake -S "$KESSVALD_ROOT" -B "$dir" "$@" && cmake --build "$dir" -j "$(nproc)"; } \
      >"$dir/build.log" 2>&1; then
    cat "$dir/build.log" >&2
    echo "Build failed in $dir" >&2
    return 1
  fi
}
