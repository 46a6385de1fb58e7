#!/usr/bin/env bash
# The local HTTP server against nginx: a 20 KB and a 1 MB file over
# kept-alive connections on 127.0.0.1 at 16 and 256 connections, measured
# with wrk (DURATION seconds, default 5; THREADS wrk threads, default 2;
# CONNECTIONS the list of connection counts, default "16 256"). nginx
# (nginx-light) serves the same bytes from disk on a loopback port with as
# many workers as our server has threads (WORKERS, default 2, the server's
# default). Prints, side by side for each case, the successful answers per
# second of both, the ratio (goal: at least 1.0) and our answers that were
# not 2xx (goal: none, so no 503 at 256 connections).
# Also runs the Google Benchmark cases of bench_documents_httpserver.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
. "$root/bench/common.sh"
duration=${DURATION:-5}
threads=${THREADS:-2}
connections=${CONNECTIONS:-16 256}
workers=${WORKERS:-2}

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
cp "$work/page.html" "$work/big.html" "$work/html/"
# nginx's worker may run as another user: it must read the file.
chmod a+rx "$work" "$work/html"
chmod a+r "$work/html/page.html" "$work/html/big.html"
cat >"$work/nginx.conf" <<CONF
worker_processes $workers;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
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

curl -s "http://127.0.0.1:$ours_port/views/big.html" | cmp - "$work/big.html" || { echo "ours serves other bytes" >&2; exit 1; }

# url connections -> "successful-answers-per-second non-2xx-count"
measure() {
  wrk -t"$threads" -c"$2" -d"${duration}s" "$1" | awk -v d="$duration" '
    /^Requests\/sec:/ { rps = $2 }
    / requests in / { total = $1 }
    /Non-2xx or 3xx responses:/ { bad = $5 }
    /Socket errors:/ { errs = $0 }
    END { if (bad == "") bad = 0; printf "%.2f %d\n", rps * (total - bad) / (total ? total : 1), bad }'
}
printf '%-10s %6s %14s %14s %8s %8s\n' file conns ours/s nginx/s ratio ours-non2xx
for c in $connections; do
  for f in page.html big.html; do
    read -r ours ours_bad < <(measure "http://127.0.0.1:$ours_port/views/$f" "$c")
    read -r theirs _ < <(measure "http://127.0.0.1:$nginx_port/views/$f" "$c")
    awk -v f="$f" -v c="$c" -v o="$ours" -v n="$theirs" -v b="$ours_bad" \
      'BEGIN { printf "%-10s %6s %14.0f %14.0f %8.2f %8d\n", f, c, o, n, (n > 0 ? o / n : 0), b }'
  done
done
echo "(goal: ratio >= 1.0 in each case, no non-2xx answer)"

exec 3>&-
wait "$ours_pid" 2>/dev/null || true
ours_pid=
"$bench" --benchmark_min_time=0.5
