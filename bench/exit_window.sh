#!/usr/bin/env bash
# Exit after the database: how long the program (Release, carrying demo/)
# takes to end once its window has agreed to close, after the demo's
# Data / Databáze has been used (the database made on the first run and read
# on the others), and without the database. The program is closed by the
# command "close" to its command server (switch @), which runs the close
# protocol; the time runs from the command's answer until the process has
# ended. RUNS times each (default 5), under one Xvfb.
# Goal: within half a second after the database was used.
#
#   bench/exit_window.sh [RUNS]
#   PROGRAM=path   measures that build of the program instead of building
#                  the Release one
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
. "$root/bench/common.sh"
runs=${1:-5}

bench_need xvfb-run:xvfb xdotool:xdotool isql-fb:firebird3.0-utils python3:python3
bench_program

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QTWEBENGINE_DISABLE_SANDBOX=1
xvfb-run -a -s "-screen 0 1280x1024x24" python3 - "$runs" "$program" "$work" <<'PY'
import os, signal, socket, statistics, subprocess, sys, time

runs, program, work = int(sys.argv[1]), sys.argv[2], sys.argv[3]
env = dict(os.environ, XDG_RUNTIME_DIR=f"{work}/runtime", XDG_CONFIG_HOME=f"{work}/config",
           XDG_DATA_HOME=f"{work}/data", HOME=work)
env.pop("QT_QPA_PLATFORM", None)
os.makedirs(f"{work}/runtime", mode=0o700)

def xdotool(*args):
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True).stdout.split()

def until(what, test, limit=120):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if test():
            return
        time.sleep(0.1)
    raise SystemExit(f"no {what} within {limit} s")

def command(service, text):
    path = f"{work}/runtime/razorure/{service}"
    until("command server", lambda: os.path.exists(path))
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    s.sendall(text.encode() + b"\r\n")
    s.shutdown(socket.SHUT_WR)
    s.settimeout(60)
    if s.recv(16) != b"1":
        raise SystemExit(f"{text} was not answered")

def run(n, database):
    service = f"exitbench{os.getpid()}x{n}"
    log = open(f"{work}/run{n}.log", "wb")
    p = subprocess.Popen([program, f"-@{service}"], env=env, stdout=log, stderr=subprocess.STDOUT,
                         start_new_session=True)
    traced = lambda text: text in open(f"{work}/run{n}.log", encoding="utf-8", errors="replace").read()
    try:
        until("demo form", lambda: traced('demo form: message ""'))
        wid = xdotool("search", "--onlyvisible", "--name", "^raZorure: ukázka$")[0]
        if database:
            # Data (the fifth menu) / Databáze (its first item).
            subprocess.run(["xdotool", "windowfocus", "--sync", wid], env=env)
            subprocess.run(["xdotool", "mousemove", "--window", wid, "20", "8", "click", "1"], env=env)
            time.sleep(0.5)
            subprocess.run(["xdotool", "key", "Right", "Right", "Right", "Right", "Return"], env=env)
            until("database window", lambda: xdotool("search", "--onlyvisible", "--name", "^Databáze: 6"))
            d = xdotool("search", "--onlyvisible", "--name", "^Databáze: 6")[0]
            subprocess.run(["xdotool", "windowfocus", "--sync", d], env=env)
            subprocess.run(["xdotool", "key", "Escape"], env=env)
            until("database window closed", lambda: not xdotool("search", "--onlyvisible", "--name", "^Databáze: 6"))
        time.sleep(1)
        command(service, "close")
        t0 = time.monotonic()
        p.wait(timeout=60)
        return (time.monotonic() - t0) * 1000
    finally:
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()

with_db, without = [], []
for n in range(runs):
    with_db.append(run(2 * n, True))
    without.append(run(2 * n + 1, False))
load = open("/proc/loadavg").read().split()[:3]
print(f"{runs} runs each, ms from the close until the process ended; load {' '.join(load)}")
print(f"{'':24}{'median':>8}{'worst':>8}")
print(f"{'after Data / Databáze':24}{statistics.median(with_db):8.0f}{max(with_db):8.0f}   (goal: under 500)")
print(f"{'without the database':24}{statistics.median(without):8.0f}{max(without):8.0f}")
PY
