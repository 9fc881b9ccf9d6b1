#!/usr/bin/env bash
# Opens a project in the desktop application: the example project, or the
# project folder given (relative to the folder you are in).
#
#   ./run.sh            a copy of examples/demo (see below)
#   ./run.sh FOLDER     the project in FOLDER
#
# On a fresh Debian machine it first installs the packages the system needs
# (./setup.sh --packages, with sudo when not root); then it builds the
# desktop application alone (build/, the default preset: configured on the
# first run, and again by the build itself when a CMakeLists.txt changed)
# and runs it.
#
# The example runs from a copy of examples/demo, made on the first run in
# ${XDG_DATA_HOME:-~/.local/share}/lumivane/examples/demo and kept with
# whatever is changed in it there; the checkout stays as it is. Remove the
# copy for a fresh one.
#
# Without a display (no DISPLAY or WAYLAND_DISPLAY) the application runs
# offscreen; it then runs until it is stopped (Ctrl-C).
#
# ATRIVO=/path/to/atrivo runs that program instead, without building.
set -euo pipefail
caller="$PWD"
cd "$(dirname "$0")"
checkout="$PWD"

usage() { sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"; }  # the comment at the top
case "${1:-}" in
  -h | --help)
    usage
    exit 0
    ;;
  -*)
    echo "run.sh: unknown option '$1' (./run.sh --help says what it takes; a folder whose name begins with '-': ./$1)" >&2
    exit 2
    ;;
esac
if [ $# -gt 1 ]; then
  echo "run.sh: one project folder at most (quote a folder with blanks)" >&2
  exit 2
fi

# The project: a folder given is taken from where the caller stands.
if [ $# -eq 1 ]; then
  case "$1" in
    /*) project="$1" ;;
    *) project="$caller/$1" ;;
  esac
  if [ ! -d "$project" ]; then
    echo "run.sh: $project is no folder" >&2
    exit 2
  fi
  project="$(cd "$project" && pwd)"
else
  copies="${XDG_DATA_HOME:-$HOME/.local/share}/lumivane/examples"
  project="$copies/demo"
  if [ ! -d "$project" ]; then
    mkdir -p "$copies"
    # Whole or not at all: a copy cut short would pass for the example.
    rm -rf "$copies/.demo.new"
    cp -r "$checkout/examples/demo" "$copies/.demo.new"
    mv "$copies/.demo.new" "$project"
    echo "run.sh: the example project is a copy of examples/demo in $project"
  else
    echo "run.sh: running the copy of examples/demo in $project (remove it for a fresh one)"
  fi
fi

atrivo="${ATRIVO:-}"
if [ -z "$atrivo" ]; then
  ./setup.sh --packages
  # Configured once: a build folder that has its build.ninja configures
  # itself again as it builds whenever a CMakeLists.txt changed, and a
  # configure on every run took half a minute and rewrote build.ninja under
  # any ./test.sh building the same folder.
  [ -f build/build.ninja ] || cmake --preset default >/dev/null
  cmake --build --preset default --target atrivo
  atrivo="$checkout/build/source/frame/app/atrivo"
fi

if [ -z "${QT_QPA_PLATFORM:-}" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running offscreen (stop with Ctrl-C)."
  export QT_QPA_PLATFORM=offscreen
fi
exec "$atrivo" -path "$project"
