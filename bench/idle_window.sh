#!/usr/bin/env bash
# Idle window: what the program (Release, carrying demo/) costs while nobody
# does anything. Its desktop window shows the demo form (opened by the
# desktop script at start), the status bar's clock beats once a second and
# the progress panel moves once a second. After the start has settled, the
# CPU time of all the program's processes (the program and the browser
# engine's helpers) is read from /proc over SECONDS seconds (default 30),
# first with the window shown, then with a click into the form's first field
# (its caret showing), then hidden to the tray (Soubor / Skrýt do
# lišty, picked with the keyboard). The X server's time is printed beside
# it: each repaint of the window reaches it as the window's new picture.
# Runs under its own Xvfb (xvfb-run) with icewm as the window manager (its tray takes
# the program's icon).
# Goal: under 3 % of a core shown, under 1 % hidden to the tray.
#
#   bench/idle_window.sh [SECONDS]
#   PROGRAM=path   measures that build of the program instead of building
#                  the Release one (for example an earlier commit's)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
. "$root/bench/common.sh"
span=${1:-30}

bench_need xvfb-run:xvfb xdotool:xdotool icewm:icewm python3:python3
bench_program

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QTWEBENGINE_DISABLE_SANDBOX=1
xvfb-run -a -s "-screen 0 1280x1024x24" python3 - "$span" "$program" "$work" <<'PY'
import os, signal, subprocess, sys, time

span, program, work = float(sys.argv[1]), sys.argv[2], sys.argv[3]
tick = os.sysconf("SC_CLK_TCK")

def children(pid):
    """The children of every thread of the process."""
    out = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                out += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return out

def tree(pid):
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children(p))
    return out

def cpu(pid):
    """utime + stime of the process in seconds (its threads included)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / tick
    except OSError:
        return 0.0

def comm(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            args = f.read().split(b"\0")
        name = os.path.basename(args[0].decode(errors="replace"))
        kind = [a.decode(errors="replace")[7:] for a in args if a.startswith(b"--type=")]
        return name + (" " + kind[0] if kind else "")
    except OSError:
        return "?"

def tree_cpu(pid):
    return {p: cpu(p) for p in tree(pid)}

def measure(pid, xpid):
    """Per cent of one core over the span: the program's processes (each
    counted from the start of the span, or from 0 when it started in it)
    and the X server."""
    before, xbefore = tree_cpu(pid), cpu(xpid)
    t0 = time.monotonic()
    time.sleep(span)
    after, xafter = tree_cpu(pid), cpu(xpid)
    wall = time.monotonic() - t0
    each = {}
    for p, t in after.items():
        name = comm(p)
        each[name] = each.get(name, 0.0) + 100 * (t - before.get(p, 0.0)) / wall
    return sum(each.values()), 100 * (xafter - xbefore) / wall, each

# The X server (xvfb-run's, its pid from its lock file) and the window
# manager.
display = os.environ["DISPLAY"]
xpid = int(open(f"/tmp/.X{display.lstrip(':').split('.')[0]}-lock").read().strip())
env = dict(os.environ, XDG_RUNTIME_DIR=f"{work}/runtime", XDG_CONFIG_HOME=f"{work}/config",
           XDG_DATA_HOME=f"{work}/data", HOME=work)
env.pop("QT_QPA_PLATFORM", None)
os.makedirs(f"{work}/runtime", mode=0o700)
wm = subprocess.Popen(["icewm"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
log = open(f"{work}/program.log", "wb")
prog = subprocess.Popen([program], env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)

def wait_for(what, test, limit=120):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if prog.poll() is not None:
            raise SystemExit(f"the program ended while waiting for {what}:\n" +
                             open(f"{work}/program.log", errors="replace").read()[-3000:])
        if test():
            return
        time.sleep(0.2)
    raise SystemExit(f"no {what} within {limit} s")

def traced(text):
    return text in open(f"{work}/program.log", encoding="utf-8", errors="replace").read()

def window():
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^raZorure: ukázka$"], env=env,
                         capture_output=True, text=True).stdout.split()
    return out[0] if out else None

def xdo(*args):
    subprocess.run(["xdotool", *args], env=env, check=True)

def click(x, y):
    """A click at x, y inside the program's window, made active first."""
    wid = window()
    xdo("windowactivate", "--sync", wid)
    xdo("mousemove", "--window", wid, str(x), str(y), "click", "1")

try:
    wait_for("demo form", lambda: traced('demo form: message ""'))
    wait_for("window", lambda: window() is not None)
    time.sleep(10)  # the page and the browser's helpers settle
    shown, xshown, shown_each = measure(prog.pid, xpid)
    print(f"shown: program {shown:.1f} %, X server {xshown:.1f} %", file=sys.stderr)
    # A click into the form's first field, as a user leaves it: the field
    # is current and its caret shows.
    click(260, 182)
    time.sleep(3)
    field, xfield, field_each = measure(prog.pid, xpid)
    print(f"in a field: program {field:.1f} %, X server {xfield:.1f} %", file=sys.stderr)
    # Soubor / Skrýt do lišty: the menu opens with no item current; the
    # first Down goes to "Razítko", the second to "Skrýt do lišty".
    click(20, 8)
    time.sleep(1)
    xdo("key", "Down", "Down", "Return")
    wait_for("the window hidden", lambda: window() is None, 30)
    time.sleep(5)
    hidden, xhidden, hidden_each = measure(prog.pid, xpid)
finally:
    if prog.poll() is None:
        os.killpg(prog.pid, signal.SIGTERM)
        try:
            prog.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(prog.pid, signal.SIGKILL)
            prog.wait()
    wm.terminate()
    wm.wait()

load = open("/proc/loadavg").read().split()[:3]
print(f"idle window with the demo form, {span:.0f} s each, per cent of one core; load {' '.join(load)}")
print(f"{'':16}{'program':>10}{'X server':>10}{'goal':>8}")
print(f"{'shown':16}{shown:10.1f}{xshown:10.1f}{'< 3':>8}")
print(f"{'in a field':16}{field:10.1f}{xfield:10.1f}{'< 3':>8}")
print(f"{'hidden to tray':16}{hidden:10.1f}{xhidden:10.1f}{'< 1':>8}")
print("the program's processes (shown, in a field, hidden):")
for name in sorted(set(shown_each) | set(field_each) | set(hidden_each)):
    print(f"  {name[:40]:40}" + "".join(f"{e.get(name, 0):8.1f}" for e in (shown_each, field_each, hidden_each)))
PY
