#!/usr/bin/env bash
# Start to window: the program (Release, carrying demo/) from its start to
# its desktop window shown with the demo form, beside a bare Qt program
# (bench/desktop_webengine_startbare_qt.cpp: a QMainWindow with a
# QWebEngineView showing the same form page, made here from demo/form.xsl and
# the demo's data with xsltproc) from its start to the page loaded. Both run
# alternately under one Xvfb (xvfb-run), RUNS times each (default 5), so that
# the load of the shared machine falls on both alike.
#
# The program's moment is the trace line "desktop initialized": the desktop
# window is shown right after it, and the demo form (opened by the desktop
# script's On_Form_Open) has loaded its page and run its script before it.
# Also printed for the program: the median moment of each trace line of the
# start (the first timer tick among them), to see where a stall is.
# Goal: the program's median at most 1.5x the bare program's.
#
#   bench/startup_window.sh [RUNS]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
. "$root/bench/common.sh"
runs=${1:-5}

bench_need xvfb-run:xvfb xsltproc:xsltproc python3:python3
bench_build razorure_package bench_desktop_webengine_startbare_qt

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The demo form's page: its data document as the desktop script makes it.
printf '%s' '<?xml version="1.0" encoding="utf-8"?><person><name caption="Jméno">Jan Novák</name><city caption="Město">Praha</city><phone caption="Telefon">123 456 789</phone></person>' >"$work/data.xml"
xsltproc --encoding utf-8 "$root/demo/form.xsl" "$work/data.xml" >"$work/page.html"

export QTWEBENGINE_DISABLE_SANDBOX=1
xvfb-run -a -s "-screen 0 1280x1024x24" python3 - "$runs" "$build/app/razorure" \
  "$build/bench/bench_desktop_webengine_startbare_qt" "$work/page.html" <<'PY'
import os, re, signal, statistics, subprocess, sys, time

runs, program, bare, page = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
env = dict(os.environ)
env.pop("QT_QPA_PLATFORM", None)

def run_program():
    """ms from the start to 'desktop initialized', and each trace line's
    moment, by the trace's own clock (the console gets its lines in batches)."""
    t0 = time.time()
    day = time.localtime(t0)
    midnight = time.mktime((day.tm_year, day.tm_mon, day.tm_mday, 0, 0, 0, 0, 0, -1))
    p = subprocess.Popen([program], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env,
                         start_new_session=True)
    lines = []
    try:
        for raw in p.stderr:
            # A trace line: "day, hh:mm:ss.mmm:" and the indented text.
            m = re.match(r"^\d+, (\d+):(\d+):([\d.]+):(.*)$", raw.decode("utf-8", "replace").rstrip())
            if not m:
                continue
            at = midnight + int(m.group(1)) * 3600 + int(m.group(2)) * 60 + float(m.group(3))
            t = (at - t0) * 1000
            text = m.group(4).strip(" \\/")
            lines.append((t, text))
            if text == "desktop initialized":
                return t, lines
        raise SystemExit("the program ended before its window:\n" + "\n".join(l for _, l in lines))
    finally:
        os.killpg(p.pid, signal.SIGTERM)
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()

def run_bare():
    """ms from the start to the line "ready" (the page loaded)."""
    t0 = time.time()
    p = subprocess.Popen([bare, page], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                         start_new_session=True)
    try:
        line = p.stdout.readline().decode()
        t = (time.time() - t0) * 1000
        if not line.startswith("ready"):
            raise SystemExit("the bare program failed: " + line)
        return t
    finally:
        os.killpg(p.pid, signal.SIGTERM)
        p.wait()

ours, theirs, timelines = [], [], []
for _ in range(runs):
    t, lines = run_program()
    ours.append(t)
    timelines.append(lines)
    theirs.append(run_bare())

load = open("/proc/loadavg").read().split()[:3]
print(f"{runs} runs per side, milliseconds from the start; load {' '.join(load)}")
print(f"{'':10}{'median':>10}{'best':>10}")
print(f"{'program':10}{statistics.median(ours):10.0f}{min(ours):10.0f}")
print(f"{'bare Qt':10}{statistics.median(theirs):10.0f}{min(theirs):10.0f}")
print(f"{'ratio':10}{statistics.median(ours) / statistics.median(theirs):10.2f}"
      f"{min(ours) / min(theirs):10.2f}   (goal: at most 1.5)")
print("the program's start, median moment of each trace line:")
first = [l for _, l in timelines[0] if not l.startswith("clock beat")]
for line in first:
    moments = [next(t for t, l in tl if l == line) for tl in timelines if any(l == line for _, l in tl)]
    print(f"  {statistics.median(moments):8.0f}  {line[:90]}")
PY
