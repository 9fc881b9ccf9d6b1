# Sourced by setup.sh and test.sh: configures and builds one CMake preset.
#
# build_preset PRESET [cmake --build arguments...]
build_preset() {
  local preset=$1
  shift
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" "$@"
}
