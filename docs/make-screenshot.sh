#!/usr/bin/env bash
# Takes the picture of the example project's start page that README.md
# shows (docs/start-page.png): builds the desktop application, runs it on a
# copy of examples/demo on a virtual X display (Xvfb) the size of its first
# window, and captures the display (the screen Xvfb keeps in a file,
# written as PNG by docs/xwd_to_png.py).
#
# Needs the Debian packages xvfb (xvfb-run) and python3, which setup.sh
# installs.
#
#   docs/make-screenshot.sh                  # builds build/ first
#   ATRIVO=/path/to/atrivo docs/make-screenshot.sh
#
# The program runs with the registry and its runtime folder in a temporary
# folder, so nothing of the user's settings is read or changed, and it is
# given SETTLE seconds (default 4) to load and paint its start page.
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in xvfb-run python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install xvfb python3)" >&2; exit 1; }
done

atrivo="${ATRIVO:-}"
if [ -z "$atrivo" ]; then
  [ -f build/build.ninja ] || ./setup.sh
  cmake --preset default >/dev/null
  cmake --build --preset default --target atrivo
  atrivo="$PWD/build/source/frame/app/atrivo"
fi
atrivo="$(realpath "$atrivo")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r examples/demo "$work/Demo House"
mkdir -p "$work/hives" "$work/run"
chmod 700 "$work/run"
export LUMIVANE_REGISTRY_DIR="$work/hives" XDG_RUNTIME_DIR="$work/run"
unset QT_QPA_PLATFORM

# The serial line is a pseudo-terminal that a small helper holds open for
# the run, named as the device of port 3 (the default port), so that the
# picture shows the project running on its line rather than the message box
# of a port that cannot be opened.
python3 -c '
import os, pty, sys, time
master, slave = pty.openpty()
with open(sys.argv[1], "w") as f:
    f.write(os.ttyname(slave))
os.close(slave)
time.sleep(600)
' "$work/pty" &
line_holder=$!
trap 'kill "$line_holder" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do [ -s "$work/pty" ] && break; sleep 0.1; done
printf '[Software\\Lumivane\\RazurOduzi\\SerialDevices]\n"COM3"=sz:"%s"\n' "$(cat "$work/pty")" \
  >"$work/hives/current-user.registry"

# The editor layout's first window on an 800 x 480 panel is 1080 x 740.
out="$PWD/docs/start-page.png"
mkdir -p "$work/screen"
xvfb-run -a -s "-screen 0 1080x740x24 -nocursor -fbdir $work/screen" bash -c '
  "$1" -path "$2" >"$3/atrivo.log" 2>&1 &
  app=$!
  sleep "${SETTLE:-4}"
  cp "$3/screen/Xvfb_screen0" "$3/shot.xwd"
  kill "$app"
  wait "$app" || true
' capture "$atrivo" "$work/Demo House" "$work"
python3 docs/xwd_to_png.py "$work/shot.xwd" "$work/shot.png"
mv "$work/shot.png" "$out"
echo "wrote $out"
