#!/usr/bin/env bash
# The data-server channel against curl and nginx on this machine: builds
# Release in build/bench, starts socat (an echo peer, and a peer that serves
# 100 packets of 1 MB) and nginx on free 127.0.0.1 ports, runs
# bench_comms_kurimo and curl, and prints one table with the targets:
#   1 KB round trip      at most 1.5x curl's time per request (one keep-alive connection)
#   queued packet        on the socket within 1 ms
#   100 MB in 1 MB       at least 0.5x curl's MB/s from nginx
# and over TLS (certificates made for the run by tests/platform/net/peers/make_certs.sh):
#   TLS 1 KB round trip  vs socat OPENSSL-LISTEN,verify=1 PIPE: at most 1.5x curl
#                        per request on one keep-alive https connection to nginx
#   TLS connect          connect and handshake with a client certificate: at
#                        most 1.5x curl's time_appconnect (nginx, client
#                        certificate required)
#   https GET of 1 KB    HttpGet, a new connection each: at most 1.5x curl's
#                        time per request (a new connection each)
# and the jobs:
#   1 KB jobs            sequential synchronous jobs through nyKurimoRequest2
#                        against the echo peer: at least 0.5x curl's
#                        requests/s against nginx (1 KB, keep-alive); also on
#                        one connection (KurimoRequest)
#   100 MB binary job    in 1 MB acknowledged chunks from the scripted peer
#                        (tests/comms/peers/kurimo_peer.py --auto-binary): at
#                        least 0.5x curl's MB/s from nginx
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

missing=()
command -v socat >/dev/null || missing+=(socat)
command -v curl >/dev/null || missing+=(curl)
[ -x /usr/sbin/nginx ] || command -v nginx >/dev/null || missing+=(nginx-light)
bench_install "${missing[@]}"
nginx=$(command -v nginx || echo /usr/sbin/nginx)

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$1) 2>/dev/null && return 0; sleep 0.05; done
  echo "nothing listens on $1" >&2; exit 1
}

bench_build bench_comms_kurimo

# The payloads: 1 KB for requests, 100 MB for the download, and the same
# 100 MB as 100 data-server packets of 1 MB (Id 1, pfLast).
head -c 1024 /dev/zero | tr '\0' q >"$work/1k"
head -c $((100 << 20)) /dev/urandom >"$work/100m"
python3 - "$work/100m" "$work/packets" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
with open(sys.argv[2], "wb") as out:
    for i in range(100):
        chunk = data[i << 20:(i + 1) << 20]
        out.write(struct.pack(">BBBBqqqq", 0x32, 0, 2, 0, 1, len(chunk), len(chunk), 0) + chunk)
PY

# TLS: the test certificates; the client key's pass phrase is the program's
# default, and the settings are read from the work folder.
tls=$work/tls
mkdir -p "$tls"
sh "$root/tests/platform/net/peers/make_certs.sh" "$tls" pebbletoast
cp "$tls/ca.pem" "$tls/client.root.pem"
cp "$tls/client.pem" "$tls/client.cert.pem"
cp "$tls/client.key" "$tls/client.key.pem"
export XDG_CONFIG_HOME=$work/config

echo_port=$(free_port)
socat TCP-LISTEN:$echo_port,bind=127.0.0.1,reuseaddr,fork PIPE &
pids+=($!)
stream_port=$(free_port)
socat -b 1048576 TCP-LISTEN:$stream_port,bind=127.0.0.1,reuseaddr,fork OPEN:"$work/packets",rdonly &
pids+=($!)
# The scripted peer ends when its input does: a pipe held open by this script.
mkfifo "$work/binary-peer.in"
exec 9<>"$work/binary-peer.in"
python3 "$root/tests/comms/peers/kurimo_peer.py" --auto-binary 100 1048576 <&9 >"$work/binary-peer.txt" &
pids+=($!)
tls_echo_port=$(free_port)
socat OPENSSL-LISTEN:$tls_echo_port,bind=127.0.0.1,reuseaddr,fork,cert=$tls/server.pem,key=$tls/server.key,cafile=$tls/ca.pem,verify=1 PIPE &
pids+=($!)
http_port=$(free_port)
https_port=$(free_port)
mtls_port=$(free_port)
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  keepalive_requests 100000;
  sendfile on;
  server { listen 127.0.0.1:$http_port; root $work; }
  server {
    listen 127.0.0.1:$https_port ssl;
    ssl_certificate $tls/server.pem;
    ssl_certificate_key $tls/server.key;
    root $work;
  }
  server {
    listen 127.0.0.1:$mtls_port ssl;
    ssl_certificate $tls/server.pem;
    ssl_certificate_key $tls/server.key;
    ssl_client_certificate $tls/ca.pem;
    ssl_verify_client on;
    root $work;
  }
}
CONF
"$nginx" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)
wait_port $echo_port
wait_port $stream_port
wait_port $http_port
wait_port $https_port
wait_port $mtls_port
wait_port $tls_echo_port
for _ in $(seq 100); do grep -q '^port ' "$work/binary-peer.txt" 2>/dev/null && break; sleep 0.05; done
binary_port=$(sed -n 's/^port //p' "$work/binary-peer.txt" | head -1)

