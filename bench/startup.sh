#!/usr/bin/env bash
# Start-up as a user sees it: nyscript running bench/stds/hello.pas (a hello
# script that uses NyStd) from start to exit against lua5.4 running the same
# program (bench/stds/hello.lua). Builds Release nyscript in build/bench,
# then starts both programs alternately (so that the load of the shared
# machine falls on both sides alike), each run's output to /dev/null, and
# prints for each side the median and the best of the wall-clock times and
# of the processor times (user + system, from the children's resource
# usage), and nyscript's ratio to lua5.4 for each. A figure for the record:
# it has no goal.
#
#   bench/startup.sh [RUNS]      RUNS per side, 300 when not given
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
. "$root/bench/common.sh"
runs=${1:-300}

command -v lua5.4 >/dev/null || bench_install lua5.4
command -v python3 >/dev/null || bench_install python3
bench_build nyscript

python3 - "$runs" "$build/tools/nyscript" "$root/bench/stds/hello.pas" "$root/bench/stds/hello.lua" <<'PY'
import os, resource, statistics, subprocess, sys, time

runs = int(sys.argv[1])
sides = {"nyscript": [sys.argv[2], sys.argv[3]], "lua5.4": ["lua5.4", sys.argv[4]]}
for name, argv in sides.items():  # each must work before it is timed
    out = subprocess.run(argv, capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit(f"{name} failed: {out.stderr.strip()}")
    print(f"{name} prints: {out.stdout.strip()}")

def cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime

wall = {n: [] for n in sides}
proc = {n: [] for n in sides}
devnull = open(os.devnull, "wb")
for _ in range(runs):
    for name, argv in sides.items():
        c0, t0 = cpu(), time.perf_counter()
        subprocess.run(argv, stdout=devnull, check=True)
        t1, c1 = time.perf_counter(), cpu()
        wall[name].append((t1 - t0) * 1000)
        proc[name].append((c1 - c0) * 1000)

print(f"{runs} runs per side, milliseconds")
print(f"{'':10}{'wall median':>12}{'wall best':>11}{'cpu median':>12}{'cpu best':>10}")
for name in sides:
    print(f"{name:10}{statistics.median(wall[name]):12.2f}{min(wall[name]):11.2f}"
          f"{statistics.median(proc[name]):12.2f}{min(proc[name]):10.2f}")
ny, lua = "nyscript", "lua5.4"
print(f"{'ratio':10}{statistics.median(wall[ny]) / statistics.median(wall[lua]):12.2f}"
      f"{min(wall[ny]) / min(wall[lua]):11.2f}"
      f"{statistics.median(proc[ny]) / statistics.median(proc[lua]):12.2f}"
      f"{min(proc[ny]) / max(min(proc[lua]), 1e-9):10.2f}")
PY
