#!/usr/bin/env bash
# The data-server channel against curl and nginx on this machine: builds
# Release in build/bench, starts the peers (bench/peers/kurimo_peer as echo
# and binary-job peer, socat serving 100 packets of 1 MB from a file, socat
# as TLS echo) and nginx on free 127.0.0.1 ports, runs bench_comms_kurimo,
# bench_desktop_modalwait_qt and curl, and prints one table with the targets:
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
# and the jobs (the echo and the binary job served by bench/peers/kurimo_peer,
# one thread for all connections):
#   1 KB jobs            sequential synchronous jobs against the echo peer:
#                        on one connection (KurimoRequest, as a login's jobs
#                        go) at least 0.5x curl's requests/s against nginx
#                        on one keep-alive connection; without a login
#                        (nyKurimoRequest2, a temporary connection each) at
#                        least 0.5x curl's requests/s with a new connection
#                        each; both on the headless loop and on the Qt loop
#                        in the modal wait window
#   100 MB binary job    in 1 MB acknowledged chunks: at least 0.5x curl's
#                        MB/s from nginx
# BEFORE=dir also runs the bench programs of an earlier build (its
# build/bench/bench) in every round, for a table of both side by side.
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

bench_need socat:socat curl:curl nginx:nginx-light
nginx=$(command -v nginx || echo /usr/sbin/nginx)

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$1) 2>/dev/null && return 0; sleep 0.05; done
  echo "nothing listens on $1" >&2; exit 1
}

bench_build bench_comms_kurimo bench_desktop_modalwait_qt kurimo_peer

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

# The peers print the port they listen on.
"$build/bench/kurimo_peer" echo >"$work/peer-echo.txt" &
pids+=($!)
"$build/bench/kurimo_peer" binary 100 1048576 >"$work/peer-binary.txt" &
pids+=($!)
peer_port() {
  for _ in $(seq 100); do grep -q '^port ' "$work/peer-$1.txt" 2>/dev/null && break; sleep 0.05; done
  sed -n 's/^port //p' "$work/peer-$1.txt" | head -1
}
echo_port=$(peer_port echo)
binary_port=$(peer_port binary)
stream_port=$(free_port)
socat -b 1048576 TCP-LISTEN:$stream_port,bind=127.0.0.1,reuseaddr,fork OPEN:"$work/packets",rdonly &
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
sides=(ours)
[[ -n ${BEFORE:-} ]] && sides=(before ours)
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in 1 2 3; do
  t0=$(date +%s%N)
  curl -s "${urls[@]}" >/dev/null
  t1=$(date +%s%N)
  s=$(curl -s -o /dev/null -w '%{speed_download}' "http://127.0.0.1:$http_port/100m")
  t2=$(date +%s%N)
  curl -s -H 'Connection: close' "${urls[@]}" >/dev/null
  t3=$(date +%s%N)
  echo "$(( (t1 - t0) / n )) $s $(( (t3 - t2) / n ))" >>"$work/curl.txt"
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
  for side in "${sides[@]}"; do
    dir=$build/bench
    [[ $side == before ]] && dir=$BEFORE/build/bench/bench
    export NY_BENCH_ECHO_PORT=$echo_port NY_BENCH_STREAM_PORT=$stream_port \
      NY_BENCH_TLS_ECHO_PORT=$tls_echo_port NY_BENCH_TLS_CONNECT_PORT=$mtls_port NY_BENCH_TLS_CERTS="$tls/client" \
      NY_BENCH_HTTPS_URL="https://localhost:$https_port/1k" SSL_CERT_FILE="$tls/ca.pem" \
      NY_BENCH_BINARY_PORT=$binary_port
    "$dir/bench_comms_kurimo" --benchmark_format=json >"$work/$side$round.json" 2>/dev/null
    # An earlier build may lack the Qt loop's bench: its rows stay empty.
    if [[ -x $dir/bench_desktop_modalwait_qt ]]; then
      QT_QPA_PLATFORM=offscreen "$dir/bench_desktop_modalwait_qt" --benchmark_filter='Job' \
        --benchmark_format=json >"$work/$side-qt$round.json" 2>/dev/null
    fi
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$work" "${sides[@]}" <<'PY'
import json, os, sys
work, sides = sys.argv[1], sys.argv[2:]
def us(b):
    t = b["real_time"]
    return {"ns": t / 1000, "us": t, "ms": t * 1000, "s": t * 1e6}[b["time_unit"]]
