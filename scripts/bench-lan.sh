#!/usr/bin/env bash
# The rows of scripts/bench.sh on the simulated LAN (scripts/lan.sh): 50 hosts,
# 2 +- 1 ms each way, first without loss, then with 1 % of frames lost. Each
# tarvolo-server figure has the bare relay's (tests/lan/lan_relay.cpp) beside
# it, from the same LAN in the same run.
#
#   scripts/bench-lan.sh measure BUILD_DIR   inside scripts/lan.sh and an X
#                                            server: "key value" lines
#   scripts/bench-lan.sh rows RESULTS        the table's rows from those lines
set -euo pipefail

measure() {
  local b=$1 loss t ctl ns
  local chat=$b/tests/lan_chat relay=$b/tests/lan_relay server=$b/server/tarvolo-server app=$b/bench/bench_app
  read -ra ctl <<<"$LAN_CTL"
  read -ra ns <<<"$LAN_HOST_NS"
  step() { "$@" || echo "bench-lan: failed: ${*#"$b/"}" >&2; }
  # A window on one host, a user sending timed lines on another, the server
  # on a third (its rate limit off, so that 200 lines take 30 s, not 70).
  # The user is a bare client, or with "window" a real window of its own.
  window() {
    local tag=$1 sender=${2:-line-client} spid cpid
    ip netns exec "$LAN_SERVER_NS" "$server" --bind "$LAN_SERVER_ADDR" --chat-rate 0 >/dev/null 2>&1 &
    spid=$!
    for _ in $(seq 200); do
      ip netns exec "${ns[1]}" bash -c "exec 3<>/dev/tcp/$LAN_SERVER_ADDR/10082" 2>/dev/null && break
      sleep 0.05
    done
    if [ "$sender" = window ]; then
      BENCH_NETNS="${ns[1]}" "$app" window-sender "$LAN_SERVER_ADDR" 200 100 >/dev/null 2>&1 &
    else
      ip netns exec "${ns[1]}" "$app" line-client "$LAN_SERVER_ADDR" 200 100 >/dev/null 2>&1 &
    fi
    cpid=$!
    # The window's sockets on the host, its X connection where the X server is.
    step env BENCH_NETNS="${ns[0]}" "$app" latency-outside "$LAN_SERVER_ADDR" 200 "lan.$tag"
    wait "$cpid" || true
    kill "$spid" 2>/dev/null || true
    wait "$spid" || true
  }
  for loss in 0 1; do
    "${ctl[@]}" loss "$loss"
    t=loss$loss
    echo "  LAN, $loss % loss: the link, a conversation, a window" >&2
    step "$chat" link --tag "$t"
    step "$chat" bench conversation "$server" --seconds 30 --tag "$t"
    step "$chat" bench conversation --relay "$relay" --seconds 30 --tag "$t"
    window "$t"
    [ "$loss" = 0 ] && window "$t.windows" window
  done
  echo "  LAN, 1 % loss: a busy room, a churn" >&2
  step "$chat" bench busy "$server" --seconds 20 --tag loss1
  step "$chat" bench busy --relay "$relay" --seconds 20 --tag loss1
  step "$chat" bench churn "$server" --tag loss1
}

