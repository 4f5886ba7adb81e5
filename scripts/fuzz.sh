#!/usr/bin/env bash
# Runs every fuzzer built in BUILD_DIR (cmake -DTARVOLO_FUZZ=ON, target
# `fuzzers`) for SECONDS each, one after another, so the whole run takes about
# three times SECONDS. Each starts from a scratch copy of its seed corpus in
# fuzz/corpus/<name>; nothing is written into the source tree. Exits non-zero
# if any fuzzer finds a crash, and prints the input that caused it, which is
# kept in BUILD_DIR/findings/<name>; the scratch corpora and logs are removed.
#
# Usage: scripts/fuzz.sh BUILD_DIR SECONDS
#   FUZZ_WORK=DIR   keep the scratch corpora, logs and crash inputs there
#                   (default: a new directory under ${TMPDIR:-/tmp}, removed)
#   FUZZ_JOBS=N     run N fuzzers at a time (default 1)
set -uo pipefail

if [ $# -ne 2 ] || ! [[ $2 =~ ^[0-9]+$ ]]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd) || exit 2
seconds=$2
if [ -n "${FUZZ_WORK:-}" ]; then
  work=$FUZZ_WORK
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/tarvolo-fuzz.XXXXXX") || exit 2
  trap 'rm -rf "$work"' EXIT
fi
findings=$build/findings
jobs=${FUZZ_JOBS:-1}

# name and the longest input worth trying: enough operations to build and
# tear down a roster, or a transcript across chunk boundaries.
targets=(
  "fuzz_roster 512"
  "fuzz_leaver 256"
  "fuzz_transcript 512"
)

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:strict_string_checks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"

run_one() {
  local name=$1 max_len=$2
  local bin=$build/fuzz/$name corpus=$work/$name/corpus log=$work/$name/log
  local seeds=$root/fuzz/corpus/${name#fuzz_}
  if [ ! -x "$bin" ]; then
    echo "$name: not built ($bin)" >&2
    return 1
  fi
  rm -rf "${work:?}/${name:?}"
  mkdir -p "$corpus"
  cp "$seeds"/* "$corpus"/
  "$bin" -max_total_time="$seconds" -max_len="$max_len" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/$name/" "$corpus" >"$log" 2>&1
  local rc=$?
  local execs speed
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  local found
  found=$(ls "$work/$name"/crash-* "$work/$name"/leak-* "$work/$name"/timeout-* "$work/$name"/oom-* 2>/dev/null)
  if [ $rc -ne 0 ] || [ -n "$found" ]; then
    echo "$name: FAILED (exit $rc) after ${execs:-?} runs"
    grep -m1 -E 'MISMATCH|ERROR:|runtime error|FAIL!|ASSERT' "$log" | sed 's/^/  /'
    mkdir -p "$findings/$name"
    cp "$log" "$findings/$name/log"
    echo "  log:         $findings/$name/log"
    for f in $found; do
      cp "$f" "$findings/$name/"
      echo "  crash input: $findings/$name/${f##*/}"
      echo "  reproduce:   $bin $findings/$name/${f##*/}"
    done
    return 1
  fi
  echo "$name: ok, ${execs:-?} runs in ${seconds}s (${speed:-?}/s), corpus $(find "$corpus" -type f | wc -l) inputs"
}

echo "fuzzing ${#targets[@]} targets, ${seconds}s each, in $work"
failed=0
running=0
pids=()
for t in "${targets[@]}"; do
  # shellcheck disable=SC2086
  run_one $t &
  pids+=($!)
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit $failed
