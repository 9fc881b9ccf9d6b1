#!/usr/bin/env bash
# Takes the pictures of the README and of the user guide (docs/guide.md)
# again, so that they show the programs as they are:
#
#   start-page.png            the example project as ./run.sh opens it on a
#                             PC without a serial port 3 (the box about it
#                             over the editor layout)
#   editor-property-pane.png  edit mode, a button selected, its properties
#   deploy-window.png         the Deployment window, connected to a panel
#   runtime-layout.png        the runtime layout: the page alone, as a panel
#                             shows it
#   fabrio.png                the factory test utility's window
#   network.png               the drawing of desktop, panel and lighting bus
#                             (drawn by hand in docs/network.svg)
#
#   docs/make-screenshot.sh                   # every picture; builds first
#   docs/make-screenshot.sh deploy-window     # the pictures named
#   BUILD=/path/to/build docs/make-screenshot.sh   # that build's programs
#   docs/make-screenshot.sh --help            # this text
#
# The programs run on virtual X displays (Xvfb), each with the registry and
# its runtime folder in a temporary folder, so nothing of the user's
# settings is read or changed; the example project runs from a copy. A
# display's screen is captured from the file Xvfb keeps it in, written as
# PNG by docs/xwd_to_png.py (cut to the window pictured). The deploy runs
# against the link host zirovod-host in a network namespace of its own, made
# inside a user namespace (unshare), which needs no root. Keys and clicks
# are typed with xdotool; each step waits for the window it needs.
#
# Needs the Debian packages xvfb, xdotool, python3, iproute2 and
# librsvg2-bin (rsvg-convert), which setup.sh installs. Look at each picture
# before committing it.
set -euo pipefail
case "${1:-}" in
  -h | --help)
    sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"  # the comment at the top
    exit 0
    ;;
esac
cd "$(dirname "$0")/.."
checkout="$PWD"

for tool in Xvfb xdotool python3 ip unshare nsenter rsvg-convert; do
  command -v "$tool" >/dev/null || {
    echo "make-screenshot.sh: $tool is missing (./setup.sh --packages installs it)" >&2
    exit 1
  }
done

all=(start-page editor-property-pane deploy-window runtime-layout fabrio network)
wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=("${all[@]}")
for name in "${wanted[@]}"; do
  [ "$name" != --deploy-inside ] || break  # the script's own step in its namespace
  case " ${all[*]} " in
    *" $name "*) ;;
    *)
      echo "make-screenshot.sh: no picture '$name' (${all[*]})" >&2
      exit 2
      ;;
  esac
done

build="${BUILD:-${build:-}}"
if [ -z "$build" ]; then
  [ -f build/build.ninja ] || ./setup.sh
  cmake --preset default >/dev/null
  cmake --build --preset default --target atrivo fabrio zirovod-host reapex panel-package
  build="$checkout/build"
fi
build="$(realpath "$build")"
atrivo="$build/source/frame/app/atrivo"
fabrio="$build/installer/factorytest/ui/fabrio"
host="$build/panel/zirovod-host"

work="$(mktemp -d)"
# Inside the deploy's namespace the run's folder is the caller's.
[ "${wanted[0]}" != --deploy-inside ] || run="${run:?}"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits (up to 30 s) until the command succeeds.
wait_for() {
  for _ in $(seq 300); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "make-screenshot.sh: gave up waiting for: $*" >&2
  return 1
}

# A fresh setting for a program run: its registry hives, its runtime folder
# and a copy of the example project.
fresh_run() {
  run="$work/run-$1"
  rm -rf "$run"
  mkdir -p "$run/hives" "$run/runtime" "$run/screen"
  chmod 700 "$run/runtime"
  cp -r examples/demo "$run/Demo House"
  export LUMIVANE_REGISTRY_DIR="$run/hives" XDG_RUNTIME_DIR="$run/runtime"
  unset QT_QPA_PLATFORM
}

