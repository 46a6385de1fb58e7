#!/usr/bin/env bash
# The debugger window's profile against Lua 5.4: builds Release in
# build/bench, runs bench/cases/fib.pas plain, profiled with a bare sink (the
# adapter's hook alone) and profiled through the debugger window's sink, then
# bench/cases/fib.lua on lua5.4 plain and under a debug.sethook line hook
# that adds the time of every line (the best of five processes each). Prints
# the slowdowns; goals: ours at most Lua's, the window's sink at most 1.10
# times the bare sink.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
. "$root/bench/common.sh"
cases=$root/bench/cases

command -v lua5.4 >/dev/null || bench_install lua5.4
bench_build bench_diagnostics_debugger_qt

csv=$build/debugger.csv
QT_QPA_PLATFORM=offscreen "$build/bench/bench_diagnostics_debugger_qt" --cases="$cases" --benchmark_min_time=1 \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null >"$csv"

hook='local clock, times, last = os.clock, {}, nil
debug.sethook(function(_, line)
  local now = clock()
  if last then times[line] = (times[line] or 0) + (now - last) end
  last = clock()
end, "l")'
lua_best() {  # extra lua arguments...: the best seconds per run of five processes
  local best=
  for _ in 1 2 3 4 5; do
    local secs
    secs=$(lua5.4 "$@" "$cases/fib.lua" | sed -n 2p)
    if [[ -z $best ]] || awk -v a="$secs" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$secs; fi
  done
  echo "$best"
}
lua_plain=$(lua_best)
lua_hooked=$(lua_best -e "$hook")

awk -F, -v lp="$lua_plain" -v lh="$lua_hooked" 'NR > 1 && ($1 ~ /_min"?$/ || $1 ~ /_median"?$/) {
    gsub(/"/, "", $1); agg = $1; sub(/^.*_/, "", agg); name = $1; sub(/_(min|median)$/, "", name); sub(/\/real_time$/, "", name)
    ms = $3; if ($5 == "us") ms /= 1e3; else if ($5 == "ns") ms /= 1e6; else if ($5 == "s") ms *= 1e3
    if (agg == "median") t[name] = ms
  }
  END {
    for (n in t) printf "%-28s %10.2f ms\n", n, t[n]
    printf "%-28s %10.2f ms\n", "lua fib.lua", lp * 1000
    printf "%-28s %10.2f ms\n", "lua fib.lua, line hook", lh * 1000
    ours = t["BM_FibProfiledWindowSink"] / t["BM_FibPlain"]
    printf "slowdown of profiling: ours %.2f, Lua %.2f (goal: ours <= Lua)\n", ours, lh / lp
    printf "window sink / bare sink: %.3f (goal <= 1.10)\n", t["BM_FibProfiledWindowSink"] / t["BM_FibProfiledBareSink"]
  }' "$csv"
