#!/usr/bin/env bash
# Builds what the benchmarks need and runs every one of them, natively and under Wine, then
# prints one results table. Figures are printed, never checked: this never fails on a figure.
# Usage: bench/run-benchmarks.sh [build-root]     (default build/bench)
#   KIV_BENCH_SCALE=0.1 for a quick run (fewer round trips, writes and seconds per round);
#   KIV_BENCH_ROUNDS=N for more rounds of each figure that has a baseline (at least 5).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=${1:-build/bench}
jobs=${KIV_BENCH_JOBS:-4} # the machine is shared: 4 build jobs unless told
results=$(mktemp)
export KIV_WINEPREFIX="$root/$out/win32/wineprefix"

# The wine server of the benchmarks' own prefix and the prefix's system processes end when the
# run ends, each by its process id (found by the prefix in its environment).
stop_wine_processes() {
  local p
  for p in /proc/[0-9]*; do
    grep -qxz "WINEPREFIX=$KIV_WINEPREFIX" "$p/environ" 2>/dev/null || continue
    kill "${p#/proc/}" 2>/dev/null || true
  done
}
trap 'rm -f "$results" "$results.one"; stop_wine_processes' EXIT

load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date +%s)
echo "== building ($out/native, $out/win32)"
cmake -S . -B "$out/native" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out/native" -j "$jobs" --target bench_telnet bench_siege bench_event_queue bench_ax25 bench_axudp \
  bench_idle_engines >/dev/null
cmake -S . -B "$out/win32" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" >/dev/null
cmake --build "$out/win32" -j "$jobs" --target bench_telnet bench_siege bench_zel_writes bench_idle_engines >/dev/null
# The node library over an AGW engine (bench/agw) needs the lab's host and that library.
cmake --build "$out/win32" -j "$jobs" --target lab_host zel zel32agw >/dev/null || echo "(bench/agw: not built)"

run() { # name command...: runs one benchmark, keeps its RESULT lines, shows the rest
  echo "== $1 (load average $(cut -d' ' -f1-3 /proc/loadavg) at its start)"
  shift
  # Into a file, not a pipe: the wineserver that Wine leaves running keeps a pipe open.
  "$@" >"$results.one" 2>&1 || echo "(exit status $?)"
  grep -v '^RESULT' "$results.one" || true
  cat "$results.one" >>"$results"
}

# Google Benchmark figures as rows without a baseline: name, items per second.
google_rows() { # unit source
  awk -F, -v unit="$1" -v source="$2" 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "items_per_second") col = i }
      NR > 1 { gsub(/"/, "", $1)
      printf "RESULT\tnative\t%s (%s)\t%.0f\t\t\t\t%s\n", $1, unit, $col, source }'
}

run "telnet driver, native" "$out/native/bench/drivers/bench_telnet"
(cd "$out/win32/bin" && run "telnet driver, ipgate.dll under Wine" "$root/cmake/wine-run.sh" bench_telnet.exe)
(cd "$out/win32/bin" && run "node driver, zel.dll under Wine" "$root/cmake/wine-run.sh" bench_zel_writes.exe)
run "telnet port under siege, native" "$out/native/bench/drivers/bench_siege"
# Under Wine the port is the DLL's in bench_siege.exe; the crowd and the callers are the native
# program's, as callers from elsewhere would be.
siege_port=$("$out/native/bench/drivers/bench_siege" --free-port)
(cd "$out/win32/bin" && exec "$root/cmake/wine-run.sh" bench_siege.exe --host "$siege_port" 100 >/dev/null 2>&1) &
siege_host=$!
run "telnet port under siege, ipgate.dll under Wine" "$out/native/bench/drivers/bench_siege" --against "$siege_port" wine
wait "$siege_host" || true
run "node library over an AGW engine (bench/agw), lab under Wine" python3 bench/agw/agw_bench.py "$out/win32"
run "our link layer on a KISS TNC against Dire Wolf's (bench/kiss), lab under Wine" python3 bench/kiss/kiss_bench.py "$out/win32"
stop_wine_processes
run "one AXUDP link between two node libraries on loopback through a delaying relay (bench/axudp), native" \
  "$out/native/bench/axudp/bench_axudp"
run "node library with 1 and 8 idle engines, native" sh -c \
  "'$out/native/bench/agw/bench_idle_engines' 1 10; '$out/native/bench/agw/bench_idle_engines' 8 10"
(cd "$out/win32/bin" && run "node library with 1 and 8 idle engines, under Wine" sh -c \
  "'$root/cmake/wine-run.sh' bench_idle_engines.exe 1 10; '$root/cmake/wine-run.sh' bench_idle_engines.exe 8 10")

echo "== event queue and AX.25 decoder and encoder, native"
"$out/native/bench/event_queue/bench_event_queue" --benchmark_min_time=0.5 --benchmark_format=csv 2>/dev/null |
  google_rows "push and pop pairs/s" bench/event_queue >>"$results" || true
"$out/native/bench/ax25/bench_ax25" --benchmark_min_time=0.5 --benchmark_format=csv 2>/dev/null |
  google_rows "frames/s" bench/ax25 >>"$results" || true

echo
echo "Results ($(date -u +%F), $(nproc) CPUs, $(lscpu 2>/dev/null | sed -n 's/^Model name: *//p'), kernel $(uname -r), $(wine --version 2>/dev/null || echo 'no wine'))"
echo "$(($(date +%s) - started)) s; load average (1, 5, 15 min) at the start $load_at_start, at the end $(cut -d' ' -f1-3 /proc/loadavg)"
echo "driver and baseline: medians over the rounds; ratio: driver / baseline of each round, min / median / max"
echo "| system | figure | driver | baseline | ratio min / median / max | target | note |"
echo "|---|---|---|---|---|---|---|"
awk -F'\t' '$1 == "RESULT" {
    printf "| %s | %s | %s | %s | %s | %s | %s |\n", $2, $3, $4, $5, $6, $7, $8 }' "$results"
