#!/usr/bin/env bash
# The 56 MB Windows-1250 document of bench/bigtext.sh read from its file
# and written back by a script run by nyscript, as a package's script does
# it (a document owned by a component the script frees at its end), the
# whole process from start to exit, against
# xmllint --encode windows-1250 --output on the same file. Each runs in its
# own process under /usr/bin/time, runs taking turns. Prints the medians of
# the processor time (user + system), the elapsed time and the peak resident
# memory, the ratios (goal: processor time at most 1.0, memory at most 1.1),
# and whether both wrote the same bytes. The elapsed time holds our flush of
# the file to disk (a file is replaced only once it is there), which xmllint
# does not do.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
. "$root/bench/common.sh"
runs=${RUNS:-7}
mb=${MB:-56}

if ! command -v xmllint >/dev/null; then bench_install libxml2-utils; fi
[[ -x /usr/bin/time ]] || bench_install time

bench_build bench_documents_bigtext nyscript
nyscript=${NYSCRIPT:-$build/tools/nyscript}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_documents_bigtext" --generate="$work/big.xml" --mb="$mb"
cat >"$work/loadsave.pas" <<PAS
program LoadSave;
uses NyDocument;
var O: TComponent; d: TNyDocument;
begin
  O := TComponent.Create(nil);
  d := TNyDocument.Create(O);
  d.LoadFromFile('$work/big.xml');
  d.SaveToFile('$work/ours.xml');
  O.Free;
end.
PAS

# "cpu elapsed peak-kB" per run.
measure() { /usr/bin/time -f '%U %S %e %M' "$@" 2>&1 >/dev/null | tail -1 | awk '{ print $1 + $2, $3, $4 }'; }
ours=() theirs=()
for _ in $(seq "$runs"); do
  ours+=("$(measure "$nyscript" "$work/loadsave.pas")")
  theirs+=("$(measure xmllint --encode windows-1250 --output "$work/xmllint.xml" "$work/big.xml")")
done

# The median of column N of the lines given.
median() { awk -v n="$1" '{ print $n }' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
read -r oc oe om <<<"$(for c in 1 2 3; do printf '%s\n' "${ours[@]}" | median "$c"; done | xargs)"
read -r tc te tm <<<"$(for c in 1 2 3; do printf '%s\n' "${theirs[@]}" | median "$c"; done | xargs)"

printf '%-12s %10s %12s %12s\n' "" "cpu (s)" "elapsed (s)" "peak (MB)"
awk -v c="$oc" -v e="$oe" -v m="$om" 'BEGIN { printf "%-12s %10.2f %12.2f %12.1f\n", "nyscript", c, e, m / 1024 }'
awk -v c="$tc" -v e="$te" -v m="$tm" 'BEGIN { printf "%-12s %10.2f %12.2f %12.1f\n", "xmllint", c, e, m / 1024 }'
awk -v a="$oc" -v b="$tc" -v c="$oe" -v d="$te" -v e="$om" -v f="$tm" \
  'BEGIN { printf "%-12s %10.2f %12.2f %12.2f\n", "ratio", a / b, c / d, e / f }'
if cmp -s "$work/ours.xml" "$work/xmllint.xml"; then echo "same bytes as xmllint"; else echo "output differs from xmllint's"; fi
