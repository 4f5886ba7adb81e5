#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tarvolo with a chat server on
# 127.0.0.1 (unless one already answers there), so a nickname and the server
# 127.0.0.1 are all it takes to chat. "--bind ADDRESS" puts the server on
# that address instead, e.g. this machine's LAN address, for others to reach.
# "--windows N" opens N windows, to chat with yourself, cascaded from the
# first (on X11; a Wayland compositor places windows itself); other arguments
# go to each window (e.g. -st). The server runs until the last of these
# windows closes; its log is appended to build/release/tarvolo-server.log.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: $0 [--bind ADDRESS] [--windows N] [-st]  (N from 1 to 99)" >&2; exit 2; }
windows=1 address=127.0.0.1
while [ $# -gt 0 ]; do
  case $1 in
    --windows) [ $# -ge 2 ] || usage; windows=$2; shift 2
      [[ "$windows" =~ ^[1-9][0-9]?$ ]] || usage ;;
    --bind) [ -n "${2:-}" ] || usage; address=$2; shift 2 ;;
    *) break ;;
  esac
done
bash scripts/deps.sh run
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target tarvolo tarvolo-server

server_pid=
clients=()
# shellcheck disable=SC2317 # run by the trap
stop() {
  # Windows first, so none of them sees its server go away.
  [ ${#clients[@]} -eq 0 ] || kill "${clients[@]}" 2>/dev/null || true
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap stop EXIT
trap 'exit 130' INT TERM

log=build/release/tarvolo-server.log
# The window connects on all four ports; a server is there only when each answers.
ports=(10420 4201 10081 10082)
answers() {
  local p
  for p in "${ports[@]}"; do (exec 3<>"/dev/tcp/$address/$p") 2>/dev/null || return 1; done
}
if ! answers; then
  printf '=== started by scripts/run.sh on %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" >>"$log"
  build/release/server/tarvolo-server --bind "$address" >>"$log" 2>&1 &
  server_pid=$!
  up=
  for _ in $(seq 100); do
    if answers; then up=1; break; fi
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$up" ]; then
    echo "The chat server did not start on $address (ports ${ports[*]}); the end of its log, $log:" >&2
    tail -n 5 "$log" >&2
    exit 1
  fi
  echo "Chat server started on $address until the last window closes (log: $log)"
fi
for _ in $(seq "$windows"); do
  build/release/tarvolo "$@" &
  clients+=($!)
done
# Each window centres itself; on X11 they are then cascaded from the first one,
# each a title bar's height lower and further right than the one before. The
# window manager may still place a window just after it shows, so a window is
# moved until it has stayed where it belongs. xdotool reports a window's place
# and moves it by different corners: the difference is learnt from each move.
where() { xdotool getwindowgeometry --shell "$1" 2>/dev/null | sed -n 's/^[XY]=//p' | tr '\n' ' '; }
if [ "$windows" -gt 1 ] && [ -n "${DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-xcb}" = xcb ]; then
  step=28 x0='' y0='' ox=0 oy=0 n=0
  for pid in "${clients[@]}"; do
    id=$(timeout 20 xdotool search --all --sync --onlyvisible --pid "$pid" --name '^Tarvolo$' 2>/dev/null | head -n1) || true
    [ -n "$id" ] || continue
    if [ -z "$x0" ]; then
      read -r x0 y0 <<<"$(where "$id")"
    else
      wx=$((x0 + n * step)) wy=$((y0 + n * step)) stayed=0
      for _ in $(seq 50); do
        read -r x y <<<"$(where "$id")"
        [ -n "$x" ] || break
        if [ "$x" -eq "$wx" ] && [ "$y" -eq "$wy" ]; then
          stayed=$((stayed + 1))
          [ "$stayed" -lt 3 ] || break
        else
          stayed=0
          xdotool windowmove --sync "$id" $((wx - ox)) $((wy - oy)) 2>/dev/null || break
          read -r x y <<<"$(where "$id")"
          ox=$((x - wx + ox)) oy=$((y - wy + oy))
        fi
        sleep 0.1
      done
    fi
    xdotool windowraise "$id" 2>/dev/null || true # each above the one before
    n=$((n + 1))
  done
fi
# Each window ends on its own; the server stays while any of them is open.
status=0
for pid in "${clients[@]}"; do wait "$pid" || status=$?; done
clients=()
exit "$status"
