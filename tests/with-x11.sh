#!/usr/bin/env bash
# Runs one test program under an X server and window manager of its own.
# Xvfb picks a free display itself (-displayfd), so parallel tests never race for one.
set -u
tmp=$(mktemp -d)
trap 'kill $wm $xvfb 2>/dev/null; wait 2>/dev/null; rm -rf "$tmp"' EXIT
exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -auth /dev/null >"$tmp/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.05; done
exec 3>&-
num=$(head -n1 "$tmp/display")
[ -n "$num" ] || { echo "Xvfb did not start"; cat "$tmp/xvfb.log"; exit 1; }
export DISPLAY=":$num" QT_QPA_PLATFORM=xcb
openbox --sm-disable >"$tmp/wm.log" 2>&1 &
wm=$!
# openbox is ready once it owns the WM selection
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.05; done
"$@"
