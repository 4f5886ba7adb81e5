#!/usr/bin/env bash
# Runs one test program as a client of a headless Wayland compositor of its own
# (weston). Where weston is missing or cannot start, says why and exits 77,
# which CTest counts as skipped.
set -u
skip() { echo "SKIPPED: $1"; exit 77; }
command -v weston >/dev/null || skip "weston is not installed (scripts/deps.sh test installs it)"
tmp=$(mktemp -d)
chmod 700 "$tmp"
trap 'kill $compositor 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"' EXIT
export XDG_RUNTIME_DIR=$tmp
weston --backend=headless-backend.so --socket=wayland-test --idle-time=0 --no-config \
  >"$tmp/weston.log" 2>&1 &
compositor=$!
for _ in $(seq 200); do
  [ -S "$tmp/wayland-test" ] && break
  kill -0 "$compositor" 2>/dev/null || break
  sleep 0.05
done
[ -S "$tmp/wayland-test" ] || skip "weston could not start: $(tail -n 3 "$tmp/weston.log" | tr '\n' ' ')"
unset DISPLAY
# A headless compositor has no seat: Qt's own Wayland text input would then
# ask for a keyboard that is not there, so no input method is used.
export WAYLAND_DISPLAY=wayland-test QT_QPA_PLATFORM=wayland QT_IM_MODULE=none
# Under LeakSanitizer: the decoration plugin's allocations outlive it once Qt
# unloads it at exit, where no suppression can name it; a window without
# decorations loads none.
if ldd "$1" 2>/dev/null | grep -q libasan; then export QT_WAYLAND_DISABLE_WINDOWDECORATION=1; fi
"$@"
