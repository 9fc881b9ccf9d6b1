#!/usr/bin/env bash
# Builds what the tests need and runs them: by default every test program in
# the normal build, then in the AddressSanitizer+UBSan build and the
# ThreadSanitizer build. Words name what to run instead:
#
#   ./test.sh                      every test, all three builds
#   ./test.sh asan                 every test, one build (default, asan, tsan)
#   ./test.sh default tsan         every test, two builds
#   ./test.sh test_objects_link    one test program, all three builds
#   ./test.sh tsan test_objects_link  one test program, one build
#   ./test.sh --drop-builds        as ./test.sh, removing each build folder
#                                  once its tests have run (CI: the disk then
#                                  holds one build at a time), and building
#                                  with line tables for debug information
#
# A run of every test first checks that the sources keep .clang-format, that
# the panel's systemd units keep an exposure of 5 or less (systemd-analyze
# security), that no folders include each other (tools/include_cycles.py),
# and once the first build is configured, that the files changed last (the
# 60 newest, tools/check_self_contained.py --recent) each compile on their
# own, outside their unity batch (a line as each is done).
#
# At its end it names every test that skipped itself (GTEST_SKIP: needs
# root, a package missing, ...) with the reason, build by build; ctest
# counts an entry whose every test skipped as not run.
#
# Each program runs as a few shards (ctest names them test_objects_link.0,
# test_objects_link.1, ...); a program can also be run whole from its build
# folder, e.g. build-asan/tests/objects/link/test_objects_link --gtest_filter='Port*'.
set -euo pipefail
cd "$(dirname "$0")"

presets=()
programs=()
drop_builds=
for word in "$@"; do
  case "$word" in
    default | asan | tsan) presets+=("$word") ;;
    test_*) programs+=("$word") ;;
    --drop-builds) drop_builds=1 ;;
    -h | --help)
      sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"  # the comment at the top
      exit 0
      ;;
    *)
      echo "test.sh: unknown word '$word' (a build: default, asan, tsan; a test program: test_...; or --drop-builds)" >&2
      exit 2
      ;;
  esac
