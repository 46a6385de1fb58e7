#!/usr/bin/env bash
# The check of the tests' programs finds what it is there to find: a program
# missing from the path (xwininfo, hidden) and a package missing from
# deps.txt (x11-utils, struck out); and the demo's window script, without
# xwininfo, ends at once saying so instead of waiting for its windows.
set -euo pipefail
top=$1
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
# A path with every program of this one but xwininfo.
mkdir "$work/bin"
declare -A seen=([xwininfo]=1)
programs=()
IFS=: read -ra dirs <<< "$PATH"
for d in "${dirs[@]}"; do
  for f in "$d"/*; do
    n=${f##*/}
    [ -e "$f" ] && [ -z "${seen[$n]:-}" ] || continue
    seen[$n]=1; programs+=("$f")
  done
done
ln -s -t "$work/bin" "${programs[@]}"
fail=0
expect() { # what output pattern
  if ! grep -qF -- "$3" <<< "$2"; then echo "FAIL: $1; it said:"; echo "$2"; fail=1; fi
}
bash "$top/scripts/check-test-commands.sh" > /dev/null || { echo "FAIL: the check refused this machine"; exit 1; }
if out=$(PATH=$work/bin bash "$top/scripts/check-test-commands.sh" 2>&1); then
  echo "FAIL: the check passed without xwininfo"; fail=1
fi
expect "the hidden xwininfo was not named" "$out" "xwininfo not found (package x11-utils)"
grep -v '^x11-utils$' "$top/scripts/deps.txt" > "$work/deps.txt"
if out=$(bash "$top/scripts/check-test-commands.sh" "$top/scripts/test-commands.txt" "$work/deps.txt" 2>&1); then
  echo "FAIL: the check passed with x11-utils out of deps.txt"; fail=1
fi
expect "the package missing from deps.txt was not named" "$out" "package x11-utils is not in deps.txt"
if out=$(cd "$work" && PATH=$work/bin bash "$top/tests/app/desktop_demo_xvfb.sh" /bin/false 2>&1); then
  echo "FAIL: the demo's script passed without xwininfo"; fail=1
fi
expect "the demo's script did not name xwininfo" "$out" "FAIL: xwininfo not found (package x11-utils"
[ -e "$work/demo-run" ] && { echo "FAIL: the demo's script began its steps without xwininfo"; fail=1; }
[ "$fail" = 0 ] && echo "the check names the missing program and package"
exit "$fail"
