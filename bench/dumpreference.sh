#!/usr/bin/env bash
# The script API reference writer: builds Release in build/bench and runs
# bench_diagnostics_dumpreference, then prints nyDumpReference over every
# unit of the program against the whole command "xsltproc api.xsl api.xml"
# on its output (goal at most 2), and the filing's complexity (linear).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
. "$root/bench/common.sh"

if ! command -v xsltproc >/dev/null; then bench_install xsltproc; fi

bench_build bench_diagnostics_dumpreference

csv=$build/dumpreference.csv
"$build/bench/bench_diagnostics_dumpreference" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null >"$csv"
awk -F, 'NR > 1 {
    gsub(/"/, "", $1)
    if ($1 ~ /_median$/) {
      name = $1; sub(/\/real_time_median$/, "", name); sub(/_median$/, "", name)
      ms = $3; if ($5 == "us") ms /= 1e3; else if ($5 == "ns") ms /= 1e6; else if ($5 == "s") ms *= 1e3
      t[name] = ms; printf "%-28s %10.2f ms\n", name, ms
    } else if ($1 ~ /_BigO$/) {
      printf "%-28s %s\n", "filing complexity", $1 " " $3 " " $5
    }
  }
  END { printf "nyDumpReference / xsltproc: %.2f (goal <= 2)\n", t["BM_DumpReference"] / t["BM_Xsltproc"] }' "$csv"
