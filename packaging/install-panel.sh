#!/bin/sh
# Sets up a Debian 12 machine as a panel: the run-time packages, the users
# and folders, the programs, the devices' and services' leave, the network
# settings' file and the units, which it then starts. Run it as root on the
# panel, from a copy of the project's packaging/ folder, with the build's
# folder of panel programs (build/panel) beside it or named:
#
#   sh packaging/install-panel.sh build/panel
#   sh packaging/install-panel.sh --interface enp1s0 build/panel
#   sh packaging/install-panel.sh --packages      # the run-time packages, one a line
#
# --interface names the panel's Ethernet interface (eth0 when not given);
# --no-start installs and enables everything but starts nothing. Running it
# again installs the programs and the packaging files again, keeps the
# panel's data and settings, and restarts the units that ran (unless
# --no-start), so that the new programs run.
set -eu

here=$(cd "$(dirname "$0")" && pwd)

# What the panel programs load at run time (Debian 12): Qt 6 with the
# platform of the panel's display (eglfs: libqt6opengl6; linuxfb and
# offscreen come with libqt6gui6), the page engine's and the objects
# library's libraries, fonts; and the services they are run and granted
# by: systemd (with systemd-networkd and systemd-timedated), systemd-resolved
# (the name servers the network settings name reach the resolver through it
# alone), the system bus, polkit, and udev for the devices' rule.
PACKAGES="systemd systemd-sysv libpam-systemd systemd-resolved udev dbus polkitd
libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6dbus6 libqt6multimedia6 libqt6opengl6
libarchive13 libasound2 libcurl4 libgumbo1 libicu72 libjpeg62-turbo liblitehtml0 libmspack0
libssl3 libsystemd0 libxml2 fonts-dejavu-core"

interface=eth0
start=yes
programs=
while [ $# -gt 0 ]; do
  case "$1" in
    --packages)
      printf '%s\n' $PACKAGES
      exit 0
      ;;
    --interface)
      [ $# -ge 2 ] || { echo "install-panel.sh: --interface needs a name" >&2; exit 2; }
      interface=$2
      shift
      ;;
    --no-start) start= ;;
    -h | --help)
      sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
      exit 0
      ;;
    -*)
      echo "install-panel.sh: unknown option '$1'" >&2
      exit 2
      ;;
    *)
      [ -z "$programs" ] || { echo "install-panel.sh: one folder of panel programs only" >&2; exit 2; }
      programs=$1
      ;;
  esac
  shift
done
[ -n "$programs" ] || programs="$here/../build/panel"
case "$interface" in
  "" | *[!A-Za-z0-9_.-]*)
    echo "install-panel.sh: '$interface' is no interface name" >&2
    exit 2
    ;;
esac
for program in kestro watchdog libtelmor.so zirovod-host libreapex.so; do
  [ -f "$programs/$program" ] || { echo "install-panel.sh: $programs/$program is missing (build the project first)" >&2; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "install-panel.sh: run it as root" >&2; exit 1; }

# 0. The run-time packages, those that are missing.
missing=
for package in $PACKAGES; do
  dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' ||
    missing="$missing $package"
done
if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  # shellcheck disable=SC2086
  apt-get install -y -q --no-install-recommends $missing </dev/null
fi

# 1. The users and the folders, in the administrator's places (/usr/lib/...
# belongs to the package manager).
install -d -m 0755 /etc/sysusers.d /etc/tmpfiles.d
install -m 0644 "$here/zirovod-host.sysusers" /etc/sysusers.d/zirovod-host.conf
install -m 0644 "$here/lumivane-panel.sysusers" /etc/sysusers.d/lumivane-panel.conf
systemd-sysusers
install -m 0644 "$here/lumivane.tmpfiles" /etc/tmpfiles.d/lumivane.conf
systemd-tmpfiles --create /etc/tmpfiles.d/lumivane.conf

