// The chart: what one chart shows, as plain data. Series of eight kinds with
// their points, three axes, the legend, the title, margins and the 3D view.
// It draws nothing; a renderer asks it for the resolved axis ranges, the
// ticks and the legend rows (ResolvedRange, AxisTicks, LegendRows).
//
// Colours are $00BBGGRR (red in the low byte); clTeeColor means "automatic":
// a series takes the palette colour of its index, a point its series' colour.
// Enumerations are kept as the identifiers scripts read and write.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace ny {

inline constexpr std::uint32_t clTeeColor = 0x20000000;
inline constexpr int kMaxAxisTicks = 1000;
inline constexpr double kChartNaN = std::numeric_limits<double>::quiet_NaN();

enum class TNySeriesKind { Line, FastLine, Point, Area, Bar, HorzBar, Pie, Gantt };

// The identifiers of the chart's enumerations, in their order; the first is
// what an unknown text gives where a write falls back.
struct TNyChartNames {
  static const std::vector<std::string_view>& MultiBar();     // mbNone ...
  static const std::vector<std::string_view>& MultiArea();    // maNone ...
  static const std::vector<std::string_view>& LegendStyle();  // lsAuto ...
  static const std::vector<std::string_view>& MarksStyle();   // smsValue ...
  static const std::vector<std::string_view>& PenStyle();     // psSolid ...
  static const std::vector<std::string_view>& PointerStyle(); // psRectangle ...
  static const std::vector<std::string_view>& AxisLabelStyle();  // talAuto ...
  // The identifier of List that equals Text without regard to case, else
  // empty.
  static std::string Find(const std::vector<std::string_view>& List, std::string_view Text);
};

struct TNyChartPoint {
  double X = 0;
  double Y = 0;
  double EndX = kChartNaN;  // a Gantt bar's end
  std::int32_t NextTask = -1;  // a Gantt bar's link
  std::string Label;
  std::uint32_t Color = clTeeColor;
};

struct TNyChartMarks {
  bool Visible = false;
  std::string Style = "smsLabel";
  std::uint32_t BackColor = 0x80FFFF;
};

struct TNyChartPointer {
  bool Visible = false;
  std::string Style = "psRectangle";
  std::int32_t Width = 4;
  std::int32_t Height = 4;
};

struct TNyChartSeries {
  explicit TNyChartSeries(TNySeriesKind K);

  TNySeriesKind Kind;
  std::string Title;
  std::uint32_t Color = clTeeColor;
  TNyChartMarks Marks;
  TNyChartPointer Pointer;
  bool XDateTime = false;
  bool YDateTime = false;
  bool RightAxis = false;
  bool Stairs = false;
  bool AreaLines = true;
  // Line, fast line and point series draw a lone point too.
  bool DrawSinglePoint = false;
  std::string MultiBar = "mbSide";
  std::string MultiArea = "maNone";
  std::int32_t PenWidth = 1;
  std::string PenStyle = "psSolid";
  // Points stay in ascending X as they are added (all but Gantt).
  bool XOrdered = true;
  std::vector<TNyChartPoint> Points;

  bool IsBar() const { return Kind == TNySeriesKind::Bar || Kind == TNySeriesKind::HorzBar; }
  // Adds P in X order (after the points with the same X) or at the end;
  // answers its index.
  std::int32_t Add(TNyChartPoint P);
};

struct TNyChartAxis {
  bool Visible = true;
  std::string Title;
  bool AutoMin = true;
  bool AutoMax = true;
  double Min = 0;
  double Max = 0;
  double Increment = 0;  // 0: chosen from the range
  std::int32_t MinorTickCount = 3;
  std::string DateTimeFormat;
  bool ExactDateTime = false;
  std::string LabelStyle = "talAuto";
  std::int32_t LabelSize = 0;
  std::int32_t FontSize = 8;
  bool MultiLineLabels = false;
};

enum class TNyAxisId { Left, Right, Bottom };

struct TNyChartRange {
  double Min = 0;
  double Max = 0;
};

struct TNyLegendRow {
  std::string Text;
  std::uint32_t Color = 0;  // resolved, never clTeeColor
};

class TNyChart {
 public:
  TNyChart();
  TNyChart(const TNyChart&) = delete;
  TNyChart& operator=(const TNyChart&) = delete;

  // ---- the panel ----
  std::int32_t Width = 400;
  std::int32_t Height = 250;
  std::uint32_t Color = 0xF1F2F3;
  bool Monochrome = false;
  std::int32_t MarginLeft = 3, MarginTop = 4, MarginRight = 3, MarginBottom = 4;
  bool View3D = true;
  std::int32_t Chart3DPercent = 15;
  std::string Hint;

  // ---- the title: its lines, left-aligned or centred ----
  std::vector<std::string> TitleLines;
  bool TitleVisible = false;
  bool TitleLeft = false;
  bool TitleBold = false;
  std::uint32_t TitleColor = 0;

  // ---- the legend ----
  bool LegendVisible = false;
  std::string LegendStyle = "lsSeries";
  bool LegendResizeChart = true;
  bool LegendInverted = false;
  std::int32_t LegendHorizMargin = 0;

  TNyChartAxis LeftAxis, RightAxis, BottomAxis;
  TNyChartAxis& Axis(TNyAxisId Id);
  const TNyChartAxis& Axis(TNyAxisId Id) const;

  // ---- series ----
  std::int32_t SeriesCount() const { return static_cast<std::int32_t>(Series_.size()); }
  bool ValidSeries(std::int32_t s) const { return s >= 0 && s < SeriesCount(); }
  TNyChartSeries& Series(std::int32_t s) { return Series_.at(static_cast<std::size_t>(s)); }
  const TNyChartSeries& Series(std::int32_t s) const { return Series_.at(static_cast<std::size_t>(s)); }
  TNyChartSeries& AddSeries(TNySeriesKind Kind);
  void RemoveSeries(std::int32_t s);

  // ---- what a renderer asks ----
  // The automatic colour number i.
  static std::uint32_t PaletteColor(std::int32_t i);
  // The colour a series is drawn in: its own, or the palette's for its
  // index when automatic.
  std::uint32_t SeriesDrawColor(std::int32_t s) const;
  // A point's colour: its own, else its series' draw colour (a pie slice:
  // the palette's for its index).
  std::uint32_t PointDrawColor(std::int32_t s, std::int32_t i) const;
  // The axis's range: a fixed end as set, an automatic end from the finite
  // values of the series on that axis (bars from 0; Gantt bars to their end).
  // An axis without values spans 0..0.
  TNyChartRange ResolvedRange(TNyAxisId Id) const;
  // The labelled values of the axis from its range: every Increment (or a
  // step of 1, 2 or 5 times a power of ten giving at most ten labels); a
  // range without width is taken as one unit wide. At most kMaxAxisTicks + 1
  // labels; a range without a finite step gives its finite ends.
  std::vector<double> AxisTicks(TNyAxisId Id) const;
  // The same for any range (a renderer's widened one) and increment.
  static std::vector<double> TicksFor(double Min, double Max, double Increment);
  // The legend's rows: a row per series (style "lsSeries", or "lsAuto" with
  // more than one series), a row per value of the first series ("lsValues",
  // or "lsAuto" with one), or a row per series with its last value
  // ("lsLastValues"). Inverted reverses them.
  std::vector<TNyLegendRow> LegendRows() const;

 private:
  std::vector<TNyChartSeries> Series_;
};

}  // namespace ny
