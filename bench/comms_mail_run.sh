#!/usr/bin/env bash
# The mail sender against Python's smtplib: builds Release in build/bench,
# then, side by side in one run, 100 mails of 10 KB to the same plain SMTP
# peer (tests/platform/net/peers/smtp_peer.py), one connection per mail:
# SendSimpleMail at most 1.5x smtplib's time.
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

bench_build bench_comms_mail
python3 -I "$root/tests/platform/net/peers/smtp_peer.py" - - notls quiet >"$work/peer" &
pids+=($!)
for _ in $(seq 100); do grep -q '^port' "$work/peer" 2>/dev/null && break; sleep 0.05; done
port=$(awk '/^port/ {print $2}' "$work/peer")

py_ms=$(python3 -I - "$port" <<'PY'
import smtplib, sys, time
from email.message import EmailMessage
port = int(sys.argv[1])
body = ("Příliš žluťoučký kůň úpěl ďábelské ódy.\r\n" * 300)[:10 * 1024]
t0 = time.perf_counter()
for _ in range(100):
    m = EmailMessage()
    m["From"], m["To"], m["Subject"] = "f@x", "r@y", "Bench"
    m.set_content(body, charset="iso-8859-2", cte="8bit")
    with smtplib.SMTP("127.0.0.1", port) as s:
        s.send_message(m)
print("%.1f" % ((time.perf_counter() - t0) * 1000))
PY
)

NY_BENCH_SMTP_PORT=$port "$build/bench/bench_comms_mail" --benchmark_format=json >"$work/ours.json" 2>/dev/null

python3 - "$work/ours.json" "$py_ms" <<'PY'
import json, sys
b = json.load(open(sys.argv[1]))["benchmarks"][0]
ours = {"ns": 1e-6, "us": 1e-3, "ms": 1, "s": 1e3}[b["time_unit"]] * b["real_time"]
py = float(sys.argv[2])
print("load average %s" % open("/proc/loadavg").read().split()[0])
print("%-36s %12s %12s %8s  %s" % ("case", "ours", "smtplib", "ratio", "target"))
print("%-36s %10.1fms %10.1fms %8.2f  %s" % ("100 mails of 10 KB", ours, py, ours / py, "<= 1.5"))
PY
