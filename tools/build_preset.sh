# Sourced by setup.sh and test.sh: configures and builds one CMake preset,
# surviving a clock that steps back while the tree is being built.
#
# When the machine's clock steps back (a virtual machine resynchronising, for
# one), every file written before the step is dated in the future. Ninja then
# finds its manifest older than the CMakeLists.txt it came from however often
# it regenerates it, and stops with "manifest 'build.ninja' still dirty after
# 100 tries". Dating those files at the present again ends the loop: a
# source and the objects built from it get the same time, so nothing built
# is taken for stale, and nothing unbuilt is taken for built.

# Sets every file of the tree (sources and build folders, not .git) that is
# dated in the future to the present. Prints how many it found.
settle_future_mtimes() {
  local now count
  now="@$(date +%s)"
  count=$(find . -path ./.git -prune -o -newermt "$now" -print | wc -l)
  if [ "$count" -gt 0 ]; then
    find . -path ./.git -prune -o -newermt "$now" -print0 | xargs -0 -r touch -c -h -d "$now"
  fi
  echo "$count"
}

# build_preset PRESET [cmake --build arguments...]
# Configures and builds PRESET. A failed build that left files dated in the
# future is tried again once they are dated at the present; any other failure
# ends the script.
build_preset() {
  local preset=$1 try moved
  shift
  for try in 1 2 3; do
    moved=$(settle_future_mtimes)
    [ "$moved" -eq 0 ] || echo "build: $moved files were dated in the future (the clock stepped back); dated them now" >&2
    if cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" "$@"; then
      return 0
    fi
    moved=$(find . -path ./.git -prune -o -newermt "@$(date +%s)" -print | wc -l)
    if [ "$moved" -eq 0 ]; then
      return 1
    fi
    echo "build: the $preset build failed with files dated in the future; trying again" >&2
  done
  return 1
}