rows() {
  local results=$1
  med() {
    awk -v k="$1" '$1 == k { print $2 }' "$results" | sort -g |
      awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
  }
  f() { awk -v x="$2" -v f="$1" 'BEGIN { if (x == "n/a") print "n/a"; else printf f, x }'; }
  # verdict CONDITION name=value...: met, missed, or n/a when a value is missing.
  verdict() {
    local cond=$1 kv vars=()
    shift
    for kv in "$@"; do vars+=(-v "$kv"); done
    awk "${vars[@]}" -v all="$*" "BEGIN { if (all ~ /n\/a/) print \"n/a\"; else print ($cond) ? \"met\" : \"missed\" }"
  }
  # The faults of one run: lost, split, glued (chat; other channels), misattributed, twice or out of order.
  faults() {
    local p=$1
    echo "lost $(med "$p.lost"), split $(med "$p.split"), glued $(med "$p.glued") (other channels $(med "$p.other_channels_not_one")), misattributed $(med "$p.misattributed"), twice or out of order $(med "$p.twice")"
  }
  faultsum() {
    local p=$1
    awk -v a="$(med "$p.lost")" -v b="$(med "$p.split")" -v c="$(med "$p.glued")" -v d="$(med "$p.other_channels_not_one")" \
      -v e="$(med "$p.misattributed")" -v g="$(med "$p.twice")" 'BEGIN { if (a == "n/a") print "n/a"; else print a + b + c + d + e + g }'
  }
  delays() {
    local p=$1
    echo "p50 $(f %.1f "$(med "$p.p50_ms")"), p99 $(f %.1f "$(med "$p.p99_ms")"), max $(f %.0f "$(med "$p.max_ms")") ms"
  }
  local how="lan_chat on scripts/lan.sh: 50 hosts, each a network namespace on one bridge (MTU 1500), 2 ± 1 ms each way (wirefilter), loss on the bridge (nftables); delay is a sender's send to each other user's read"
  local mss ts l0 l1 r0 r99
  mss=$(med link.loss0.mss) ts=$(med link.loss0.timestamps) l0=$(med link.loss0.loss_percent) l1=$(med link.loss1.loss_percent)
  r0=$(med link.loss0.rtt_p50_ms) r99=$(med link.loss0.rtt_p99_ms)
  echo "| LAN: the link | lan_chat link: a TCP connection from a client host to the server host; 2,000 UDP round trips 2 ms apart | segment size $(f %.0f "$mss") (timestamps $(f %.0f "$ts")); round trip p50 $(f %.2f "$r0") ms, p99 $(f %.2f "$r99") ms; frames lost $(f %.2f "$l0") % and $(f %.2f "$l1") % | set: MTU 1500, 2 ± 1 ms each way, 0 and 1 % | 1448 with timestamps; loss within 0.35 points | $(verdict 'm == 1448 && t == 1 && a < 0.35 && b > 0.65 && b < 1.35' m="$mss" t="$ts" a="$l0" b="$l1") |"

  local c=lan.conversation.loss0 rtt sp99
  rtt=$(med "$c.server.rtt_p50_ms") sp99=$(med "$c.server.short_p99_ms")
  echo "| LAN conversation, no loss | $how; 50 users, one a host, a line each 2-5 s for 30 s, 10 % of them pastes of 1-16 KiB | $(delays "$c.server"); lines of one segment p99 $(f %.1f "$sp99") ms; $(faults "$c.server"); server CPU $(f %.2f "$(med "$c.server.cpu_s")") s, peak RSS $(f %.1f "$(med "$c.server.peak_rss_mib")") MiB | bare relay: $(delays "$c.relay"), one segment p99 $(f %.1f "$(med "$c.relay.short_p99_ms")") ms; $(faults "$c.relay"); round trip during the run $(f %.2f "$rtt") ms | p99 of lines of one segment ≤ 2 × round trip + 5 ms; nothing lost, split, glued or misattributed | $(verdict 'p <= 2 * r + 5 && n == 0' p="$sp99" r="$rtt" n="$(faultsum "$c.server")") |"

  c=lan.conversation.loss1
  echo "| LAN conversation, 1 % loss | same, 1 % of frames lost | $(delays "$c.server"); $(faults "$c.server"); server CPU $(f %.2f "$(med "$c.server.cpu_s")") s, peak RSS $(f %.1f "$(med "$c.server.peak_rss_mib")") MiB | bare relay: $(delays "$c.relay"); $(faults "$c.relay") | p99 ≤ the relay's + 10 ms; nothing lost, split, glued or misattributed | $(verdict 'p <= q + 10 && n == 0' p="$(med "$c.server.p99_ms")" q="$(med "$c.relay.p99_ms")" n="$(faultsum "$c.server")") |"

  c=lan.busy.loss1
  echo "| LAN busy room, 1 % loss | same LAN; 120 users on 49 hosts at their limits (30 lines at once, then 3 a second) and an honest user alone on the 50th, a line every 400 ms, for 20 s; lost: not there 20 s after the last send | honest user $(f %.1f "$(med "$c.server.honest_p50_ms")") ms p50, $(f %.1f "$(med "$c.server.honest_p99_ms")") ms p99; every line $(delays "$c.server"); $(faults "$c.server"); server CPU $(f %.2f "$(med "$c.server.cpu_s")") s, peak RSS $(f %.1f "$(med "$c.server.peak_rss_mib")") MiB | bare relay: honest user $(f %.1f "$(med "$c.relay.honest_p50_ms")") ms p50, $(f %.1f "$(med "$c.relay.honest_p99_ms")") ms p99; every line $(delays "$c.relay"); $(faults "$c.relay") | honest user's p99 ≤ 100 ms; nothing lost, split, glued or misattributed | $(verdict 'p <= 100 && n == 0' p="$(med "$c.server.honest_p99_ms")" n="$(faultsum "$c.server")") |"

  c=lan.churn.loss1.server
  echo "| LAN churn, 1 % loss | same LAN; 49 users, one a host, three rounds of Disconnect and Connect or a closed and restarted window, one left disconnected and one closed; then a newcomer; each connected roster against those online | $(f %.0f "$(med "$c.online")") online: ghosts $(f %.0f "$(med "$c.ghosts")"), names twice $(f %.0f "$(med "$c.twice")"), missing $(f %.0f "$(med "$c.missing")"); repeats made by entries on their way when the user chose Disconnect, which the window's sweep removes, $(f %.0f "$(med "$c.late_repeats")"); roster or leave reads not one name $(f %.0f "$(med "$c.other_channels_not_one")") | — | no ghost, no name twice, none missing | $(verdict 'g + t + m == 0 && s == 1' g="$(med "$c.ghosts")" t="$(med "$c.twice")" m="$(med "$c.missing")" s="$(med "$c.settled")") |"

  local w=latency.lan.loss0 wp99 wf99 refresh
  wp99=$(med "$w.p99_ms") wf99=$(med "$w.frame_p99_ms") refresh=$(med "$w.refresh_ms")
  echo "| LAN: a line into a real window, no loss | bench_app latency-outside: the window (mdlMain::Main, Xvfb) on one host, tarvolo-server on another, a user on a third sending 200 lines 100-200 ms apart, each carrying its send time; to the end of Winsock1_DataArrival and to the end of the frame that shows it in the painted pixels | handler p50 $(f %.1f "$(med "$w.p50_ms")") ms, p99 $(f %.1f "$wp99") ms; frame p50 $(f %.1f "$(med "$w.frame_p50_ms")") ms, p99 $(f %.1f "$wf99") ms, max $(f %.0f "$(med "$w.frame_max_ms")") ms | round trip $(f %.2f "$r0") ms; refresh interval $(f %.2f "$refresh") ms | handler p99 ≤ 2 × round trip + 5 ms, frame p99 ≤ that + one refresh | $(verdict 'h <= 2 * r + 5 && p <= 2 * r + 5 + f' h="$wp99" p="$wf99" r="$r0" f="$refresh") |"
  w=latency.lan.loss0.windows
  wp99=$(med "$w.p99_ms") wf99=$(med "$w.frame_p99_ms")
  echo "| LAN: two real windows, no loss | same, the user on the third host a real window too: each line typed into its Text2 and sent with its Send button, timed from the click | handler p50 $(f %.1f "$(med "$w.p50_ms")") ms, p99 $(f %.1f "$wp99") ms; frame p50 $(f %.1f "$(med "$w.frame_p50_ms")") ms, p99 $(f %.1f "$wf99") ms, max $(f %.0f "$(med "$w.frame_max_ms")") ms | round trip $(f %.2f "$r0") ms; refresh interval $(f %.2f "$refresh") ms | frame p99 ≤ 2 × round trip + 5 ms + one refresh | $(verdict 'p <= 2 * r + 5 + f' p="$wf99" r="$r0" f="$refresh") |"
  w=latency.lan.loss1
  echo "| LAN: a line into a real window, 1 % loss | same, 1 % of frames lost | handler p50 $(f %.1f "$(med "$w.p50_ms")") ms, p99 $(f %.1f "$(med "$w.p99_ms")") ms; frame p50 $(f %.1f "$(med "$w.frame_p50_ms")") ms, p99 $(f %.1f "$(med "$w.frame_p99_ms")") ms, max $(f %.0f "$(med "$w.frame_max_ms")") ms | — | report | reported |"
}

case ${1:-} in
  measure) measure "${2:?build directory}" ;;
  rows) rows "${2:?results file}" ;;
  *) echo "usage: $0 measure BUILD_DIR | rows RESULTS" >&2; exit 2 ;;
esac
