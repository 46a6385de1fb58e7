# The table of bench/run.sh. Input lines: "ours|lua|fpc CASE MS CHECK", and
# "ratio CASE RATIO -", the median of the rounds' ratios where each round
# ran both sides on one processor.
# Prints per case our time, Lua's time, ours / Lua (the rounds' median ratio
# when given), fpc's time, whether the
# check values of our engine and Lua agree, and "OUTLIER" for a ratio below
# 0.2 or above 5 (a case to look at: a twin that does different work, or a
# path of ours that went wrong); then the geometric mean of the ratios over
# all cases, the worst ratio and the goal: no case above 1.25, a mean of at
# most 1.0.
{
  if (!($2 in seen)) { seen[$2] = 1; order[++n] = $2 }
  ms[$1, $2] = $3
  check[$1, $2] = $4
}

function fmt(x) { return x == "" ? "-" : (x == "error" ? "error" : sprintf("%.3f", x)) }

END {
  printf "%-10s %12s %12s %8s %12s  %s\n", "case", "ours ms", "Lua 5.4 ms", "ratio", "fpc -O2 ms", "check"
  logsum = 0; count = 0; worst = 0; worstcase = "-"; over = ""
  for (i = 1; i <= n; i++) {
    c = order[i]
    o = ms["ours", c]; l = ms["lua", c]; f = ms["fpc", c]
    ratio = "-"; mark = ""
    if (o != "" && o != "error" && l != "" && l > 0) {
      r = (("ratio", c) in ms) ? ms["ratio", c] : o / l
      ratio = sprintf("%.2f", r)
      logsum += log(r); count++
      if (r > worst) { worst = r; worstcase = c }
      if (r < 0.2 || r > 5) mark = "  OUTLIER"
      if (r > 1.25) over = over " " c
    }
    note = "same"
    if (c == "compile") note = "image " check["ours", c] " bytes, " check["lua", c] " lines"
    else if (check["ours", c] != check["lua", c]) note = "DIFFERS: " check["ours", c] " / " check["lua", c]
    else if (("fpc", c) in check && check["fpc", c] != check["ours", c]) note = "fpc DIFFERS: " check["fpc", c]
    printf "%-10s %12s %12s %8s %12s  %s%s\n", c, fmt(o), fmt(l), ratio, fmt(f), note, mark
  }
  if (!count) exit
  gm = exp(logsum / count)
  printf "geometric mean of the ratios: %.2f over %d cases; worst %.2f (%s)\n", gm, count, worst, worstcase
  printf "goal (mean <= 1.0, no case above 1.25): %s\n", \
    (gm <= 1.0 && over == "") ? "met" : "not met" (over == "" ? "" : "; above 1.25:" over)
}
