#!/usr/bin/env bash
# The demo package in a real window, as a person meets it: its caption shows
# and a picture of the screen is not blank; the demo action's shortcut writes
# its line into the trace file of switch X; every item of its menus opens
# what it names (a window found by its caption whose picture is not of one
# colour, or the line the item writes into the trace) and that window closes
# again; F1 on a menu item and in a form field opens the help; the form
# closed with "Zavřít" opens again; the form in its dialog takes typed text,
# stores "20240131" for "31.1.2024", opens the date's editor on Alt+Down,
# refuses "31.2.2024" with the date's message, and its data document holds
# the value after OK; Data / Databáze makes the demo's database while the
# window keeps answering keys; "close" from a client of the command server (switch @)
# ends the program through the close protocol with 0. A desktop document
# that cannot start ends in the start-up error dialog and on the terminal
# with its causes and a non-zero status. With --headless the program prints
# the demo's trace lines and ends with 0.
#
# Every step waits on a condition (a window, a line of the trace), never on
# time alone: the time limits are generous so that a loaded machine passes.
# Each step is printed as it begins, with the seconds since the start. The
# script keeps to a time of its own (DEMO_TIME_LIMIT seconds, less than the
# test's time-out): every wait and every command that could hang ends by
# then, and a step still waiting when it runs out fails with its name, ends
# the program and stops the script.
# Usage: desktop_demo_xvfb.sh PROGRAM  (run under xvfb-run)
set -u
. "$(dirname "$0")/../support/need.sh"
need xdotool xwininfo import identify python3 timeout
# The program runs in a UTF-8 locale, as in a person's session, whatever the
# caller's: under the C locale the X window's WM_NAME holds the caption's
# UTF-8 bytes typed as Latin-1, and xdotool finds no window by a Czech
# caption ("raZorure: ukázka").
export LC_ALL=C.UTF-8
program=$1
fail=0
work=$PWD/demo-run
rm -rf "$work"; mkdir -p "$work/trace" "$work/shots"
export XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
service=nydemo$$
title='^raZorure: ukázka$'
limit=${DEMO_WAIT_LIMIT:-90}   # seconds one step may take
budget=${DEMO_TIME_LIMIT:-840}  # seconds the whole script may take
deadline=$((SECONDS + budget))
pid=""

failed() { echo "FAIL: $*"; fail=1; }

# The step that begins now, printed at once, so that a run cut short shows
# where it was.
doing="the start"
stage() { doing=$*; echo "[${SECONDS}s] $*"; }

# The script's own time is over: says which step was waiting for what, ends
# the program and stops (from a command substitution too: it tells the
# script, which stops once the substitution has ended).
out_of_time() {
  echo "FAIL: the script's time ($budget s) ran out in the step \"$doing\", waiting for: $*" >&2
  if [ "$BASHPID" != "$$" ]; then
    kill -USR1 "$$"
    exit 1
  fi
  stop_now
}
stop_now() {
  [ -n "$pid" ] && kill -9 "$pid" 2> /dev/null
  echo "The program's last lines:"
  tail -20 "$work/window.log" 2> /dev/null
  exit 1
}
trap stop_now USR1

# Runs the command until it succeeds, at most $limit seconds and never past
# the script's own time.
until_true() {
  local end=$((SECONDS + limit))
  [ "$end" -gt "$deadline" ] && end=$deadline
  while [ "$SECONDS" -lt "$end" ]; do
    "$@" && return 0
    sleep 0.2
  done
  [ "$SECONDS" -ge "$deadline" ] && out_of_time "$*"
  return 1
}

# Runs a program for at most N seconds, and never past the script's own
# time.
within() {
  local n=$1 left=$((deadline - SECONDS))
  shift
  [ "$left" -gt 0 ] || out_of_time "$*"
  [ "$n" -gt "$left" ] && n=$left
  timeout "$n" "$@"
}

# No command of the X server's may hold the script (a focus that is never
# given, a picture that is never taken): each is cut off after 20 seconds.
xdotool() { within 20 xdotool "$@"; }
xwininfo() { within 20 xwininfo "$@"; }
import() { within 20 import "$@"; }

# The status of the program started last, once it has ended: it is given
# at most N seconds (never past the script's own time), then killed and told.
ended() {
  within "$1" tail --pid="$pid" -f /dev/null
  if kill -0 "$pid" 2> /dev/null; then
    failed "$doing: the program had not ended after $1 s"
    kill -9 "$pid" 2> /dev/null
  fi
  wait "$pid"
}

