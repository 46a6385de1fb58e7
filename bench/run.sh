#!/usr/bin/env bash
# The script engine against Lua 5.4: builds Release in build/bench, runs every
# case of bench/cases on our engine (bench_engine_cases), on Lua 5.4 and, as
# the physical limit, compiled natively with fpc -O2, and prints one table:
# case, our time, Lua's time, the ratio, fpc's time, a mark on a ratio below
# 0.2 or above 5 (an outlier to look at), and the geometric mean of the
# ratios (the median of five runs on every side). Every Lua twin does the
# same job as our case, written the way a Lua programmer would write it
# (long strings built in a table and joined by table.concat, locals for the
# library functions and rows a loop uses); where the two languages cannot
# do the same thing the same way (a dictionary: our sorted, collated string
# list against Lua's hash; binary trees: our arrays of node records against
# Lua's tables) the case's header says what each side measures. The
# natmethod twin calls a C method of a userdata from the module lamp.c,
# built here (with the Lua 5.4 headers) and found through LUA_CPATH_5_4. The
# fpc twins are the limit; a case without one shows "-" in that column. The
# compile case compiles and loads a generated 10 000-line script; Lua's side
# is `luac5.4 -p` on the same program in Lua (the start-up of luac on an
# empty file subtracted).
#
#   bench/run.sh [--micro]     --micro: also runs the value pool and dispatch
#                              loop micro-benchmarks
#   BEFORE=program             also runs that build of bench_engine_cases (an
#                              earlier commit's) in every round, beside ours,
#                              and prints its times and ratios too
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
[[ -f /usr/include/lua5.4/lua.h ]] || bench_install liblua5.4-dev
command -v fpc >/dev/null || { echo "fpc is missing" >&2; exit 1; }

bench_build bench_engine_cases bench_engine_values bench_engine_dispatch
load_start=$(cut -d' ' -f1-3 /proc/loadavg)

rm -rf "$work"
mkdir -p "$work/fpc" "$work/lua"
results=$work/results.txt
# The native object of the natmethod twin.
cc -O2 -shared -fPIC -I/usr/include/lua5.4 -o "$work/lua/lamp.so" "$cases/lamp.c" ||
  echo "lamp.c did not build: the Lua twin of natmethod fails" >&2
export LUA_CPATH_5_4="$work/lua/?.so;;"
: >"$results"

