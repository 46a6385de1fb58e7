# The table of bench/run.sh. Input lines: "ours|lua|fpc CASE MS CHECK", and
# "ratio CASE RATIO -", the median of the rounds' ratios where each round
# ran both sides on one processor; with an earlier build beside ours, also
# "before CASE MS CHECK" and "bratio CASE RATIO -" (its times and ratios,
# printed in two more columns, and its geometric mean).
# Prints per case our time, Lua's time, ours / Lua (the rounds' median ratio
# when given), fpc's time, whether the check values of our engine and Lua
# agree ("FAILED" and no ratio when a side gave no time), and "OUTLIER" for
# a ratio below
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

function ratio_of(kind, timed, c,    t, l) {
  t = ms[timed, c]; l = ms["lua", c]
  if (t == "" || t == "error" || l == "" || l == "error" || l <= 0) return ""
  return ((kind, c) in ms) ? ms[kind, c] : t / l
}

END {
  for (i = 1; i <= n; i++) if (("before", order[i]) in ms) withBefore = 1
  printf "%-10s %12s %12s %8s %12s", "case", "ours ms", "Lua 5.4 ms", "ratio", "fpc -O2 ms"
  if (withBefore) printf " %12s %8s", "before ms", "b.ratio"
  printf "  %s\n", "check"
  logsum = 0; count = 0; worst = 0; worstcase = "-"; over = ""; blogsum = 0; bcount = 0
  for (i = 1; i <= n; i++) {
    c = order[i]
    o = ms["ours", c]; l = ms["lua", c]; f = ms["fpc", c]
    ratio = "-"; mark = ""
    br = ratio_of("bratio", "before", c)
    if (br != "") { blogsum += log(br); bcount++ }
    if (o != "" && o != "error" && l != "" && l != "error" && l > 0) {
      r = ratio_of("ratio", "ours", c)
      ratio = sprintf("%.2f", r)
      logsum += log(r); count++
      if (r > worst) { worst = r; worstcase = c }
      if (r < 0.2 || r > 5) mark = "  OUTLIER"
      if (r > 1.25) over = over " " c
    }
    note = "same"
    if (c == "compile") note = "image " check["ours", c] " bytes, " check["lua", c] " lines"
    else if (o == "error" || l == "error") note = "FAILED: " (o == "error" ? "ours" : "Lua")
    else if (check["ours", c] != check["lua", c]) note = "DIFFERS: " check["ours", c] " / " check["lua", c]
    else if (("fpc", c) in check && check["fpc", c] != check["ours", c]) note = "fpc DIFFERS: " check["fpc", c]
    printf "%-10s %12s %12s %8s %12s", c, fmt(o), fmt(l), ratio, fmt(f)
    if (withBefore) printf " %12s %8s", fmt(ms["before", c]), (br == "" ? "-" : sprintf("%.2f", br))
    printf "  %s%s\n", note, mark
  }
  if (!count) exit
  gm = exp(logsum / count)
  printf "geometric mean of the ratios: %.2f over %d cases; worst %.2f (%s)\n", gm, count, worst, worstcase
  if (bcount) printf "the earlier build: geometric mean %.2f over %d cases\n", exp(blogsum / bcount), bcount
  printf "goal (mean <= 1.0, no case above 1.25): %s\n", \
    (gm <= 1.0 && over == "") ? "met" : "not met" (over == "" ? "" : "; above 1.25:" over)
}
