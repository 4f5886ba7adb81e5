#!/usr/bin/env bash
# Installs what is missing, builds in Release mode, runs the benchmarks and
# prints one table: each figure beside its reference from the same run, the
# median of 5 runs, and the goal with "met" or "missed". The window's figures
# are taken under Xvfb with openbox. Only loopback addresses are used, all in
# 127.N.0.0/16 (N is 0 unless --net says otherwise), and the simulated LAN's
# network namespaces, which are the run's own.
usage() {
  cat <<'USAGE'
Usage: scripts/bench.sh [--rows LIST] [--net N] [--runs N]

  --rows LIST  run only these rows of the table, comma-separated (default: all):
                 startup   start to the window shown, beside a bare Qt window
                 arrivals  arrivals into the transcript
                 memory    memory per transcript line
                 stall     longest stall of the event loop
                 steady    main-thread CPU a line at 1,000 and 10,000 lines a second
                 latency   one chat line's latency, to the handler and to the screen
                 idle      CPU while connected and idle
                 roster    the roster sweep
                 server    one chat line to 1,000 clients through tarvolo-server
                 attacks   attacks on tarvolo-server while a user chats
                 lan       the simulated LAN (root only)
  --net N      use the loopback addresses 127.N.x.y (0 to 255, default 0), so
               that two runs on one machine do not meet; also TARVOLO_BENCH_NET
  --runs N     runs of each figure, whose median is shown (default 5); also
               BENCH_RUNS
  --help       this text

All rows but the LAN's took 27 minutes on 15 cores; the LAN's take about eight more.
USAGE
}
set -euo pipefail
cd "$(dirname "$0")/.."
all_rows=startup,arrivals,memory,stall,steady,latency,idle,roster,server,attacks,lan
rows=${BENCH_ROWS:-$all_rows}
runs=${BENCH_RUNS:-5}
net=${TARVOLO_BENCH_NET:-0}
under_x11=
while [ $# -gt 0 ]; do
  case $1 in
    --help | -h) usage; exit 0 ;;
    --rows) rows=${2:?--rows needs a list}; shift 2 ;;
    --net) net=${2:?--net needs a number}; shift 2 ;;
    --runs) runs=${2:?--runs needs a number}; shift 2 ;;
    --under-x11) under_x11=1; shift ;; # the window's benchmarks, run under tests/with-x11.sh
    *) usage >&2; exit 2 ;;
  esac
done
for r in ${rows//,/ }; do
  [[ ",$all_rows," == *",$r,"* ]] || { echo "bench.sh: no row '$r' (see --help)" >&2; exit 2; }
done
if ! [[ "$net" =~ ^[0-9]+$ ]] || [ "$net" -gt 255 ]; then echo "bench.sh: --net takes 0 to 255" >&2; exit 2; fi
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "bench.sh: --runs takes a positive number" >&2; exit 2; }
export BENCH_ROWS=$rows BENCH_RUNS=$runs TARVOLO_BENCH_NET=$net
want() { [[ ",$rows," == *",$1,"* ]]; }
# A row of the table, when its group was run.
row() { if want "$1"; then echo "$2"; fi; }
lo=127.$net.0 # the window's benchmarks' addresses: "$lo.200" to $lo.224
build=build/release
bin=$build/bench
results=$build/bench-results.txt
failures=$build/bench-failures.txt

# One benchmark call; its "key value" lines go to the results. A failed or
# hung run is left out of the figures and listed under the table.
measure() {
  local limit=$1
  shift
  local out
  if out=$(timeout "$limit" "$@" 2>"$build/bench-last.err"); then
    printf '%s\n' "$out" >>"$results"
  else
    echo "  (failed, left out: ${*#"$bin/"}; $(tail -n1 "$build/bench-last.err"))" >&2
    echo "${*#"$bin/"}: $(tail -n1 "$build/bench-last.err")" >>"$failures"
  fi
}

