// TNyGraph: the script object around one chart (script unit NyGraph). It
// adds series by type name, takes points one by one or builds whole series
// from a graph definition and a data document (LoadFromDoc), normalises a
// series between its low and high norm onto 0..1, and hands chart clicks and
// mark texts to script handlers. The chart itself is the plain model of
// nyCharts; drawing it (SaveToGif, MakeTempImgTag) is the renderer's, which
// the desktop installs (SetGraphRenderer).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/nyObjects.h"
#include "desktop/charts/nyCharts.h"
#include "platform/core/Event.h"

namespace ny {

class TNyDocument;
class TNyGraph;

using TNyGraphClick = Event<void(TObject* Sender, std::int32_t Series, std::int32_t Index, std::int32_t X,
                                 std::int32_t Y, bool Shift, bool Control, bool Menu, bool IsDouble)>;
using TNyGraphMarkText = Event<std::string(TObject* Sender, std::int32_t Series, std::int32_t Index)>;

// Writes the chart as a GIF file at Path with TransparentColor as the
// transparent colour.
using TNyGraphGifWriter = std::function<void(TNyGraph& Graph, const std::string& Path, std::uint32_t TransparentColor)>;
void SetGraphRenderer(TNyGraphGifWriter Writer);

class TNyGraph : public TNyObject {
  NY_OBJECT(TNyGraph)
 public:
  explicit TNyGraph(TComponent* AOwner);

  static void RegisterDeclarations(const TNyClassInfo& Class);
  static std::string RequiredUnits() { return "NyObject,NyDocument"; }

  TNyChart& Chart() { return Chart_; }
  const TNyChart& Chart() const { return Chart_; }

