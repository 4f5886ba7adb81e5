#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: the plain
# build (warnings as errors), the checks of the code's form, the program built
# with clang too, then the Debian packages built, installed and removed again,
# then the same suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# then short fuzzing runs. Builds use the presets of CMakePresets.json. Run as
# root, the suite runs in a network namespace of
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
cmake --preset test >/dev/null
budget 20 cmake --build --preset test -j "$jobs"

stage "tests"
budget 10 isolated ctest --test-dir build/test -j "$jobs" --output-on-failure --timeout 600

stage "format and lint"
# Every C++ file laid out as .clang-format says, every script clean for
# ShellCheck, and src/, server/, tests/ and bench/ clean for .clang-tidy.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run --Werror
git ls-files -z '*.sh' .ci/run | xargs -0 shellcheck
budget 10 run-clang-tidy-14 -p build/test -quiet -j "$jobs" -extra-arg=-Wno-unknown-warning-option "$root/(src|server|tests|bench)/.*\.cpp\$" >build/test/clang-tidy.log 2>&1 ||
  { grep -E 'warning:|error:' -A3 build/test/clang-tidy.log | head -n 60; exit 1; }

stage "build with clang"
cmake --preset clang >/dev/null
budget 15 cmake --build --preset clang -j "$jobs"

stage "packages"
budget 10 isolated bash tests/packages.sh

stage "build with sanitizers"
cmake --preset asan >/dev/null
budget 25 cmake --build --preset asan -j "$jobs"

stage "tests with sanitizers"
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export TARVOLO_UNDER_SANITIZERS=1
budget 20 isolated ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 1200

if [ -f fuzz/CMakeLists.txt ]; then
  stage "fuzzing"
  cmake --preset fuzz >/dev/null
  budget 8 cmake --build --preset fuzz -j "$jobs"
  budget 5 bash scripts/fuzz.sh build/fuzz "${TARVOLO_FUZZ_SECONDS:-60}"
fi
stage "done"
