/*
 * Draws a chart model with QPainter in one pass and returns a layout of the plot, the legend and a
 * hit box for every drawn point, bar, Gantt task or pie slice. TChartPainter::Paint runs the steps
 * in a fixed order: background and margins, title, axis ranges and labels (PrepareAxes), legend
 * placement, plot rectangle and pixel maps, axes, series, then the legend on top. The painter's
 * members (axis infos, axis maps, plot rectangle, 3D depth, layout) are filled by earlier steps
 * and read by later ones, so the order must not change. The public functions wrap it for a
 * size-checked image, a bitmap that can be thresholded to black and white, a GIF file, and a
 * one-page printout.
 */
#include "desktop/charts/nyGraphRender.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPrinter>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <set>

#include "common/nyCommonFiles.h"
#include "desktop/charts/nyCharts.h"
#include "desktop/charts/nyGraphs.h"
#include "documents/nyImages.h"
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/text/Cp1250.h"
#include "platform/text/FormatFloat.h"

namespace ny {

namespace {

// ---- colours and fonts ---------------------------------------------------------

constexpr std::uint32_t kBlack = 0x000000, kWhite = 0xFFFFFF;

// Maps the model's $00BBGGRR colours to QColors. When Mono is set, lines and texts come out black
// and fills white, so a monochrome chart uses only those two colours.
struct TPalette {
  bool Mono = false;
  // A colour of the chart ($00BBGGRR) as drawn: in monochrome, lines and
  // texts are black and areas white.
  QColor Line(std::uint32_t C) const { return Mono ? QColor(0, 0, 0) : Q(C); }
  QColor Fill(std::uint32_t C) const { return Mono ? QColor(255, 255, 255) : Q(C); }
  // The shaded faces of 3D bars and pies: 140 % darker in colour, and white like any other fill in
  // monochrome.
  QColor Dark(std::uint32_t C) const { return Mono ? QColor(255, 255, 255) : Q(C).darker(140); }
  // Swaps the byte order: the low byte is red, so 0x0000FF is pure red and 0xFF0000 is pure blue.
  static QColor Q(std::uint32_t C) { return QColor(C & 0xFF, (C >> 8) & 0xFF, (C >> 16) & 0xFF); }
};

// Every text of the chart uses this font. Antialiasing is switched off and full hinting is asked
// for, so glyphs stay in solid pixels of the text colour.
QFont ChartFont(int PointSize, bool Bold = false) {
  QFont f(QStringLiteral("DejaVu Sans"));
  // Points at the screen's 96 dots an inch, as pixels: the same size on an
  // image, a widget and (scaled) a page.
  f.setPixelSize(std::max(1, (std::clamp(PointSize, 1, 200) * 4 + 1) / 3));
  f.setBold(Bold);
  f.setStyleStrategy(QFont::NoAntialias);
  f.setHintingPreference(QFont::PreferFullHinting);
  return f;
}

// ---- values ------------------------------------------------------------------

bool Finite(double V) { return std::isfinite(V); }

// A pixel co-ordinate kept well inside what the painter takes.
int Px(double V) {
  // NaN and infinities become 0. Other values are clamped to ±1e6 before rounding, so a huge value
  // cannot overflow int or the painter's co-ordinates.
  if (!Finite(V)) return 0;
  return static_cast<int>(std::lround(std::clamp(V, -1.0e6, 1.0e6)));
}

std::string ValueText(double V) { return FormatFloat("#,##0.###", V); }

std::string DateText(const std::string& Format, double V, double Step) {
  std::string f = Format;
  // With no format set, the tick step picks the detail. Values are in days, so 1.0/24 is an hour:
  // a step of a day or more shows the date only, a step of an hour or more adds hours and minutes,
  // and a shorter step shows the time with seconds.
  if (f.empty()) f = Step >= 1 ? "ddddd" : Step >= 1.0 / 24 ? "ddddd hh:nn" : "hh:nn:ss";
  return FormatDateTime(f, V);
}

// A value range mapped onto pixels: Min at P0, Max at P1.
struct TAxisMap {
  double Min = 0, Max = 1;
  double P0 = 0, P1 = 1;
  // A linear interpolation. Example: Min 0, Max 10, P0 100 and P1 0 (a vertical axis, since pixels
  // grow downwards) put the value 5 at pixel 50. Max must differ from Min; PrepareAxes makes sure
  // of that.
  double Pos(double V) const { return P0 + (V - Min) / (Max - Min) * (P1 - P0); }
  // Pixels per value unit, always positive; the example above gives 100 / 10 = 10. Bars use it to
  // turn their spacing in value units into a width in pixels.
  double PerUnit() const { return std::abs(P1 - P0) / (Max - Min); }
};

// ---- the parts of one drawing ------------------------------------------------------------

struct TAxisInfo {
  // What PrepareAxes works out for one axis and DrawAxes then draws: whether the axis is used, its
  // final range, its tick values and the label texts placed at those values.
  explicit TAxisInfo(TNyAxisId A) : Id(A) {}
  TNyAxisId Id;
  bool Used = false;     // a series of the chart lies on it
  bool DateTime = false;
  double Min = 0, Max = 1;
  std::vector<double> Ticks;
  std::vector<std::pair<double, std::string>> Labels;  // value, text
  std::vector<std::pair<double, std::string>> TextLabels;  // talText/talMark or Gantt rows
};

// Holds the state of one drawing. It is built for a single Paint call; Paint fills the axis infos,
// the maps, Plot_ and Depth_ before any series method reads them.
class TChartPainter {
 public:
  TChartPainter(QPainter& P, const TNyChart& C, int W, int H, TNyGraph* G) : P_(P), C_(C), W_(W), H_(H), G_(G) {
    Pal_.Mono = C.Monochrome;
  }
  TNyChartLayout Paint();

 private:
  // Every kind except horizontal bars takes its values on a vertical axis.
  bool ValuesOnLeftOrRight(const TNyChartSeries& S) const { return S.Kind != TNySeriesKind::HorzBar; }
  TNyAxisId VertAxis(const TNyChartSeries& S) const { return S.RightAxis ? TNyAxisId::Right : TNyAxisId::Left; }
  void PrepareAxes();
  void StackedExtent(TNyAxisId Id, double& Lo, double& Hi) const;
  double BarSpacing(bool Horizontal) const;
  void DrawTitle(QRect& R);
  void PlaceLegend(QRect& R);
  void DrawLegend();
  void DrawAxes();
  void DrawSeries();
  void DrawLine(std::int32_t s);
  void DrawArea(std::int32_t s);
  void DrawBars(std::int32_t s, int Slot, int Slots);
  void DrawGantt(std::int32_t s);
  void DrawPie(std::int32_t s);
  void DrawPointer(const TNyChartSeries& S, std::uint32_t Colour, int X, int Y);
  void DrawMark(std::int32_t s, std::int32_t i, int X, int Y);
  std::string MarkText(std::int32_t s, std::int32_t i) const;
  double StackBase(std::int32_t s, std::int32_t i, bool Bars) const;
  double StackTotal(std::int32_t s, std::int32_t i, bool Bars) const;
  const TAxisMap& MapOf(TNyAxisId Id) const {
    return Id == TNyAxisId::Bottom ? Bottom_ : Id == TNyAxisId::Left ? Left_ : Right_;
  }
  void AddHit(std::int32_t s, std::int32_t i, int L, int T, int R, int B) {
    TNyChartHitArea a;
    a.Series = s;
    a.Index = i;
    // Stores the box with its corners put in order and with exclusive right and bottom edges. For
    // example L=10, T=20, R=4, B=5 gives {4, 5, 11, 21}.
    a.Box = {std::min(L, R), std::min(T, B), std::max(L, R) + 1, std::max(T, B) + 1};
    Layout_.Hits.push_back(a);
  }

