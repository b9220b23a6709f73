#!/usr/bin/env bash
# Builds what the benchmarks need and runs every one of them, natively and under Wine, then
# prints one results table. Figures are printed, never checked: this never fails on a figure.
# Usage: bench/run-benchmarks.sh [build-root]     (default build/bench)
#   KIV_BENCH_SCALE=0.1 for a quick run (fewer round trips, writes and seconds).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=${1:-build/bench}
jobs=$(nproc 2>/dev/null || echo 2)
results=$(mktemp)
trap 'rm -f "$results" "$results.one"' EXIT

echo "== building ($out/native, $out/win32)"
cmake -S . -B "$out/native" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out/native" -j "$jobs" --target bench_telnet bench_telnet_echo bench_ax25 >/dev/null
cmake -S . -B "$out/win32" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" >/dev/null
cmake --build "$out/win32" -j "$jobs" --target bench_telnet bench_telnet_echo bench_zel_writes >/dev/null
# The node library over an AGW engine (bench/agw) needs the lab's host and that library.
cmake --build "$out/win32" -j "$jobs" --target lab_host zel zel32agw >/dev/null || echo "(bench/agw: not built)"

run() { # name command...: runs one benchmark, keeps its RESULT lines, shows the rest
  echo "== $1"
  shift
  # Into a file, not a pipe: the wineserver that Wine leaves running keeps a pipe open.
  "$@" >"$results.one" 2>&1 || echo "(exit status $?)"
  grep -v '^RESULT' "$results.one" || true
  cat "$results.one" >>"$results"
}

run "telnet driver, native" "$out/native/bench/drivers/bench_telnet"
# The telnet driver's own echo benchmark (bench/telnet): its figures are shown as it prints them.
trips=$(awk -v s="${KIV_BENCH_SCALE:-1}" 'BEGIN { n = int(10000 * s); print (n < 1000 ? 1000 : n) }')
run "telnet echo benchmark (bench/telnet), native" "$out/native/bench/telnet/bench_telnet_echo" "$trips"
export KIV_WINEPREFIX="$root/$out/win32/wineprefix"
(cd "$out/win32/bin" && run "telnet driver, ipgate.dll under Wine" "$root/cmake/wine-run.sh" bench_telnet.exe)
(cd "$out/win32/bin" && run "telnet echo benchmark (bench/telnet), ipgate.dll under Wine" \
  "$root/cmake/wine-run.sh" bench_telnet_echo.exe "$trips")
(cd "$out/win32/bin" && run "node driver, zel.dll under Wine" "$root/cmake/wine-run.sh" bench_zel_writes.exe)
run "node library over an AGW engine (bench/agw), lab under Wine" python3 bench/agw/agw_bench.py "$out/win32"

# The AX.25 decoder and encoder (Google Benchmark), as frames per second.
echo "== AX.25 decoder and encoder, native"
"$out/native/bench/ax25/bench_ax25" --benchmark_min_time=0.5 --benchmark_format=csv 2>/dev/null |
  awk -F, 'NR > 1 { gsub(/"/, "", $1)
      printf "RESULT\tnative\tAX.25 %s (frames/s)\t%.0f\t\t\t\tbench/ax25\n", $1, $(NF-1) }' >>"$results" || true

echo
echo "Results ($(date -u +%F), $(nproc) CPUs, $(lscpu 2>/dev/null | sed -n 's/^Model name: *//p'), kernel $(uname -r), $(wine --version 2>/dev/null || echo 'no wine'))"
echo "ratio = driver / baseline measured in the same run"
echo "| system | figure | driver | baseline | ratio | target | note |"
echo "|---|---|---|---|---|---|---|"
awk -F'\t' '$1 == "RESULT" {
    printf "| %-6s | %-72s | %12s | %12s | %6s | %-7s | %s |\n", $2, $3, $4, $5, $6, $7, $8 }' "$results"