# Every side runs each case in five separate processes, ours and Lua's in
# turn, and the median of the five counts: the machine is shared, its
# virtual processors run at very different speeds from one moment to the
# next, and the median of several separate runs is neither the luckiest nor
# the most disturbed one; separate processes give both sides the same
# chances. The two runs of a round are held to one processor (the next one
# each round), so that they meet the same speed, and a case's ratio is the
# median of its five rounds' ratios (the medians of the two sides' times
# can come from rounds at different speeds). Our engine reports processor
# time (as os.clock gives the Lua twins), not wall-clock time. Every side
# runs the work once before it counts (a warm-up run for ours): the
# first run in a process pays for memory fresh from the system, and without
# it our side's figure flipped between that first run alone and later runs
# alone, as the benchmark library chose how many runs to time.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
processors=$(nproc)
cpu=0
pin=()
next_processor() { pin=(taskset -c "$cpu"); cpu=$(((cpu + 1) % processors)); }
ours_once() {  # case [program]: prints "ms check" (ms "error" when the case failed)
  "${pin[@]}" "${2:-$build/bench/bench_engine_cases}" --cases="$cases" --benchmark_filter="^$1\$" --benchmark_min_time=0.3 --benchmark_min_warmup_time=0.001 \
    --benchmark_format=csv 2>/dev/null |
    awk -F, 'NR > 1 { gsub(/"/, "", $8); gsub(/"/, "", $9)
      ms = $4; if ($5 == "ns") ms /= 1e6; else if ($5 == "us") ms /= 1e3; else if ($5 == "s") ms *= 1e3
      print ($9 == "true" ? "error" : ms), ($8 == "" ? "-" : $8); exit }'
}
program_once() {  # command...: prints "ms check" from the program's two lines ("error -" without them)
  local check= secs=
  { read -r check; read -r secs; } < <("${pin[@]}" "$@") || true
  if [[ -z $secs ]]; then echo "error -"; return; fi
  echo "$(awk -v s="$secs" 'BEGIN { print s * 1000 }') $check"
}
record_median() {  # engine name "ms check"...: appends "engine name ms check"
  local engine=$1 name=$2 line times=() check=- failed=0
  shift 2
  for line in "$@"; do
    read -r ms c <<<"$line"
    if [[ $ms == error || -z $ms ]]; then failed=1; else times+=("$ms"); check=$c; fi
  done
  if ((failed)) || ((${#times[@]} == 0)); then echo "$engine $name error -" >>"$results"
  else echo "$engine $name $(median "${times[@]}") $check" >>"$results"; fi
}
echo "running our engine and Lua 5.4, five rounds ..." >&2
for pas in "$cases"/*.pas; do
  name=$(basename "$pas" .pas)
  ours=() lua=() ratios=() before=() bratios=()
  for _ in 1 2 3 4 5; do
    next_processor
    ours+=("$(ours_once "$name")")
    [[ -n ${BEFORE:-} ]] && before+=("$(ours_once "$name" "$BEFORE")")
    if [[ -f $cases/$name.lua ]]; then
      lua+=("$(program_once lua5.4 "$cases/$name.lua")")
      read -r o _ <<<"${ours[-1]}"
      read -r l _ <<<"${lua[-1]}"
      [[ $o != error && $l != error && -n $o && -n $l ]] && ratios+=("$(awk -v o="$o" -v l="$l" 'BEGIN { if (l > 0) print o / l }')")
      if [[ -n ${BEFORE:-} ]]; then
        read -r b _ <<<"${before[-1]}"
        [[ $b != error && $l != error && -n $b && -n $l ]] && bratios+=("$(awk -v o="$b" -v l="$l" 'BEGIN { if (l > 0) print o / l }')")
      fi
    fi
  done
  record_median ours "$name" "${ours[@]}"
  ((${#before[@]})) && record_median before "$name" "${before[@]}"
  ((${#lua[@]})) && record_median lua "$name" "${lua[@]}"
  ((${#ratios[@]} == 5)) && echo "ratio $name $(median "${ratios[@]}") -" >>"$results"
  ((${#bratios[@]} == 5)) && echo "bratio $name $(median "${bratios[@]}") -" >>"$results"
done
pin=()
ours=() before=()
for _ in 1 2 3 4 5; do
  ours+=("$(ours_once compile)")
  [[ -n ${BEFORE:-} ]] && before+=("$(ours_once compile "$BEFORE")")
done
record_median ours compile "${ours[@]}"
((${#before[@]})) && record_median before compile "${before[@]}"

echo "running fpc -O2 ..." >&2
for pp in "$cases"/*.pp; do
  name=$(basename "$pp" .pp)
  fpc -O2 -FE"$work/fpc" -FU"$work/fpc" -Fi"$cases" "$pp" >"$work/fpc/$name.log" 2>&1 ||
    { echo "fpc failed on $pp (see $work/fpc/$name.log)" >&2; continue; }
  runs=()
  for _ in 1 2 3 4 5; do runs+=("$(program_once "$work/fpc/$name")"); done
  record_median fpc "$name" "${runs[@]}"
done

# Compiling: luac5.4 -p on the generated Lua program, 50 runs, start-up
# (luac on an empty file) subtracted.
"$build/bench/bench_engine_cases" --generate="$work"
: >"$work/empty.lua"
luac_ms() {
  local start end
  start=$(date +%s%N)
  for _ in $(seq 50); do luac5.4 -p "$1"; done
  end=$(date +%s%N)
  echo $(((end - start) / 50000))  # microseconds per run
}
# Three rounds; the median round of each program counts (as for the other
# cases): the start-up of a process varies with the load of the machine.
fulls=() empties=()
for _ in 1 2 3; do
  fulls+=("$(luac_ms "$work/gen10k.lua")")
  empties+=("$(luac_ms "$work/empty.lua")")
done
echo "lua compile $(awk -v f="$(median "${fulls[@]}")" -v e="$(median "${empties[@]}")" 'BEGIN { print (f - e) / 1000 }') $(wc -l <"$work/gen10k.lua")" >>"$results"

awk -f "$root/bench/table.awk" "$results"
echo "load average (1, 5, 15 min) on $(nproc) processors: $load_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"

if ((micro)); then
  "$build/bench/bench_engine_values" --benchmark_min_time=0.2 2>/dev/null
  "$build/bench/bench_engine_dispatch" --benchmark_min_time=0.2 2>/dev/null
fi
