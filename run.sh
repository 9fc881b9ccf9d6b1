#!/usr/bin/env bash
# Sets everything up on a fresh machine (the first time), builds the desktop
# application and opens the example project in it. Another project folder
# may be given as the first argument.
#
# Without a display (no DISPLAY or WAYLAND_DISPLAY) the application runs
# offscreen; it then runs until it is stopped (Ctrl-C).
set -euo pipefail
cd "$(dirname "$0")"

[ -f build/build.ninja ] || ./setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target atrivo

project="${1:-$PWD/examples/demo}"
if [ -z "${QT_QPA_PLATFORM:-}" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running offscreen (stop with Ctrl-C)."
  export QT_QPA_PLATFORM=offscreen
fi
exec build/source/frame/app/atrivo -path "$project"
