#!/usr/bin/env bash
# The local HTTP server against nginx: a 20 KB file over kept-alive
# connections on 127.0.0.1, measured with wrk (DURATION seconds, default 5,
# THREADS and CONNECTIONS default 2 and 16). nginx (nginx-light) serves the
# same bytes from disk on a loopback port with one worker. Prints the
# requests per second of both and the ratio; the goal is at least 0.5.
# Also runs the Google Benchmark cases of bench_documents_httpserver.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
. "$root/bench/common.sh"
duration=${DURATION:-5}
threads=${THREADS:-2}
connections=${CONNECTIONS:-16}

missing=()
command -v wrk >/dev/null || missing+=(wrk)
command -v nginx >/dev/null || [[ -x /usr/sbin/nginx ]] || missing+=(nginx-light)
bench_install "${missing[@]}"
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

bench_build -j3 bench_documents_httpserver
bench=$build/bench/bench_documents_httpserver

work=$(mktemp -d)
ours_pid=
nginx_pid=
cleanup() {
  [[ -n $ours_pid ]] && kill "$ours_pid" 2>/dev/null || true
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Our server: it prints its port and serves until its input closes.
mkfifo "$work/in"
"$bench" --serve="$work" <"$work/in" >"$work/port" &
ours_pid=$!
exec 3>"$work/in"
for _ in $(seq 100); do [[ -s $work/port ]] && break; sleep 0.1; done
ours_port=$(head -1 "$work/port")

# nginx on a free loopback port, serving the same file.
nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/html" "$work/nginx"
cp "$work/page.html" "$work/html/page.html"
# nginx's worker may run as another user: it must read the file.
chmod a+rx "$work" "$work/html"
chmod a+r "$work/html/page.html"
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/html;
    location /views/ { alias $work/html/; }
  }
}
CONF
"$nginx_bin" -c "$work/nginx.conf" -p "$work/nginx" 3>&- &
nginx_pid=$!
sleep 0.5

curl -s "http://127.0.0.1:$ours_port/views/page.html" | cmp - "$work/page.html" || { echo "ours serves other bytes" >&2; exit 1; }
curl -s "http://127.0.0.1:$nginx_port/views/page.html" | cmp - "$work/page.html" || { echo "nginx serves other bytes" >&2; exit 1; }

rps() {  # url -> requests per second
  wrk -t"$threads" -c"$connections" -d"${duration}s" "$1" | awk '/^Requests\/sec:/ { print $2 }'
}
ours=$(rps "http://127.0.0.1:$ours_port/views/page.html")
theirs=$(rps "http://127.0.0.1:$nginx_port/views/page.html")
printf '%-8s %12s\n' server requests/s
printf '%-8s %12s\n' ours "$ours" nginx "$theirs"
awk -v o="$ours" -v n="$theirs" 'BEGIN { printf "ratio    %12.2f (goal >= 0.5)\n", o / n }'

exec 3>&-
wait "$ours_pid" 2>/dev/null || true
ours_pid=
"$bench" --benchmark_min_time=0.5