# A command to the command server; answers when it was delivered.
dde() {
  within 170 python3 - "$XDG_RUNTIME_DIR/razorure/$service" "$1" <<'PY'
import socket, sys, time
for _ in range(600):
    try:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(sys.argv[1])
        break
    except OSError:
        time.sleep(0.1)
else:
    sys.exit(1)
s.sendall(sys.argv[2].encode() + b"\r\n")
s.shutdown(socket.SHUT_WR)
s.settimeout(90)
sys.exit(0 if s.recv(16) == b"1" else 1)
PY
}

# The trace reaches the terminal at once: a step notes where the terminal's
# copy ends (mark) and then waits for its line after that place (traced).
mark() { at=$(stat -c %s "$work/window.log"); }
has_line() { tail -c +$((at + 1)) "$work/window.log" | grep -aqF -- "$1"; }
traced() { until_true has_line "$1"; }

# Visible windows of the program (names compare without case): the
# windows of their own (by name) and the drop-downs and editors, which are
# windows the window system leaves unmanaged.
visible() { xdotool search --all --onlyvisible --pid "$pid" "$@" 2>/dev/null; }
unmanaged() { xwininfo -id "$1" 2>/dev/null | grep -q 'Override Redirect State: yes'; }
own() { local x; for x in $(visible "$@"); do unmanaged "$x" || echo "$x"; done; }
popups() { local x; for x in $(visible); do unmanaged "$x" && echo "$x"; done; }
named() { [ -n "$(own --name "$1" | head -1)" ]; }
unnamed() { ! named "$1"; }
window() { until_true named "$1" && own --name "$1" | head -1; }
closed() { until_true unnamed "$1"; }
count_at_least() { [ "$(own --name "$1" | wc -l)" -ge "$2" ]; }
count_below() { [ "$(own --name "$1" | wc -l)" -lt "$2" ]; }
menu_open() { [ -n "$(popups)" ]; }
menu_shut() { ! menu_open; }
other_open() { [ -n "$(own | grep -vx "$wid")" ]; }

# A picture of a window (or of the screen) that is not of one colour (a
# browser page may still be painting: it is taken again until it is not).
picture() {
  local file=$work/shots/$2.png colours=0
  shot() {
    import -window "$1" "$file" 2>/dev/null || return 1
    colours=$(identify -format '%k' "$file" 2>/dev/null || echo 0)
    [ "${colours:-0}" -gt 4 ]
  }
  until_true shot "$1" || failed "the picture of $2 is blank ($colours colours)"
}

# The keyboard goes to W (there is no window manager to give it). Only when
# it is elsewhere: a window given the focus again is activated again, which
# a form answers by selecting its field again.
focus() {
  [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ] && return 0
  xdotool windowfocus --sync "$1" > /dev/null 2>&1 || true
}

# Opens the menu-bar menu at POSITION (1 = the first) and leaves it open.
open_menu() {
  focus "$wid"
  xdotool mousemove --window "$wid" 20 8 click 1
  until_true menu_open || { failed "menu $1 did not open"; return 1; }
  # Moving right opens the next menu with its first item already current.
  for _ in $(seq 2 "$1"); do xdotool key Right; done
}
# Picks item number ITEM (the enabled items, counted from the top) of the
# menu at POSITION; the menu is shut when it answers.
pick() {
  open_menu "$1" || return 1
  local downs=$2
  [ "$1" -gt 1 ] && downs=$((downs - 1))
  for _ in $(seq 1 "$downs"); do xdotool key Down; done
  xdotool key Return
  until_true menu_shut || failed "menu $1 did not shut after item $2"
}
# In window W: clicks at X Y (two numbers) or sends each key ("type:TEXT"
# types the text), then waits until the trace tells the last argument.
field_keys() {
  local w=$1 limit=30; shift
  mark
  focus "$w"
  if [[ $1 =~ ^[0-9]+$ ]]; then
    xdotool mousemove --window "$w" "$1" "$2" click 1; shift 2
  fi
  while [ $# -gt 1 ]; do
    case "$1" in
      type:*) xdotool type --delay 150 "${1#type:}" ;;
      *) xdotool key "$1" ;;
    esac
    shift
  done
  traced "$1"
}
# The trace has been quiet for a second and a half.
settled() {
  local before
  before=$(stat -c %s "$work/window.log"); sleep 1.5
  [ "$(stat -c %s "$work/window.log")" = "$before" ]
}
# Sends a key to window W (a dialog of the program).
key_to() { focus "$1"; xdotool key "$2"; }