# A pseudo-terminal held open as the serial line of port 3 (the default
# port), so that the project runs on its line rather than behind the box of
# a port that cannot be opened.
serial_line() {
  python3 -c '
import os, pty, sys, time
master, slave = pty.openpty()
with open(sys.argv[1], "w") as f:
    f.write(os.ttyname(slave))
os.close(slave)
time.sleep(3600)
' "$run/pty" &
  pids+=($!)
  wait_for test -s "$run/pty"
  printf '[Software\\Lumivane\\RazurOduzi\\SerialDevices]\n"COM3"=sz:"%s"\n' "$(cat "$run/pty")" \
    >>"$run/hives/current-user.registry"
}

# A virtual display of WIDTH x HEIGHT.
start_display() {
  exec {fd}<> <(:)
  Xvfb -displayfd "$fd" -screen 0 "$1x$2x24" -nocursor -fbdir "$run/screen" >"$run/xvfb.log" 2>&1 &
  pids+=($!)
  local number=""
  read -r -t 30 number <&"$fd" || true
  exec {fd}<&-
  [ -n "$number" ] || {
    echo "make-screenshot.sh: Xvfb did not start: $(cat "$run/xvfb.log")" >&2
    exit 1
  }
  export DISPLAY=":$number"
}

# The geometry "X,Y,WIDTH,HEIGHT" of the first window named NAME.
geometry_of() {
  local window
  window=$(xdotool search --sync --onlyvisible --name "$1" | head -1)
  eval "$(xdotool getwindowgeometry --shell "$window")"
  echo "$X,$Y,$WIDTH,$HEIGHT"
}

# Writes the screen (or the part CROP of it) as docs/NAME.png.
shot() {
  local name=$1 crop=${2:-}
  sleep "${SETTLE:-1.5}"  # the last paint
  cp "$run/screen/Xvfb_screen0" "$run/shot.xwd"
  if [ -n "$crop" ]; then
    python3 docs/xwd_to_png.py "$run/shot.xwd" "$run/shot.png" --crop "$crop"
  else
    python3 docs/xwd_to_png.py "$run/shot.xwd" "$run/shot.png"
  fi
  mv "$run/shot.png" "docs/$name.png"
  echo "wrote docs/$name.png"
}

start_atrivo() {
  "$atrivo" -path "$run/Demo House" >"$run/atrivo.log" 2>&1 &
  atrivo_pid=$!
  pids+=($atrivo_pid)
  wait_for xdotool search --onlyvisible --name "Zovivovezov"
}

# Keys typed into the frame's window: a menu's title, then its item, each
# given the time to open.
menu_keys() {
  xdotool windowfocus --sync "$(xdotool search --onlyvisible --name "Zovivovezov" | head -1)"
  for key in "$@"; do
    xdotool key "$key"
    sleep 0.5
  done
}

stop_program() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# ./run.sh's first start on a PC without serial port 3: the editor layout of
# 800 x 480 pages (1080 x 740) and the box about the port.
picture_start_page() {
  fresh_run start-page
  start_display 1080 740
  start_atrivo
  wait_for xdotool search --onlyvisible --name "^Zovivovezov$"
  shot start-page
  stop_program "$atrivo_pid"
}

# Edit mode with the button "All On" selected and its row Text chosen.
picture_editor_property_pane() {
  fresh_run editor
  serial_line
  start_display 1170 740
  start_atrivo
  menu_keys alt+e m                     # Edit > Enter Edit Mode
  wait_for xdotool search --onlyvisible --name "Start.html"
  sleep 1
  xdotool mousemove 83 170 click 1      # the button All On
  sleep 0.5
  xdotool mousemove 860 206 click 1     # its row Text
  shot editor-property-pane "$(geometry_of "Zovivovezov")"
  stop_program "$atrivo_pid"
}