# 2. The programs: the panel programs in /opt/lumivane, which the link host
# owns (an upgrade from the desktop unpacks there); the host and its helper
# library in /usr/lib/lumivane, which only root may write. What goes into a
# folder another user owns is written as that user, never as root, who
# would follow a link that user put (or swapped) in there onto any file of
# the machine: each panel program is read here and written there by the
# host's user, to a new file that is then renamed over the old one.
install -d -o zirovod-host -g zirovod-host -m 0755 /opt/lumivane
for file in "$programs"/kestro "$programs"/watchdog "$programs"/libtelmor.so "$programs"/libobrix-*.so; do
  [ -f "$file" ] || continue
  # shellcheck disable=SC2016,SC2094
  setpriv --reuid=zirovod-host --regid=zirovod-host --clear-groups -- sh -c '
    new="/opt/lumivane/.$1.new"
    rm -f "$new" && cat >"$new" && chmod 0755 "$new" && mv -f "$new" "/opt/lumivane/$1"' \
    sh "$(basename "$file")" <"$file"
done
install -d -m 0755 /usr/lib/lumivane
install -m 0755 "$programs/zirovod-host" /usr/lib/lumivane/
install -m 0644 "$programs/libreapex.so" /usr/lib/lumivane/

# 3. The devices (the hardware watchdog, the board driver, the backlight);
# udev takes the rule now where it runs, else at the next boot.
install -d -m 0755 /etc/udev/rules.d
install -m 0644 "$here/lumivane-panel.udev" /etc/udev/rules.d/60-lumivane-panel.rules
if udevadm control --reload 2>/dev/null; then
  udevadm trigger
else
  echo "install-panel.sh: udev does not run here: the device rule takes effect at the next boot" >&2
fi

# 4. What the programs may ask of the services (polkit's rules), and the
# network settings: the panel application writes them in its own folder,
# which systemd-networkd reads through a link; the panel's settings name
# the folder (and an interface other than eth0).
install -d -m 0755 /etc/polkit-1/rules.d
install -m 0644 "$here/zirovod-host.rules" /etc/polkit-1/rules.d/60-zirovod-host.rules
install -m 0644 "$here/lumivane-panel.rules" /etc/polkit-1/rules.d/60-lumivane-panel.rules
install -d -m 0755 /etc/systemd/network
ln -sfn "/etc/lumivane/network/10-$interface.network" "/etc/systemd/network/10-$interface.network"
# The settings' file lies in the data folder, which the panel programs' and
# the host's users write: it is read and written as the panel programs'
# user (whose file it is), never as root.
settings='[Software\Lumivane\RazurOduzi\Network]
"Folder"=sz:"/etc/lumivane/network"'
[ "$interface" = eth0 ] || settings="$settings
\"Interface\"=sz:\"$interface\""
# shellcheck disable=SC2016
setpriv --reuid=lumivane-panel --regid=lumivane-panel --groups=lumivane -- sh -c '
  registry=/var/lib/lumivane/local-machine.registry settings=$1
  ! grep -qsxF "[Software\Lumivane\RazurOduzi\Network]" "$registry" || exit 0
  umask 0007
  rm -f "$registry.new"
  if [ -f "$registry" ] && [ "$(tail -n 1 "$registry")" = end ]; then
    # Before the final "end" line, by which the programs tell a whole file.
    { sed "\$d" "$registry"; printf "%s\nend\n" "$settings"; } >"$registry.new"
  else
    { [ ! -f "$registry" ] || cat "$registry"; printf "%s\n" "$settings"; } >"$registry.new"
  fi &&
    chmod 0660 "$registry.new" && mv -f "$registry.new" "$registry"' sh "$settings"

# 5. The units: the watchdog, which starts kestro, and the link host; and
# systemd-networkd, which Debian leaves off, with systemd-resolved. Those
# already running (the script run again) are restarted, so that they run
# the programs and the units just installed rather than the ones these
# replaced.
running=
for unit in watchdog.service zirovod-host.service; do
  if systemctl -q is-active "$unit" 2>/dev/null; then running="$running $unit"; fi
done
install -m 0644 "$here"/*.service /etc/systemd/system/
systemctl daemon-reload
if [ -n "$start" ]; then
  systemctl enable --now systemd-networkd.service systemd-resolved.service watchdog.service zirovod-host.service
  # shellcheck disable=SC2086
  [ -z "$running" ] || systemctl restart $running
else
  systemctl enable systemd-networkd.service systemd-resolved.service watchdog.service zirovod-host.service
fi