done
[ ${#presets[@]} -gt 0 ] || presets=(default asan tsan)

# Debian packages first (quick when they are there).
./setup.sh --packages
. tools/build_preset.sh

jobs=$(nproc)
# Tests run two to a core: much of a test's time is waiting (on the programs
# it starts, on sockets, on its own bounded waits), and with one test per
# core the normal build's tests left over half the cores' time unused.
test_jobs=$((jobs * 2))
# Only what the tests need (the build's target "tested": every test
# program, with what it starts): not the benchmarks, nor the programs no
# test runs. A build of everything is ./setup.sh's, or cmake --build.
build_targets=(--target tested)
test_filter=()
if [ ${#programs[@]} -gt 0 ]; then
  build_targets=(--target "${programs[@]}")
  test_filter=(-R "^($(IFS='|'; echo "${programs[*]}"))\\.")
fi

# How far the wall clock stands from the time since boot: a run that
# stepped it changed the machine's clock, which no test may do (each test
# program also fails the test during which it moved; a time service's slow
# corrections never come near a minute in one run).
clock_offset() { awk -v now="$(date +%s.%N)" '{ printf "%.3f\n", now - $1 }' /proc/uptime; }
offset_before=$(clock_offset)

status=0
# The sources keep the committed .clang-format style; a run of single test
# programs skips the check.
if [ ${#programs[@]} -eq 0 ]; then
  echo "=== format ==="
  if ! find source tests bench installer \( -name '*.cpp' -o -name '*.h' \) -print0 |
    xargs -0 clang-format --dry-run -Werror; then
    echo "test.sh: sources differ from .clang-format (run tools/format.sh)" >&2
    status=1
  fi
  # The panel's units keep their sandboxing: systemd-analyze's exposure of
  # each is 5 or less (--offline=true: no booted systemd needed).
  echo "=== unit exposure ==="
  for unit in packaging/zirovod-host.service packaging/watchdog.service packaging/kestro.service \
    packaging/lumivane-clock@.service; do
    level=$(systemd-analyze security --offline=true --no-pager "$unit" 2>&1 |
      sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
    echo "$unit: exposure ${level:-unknown}"
    if [ -z "$level" ] || awk -v level="$level" 'BEGIN { exit !(level > 5.0) }'; then
      echo "test.sh: $unit is exposed beyond 5 (systemd-analyze security --offline=true $unit)" >&2
      status=1
    fi
  done
  # Folders stay acyclic: each folder of source/ is one library. The check
  # is itself checked first, on small trees of its own.
  echo "=== include cycles ==="
  if ! selftest=$(python3 tools/include_cycles_test.py 2>&1); then
    echo "$selftest" >&2
    status=1
  fi
  cycles=$(python3 tools/include_cycles.py) || status=1
  if [ "$cycles" != "no include cycles" ]; then
    echo "$cycles" >&2
    echo "test.sh: folders include each other (tools/include_cycles.py)" >&2
    status=1
  fi
  # The checkout's scripts (run.sh, setup.sh), with stand-ins for what
  # they call.
  echo "=== scripts ==="
  if ! scripts=$(python3 tools/scripts_test.py 2>&1); then
    echo "$scripts" >&2
    status=1
  fi
fi

checked_alone=
not_run=()
times=()
for preset in "${presets[@]}"; do
  echo "=== $preset ==="
  build_dir=build
  [ "$preset" = default ] || build_dir="build-$preset"
  # A build that goes once its tests have run is never debugged: line
  # tables are all the debug information it needs (LV_LINE_TABLES_ONLY).
  settings=()
  [ -z "$drop_builds" ] || settings=(-DLV_LINE_TABLES_ONLY=ON)
  started=$SECONDS
  build_preset "$preset" "${settings[@]}" "${build_targets[@]}"
  built=$SECONDS
  # The unity batches hide a file that leans on what an earlier file of its
  # batch included: the files changed last are compiled each on its own,
  # with this build's flags (about two minutes on two cores).
  if [ ${#programs[@]} -eq 0 ] && [ -z "$checked_alone" ]; then
    checked_alone=1
    echo "=== files on their own ==="
    python3 tools/check_self_contained.py -B "$build_dir" -j "$jobs" --recent 60 --progress || status=1
    built=$SECONDS
  fi
  # TSan needs the standard address-space layout on kernels with high mmap
  # randomisation; setarch -R gives it without changing the machine.
  runner=()
  if [ "$preset" = tsan ] && command -v setarch >/dev/null; then runner=(setarch "$(uname -m)" -R); fi
  # Each entry that skipped tests names them in this folder (the top
  # CMakeLists.txt, lv_test); emptied first, it holds this run's alone.
  skipped_folder="$build_dir/Testing/skipped"
  rm -rf "$skipped_folder"
  mkdir -p "$skipped_folder"
  "${runner[@]}" ctest --preset "$preset" -j "$test_jobs" "${test_filter[@]}" || status=1
  # Where a run's time goes (CI's bound is 90 minutes on two cores).
  times+=("$preset: build $((built - started)) s, tests $((SECONDS - built)) s")
  for list in "$skipped_folder"/*; do
    [ -f "$list" ] || continue
    while IFS= read -r line; do not_run+=("$preset: ${list##*/}: $line"); done <"$list"
  done
  # The panel program carries the runtime alone: no editor, property or deploy symbol in kestro.
  if [ "$preset" = default ] && [ ${#programs[@]} -eq 0 ]; then python3 tools/check_panel_symbols.py "$build_dir/panel/kestro" || status=1; fi
  [ -z "$drop_builds" ] || rm -rf "$build_dir"
done
echo "=== time: ${times[*]/%/;} whole run $SECONDS s ==="
# What did not run, and why: a test that skips itself passes in ctest's
# count when its entry ran others.
if [ ${#not_run[@]} -gt 0 ]; then
  echo "=== not run: ${#not_run[@]} test(s) skipped themselves ==="
  printf '%s\n' "${not_run[@]}"
else
  echo "=== not run: none (no test skipped itself) ==="
fi
offset_after=$(clock_offset)
moved=$(awk -v a="$offset_after" -v b="$offset_before" 'BEGIN { printf "%.3f", a - b }')
echo "=== clock: CLOCK_REALTIME - boot time $offset_before s before the run, $offset_after s after (moved $moved s) ==="
if awk -v m="$moved" 'BEGIN { exit !(m > 60 || m < -60) }'; then
  echo "test.sh: the machine's clock was stepped by $moved s during the run" >&2
  status=1
fi
exit $status
