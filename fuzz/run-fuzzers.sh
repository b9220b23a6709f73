#!/usr/bin/env bash
# Runs every libFuzzer target for a bounded time, after replaying the inputs that once failed.
# Usage: fuzz/run-fuzzers.sh [BUILD_DIR] [SECONDS]   (defaults: build/fuzz, 60 seconds per target)
#        fuzz/run-fuzzers.sh SECONDS
# BUILD_DIR is a tree configured with CC=clang CXX=clang++ -DKIV_FUZZ=ON and built.
# Exits non-zero when a target is missing, fails on a kept input, or finds a crash, leak or hang;
# the input that did it is kept as fuzz/<folder>/regressions/<target>-<kind>-<hash> to be
# committed with the fix. New corpus entries go to BUILD_DIR/fuzz-work/, never into the tree.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# One line per target: executable name, folder under fuzz/, seed corpus folder inside it.
targets=(
  "ax25_fuzz_decode ax25 corpus_decode"
  "ax25_fuzz_encode ax25 corpus_encode"
  "telnet_fuzz_session telnet corpus"
  "agwnode_fuzz_engine agwnode corpus"
  "kiss_fuzz_stream kiss corpus"
  "ax25link_fuzz_link ax25link corpus"
  "axudp_fuzz_datagram axudp corpus"
)

build=build/fuzz
if [ $# -ge 1 ] && [[ ! $1 =~ ^[0-9]+$ ]]; then
  build=$1
  shift
fi
seconds=${1:-60}
[[ $seconds =~ ^[0-9]+$ ]] || { echo "run-fuzzers: SECONDS must be a whole number" >&2; exit 2; }
case $build in /*) ;; *) build=$root/$build ;; esac

failed=0
for entry in "${targets[@]}"; do
  read -r name folder seeds <<<"$entry"
  exe=$build/fuzz/$folder/$name
  if [ ! -x "$exe" ]; then
    echo "run-fuzzers: $name: not built in $build" >&2
    failed=1
    continue
  fi
  regressions=$root/fuzz/$folder/regressions
  work=$build/fuzz-work/$name
  log=$build/fuzz-work/$name.log
  mkdir -p "$regressions" "$work"

  # Inputs that failed before must pass now.
  kept=("$regressions/$name"-*)
  if [ -e "${kept[0]}" ]; then
    if ! "$exe" -runs=1 "${kept[@]}" >"$log.replay" 2>&1; then
      echo "run-fuzzers: $name: a kept regression input fails again, see $log.replay" >&2
      failed=1
      continue
    fi
  fi

  echo "run-fuzzers: $name for ${seconds}s"
  "$exe" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$regressions/$name-" "$work" "$root/fuzz/$folder/$seeds" >"$log" 2>&1
  rc=$?
  grep -E '^(stat::number_of_executed_units|stat::new_units_added|stat::peak_rss_mb)' "$log" | sed "s/^/  /"
  grep -E '^#[0-9]+.*DONE' "$log" | tail -1 | sed "s/^/  /"
  if [ $rc -ne 0 ]; then
    echo "run-fuzzers: $name failed (exit $rc); the input is kept under $regressions, log $log" >&2
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" | head -5 >&2
    failed=1
  fi
done
exit $failed
