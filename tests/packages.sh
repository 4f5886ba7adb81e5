#!/usr/bin/env bash
# Builds the two Debian packages and checks what a user and an administrator
# would get (the program, its menu entry, the manual pages, the server and its
# unit) without installing them: apt resolves their dependencies in a dry run,
# dpkg says no file of theirs belongs to another package, and their contents
# are unpacked into a throwaway root, run and checked there, then removed. So
# packages the user had stay as they were, no service is started, and no root
# is needed.
# Usage: tests/packages.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/package}
address=127.0.121.1

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { printf -- '--- %s\n' "$*"; }

step "build and lint the packages"
mapfile -t debs < <(bash scripts/package.sh "$build")
client_deb=$(realpath "$(printf '%s\n' "${debs[@]}" | grep '/tarvolo_[^/]*\.deb$')")
server_deb=$(realpath "$(printf '%s\n' "${debs[@]}" | grep '/tarvolo-server_[^/]*\.deb$')")
version=$(dpkg-deb -f "$server_deb" Version)
# A Wayland session needs Qt's Wayland platform plugin, which nothing links.
dpkg-deb -f "$client_deb" Depends | grep -qw qt6-wayland || fail "tarvolo does not depend on qt6-wayland"

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvolo-packages.XXXXXX")
r=$work/root
pids=()
# What dpkg knows of the packages before the check: the same after it.
known() { dpkg-query -W -f='${Package} ${Status} ${Version}\n' tarvolo tarvolo-server 2>/dev/null || true; }
before=$(known)
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

step "apt can install them (a dry run)"
apt-get install --simulate -q --no-install-recommends "$client_deb" "$server_deb" </dev/null >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt cannot install the packages"; }
for p in tarvolo tarvolo-server; do
  grep -q "^Inst $p " "$work/apt.log" || { cat "$work/apt.log"; fail "apt's dry run does not install $p"; }
done

step "no file of theirs belongs to another package"
for deb in "$client_deb" "$server_deb"; do
  dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./|/|; /[^/]$/p'
done >"$work/files"
owners=$(xargs -a "$work/files" -d '\n' dpkg-query -S 2>/dev/null | grep -v '^tarvolo\(-server\)\?: ' || true)
[ -z "$owners" ] || fail "files that other packages own: $owners"

step "their maintainer scripts parse, the settings are a conffile"
for deb in "$client_deb" "$server_deb"; do
  dpkg-deb -e "$deb" "$work/control"
  for s in "$work"/control/{preinst,postinst,prerm,postrm}; do [ ! -e "$s" ] || sh -n "$s"; done
  rm -rf "$work/control"
done
dpkg-deb -e "$server_deb" "$work/control"
grep -qx /etc/default/tarvolo-server "$work/control/conffiles" || fail "/etc/default/tarvolo-server is not a conffile"

step "unpack into a throwaway root"
dpkg-deb -x "$client_deb" "$r"
dpkg-deb -x "$server_deb" "$r"

step "tarvolo-server --version"
out=$("$r/usr/bin/tarvolo-server" --version)
[ "$out" = "tarvolo-server (Tarvolo) $version" ] || fail "--version printed '$out'"

step "the installed program starts and ends"
log=$work/client.log
QT_QPA_PLATFORM=offscreen "$r/usr/bin/tarvolo" >"$log" 2>&1 &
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
desktop=$r/usr/share/applications/tarvolo.desktop
desktop-file-validate "$desktop"
appstreamcli validate --no-net "$r/usr/share/metainfo/io.tarvolo.Tarvolo.metainfo.xml"
exec_cmd=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
case $exec_cmd in /*) ;; *) exec_cmd=/usr/bin/$exec_cmd ;; esac # the menu's search path
if [ "$exec_cmd" != /usr/bin/tarvolo ] || [ ! -x "$r$exec_cmd" ]; then fail "the menu entry runs '$exec_cmd'"; fi
icon=$(sed -n 's/^Icon=//p' "$desktop")
ls "$r"/usr/share/icons/hicolor/*/apps/"$icon".* >/dev/null || fail "no icon '$icon' in hicolor"

step "manual pages"
for page in man1/tarvolo.1.gz man8/tarvolo-server.8.gz; do
  [ -f "$r/usr/share/man/$page" ] || fail "no manual page $page"
  man -l "$r/usr/share/man/$page" >/dev/null
done
bash tests/man-agrees.sh "$r/usr/bin/tarvolo-server" "$r/usr/share/man/man8/tarvolo-server.8.gz"

step "the unit"
unit=$(find "$r" -name tarvolo-server.service)
[ -n "$unit" ] || fail "tarvolo-server has no unit"
# systemd checks what the unit names on this machine: the unit's programs are
# looked for in the throwaway root, its manual page there too.
mkdir "$work/unit"
sed "s|^ExecStart=/|ExecStart=$r/|" "$unit" >"$work/unit/tarvolo-server.service"
MANPATH=$r/usr/share/man systemd-analyze verify "$work/unit/tarvolo-server.service"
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
cmd[0]=$r${cmd[0]}
server_log=$work/server.log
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

step "remove"
cleanup
trap - EXIT
[ "$(known)" = "$before" ] || fail "dpkg's record of the tarvolo packages changed: '$before' became '$(known)'"
echo "packages: all checks passed"