# The window's benchmarks; run under tests/with-x11.sh.
if [ -n "$under_x11" ]; then
  if want startup; then
    echo "  start-up ($runs runs each, after one to warm the caches)" >&2
    timeout 60 "$bin/bench_app" launch warm "$bin/bare_window" >/dev/null
    timeout 60 "$bin/bench_app" launch warm "$bin/bare_window" --label >/dev/null
    timeout 60 "$bin/bench_app" launch warm "$bin/bench_startup" >/dev/null
    for _ in $(seq "$runs"); do
      measure 60 "$bin/bench_app" launch startup.bare "$bin/bare_window"
      measure 60 "$bin/bench_app" launch startup.label "$bin/bare_window" --label
      measure 60 "$bin/bench_app" launch startup.app "$bin/bench_startup"
    done
  fi
  if want arrivals; then
    echo "  arrivals into the transcript" >&2
    for _ in $(seq "$runs"); do
      measure 120 "$bin/bench_app" arrivals decode 100000
      measure 120 "$bin/bench_app" arrivals window 100000
      # The stock widget paints every arrival and slows as it grows: 3 s of it.
      measure 120 "$bin/bench_app" arrivals plain 100000 3
    done
  fi
  if want memory; then
    echo "  memory per line" >&2
    for _ in $(seq "$runs"); do
      measure 120 "$bin/bench_app" memory 100000
      measure 300 "$bin/bench_app" memory 1000000
    done
  fi
  if want stall; then
    echo "  event-loop stall while lines arrive from tarvolo-server, whole machine and two cores" >&2
    for _ in $(seq "$runs"); do
      measure 120 "$bin/bench_app" stall "$lo.210" 100000 100000
      measure 120 taskset -c 0,1 "$bin/bench_app" stall "$lo.210" 100000 100000 2core
    done
  fi
  if want steady; then
    echo "  steady streams: 1,000 and 10,000 lines a second, whole machine and two cores" >&2
    for _ in $(seq "$runs"); do
      for rate in 1000 10000; do
        measure 120 "$bin/bench_app" steady "$lo.212" "$rate" 5
        measure 120 taskset -c 0,1 "$bin/bench_app" steady "$lo.212" "$rate" 5 2core
        measure 60 "$bin/bench_wake" "$lo.213" "$rate" 5
        measure 60 taskset -c 0,1 "$bin/bench_wake" "$lo.213" "$rate" 5 2core
      done
    done
  fi
  if want latency; then
    echo "  chat line latency, whole machine and two cores" >&2
    for _ in $(seq "$runs"); do
      measure 120 "$bin/bench_app" latency "$lo.200" 1000
      measure 120 taskset -c 0,1 "$bin/bench_app" latency "$lo.200" 1000 2core
      measure 120 "$bin/bench_app" echo "$lo.201" 1000
    done
  fi
  if want idle; then
    # Idle windows wake a few times a second and need no CPU of their own, so
    # the five runs go side by side, each with its own server.
    echo "  CPU while connected and idle (30 s, $runs windows side by side)" >&2
    pids=()
    for i in $(seq "$runs"); do
      timeout 120 "$bin/bench_app" idle "$lo.$((219 + i))" 30 >"$build/bench-idle-$i.txt" 2>&1 &
      pids+=($!)
    done
    for i in $(seq "$runs"); do
      if wait "${pids[$((i - 1))]}"; then
        grep '^idle\.' "$build/bench-idle-$i.txt" >>"$results"
      else
        echo "  (failed, left out: idle run $i)" >&2
        echo "idle run $i: $(tail -n1 "$build/bench-idle-$i.txt")" >>"$failures"
      fi
    done
  fi
  exit 0
fi

bash scripts/deps.sh bench
cmake --preset release >/dev/null
cmake --build "$build" --target bench_app bench_wake bench_startup bare_window bench_roster bench_server bench_server_attacks tarvolo-server lan_chat lan_relay
: >"$results"
: >"$failures"

echo "Measuring ($runs runs of each):" >&2
if want startup || want arrivals || want memory || want stall || want steady || want latency || want idle; then
  bash tests/with-x11.sh bash scripts/bench.sh --under-x11
fi

