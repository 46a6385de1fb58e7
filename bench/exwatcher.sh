#!/usr/bin/env bash
# The exception watcher's benchmarks: builds Release in build/bench and runs
# bench_diagnostics_exwatcher, then prints the two ratios the watcher is held
# to: a throw with the watcher recording against the plain C++ run time's
# throw (depth 5 and 30, goal at most 2), and making the lines of 64 stacks
# against one eu-addr2line run over the same addresses (goal at most 1).
# eu-addr2line comes from elfutils, installed here when missing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
. "$root/bench/common.sh"

if ! command -v eu-addr2line >/dev/null; then bench_install elfutils; fi

bench_build bench_diagnostics_exwatcher

csv=$build/exwatcher.csv
"$build/bench/bench_diagnostics_exwatcher" --benchmark_min_time=0.3 --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null >"$csv"
awk -F, 'NR > 1 && $1 ~ /_median"?$/ {
    gsub(/"/, "", $1); sub(/_median$/, "", $1)
    # CPU time of this thread for the throws (a busy machine barely moves
    # it); wall time where a child process does the work.
    ns = $4; if (sub(/\/real_time$/, "", $1)) ns = $3; if ($5 == "us") ns *= 1e3; else if ($5 == "ms") ns *= 1e6; else if ($5 == "s") ns *= 1e9
    t[$1] = ns; printf "%-32s %14.0f ns\n", $1, ns
  }
  END {
    for (d = 5; d <= 30; d += 25)
      printf "watcher on / plain throw, depth %d: %.2f (goal <= 2)\n", d, t["BM_ThrowWatcherOn/" d] / t["BM_ThrowPlain/" d]
    printf "64 stacks / one eu-addr2line run: %.2f (goal <= 1)\n", t["BM_Format64Stacks"] / t["BM_EuAddr2line64Stacks"]
  }' "$csv"