  QPainter& P_;
  const TNyChart& C_;
  int W_, H_;
  TNyGraph* G_;
  TPalette Pal_;
  // Collects the plot rectangle, the legend and every hit area while drawing; Paint returns it.
  TNyChartLayout Layout_;
  std::vector<TNyLegendRow> LegendRows_;
  int LegendRowHeight_ = 0;
  // The order Left, Right, Bottom must match the indexes that AxisOf uses.
  TAxisInfo Axes_[3] = {TAxisInfo(TNyAxisId::Left), TAxisInfo(TNyAxisId::Right), TAxisInfo(TNyAxisId::Bottom)};
  TAxisMap Left_, Right_, Bottom_;
  QRect Plot_;
  // The 3D offset in pixels; it is 0 unless the chart is drawn in 3D. Walls, the right axis, bar
  // faces and Gantt faces are shifted right and up by it.
  int Depth_ = 0;
  // True only when the chart has series and all of them are pies. In that case no axes are drawn
  // and the pie gets the whole area.
  bool PieOnly_ = false;
};

// The widest label of the axis (its LabelSize when set).
int LabelWidth(const TAxisInfo& A, const QFontMetrics& Fm, int LabelSize) {
  // A fixed LabelSize replaces the measured width. Paint uses this width to reserve room beside
  // the plot, and DrawAxes uses it to place the axis title.
  if (LabelSize > 0) return LabelSize;
  int w = 0;
  for (const auto& l : A.Labels) w = std::max(w, Fm.horizontalAdvance(ToQt(l.second)));
  return w;
}

TAxisInfo& AxisOf(TAxisInfo (&Axes)[3], TNyAxisId Id) {
  // Any id other than Left or Right falls to the bottom axis.
  return Axes[Id == TNyAxisId::Left ? 0 : Id == TNyAxisId::Right ? 1 : 2];
}

// ---- stacking ---------------------------------------------------------------------------

bool Stacks(const TNyChartSeries& S, bool Bars) {
  // Bars stack through their MultiBar setting and areas through their MultiArea setting. No other
  // kind ever stacks.
  if (Bars) return S.IsBar() && (S.MultiBar == "mbStacked" || S.MultiBar == "mbStacked100");
  return S.Kind == TNySeriesKind::Area && (S.MultiArea == "maStacked" || S.MultiArea == "maStacked100");
}
bool Stacks100(const TNyChartSeries& S, bool Bars) {
  return Bars ? S.MultiBar == "mbStacked100" : S.MultiArea == "maStacked100";
}

double PointValue(const TNyChartSeries& S, std::size_t i) {
  // A series with fewer points, or a value that is not finite, counts as 0 in the stack. This way
  // series of different lengths can stack together.
  if (i >= S.Points.size()) return 0;
  const double v = S.Points[i].Y;
  return Finite(v) ? v : 0;
}

// The sum of the stacked series of the same kind before s at point i.
double TChartPainter::StackBase(std::int32_t s, std::int32_t i, bool Bars) const {
  // Only the series drawn before s count, and only if they have the same kind and the same
  // vertical axis and stack themselves. For example, stacked bars with 3 in series 0 and 5 in
  // series 1 at point i give series 1 a base of 3.
  const TNyChartSeries& me = C_.Series(s);
  double base = 0;
  for (std::int32_t k = 0; k < s; ++k) {
    const TNyChartSeries& o = C_.Series(k);
    if (o.Kind == me.Kind && o.RightAxis == me.RightAxis && Stacks(o, Bars))
      base += PointValue(o, static_cast<std::size_t>(i));
  }
  return base;
}

// The same sum taken over every series, s itself included when it stacks. For the example above it
// is 3 + 5 = 8, which the 100 % modes divide by.
double TChartPainter::StackTotal(std::int32_t s, std::int32_t i, bool Bars) const {
  const TNyChartSeries& me = C_.Series(s);
  double total = 0;
  for (std::int32_t k = 0; k < C_.SeriesCount(); ++k) {
    const TNyChartSeries& o = C_.Series(k);
    if (o.Kind == me.Kind && o.RightAxis == me.RightAxis && Stacks(o, Bars))
      total += PointValue(o, static_cast<std::size_t>(i));
  }
  return total;
}

// Only widens Lo and Hi. A 100 % stack reaches at least 0..100. Any other stack adds each point's
// top (base plus value) so the auto range holds the highest and lowest tops.
void TChartPainter::StackedExtent(TNyAxisId Id, double& Lo, double& Hi) const {
  for (std::int32_t s = 0; s < C_.SeriesCount(); ++s) {
    const TNyChartSeries& S = C_.Series(s);
    const bool bars = S.IsBar();
    if (!Stacks(S, bars)) continue;
    // Horizontal bars put their values on the bottom axis; every other stacked series uses its
    // vertical axis.
    const TNyAxisId valueAxis = S.Kind == TNySeriesKind::HorzBar ? TNyAxisId::Bottom : VertAxis(S);
    if (valueAxis != Id) continue;
    if (Stacks100(S, bars)) {
      Lo = std::min(Lo, 0.0);
      Hi = std::max(Hi, 100.0);
      continue;
    }
    for (std::size_t i = 0; i < S.Points.size(); ++i) {
      const double top = StackBase(s, static_cast<std::int32_t>(i), bars) + PointValue(S, i);
      Lo = std::min(Lo, top);
      Hi = std::max(Hi, top);
    }
  }
}

// The smallest distance between the positions of bars of that direction, 1
// when there are fewer than two.
double TChartPainter::BarSpacing(bool Horizontal) const {
  // A set removes duplicate positions, so two series with bars at the same X do not give a spacing
  // of 0. Example: positions 1, 2 and 4 give gaps 1 and 2, so the result is 1.
  std::set<double> at;
  for (std::int32_t s = 0; s < C_.SeriesCount(); ++s) {
    const TNyChartSeries& S = C_.Series(s);
    if (S.Kind != (Horizontal ? TNySeriesKind::HorzBar : TNySeriesKind::Bar)) continue;
    for (const TNyChartPoint& p : S.Points)
      if (Finite(p.X)) at.insert(p.X);
  }
  double best = 0;
  for (auto it = at.begin(); it != at.end() && std::next(it) != at.end(); ++it) {
    const double d = *std::next(it) - *it;
    if (d > 0 && (best == 0 || d < best)) best = d;
  }
  // Also 1 when there is a single position or the gap overflows.
  return best > 0 && Finite(best) ? best : 1;
}

// ---- axes ---------------------------------------------------------------------------------

void TChartPainter::PrepareAxes() {
  // Starts true only if there is at least one series; the first series that is not a pie clears
  // it. Only non-pie series mark axes as used.
  PieOnly_ = C_.SeriesCount() > 0;
  for (std::int32_t s = 0; s < C_.SeriesCount(); ++s) {
    const TNyChartSeries& S = C_.Series(s);
    if (S.Kind == TNySeriesKind::Pie) continue;
    PieOnly_ = false;
    AxisOf(Axes_, TNyAxisId::Bottom).Used = true;
    AxisOf(Axes_, VertAxis(S)).Used = true;
    const bool horz = S.Kind == TNySeriesKind::HorzBar;
    // Horizontal bars swap their roles: their Y values lie along the bottom axis and their X
    // positions along the vertical axis.
    if (horz ? S.YDateTime : S.XDateTime) AxisOf(Axes_, TNyAxisId::Bottom).DateTime = true;
    if (horz ? S.XDateTime : S.YDateTime) AxisOf(Axes_, VertAxis(S)).DateTime = true;
  }
  if (C_.SeriesCount() == 0) {
    // An empty chart shows its empty axes.
    AxisOf(Axes_, TNyAxisId::Left).Used = true;
    AxisOf(Axes_, TNyAxisId::Bottom).Used = true;
  }
  for (TAxisInfo& a : Axes_) {
    if (!a.Used) continue;
    const TNyChartAxis& axis = C_.Axis(a.Id);
    // The model's range is the starting point. When an end is automatic, the stacked totals can
    // only widen that end.
    TNyChartRange r = C_.ResolvedRange(a.Id);
    double lo = r.Min, hi = r.Max;
    if (axis.AutoMin || axis.AutoMax) {
      double slo = lo, shi = hi;
      StackedExtent(a.Id, slo, shi);
      if (axis.AutoMin) lo = std::min(lo, slo);
      if (axis.AutoMax) hi = std::max(hi, shi);
    }
    // Bars stand in the middle of their slot: half a slot more on each side
    // of the axis that carries their positions. Whole positions keep whole
    // labels there.
    bool wholeBars = false;
    for (bool horizontal : {false, true}) {
      // Vertical bars carry their positions on the bottom axis, and horizontal bars carry theirs
      // on the vertical axis they belong to.
      const bool carries = horizontal ? a.Id != TNyAxisId::Bottom : a.Id == TNyAxisId::Bottom;
      bool has = false;
      for (std::int32_t s = 0; s < C_.SeriesCount(); ++s) {
        const TNyChartSeries& S = C_.Series(s);
        if (S.Kind == (horizontal ? TNySeriesKind::HorzBar : TNySeriesKind::Bar) && !S.Points.empty() &&
            (!horizontal || VertAxis(S) == a.Id))
          has = true;
      }
      if (has && carries) {
        // One bar with a fractional position anywhere (of either direction) turns off the
        // whole-number labels.
        wholeBars = true;
        for (std::int32_t s = 0; s < C_.SeriesCount(); ++s)
          if (C_.Series(s).IsBar())
            for (const TNyChartPoint& p : C_.Series(s).Points)
              if (Finite(p.X) && std::floor(p.X) != p.X) wholeBars = false;
        // Example: bars at 1..5 with spacing 1 widen an automatic range of 1..5 to 0.5..5.5, so
        // the outer bars are not cut at the edge.
        const double half = BarSpacing(horizontal) / 2;
        if (axis.AutoMin) lo -= half;
        if (axis.AutoMax) hi += half;
      }
    }
    // Gantt rows: half a row more above and below.
    for (std::int32_t s = 0; s < C_.SeriesCount(); ++s)
      if (C_.Series(s).Kind == TNySeriesKind::Gantt && a.Id == VertAxis(C_.Series(s)) && !C_.Series(s).Points.empty()) {
        // Rows are drawn centred on their Y value, so this keeps the top and bottom rows whole. A
        // second Gantt series on the same axis does not pad again.
        if (axis.AutoMin) lo -= 0.5;
        if (axis.AutoMax) hi += 0.5;
        break;
      }
    // The checks run in this order to make Max greater than Min and finite in all cases.
    // Non-finite ends become 0..1, reversed ends are swapped, equal ends get a width of 1, and a
    // width that overflows becomes ±1e300.
    if (!Finite(lo) || !Finite(hi)) lo = 0, hi = 1;
    if (hi < lo) std::swap(lo, hi);
    if (hi == lo) hi = lo + 1;
    if (!Finite(hi - lo)) lo = -1e300, hi = 1e300;
    a.Min = lo;
    a.Max = hi;
    // The labels: the model's ticks over the range as drawn.
    const double increment = axis.Increment == 0 && wholeBars && hi - lo <= 1000 ? 1.0 : axis.Increment;
    a.Ticks = TNyChart::TicksFor(lo, hi, increment);
    if (increment != axis.Increment && a.Ticks.size() > 12) a.Ticks = TNyChart::TicksFor(lo, hi, axis.Increment);
    // Keeps at most kMaxAxisTicks + 1 values, so the labels stay bounded whatever the increment
    // is.
    if (a.Ticks.size() > static_cast<std::size_t>(kMaxAxisTicks) + 1) a.Ticks.resize(kMaxAxisTicks + 1);
    // The step between the first two ticks decides the date format. With a single tick, the whole
    // span is used instead.
    const double step = a.Ticks.size() > 1 ? a.Ticks[1] - a.Ticks[0] : hi - lo;
    if (axis.LabelStyle != "talNone")
      for (double v : a.Ticks)
        a.Labels.emplace_back(v, a.DateTime ? DateText(axis.DateTimeFormat, v, step) : ValueText(v));
    // Texts of the points instead of values: the bottom axis of labelled
    // points (talText, talMark, or talAuto when the first series on it has
    // labels), and the rows of Gantt bars.
    for (std::int32_t s = 0; s < C_.SeriesCount(); ++s) {
      const TNyChartSeries& S = C_.Series(s);
      if (S.Kind == TNySeriesKind::Pie) continue;
      const bool gantt = S.Kind == TNySeriesKind::Gantt;
      const bool horz = S.Kind == TNySeriesKind::HorzBar;
      const TNyAxisId posAxis = gantt || horz ? VertAxis(S) : TNyAxisId::Bottom;
      if (posAxis != a.Id) continue;
      const bool labelled = std::any_of(S.Points.begin(), S.Points.end(), [](const auto& p) { return !p.Label.empty(); });
      const std::string& style = axis.LabelStyle;
      const bool wantText = style == "talText" || style == "talMark" || (style == "talAuto" && labelled);
      if (wantText)
        for (const TNyChartPoint& p : S.Points) {
          const double at = gantt ? p.Y : p.X;
          if (Finite(at) && !p.Label.empty()) a.TextLabels.emplace_back(at, p.Label);
        }
      break;  // the first series on the axis decides
    }
    // Point texts replace the value labels entirely. With text labels, DrawAxes also skips the
    // major tick marks.
    if (!a.TextLabels.empty()) a.Labels = a.TextLabels;
  }
}

void TChartPainter::DrawTitle(QRect& R) {
  // Each line is drawn from the top of R downwards, centred unless TitleLeft is set. Then the top
  // of R moves below the last line plus 4 pixels, so the later steps only lay out the rest.
  if (!C_.TitleVisible || C_.TitleLines.empty()) return;
  QFont f = ChartFont(8, C_.TitleBold);
  P_.setFont(f);
  P_.setPen(Pal_.Line(C_.TitleColor));
  const QFontMetrics fm(f);
  int y = R.top();
  for (const std::string& line : C_.TitleLines) {
    const QString text = ToQt(line);
    const int w = fm.horizontalAdvance(text);
    const int x = C_.TitleLeft ? R.left() : R.left() + (R.width() - w) / 2;
    P_.drawText(x, y + fm.ascent(), text);
    y += fm.height();
  }
  R.setTop(y + 4);
}

void TChartPainter::PlaceLegend(QRect& R) {
  if (!C_.LegendVisible) return;
  LegendRows_ = C_.LegendRows();
  if (LegendRows_.empty()) return;
  const QFontMetrics fm(ChartFont(8));
  int textW = 0;
  for (const TNyLegendRow& row : LegendRows_) textW = std::max(textW, fm.horizontalAdvance(ToQt(row.Text)));
  LegendRowHeight_ = std::max(fm.height(), 12) + 2;
  const int rows = static_cast<int>(LegendRows_.size());
  // A 4-pixel inset, a 14-pixel swatch, a 4-pixel gap, the widest text, and 6 pixels at the right.
  // For example, a widest text of 60 gives a legend 88 pixels wide.
  const int w = 4 + 14 + 4 + textW + 6;
  // The legend is never taller than what is left of R. DrawLegend clips to this box, so rows past
  // it are cut off.
  const int h = std::min(rows * LegendRowHeight_, std::max(0, R.height()));
  const int right = R.right() + 1 - std::max(0, C_.LegendHorizMargin);
  Layout_.HasLegend = true;
  Layout_.Legend = {right - w, R.top(), right, R.top() + h};
  // Without LegendResizeChart, R keeps its width and the legend is drawn over the plot. Because
  // DrawLegend runs last, it then covers any series beneath it.
  if (C_.LegendResizeChart) R.setRight(Layout_.Legend.Left - 8);
}

void TChartPainter::DrawLegend() {
  if (!Layout_.HasLegend) return;
  const TNyChartRect& L = Layout_.Legend;
  P_.setPen(Pal_.Line(kBlack));
  P_.setBrush(Pal_.Fill(kWhite));
  P_.drawRect(L.Left, L.Top, L.Width() - 1, L.Height() - 1);
  const QFont f = ChartFont(8);
  P_.setFont(f);
  const QFontMetrics fm(f);
  P_.setClipRect(L.Left, L.Top, L.Width(), L.Height());
  int y = L.Top;
  for (const TNyLegendRow& row : LegendRows_) {
    P_.setPen(Pal_.Line(kBlack));
    // In monochrome, every swatch gets the same black and white pattern instead of the series
    // colour.
    P_.setBrush(Pal_.Mono ? QBrush(QColor(0, 0, 0), Qt::Dense4Pattern) : QBrush(Pal_.Fill(row.Color)));
    P_.drawRect(L.Left + 4, y + (LegendRowHeight_ - 8) / 2, 13, 8);
    P_.drawText(L.Left + 4 + 14 + 4, y + (LegendRowHeight_ - fm.height()) / 2 + fm.ascent(), ToQt(row.Text));
    y += LegendRowHeight_;
  }
  P_.setClipping(false);
}

void TChartPainter::DrawAxes() {
  const int d = Depth_;
  // Walls: the back wall, and in 3D the left wall and the floor.
  P_.setPen(Pal_.Line(0x808080));
  P_.setBrush(Qt::NoBrush);
  // The back wall sits Depth_ to the right and above the front of the plot. When Depth_ is 0 it is
  // the plot itself and no wall is drawn.
  const QRect back = Plot_.translated(d, -d);
  if (d > 0) {
    P_.drawRect(back);
    P_.drawLine(Plot_.topLeft(), back.topLeft());
    P_.drawLine(Plot_.bottomLeft(), back.bottomLeft());
    P_.drawLine(Plot_.bottomRight(), back.bottomRight());
  }
  auto axisFont = [&](TNyAxisId Id) { return ChartFont(C_.Axis(Id).FontSize); };
  for (const TAxisInfo& a : Axes_) {
    if (!a.Used) continue;
    const TNyChartAxis& axis = C_.Axis(a.Id);
    const TAxisMap& m = MapOf(a.Id);
    const bool vertical = a.Id != TNyAxisId::Bottom;
    // Grid lines on the back wall at the labelled values.
    P_.setPen(QPen(Pal_.Mono ? QColor(0, 0, 0) : QColor(0xC0, 0xC0, 0xC0), 1, Qt::DotLine));
    for (double v : a.Ticks) {
      const int p = Px(m.Pos(v));
      // Grid lines move with the back wall, so in 3D they lie behind the series.
      if (vertical) P_.drawLine(back.left(), p - d, back.right(), p - d);
      else P_.drawLine(p + d, back.top(), p + d, back.bottom());
    }
    if (!axis.Visible) continue;
    P_.setPen(Pal_.Line(kBlack));
    // The right axis stands at the back wall, one pixel past the plot plus the depth. The bottom
    // axis is one pixel below the plot.
    const int base = a.Id == TNyAxisId::Left ? Plot_.left() : a.Id == TNyAxisId::Right ? Plot_.right() + 1 + d
                                                                                       : Plot_.bottom() + 1;
    // The right axis is also raised by the depth to match the back wall.
    if (vertical) P_.drawLine(base, Plot_.top() - (a.Id == TNyAxisId::Right ? d : 0), base,
                              Plot_.bottom() - (a.Id == TNyAxisId::Right ? d : 0));
    else P_.drawLine(Plot_.left(), base, Plot_.right(), base);
    const int out = a.Id == TNyAxisId::Right ? 1 : -1;  // the labels' side
    const int shift = a.Id == TNyAxisId::Right ? -d : 0;
    // Minor ticks between the labelled values, at most a few thousand.
    const int minors = std::clamp(axis.MinorTickCount, 0, 100);
    int drawn = 0;
    // Example: ticks 0 and 10 with 4 minor ticks give marks at 2, 4, 6 and 8. The count is checked
    // once per interval, so at most one more interval of up to 100 marks is drawn past 5000.
    for (std::size_t k = 0; k + 1 < a.Ticks.size() && drawn < 5000; ++k)
      for (int j = 1; j <= minors; ++j, ++drawn) {
        const double v = a.Ticks[k] + (a.Ticks[k + 1] - a.Ticks[k]) * j / (minors + 1);
        const int p = Px(m.Pos(v));
        if (vertical) P_.drawLine(base, p + shift, base + out * 2, p + shift);
        else P_.drawLine(p, base, p, base + 2);
      }
    const QFont f = axisFont(a.Id);
    P_.setFont(f);
    const QFontMetrics fm(f);
    // Labels that would overlap the one before are left out.
    int lastEnd = std::numeric_limits<int>::min();  // across: the last label's right end
    int lastTop = std::numeric_limits<int>::max();  // upwards: the last label's top
    for (std::size_t k = 0; k < a.Labels.size(); ++k) {
      const int p = Px(m.Pos(a.Labels[k].first));
      if (a.TextLabels.empty()) {
        if (vertical) P_.drawLine(base, p + shift, base + out * 4, p + shift);
        else P_.drawLine(p, base, p, base + 4);
      }
      const QString text = ToQt(a.Labels[k].second);
      if (vertical) {
        const int top = p + shift - fm.height() / 2;
        // A vertical label is skipped when its bottom would reach below the top of the last
        // vertical label drawn.
        if (top + fm.height() > lastTop) continue;
        const int w = fm.horizontalAdvance(text);
        const int x = a.Id == TNyAxisId::Right ? base + 6 : base - 6 - w;
        P_.drawText(x, top + fm.ascent(), text);
        lastTop = top;
      } else {
        const int w = fm.horizontalAdvance(text);
        const int left = p - w / 2;
        // Example: a label 30 pixels wide at 100 starts at 85 and sets lastEnd to 119. The next
        // label, 30 wide at 110, would start at 95, so it is skipped.
        if (left < lastEnd) continue;
        P_.drawText(left, base + 6 + fm.ascent(), text);
        lastEnd = left + w + 4;
      }
    }
    if (!axis.Title.empty()) {
      const QString title = ToQt(axis.Title);
      const int w = fm.horizontalAdvance(title);
      if (vertical) {
        P_.save();
        // The title is placed just outside the label column; for the left axis that is plus the
        // descent, for the right axis plus the ascent.
        const int x = a.Id == TNyAxisId::Left ? Plot_.left() - 6 - LabelWidth(a, fm, axis.LabelSize) - 4 - fm.descent()
                                              : Plot_.right() + d + 6 + LabelWidth(a, fm, axis.LabelSize) + 4 + fm.ascent();
        P_.translate(x, Plot_.center().y() + w / 2);
        // The left title reads upwards. The right title reads downwards, and is moved back by its
        // width so it stays centred.
        P_.rotate(a.Id == TNyAxisId::Left ? -90 : 90);
        if (a.Id == TNyAxisId::Right) P_.translate(-w, 0);
        P_.drawText(0, 0, title);
        P_.restore();
      } else {
        // Below the labels, in the band that Paint reserved for the bottom axis.
        P_.drawText(Plot_.center().x() - w / 2, Plot_.bottom() + 1 + 6 + fm.height() + 2 + fm.ascent(), title);
      }
    }
  }
}

// ---- series ------------------------------------------------------------------------------

void TChartPainter::DrawPointer(const TNyChartSeries& S, std::uint32_t Colour, int X, int Y) {
  // Width and Height are half sizes clamped to 1..50: an ellipse gets them as its radii, and the
  // default square is 2w by 2h.
  const int w = std::clamp(S.Pointer.Width, 1, 50), h = std::clamp(S.Pointer.Height, 1, 50);
  P_.setPen(Pal_.Line(kBlack));
  P_.setBrush(Pal_.Fill(Colour));
  const std::string& st = S.Pointer.Style;
  if (st == "psCircle") {
    P_.drawEllipse(QPoint(X, Y), w, h);
  } else if (st == "psTriangle" || st == "psDownTriangle") {
    // psTriangle points up (the tip at Y - h) and psDownTriangle points down. The base is on the
    // other side at the full width.
    const int dy = st == "psTriangle" ? -h : h;
    const QPoint tri[] = {{X, Y + dy}, {X + w, Y - dy}, {X - w, Y - dy}};
    P_.drawPolygon(tri, 3);
  } else if (st == "psDiamond") {
    const QPoint dia[] = {{X, Y - h}, {X + w, Y}, {X, Y + h}, {X - w, Y}};
    P_.drawPolygon(dia, 4);
  } else if (st == "psCross" || st == "psDiagCross" || st == "psStar") {
    // Cross, star and dot styles draw in the point's colour. The filled shapes have a black
    // outline.
    P_.setPen(Pal_.Line(Colour));
    if (st != "psDiagCross") {
      P_.drawLine(X - w, Y, X + w, Y);
      P_.drawLine(X, Y - h, X, Y + h);
    }
    if (st != "psCross") {
      P_.drawLine(X - w, Y - h, X + w, Y + h);
      P_.drawLine(X - w, Y + h, X + w, Y - h);
    }
  } else if (st == "psSmallDot") {
    P_.setPen(Pal_.Line(Colour));
    P_.drawPoint(X, Y);
  } else {
    P_.drawRect(X - w, Y - h, 2 * w, 2 * h);
  }
}

std::string TChartPainter::MarkText(std::int32_t s, std::int32_t i) const {
  const TNyChartSeries& S = C_.Series(s);
  const TNyChartPoint& p = S.Points[static_cast<std::size_t>(i)];
  double total = 0;
  // Percentages are taken from the sum of the absolute values of this series alone. Example:
  // values 1 and 3 give a total of 4, so the point 3 shows "75 %".
  for (const TNyChartPoint& q : S.Points)
    if (Finite(q.Y)) total += std::abs(q.Y);
  const std::string value = S.YDateTime ? DateText("", p.Y, 1) : ValueText(p.Y);
  const std::string percent = FormatFloat("##0.##", total == 0 ? 0 : std::abs(p.Y) * 100 / total) + " %";
  // A point without its own label shows its value.
  const std::string label = p.Label.empty() ? value : p.Label;
  const std::string& st = S.Marks.Style;
  if (st == "smsValue") return value;
  if (st == "smsPercent") return percent;
  if (st == "smsLabelPercent") return label + " " + percent;
  if (st == "smsLabelValue") return label + " " + value;
  if (st == "smsPercentTotal") return percent + " of " + ValueText(total);
  if (st == "smsLabelPercentTotal") return label + " " + percent + " of " + ValueText(total);
  if (st == "smsXValue") return S.XDateTime ? DateText("", p.X, 1) : ValueText(p.X);
  return label;  // smsLabel, smsLegend
}

void TChartPainter::DrawMark(std::int32_t s, std::int32_t i, int X, int Y) {
  const TNyChartSeries& S = C_.Series(s);
  if (!S.Marks.Visible) return;
  std::string text = MarkText(s, i);
  // The graph can replace the text before it is drawn; an empty result draws no mark.
  if (G_) G_->GraphMarkText(s, i, text);
  if (text.empty()) return;
  const QFont f = ChartFont(8);
  P_.setFont(f);
  const QFontMetrics fm(f);
  const QString q = ToQt(text);
  const int w = fm.horizontalAdvance(q) + 6, h = fm.height() + 2;
  // The box sits centred above the point, on a 6-pixel leader line that goes up from the point.
  const QRect box(X - w / 2, Y - 6 - h, w, h);
  P_.setPen(Pal_.Line(kBlack));
  P_.drawLine(X, Y, X, Y - 6);
  P_.setBrush(Pal_.Fill(S.Marks.BackColor));
  P_.drawRect(box.adjusted(0, 0, -1, -1));
  P_.drawText(box.left() + 3, box.top() + 1 + fm.ascent(), q);
}

QPen SeriesPen(const TPalette& Pal, const TNyChartSeries& S, std::uint32_t Colour) {
  QPen pen(Pal.Line(Colour), std::clamp(S.PenWidth, 1, 50));
  const std::string& st = S.PenStyle;
  // Any style name not listed here draws a solid line.
  pen.setStyle(st == "psDash"         ? Qt::DashLine
               : st == "psDot"        ? Qt::DotLine
               : st == "psDashDot"    ? Qt::DashDotLine
               : st == "psDashDotDot" ? Qt::DashDotDotLine
               : st == "psClear"      ? Qt::NoPen
                                      : Qt::SolidLine);
  return pen;
}

void TChartPainter::DrawLine(std::int32_t s) {
  const TNyChartSeries& S = C_.Series(s);
  const TAxisMap& ym = MapOf(VertAxis(S));
  const std::uint32_t colour = C_.SeriesDrawColor(s);
  std::vector<QPoint> at(S.Points.size());
  std::vector<bool> ok(S.Points.size());
  std::size_t count = 0;
  for (std::size_t i = 0; i < S.Points.size(); ++i) {
    const TNyChartPoint& p = S.Points[i];
    // Positions are worked out once and reused for the line, the pointers and the marks. A point
    // that is not finite is skipped everywhere.
    ok[i] = Finite(p.X) && Finite(p.Y);
    if (!ok[i]) continue;
    at[i] = QPoint(Px(Bottom_.Pos(p.X)), Px(ym.Pos(p.Y)));
    ++count;
  }
  // Point series draw no connecting line.
  if (S.Kind != TNySeriesKind::Point) {
    P_.setPen(SeriesPen(Pal_, S, colour));
    P_.setBrush(Qt::NoBrush);
    std::vector<QPoint> run;
    auto flush = [&] {
      if (run.size() >= 2) P_.drawPolyline(run.data(), static_cast<int>(run.size()));
      run.clear();
    };
    for (std::size_t i = 0; i < at.size(); ++i) {
      if (!ok[i]) {
        flush();  // a value left out breaks the line
        continue;
      }
      // Stairs insert a corner at the new X and the previous height. The line goes across first,
      // then up or down.
      if (S.Stairs && !run.empty()) run.emplace_back(at[i].x(), run.back().y());
      // Consecutive points on the same pixel are added once.
      if (run.empty() || run.back() != at[i]) run.push_back(at[i]);
    }
    flush();
  }
  // A single visible point would otherwise draw nothing, having no line segment and no pointer.
  const bool lone = count == 1 && S.DrawSinglePoint && !S.Pointer.Visible;
  for (std::size_t i = 0; i < at.size(); ++i) {
    if (!ok[i]) continue;
    const int x = at[i].x(), y = at[i].y();
    const std::uint32_t c = C_.PointDrawColor(s, static_cast<std::int32_t>(i));
    if (S.Pointer.Visible) {
      DrawPointer(S, c, x, y);
      // The hit box is at least 2 pixels each way even when the pointer is smaller. Without a
      // pointer it is a 7 by 7 box.
      const int w = std::clamp(S.Pointer.Width, 2, 50), h = std::clamp(S.Pointer.Height, 2, 50);
      AddHit(s, static_cast<std::int32_t>(i), x - w, y - h, x + w, y + h);
    } else {
      if (lone) P_.fillRect(x - 1, y - 1, 3, 3, Pal_.Line(c));
      AddHit(s, static_cast<std::int32_t>(i), x - 3, y - 3, x + 3, y + 3);
    }
  }
  // Marks are drawn only after all lines and pointers, so they stay on top of them.
  for (std::size_t i = 0; i < at.size(); ++i)
    if (ok[i]) DrawMark(s, static_cast<std::int32_t>(i), at[i].x(), at[i].y());
}

void TChartPainter::DrawArea(std::int32_t s) {
  const TNyChartSeries& S = C_.Series(s);
  const TAxisMap& ym = MapOf(VertAxis(S));
  const bool stacked = Stacks(S, false), to100 = stacked && Stacks100(S, false);
  struct Pt {
    int X, Top, Base;
    std::int32_t I;
  };
  // A point that is not finite starts a new run, so the area has a gap there instead of spanning
  // it.
  std::vector<std::vector<Pt>> runs(1);
  for (std::size_t i = 0; i < S.Points.size(); ++i) {
    const TNyChartPoint& p = S.Points[i];
    if (!Finite(p.X) || !Finite(p.Y)) {
      if (!runs.back().empty()) runs.emplace_back();
      continue;
    }
    // An area that does not stack fills down to the bottom of its axis range.
    double lo = ym.Min, hi = p.Y;
    if (stacked) {
      lo = StackBase(s, static_cast<std::int32_t>(i), false);
      hi = lo + p.Y;
      if (to100) {
        const double total = StackTotal(s, static_cast<std::int32_t>(i), false);
        // A point whose stack sums to 0 is left out of its run without breaking it.
        if (total == 0) continue;
        // Example: a base of 3, a value of 5 and a total of 8 give a band from 37.5 to 100.
        lo = lo * 100 / total;
        hi = hi * 100 / total;
      }
    }
    runs.back().push_back({Px(Bottom_.Pos(p.X)), Px(ym.Pos(hi)), Px(ym.Pos(lo)), static_cast<std::int32_t>(i)});
  }
  const std::uint32_t colour = C_.SeriesDrawColor(s);
  for (const std::vector<Pt>& run : runs) {
    if (run.empty()) continue;
    QPolygon top, base;
    for (std::size_t k = 0; k < run.size(); ++k) {
      if (S.Stairs && k > 0) {
        top << QPoint(run[k].X, run[k - 1].Top);
        base << QPoint(run[k].X, run[k - 1].Base);
      }
      top << QPoint(run[k].X, run[k].Top);
      base << QPoint(run[k].X, run[k].Base);
    }
    QPolygon shape = top;
    // The top edge runs left to right and the base edge is appended in reverse, so together they
    // form one closed outline.
    for (auto it = base.rbegin(); it != base.rend(); ++it) shape << *it;
    P_.setPen(Qt::NoPen);
    P_.setBrush(Pal_.Fill(colour));
    P_.drawPolygon(shape);
    P_.setPen(Pal_.Line(kBlack));
    P_.drawPolyline(top);
    if (S.AreaLines)
      for (const Pt& p : run) P_.drawLine(p.X, p.Top, p.X, p.Base);
    for (const Pt& p : run) {
      if (S.Pointer.Visible) DrawPointer(S, C_.PointDrawColor(s, p.I), p.X, p.Top);
      AddHit(s, p.I, p.X - 3, p.Top - 3, p.X + 3, p.Top + 3);
    }
    for (const Pt& p : run) DrawMark(s, p.I, p.X, p.Top);
  }
}

void TChartPainter::DrawBars(std::int32_t s, int Slot, int Slots) {
  const TNyChartSeries& S = C_.Series(s);
  const bool horizontal = S.Kind == TNySeriesKind::HorzBar;
  const TAxisMap& pos = horizontal ? MapOf(VertAxis(S)) : Bottom_;
  const TAxisMap& val = horizontal ? Bottom_ : MapOf(VertAxis(S));
  const bool stacked = Stacks(S, true), to100 = stacked && Stacks100(S, true);
  // The spacing between bar positions in pixels. 70 % of it is shared by the side-by-side bars,
  // and the rest is left as a gap.
  const double slot = BarSpacing(horizontal) * pos.PerUnit();
  const double total = std::max(1.0, slot * 0.7);
  const double each = std::max(1.0, total / std::max(1, Slots));
  const int d = Depth_;
  for (std::size_t i = 0; i < S.Points.size(); ++i) {
    const TNyChartPoint& p = S.Points[i];
    if (!Finite(p.X) || !Finite(p.Y)) continue;
    double lo = 0, hi = p.Y;
    if (stacked) {
      lo = StackBase(s, static_cast<std::int32_t>(i), true);
      hi = lo + p.Y;
      if (to100) {
        const double sum = StackTotal(s, static_cast<std::int32_t>(i), true);
        if (sum == 0) continue;
        lo = lo * 100 / sum;
        hi = hi * 100 / sum;
      }
    }
    // Across: from the slot's start; along: from the origin to the value.
    const double from = pos.Pos(p.X) + (horizontal ? 1 : -1) * total / 2 + (horizontal ? -1 : 1) * Slot * each;
    const int a0 = Px(from), a1 = Px(from + (horizontal ? -each : each)) + (horizontal ? 1 : -1);
    // Bars that do not stack start at value 0, not at the axis minimum.
    const int v0 = Px(val.Pos(lo)), v1 = Px(val.Pos(hi));
    QRect r = horizontal ? QRect(QPoint(std::min(v0, v1), std::min(a0, a1)), QPoint(std::max(v0, v1), std::max(a0, a1)))
                         : QRect(QPoint(std::min(a0, a1), std::min(v0, v1)), QPoint(std::max(a0, a1), std::max(v0, v1)));
    const std::uint32_t c = C_.PointDrawColor(s, static_cast<std::int32_t>(i));
    P_.setPen(Pal_.Line(kBlack));
    if (d > 0) {
      P_.setBrush(Pal_.Dark(c));
      // The dark top and side faces are drawn before the front. The front then covers their shared
      // edges.
      const QPoint topFace[] = {r.topLeft(), r.topLeft() + QPoint(d, -d), r.topRight() + QPoint(d, -d), r.topRight()};
      const QPoint side[] = {r.topRight(), r.topRight() + QPoint(d, -d), r.bottomRight() + QPoint(d, -d),
                             r.bottomRight()};
      P_.drawPolygon(topFace, 4);
      P_.drawPolygon(side, 4);
    }
    P_.setBrush(Pal_.Fill(c));
    P_.drawRect(r.adjusted(0, 0, -1, -1));
    AddHit(s, static_cast<std::int32_t>(i), r.left(), r.top(), r.right(), r.bottom());
    // Horizontal bars get their mark beyond the right end. Vertical bars get it at the value end,
    // which is the bottom for negative values.
    if (horizontal) DrawMark(s, static_cast<std::int32_t>(i), r.right() + 8, r.center().y() + 6);
    else DrawMark(s, static_cast<std::int32_t>(i), r.center().x(), p.Y < 0 ? r.bottom() : r.top());
  }
}

void TChartPainter::DrawGantt(std::int32_t s) {
  const TNyChartSeries& S = C_.Series(s);
  const TAxisMap& ym = MapOf(VertAxis(S));
  // The bar height comes from the pointer height, clamped to 1..100. Example: h 10 on a row at
  // pixel 50 gives the rows 45..54.
  const int h = std::clamp(S.Pointer.Height, 1, 100);
  const int d = Depth_;
  std::vector<std::optional<QRect>> bars(S.Points.size());
  for (std::size_t i = 0; i < S.Points.size(); ++i) {
    const TNyChartPoint& p = S.Points[i];
    if (!Finite(p.X) || !Finite(p.EndX) || !Finite(p.Y)) continue;
    const int x0 = Px(Bottom_.Pos(p.X)), x1 = Px(Bottom_.Pos(p.EndX)), y = Px(ym.Pos(p.Y));
    const QRect r(QPoint(std::min(x0, x1), y - h / 2), QPoint(std::max(x0, x1), y - h / 2 + h - 1));
    bars[i] = r;
    const std::uint32_t c = C_.PointDrawColor(s, static_cast<std::int32_t>(i));
    P_.setPen(Pal_.Line(kBlack));
    if (d > 0) {
      P_.setBrush(Pal_.Dark(c));
      // The 3D depth is limited to the bar's height.
      const int dd = std::min(d, h);
      const QPoint topFace[] = {r.topLeft(), r.topLeft() + QPoint(dd, -dd), r.topRight() + QPoint(dd, -dd),
                                r.topRight()};
      const QPoint side[] = {r.topRight(), r.topRight() + QPoint(dd, -dd), r.bottomRight() + QPoint(dd, -dd),
                             r.bottomRight()};
      P_.drawPolygon(topFace, 4);
      P_.drawPolygon(side, 4);
    }
    P_.setBrush(Pal_.Fill(c));
    P_.drawRect(r.adjusted(0, 0, -1, -1));
    AddHit(s, static_cast<std::int32_t>(i), r.left(), r.top(), r.right(), r.bottom());
  }
  // The links to the next tasks: from a bar's end to the next one's start.
  P_.setPen(Pal_.Line(kBlack));
  P_.setBrush(Qt::NoBrush);
  for (std::size_t i = 0; i < S.Points.size(); ++i) {
    const std::int32_t t = S.Points[i].NextTask;
    // A link is drawn only when both tasks were drawn and point to different tasks.
    if (!bars[i] || t < 0 || static_cast<std::size_t>(t) >= bars.size() || !bars[static_cast<std::size_t>(t)] ||
        static_cast<std::size_t>(t) == i)
      continue;
    const QRect& a = *bars[i];
    const QRect& b = *bars[static_cast<std::size_t>(t)];
    const int y0 = a.center().y(), y1 = b.center().y();
    // Example: a bar ending at 100 and the next starting at 140 turn at 120. With a gap of 8 or
    // less, the turn is 4 pixels past the end.
    const int xm = b.left() > a.right() + 8 ? (a.right() + b.left()) / 2 : a.right() + 4;
    const QPoint link[] = {{a.right(), y0}, {xm, y0}, {xm, y1}, {b.left(), y1}};
    P_.drawPolyline(link, 4);
  }
  for (std::size_t i = 0; i < S.Points.size(); ++i)
    if (bars[i]) DrawMark(s, static_cast<std::int32_t>(i), bars[i]->center().x(), bars[i]->top());
}

void TChartPainter::DrawPie(std::int32_t s) {
  const TNyChartSeries& S = C_.Series(s);
  double total = 0;
  // Slices are sized by absolute value, so a negative value takes as much room as its magnitude.
  for (const TNyChartPoint& p : S.Points)
    if (Finite(p.Y)) total += std::abs(p.Y);
  if (!(total > 0) || !Finite(total)) return;
  const QFontMetrics fm(ChartFont(8));
  // With marks, room for a mark box is kept around the pie. Without them, there is a 2-pixel
  // border.
  const int margin = S.Marks.Visible ? fm.height() + 12 : 2;
  // The pie's thickness in 3D: a quarter of Chart3DPercent of the smaller side of the plot.
  const int d = C_.View3D ? std::min(Plot_.width(), Plot_.height()) * C_.Chart3DPercent / 400 : 0;
  const int size = std::min(Plot_.width(), Plot_.height() - d) - 2 * margin;
  if (size < 2) return;
  const QRect box(Plot_.center().x() - size / 2, Plot_.top() + (Plot_.height() - d - size) / 2, size, size);
  struct Slice {
    std::int32_t I;
    int Start, Span;  // sixteenths of a degree
  };
  std::vector<Slice> slices;
  double angle = 0;
  for (std::size_t i = 0; i < S.Points.size(); ++i) {
    const double v = S.Points[i].Y;
    if (!Finite(v)) continue;
    // The running angle is rounded and each span is taken as a difference, so the slices close the
    // circle without gaps. Example: values 1 and 3 give spans of 1440 and 4320 sixteenths.
    const int start = static_cast<int>(std::lround(angle * 16));
    angle += std::abs(v) / total * 360;
    slices.push_back({static_cast<std::int32_t>(i), start, static_cast<int>(std::lround(angle * 16)) - start});
  }
  P_.setPen(Pal_.Line(kBlack));
  // The thickness is built from copies moved down from the deepest first, in steps of a quarter of
  // the depth. The top face is drawn last, over them.
  for (int k = d; k > 0; k -= std::max(1, d / 4))
    for (const Slice& sl : slices) {
      P_.setBrush(Pal_.Dark(C_.PointDrawColor(s, sl.I)));
      P_.drawPie(box.translated(0, k), sl.Start, sl.Span);
    }
  for (const Slice& sl : slices) {
    P_.setBrush(Pal_.Fill(C_.PointDrawColor(s, sl.I)));
    P_.drawPie(box, sl.Start, sl.Span);
    TNyChartHitArea a;
    a.Series = s;
    a.Index = sl.I;
    a.Sector = true;
    a.CentreX = box.left() + box.width() / 2.0;
    a.CentreY = box.top() + box.height() / 2.0;
    a.Radius = size / 2.0;
    // Hit areas hold angles in degrees, measured counter-clockwise from three o'clock as QPainter
    // draws them.
    a.StartAngle = sl.Start / 16.0;
    a.SpanAngle = sl.Span / 16.0;
    a.Box = {box.left(), box.top(), box.right() + 1, box.bottom() + 1};
    Layout_.Hits.push_back(a);
  }
  for (const Slice& sl : slices) {
    // The mark goes at the slice's middle angle, half a margin outside the rim. The sine is
    // subtracted because screen Y grows downwards, and the +8 moves the box, drawn above its
    // point, nearer the rim.
    const double mid = (sl.Start + sl.Span / 2.0) / 16 * std::numbers::pi / 180;
    const double r = size / 2.0 + margin / 2.0;
    DrawMark(s, sl.I, Px(box.center().x() + r * std::cos(mid)), Px(box.center().y() - r * std::sin(mid) + 8));
  }
}

void TChartPainter::DrawSeries() {
  // Bar series side by side share the slot of a position.
  int sideBars[2] = {0, 0};
  for (std::int32_t s = 0; s < C_.SeriesCount(); ++s) {
    const TNyChartSeries& S = C_.Series(s);
    // Counted apart for vertical (index 0) and horizontal (index 1) bars. Slots are handed out in
    // series order.
    if (S.IsBar() && S.MultiBar == "mbSide") ++sideBars[S.Kind == TNySeriesKind::HorzBar];
  }
  int slot[2] = {0, 0};
  bool pieDrawn = false;
  for (std::int32_t s = 0; s < C_.SeriesCount(); ++s) {
    const TNyChartSeries& S = C_.Series(s);
    switch (S.Kind) {
      case TNySeriesKind::Line:
      case TNySeriesKind::FastLine:
      case TNySeriesKind::Point:
        DrawLine(s);
        break;
      case TNySeriesKind::Area:
        DrawArea(s);
        break;
      case TNySeriesKind::Bar:
      case TNySeriesKind::HorzBar: {
        const int h = S.Kind == TNySeriesKind::HorzBar;
        if (S.MultiBar == "mbSide") DrawBars(s, slot[h]++, sideBars[h]);
        else DrawBars(s, 0, 1);
        break;
      }
      case TNySeriesKind::Gantt:
        DrawGantt(s);
        break;
      case TNySeriesKind::Pie:
        // One pie fills the chart; others would only cover it.
        if (!pieDrawn && PieOnly_) DrawPie(s);
        // Set even when no pie is drawn, so later pies are skipped as well.
        pieDrawn = true;
        break;
    }
  }
}

TNyChartLayout TChartPainter::Paint() {
  P_.save();
  // Antialiasing stays off, so every drawn pixel is in a chart colour.
  P_.setRenderHint(QPainter::Antialiasing, false);
  P_.setRenderHint(QPainter::TextAntialiasing, false);
  P_.fillRect(0, 0, W_, H_, Pal_.Fill(C_.Color));
  // Margins are percentages clamped to 0..100. Example: a width of 400 with MarginLeft 5 leaves 20
  // pixels.
  auto pc = [](int Size, int Percent) { return Size * std::clamp(Percent, 0, 100) / 100; };
  QRect r(QPoint(pc(W_, C_.MarginLeft), pc(H_, C_.MarginTop)),
          QPoint(W_ - 1 - pc(W_, C_.MarginRight), H_ - 1 - pc(H_, C_.MarginBottom)));
  // The title must run first, because it shrinks r. PrepareAxes must come before the plot is
  // sized, since the label widths decide the side room.
  DrawTitle(r);
  PrepareAxes();
  PlaceLegend(r);
  if (PieOnly_) {
    Plot_ = r;
  } else {
    auto fmOf = [&](TNyAxisId Id) { return QFontMetrics(ChartFont(C_.Axis(Id).FontSize)); };
    auto shown = [&](TNyAxisId Id) { return AxisOf(Axes_, Id).Used && C_.Axis(Id).Visible; };
    auto side = [&](TNyAxisId Id) {
      if (!shown(Id)) return 0;
      const QFontMetrics fm = fmOf(Id);
      return LabelWidth(AxisOf(Axes_, Id), fm, C_.Axis(Id).LabelSize) + 6 +
             (C_.Axis(Id).Title.empty() ? 0 : fm.height() + 4);
    };
    const QFontMetrics fmb = fmOf(TNyAxisId::Bottom);
    const int bottom = shown(TNyAxisId::Bottom)
                           ? 6 + fmb.height() + (C_.BottomAxis.Title.empty() ? 0 : fmb.height() + 4)
                           : 0;
    // The top is lowered by half a label height, so the label at the top of the axis is not cut.
    Plot_ = QRect(QPoint(r.left() + side(TNyAxisId::Left), r.top() + fmOf(TNyAxisId::Left).height() / 2),
                  QPoint(r.right() - side(TNyAxisId::Right), r.bottom() - bottom));
    if (Plot_.width() < 2) Plot_.setWidth(2);
    if (Plot_.height() < 2) Plot_.setHeight(2);
    // Example: a 300 by 200 plot at 50 % gives a depth of 50. The plot then gives that much at its
    // right and top for the back wall.
    Depth_ = C_.View3D ? std::min(Plot_.width(), Plot_.height()) * std::clamp(C_.Chart3DPercent, 0, 100) / 200 : 0;
    Plot_.setRight(Plot_.right() - Depth_);
    Plot_.setTop(Plot_.top() + Depth_);
    auto map = [&](TNyAxisId Id, TAxisMap& M, double P0, double P1) {
      const TAxisInfo& a = AxisOf(Axes_, Id);
      M.Min = a.Min;
      M.Max = a.Max;
      M.P0 = P0;
      M.P1 = P1;
    };
    map(TNyAxisId::Bottom, Bottom_, Plot_.left(), Plot_.right());
    // Vertical axes map Min to the bottom and Max to the top, so values rise upwards.
    map(TNyAxisId::Left, Left_, Plot_.bottom(), Plot_.top());
    map(TNyAxisId::Right, Right_, Plot_.bottom(), Plot_.top());
    DrawAxes();
  }
  Layout_.Plot = {Plot_.left(), Plot_.top(), Plot_.right() + 1, Plot_.bottom() + 1};
  // Series are clipped to the plot together with the back wall. A pie-only chart is clipped to the
  // space left by the title and margins instead.
  P_.setClipRect(QRect(QPoint(Plot_.left(), Plot_.top() - Depth_), QPoint(Plot_.right() + Depth_, Plot_.bottom())));
  if (PieOnly_) P_.setClipRect(r);
  DrawSeries();
  P_.setClipping(false);
  // Drawn after the series, so the legend covers any series beneath it.
  DrawLegend();
  P_.restore();
  return Layout_;
}

void CheckImageSize(const TNyChart& Chart) {
  // Checks the model's own size, before any image or page is set up.
  if (Chart.Width < 1 || Chart.Height < 1 || Chart.Width > kMaxChartImageSide || Chart.Height > kMaxChartImageSide)
    throw Exception("Chart size " + std::to_string(Chart.Width) + " x " + std::to_string(Chart.Height) +
                    " is outside 1.." + std::to_string(kMaxChartImageSide) + " pixels");
}

bool Light(std::uint32_t Rgb) {
  const std::uint32_t r = (Rgb >> 16) & 0xFF, g = (Rgb >> 8) & 0xFF, b = Rgb & 0xFF;
  // A weighted luma test. Example: pure green 0x00FF00 gives 149685, which is light; pure red
  // 0xFF0000 gives 76245, which is dark.
  return r * 299 + g * 587 + b * 114 >= 128 * 1000;
}

}  // namespace

TNyChartLayout PaintChart(QPainter& Painter, const TNyChart& Chart, int Width, int Height, TNyGraph* Graph) {
  // A new painter for each call, so nothing of an earlier drawing is kept.
  TChartPainter painter(Painter, Chart, Width, Height, Graph);
  return painter.Paint();
}

QImage RenderChartImage(const TNyChart& Chart, TNyGraph* Graph) {
  CheckImageSize(Chart);
  QImage image(Chart.Width, Chart.Height, QImage::Format_RGB32);
  // A null image means the pixels could not be allocated.
  if (image.isNull()) throw EOutOfMemory("Out of memory");
  image.fill(Qt::white);
  QPainter p(&image);
  PaintChart(p, Chart, Chart.Width, Chart.Height, Graph);
  return image;
}

TNyBitmap RenderGraphBitmap(TNyGraph& Graph) {
  const QImage image = RenderChartImage(Graph.Chart(), &Graph);
  const bool mono = Graph.Chart().Monochrome;
  TNyBitmap b(image.width(), image.height());
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      // The alpha byte is dropped. In monochrome, each pixel is then thresholded to pure black or
      // white, and every pixel is written fully opaque.
      std::uint32_t rgb = line[x] & 0xFFFFFF;
      if (mono) rgb = Light(rgb) ? 0xFFFFFF : 0;
      b.At(x, y) = 0xFF000000u | rgb;
    }
  }
  return b;
}