if want roster; then
  echo "  roster sweep" >&2
  for _ in $(seq "$runs"); do
    out=$(QT_QPA_PLATFORM=offscreen timeout 300 "$bin/bench_roster" 2>/dev/null) || { echo "bench_roster failed" >>"$failures"; continue; }
    awk '$1 == 32767 && $3 == "|" { print "roster.pairwise_ms", $4; print "roster.onepass_ms", $6; print "roster.speedup", $4 / $6 }
         /^idle sweep/ { for (i = 1; i <= NF; i++) if ($i == "us") print "roster.idle_us", $(i - 1) }' <<<"$out" >>"$results"
  done
fi
if want server; then
  echo "  one chat line to 1,000 clients" >&2
  for _ in $(seq "$runs"); do
    out=$(timeout 300 "$bin/bench_server" 1000 20 2>/dev/null) || { echo "bench_server failed" >>"$failures"; continue; }
    awk -F'|' '$2 ~ /chat line to all, median/ { print "server.median_ms", $3 + 0 }
               $2 ~ /chat line to all, slowest/ { print "server.slowest_ms", $3 + 0 }
               $2 ~ /one client.s arrival, median/ { print "server.client_ms", $3 + 0 }' <<<"$out" >>"$results"
  done
fi

if want attacks; then
  attack_runs=$((runs < 3 ? runs : 3))
  echo "  attacks on tarvolo-server while a user chats ($attack_runs runs)" >&2
  for _ in $(seq "$attack_runs"); do
    measure 900 "$bin/bench_server_attacks"
  done
fi

# The simulated LAN (scripts/lan.sh, bench-lan.sh): one run, as root only.
if ! want lan; then
  :
elif [ "$(id -u)" -eq 0 ]; then
  echo "  the simulated LAN: 50 hosts, 2 ± 1 ms, no loss and 1 % (one run, about 8 minutes)" >&2
  measure 1500 bash tests/with-x11.sh bash scripts/lan.sh --hosts 50 --delay 2 --jitter 1 -- \
    bash scripts/bench-lan.sh measure "$build"
else
  echo "  (the simulated LAN's rows need root: left out)" >&2
fi

# ---- the table

# Median of every value recorded under a key ("n/a" when there is none).
med() {
  awk -v k="$1" '$1 == k { print $2 }' "$results" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# shellcheck disable=SC2059 # the format is the caller's
fmt() { if [ "$2" = n/a ]; then echo n/a; else printf "$1" "$2"; fi; }
# verdict <awk condition on x, y>
verdict() { awk -v x="$2" -v y="${3:-0}" "BEGIN { if (x == \"n/a\" || y == \"n/a\") print \"n/a\"; else print ($1) ? \"met\" : \"missed\" }"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "n/a" || b == "n/a" || b == 0) print "n/a"; else print a / b }'; }