# The form dialog's steps. The form traces its values and its current field
# when they change: each key waits until the one before it was handled. A
# step that fails answers 1 with what failed in $step.
form_values() {
  step="the click did not reach the first field"; field_keys "$d" 250 136 "pole jmeno" || return 1
  until_true settled
  step="the typed name is not in the form's data"
  field_keys "$d" ctrl+a "type:Jana Nova" Tab "jmeno Jana Nova, pole vek" || return 1
  step="Tab did not reach the date"; field_keys "$d" Tab "pole prijat" || return 1
  step="31.1.2024 was not stored as 20240131"
  field_keys "$d" ctrl+a "type:31.1.2024" Tab "prijat 20240131, jmeno Jana Nova, pole oddeleni" || return 1
  # Back in "Přijat": Alt+Down opens the date's editor.
  step="Shift+Tab did not go back to the date"; field_keys "$d" shift+Tab "pole prijat" || return 1
  xdotool key alt+Down
  step="Alt+Down opened no date editor"; until_true menu_open || return 1
  picture root date-editor
  xdotool key Escape
  step="the date's editor did not close"; until_true menu_shut || return 1
  # OK, the first button of the dialog's tool bar.
  mark
  xdotool mousemove --window "$d" 20 14 click 1
  step="OK did not hand the data back"; traced "demo: Formulář: OK, data uložena (přijat 20240131)" || return 1
  step="the form dialog did not close"; closed '^Pacient$'
}
form_refusal() {
  step="the click did not reach the first field"; field_keys "$d" 250 136 "pole jmeno" || return 1
  until_true settled
  step="Tab did not reach the date"; field_keys "$d" Tab "pole vek" && field_keys "$d" Tab "pole prijat" || return 1
  step="31.2.2024 was not refused with its message"
  field_keys "$d" ctrl+a "type:31.2.2024" Tab 'message "Chybné datum (RRRRMMDD)", prijat 20240131' || return 1
  picture "$d" form-refused
  storno
  step="Storno was not told"; traced "demo: Formulář: Storno, data beze změny"
}
# Storno, the second button of the form dialog's tool bar.
storno() {
  mark
  xdotool mousemove --window "$d" 67 14 click 1
  closed '^Pacient$' || failed "Storno did not close the form dialog"
}
# Opens the form dialog and runs the steps; a field of the form's page may
# lose keys typed while the page still settles after the click: the steps
# are tried again in a new dialog (at most three times), and each miss is
# told.
form_attempts() {
  local what=$1 steps=$2 attempt
  for attempt in 1 2 3; do
    stage "the form dialog ($what), attempt $attempt"
    mark
    pick 2 2
    d=$(window '^Pacient$') || { failed "the form dialog did not open"; return; }
    traced 'demo form: message ""' || { failed "the form dialog did not tell its state"; return; }
    picture "$d" "form-$what"
    "$steps" && return
    echo "NOTE: form dialog ($what), attempt $attempt: $step"
    tail -c +$((at + 1)) "$work/window.log" | grep -a "demo form" | tail -3
    named '^Pacient$' && storno
  done
  failed "form dialog ($what): $step"
}

# The database's tool, as the program finds it on its path: the real one,
# held until the test lets it go (at most a minute), so that the test can
# see the window answer while the database is being made.
tool=$(command -v isql-fb || true)
mkdir -p "$work/tools"
if [ -n "$tool" ]; then
  cat > "$work/tools/isql-fb" <<TOOL
#!/bin/sh
i=0
while [ ! -e "$work/tools/go" ] && [ \$i -lt 600 ]; do sleep 0.1; i=\$((i + 1)); done
exec "$tool" "\$@"
TOOL
  chmod +x "$work/tools/isql-fb"
fi
stage "the program starts with the demo package"
PATH="$work/tools:$PATH" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" "$program" "-X$work/trace" "-@$service" > "$work/window.log" 2>&1 &
pid=$!
trap 'kill -9 "$pid" 2> /dev/null' EXIT
at=0
wid=$(window "$title")
if [ -z "$wid" ]; then
  failed "no window named \"raZorure: ukázka\""
