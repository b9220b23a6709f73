#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
#   native GoogleTest suite; the same under AddressSanitizer + UndefinedBehaviorSanitizer;
#   the worker-versus-host stress tests under ThreadSanitizer; each libFuzzer target for a
#   bounded time; the Win32 suite under Wine; and the lab tests, zel.dll over two Dire Wolf
#   engines linked back to back (tests/lab).
# Usage: scripts/test.sh [--quick]   (--quick: native and Wine suites only, no lab tests)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
quick=0
[ "${1:-}" = "--quick" ] && quick=1
jobs=$(nproc 2>/dev/null || echo 2)

step() { printf '\n=== %s (%s)\n' "$1" "$(date +%T)"; }

step "install"
bash .ci/install-deps.sh

step "native build and tests"
scripts/build.sh native
ctest --test-dir build/native --output-on-failure -j "$jobs"

if [ $quick = 0 ]; then
  step "native tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  cmake -S . -B build/asan -G Ninja -DKIV_SANITIZE=address,undefined -DKIV_BENCH=OFF >/dev/null
  cmake --build build/asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build/asan --output-on-failure -j "$jobs" -LE soak

  step "stress tests under ThreadSanitizer"
  cmake -S . -B build/tsan -G Ninja -DKIV_SANITIZE=thread -DKIV_BENCH=OFF >/dev/null
  cmake --build build/tsan -j "$jobs"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build/tsan --output-on-failure -L tsan --no-tests=ignore

  if [ -x fuzz/run-fuzzers.sh ]; then
    step "fuzzing, bounded time per target"
    CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DKIV_FUZZ=ON -DKIV_BENCH=OFF >/dev/null
    cmake --build build/fuzz -j "$jobs"
    fuzz/run-fuzzers.sh build/fuzz "${KIV_FUZZ_SECONDS:-60}"
  fi
fi

step "Win32 build and tests under Wine"
scripts/build.sh win32
# The program runner's soak makes its full 1,000 runs here (--quick keeps its shorter default).
if [ $quick = 0 ]; then export KIV_SOAK_RUNS="${KIV_SOAK_RUNS:-1000}"; fi
ctest --test-dir build/win32 --output-on-failure -j "$jobs" -LE lab

if [ $quick = 0 ]; then
  # One at a time and after the rest: the radio path between the engines runs in real time.
  step "lab tests: zel.dll over two Dire Wolf engines"
  ctest --test-dir build/win32 --output-on-failure -L lab
fi
step "all tests passed"