void WriteGraphGif(TNyGraph& Graph, const std::string& Path, std::uint32_t TransparentColor) {
  const TNyBitmap bitmap = RenderGraphBitmap(Graph);
  std::uint32_t transparent = TransparentColor;
  // A monochrome image has only black and white: the transparent colour
  // goes through the same threshold (black, 0, marks none).
  if (Graph.Chart().Monochrome)
    transparent = Light(((TransparentColor & 0xFF) << 16) | (TransparentColor & 0xFF00) | ((TransparentColor >> 16) & 0xFF))
                      ? kWhite
                      : kBlack;
  nyStringToFile(Path, SaveGraphicAsGif(bitmap, transparent));
}

void PrintGraph(TNyGraph& Graph, QPrinter& Printer) {
  const TNyChart& chart = Graph.Chart();
  CheckImageSize(chart);
  // The orientation is set before begin, so the page size it gives is in effect.
  Printer.setPageOrientation(chart.Width > chart.Height ? QPageLayout::Landscape : QPageLayout::Portrait);
  QPainter p;
  // begin fails when the printer cannot be opened.
  if (!p.begin(&Printer)) throw Exception("Cannot print the chart");
  const QRect page = p.viewport();
  // One scale for both directions keeps the proportions. Example: an 800 by 600 chart on a 4800 by
  // 3300 page gives min(6, 5.5) = 5.5. The chart is still drawn in its own pixels.
  const double scale = std::min(static_cast<double>(page.width()) / chart.Width,
                                static_cast<double>(page.height()) / chart.Height);
  p.scale(scale, scale);
  PaintChart(p, chart, chart.Width, chart.Height, &Graph);
  p.end();
}

}  // namespace ny
