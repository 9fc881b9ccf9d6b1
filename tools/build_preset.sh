# Sourced by setup.sh and test.sh: configures and builds one CMake preset,
# configuring it once.
#
# build_preset PRESET [-DNAME=VALUE...] [cmake --build arguments...]
#
# The -D arguments that come first go to the configuring, the rest to the
# build.
build_preset() {
  local preset=$1
  shift
  local settings=()
  while [ $# -gt 0 ] && [[ $1 == -D* ]]; do
    settings+=("$1")
    shift
  done
  cmake --preset "$preset" "${settings[@]}" >/dev/null && cmake --build --preset "$preset" "$@"
}