  // ---- published ----
  std::string GetCaption() const;
  void SetCaption(const std::string& Value);
  bool GetMonochrome() const { return Chart_.Monochrome; }
  void SetMonochrome(bool V) { Chart_.Monochrome = V; }
  std::uint32_t GetColor() const { return Chart_.Color; }
  // Above $7FFFFFFF raises ERangeError.
  void SetColor(std::uint32_t V);
  std::int32_t GetWidth() const { return Chart_.Width; }
  void SetWidth(std::int32_t V) { Chart_.Width = V; }
  std::int32_t GetHeight() const { return Chart_.Height; }
  void SetHeight(std::int32_t V) { Chart_.Height = V; }
  std::int32_t GetLeftMargin() const { return Chart_.MarginLeft; }
  void SetLeftMargin(std::int32_t V) { Chart_.MarginLeft = V; }
  std::int32_t GetTopMargin() const { return Chart_.MarginTop; }
  void SetTopMargin(std::int32_t V) { Chart_.MarginTop = V; }
  std::int32_t GetRightMargin() const { return Chart_.MarginRight; }
  void SetRightMargin(std::int32_t V) { Chart_.MarginRight = V; }
  std::int32_t GetBottomMargin() const { return Chart_.MarginBottom; }
  void SetBottomMargin(std::int32_t V) { Chart_.MarginBottom = V; }
  // 0 flat, else the 3D percent; writing clamps to 0..100.
  std::int32_t GetChart3d() const { return Chart_.View3D ? Chart_.Chart3DPercent : 0; }
  void SetChart3d(std::int32_t V);
  std::int32_t SeriesCount() const { return Chart_.SeriesCount(); }
  std::string GetHint() const { return Chart_.Hint; }
  void SetHint(const std::string& V) { Chart_.Hint = V; }
  bool GetLegendResizeChart() const { return Chart_.LegendResizeChart; }
  void SetLegendResizeChart(bool V) { Chart_.LegendResizeChart = V; }
  bool GetLegendVisible() const { return Chart_.LegendVisible; }
  void SetLegendVisible(bool V) { Chart_.LegendVisible = V; }
  bool GetLegendInverted() const { return Chart_.LegendInverted; }
  void SetLegendInverted(bool V) { Chart_.LegendInverted = V; }
  std::int32_t GetLegendSize() const { return Chart_.LegendHorizMargin; }
  // Also lets the legend resize the chart exactly when V is 0.
  void SetLegendSize(std::int32_t V);
  bool GetAllMarks() const;
  void SetAllMarks(bool V);
  std::string GetLeftAxisTitle() const { return Chart_.LeftAxis.Title; }
  void SetLeftAxisTitle(const std::string& V) { SetAxisTitle(Chart_.LeftAxis, V); }
  std::string GetRightAxisTitle() const { return Chart_.RightAxis.Title; }
  void SetRightAxisTitle(const std::string& V) { SetAxisTitle(Chart_.RightAxis, V); }
  std::string GetBottomAxisTitle() const { return Chart_.BottomAxis.Title; }
  void SetBottomAxisTitle(const std::string& V) { SetAxisTitle(Chart_.BottomAxis, V); }
  bool GetBottomAxisVisible() const { return Chart_.BottomAxis.Visible; }
  void SetBottomAxisVisible(bool V) { Chart_.BottomAxis.Visible = V; }
  bool GetLeftAxisVisible() const { return Chart_.LeftAxis.Visible; }
  void SetLeftAxisVisible(bool V) { Chart_.LeftAxis.Visible = V; }
  double GetBottomAxisIncrement() const { return Chart_.BottomAxis.Increment; }
  void SetBottomAxisIncrement(double V) { Chart_.BottomAxis.Increment = V; }
  double GetLeftAxisIncrement() const { return Chart_.LeftAxis.Increment; }
  void SetLeftAxisIncrement(double V) { Chart_.LeftAxis.Increment = V; }
  double GetBottomAxisLowValue() const { return Chart_.ResolvedRange(TNyAxisId::Bottom).Min; }
  void SetBottomAxisLowValue(double V) { SetAxisLow(TNyAxisId::Bottom, V); }
  double GetBottomAxisHighValue() const { return Chart_.ResolvedRange(TNyAxisId::Bottom).Max; }
  void SetBottomAxisHighValue(double V) { SetAxisHigh(TNyAxisId::Bottom, V); }
  double GetLeftAxisLowValue() const { return Chart_.ResolvedRange(TNyAxisId::Left).Min; }
  void SetLeftAxisLowValue(double V) { SetAxisLow(TNyAxisId::Left, V); }
  double GetLeftAxisHighValue() const { return Chart_.ResolvedRange(TNyAxisId::Left).Max; }
  void SetLeftAxisHighValue(double V) { SetAxisHigh(TNyAxisId::Left, V); }
  // Reading also sets the axis to 6 minor ticks, increment 7 and exact
  // date-time labels (a read with an effect, as scripts know it; the
  // published getter is const).
  std::string GetBottomAxisDateFormat() const { return ReadDateFormat(const_cast<TNyChart&>(Chart_).BottomAxis); }
  void SetBottomAxisDateFormat(const std::string& V) { Chart_.BottomAxis.DateTimeFormat = V; }
  std::string GetLeftAxisDateFormat() const { return ReadDateFormat(const_cast<TNyChart&>(Chart_).LeftAxis); }
  void SetLeftAxisDateFormat(const std::string& V) { Chart_.LeftAxis.DateTimeFormat = V; }
  std::int32_t GetBottomAxisMinorTickCount() const { return Chart_.BottomAxis.MinorTickCount; }
  void SetBottomAxisMinorTickCount(std::int32_t V) { Chart_.BottomAxis.MinorTickCount = V; }
  std::int32_t GetLeftAxisMinorTickCount() const { return Chart_.LeftAxis.MinorTickCount; }
  void SetLeftAxisMinorTickCount(std::int32_t V) { Chart_.LeftAxis.MinorTickCount = V; }
  std::int32_t GetLeftAxisLabelSize() const { return Chart_.LeftAxis.LabelSize; }
  void SetLeftAxisLabelSize(std::int32_t V) { Chart_.LeftAxis.LabelSize = V; }

