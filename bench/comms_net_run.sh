#!/usr/bin/env bash
# The messaging object against plain anchors on this machine: builds
# Release in build/bench, then, side by side in one run:
#   100 000 datagrams of 1 KB from one Python sender into nmUdpReceiver with
#     a native handler, and into one `socat -u UDP-RECV:...` writing a file
#     (counted by its size): at least 0.5x socat's rate, drops of both
#     reported
#   nyNetTcpRequestStr of 1 KB to a Python answer-and-close server, and a
#     plain client sending the same (PlainTcpRequest1K of bench_comms_net:
#     blocking sockets, connect, send, read to the close): at most 1.5x per
#     request; on the headless loop, and on the Qt loop in the modal wait
#     window and in the polling loop (bench_desktop_modalwait_qt). Both
#     sides are timed per request inside one long-lived process: a client
#     started per request (socat, curl) would mostly time its own start.
# BEFORE=dir also runs the bench programs of an earlier build (its
# build/bench/bench) after ours, for a table of both side by side.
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
bench_build bench_comms_net bench_desktop_modalwait_qt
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

# The answer-and-close server.
reply=$(python3 -c 'print("71" * 1024)')
NY_NET_PEER_LIMIT=600 python3 -I "$peer" tcp-server first "$reply" >"$work/server" &
pids+=($!)
for _ in $(seq 100); do grep -q '^port' "$work/server" 2>/dev/null && break; sleep 0.05; done
tcp_port=$(awk '/^port/ {print $2}' "$work/server")
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"

sides=(ours)
[[ -n ${BEFORE:-} ]] && sides=(ours before)
for side in "${sides[@]}"; do
  dir=$build/bench
  [[ $side == before ]] && dir=$BEFORE/build/bench/bench
  NY_BENCH_NET_PEER=$peer NY_BENCH_TCP_PORT=$tcp_port \
    "$dir/bench_comms_net" --benchmark_format=json >"$work/$side.json" 2>/dev/null
  # An earlier build may lack the Qt loop's bench: its rows stay empty.
  if [[ -x $dir/bench_desktop_modalwait_qt ]]; then
    NY_BENCH_TCP_PORT=$tcp_port QT_QPA_PLATFORM=offscreen "$dir/bench_desktop_modalwait_qt" \
      --benchmark_filter=TcpRequest --benchmark_format=json >"$work/$side-qt.json" 2>/dev/null
  fi
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$work" "$socat_got" "$socat_seconds" "${sides[@]}" <<'PY'
import json, os, sys
work = sys.argv[1]
socat_got, socat_s = int(sys.argv[2]), float(sys.argv[3])
sides = sys.argv[4:]
def load(name):
    if not os.path.exists(name):
        return {}
    return {b["name"].replace("/min_time:2.000", "").replace("/iterations:1", "").replace("/real_time", "")
            .replace("/manual_time", ""): b
            for b in json.load(open(name))["benchmarks"] if "error_occurred" not in b}
runs = {s: dict(load("%s/%s.json" % (work, s)), **load("%s/%s-qt.json" % (work, s))) for s in sides}
def us(b):
    return {"ns": 1e-3, "us": 1, "ms": 1e3, "s": 1e6}[b["time_unit"]] * b["real_time"]
socat_rate = socat_got / socat_s
print("%-36s %12s" % ("case", "anchor") + "".join(" %12s %7s" % (s, "ratio") for s in sides) + "  target")
nan = float("nan")
line = "%-36s %10.0f/s" % ("1 KB datagrams received (socat)", socat_rate)
for s in sides:
    u = runs[s].get("NetUdpReceive100K", {"datagrams_per_s": nan})
    line += " %10.0f/s %7.2f" % (u["datagrams_per_s"], u["datagrams_per_s"] / socat_rate)
print(line + "  >= 0.5")
line = "%-36s %12d" % ("  dropped of 100000", 100000 - socat_got)
for s in sides:
    line += " %12.0f %7s" % (runs[s].get("NetUdpReceive100K", {"drops": nan})["drops"], "-")
print(line)
for label, name in (("1 KB TCP request, headless", "NetTcpRequest1K"),
                    ("1 KB TCP request, window", "ModalTcpRequest1K/Window:1"),
                    ("1 KB TCP request, Qt polling", "ModalTcpRequest1K/Window:0")):
    # The anchor: the plain client of this build's bench program.
    plain = runs["ours"].get("PlainTcpRequest1K")
    a = us(plain) if plain else nan
    line = "%-36s %10.0fus" % (label + " vs plain", a)
    for s in sides:
        b = runs[s].get(name)
        line += " %10.0fus %7.2f" % ((us(b), us(b) / a) if b else (nan, nan))
    print(line + "  <= 1.5")
PY
