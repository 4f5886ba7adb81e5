#!/usr/bin/env bash
# A LAN in a box: a server host and N client hosts, each a network namespace
# with its own address on one Ethernet segment (MTU 1500), delay and jitter
# from vde's wirefilter, loss and partitions from nftables. It sets the LAN
# up, runs a command beside it, and tears everything down when the command
# ends or the script is interrupted. Needs root. Nothing leaves the
# namespaces: the hosts have no route but their own segment, and no names.
#
#   scripts/lan.sh [options] [--] COMMAND [ARG...]
#   scripts/lan.sh [options] demo [BUILD_DIR]
#
#   --hosts N     client hosts (default 8, at most 200)
#   --delay MS    one-way delay between a client host and the server (default 2)
#   --jitter MS   spread of that delay, either way (default 1)
#   --loss PCT    frames lost on the segment (default 0; may be a fraction)
#
# COMMAND runs in the caller's own namespace with:
#   LAN_SERVER_NS, LAN_SERVER_ADDR   the server host's namespace and address
#   LAN_HOST_NS, LAN_HOST_ADDRS      the client hosts', blank-separated, in order
#   LAN_CTL                          "$LAN_CTL loss PCT", "$LAN_CTL partition A B"
#                                    (no frame between addresses A and B),
#                                    "$LAN_CTL heal" (no partition left)
#   LAN_TMPDIR                       a folder for logs, removed with the LAN
# Reach a host with `ip netns exec "$ns" ...` or setns(2) on /run/netns/$ns.
# Whatever runs in the namespaces when COMMAND ends is ended with them.
#
# demo: tarvolo-server on the server host and a Tarvolo window on each of two
# client hosts, on the caller's display, until both windows are closed.
#
# How a host is wired (all in a switch namespace of the run's own): a client
# host's veth goes to a bridge of its own with tap A; vde_switch joins tap A
# to wirefilter, and wirefilter to tap B on the LAN's bridge. wirefilter holds
# each frame for the delay, either way, in order (its FIFO is kept), so a
# frame between a client and the server is held once and a round trip twice.
# The server's veth is on the LAN's bridge itself, as a server on a switch's
# fast port: its traffic is not funnelled through one filter process. wirefilter
# keeps whole milliseconds of each delay it draws, so it is asked for
# D + 0.5 +- J: 2 +- 1 ms comes out as 1, 2 or 3 ms, 2 on average. Loss is
# drawn per frame on the LAN's bridge, so a line through the server meets it
# twice.
set -euo pipefail

self=$(readlink -f "$0")
here=$(dirname "$self")

die() { echo "lan.sh: $*" >&2; exit 2; }

# ---- faults on a running LAN: lan.sh ctl DIR loss PCT | partition A B | heal
if [ "${1:-}" = ctl ]; then
  [ $# -ge 3 ] || die "usage: lan.sh ctl DIR loss PCT | partition A B | heal"
  sw=$(cat "$2/switch")
  case $3 in
    loss)
      [ $# -eq 4 ] || die "loss needs a percentage"
      n=$(awk -v p="$4" 'BEGIN { if (p !~ /^[0-9]+(\.[0-9]+)?$/ || p > 100) exit 1; printf "%d", p * 100 + 0.5 }') ||
        die "loss: '$4' is not a percentage"
      { echo "flush chain bridge tarvolo_lan loss"
        [ "$n" -gt 0 ] && echo "add rule bridge tarvolo_lan loss ether type ip numgen random mod 10000 < $n counter drop"
        true; } | ip netns exec "$sw" nft -f - ;;
    partition)
      [ $# -eq 5 ] || die "partition needs two addresses"
      ip netns exec "$sw" nft -f - <<EOF
add rule bridge tarvolo_lan partitions ip saddr $4 ip daddr $5 drop
add rule bridge tarvolo_lan partitions ip saddr $5 ip daddr $4 drop
EOF
      ;;
    heal) ip netns exec "$sw" nft flush chain bridge tarvolo_lan partitions ;;
    *) die "unknown fault '$3'" ;;
  esac
  exit 0
fi

