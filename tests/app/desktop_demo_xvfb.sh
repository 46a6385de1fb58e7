#!/usr/bin/env bash
# The demo package in a real window, as a person meets it: its caption shows
# and a picture of the screen is not blank; the demo action's shortcut writes
# its line into the trace file of switch X; every item of its menus opens
# what it names (a window found by its caption whose picture is not of one
# colour, or the line the item writes into the trace) and is closed again;
# the form in its dialog takes a typed date, refuses "31.2.2024" with the
# date's message and hands its data back on OK; "close"
# from a client of the command server (switch @) ends the program through the
# close protocol with 0. With --headless it prints the demo's trace lines and
# ends with 0.
# Usage: desktop_demo_xvfb.sh PROGRAM  (run under xvfb-run)
set -u
program=$1
fail=0
work=$PWD/demo-run
rm -rf "$work"; mkdir -p "$work/trace" "$work/shots"
export XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
service=nydemo$$
title='^raZorure: ukázka$'

# A command to the command server; answers when it was delivered.
dde() {
  python3 - "$XDG_RUNTIME_DIR/razorure/$service" "$1" <<'PY'
import socket, sys, time
for _ in range(100):
    try:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(sys.argv[1])
        break
    except OSError:
        time.sleep(0.1)
s.sendall(sys.argv[2].encode() + b"\r\n")
s.shutdown(socket.SHUT_WR)
s.settimeout(20)
sys.exit(0 if s.recv(16) == b"1" else 1)
PY
}
# Waits until the trace (the file of switch X, or its copy on the terminal,
# which is written at once) holds a line with the text.
traced() {
  for _ in $(seq 1 75); do
    cat "$work"/trace/* "$work/window.log" 2>/dev/null | grep -aqF -- "$1" && return 0
    sleep 0.2
  done
  return 1
}
# The first visible window whose name matches, waiting for it.
window() {
  for _ in $(seq 1 50); do
    local w
    w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.2
  done
  return 1
}
# How many visible windows match, waiting until there are at least N.
windows_at_least() {
  for _ in $(seq 1 50); do
    [ "$(xdotool search --onlyvisible --name "$1" 2>/dev/null | wc -l)" -ge "$2" ] && return 0
    sleep 0.2
  done
  return 1
}
# A picture of a window (or of the screen) that is not of one colour (a
# browser page may take a few seconds to paint).
picture() {
  local colours=0
  for _ in $(seq 1 8); do
    import -window "$1" "$work/shots/$2.png" 2>/dev/null
    colours=$(identify -format '%k' "$work/shots/$2.png" 2>/dev/null || echo 0)
    [ "${colours:-0}" -gt 4 ] && return 0
    sleep 1
  done
  echo "FAIL: the picture of $2 is blank ($colours colours)"; fail=1
}
# Opens the menu-bar menu at POSITION (1 = the first) and picks its item
# number ITEM (the enabled items, counted from the top).
pick() {
  xdotool windowactivate --sync "$wid" > /dev/null 2>&1 || true
  xdotool mousemove --window "$wid" 20 8 click 1
  sleep 0.5
  # Moving right opens the next menu with its first item already current.
  local downs=$2
  for _ in $(seq 2 "$1"); do xdotool key Right; sleep 0.15; done
  [ "$1" -gt 1 ] && downs=$((downs - 1))
  for _ in $(seq 1 "$downs"); do xdotool key Down; sleep 0.1; done
  xdotool key Return
}

ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" "$program" "-X$work/trace" "-@$service" > "$work/window.log" 2>&1 &
pid=$!
wid=$(timeout 60 xdotool search --sync --onlyvisible --name "$title" | head -1)
if [ -z "$wid" ]; then
  echo "FAIL: no window named \"raZorure: ukázka\""; fail=1
else
  # Let the first paint happen, then keep a picture of the screen.
  sleep 2
  picture root screen
  # The demo action's shortcut, sent to the window.
  xdotool windowactivate --sync "$wid" > /dev/null 2>&1 || xdotool windowfocus --sync "$wid" > /dev/null 2>&1
  xdotool key --window "$wid" --clearmodifiers ctrl+shift+s
  for _ in $(seq 1 50); do
    cat "$work"/trace/* 2>/dev/null | grep -q "demo action: stamp 1" && break
    sleep 0.2
  done
  cat "$work"/trace/* 2>/dev/null | grep -q "demo action: stamp 1" ||
    { echo "FAIL: the shortcut's line is not in the trace file"; fail=1; }

  # Each item: menu, item, what it opens ("window:CAPTION", "windows:CAPTION"
  # for a dialog captioned like the main window, or "trace:TEXT"), the key
  # that closes it, and the trace line it leaves once closed (or "-").
  while IFS='|' read -r menu item opens closer after; do
    [ -z "$menu" ] && continue
    label="$menu/$item ${opens#*:}"
    pick "$menu" "$item"
    case "$opens" in
      window:*)
        w=$(window "${opens#window:}") || { echo "FAIL: $label: no window"; fail=1; xdotool key Escape; continue; }
        sleep 1
        picture "$w" "m${menu}i${item}"
        # The key goes to the window with the focus, the one just opened
        # (Qt ignores keys sent to a window); "click:X,Y" clicks there in it.
        case "$closer" in
          -) ;;
          click:*) xy=${closer#click:}; xdotool mousemove --window "$w" "${xy%,*}" "${xy#*,}" click 1 ;;
          *) xdotool key "$closer" ;;
        esac
        ;;
      windows:*)
        windows_at_least "${opens#windows:}" 2 || { echo "FAIL: $label: no dialog"; fail=1; }
        sleep 1
        [ "$closer" = "-" ] || xdotool key "$closer"
        ;;
      trace:*)
        traced "${opens#trace:}" || { echo "FAIL: $label: \"${opens#trace:}\" not traced"; fail=1; }
        ;;
    esac
    if [ "$after" != "-" ]; then traced "$after" || { echo "FAIL: $label: \"$after\" not traced"; fail=1; }; fi
    sleep 0.5
  done <<'ITEMS'
2|3|window:^Data formuláře$|Escape|-
3|1|window:^Katalog léčiv$|Escape|demo: Strom: nic nevybráno
3|2|window:^Výběr ze stromu$|Escape|demo: Výběr ze stromu: zrušeno
3|3|trace:demo: Graf tlaku|-|-
3|4|trace:demo: Text v pravém doku|-|-
3|5|window:^Editor textu$|Escape|demo: Editor textu: Storno
4|1|window:^Datum$|Escape|demo: Datum: Storno
4|2|window:^Datum a čas$|Escape|demo: Datum a čas: Storno
4|3|window:^Vybrat barvu$|Escape|demo: Barva: Storno
4|4|windows:^raZorure: ukázka$|Escape|demo: Vstup: Storno
4|5|window:^Oddělení$|Escape|demo: Volba: Storno
4|6|windows:^raZorure: ukázka$|Escape|demo: Ano/Ne: ne
4|7|window:^Varování$|Return|demo: Zpráva: přečteno
4|8|windows:^raZorure: ukázka$|Return|demo: Oznámení
5|1|window:^Databáze: 6 pacientů|Escape|-
5|5|trace:Zpráva 1 přišla|-|-
6|2|window:^Script: program Laditelny$|ctrl+h|demo: Ladění: Secti(2, 3) = 5
7|1|window:^Nápověda$|Escape|-
7|3|window:^O aplikaci|Escape|-
ITEMS

  # The login dialog (its user is the demo's), the job and the rights.
  pick 5 2
  traced "Login: Ukázkový server" || { echo "FAIL: no login"; fail=1; }
  sleep 2
  xdotool type --delay 40 demo; xdotool key Return
  traced "demo: Přihlášen k ukázkovému serveru jako demo" || { echo "FAIL: the demo user did not log in"; fail=1; }
  pick 5 3
  traced "demo: Server odpověděl: Dobrý den, demo" || { echo "FAIL: the job got no answer"; fail=1; }

  # The form in its dialog: typed text, a refused date, a stored date, OK.
  pick 2 2
  if d=$(window '^Pacient$'); then
    sleep 3
    picture "$d" form
    # The first field ("Jméno") and two Tabs on to "Přijat".
    xdotool mousemove --window "$d" 250 106 click 1; sleep 0.5
    xdotool key Tab; sleep 0.5; xdotool key Tab; sleep 0.5
    xdotool key ctrl+a; xdotool type --delay 40 "31.2.2024"; xdotool key Tab; sleep 1
    traced 'demo form: message "Chybné datum (RRRRMMDD)"' || { echo "FAIL: 31.2.2024 was not refused with its message"; fail=1; }
    # OK, the first button of the dialog's tool bar.
    xdotool mousemove --window "$d" 20 14 click 1
    traced "demo: Formulář: OK, data uložena" || { echo "FAIL: OK did not hand the data back"; fail=1; }
  else
    echo "FAIL: the form dialog did not open"; fail=1
  fi

  # Last, the trace window: from now on the trace goes there, not to the
  # terminal.
  pick 6 1
  if w=$(window '^Trasovací okno$'); then picture "$w" trace; else echo "FAIL: no trace window"; fail=1; fi
fi
# "close" to the command server.
dde close || { echo "FAIL: close not answered"; fail=1; }
timeout 60 tail --pid="$pid" -f /dev/null
wait "$pid"; code=$?
[ "$code" = 0 ] || { echo "FAIL: the window run ended with $code"; tail -50 "$work/window.log"; fail=1; }
grep -q "demo command: close" "$work/window.log" || { echo "FAIL: On_Dde_Message did not get close"; fail=1; }

"$program" --headless > "$work/headless.log" 2>&1 &
pid=$!
timeout 60 tail --pid="$pid" -f /dev/null
wait "$pid"; code=$?
[ "$code" = 0 ] || { echo "FAIL: headless ended with $code"; cat "$work/headless.log"; fail=1; }
for line in "desktop open, waiting for job1" "tick 2" "completion job1 done: forty-two" "clock says"; do
  grep -q "$line" "$work/headless.log" || { echo "FAIL: headless did not print \"$line\""; fail=1; }
done
[ "$fail" = 0 ] && echo "demo checks passed (pictures: $work/shots)"
exit "$fail"
