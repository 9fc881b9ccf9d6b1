#!/usr/bin/env bash
# Builds (if needed) and runs every test: the normal build, then the
# AddressSanitizer+UBSan and ThreadSanitizer builds.
set -euo pipefail
cd "$(dirname "$0")"

[ -f build/build.ninja ] || ./setup.sh
jobs=$(nproc)

status=0
for preset in default asan tsan; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  # TSan needs the standard address-space layout on kernels with high mmap
  # randomisation; setarch -R gives it without changing the machine.
  runner=()
  if [ "$preset" = tsan ] && command -v setarch >/dev/null; then runner=(setarch "$(uname -m)" -R); fi
  "${runner[@]}" ctest --preset "$preset" -j "$jobs" || status=1
done
exit $status