hosts=8 delay=2 jitter=1 loss=0
while [ $# -gt 0 ]; do
  case $1 in
    --hosts) hosts=${2:?}; shift 2 ;;
    --delay) delay=${2:?}; shift 2 ;;
    --jitter) jitter=${2:?}; shift 2 ;;
    --loss) loss=${2:?}; shift 2 ;;
    --) shift; break ;;
    -h | --help) sed -n '2,/^set -euo/p' "$self" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) die "unknown option '$1' (see --help)" ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || die "no command (see --help)"
if ! [[ $hosts =~ ^[0-9]+$ ]] || [ "$hosts" -lt 1 ] || [ "$hosts" -gt 200 ]; then
  die "--hosts: 1 to 200"
fi
for v in "$delay" "$jitter"; do
  [[ $v =~ ^[0-9]+(\.[0-9]+)?$ ]] || die "delay and jitter are milliseconds, not '$v'"
done
awk -v d="$delay" -v j="$jitter" 'BEGIN { exit !(j <= d) }' || die "--jitter larger than --delay"

if [ "$(id -u)" -ne 0 ]; then
  echo "lan.sh: needs root, for network namespaces" >&2
  exit 77
fi
for tool in ip bridge nft vde_switch wirefilter; do
  command -v "$tool" >/dev/null || { echo "lan.sh: $tool is missing (scripts/deps.sh test)" >&2; exit 77; }
done

# Names unique to this run, so that runs side by side never meet.
run=tlan$$x$(printf '%04x' "$RANDOM")
dir=$(mktemp -d "${TMPDIR:-/tmp}/tarvolo-lan.XXXXXX")
echo "$run-sw" >"$dir/switch"
made=()
child=

