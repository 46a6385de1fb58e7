/*
 * Holds the chart's data and answers a renderer's questions about it: resolved axis ranges, tick
 * values, draw colours and legend rows. Enumeration values are kept as text and matched against
 * fixed identifier lists. Series are stored by value in a vector and addressed by index, so a
 * series' automatic colour and its legend row follow its position. Ranges feed TicksFor through
 * AxisTicks, and LegendRows relies on the colour methods to resolve clTeeColor.
 */
#include "desktop/charts/nyCharts.h"

#include <algorithm>
#include <cmath>

#include "common/nyCommonConvert.h"
#include "platform/text/Cp1250.h"

namespace ny {

// ---- names -------------------------------------------------------------------

const std::vector<std::string_view>& TNyChartNames::MultiBar() {
  // Built once on first call and returned by reference for the rest of the program.
  static const std::vector<std::string_view> v{"mbNone", "mbSide", "mbStacked", "mbStacked100"};
  return v;
}
const std::vector<std::string_view>& TNyChartNames::MultiArea() {
  static const std::vector<std::string_view> v{"maNone", "maStacked", "maStacked100"};
  return v;
}
const std::vector<std::string_view>& TNyChartNames::LegendStyle() {
  static const std::vector<std::string_view> v{"lsAuto", "lsSeries", "lsValues", "lsLastValues"};
  return v;
}
const std::vector<std::string_view>& TNyChartNames::MarksStyle() {
  static const std::vector<std::string_view> v{"smsValue",      "smsPercent",      "smsLabel",
                                               "smsLabelPercent", "smsLabelValue", "smsLegend",
                                               "smsPercentTotal", "smsLabelPercentTotal", "smsXValue"};
  return v;
}
const std::vector<std::string_view>& TNyChartNames::PenStyle() {
  static const std::vector<std::string_view> v{"psSolid", "psDash", "psDot", "psDashDot", "psDashDotDot", "psClear"};
  return v;
}
const std::vector<std::string_view>& TNyChartNames::PointerStyle() {
  static const std::vector<std::string_view> v{"psRectangle", "psCircle", "psTriangle", "psDownTriangle", "psCross",
                                               "psDiagCross", "psStar",   "psDiamond",  "psSmallDot"};
  return v;
}
const std::vector<std::string_view>& TNyChartNames::AxisLabelStyle() {
  static const std::vector<std::string_view> v{"talAuto", "talNone", "talValue", "talMark", "talText"};
  return v;
}

std::string TNyChartNames::Find(const std::vector<std::string_view>& List, std::string_view Text) {
  for (std::string_view n : List)
    if (AnsiSameText(n, Text)) return std::string(n);
  return {};
}

// ---- series ------------------------------------------------------------------

TNyChartSeries::TNyChartSeries(TNySeriesKind K) : Kind(K) {
  // Kind-specific defaults on top of the member initialisers. A Gantt series is unordered, so its
  // points keep the order in which they are added.
  switch (K) {
    case TNySeriesKind::Line:
    case TNySeriesKind::FastLine:
      DrawSinglePoint = true;
      break;
    case TNySeriesKind::Point:
      DrawSinglePoint = true;
      Pointer.Visible = true;
      break;
    case TNySeriesKind::Gantt:
      Pointer.Visible = true;
      XOrdered = false;
      break;
    default:
      break;
  }
}

std::int32_t TNyChartSeries::Add(TNyChartPoint P) {
  // An unordered series or a NaN X appends at the end. Otherwise upper_bound places P after every
  // point with X not greater than it and before any NaN ones, since the comparator ranks NaN
  // highest: with X 1, 2, 2, NaN, adding 2 lands at index 3.
  auto at = Points.end();
  // NaN has no place in an order: it goes last.
  if (XOrdered && !std::isnan(P.X))
    at = std::upper_bound(Points.begin(), Points.end(), P.X,
                          [](double x, const TNyChartPoint& q) { return std::isnan(q.X) || x < q.X; });
  at = Points.insert(at, std::move(P));
  return static_cast<std::int32_t>(at - Points.begin());
}

// ---- chart -------------------------------------------------------------------

TNyChart::TNyChart() {
  RightAxis.Visible = true;
}

TNyChartAxis& TNyChart::Axis(TNyAxisId Id) {
  // Any id other than Left and Right yields the bottom axis.
  return Id == TNyAxisId::Left ? LeftAxis : Id == TNyAxisId::Right ? RightAxis : BottomAxis;
}
const TNyChartAxis& TNyChart::Axis(TNyAxisId Id) const {
  return Id == TNyAxisId::Left ? LeftAxis : Id == TNyAxisId::Right ? RightAxis : BottomAxis;
}

TNyChartSeries& TNyChart::AddSeries(TNySeriesKind Kind) { return Series_.emplace_back(Kind); }

void TNyChart::RemoveSeries(std::int32_t s) {
  // An out-of-range index is ignored; the series after a removed one move down an index and so
  // change their automatic colour.
  if (ValidSeries(s)) Series_.erase(Series_.begin() + s);
}

namespace {
// The automatic colours, taken in turn by series index.
constexpr std::uint32_t kPalette[] = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFF00FF, 0x000080,
                                      0x808080, 0x008000, 0x800080, 0x808000, 0xFFFF00, 0x008080};
}  // namespace

