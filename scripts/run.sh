#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tarvolo with a chat server on
# 127.0.0.1 (unless one is already listening there), so a nickname and the
# server 127.0.0.1 are all it takes to chat. The server stops with the client.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target tarvolo tarvolo-server
server_pid=
if ! (exec 3<>/dev/tcp/127.0.0.1/10420) 2>/dev/null; then
  build/release/server/tarvolo-server --bind 127.0.0.1 >build/release/tarvolo-server.log 2>&1 &
  server_pid=$!
  trap 'kill $server_pid 2>/dev/null; wait $server_pid 2>/dev/null' EXIT
  for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/10420) 2>/dev/null && break; sleep 0.1; done
  echo "Chat server started on 127.0.0.1 (log: build/release/tarvolo-server.log)"
fi
build/release/tarvolo "$@"