# The page alone: the stored option Standalone asks for the runtime layout.
picture_runtime_layout() {
  fresh_run runtime
  serial_line
  printf '[Software\\Lumivane\\RazurOduzi\\Options]\n"Standalone"=sz:"true"\n' >>"$run/hives/current-user.registry"
  start_display 840 520
  start_atrivo
  shot runtime-layout "$(geometry_of "Zovivovezov")"
  stop_program "$atrivo_pid"
}

# The Deployment window connected to a panel: the desktop in a network
# namespace of its own, joined by a veth pair to the panel's, where
# zirovod-host serves (the guide's steps, without root: inside a user
# namespace, where the host also takes the helper library as it is).
picture_deploy_window() {
  fresh_run deploy
  serial_line
  mkdir -p "$run/panel/data" "$run/panel/secret" "$run/panel/programs"
  chmod 700 "$run/panel/secret"
  cp "$build/panel/libreapex.so" "$run/panel/"
  export run build
  unshare --user --map-root-user --net "$0" --deploy-inside
}

# Whether the process $panel has its own network namespace yet.
panel_namespace_made() {
  [ "$(readlink "/proc/$panel/ns/net")" != "$(readlink /proc/self/ns/net)" ]
}

# Inside the desktop's namespace: the panel's namespace and its host, then
# the desktop's deploy.
deploy_inside() {
  set -euo pipefail
  ip link set lo up
  unshare --net sleep 3600 &
  panel=$!
  pids+=($panel)
  wait_for panel_namespace_made
  local in_panel=(nsenter --net=/proc/$panel/ns/net)
  ip link add lv-desk type veth peer name lv-panel
  ip link set lv-panel netns "$panel"
  ip addr add 10.77.0.1/24 dev lv-desk
  ip link set lv-desk up
  "${in_panel[@]}" ip link set lo up
  "${in_panel[@]}" ip addr add 10.77.0.2/24 dev lv-panel
  "${in_panel[@]}" ip link set lv-panel up
  LUMIVANE_DATA="$run/panel/data" "${in_panel[@]}" "$host" --data "$run/panel/secret" \
    --programs "$run/panel/programs" --helper "$run/panel/libreapex.so" --name "PC panel" --serial 4711 \
    >"$run/host.log" 2>&1 &
  pids+=($!)
  wait_for grep -q serving "$run/host.log"
  local code
  code=$("$host" --data "$run/panel/secret" --pairing-code)

  start_display 1170 740
  start_atrivo
  menu_keys alt+e d                     # Edit > Deploy to Razuroduzi...
  local dialog
  dialog=$(xdotool search --sync --onlyvisible --name "^Deployment$" | head -1)
  # Detection ends after a quiet second; the panel's name is then chosen.
  sleep 3
  xdotool mousemove --window "$dialog" 398 51 click 1    # Use Device
  xdotool search --sync --onlyvisible --name "^Pairing Code$" >/dev/null
  sleep 0.5
  xdotool type --delay 50 "$code"
  xdotool key Return
  sleep 3                               # the dates of the panel's files
  shot deploy-window "$(geometry_of "^Deployment$")"
  stop_program "$atrivo_pid"
}

# fabrio as it opens, with its settings empty, at a size that shows its
# whole status line.
picture_fabrio() {
  fresh_run fabrio
  start_display 700 460
  "$fabrio" >"$run/fabrio.log" 2>&1 &
  local pid=$!
  pids+=($pid)
  local window
  window=$(xdotool search --sync --onlyvisible --name "Image Updater" | head -1)
  xdotool windowsize --sync "$window" 640 400 windowmove --sync "$window" 0 0
  shot fabrio "$(geometry_of "Image Updater")"
  stop_program "$pid"
}

picture_network() {
  rsvg-convert --width 1000 docs/network.svg -o docs/network.png
  echo "wrote docs/network.png"
}

if [ "${wanted[0]}" = --deploy-inside ]; then
  deploy_inside
  exit 0
fi
for name in "${wanted[@]}"; do
  "picture_${name//-/_}"
done
