#!/usr/bin/env bash
# The local HTTP server against nginx: a 1 KB, a 20 KB and a 1 MB file over
# kept-alive connections on 127.0.0.1 at 16 and 256 connections, measured
# with wrk (DURATION seconds, default 5; THREADS wrk threads, default 4;
# CONNECTIONS the list of connection counts, default "16 256"). Our server
# serves each file from the package ("pkg") and from a folder on disk
# ("disk"); nginx (nginx-light) serves the same bytes from disk on a loopback
# port with as many workers as our server has threads (WORKERS, default 2,
# the server's default), and with what our server has the equivalents of:
# sendfile, open_file_cache and no limit to the requests of a kept-alive
# connection worth speaking of (keepalive_requests). Each case runs ROUNDS times (default 3), the sides
# in turn and each round beginning with the next side, and the best round
# of each side counts. Prints, side by side for each case, the successful
# answers per second of each, the ratios to nginx (goal: at least 1.0), our
# answers that were not 2xx (goal: none, so no 503 at 256 connections), the
# busiest wrk run's share of its threads (near 100: wrk was the limit) and
# the least busy server's share of its workers (well under 100: the
# machine, not the server, was the limit); then each side's processor time
# per answer, which a busy machine disturbs far less than the rates.
# The servers all run on the same processors (SERVER_CPUS, default the
# first WORKERS ones) and wrk on others (WRK_CPUS, default the next
# THREADS), so that every side meets the same processors: this machine's
# virtual processors run at different speeds.
# BEFORE=program measures that build of the bench program (an earlier
# commit's) beside this one in the same run.
# Also runs the Google Benchmark cases of bench_documents_httpserver.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
. "$root/bench/common.sh"
duration=${DURATION:-5}
workers=${WORKERS:-2}
# Enough wrk threads that wrk is not the limit (4, or what the processors
# beside the servers allow).
threads=${THREADS:-$(( $(nproc) - workers >= 4 ? 4 : ($(nproc) - workers > 1 ? $(nproc) - workers : 1) ))}
connections=${CONNECTIONS:-16 256}
rounds=${ROUNDS:-3}
server_cpus=${SERVER_CPUS:-0-$((workers - 1))}
wrk_cpus=${WRK_CPUS:-$workers-$((workers + threads - 1))}

bench_need wrk:wrk nginx:nginx-light
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

bench_build bench_documents_httpserver
bench=$build/bench/bench_documents_httpserver

work=$(mktemp -d)
ours_pid=
before_pid=
nginx_pid=
cleanup() {
  [[ -n $ours_pid ]] && kill "$ours_pid" 2>/dev/null || true
  [[ -n $before_pid ]] && kill "$before_pid" 2>/dev/null || true
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Our server: it prints its port and serves until its input closes.
# start_ours PROGRAM NAME -> sets NAME_pid and NAME_port
start_ours() {
  mkfifo "$work/$2.in"
  mkdir -p "$work/$2"
  taskset -c "$server_cpus" "$1" --serve="$work/$2" <"$work/$2.in" >"$work/$2.port" &
  printf -v "$2_pid" %s $!
  eval "exec ${3}>\"\$work/\$2.in\""
  for _ in $(seq 100); do [[ -s $work/$2.port ]] && break; sleep 0.1; done
  printf -v "$2_port" %s "$(head -1 "$work/$2.port")"
}
start_ours "$bench" ours 3
if [[ -n ${BEFORE:-} ]]; then start_ours "$BEFORE" before 4; fi
cp "$work/ours/"*.html "$work/"

# nginx on a free loopback port, serving the same file.
nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/html" "$work/nginx"
cp "$work/small.html" "$work/page.html" "$work/big.html" "$work/html/"
# nginx's worker may run as another user: it must read the file.
chmod a+rx "$work" "$work/html"
chmod a+r "$work/html/"*.html
cat >"$work/nginx.conf" <<CONF
worker_processes $workers;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx;
  # What our server does too: the system copies a file to the connection
  # (sendfile), what was served is kept (the package in memory, the disk
  # files in the document cache) and a kept-alive connection is never cut
  # after some number of requests.
  sendfile on;
  open_file_cache max=1000 inactive=60s;
  open_file_cache_valid 60s;
  open_file_cache_min_uses 1;
  keepalive_requests 100000000;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/html;
    location /views/ { alias $work/html/; }
  }
}
CONF
taskset -c "$server_cpus" "$nginx_bin" -c "$work/nginx.conf" -p "$work/nginx" 3>&- 4>&- &
nginx_pid=$!
sleep 0.5

for f in small.html page.html big.html; do
  for url in "http://127.0.0.1:$ours_port/views/$f" "http://127.0.0.1:$ours_port/files/$f" \
             "http://127.0.0.1:$nginx_port/views/$f"; do
    curl -s "$url" | cmp - "$work/$f" || { echo "$url serves other bytes" >&2; exit 1; }
  done
done

