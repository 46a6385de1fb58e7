#!/usr/bin/env bash
# The data server against socat: builds Release in build/bench, runs
# bench_comms_kurimoserver (both sides with the same client: 8 TNyKurimo
# connections, 1 KB jobs) and prints one line with the target:
#   1 KB jobs, 8 connections   our server at least 0.5x socat's jobs per second
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
. "$root/bench/common.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

command -v socat >/dev/null || bench_install socat
bench_build bench_comms_kurimoserver
"$build/bench/bench_comms_kurimoserver" --benchmark_format=json >"$work/out.json" 2>/dev/null

python3 - "$work/out.json" <<'PY'
import json, sys
rate = {b["name"].split("/")[0]: b["jobs_per_s"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
ours, socat = rate["KurimoServerJobs1K"], rate["SocatJobs1K"]
print("load average %s" % open("/proc/loadavg").read().split()[0])
print("%-36s %12s %12s %8s  %s" % ("case", "ours", "socat", "ratio", "target"))
print("%-36s %10.0f/s %10.0f/s %8.2f  %s" % ("1 KB jobs, 8 connections", ours, socat, ours / socat, ">= 0.5"))
PY