  const TNyGraphClick& GetOnGraphClick() const { return OnGraphClick; }
  void SetOnGraphClick(const TNyGraphClick& E) { OnGraphClick = E; }
  const TNyGraphClick& GetOnGraphDblClick() const { return OnGraphDblClick; }
  void SetOnGraphDblClick(const TNyGraphClick& E) { OnGraphDblClick = E; }
  const TNyGraphMarkText& GetOnGraphMarkText() const { return OnGraphMarkText; }
  void SetOnGraphMarkText(const TNyGraphMarkText& E) { OnGraphMarkText = E; }

  // ---- methods ----
  void SaveToGif(const std::string& Path, std::int32_t TransparentColor);
  std::string MakeTempImgTag(const std::string& AltText, std::uint32_t TransparentColor);
  std::int32_t AddSerie(const std::string& SerieName, const std::string& SerieType, std::uint32_t Color);
  void RemoveSeries(std::int32_t n);
  void Clear();
  void AddXY(std::int32_t s, double X, double Y);
  void AddXY2(std::int32_t s, double X, double Y, const std::string& Legend, std::uint32_t Color);
  void AddX2(std::int32_t s, double X, const std::string& Legend, std::uint32_t Color);
  std::int32_t AddGantt(std::int32_t s, double F, double T, const std::string& Legend, double Value,
                        std::int32_t Color);
  void LinkGantt(std::int32_t s, std::int32_t f, std::int32_t t);
  void LoadFromDoc(TNyDocument* d, TNyDocument* Data);

  // ---- indexed properties ----
  std::string GetSeriesProperty(std::int32_t s, const std::string& Name) const;
  void SetSeriesProperty(std::int32_t s, const std::string& Name, const std::string& Value);
  std::int32_t SeriesIndex(const std::string& Name) const;
  std::string GetSeriesTitle(std::int32_t s) const;
  void SetSeriesTitle(std::int32_t s, const std::string& Value);
  bool GetSeriesMarks(std::int32_t s) const;
  void SetSeriesMarks(std::int32_t s, bool Value);
  double SeriesValueX(std::int32_t s, std::int32_t i) const;
  double SeriesValueY(std::int32_t s, std::int32_t i) const;

  // The norms of series s (NaN when not set).
  double LowNorm(std::int32_t s) const { return LowNorm_.at(static_cast<std::size_t>(s)); }
  double HighNorm(std::int32_t s) const { return HighNorm_.at(static_cast<std::size_t>(s)); }

  // ---- events, as the chart raises them ----
  // A click on point Index of series Series at (X, Y).
  virtual void GraphClick(std::int32_t Series, std::int32_t Index, std::int32_t X, std::int32_t Y, bool Shift,
                          bool Control, bool Menu, bool IsDouble);
  // The mark text of point ValueIndex of series Series: a non-empty answer
  // of OnGraphMarkText replaces MarkText.
  virtual void GraphMarkText(std::int32_t Series, std::int32_t ValueIndex, std::string& MarkText);

  TNyGraphClick OnGraphClick;
  TNyGraphClick OnGraphDblClick;  // published, never fired
  TNyGraphMarkText OnGraphMarkText;

 private:
  double ToNorm(std::int32_t s, double v) const;
  double ToReal(std::int32_t s, double v) const;
  void SetAxisTitle(TNyChartAxis& Axis, const std::string& Title);
  void SetAxisLow(TNyAxisId Id, double V);
  void SetAxisHigh(TNyAxisId Id, double V);
  static std::string ReadDateFormat(TNyChartAxis& Axis);
  void LoadSerie(TNyDocument& d, TNyDocument* Data);
  TNyChartSeries& GanttSeries(std::int32_t s);

  TNyChart Chart_;
  std::vector<double> LowNorm_;
  std::vector<double> HighNorm_;
};

// The unit's start-up: registers TNyGraph.
void InitGraphs();
void DoneGraphs();

}  // namespace ny
