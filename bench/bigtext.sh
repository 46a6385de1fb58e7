#!/usr/bin/env bash
# A 56 MB Windows-1250 document (declared encoding windows-1250, Czech text)
# read from its file and written back: TNyDocument's LoadFromFile and
# SaveToFile (bench_documents_bigtext --load-save) against
# xmllint --encode windows-1250 --output on the same file, each run in its own
# process under /usr/bin/time. Prints the median elapsed time, the median peak
# resident memory and the ratios (goal: at most 1.1 for both), and whether
# both wrote the same bytes.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
. "$root/bench/common.sh"
runs=${RUNS:-5}
mb=${MB:-56}

if ! command -v xmllint >/dev/null; then bench_install libxml2-utils; fi
[[ -x /usr/bin/time ]] || bench_install time

bench_build bench_documents_bigtext
prog=$build/bench/bench_documents_bigtext

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$prog" --generate="$work/big.xml" --mb="$mb"

# Median of the first and of the second column of the lines given.
medians() {
  local lines
  lines=$(cat)
  echo "$(sort -g <<<"$(cut -d' ' -f1 <<<"$lines")" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')" \
    "$(sort -g <<<"$(cut -d' ' -f2 <<<"$lines")" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')"
}

ours=$(for _ in $(seq "$runs"); do
  /usr/bin/time -f '%e %M' "$prog" --load-save "$work/big.xml" "$work/ours.xml" 2>&1 >/dev/null | tail -1
done | medians)
theirs=$(for _ in $(seq "$runs"); do
  /usr/bin/time -f '%e %M' xmllint --encode windows-1250 --output "$work/xmllint.xml" "$work/big.xml" 2>&1 >/dev/null |
    tail -1
done | medians)

printf '%-12s %10s %12s\n' "" "time (s)" "peak (MB)"
read -r ot om <<<"$ours"
read -r tt tm <<<"$theirs"
awk -v t="$ot" -v m="$om" 'BEGIN { printf "%-12s %10.2f %12.1f\n", "ours", t, m / 1024 }'
awk -v t="$tt" -v m="$tm" 'BEGIN { printf "%-12s %10.2f %12.1f\n", "xmllint", t, m / 1024 }'
awk -v a="$ot" -v b="$tt" -v c="$om" -v d="$tm" 'BEGIN { printf "%-12s %10.2f %12.2f\n", "ratio", a / b, c / d }'
if cmp -s "$work/ours.xml" "$work/xmllint.xml"; then echo "same bytes as xmllint"; else echo "output differs from xmllint's"; fi
