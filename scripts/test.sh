#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: the plain
# build, then the Debian packages built, installed and removed again, then the
# same suite under AddressSanitizer and UndefinedBehaviorSanitizer, then short
# fuzzing runs. Run as root, the suite runs in a network namespace of
# its own with only loopback up, so no test can reach another machine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

stage() { printf '\n=== %s (%s)\n' "$1" "$(date +%T)"; }
# Each stage has a budget (minutes) so the whole run fits CI's 90 minutes on 2 cores.
budget() { local m=$1; shift; timeout --kill-after=30 "$((m * 60))" bash -c '"$@"' budget "$@"; }

stage "dependencies"
bash scripts/deps.sh test

isolated() {
  if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
    unshare --net bash -c 'ip link set lo up && "$@"' isolated "$@"
  else
    "$@"
  fi
}
export -f isolated

stage "build"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
budget 20 cmake --build build/test -j "$jobs"

stage "tests"
budget 10 isolated ctest --test-dir build/test -j "$jobs" --output-on-failure --timeout 600

stage "packages"
budget 10 isolated bash tests/packages.sh

stage "build with sanitizers"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVOLO_SANITIZE=ON >/dev/null
budget 25 cmake --build build/asan -j "$jobs"

stage "tests with sanitizers"
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export TARVOLO_UNDER_SANITIZERS=1
budget 20 isolated ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 1200

if [ -f fuzz/CMakeLists.txt ]; then
  stage "fuzzing"
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVOLO_FUZZ=ON \
    -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
  budget 8 cmake --build build/fuzz -j "$jobs" --target fuzzers
  budget 5 bash scripts/fuzz.sh build/fuzz "${TARVOLO_FUZZ_SECONDS:-60}"
fi
stage "done"