std::uint32_t TNyChart::SeriesDrawColor(std::int32_t s) const {
  const std::uint32_t c = Series(s).Color;
  if (c != clTeeColor) return c;
  return PaletteColor(s);
}

std::uint32_t TNyChart::PaletteColor(std::int32_t i) {
  // Negative indexes take the first colour and others wrap, so index 13 takes colour 1 of the 12.
  return kPalette[static_cast<std::size_t>(i < 0 ? 0 : i) % std::size(kPalette)];
}

std::uint32_t TNyChart::PointDrawColor(std::int32_t s, std::int32_t i) const {
  // at throws for a point index out of range.
  const std::uint32_t c = Series(s).Points.at(static_cast<std::size_t>(i)).Color;
  if (c != clTeeColor) return c;
  // A pie colours each slice by itself.
  return Series(s).Kind == TNySeriesKind::Pie ? PaletteColor(i) : SeriesDrawColor(s);
}

TNyChartRange TNyChart::ResolvedRange(TNyAxisId Id) const {
  const TNyChartAxis& a = Axis(Id);
  // lo starts at +infinity and hi at -infinity, so lo > hi still holds below when no finite value
  // was taken.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  auto take = [&](double v) {
    if (!std::isfinite(v)) return;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  };
  for (const TNyChartSeries& s : Series_) {
    // Pies never feed an axis.
    if (s.Kind == TNySeriesKind::Pie) continue;
    // A horizontal bar lays its values along the bottom axis.
    const bool valuesHorizontal = s.Kind == TNySeriesKind::HorzBar;
    // The bottom axis takes every non-pie series; the left and right axes take only those whose
    // RightAxis flag matches.
    const bool onThisAxis = Id == TNyAxisId::Bottom || (Id == TNyAxisId::Right) == s.RightAxis;
    if (!onThisAxis) continue;
    // Chooses the coordinate: the bottom axis reads X and the vertical axes read Y, swapped for a
    // horizontal bar.
    const bool readX = (Id == TNyAxisId::Bottom) != valuesHorizontal;
    for (const TNyChartPoint& p : s.Points) {
      take(readX ? p.X : p.Y);
      if (readX && s.Kind == TNySeriesKind::Gantt) take(p.EndX);
    }
    // A bar's value axis always includes 0, so bars from 5 to 9 span 0 to 9.
    if (s.IsBar() && !readX && !s.Points.empty()) take(0);
  }
  TNyChartRange r;
  if (lo > hi) lo = hi = 0;
  r.Min = a.AutoMin ? lo : a.Min;
  r.Max = a.AutoMax ? hi : a.Max;
  // A fixed end can cross an automatic one: a fixed Min of 10 with values up to 5 gives 10..10.
  if (r.Max < r.Min) r.Max = r.Min;
  return r;
}

