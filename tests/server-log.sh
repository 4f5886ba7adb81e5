#!/usr/bin/env bash
# The server stamps its log lines with the time, except when systemd's journal
# reads its standard output (JOURNAL_STREAM names that file), which stamps each
# line itself.
# Usage: server-log.sh SERVER
set -euo pipefail
server=$1
address=127.0.121.2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
stamp='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} '

# Runs the server until it is ready, with the JOURNAL_STREAM given ("-" for
# none), and leaves its log in $dir/log.
run() {
  local journal=$1 pid
  : >"$dir/log"
  if [ "$journal" = - ]; then
    env -u JOURNAL_STREAM "$server" --bind "$address" >"$dir/log" 2>&1 &
  else
    JOURNAL_STREAM=$journal "$server" --bind "$address" >"$dir/log" 2>&1 &
  fi
  pid=$!
  for _ in $(seq 300); do
    grep -qE '(^| )ready$' "$dir/log" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" || { cat "$dir/log"; echo "FAIL: the server failed"; exit 1; }
  grep -qE '(^| )ready$' "$dir/log" || { cat "$dir/log"; echo "FAIL: the server never got ready"; exit 1; }
}

touch "$dir/log" "$dir/other"
own=$(stat -c %d:%i "$dir/log")
other=$(stat -c %d:%i "$dir/other")
# case: JOURNAL_STREAM value, lines stamped?
for c in "-:yes" "$own:no" "$other:yes" "garbage:yes" "$own""x:yes"; do
  journal=${c%:*} want=${c##*:}
  run "$journal"
  if [ "$want" = yes ]; then
    if grep -vqE "$stamp" "$dir/log"; then cat "$dir/log"; echo "FAIL: JOURNAL_STREAM=$journal: a line without timestamp"; exit 1; fi
  else
    if grep -qE "$stamp" "$dir/log"; then cat "$dir/log"; echo "FAIL: JOURNAL_STREAM=$journal: a line with a timestamp"; exit 1; fi
    grep -qx "listening on .*$address.*" "$dir/log" || { cat "$dir/log"; echo "FAIL: lines changed beyond the stamp"; exit 1; }
  fi
done
echo "server-log: all cases passed"
