#!/usr/bin/env bash
# The demo package in a real window: its caption shows, a picture of the
# screen is kept (and must not be blank), the demo action's shortcut writes
# its line into the trace file of switch X, and "close" from a client of the
# command server (switch @) ends the program through the close protocol
# with 0. With --headless it prints the demo's trace lines and ends with 0.
# Usage: desktop_demo_xvfb.sh PROGRAM  (run under xvfb-run)
set -u
program=$1
fail=0
work=$PWD/demo-run
rm -rf "$work"; mkdir -p "$work/trace"
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
service=nydemo$$

# The browser engine of the demo's form keeps objects until exit: the
# window run leaves leak checking to the headless run and the unit tests.
ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" "$program" "-X$work/trace" "-@$service" > "$work/window.log" 2>&1 &
pid=$!
wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^raZorure: ukázka$' | head -1)
if [ -z "$wid" ]; then
  echo "FAIL: no window named \"raZorure: ukázka\""; fail=1
else
  # Let the first paint happen, then keep a picture of the screen.
  sleep 1
  import -window root "$work/screen.png"
  colours=$(identify -format '%k' "$work/screen.png" 2>/dev/null || echo 0)
  [ "${colours:-0}" -gt 4 ] || { echo "FAIL: the screen picture is blank ($colours colours)"; fail=1; }
  # The demo action's shortcut, sent to the window.
  xdotool windowactivate --sync "$wid" > /dev/null 2>&1 || xdotool windowfocus --sync "$wid" > /dev/null 2>&1
  xdotool key --window "$wid" --clearmodifiers ctrl+shift+s
  found=0
  for _ in $(seq 1 50); do
    if cat "$work"/trace/* 2>/dev/null | grep -q "demo action: stamp 1"; then found=1; break; fi
    sleep 0.2
  done
  [ "$found" = 1 ] || { echo "FAIL: the shortcut's line is not in the trace file"; ls -l "$work/trace"; fail=1; }
fi
# "close" to the command server.
python3 - "$XDG_RUNTIME_DIR/razorure/$service" <<'PY' || { echo "FAIL: close not answered"; fail=1; }
import socket, sys, time
for _ in range(100):
    try:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(sys.argv[1])
        break
    except OSError:
        time.sleep(0.1)
s.sendall(b"close\r\n")
s.shutdown(socket.SHUT_WR)
s.settimeout(20)
sys.exit(0 if s.recv(16) == b"1" else 1)
PY
timeout 60 tail --pid="$pid" -f /dev/null
wait "$pid"; code=$?
[ "$code" = 0 ] || { echo "FAIL: the window run ended with $code"; cat "$work/window.log"; fail=1; }
grep -q "demo command: close" "$work/window.log" || { echo "FAIL: On_Dde_Message did not get close"; fail=1; }

"$program" --headless > "$work/headless.log" 2>&1 &
pid=$!
timeout 60 tail --pid="$pid" -f /dev/null
wait "$pid"; code=$?
[ "$code" = 0 ] || { echo "FAIL: headless ended with $code"; cat "$work/headless.log"; fail=1; }
for line in "desktop open, waiting for job1" "tick 2" "completion job1 done: forty-two" "clock says"; do
  grep -q "$line" "$work/headless.log" || { echo "FAIL: headless did not print \"$line\""; fail=1; }
done
[ "$fail" = 0 ] && echo "demo checks passed (picture: $work/screen.png)"
exit "$fail"