# The processor time (ticks) used so far by the given processes.
ticks() { local t=0 p; for p in "$@"; do t=$((t + $(awk '{ print $14 + $15 }' "/proc/$p/stat" 2>/dev/null || echo 0))); done; echo "$t"; }
hz=$(getconf CLK_TCK)
nginx_workers=$(pgrep -P "$nginx_pid" | tr '\n' ' ')

# side url connections -> "successful-answers-per-second non-2xx-count
# wrk-busy-% server-busy-%": the busy shares are of the wrk threads and of
# the server's workers (100 = every one of them busy all the time), so that
# a run where wrk, not the server, was the limit shows.
measure() {
  local pids
  case $1 in
    nginx) pids=$nginx_workers ;;
    *) local v=${1}_pid; pids=${!v} ;;
  esac
  local t0 t1
  t0=$(ticks $pids)
  /usr/bin/time -f '%U %S' -o "$work/wrk.time" taskset -c "$wrk_cpus" wrk -t"$threads" -c"$3" -d"${duration}s" "$2" >"$work/wrk.out"
  t1=$(ticks $pids)
  awk -v d="$duration" -v th="$threads" -v w="$workers" -v st=$((t1 - t0)) -v hz="$hz" -v tf="$work/wrk.time" '
    /^Requests\/sec:/ { rps = $2 }
    / requests in / { total = $1 }
    /Non-2xx or 3xx responses:/ { bad = $5 }
    END {
      getline line < tf; split(line, u, " ")
      if (bad == "") bad = 0
      printf "%.2f %d %.0f %.0f %.2f\n", rps * (total - bad) / (total ? total : 1), bad,
        100 * (u[1] + u[2]) / (d * th), 100 * st / hz / (d * w), (total ? 1e6 * st / hz / total : 0)
    }' "$work/wrk.out"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$rounds rounds of ${duration}s per case, the sides in turn (each round starts with the next side), best round counts"
sides=(nginx ours-pkg ours-disk)
[[ -n $before_pid ]] && sides=(nginx before-pkg before-disk ours-pkg ours-disk)
printf '%-10s %5s %9s' file conns nginx/s
for s in "${sides[@]:1}"; do printf ' %13s %5s' "$s/s" ratio; done
printf ' %6s %6s %8s\n' wrk%max srv%min non2xx
cpulines=()
cpuline=
for c in $connections; do
  for f in small.html page.html big.html; do
    declare -A best=() srv=() cpu=()
    bad_all=0 wrkmax=0
    for ((r = 0; r < rounds; r++)); do
      for ((i = 0; i < ${#sides[@]}; i++)); do
        s=${sides[$(((i + r) % ${#sides[@]}))]}
        case $s in
          nginx) url="http://127.0.0.1:$nginx_port/views/$f" ;;
          *-pkg) url="http://127.0.0.1:$(eval echo "\$${s%-pkg}_port")/views/$f" ;;
          *-disk) url="http://127.0.0.1:$(eval echo "\$${s%-disk}_port")/files/$f" ;;
        esac
        read -r rps bad wrkcpu srvcpu us < <(measure "${s%-*}" "$url" "$c")
        if awk -v a="$us" -v b="${cpu[$s]:-0}" 'BEGIN { exit !(b == 0 || (a > 0 && a < b)) }'; then cpu[$s]=$us; fi
        bad_all=$((bad_all + bad))
        ((wrkcpu > wrkmax)) && wrkmax=$wrkcpu
        if awk -v a="$rps" -v b="${best[$s]:-0}" 'BEGIN { exit !(a > b) }'; then best[$s]=$rps; srv[$s]=$srvcpu; fi
      done
    done
    srvmin=1000
    for s in "${sides[@]}"; do ((${srv[$s]} < srvmin)) && srvmin=${srv[$s]}; done
    printf '%-10s %5s %9.0f' "$f" "$c" "${best[nginx]}"
    for s in "${sides[@]:1}"; do
      awk -v p="${best[$s]}" -v n="${best[nginx]}" 'BEGIN { printf " %13.0f %5.2f", p, (n > 0 ? p / n : 0) }'
    done
    printf ' %6s %6s %8s\n' "$wrkmax" "$srvmin" "$bad_all"
    for s in "${sides[@]}"; do cpuline+=" $s=${cpu[$s]}"; done
    cpulines+=("$(printf '%-10s %5s' "$f" "$c")$cpuline")
    cpuline=
    unset best srv cpu
  done
done
echo "server processor time per answer (us, least of the rounds):"
for l in "${cpulines[@]}"; do echo "$l"; done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "(goal: ratio >= 1.0 in each case, no non-2xx answer; wrk%max: the busiest"
echo " wrk run's share of its threads; srv%min: the least busy best run's share of the server's workers)"

exec 3>&-
[[ -n $before_pid ]] && exec 4>&-
wait "$ours_pid" 2>/dev/null || true
ours_pid=
if [[ -n $before_pid ]]; then wait "$before_pid" 2>/dev/null || true; before_pid=; fi
[[ -n ${NO_GBENCH:-} ]] || "$bench" --benchmark_min_time=0.5
