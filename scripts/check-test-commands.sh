#!/usr/bin/env bash
# Every program the tests call (scripts/test-commands.txt) is brought by a
# package of scripts/deps.txt and is found on this machine's path. Run by
# ./test.sh after scripts/install-deps.sh: a program that is missing fails at
# once with its name and package, not later as a test that waits in vain.
# Usage: check-test-commands.sh [LIST [DEPS]]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
list=${1:-$here/test-commands.txt}
deps=${2:-$here/deps.txt}

declare -A listed
while read -r pkg _; do
  pkg=${pkg%%#*}
  [ -n "$pkg" ] && listed[$pkg]=1
done < "$deps"

status=0
while read -r command pkg _; do
  case $command in ''|'#'*) continue ;; esac
  if [ -z "${pkg:-}" ] || [ "${pkg:0:1}" = "#" ]; then
    echo "check-test-commands: $command has no package in ${list##*/}"; status=1; continue
  fi
  if [ -z "${listed[$pkg]:-}" ]; then
    echo "check-test-commands: $command's package $pkg is not in ${deps##*/}"; status=1
  fi
  case $command in
    python3:*)
      # The tests run the system's python3 where it has one, as here.
      module=${command#python3:} py=/usr/bin/python3
      [ -x "$py" ] || py=python3
      "$py" -c "import $module" 2> /dev/null ||
        { echo "check-test-commands: the python3 module $module not found (package $pkg)"; status=1; } ;;
    /*)
      [ -x "$command" ] || { echo "check-test-commands: $command not found (package $pkg)"; status=1; } ;;
    *)
      command -v "$command" > /dev/null || { echo "check-test-commands: $command not found (package $pkg)"; status=1; } ;;
  esac
done < "$list"
[ $status = 0 ] && echo "check-test-commands: every program the tests call is here"
exit $status