st_app=$(med startup.app) st_bare=$(med startup.bare) st_label=$(med startup.label)
st_ratio=$(ratio "$st_app" "$st_bare")
ar_win=$(med arrivals.window.rate) ar_ratio=$(med arrivals.window.ratio)
ar_dec=$(med arrivals.decode.rate) ar_plain=$(med arrivals.plain.rate) ar_plain_n=$(med arrivals.plain.done)
stall=$(med stall.worst_ms) stall_idle=$(med stall.idle_worst_ms) stall_s=$(med stall.seconds)
stall2=$(med stall.2core.worst_ms) stall_idle2=$(med stall.2core.idle_worst_ms) stall_s2=$(med stall.2core.seconds)
m100k=$(med memory.100000.perline) m1m=$(med memory.1000000.perline)
lat50=$(med latency.p50_ms) lat99=$(med latency.p99_ms) echo50=$(med echo.p50_ms) echo99=$(med echo.p99_ms)
lat50_2=$(med latency.2core.p50_ms) lat99_2=$(med latency.2core.p99_ms)
fr50=$(med latency.frame_p50_ms) fr99=$(med latency.frame_p99_ms) frmax=$(med latency.frame_max_ms)
fr50_2=$(med latency.2core.frame_p50_ms) fr99_2=$(med latency.2core.frame_p99_ms) frmax_2=$(med latency.2core.frame_max_ms)
refresh=$(med latency.refresh_ms) refresh2=$(med latency.2core.refresh_ms)
idle=$(med idle.cpu_percent) idle_run=$(med idle.rusage_percent)
ro_one=$(med roster.onepass_ms) ro_pair=$(med roster.pairwise_ms) ro_x=$(med roster.speedup) ro_idle=$(med roster.idle_us)
st1k=$(med steady.1000.cpu_us_per_line) st1kf=$(med steady.1000.floor_us_per_line) st1kp=$(med steady.1000.transcript_paint_us)
st10k=$(med steady.10000.cpu_us_per_line) st10kf=$(med steady.10000.floor_us_per_line) st10kp=$(med steady.10000.transcript_paint_us)
st1kq=$(med steady.1000.profiled_cpu_us_per_line) st10kq=$(med steady.10000.profiled_cpu_us_per_line)
st1k2=$(med steady.1000.2core.cpu_us_per_line) st1kf2=$(med steady.1000.2core.floor_us_per_line)
st10k2=$(med steady.10000.2core.cpu_us_per_line) st10kf2=$(med steady.10000.2core.floor_us_per_line)
wk1k=$(med wake.1000.cpu_us_per_line) wk1k2=$(med wake.1000.2core.cpu_us_per_line)
wk10k=$(med wake.10000.cpu_us_per_line) wk10k2=$(med wake.10000.2core.cpu_us_per_line)
sv_med=$(med server.median_ms) sv_slow=$(med server.slowest_ms) sv_client=$(med server.client_ms)

