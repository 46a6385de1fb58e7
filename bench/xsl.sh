#!/usr/bin/env bash
# A 1 MB view document through a view sheet: our transformer (the sheet
# compiled once, the source parsed from its text for every run, the result
# as text; bench_documents_xsl) against Debian's xsltproc --timing on the same
# files, whose parse, apply and save figures (the sheet's compilation left
# out) are summed per run. Prints the medians in ms and the ratio; the goal
# is at most 1.15.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
. "$root/bench/common.sh"
runs=${RUNS:-15}

if ! command -v xsltproc >/dev/null; then bench_install xsltproc; fi

bench_build -j4 bench_documents_xsl

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_documents_xsl" --fixture-dir="$work" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null >"$work/ours.csv"
ours=$(awk -F, '$1 == "\"BM_ViewSheet_median\"" || $1 == "BM_ViewSheet_median" { print $3 }' "$work/ours.csv")

# xsltproc: "Parsing document ... took N ms", "Applying stylesheet took N ms"
# (or "Running stylesheet and saving result took N ms") and "Saving result
# took N ms" from standard error; the median of the sums.
sums=()
for _ in $(seq "$runs"); do
  sums+=("$(xsltproc --nonet --timing -o "$work/out.html" "$work/view.xsl" "$work/view.xml" 2>&1 |
    awk '/^Parsing document|^Applying stylesheet|^Running stylesheet|^Saving result/ {
           for (i = 1; i <= NF; ++i) if ($i == "took") t += $(i + 1) }
         END { print t + 0 }')")
done
theirs=$(printf '%s\n' "${sums[@]}" | sort -g | awk -v n="$runs" 'NR == int((n + 1) / 2)')

printf '%-10s %10s %10s %7s\n' case ours xsltproc ratio
awk -v o="$ours" -v t="$theirs" 'BEGIN { printf "%-10s %10.2f %10.2f %7.2f\n", "view", o, t, o / t }'
