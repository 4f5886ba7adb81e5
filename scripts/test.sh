#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite, in stages:
# the checks of the code's form first (they answer soonest), then the plain
# build (warnings as errors) and its tests, the program built with clang, the
# Debian packages built and checked in a throwaway root, the suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and short fuzzing runs.
# Builds use the presets of CMakePresets.json.
#
# Every stage runs even when an earlier one failed; a stage that needs a build
# which failed says so instead. The failures are listed together at the end,
# and the exit status is non-zero when there is any. Each stage has a time
# limit, in minutes, that together stay inside CI's 90 on 2 cores:
#   dependencies 10, format 1, ShellCheck 1, clang-tidy 8, build 12, tests 8,
#   build with clang 8, packages 6, build with sanitizers 12,
#   tests with sanitizers 10, build fuzzers 4, fuzzing 3       (total 83)
#
# As root the tests run in a network namespace of their own with only loopback
# up, so no test can reach another machine or meet another run's ports. As
# another user they run on the machine's own loopback, and the LAN test, which
# needs root for its namespaces, is skipped; the summary says so. Temporary
# files go to one folder that is removed at the end.
#
# Usage: scripts/test.sh   (TARVOLO_FUZZ_SECONDS: each fuzzer's run, default 60)
set -uo pipefail
cd "$(dirname "$(readlink -f "$0")")/.." || exit 1
root=$PWD
jobs=$(nproc)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tarvolo-test.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT TERM
export root jobs tmp TMPDIR=$tmp

declare -A outcome
summary=()
failures=0

# run_stage NAME MINUTES [NEEDS...] -- FUNCTION: runs FUNCTION under `set -e`
# within the limit, unless a stage it NEEDS did not pass. Lines the stage
# writes to $tmp/note (tests it skipped, and why) go into the summary.
run_stage() {
  local name=$1 limit=$2 need
  shift 2
  while [ "$1" != -- ]; do
    need=$1
    shift
    if [ "${outcome[$need]}" != passed ]; then
      outcome[$name]="not run"
      summary+=("$(printf '%-24s not run: needs %s, which %s' "$name" "$need" "${outcome[$need]}")")
      failures=$((failures + 1))
      return
    fi
  done
  shift
  printf '\n=== %s (limit %d min, %s)\n' "$name" "$limit" "$(date +%T)"
  : >"$tmp/note"
  local start=$SECONDS rc=0
  timeout --kill-after=30 "$((limit * 60))" bash -c 'set -euo pipefail; "$@"' stage "$@" || rc=$?
  local took=$((SECONDS - start)) note
  local time
  time=$(printf '%d:%02d' $((took / 60)) $((took % 60)))
  note=$(paste -sd ';' "$tmp/note" | sed 's/;/; /g')
  case $rc in
    0) outcome[$name]=passed ;;
    124 | 137) outcome[$name]="ran out of its $limit minutes"; failures=$((failures + 1)) ;;
    *) outcome[$name]="failed (exit $rc)"; failures=$((failures + 1)) ;;
  esac
  local line
  line=$(printf '%-24s %-28s %5s' "$name" "${outcome[$name]}" "$time")
  [ -z "$note" ] || line+="  ($note)"
  summary+=("$line")
}

isolated() {
  if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
    unshare --net bash -c 'ip link set lo up && "$@"' isolated "$@"
  else
    "$@"
  fi
}

