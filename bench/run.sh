#!/usr/bin/env bash
# The script engine against Lua 5.4: builds Release in build/bench, runs every
# case of bench/cases on our engine (bench_engine_cases), on Lua 5.4 and, as
# the physical limit, compiled natively with fpc -O2, and prints one table:
# case, our time, Lua's time, the ratio, fpc's time, a mark on a ratio below
# 0.2 or above 5 (an outlier to look at), and the geometric mean of the
# ratios. Every Lua twin is written the way a Lua programmer would write it
# (long strings built in a table and joined by table.concat, locals for the
# library functions and rows a loop uses); the fpc twins are the limit. The compile case compiles and loads a generated 10 000-line
# script; Lua's side is `luac5.4 -p` on the same program in Lua (the start-up
# of luac on an empty file subtracted).
#
#   bench/run.sh [--micro]     --micro: also runs the value pool and dispatch
#                              loop micro-benchmarks
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
. "$root/bench/common.sh"
cases=$root/bench/cases
work=$build/cases-run
micro=0
[[ ${1:-} == --micro ]] && micro=1

# Lua 5.4 comes from the distribution, installed only when missing.
if ! command -v lua5.4 >/dev/null || ! command -v luac5.4 >/dev/null; then bench_install lua5.4; fi
command -v fpc >/dev/null || { echo "fpc is missing" >&2; exit 1; }

bench_build bench_engine_cases bench_engine_values bench_engine_dispatch

rm -rf "$work"
mkdir -p "$work/fpc"
results=$work/results.txt
: >"$results"

# Our engine: one line per case "name ms check" from the benchmark's CSV,
# processor time (as os.clock gives the Lua twins), not wall-clock time.
echo "running our engine ..." >&2
"$build/bench/bench_engine_cases" --cases="$cases" --benchmark_min_time=0.3 --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null >"$work/ours.csv"
awk -F, 'NR > 1 && $1 ~ /_median"?$/ {
    gsub(/"/, "", $1); gsub(/"/, "", $8); gsub(/"/, "", $9); sub(/_median$/, "", $1)
    ms = $4; if ($5 == "ns") ms /= 1e6; else if ($5 == "us") ms /= 1e3; else if ($5 == "s") ms *= 1e3
    if ($9 == "true") ms = "error"
    print "ours", $1, ms, ($8 == "" ? "-" : $8)
  }' "$work/ours.csv" >>"$results"

# Lua 5.4 and fpc: each program prints its check value and seconds per run;
# the median of three runs counts, as for our engine.
median3() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
run3() {  # engine name command...: appends "engine name ms check"
  local engine=$1 name=$2 check secs times=()
  shift 2
  for _ in 1 2 3; do
    { read -r check; read -r secs; } < <("$@")
    times+=("$secs")
  done
  echo "$engine $name $(awk -v s="$(median3 "${times[@]}")" 'BEGIN { print s * 1000 }') $check" >>"$results"
}
echo "running Lua 5.4 and fpc -O2 ..." >&2
for lua in "$cases"/*.lua; do
  name=$(basename "$lua" .lua)
  [[ $name == timing ]] && continue
  run3 lua "$name" lua5.4 "$lua"
done
for pp in "$cases"/*.pp; do
  name=$(basename "$pp" .pp)
  fpc -O2 -FE"$work/fpc" -FU"$work/fpc" -Fi"$cases" "$pp" >"$work/fpc/$name.log" 2>&1 ||
    { echo "fpc failed on $pp (see $work/fpc/$name.log)" >&2; continue; }
  run3 fpc "$name" "$work/fpc/$name"
done

# Compiling: luac5.4 -p on the generated Lua program, 50 runs, start-up
# (luac on an empty file) subtracted; the median of three such rounds.
"$build/bench/bench_engine_cases" --generate="$work"
: >"$work/empty.lua"
luac_ms() {
  local start end
  start=$(date +%s%N)
  for _ in $(seq 50); do luac5.4 -p "$1"; done
  end=$(date +%s%N)
  echo $(((end - start) / 50000))  # microseconds per run
}
# Three rounds, the median counts (as for the other cases): the start-up of
# a process varies with the load of the machine.
rounds=()
for _ in 1 2 3; do
  full=$(luac_ms "$work/gen10k.lua")
  empty=$(luac_ms "$work/empty.lua")
  rounds+=("$(awk -v f="$full" -v e="$empty" 'BEGIN { print (f - e) / 1000 }')")
done
echo "lua compile $(median3 "${rounds[@]}") $(wc -l <"$work/gen10k.lua")" >>"$results"

awk -f "$root/bench/table.awk" "$results"

if ((micro)); then
  "$build/bench/bench_engine_values" --benchmark_min_time=0.2 2>/dev/null
  "$build/bench/bench_engine_dispatch" --benchmark_min_time=0.2 2>/dev/null
fi
