#!/usr/bin/env bash
# The trace window's benchmark: builds Release in build/bench and runs
# bench_diagnostics_tracewindow_qt offscreen, then prints the ratio the flush
# is held to: 5,000 lines flushed into a full trace window (limit 4,999)
# against the same lines appended to a bare QPlainTextEdit with the same
# maximumBlockCount (goal at most 1.5).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
. "$root/bench/common.sh"

bench_build bench_diagnostics_tracewindow_qt

csv=$build/tracewindow.csv
QT_QPA_PLATFORM=offscreen "$build/bench/bench_diagnostics_tracewindow_qt" --benchmark_min_time=0.5 \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null >"$csv"
awk -F, 'NR > 1 && $1 ~ /_median"?$/ {
    gsub(/"/, "", $1); sub(/_median$/, "", $1); sub(/\/real_time$/, "", $1)
    ms = $3; if ($5 == "us") ms /= 1e3; else if ($5 == "ns") ms /= 1e6; else if ($5 == "s") ms *= 1e3
    t[$1] = ms; printf "%-28s %10.2f ms\n", $1, ms
  }
  END {
    printf "trace window flush / bare QPlainTextEdit: %.2f (goal <= 1.5)\n", t["BM_TraceWindowFlush"] / t["BM_PlainTextEditAppend"]
  }' "$csv"