# Three rounds, each curl then ours, so that both see the same load of a
# shared machine; the table takes the best of each. curl: N requests on one
# keep-alive connection, and one 100 MB download.
n=2000
urls=()
for _ in $(seq $n); do urls+=("http://127.0.0.1:$http_port/1k"); done
: >"$work/curl.txt"
: >"$work/curl-tls.txt"
tls_urls=()
for _ in $(seq $n); do tls_urls+=("https://localhost:$https_port/1k"); done
for round in 1 2 3; do
  t0=$(date +%s%N)
  curl -s "${urls[@]}" >/dev/null
  t1=$(date +%s%N)
  s=$(curl -s -o /dev/null -w '%{speed_download}' "http://127.0.0.1:$http_port/100m")
  echo "$(( (t1 - t0) / n )) $s" >>"$work/curl.txt"
  # TLS: curl's keep-alive requests, its handshake with a client
  # certificate, and single requests on new connections.
  t0=$(date +%s%N)
  curl -s --cacert "$tls/ca.pem" "${tls_urls[@]}" >/dev/null
  t1=$(date +%s%N)
  app=$(for _ in $(seq 50); do
    curl -s -o /dev/null --cacert "$tls/ca.pem" --cert "$tls/client.pem" --key "$tls/client.key" \
      --pass pebbletoast -w '%{time_appconnect}\n' "https://localhost:$mtls_port/1k"
  done | sort -n | sed -n 25p)
  one=$(for _ in $(seq 50); do
    curl -s -o /dev/null --cacert "$tls/ca.pem" -w '%{time_total}\n' "https://localhost:$https_port/1k"
  done | sort -n | sed -n 25p)
  echo "$(( (t1 - t0) / n )) $app $one" >>"$work/curl-tls.txt"
  NY_BENCH_ECHO_PORT=$echo_port NY_BENCH_STREAM_PORT=$stream_port \
    NY_BENCH_TLS_ECHO_PORT=$tls_echo_port NY_BENCH_TLS_CONNECT_PORT=$mtls_port NY_BENCH_TLS_CERTS="$tls/client" \
    NY_BENCH_HTTPS_URL="https://localhost:$https_port/1k" SSL_CERT_FILE="$tls/ca.pem" \
    NY_BENCH_BINARY_PORT=$binary_port \
    "$build/bench/bench_comms_kurimo" --benchmark_format=json >"$work/ours$round.json" 2>/dev/null
done

python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
def us(b):
    t = b["real_time"]
    return {"ns": t / 1000, "us": t, "ms": t * 1000, "s": t * 1e6}[b["time_unit"]]
rounds = []
for r in (1, 2, 3):
    rounds.append({b["name"].split("/")[0]: b for b in json.load(open("%s/ours%d.json" % (work, r)))["benchmarks"]})
curl = [line.split() for line in open(work + "/curl.txt")]
curl_us = min(int(ns) / 1000 for ns, _ in curl)
curl_mbs = max(float(bps) / 1048576 for _, bps in curl)
rt = min(us(r["KurimoRoundTrip1K"]) for r in rounds)
qbest = min(rounds, key=lambda r: us(r["KurimoQueueToSocket"]))["KurimoQueueToSocket"]
q = qbest
rx = max(r["KurimoReceive100MB"]["bytes_per_second"] for r in rounds) / 1048576
print("best of three rounds (load average %s)" % open("/proc/loadavg").read().split()[0])
print("%-34s %12s %12s %8s  %s" % ("case", "ours", "curl/nginx", "ratio", "target"))
print("%-34s %10.1fus %10.1fus %8.2f  %s" % ("1 KB round trip per request", rt, curl_us, rt / curl_us, "<= 1.5"))
print("%-34s %10.1fus %12s %8s  %s" % ("queued packet to socket (mean)", us(q), "-", "-", "<= 1000us"))
print("%-34s %10.1fus %12s %8s  %s" % ("queued packet to socket (worst)", q["worst_us"], "-", "-", ""))
print("%-34s %9.1fMB/s %9.1fMB/s %8.2f  %s" % ("100 MB in 1 MB packets", rx, curl_mbs, rx / curl_mbs, ">= 0.5"))
tls = [line.split() for line in open(work + "/curl-tls.txt")]
curl_tls_us = min(int(ns) / 1000 for ns, _, _ in tls)
curl_app_us = min(float(a) * 1e6 for _, a, _ in tls)
curl_one_us = min(float(o) * 1e6 for _, _, o in tls)
trt = min(us(r["KurimoTlsRoundTrip1K"]) for r in rounds)
tcon = min(us(r["KurimoTlsConnect"]) for r in rounds)
tget = min(us(r["HttpsGet1K"]) for r in rounds)
print("%-34s %10.1fus %10.1fus %8.2f  %s" % ("TLS 1 KB round trip per request", trt, curl_tls_us, trt / curl_tls_us, "<= 1.5"))
print("%-34s %10.1fus %10.1fus %8.2f  %s" % ("TLS connect, client certificate", tcon, curl_app_us, tcon / curl_app_us, "<= 1.5"))
print("%-34s %10.1fus %10.1fus %8.2f  %s" % ("https GET of 1 KB (new connection)", tget, curl_one_us, tget / curl_one_us, "<= 1.5"))
job = min(us(r["KurimoJob1K"]) for r in rounds)
jobc = min(us(r["KurimoJobOnConnection1K"]) for r in rounds)
bjob = max(r["KurimoBinaryJob100MB"]["bytes_per_second"] for r in rounds) / 1048576
print("%-34s %8.0freq/s %8.0freq/s %8.2f  %s" % ("1 KB jobs, nyKurimoRequest2", 1e6 / job, 1e6 / curl_us, curl_us / job, ">= 0.5"))
print("%-34s %8.0freq/s %8.0freq/s %8.2f  %s" % ("1 KB jobs on one connection", 1e6 / jobc, 1e6 / curl_us, curl_us / jobc, ""))
print("%-34s %9.1fMB/s %9.1fMB/s %8.2f  %s" % ("100 MB binary job, 1 MB acked", bjob, curl_mbs, bjob / curl_mbs, ">= 0.5"))
PY
