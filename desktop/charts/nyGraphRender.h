// The chart renderer: draws a chart model with QPainter, for images (GIF),
// the graph widget and printing alike, and records where it put the parts
// that a click can hit. Nothing is antialiased, so that a GIF keeps the
// chart's own colours (and its background stays one colour).
//
// Values that are NaN or infinite are left out; an axis draws at most
// kMaxAxisTicks labels whatever its increment.
#pragma once

#include <cstdint>
#include <string>

#include "desktop/charts/nyChartHits.h"

class QPainter;
class QPrinter;
class QImage;

namespace ny {

class TNyChart;
class TNyGraph;
struct TNyBitmap;

// The largest chart side an image is made for.
inline constexpr int kMaxChartImageSide = 8192;

// Draws Chart into the rectangle (0, 0, Width, Height) of Painter. Mark
// texts are offered to Graph (GraphMarkText) when it is given.
TNyChartLayout PaintChart(QPainter& Painter, const TNyChart& Chart, int Width, int Height, TNyGraph* Graph);

// The chart at its Width x Height; "Chart size W x H is outside 1..8192
// pixels" beyond.
QImage RenderChartImage(const TNyChart& Chart, TNyGraph* Graph);
// The same as a bitmap; a monochrome chart gives only black and white.
TNyBitmap RenderGraphBitmap(TNyGraph& Graph);
// SaveToGif's renderer: the bitmap written as a GIF at Path (beside, then
// renamed) with TransparentColor transparent.
void WriteGraphGif(TNyGraph& Graph, const std::string& Path, std::uint32_t TransparentColor);

// Prints the chart on one page: portrait unless it is wider than high,
// scaled to the page keeping its proportions.
void PrintGraph(TNyGraph& Graph, QPrinter& Printer);

}  // namespace ny