echo
echo "Tarvolo benchmarks: medians of $runs runs, $(nproc) CPUs ($(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)),"
echo "Qt $(qtpaths6 --qt-version 2>/dev/null || echo 6), window under Xvfb with openbox; $(date -u +%Y-%m-%d)."
echo
echo "| figure | how | measured | reference (same run) | goal | |"
echo "|---|---|---|---|---|---|"
row startup "| start to window shown | exec to the first painted frame of mdlMain::Main's window (bench_startup), warm cache | $(fmt %.1f "$st_app") ms ($(fmt %.2f "$st_ratio") ×) | bare Qt window (bare_window): $(fmt %.1f "$st_bare") ms (with one label, for the cost of fonts: $(fmt %.1f "$st_label") ms) | at most 1.5 × | $(verdict 'x <= 1.5' "$st_ratio") |"
row arrivals "| arrivals into the transcript | 100,000 arrivals of 60 characters decoded, CR LF added, Text1->Append raising Text1_Change, events run after each | $(fmt %.0f "$ar_win") a second; last 10,000 $(fmt %.2f "$ar_ratio") × the first (median thousand of each) | same bytes through a loopback socket, decoded, nothing shown: $(fmt %.0f "$ar_dec") a second; QPlainTextEdit in Text1's place: $(fmt %.0f "$ar_plain") a second (stopped after 3 s, at $(fmt %.0f "$ar_plain_n")) | at least 100,000 a second; last 10,000 at most 1.1 × the first | $(verdict 'x >= 100000 && y <= 1.1' "$ar_win" "$ar_ratio") |"
row stall "| longest stall of the event loop | lateness of a precise 10 ms timer while 100,000 lines (100,000 a second) arrive from tarvolo-server in another process | $(fmt %.2f "$stall") ms (all lines in $(fmt %.2f "$stall_s") s) | — (same timer before the lines: $(fmt %.2f "$stall_idle") ms) | at most 8 ms | $(verdict 'x <= 8' "$stall") |"
row stall "| longest stall of the event loop, on 2 cores | same, under taskset -c 0,1 | $(fmt %.2f "$stall2") ms (all lines in $(fmt %.2f "$stall_s2") s) | — (same timer before the lines: $(fmt %.2f "$stall_idle2") ms) | at most 8 ms | $(verdict 'x <= 8' "$stall2") |"
row memory "| memory per transcript line, 100,000 lines of 60 characters | resident size after malloc_trim, less the shown empty window's, less 2 bytes a character (62 with CR LF) | $(fmt %.1f "$m100k") bytes | the text itself: 124 bytes | at most 64 bytes | $(verdict 'x <= 64' "$m100k") |"
row memory "| memory per transcript line, 1,000,000 lines | same | $(fmt %.1f "$m1m") bytes | the text itself: 124 bytes | at most 64 bytes | $(verdict 'x <= 64' "$m1m") |"
row latency "| one chat line, loopback server's write to the end of Winsock1_DataArrival | 1,000 lines of 32 to 60 characters 2.5-3.5 ms apart from a stand-in server, each carrying its write time (CLOCK_MONOTONIC in both processes) | p50 $(fmt %.3f "$lat50") ms, p99 $(fmt %.3f "$lat99") ms | bare socket echo round trip: p50 $(fmt %.3f "$echo50") ms, p99 $(fmt %.3f "$echo99") ms | p99 under 1 ms | $(verdict 'x < 1' "$lat99") |"
row latency "| the same, on 2 cores | same, under taskset -c 0,1 | p50 $(fmt %.3f "$lat50_2") ms, p99 $(fmt %.3f "$lat99_2") ms | — | p99 under 1 ms | $(verdict 'x < 1' "$lat99_2") |"
row latency "| one chat line, loopback server's write to the end of the frame that shows it | same run: the end of the first repaint of the window (UpdateRequest, painted and flushed to X) after the handler, in which the transcript drew the line's row, checked in the painted pixels | p50 $(fmt %.2f "$fr50") ms, p99 $(fmt %.2f "$fr99") ms, max $(fmt %.2f "$frmax") ms | the screen's refresh interval (QScreen::refreshRate): $(fmt %.2f "$refresh") ms | p99 at most one refresh interval + 2 ms | $(verdict 'x <= y + 2' "$fr99" "$refresh") |"
row latency "| the same, on 2 cores | same, under taskset -c 0,1 | p50 $(fmt %.2f "$fr50_2") ms, p99 $(fmt %.2f "$fr99_2") ms, max $(fmt %.2f "$frmax_2") ms | refresh interval: $(fmt %.2f "$refresh2") ms | p99 at most one refresh interval + 2 ms | $(verdict 'x <= y + 2' "$fr99_2" "$refresh2") |"
row steady "| main-thread CPU a line, 10,000 lines a second for 5 s | bench_app steady: tarvolo-server relays a second user's lines to the window; thread CPU time over lines shown, the per-event profiler off | $(fmt %.1f "$st10k") µs (with the profiler on $(fmt %.1f "$st10kq") µs, of it transcript paint $(fmt %.1f "$st10kp") µs); on 2 cores $(fmt %.1f "$st10k2") µs | the same lines read from Winsock1 and decoded, nothing shown: $(fmt %.1f "$st10kf") µs; on 2 cores $(fmt %.1f "$st10kf2") µs; a bare poll-and-read loop, one line a write (bench_wake): $(fmt %.1f "$wk10k") µs; on 2 cores $(fmt %.1f "$wk10k2") µs | at most 10 µs, both runs | $(verdict 'x <= 10 && y <= 10' "$st10k" "$st10k2") |"
row steady "| main-thread CPU a line, 1,000 lines a second for 5 s | same | $(fmt %.1f "$st1k") µs (with the profiler on $(fmt %.1f "$st1kq") µs, of it transcript paint $(fmt %.1f "$st1kp") µs); on 2 cores $(fmt %.1f "$st1k2") µs | floor: $(fmt %.1f "$st1kf") µs; on 2 cores $(fmt %.1f "$st1kf2") µs; bare loop: $(fmt %.1f "$wk1k") µs; on 2 cores $(fmt %.1f "$wk1k2") µs | at most 20 µs, both runs | $(verdict 'x <= 20 && y <= 20' "$st1k" "$st1k2") |"
row idle "| CPU while connected and idle for 30 s | utime + stime from /proc/self/stat (10 ms ticks), window connected to tarvolo-server | $(fmt %.3f "$idle") % of one core (getrusage, in µs: $(fmt %.3f "$idle_run") %) | — | under 1 % | $(verdict 'x < 1' "$idle") |"
row roster "| roster sweep, 32,767 entries, half repeats | bench_roster, list box shown (offscreen), view's work included | one-pass $(fmt %.2f "$ro_one") ms ($(fmt %.0f "$ro_x") × faster) | pairwise: $(fmt %.0f "$ro_pair") ms | at least 100 × faster | $(verdict 'x >= 100' "$ro_x") |"
row roster "| idle roster sweep (nothing new) | bench_roster, 16,384 entries | $(fmt %.4f "$ro_idle") µs | — | under 0.1 ms | $(verdict 'x < 100' "$ro_idle") |"
row server "| one chat line to 1,000 clients through tarvolo-server | bench_server: 4,000 raw loopback connections, 20 lines; time until the last client has it | $(fmt %.2f "$sv_med") ms (slowest line $(fmt %.2f "$sv_slow") ms; one client's median $(fmt %.2f "$sv_client") ms) | — | report | reported |"

