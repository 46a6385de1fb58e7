#!/usr/bin/env bash
# Loading the program's package (5 MB archive) against the shell's tools:
#   cold: our EnsurePackage (read the block, inflate, write the preload cache)
#         against zlib-flate -uncompress (qpdf) piped into tee (writing the
#         file) and md5sum
#   warm: our EnsurePackage from the cache (read, MD5) against md5sum of it
# Prints the medians in ms and the ratios; the goal is at most 1.25 each.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
. "$root/bench/common.sh"
runs=${RUNS:-15}

# zlib-flate comes with qpdf.
if ! command -v zlib-flate >/dev/null; then bench_install qpdf; fi

bench_build -j4 bench_documents_package

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_documents_package" --fixture-dir="$work" --benchmark_filter='^BM_(Cold|Warm)EnsurePackage(/5)?$' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null >"$work/ours.csv"
ours() {  # benchmark name -> median ms
  awk -F, -v n="\"$1_median\"" '$1 == n { ms = $3; if ($5 == "\"us\"" || $5 == "us") ms /= 1e3; print ms }' "$work/ours.csv"
}

# Median wall time in ms of a shell command over $runs runs.
median_ms() {
  local times=() t0 t1
  for _ in $(seq "$runs"); do
    t0=$(date +%s%N)
    bash -c "$1" >/dev/null
    t1=$(date +%s%N)
    times+=("$(( (t1 - t0) / 1000 ))")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v n="$runs" 'NR == int((n + 1) / 2) { printf "%.3f\n", $1 / 1000 }'
}

cold_sh=$(median_ms "zlib-flate -uncompress < '$work/archive.z' | tee '$work/out.txt' | md5sum")
warm_sh=$(median_ms "md5sum < '$work/archive.txt'")
cold=$(ours BM_ColdEnsurePackage)
warm=$(ours BM_WarmEnsurePackage/5)

printf '%-6s %10s %10s %7s\n' case ours shell ratio
awk -v c="$cold" -v cs="$cold_sh" -v w="$warm" -v ws="$warm_sh" 'BEGIN {
  printf "%-6s %10.2f %10.2f %7.2f\n", "cold", c, cs, c / cs
  printf "%-6s %10.2f %10.2f %7.2f\n", "warm", w, ws, w / ws
}'
