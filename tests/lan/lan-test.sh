#!/usr/bin/env bash
# The LAN test: 8 users on hosts of their own and a newcomer on a ninth,
# tarvolo-server on a tenth, one-way delay 2 +- 1 ms, 1 % of frames lost.
# Usage: lan-test.sh LAN_CHAT TARVOLO_SERVER [check options]
set -euo pipefail
driver=$1 server=$2
shift 2
here=$(dirname "$0")
# A signal, not CTest's kill, ends it when it hangs, so the LAN is torn down.
exec timeout -s TERM 120 bash "$here/../../scripts/lan.sh" --hosts 9 --delay 2 --jitter 1 --loss 1 -- \
  "$driver" check "$server" "$@"
