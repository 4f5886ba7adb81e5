#!/usr/bin/env bash
# Builds the two Debian packages, installs them with apt on this machine, checks
# what a user and an administrator get (the program, its menu entry, the manual
# pages, the server and its unit), then removes them again. Needs root.
# Usage: tests/packages.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/package}
address=127.0.121.1

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { printf -- '--- %s\n' "$*"; }
[ "$(id -u)" -eq 0 ] || fail "needs root to install packages"

step "build and lint the packages"
mapfile -t debs < <(bash scripts/package.sh "$build")
client_deb=$(realpath "$(printf '%s\n' "${debs[@]}" | grep '/tarvolo_[^/]*\.deb$')")
server_deb=$(realpath "$(printf '%s\n' "${debs[@]}" | grep '/tarvolo-server_[^/]*\.deb$')")
version=$(dpkg-deb -f "$server_deb" Version)
# A Wayland session needs Qt's Wayland platform plugin, which nothing links.
dpkg-deb -f "$client_deb" Depends | grep -qw qt6-wayland || fail "tarvolo does not depend on qt6-wayland"

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -q tarvolo tarvolo-server >/dev/null 2>&1 || true
}
trap cleanup EXIT

step "install with apt"
export DEBIAN_FRONTEND=noninteractive
if dpkg-query -W tarvolo tarvolo-server >/dev/null 2>&1; then
  echo "note: removing the tarvolo packages installed before this check"
  apt-get purge -y -q tarvolo tarvolo-server </dev/null >/dev/null
fi
# Minimal images keep manual pages out of dpkg's way; these must land.
apt-get install -y -q --no-install-recommends -o 'DPkg::Options::=--path-include=/usr/share/man/*' \
  "$client_deb" "$server_deb" </dev/null
for p in tarvolo tarvolo-server; do
  [ "$(dpkg-query -W -f='${Status} ${Version}' "$p")" = "install ok installed $version" ] ||
    fail "$p $version is not installed"
done

step "tarvolo-server --version"
out=$(/usr/bin/tarvolo-server --version)
[ "$out" = "tarvolo-server (Tarvolo) $version" ] || fail "--version printed '$out'"

step "the installed program starts and ends"
log=$(mktemp)
QT_QPA_PLATFORM=offscreen /usr/bin/tarvolo >"$log" 2>&1 &
client=$!
pids+=("$client")
# Up once it has loaded the platform plugin and is still running a moment later.
up=
for _ in $(seq 300); do
  kill -0 "$client" 2>/dev/null || break
  if grep -q libqoffscreen "/proc/$client/maps" 2>/dev/null; then up=1; break; fi
  sleep 0.1
done
[ -n "$up" ] || { cat "$log"; fail "tarvolo did not start"; }
sleep 2
kill -0 "$client" 2>/dev/null || { cat "$log"; fail "tarvolo ended by itself"; }
kill -TERM "$client"
status=0
wait "$client" || status=$?
[ "$status" -eq 143 ] || { cat "$log"; fail "tarvolo ended with status $status, not by SIGTERM"; }
rm -f "$log"

step "menu entry and AppStream metadata"
desktop=/usr/share/applications/tarvolo.desktop
desktop-file-validate "$desktop"
appstreamcli validate --no-net /usr/share/metainfo/io.tarvolo.Tarvolo.metainfo.xml
exec_cmd=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ "$(command -v "$exec_cmd")" = /usr/bin/tarvolo ] || fail "the menu entry runs '$exec_cmd'"
icon=$(sed -n 's/^Icon=//p' "$desktop")
ls /usr/share/icons/hicolor/*/apps/"$icon".* >/dev/null || fail "no icon '$icon' in hicolor"

step "manual pages"
man -w tarvolo
man -w tarvolo-server
bash tests/man-agrees.sh /usr/bin/tarvolo-server tarvolo-server

step "the unit"
unit=$(dpkg -L tarvolo-server | grep '/tarvolo-server\.service$')
systemd-analyze verify "$unit"
# Exposure 2.0 or lower is "OK" or better.
systemd-analyze security --offline=true --threshold=20 "$unit" | tail -1

step "the server from the unit's command line, on $address"
execstart=$(sed -n 's/^ExecStart=//p' "$unit")
read -ra words <<<"$execstart"
TARVOLO_SERVER_OPTS="--bind $address"
cmd=()
for w in "${words[@]}"; do
  # systemd splits an unbraced $VARIABLE into words, as here.
  # shellcheck disable=SC2016 # the unit's own text, unexpanded
  if [ "$w" = '$TARVOLO_SERVER_OPTS' ]; then read -ra opts <<<"$TARVOLO_SERVER_OPTS"; cmd+=("${opts[@]}"); else cmd+=("$w"); fi
done
[ "${cmd[0]}" = /usr/bin/tarvolo-server ] || fail "ExecStart runs '${cmd[0]}'"
server_log=$(mktemp)
"${cmd[@]}" >"$server_log" 2>&1 &
server=$!
pids+=("$server")
for _ in $(seq 300); do
  grep -q ' ready$' "$server_log" && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
grep -q ' ready$' "$server_log" || { cat "$server_log"; fail "the server did not start"; }

# One client registers; a second one's roster must name it.
exec 3<>"/dev/tcp/$address/4201"
printf %s PKGFIRST >&3
exec 4<>"/dev/tcp/$address/4201"
printf %s PKGSECOND >&4
got=
deadline=$((SECONDS + 30))
while [ "$SECONDS" -lt "$deadline" ] && [[ "$got" != *PKGFIRST* ]]; do
  chunk=
  IFS= read -r -t 1 -N 256 chunk <&4 || true
  got+=$chunk
done
exec 3>&- 4>&-
[[ "$got" == *PKGFIRST* ]] || { cat "$server_log"; fail "the roster did not name the first client (got '$got')"; }
kill -TERM "$server"
wait "$server" || fail "the server ended with status $?"
grep -q 'online "PKGFIRST"' "$server_log" || { cat "$server_log"; fail "the log has no registration"; }
rm -f "$server_log"

step "remove"
apt-get purge -y -q tarvolo tarvolo-server </dev/null
for f in /usr/bin/tarvolo /usr/bin/tarvolo-server "$unit" /etc/default/tarvolo-server; do
  [ ! -e "$f" ] || fail "$f is left after purge"
done
trap - EXIT
echo "packages: all checks passed"
