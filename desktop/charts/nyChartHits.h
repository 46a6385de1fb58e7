// Where a drawn chart put its parts, and what a mouse press at a point of it
// means: a point of a series, a row of the legend, or nothing. The renderer
// fills the layout while it draws; the widget keeps the last one and hands
// presses to GraphMouseDown.
#pragma once

#include <cstdint>
#include <vector>

namespace ny {

class TNyChart;
class TNyGraph;

struct TNyChartRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;  // Right and Bottom outside
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool Contains(int X, int Y) const { return X >= Left && X < Right && Y >= Top && Y < Bottom; }
};

// One clickable part of a series: a box, or a pie slice (angles in degrees,
// counter-clockwise from three o'clock).
struct TNyChartHitArea {
  std::int32_t Series = -1;
  std::int32_t Index = -1;
  TNyChartRect Box;
  bool Sector = false;
  double CentreX = 0, CentreY = 0, Radius = 0, StartAngle = 0, SpanAngle = 0;
  bool Contains(int X, int Y) const;
};

struct TNyChartLayout {
  TNyChartRect Plot;  // the area inside the axes (the pie's box)
  bool HasLegend = false;
  TNyChartRect Legend;
  std::vector<TNyChartHitArea> Hits;  // in drawing order: the last is on top
};

struct TNyChartHit {
  bool Legend = false;
  std::int32_t Series = -1;
  std::int32_t Index = -1;
};

// The legend row a left-button press at Y falls on: (Y - top) div (legend
// height div SeriesCount). -1 without series or when the legend is shorter
// than one pixel per series.
std::int32_t LegendClickRow(const TNyChartRect& Legend, std::int32_t SeriesCount, int Y);

// What lies at (X, Y): the legend first, then the topmost series part.
// Series -1 when nothing does (or a legend press is to be ignored).
TNyChartHit ChartHitTest(const TNyChartLayout& Layout, const TNyChart& Chart, int X, int Y);

// A mouse press at (X, Y) on a graph drawn with Layout. A press on a series
// part raises GraphClick(series, point, X, Y, ...) with any button; a press
// with the left button on the legend raises GraphClick(row, -1, row, Y, ...).
// A double click arrives as one press with IsDouble.
void GraphMouseDown(TNyGraph& Graph, const TNyChartLayout& Layout, int X, int Y, bool LeftButton, bool Shift,
                    bool Control, bool Menu, bool IsDouble);

}  // namespace ny
