#!/usr/bin/env bash
# Installs the Debian packages the system needs, then configures and builds
# it (the default preset, into build/). With --packages it only installs
# the packages. Installing them needs root: run as another user it uses
# sudo, and only when a package is missing.
#
#   ./setup.sh              packages, then the whole build
#   ./setup.sh --packages   packages only
#   ./setup.sh --help       this text
set -euo pipefail
cd "$(dirname "$0")"

packages_only=false
case "${1:-}" in
  --packages) packages_only=true ;;
  -h | --help)
    sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"  # the comment at the top
    exit 0
    ;;
  "") ;;
  *)
    echo "usage: ./setup.sh [--packages | --help]" >&2
    exit 2
    ;;
esac

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  # The compiler cache the top CMakeLists.txt uses when it is there: later
  # builds of unchanged sources are quick.
  ccache
  # The linker of the builds (the top CMakeLists.txt: four times as fast).
  lld
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  duktape-dev libxml2-dev libicu-dev
  qt6-base-dev qt6-multimedia-dev fonts-dejavu-core
  # Qt's Wayland platform plugin: the programs on a Wayland desktop
  # (-platform wayland, or QT_QPA_PLATFORM=wayland).
  qt6-wayland
  # Qt Multimedia's GStreamer backend plays and decodes the pages' sounds:
  # its player and decoder elements (base), WAV, MP3 and the sound server's
  # output (good).
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  libgumbo-dev liblitehtml-dev libmspack-dev
  # The desktop application's heap (jemalloc; its UI thread's arena on
  # huge pages).
  libjemalloc-dev
  locales tzdata
  clang-format
  # tools/check_self_contained.py, which test.sh runs.
  python3
  # The panel programs: systemd's watchdog notification, and
  # systemd-analyze to check their units.
  libsystemd-dev systemd
  # The device builds' volume (ALSA's mixer); the device link's pairing
  # (libcrypto's HMAC) and installer archives; the property expressions.
  libasound2-dev libssl-dev libarchive-dev libboost-regex-dev
  # Network namespaces for the discovery test.
  iproute2
  # The panel as installed (tests/packaging): a Debian root made with
  # debootstrap and booted with systemd-nspawn.
  debootstrap systemd-container
  # A virtual display for the tests whose boxes and dialogs must really run
  # (offscreen no box waits), and for docs/make-screenshot.sh; real key
  # events on it (XTest) for the editor's keyboard test.
  xvfb xdotool
  # docs/make-screenshot.sh: the guide's drawing, from its SVG.
  librsvg2-bin
  # The camera viewer: its HTTP stream and its JPEG frames.
  libcurl4-openssl-dev libjpeg62-turbo-dev
  # The factory test utility: its databases (ODBC with the SQL Server
  # driver, SQLite), the TFTP server it starts, and the PostgreSQL server
  # and ODBC driver its database tests start.
  unixodbc-dev tdsodbc libsqlite3-dev tftpd-hpa postgresql odbc-postgresql
)

# One query for them all: run.sh and test.sh call this on every run, and a
# query costs dpkg its whole database.
declare -A installed=()
while read -r name; do installed[$name]=1; done < <(
  dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null |
    awk '$2 == "install" && $3 == "ok" && $4 == "installed" { print $1 }'
)
missing=()
for p in "${PACKAGES[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "setup.sh: these Debian packages are missing: ${missing[*]}" >&2
      echo "Installing them needs root, and this machine has no sudo: have root (su -) run" >&2
      echo "  $PWD/setup.sh --packages" >&2
      echo "then run this again." >&2
      exit 1
    fi
    SUDO="sudo"
  fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi

# A locale with a decimal comma, so tests can show that number formatting
# never follows the user's locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  if [ "$(id -u)" -eq 0 ]; then localedef -i de_DE -f UTF-8 de_DE.UTF-8 || true; fi
fi

$packages_only && exit 0
. tools/build_preset.sh
build_preset default
