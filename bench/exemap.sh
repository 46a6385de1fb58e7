#!/usr/bin/env bash
# The linker map's benchmark: builds Release in build/bench and runs
# bench_diagnostics_exemap, then prints the map's size and the ratio the
# look-up is held to: 51 addresses (3 stacks of 17 frames) named through the
# program's own map against one `addr2line -f -C` run (binutils) over the same
# addresses (goal at most 1).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
. "$root/bench/common.sh"

if ! command -v addr2line >/dev/null; then bench_install binutils; fi

bench_build bench_diagnostics_exemap

csv=$build/exemap.csv
"$build/bench/bench_diagnostics_exemap" --benchmark_min_time=0.5 --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null >"$csv"
awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) col[$i] = i }
  NR > 1 && $1 ~ /_median"?$/ {
    gsub(/"/, "", $1); sub(/_median$/, "", $1); sub(/\/real_time$/, "", $1)
    ms = $3; if ($5 == "us") ms /= 1e3; else if ($5 == "ns") ms /= 1e6; else if ($5 == "s") ms *= 1e3
    t[$1] = ms; printf "%-28s %10.2f ms\n", $1, ms
    if ("\"map_bytes\"" in col && $(col["\"map_bytes\""]) != "") bytes = $(col["\"map_bytes\""])
    if ("map_bytes" in col && $(col["map_bytes"]) != "") bytes = $(col["map_bytes"])
  }
  END {
    if (bytes != "") printf "map size: %d bytes\n", bytes
    printf "51 addresses through the map / one addr2line run: %.2f (goal <= 1)\n", t["BM_ExeMap51Addresses"] / t["BM_Addr2line51Addresses"]
  }' "$csv"