def load(name):
    if not os.path.exists(name):
        return {}
    return {b["name"].replace("/min_time:2.000", "").replace("/min_time:3.000", "").replace("/real_time", "").replace("/manual_time", ""): b
            for b in json.load(open(name))["benchmarks"] if "error_occurred" not in b}
runs = {s: [dict(load("%s/%s%d.json" % (work, s, r)), **load("%s/%s-qt%d.json" % (work, s, r))) for r in (1, 2, 3)]
        for s in sides}
def best_us(side, name):
    v = [us(r[name]) for r in runs[side] if name in r]
    return min(v) if v else float("nan")
def best_mbs(side, name):
    v = [r[name]["bytes_per_second"] / 1048576 for r in runs[side] if name in r]
    return max(v) if v else float("nan")
curl = [line.split() for line in open(work + "/curl.txt")]
curl_us = min(int(c[0]) / 1000 for c in curl)
curl_mbs = max(float(c[1]) / 1048576 for c in curl)
curl_new_us = min(int(c[2]) / 1000 for c in curl)
tls = [line.split() for line in open(work + "/curl-tls.txt")]
curl_tls_us = min(int(ns) / 1000 for ns, _, _ in tls)
curl_app_us = min(float(a) * 1e6 for _, a, _ in tls)
curl_one_us = min(float(o) * 1e6 for _, _, o in tls)
print("best of three rounds")
head = "%-40s %12s" % ("case", "curl/nginx")
for s in sides:
    head += " %12s %7s" % (s, "ratio")
print(head + "  target")
def row(label, anchor, unit, name, kind, target):
    line = "%-40s %10.1f%s" % (label, anchor, unit)
    for s in sides:
        if kind == "us":
            v = best_us(s, name); ratio = v / anchor
        elif kind == "rate":
            v = 1e6 / best_us(s, name); ratio = v / anchor
        else:
            v = best_mbs(s, name); ratio = v / anchor
        line += " %10.1f%s %7.2f" % (v, unit, ratio)
    print(line + "  " + target)
row("1 KB round trip per request", curl_us, "us", "KurimoRoundTrip1K", "us", "<= 1.5")
row("100 MB in 1 MB packets", curl_mbs, "MB", "KurimoReceive100MB", "mbs", ">= 0.5")
row("TLS 1 KB round trip per request", curl_tls_us, "us", "KurimoTlsRoundTrip1K", "us", "<= 1.5")
row("TLS connect, client certificate", curl_app_us, "us", "KurimoTlsConnect", "us", "<= 1.5")
row("https GET of 1 KB (new connection)", curl_one_us, "us", "HttpsGet1K", "us", "<= 1.5")
line = "%-40s %12s" % ("queued packet to socket (mean/worst)", "-")
for s in sides:
    q = [r["KurimoQueueToSocket"] for r in runs[s] if "KurimoQueueToSocket" in r]
    if q:
        best = min(q, key=us)
        line += " %6.0f/%5.0fus %7s" % (us(best), best["worst_us"], "-")
print(line + "  <= 1000us")
print("requests/s (curl: keep-alive, or a new connection each)")
row("1 KB jobs, one connection, headless", 1e6 / curl_us, "/s", "KurimoJobOnConnection1K", "rate", ">= 0.5")
row("1 KB jobs, one connection, window", 1e6 / curl_us, "/s", "ModalJobOnConnection1K/Window:1", "rate", ">= 0.5")
row("1 KB jobs, one connection, Qt polling", 1e6 / curl_us, "/s", "ModalJobOnConnection1K/Window:0", "rate", ">= 0.5")
row("1 KB jobs, no login, headless", 1e6 / curl_new_us, "/s", "KurimoJob1K", "rate", ">= 0.5")
row("1 KB jobs, no login, window", 1e6 / curl_new_us, "/s", "ModalJob1K/Window:1", "rate", ">= 0.5")
row("1 KB jobs, no login, Qt polling", 1e6 / curl_new_us, "/s", "ModalJob1K/Window:0", "rate", ">= 0.5")
row("100 MB binary job, headless", curl_mbs, "MB", "KurimoBinaryJob100MB", "mbs", ">= 0.5")
row("100 MB binary job, window", curl_mbs, "MB", "ModalBinaryJob100MB/Window:1", "mbs", ">= 0.5")
PY