# ctest, then a note naming each test that was skipped and why: the first
# line of its output that says so.
run_ctest() {
  local dir=$1 timeout=$2 status=0 name why
  # Most tests spend their time waiting on sockets, timers and X servers:
  # twice as many at once as there are cores keeps the cores busy.
  isolated ctest --test-dir "$dir" -j "$((jobs * 2))" --output-on-failure --timeout "$timeout" |
    tee "$tmp/ctest.out" || status=$?
  while read -r name; do
    why=$(awk -v t="$name" '$0 ~ "^[0-9]+/[0-9]+ Test: " { on = ($3 == t); out = 0 } on && /^Output:/ { out = 1; next }
        out && /^<end of output>/ { exit } out && /[Ss][Kk][Ii][Pp]|needs|not available|missing|cannot/ { print; exit }' \
      "$dir/Testing/Temporary/LastTest.log")
    echo "skipped $name${why:+: $why}" >>"$tmp/note"
  done < <(sed -n 's/^.*Test *#[0-9]*: \([^ ]*\) \.*\**Skipped.*$/\1/p' "$tmp/ctest.out")
  [ "$(id -u)" -eq 0 ] || echo "not root: the tests ran on the machine's own loopback, not in a network namespace" >>"$tmp/note"
  return "$status"
}

stage_dependencies() { bash scripts/deps.sh test; }

stage_format() { git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run --Werror; }

stage_shellcheck() { git ls-files -z '*.sh' .ci/run | xargs -0 shellcheck; }

# src/ and server/ clean for every check in .clang-tidy, the naming rule
# among them. (tests/ and bench/ follow it too; checking them here would
# take the suite past eight minutes on two cores: see docs/architecture.md.)
# The sources include what moc generates, so that is made first, and
# nothing else is built.
stage_clang_tidy() {
  cmake --preset test >/dev/null
  mapfile -t gen < <(ninja -C build/test -t targets all | sed -n 's/^\(tarvolo[a-z_-]*_autogen\): phony$/\1/p')
  cmake --build --preset test -j "$jobs" --target "${gen[@]}" >/dev/null
  run-clang-tidy-14 -p build/test -quiet -j "$jobs" -extra-arg=-Wno-unknown-warning-option \
    "$root/(src|server)/.*\.cpp\$" >"$tmp/clang-tidy.log" 2>&1 ||
    { grep -E 'warning:|error:' -A3 "$tmp/clang-tidy.log" | head -n 60; return 1; }
}

stage_build() { cmake --preset test >/dev/null && cmake --build --preset test -j "$jobs"; }

stage_tests() { run_ctest build/test 600; }

stage_build_clang() { cmake --preset clang >/dev/null && cmake --build --preset clang -j "$jobs"; }

stage_packages() { isolated bash tests/packages.sh; }

stage_build_asan() { cmake --preset asan >/dev/null && cmake --build --preset asan -j "$jobs"; }

stage_tests_asan() {
  export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
  export TARVOLO_UNDER_SANITIZERS=1
  run_ctest build/asan 1200
}

stage_build_fuzz() { cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j "$jobs"; }

# All fuzzers at once, each for the same time: the stage takes one run's time.
stage_fuzzing() { FUZZ_JOBS=3 bash scripts/fuzz.sh build/fuzz "${TARVOLO_FUZZ_SECONDS:-60}"; }

mapfile -t stages < <(compgen -A function stage_)
export -f isolated run_ctest "${stages[@]}"

run_stage dependencies 10 -- stage_dependencies
run_stage format 1 -- stage_format
run_stage ShellCheck 1 -- stage_shellcheck
run_stage clang-tidy 8 -- stage_clang_tidy
run_stage build 12 -- stage_build
run_stage tests 8 build -- stage_tests
run_stage "build with clang" 8 -- stage_build_clang
run_stage packages 6 -- stage_packages
run_stage "build with sanitizers" 12 -- stage_build_asan
run_stage "tests with sanitizers" 10 "build with sanitizers" -- stage_tests_asan
run_stage "build fuzzers" 4 -- stage_build_fuzz
run_stage fuzzing 3 "build fuzzers" -- stage_fuzzing

printf '\n=== summary (%s, %d:%02d in all)\n' "$(date +%T)" $((SECONDS / 60)) $((SECONDS % 60))
printf '%s\n' "${summary[@]}"
if [ "$failures" -gt 0 ]; then
  echo "$failures stage(s) did not pass"
  exit 1
fi
echo "every stage passed"