# shellcheck disable=SC2317 # run by the traps
teardown() {
  trap - EXIT INT TERM HUP
  # The command and all it started outside the namespaces: its process group.
  if [ -n "$child" ]; then
    kill -TERM -- "-$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  # Everything still running inside the run's namespaces was started for it.
  local ns pids=() i
  for ns in "${made[@]}"; do
    read -ra p <<<"$(ip netns pids "$ns" 2>/dev/null | tr '\n' ' ')"
    pids+=("${p[@]}")
  done
  if [ ${#pids[@]} -gt 0 ]; then
    kill -TERM "${pids[@]}" 2>/dev/null || true
    for i in $(seq 50); do
      kill -0 "${pids[@]}" 2>/dev/null || break
      [ "$i" -lt 50 ] && sleep 0.05
    done
    kill -KILL "${pids[@]}" 2>/dev/null || true
  fi
  for ns in "${made[@]}"; do
    ip netns del "$ns" 2>/dev/null || true
  done
  rm -rf "$dir"
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

newns() {
  ip netns add "$1" || die "cannot make network namespace $1"
  made+=("$1")
  ip -n "$1" link set lo up
  # IPv4 only: no router or neighbour solicitations on the segment.
  ip netns exec "$1" sh -c 'echo 1 >/proc/sys/net/ipv6/conf/all/disable_ipv6; echo 1 >/proc/sys/net/ipv6/conf/default/disable_ipv6'
}

sw=$run-sw
if ! ip netns add "$sw" 2>"$dir/netns.err" || [ ! -c /dev/net/tun ]; then
  echo "lan.sh: network namespaces or tap devices are not available here: $(cat "$dir/netns.err")" >&2
  ip netns del "$sw" 2>/dev/null || true
  exit 77
fi
ip netns del "$sw"
newns "$sw"
ip -n "$sw" link add lan type bridge
ip -n "$sw" link set lan up
ip netns exec "$sw" nft -f - <<'EOF'
table bridge tarvolo_lan {
  chain partitions { }
  chain loss { }
  chain forward {
    type filter hook forward priority 0; policy accept;
    iifname != "tb*" accept
    jump partitions
    jump loss
  }
}
EOF

names=(s) addrs=(198.18.0.1)
for i in $(seq "$hosts"); do
  names+=("h$i")
  addrs+=("198.18.0.$((i + 10))")
done
mac() { printf '02:00:c6:12:%02x:%02x' "$(($1 / 256))" "$(($1 % 256))"; }

# Filter settings: whole milliseconds kept (see the top).
filter=()
if awk -v d="$delay" 'BEGIN { exit !(d > 0) }'; then
  filter=(-d "$(awk -v d="$delay" 'BEGIN { print d + 0.5 }')+$jitter")
fi

fdb=()
for k in "${!names[@]}"; do
  ns=$run-${names[$k]}
  newns "$ns"
  if [ "$k" -eq 0 ]; then
    # The server's port: straight onto the LAN's bridge.
    ip -n "$sw" link add tb0 type veth peer name eth0 netns "$ns"
    ip -n "$sw" link set tb0 master lan mtu 1500 up
  else
    ip -n "$sw" link add "v$k" type veth peer name eth0 netns "$ns"
    ip -n "$sw" link add "hb$k" type bridge
    ip -n "$sw" tuntap add "ta$k" mode tap
    ip -n "$sw" tuntap add "tb$k" mode tap
    ip -n "$sw" link set "v$k" master "hb$k" mtu 1500 up
    ip -n "$sw" link set "ta$k" master "hb$k" mtu 1500 up
    ip -n "$sw" link set "tb$k" master lan mtu 1500 up
    ip -n "$sw" link set "hb$k" up
    ip netns exec "$sw" vde_switch --daemon --hub --tap "ta$k" --sock "$dir/vde$k" \
      --pidfile "$dir/vde$k.pid" </dev/null >"$dir/vde$k.log" 2>&1
    ip netns exec "$sw" wirefilter --daemon --pidfile "$dir/wf$k.pid" -v "$dir/vde$k:tap://tb$k" \
      "${filter[@]}" </dev/null >"$dir/wf$k.log" 2>&1
  fi
  ip -n "$ns" link set eth0 address "$(mac "$k")" mtu 1500 up
  ip -n "$ns" addr add "${addrs[$k]}/24" dev eth0
  fdb+=("fdb add $(mac "$k") dev tb$k master static")
done
printf '%s\n' "${fdb[@]}" | bridge -n "$sw" -batch -
# Static neighbours: no ARP to lose or to wait for.
for k in "${!names[@]}"; do
  for m in "${!names[@]}"; do
    [ "$k" = "$m" ] || echo "neigh replace ${addrs[$m]} lladdr $(mac "$m") dev eth0 nud permanent"
  done | ip -n "$run-${names[$k]}" -batch -
done
bash "$self" ctl "$dir" loss "$loss"

LAN_SERVER_NS=$run-s
LAN_SERVER_ADDR=${addrs[0]}
LAN_HOST_NS=$(for i in $(seq "$hosts"); do printf '%s ' "$run-h$i"; done)
LAN_HOST_ADDRS="${addrs[*]:1}"
LAN_CTL="bash $self ctl $dir"
LAN_TMPDIR=$dir
export LAN_SERVER_NS LAN_SERVER_ADDR LAN_HOST_NS LAN_HOST_ADDRS LAN_CTL LAN_TMPDIR
LAN_HOST_NS=${LAN_HOST_NS% }

if [ "$1" = demo ]; then
  build=$(readlink -f "${2:-$here/../build/release}")
  if [ ! -x "$build/tarvolo" ] || [ ! -x "$build/server/tarvolo-server" ]; then
    die "no build in $build (cmake --preset release && cmake --build --preset release)"
  fi
  [ -n "${DISPLAY:-}" ] || die "demo: no DISPLAY"
  ip netns exec "$LAN_SERVER_NS" "$build/server/tarvolo-server" --bind "$LAN_SERVER_ADDR" \
    >"$dir/server.log" 2>&1 &
  read -ra ns <<<"$LAN_HOST_NS"
  read -ra ad <<<"$LAN_HOST_ADDRS"
  echo "tarvolo-server on $LAN_SERVER_ADDR; windows on ${ad[0]} and ${ad[1]:-${ad[0]}}." >&2
  echo "In each: a nickname, server $LAN_SERVER_ADDR, Connect. Close both windows to end." >&2
  wins=()
  for k in 0 1; do
    ip netns exec "${ns[$((k % ${#ns[@]}))]}" "$build/tarvolo" &
    wins+=($!)
  done
  wait "${wins[@]}" || true
  exit 0
fi

set -m
"$@" &
child=$!
set +m
rc=0
wait "$child" || rc=$?
child=
exit "$rc"
