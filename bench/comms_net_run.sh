#!/usr/bin/env bash
# The messaging object against socat on this machine: builds Release in
# build/bench, then, side by side in one run:
#   100 000 datagrams of 1 KB from one Python sender into nmUdpReceiver with
#     a native handler, and into `socat -u UDP-RECV:... /dev/null` (counted
#     by wc): at least 0.5x socat's rate, drops of both reported
#   nyNetTcpRequestStr of 1 KB to a Python answer-and-close server, and
#     `socat - TCP:...` sending the same: at most 1.5x per request
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
. "$root/bench/common.sh"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

command -v socat >/dev/null || bench_install socat
bench_build -j3 bench_comms_net
peer=$root/tests/comms/peers/net_peer.py

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# socat receiving the same flood; what reached it counted in bytes.
udp_port=$(free_port)
socat -u UDP-RECV:$udp_port,bind=127.0.0.1 OPEN:"$work/socat-udp",creat,trunc &
socat_pid=$!
pids+=($socat_pid)
sleep 0.3
read -r _ _ socat_seconds < <(python3 -I "$peer" udp-flood 127.0.0.1 "$udp_port" 1024 100000)
sleep 0.5
kill "$socat_pid" 2>/dev/null || true
wait "$socat_pid" 2>/dev/null || true
socat_got=$(( $(stat -c %s "$work/socat-udp") / 1024 ))

# The answer-and-close server; socat sends 1 KB per connection.
head -c 1024 /dev/zero | tr '\0' q >"$work/1k"
reply=$(python3 -c 'print("71" * 1024)')
NY_NET_PEER_LIMIT=600 python3 -I "$peer" tcp-server first "$reply" >"$work/server" &
pids+=($!)
for _ in $(seq 100); do grep -q '^port' "$work/server" 2>/dev/null && break; sleep 0.05; done
tcp_port=$(awk '/^port/ {print $2}' "$work/server")
n=300
t0=$(date +%s%N)
for _ in $(seq $n); do socat - TCP:127.0.0.1:$tcp_port <"$work/1k" >/dev/null; done
t1=$(date +%s%N)
socat_us=$(( (t1 - t0) / n / 1000 ))

NY_BENCH_NET_PEER=$peer NY_BENCH_TCP_PORT=$tcp_port \
  "$build/bench/bench_comms_net" --benchmark_format=json >"$work/ours.json" 2>/dev/null

python3 - "$work/ours.json" "$socat_got" "$socat_seconds" "$socat_us" <<'PY'
import json, sys
ours = {b["name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
socat_got, socat_s, socat_us = int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
u = ours["NetUdpReceive100K"]
t = ours["NetTcpRequest1K"]
tu = {"ns": 1e-3, "us": 1, "ms": 1e3, "s": 1e6}[t["time_unit"]] * t["real_time"]
socat_rate = socat_got / socat_s
print("load average %s" % open("/proc/loadavg").read().split()[0])
print("%-36s %14s %14s %8s  %s" % ("case", "ours", "socat", "ratio", "target"))
print("%-36s %12.0f/s %12.0f/s %8.2f  %s" % ("1 KB datagrams received", u["datagrams_per_s"], socat_rate,
                                                u["datagrams_per_s"] / socat_rate, ">= 0.5"))
print("%-36s %14d %14d %8s" % ("  dropped of 100000", u["drops"], 100000 - socat_got, "-"))
print("%-36s %12.0fus %12.0fus %8.2f  %s" % ("1 KB TCP request per request", tu, socat_us, tu / socat_us, "<= 1.5"))
PY
