#!/usr/bin/env bash
# The program on a real X server: a window named "raZorure" appears and the
# desktop script's nyAppTerminate ends it with 0; with --headless, or with no
# display at all, no window appears, the same script runs on the desktop
# object without a window, and the demo package ends by itself. Ctrl+P in a
# page view of the window opens the print dialog.
# Usage: desktop_window_xvfb.sh PROGRAM TEST_DESKTOP  (run under xvfb-run)
set -u
. "$(dirname "$0")/../support/need.sh"
need xdotool python3 timeout
program=$1
desktop=$2
fail=0
# Every wait is bounded and their sum (at most 1090 s) stays under the test's
# time-out, so a stuck step fails with its name rather than with silence.
step() { echo "[${SECONDS}s] $*"; }
# ended PID: waits at most 120 s for the program to end (killing it after
# that) and returns its exit status.
ended() {
  if ! timeout 120 tail --pid="$1" -f /dev/null; then
    echo "FAIL: the program did not end within 120 s"; kill -9 "$1" 2> /dev/null
  fi
  wait "$1"
}

step "the window run"
"$program" "-Dfile:$desktop" > window.log 2>&1 &
pid=$!
# A loaded machine starts the sanitizer build slowly: the waits are generous.
if ! timeout 120 xdotool search --sync --onlyvisible --name '^raZorure$' > /dev/null; then
  echo "FAIL: no raZorure window"; cat window.log; fail=1
fi
ended "$pid"; code=$?
[ "$code" = 0 ] || { echo "FAIL: window run ended with $code"; cat window.log; fail=1; }
grep -q "window test: window, desktop open" window.log || { echo "FAIL: no desktop object with a window"; cat window.log; fail=1; }

# A client's "quit" to the command server (switch @) reaches "On_Dde_Message",
# which ends the program.
export XDG_RUNTIME_DIR=$PWD/runtime
mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
step "the command server's quit"
"$program" "-Dfile:$(dirname "$desktop")/dde.xml" "-@nytest$$" > dde.log 2>&1 &
pid=$!
timeout 120 xdotool search --sync --onlyvisible --name '^raZorure$' > /dev/null || { echo "FAIL: no window (dde)"; cat dde.log; fail=1; }
python3 - "$XDG_RUNTIME_DIR/razorure/nytest$$" <<'PY' || { echo "FAIL: command not answered"; fail=1; }
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
s.sendall(b"quit\r\n")
s.shutdown(socket.SHUT_WR)
s.settimeout(20)
sys.exit(0 if s.recv(16) == b"1" else 1)
PY
ended "$pid"; code=$?
[ "$code" = 0 ] || { echo "FAIL: dde run ended with $code"; cat dde.log; fail=1; }
grep -q "dde test got quit" dde.log || { echo "FAIL: On_Dde_Message not called"; cat dde.log; fail=1; }

# Ctrl+P with the keyboard in a page view prints that page: the print
# dialog opens (not the desktop's own "Tisk", not an error report).
step "Ctrl+P in a page"
"$program" "-Dfile:$(dirname "$desktop")/page.xml" > page.log 2>&1 &
pid=$!
win=$(timeout 120 xdotool search --sync --onlyvisible --name '^raZorure$' | head -1)
if [ -z "$win" ] || ! timeout 60 sh -c 'until grep -q "page test: view open" page.log; do sleep 0.5; done'; then
  echo "FAIL: no page view"; cat page.log; fail=1
else
  # The page fills the middle of the window.
  eval "$(xdotool getwindowgeometry --shell "$win")"
  sleep 2
  xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
  sleep 1
  xdotool key ctrl+p
  if dialog=$(timeout 30 xdotool search --sync --onlyvisible --name '^(Tisk|Print)$' | head -1) && [ -n "$dialog" ]; then
    xdotool key --window "$dialog" Escape
  else
    echo "FAIL: Ctrl+P in the page opened no print dialog"; cat page.log; fail=1
  fi
fi
kill -TERM "$pid" 2> /dev/null
ended "$pid" > /dev/null

for mode in headless nodisplay; do
  if [ "$mode" = headless ]; then
    "$program" "-Dfile:$desktop" --headless > "$mode.log" 2>&1 &
  else
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" > "$mode.log" 2>&1 &
  fi
  pid=$!
  step "the $mode run"
  sleep 0.5
  # Within the run no window shows up.
  if xdotool search --onlyvisible --name '^raZorure$' > /dev/null 2>&1; then echo "FAIL: $mode showed a window"; fail=1; fi
  ended "$pid"; code=$?
  [ "$code" = 0 ] || { echo "FAIL: $mode ended with $code"; cat "$mode.log"; fail=1; }
done
# Headless the same script runs to its end on the desktop object without a
# window.
grep -q "window test: no window, desktop open" headless.log || { echo "FAIL: no desktop object headless"; cat headless.log; fail=1; }
[ "$fail" = 0 ] && echo "window checks passed"
exit "$fail"
