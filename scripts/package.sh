#!/usr/bin/env bash
# Builds the Debian packages tarvolo and tarvolo-server in a release build with
# Debian's build flags, prints the paths of the .deb files (one a line, on
# standard output) and runs lintian on them when it is installed.
# Usage: scripts/package.sh [BUILD_DIR]   (default build/package)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/package}
bash scripts/deps.sh package >&2

# Debian's hardening and optimisation flags, as a package build would use them.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"
export CXXFLAGS="$CXXFLAGS ${CPPFLAGS:-}"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr >&2
cmake --build "$build" --target tarvolo_package_files >&2
rm -rf "$build/debs"
(cd "$build" && cpack -B "$PWD/debs" >&2)

debs=("$build"/debs/*.deb)
[ -e "${debs[0]}" ] || { echo "package.sh: cpack made no .deb" >&2; exit 1; }
if command -v lintian >/dev/null; then
  # Errors fail the build; warnings are listed for a reader to judge.
  lintian --fail-on error --info "${debs[@]}" >&2
fi
printf '%s\n' "${debs[@]}"
