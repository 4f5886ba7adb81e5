#!/usr/bin/env bash
# Installs the Debian packages a purpose needs, only those that are missing.
# Usage: scripts/deps.sh run|test|bench|package
set -euo pipefail

build=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libxcb1-dev)
# qt6-wayland: the platform plugin of a Wayland session.
runtime=(fonts-wine fonts-dejavu-core xdg-utils qt6-wayland)
# scripts/run.sh's own: xdotool cascades the windows it opens.
launcher=(xdotool)
# The screen reader's view: AT-SPI for Python, its bus and a D-Bus session.
testing=(xvfb xauth openbox x11-utils xdotool weston python3-pyatspi at-spi2-core dbus-daemon
         iproute2 util-linux clang-14 libclang-rt-14-dev
         clang-format-14 clang-tidy-14 shellcheck git
         binutils-mingw-w64-x86-64 desktop-file-utils appstream
         vde-switch vde-wirefilter nftables)  # the simulated LAN (scripts/lan.sh)
# Debian packages: cpack's dependency scan (dpkg-shlibdeps, file), lintian, and
# the checks of the installed packages (systemd-analyze, man).
packaging=(dpkg-dev file lintian systemd man-db)

case "${1:-run}" in
  run) want=("${build[@]}" "${runtime[@]}" "${launcher[@]}") ;;
  test) want=("${build[@]}" "${runtime[@]}" "${testing[@]}" "${packaging[@]}") ;;
  bench) want=("${build[@]}" "${runtime[@]}" "${testing[@]}") ;;
  package) want=("${build[@]}" "${packaging[@]}") ;;
  *) echo "usage: $0 run|test|bench|package" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q </dev/null
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
