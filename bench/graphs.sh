#!/usr/bin/env bash
# A page's chart against gnuplot: MakeTempImgTag on a 400 x 300 chart of
# three line series of 2 000 points (bench_desktop_graphs_gif_qt, the best
# of its repetitions) beside the whole gnuplot command drawing the same data
# as a 400 x 300 GIF (gnuplot-nox, the best of five runs). Goal: a ratio of
# at most 1.
#
#   bench/graphs.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
. "$root/bench/common.sh"

command -v gnuplot >/dev/null || bench_install gnuplot-nox
bench_build bench_desktop_graphs_gif_qt

work=$build/graphs-run
rm -rf "$work"
mkdir -p "$work"
bin=$build/bench/bench_desktop_graphs_gif_qt
"$bin" --data "$work/data.txt"
cat >"$work/plot.gp" <<GP
set terminal gif size 400,300
set output '$work/plot.gif'
plot '$work/data.txt' using 1:2 with lines title 'S0', '' using 1:3 with lines title 'S1', '' using 1:4 with lines title 'S2'
GP

# Ours: the best repetition, in milliseconds.
ours=$("$bin" --benchmark_repetitions=5 --benchmark_format=csv 2>/dev/null |
  awk -F, '/^"BM_MakeTempImgTag"/ { t = $3 + 0; if (best == "" || t < best) best = t } END { printf "%.3f", best }')

# gnuplot: the whole command, the best of five.
best=
for _ in 1 2 3 4 5; do
  start=$(date +%s%N)
  gnuplot "$work/plot.gp"
  end=$(date +%s%N)
  t=$(( (end - start) / 1000 ))
  if [[ -z $best || $t -lt $best ]]; then best=$t; fi
done
theirs=$(awk -v us="$best" 'BEGIN { printf "%.3f", us / 1000 }')

printf '%-32s %10s %10s %8s\n' case ours_ms gnuplot_ms ratio
awk -v o="$ours" -v g="$theirs" 'BEGIN { printf "%-32s %10.3f %10.3f %8.2f\n", "MakeTempImgTag 400x300 3x2000", o, g, o / g }'