# One row per attack: the user's delay, the server's memory, CPU and recovery.
attack_row() {
  local name=$1 what=$2 before=$3
  local p99 disc rss cpu rec
  p99=$(med "attack.$name.p99_ms") disc=$(med "attack.$name.disconnected") rss=$(med "attack.$name.peak_rss_mib")
  cpu=$(med "attack.$name.cpu_s") rec=$(med "attack.$name.recovery_ms")
  local extra=""
  case $name in
    junk) extra="; log $(fmt %.0f "$(med attack.junk.log_bytes_per_s)") bytes/s" ;;
    logpipe) extra="; SIGTERM to exit $(fmt %.0f "$(med attack.logpipe.sigterm_exit_ms)") ms" ;;
  esac
  row attacks "| attack: $what | bench_server_attacks, user GOOD on another address, a line every 400 ms | p99 $(fmt %.0f "$p99") ms, $(awk -v d="$disc" 'BEGIN { print (d == 0) ? "not disconnected" : "DISCONNECTED" }'); peak RSS $(fmt %.1f "$rss") MiB; CPU $(fmt %.2f "$cpu") s; back to normal $(fmt %.0f "$rec") ms after$extra | before: $before | p99 < 250 ms, no disconnect, RSS < 64 MiB, normal within 2 s | $(awk -v p="$p99" -v d="$disc" -v r="$rss" -v t="$rec" 'BEGIN { if (p == "n/a" || r == "n/a" || t == "n/a") print "n/a"; else print (p < 250 && d == 0 && r < 64 && t >= 0 && t < 2000) ? "met" : "missed" }') |"
}
attack_row flood "20-byte lines as fast as one user can send" "every other chat connection closed within 1 s"
attack_row flood1000 "1,000 lines a second from one user" "others' delay 114 s after two minutes, no recovery"
attack_row flood64k "64 KiB lines as fast as one user can send" "a well-behaved client dropped in 10 ms"
attack_row hoard "5,000 idle connections from one address, reopened as they close" "4,096 slots full in 0.13 s, other clients closed at once for as long as it lasts"
attack_row deaf500 "500 registered chat connections that never read, a user posting 5-byte lines at 5,000 a second" "7 to 1,551 MiB in 30 s, still rising"
attack_row joins500 "500 users from 50 addresses registering at once" "(not measured)"
attack_row registrations "register-and-close from one address as fast as it can" "4,000 registrations: 89 s CPU, 438 MiB, 2.76 GB written back"
attack_row junk "50 connections sending garbage on every channel" "13 MB/s of log"
attack_row logpipe "standard output on a pipe nobody reads, 300 logins" "froze at the 117th login, SIGTERM ignored"
if want lan; then bash scripts/bench-lan.sh rows "$results"; fi
echo
if [ -s "$failures" ]; then
  echo "Runs that failed and are left out of the medians:"
  sed 's/^/  /' "$failures"
fi
echo "Raw figures: $results"
