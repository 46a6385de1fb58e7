#!/bin/bash
# repeat_script.sh NYSCRIPT SCRIPT RUNS EXPECTED: runs the script RUNS times,
# each in a settings folder of its own that holds the data server's password
# key, and fails at the first run that does not end with status 0 or does
# not print EXPECTED. An ending that goes wrong only now and then (a thread
# still at work while the program ends) shows in a series of runs.
set -u
nyscript=$1 script=$2 runs=$3 expected=$4
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/Corvane"
printf '[KurimoServer]\nPasswordKey=Inst-Key-9\n' > "$dir/Corvane/nyscript.ini"
export XDG_CONFIG_HOME=$dir
for ((i = 1; i <= runs; i++)); do
  out=$(timeout 60 "$nyscript" "$script" 2>"$dir/err")
  rc=$?
  if [ "$rc" != 0 ] || [ "$out" != "$expected" ]; then
    echo "run $i of $runs: exit status $rc, output [$out]"
    head -40 "$dir/err"
    exit 1
  fi
done
echo "$runs of $runs runs ended with status 0"
