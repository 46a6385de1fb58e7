/*
 * Decides what a mouse press hits on a drawn chart, using the hit areas the renderer recorded, and
 * passes the result on as a graph click. GraphMouseDown calls ChartHitTest, which checks the
 * legend box before any series part and walks the hit areas from last to first, so the part drawn
 * on top wins.
 */
#include "desktop/charts/nyChartHits.h"

#include <cmath>
#include <numbers>

#include "desktop/charts/nyCharts.h"
#include "desktop/charts/nyGraphs.h"

namespace ny {

bool TNyChartHitArea::Contains(int X, int Y) const {
  if (!Sector) return Box.Contains(X, Y);
  // Measured from the pixel's centre, with Y flipped so angles grow counter-clockwise like the
  // slice angles.
  const double dx = X + 0.5 - CentreX, dy = CentreY - (Y + 0.5);
  if (dx * dx + dy * dy > Radius * Radius) return false;
  double angle = std::atan2(dy, dx) * 180 / std::numbers::pi;
  double from = std::fmod(StartAngle, 360.0);
  if (from < 0) from += 360;
  // StartAngle is brought into [0, 360) and atan2's result is lifted past it, so a slice crossing
  // three o'clock works: with start 350 and span 20, a point at 5 degrees becomes 365, and 15 <=
  // 20 hits.
  if (angle < from) angle += 360;
  return angle - from <= SpanAngle;
}

std::int32_t LegendClickRow(const TNyChartRect& Legend, std::int32_t SeriesCount, int Y) {
  if (SeriesCount <= 0) return -1;
  const int rowHeight = Legend.Height() / SeriesCount;
  if (rowHeight <= 0) return -1;
  // Integer division: a legend 100 high with 3 series has rows 33 high, so Y 70 below the top
  // gives row 2.
  return (Y - Legend.Top) / rowHeight;
}

TNyChartHit ChartHitTest(const TNyChartLayout& Layout, const TNyChart& Chart, int X, int Y) {
  TNyChartHit hit;
  if (Layout.HasLegend && Layout.Legend.Contains(X, Y)) {
    hit.Legend = true;
    hit.Series = LegendClickRow(Layout.Legend, Chart.SeriesCount(), Y);
    return hit;
  }
  for (auto it = Layout.Hits.rbegin(); it != Layout.Hits.rend(); ++it)
    if (it->Contains(X, Y)) {
      hit.Series = it->Series;
      hit.Index = it->Index;
      break;
    }
  return hit;
}

void GraphMouseDown(TNyGraph& Graph, const TNyChartLayout& Layout, int X, int Y, bool LeftButton, bool Shift,
                    bool Control, bool Menu, bool IsDouble) {
  const TNyChartHit hit = ChartHitTest(Layout, Graph.Chart(), X, Y);
  // Nothing was hit, or the press was on the legend with no row.
  if (hit.Series < 0) return;
  if (hit.Legend) {
    if (LeftButton) Graph.GraphClick(hit.Series, -1, hit.Series, Y, Shift, Control, Menu, IsDouble);
    return;
  }
  Graph.GraphClick(hit.Series, hit.Index, X, Y, Shift, Control, Menu, IsDouble);
}

}  // namespace ny