else
  # The start is over when the form docked at start-up has told its state.
  traced 'demo form: message ""' || failed "the form at start-up did not open"
  # The splash window that carried the caption during the start is gone now.
  until_true count_below "$title" 2 || failed "two windows named \"raZorure: ukázka\" after the start"
  wid=$(window "$title")
  picture root screen
  # The demo action's shortcut, sent to the window.
  stage "the demo action's shortcut"
  mark; focus "$wid"; xdotool key --clearmodifiers ctrl+shift+s
  until_true grep -aqF "demo action: stamp 1" "$work"/trace/* 2>/dev/null ||
    failed "the shortcut's line is not in the trace file"

  # The form in the main window: F1 in a field opens the form's topic;
  # "Zavřít" on its tab closes the form, the menu opens it again.
  stage "F1 in a field of the form"
  mark
  focus "$wid"
  xdotool mousemove --window "$wid" 260 182 click 1 key F1
  if h=$(window '^Nápověda$'); then
    traced "IWS get: /help/form.xml" || failed "F1 in a field did not open the form's topic"
    picture root field-help
    key_to "$h" Escape
    closed '^Nápověda$' || failed "the help did not close"
  else
    failed "F1 in a field opened no help"
  fi
  stage "Zavřít on the form's tab, the form opened again"
  mark
  xdotool mousemove --window "$wid" 50 62 click 3
  if until_true menu_open; then
    xdotool key Down Return
    traced "form closed" || failed "Zavřít did not close the form"
  else
    failed "the form's tab has no menu"
  fi
  mark
  pick 2 1
  traced 'demo form: message ""' || failed "the form did not open again"
  picture "$wid" form-again

  # Data / Databáze the first time: the tool makes the database beside the
  # window, which answers meanwhile (the shortcut writes its line before
  # the database is made); once the tool has ended the records show.
  stage "Data / Databáze makes the database while the window answers"
  if [ -n "$tool" ]; then
    mark
    pick 5 1
    traced "demo: Zakládám databázi ukázky..." || failed "Databáze did not start making the database"
    focus "$wid"; xdotool key --clearmodifiers ctrl+shift+s
    traced "demo action: stamp 2" || failed "the window did not answer the shortcut while the database was made"
    has_line "demo database made" && failed "the database was made before the window answered"
    touch "$work/tools/go"
    if w=$(window '^Databáze: 6 pacientů'); then
      traced "demo: Databáze ukázky je založena" || failed "the made database was not told"
      key_to "$w" Escape
      closed '^Databáze: 6 pacientů' || failed "the database's records did not close"
    else
      failed "the made database's records did not show"
    fi
  else
    failed "isql-fb is missing (firebird3.0-utils)"
  fi

  # Each item: menu, item, what it opens ("window:CAPTION", "windows:CAPTION"
  # for a dialog captioned like the main window, or "trace:TEXT"), the key
  # that closes it, and the trace line it leaves once closed (or "-").
  while IFS='|' read -r menu item opens closer after; do
    [ -z "$menu" ] && continue
    label="$menu/$item ${opens#*:}"
    stage "menu item $label"
    mark
    pick "$menu" "$item" || continue
    case "$opens" in
      window:*)
        caption=${opens#window:}
        if w=$(window "$caption"); then
          picture "$w" "m${menu}i${item}"
          key_to "$w" "$closer"
          closed "$caption" || failed "$label: did not close"
        else
          failed "$label: no window"
        fi
        ;;
      windows:*)
        caption=${opens#windows:}
        if until_true count_at_least "$caption" 2; then
          w=$(own --name "$caption" | grep -vx "$wid" | head -1)
          picture "$w" "m${menu}i${item}"
          key_to "$w" "$closer"
          until_true count_below "$caption" 2 || failed "$label: the dialog did not close"
        else
          failed "$label: no dialog"
        fi
        ;;
      trace:*)
        traced "${opens#trace:}" || failed "$label: \"${opens#trace:}\" not traced"
        ;;
    esac
    if [ "$after" != "-" ]; then traced "$after" || failed "$label: \"$after\" not traced"; fi
  done <<'ITEMS'
1|1|trace:demo action: stamp 3|-|-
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
6|4|window:^raZorure$|Return|Ukázková chyba: tuto výjimku vyvolala akce
7|1|window:^Nápověda$|Escape|-
7|3|window:^O aplikaci|Escape|-
ITEMS

  # F1 on a highlighted menu item: the help of its topic.
  stage "F1 on a menu item"
  mark
  if open_menu 4; then
    xdotool key F1
    if h=$(window '^Nápověda$'); then
      traced "IWS get: /help/dialogs.xml" || failed "F1 on Dialogy/Datum did not open its topic"
      picture root menu-help
      xdotool key Escape
      until_true menu_shut || failed "the menu did not shut"
      key_to "$h" Escape
      closed '^Nápověda$' || failed "the help did not close"
    else
      failed "F1 on a menu item opened no help"
    fi
  fi

  # The login dialog (its user is the demo's), the job and the rights.
  stage "the login"
  mark
  pick 5 2
  traced "Login: Ukázkový server" || failed "no login"
  if until_true other_open; then
    l=$(own | grep -vx "$wid" | head -1)
    picture "$l" login
    focus "$l"; xdotool type demo; xdotool key Return
  fi
  traced "demo: Přihlášen k ukázkovému serveru jako demo" || failed "the demo user did not log in"
  stage "the job on the server"
  mark
  pick 5 3
  traced "demo: Server odpověděl: Dobrý den, demo" || failed "the job got no answer"

  # The form in its dialog: typed text, a date stored in the data's form,
  # the date's editor, OK; the data document holds the values. Then again:
  # a date that does not exist is refused with its message; Storno leaves
  # the data as it was.
  form_attempts "OK" form_values
  form_attempts "Storno" form_refusal

  # Last, the trace window: from now on the trace goes there, not to the
  # terminal.
  stage "the trace window"
  pick 6 1
  if w=$(window '^Trasovací okno$'); then picture "$w" trace; else failed "no trace window"; fi
fi
# "close" to the command server.
stage "close from a client of the command server"
dde close || failed "close not answered"
ended 120; code=$?
[ "$code" = 0 ] || { failed "the window run ended with $code"; tail -50 "$work/window.log"; }
grep -q "demo command: close" "$work/window.log" || failed "On_Dde_Message did not get close"

# Desktop documents that cannot start: the start-up error dialog names the
# causes, the terminal too, and the status is not 0.
bad=$work/bad; mkdir -p "$bad"
printf '<?xml version="1.0"?>\n<desktop>\n  <toolbar>\n    <gadget id="a">\n  </toolbar>\n</desktop>\n' > "$bad/malformed.xml"
printf '<desktop>\n<inlinescript><!--\nprogram Bad;\nbegin\n  X := 1;\nend.\n--></inlinescript>\n</desktop>\n' > "$bad/compile.xml"
printf '<desktop><modules><module id="m" path="missing.xml"/></modules></desktop>\n' > "$bad/module.xml"
while IFS='|' read -r switch cause; do
  [ -z "$switch" ] && continue
  stage "a desktop that cannot start: -D$switch"
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" "$program" "-D$switch" > "$work/bad.log" 2>&1 &
  pid=$!
  if e=$(window '^raZorure$'); then
    picture "$e" "bad-$(basename "$switch" .xml)"
    key_to "$e" Return
  else
    failed "-D$switch: no start-up error dialog"
  fi
  ended 120; code=$?
  [ "$code" != 0 ] || failed "-D$switch: the failed start ended with 0"
  for line in "Chyba při spouštění - program bude ukončen!" "$cause"; do
    grep -aqF -- "$line" "$work/bad.log" || failed "-D$switch: \"$line\" not on the terminal"
  done
done <<BAD
file:$bad/malformed.xml|Opening and ending tag mismatch: gadget line 4 and toolbar
file:$bad/compile.xml|Unknown identifier 'X'
file:$bad/compile.xml|compile.xml(5):
file:$bad/module.xml|missing.xml
$bad/compile.xml|A file on disk is named with "file:" in front of its path
BAD

stage "the headless run"
"$program" --headless > "$work/headless.log" 2>&1 &
pid=$!
ended 120; code=$?
[ "$code" = 0 ] || { failed "headless ended with $code"; cat "$work/headless.log"; }
for line in "desktop open, waiting for job1" "tick 2" "completion job1 done: forty-two" "clock says"; do
  grep -q "$line" "$work/headless.log" || failed "headless did not print \"$line\""
done
stage "done"
[ "$fail" = 0 ] && echo "demo checks passed (pictures: $work/shots)"
exit "$fail"