std::vector<double> TNyChart::AxisTicks(TNyAxisId Id) const {
  const TNyChartRange r = ResolvedRange(Id);
  return TicksFor(r.Min, r.Max, Axis(Id).Increment);
}

std::vector<double> TNyChart::TicksFor(double Min, double Max, double Increment) {
  TNyChartRange r{Min, Max};
  // A zero-width range is widened to one unit, so span and step are never zero.
  if (r.Max == r.Min) r.Max = r.Min + 1;
  const double span = r.Max - r.Min;
  double step = Increment;
  // Increment is used when it is positive and gives at most 1000 steps, otherwise a step is
  // chosen. For 0..37, raw is 3.7 and power is 1, and 5 is the first of 1, 2, 5 and 10 that
  // reaches 3.7, so the ticks run 0, 5, ..., 35.
  if (!(step > 0) || span / step > 1000) {
    const double raw = span / 10;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    step = power;
    for (double m : {1.0, 2.0, 5.0, 10.0})
      if (m * power >= raw) {
        step = m * power;
        break;
      }
  }
  std::vector<double> ticks;
  // A range too wide for a finite step (or with an infinite end) gets its
  // finite ends as labels only.
  if (!std::isfinite(span) || !std::isfinite(step) || !(step > 0)) {
    // An overflowing span such as -1e308..1e308 makes raw, and so step, infinite and ends up here;
    // equal ends are listed once.
    for (double v : {r.Min, r.Max})
      if (std::isfinite(v) && (ticks.empty() || ticks.back() != v)) ticks.push_back(v);
    return ticks;
  }
  // The 1e-9 tolerances keep rounding error from dropping the first or last tick, and a tick
  // within that tolerance of zero is written as exactly 0.
  const double first = std::ceil(r.Min / step - 1e-9) * step;
  // The loop bound caps the list at kMaxAxisTicks + 1 values.
  for (int i = 0; i <= kMaxAxisTicks; ++i) {
    const double v = first + i * step;
    if (v > r.Max + step * 1e-9) break;
    ticks.push_back(std::abs(v) < step * 1e-9 ? 0 : v);
  }
  return ticks;
}

std::vector<TNyLegendRow> TNyChart::LegendRows() const {
  std::vector<TNyLegendRow> rows;
  const std::int32_t n = SeriesCount();
  std::string style = LegendStyle;
  // After lsAuto is resolved, any style text other than lsValues and lsLastValues gives one row
  // per series.
  if (style == "lsAuto") style = n > 1 ? "lsSeries" : "lsValues";
  if (style == "lsValues") {
    if (n > 0) {
      const TNyChartSeries& s = Series(0);
      for (std::int32_t i = 0; i < static_cast<std::int32_t>(s.Points.size()); ++i) {
        const TNyChartPoint& p = s.Points[static_cast<std::size_t>(i)];
        // A point without a label shows its Y value as text.
        rows.push_back({p.Label.empty() ? nyDoubleToStr(p.Y) : p.Label, PointDrawColor(0, i)});
      }
    }
  } else {
    for (std::int32_t s = 0; s < n; ++s) {
      std::string text = Series(s).Title;
      if (style == "lsLastValues")
        text = Series(s).Points.empty() ? std::string() : nyDoubleToStr(Series(s).Points.back().Y);
      rows.push_back({text, SeriesDrawColor(s)});
    }
  }
  // Inversion happens last, after all rows are built.
  if (LegendInverted) std::reverse(rows.begin(), rows.end());
  return rows;
}

}  // namespace ny
