/*
 * Implements the script chart object on top of a TNyChart model. A process-wide GIF writer sits in
 * a mutex-guarded slot: SetGraphRenderer fills it and DoneGraphs empties it, and SaveToGif and
 * MakeTempImgTag draw only through it. Class registration lists the published properties once, and
 * RegisterDeclarations adds the script event types, methods and indexed properties. Series are
 * added by type name. LowNorm_ and HighNorm_ hold one entry per series, pushed in AddSerie and
 * erased in RemoveSeries, so point Y values can be stored normalised and read back as real values.
 * LoadFromDoc walks the "serie" elements of a definition document and turns each data node,
 * reached by a compiled path, into one point.
 */
#include "desktop/charts/nyGraphs.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

#include "common/nyCommonConvert.h"
#include "common/nyCommonFiles.h"
#include "common/nyScriptEvents.h"
#include "desktop/charts/nyGraphVolume.h"
#include "documents/nyDocReader.h"
#include "documents/nyDocuments.h"
#include "platform/core/Exceptions.h"
#include "platform/text/Markup.h"
#include "platform/text/Cp1250.h"

namespace ny {

// ---- the renderer ------------------------------------------------------------

namespace {
// The lock and the writer are function-local statics, so they exist on first use from any thread
// and in any start-up order; every read or write of the writer takes this lock.
std::mutex& RendererLock() {
  static std::mutex m;
  return m;
}
TNyGraphGifWriter& Renderer() {
  static TNyGraphGifWriter w;
  return w;
}

bool IsNaN(double v) { return std::isnan(v); }
}  // namespace

// Replaces the writer under the lock; a nullptr writer, as DoneGraphs passes, makes later
// SaveToGif calls throw, while a render already running keeps its own copy.
void SetGraphRenderer(TNyGraphGifWriter Writer) {
  std::lock_guard g(RendererLock());
  Renderer() = std::move(Writer);
}

// ---- class -------------------------------------------------------------------

namespace {
// The script-side signatures of the two event types, which RegisterDeclarations declares as
// TNyGraphClick and TNyGraphMarkText.
constexpr const char* kClickType =
    "procedure (Sender: TNyGraph; Series, Index, X, Y: Integer; Shift, Control, Menu, IsDouble: Boolean) of object";
constexpr const char* kMarkTextType = "function (Sender: TNyGraph; Series, Index: Integer): String of object";
}  // namespace

const TNyClassInfo& TNyGraph::StaticClassInfo() {
  // The lambda runs once, on the first call, and builds the class record with its properties in
  // this order; later calls return the same record.
  static const TNyClassInfo& info = []() -> const TNyClassInfo& {
    static TNyClassInfo c("TNyGraph", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyGraph>,
                          &TNyGraph::RegisterDeclarations, &TNyGraph::RequiredUnits);
    using G = TNyGraph;
    c.AddProperty(MakeProperty("Caption", "String", &G::GetCaption, &G::SetCaption));
    c.AddProperty(MakeProperty("Monochrome", "Boolean", &G::GetMonochrome, &G::SetMonochrome));
    c.AddProperty(MakeProperty("Color", "Cardinal", &G::GetColor, &G::SetColor));
    c.AddProperty(MakeProperty("Width", "Integer", &G::GetWidth, &G::SetWidth));
    c.AddProperty(MakeProperty("Height", "Integer", &G::GetHeight, &G::SetHeight));
    c.AddProperty(MakeProperty("LeftMargin", "Integer", &G::GetLeftMargin, &G::SetLeftMargin));
    c.AddProperty(MakeProperty("TopMargin", "Integer", &G::GetTopMargin, &G::SetTopMargin));
    c.AddProperty(MakeProperty("RightMargin", "Integer", &G::GetRightMargin, &G::SetRightMargin));
    c.AddProperty(MakeProperty("BottomMargin", "Integer", &G::GetBottomMargin, &G::SetBottomMargin));
    c.AddProperty(MakeProperty("Chart3d", "Integer", &G::GetChart3d, &G::SetChart3d));
    // Only a getter is given, so SeriesCount is read-only for scripts.
    c.AddProperty(MakeProperty("SeriesCount", "Integer", &G::SeriesCount));
    c.AddProperty(EventPropInfo("OnGraphClick", "TNyGraphClick"));
    c.AddProperty(EventPropInfo("OnGraphDblClick", "TNyGraphClick"));
    c.AddProperty(EventPropInfo("OnGraphMarkText", "TNyGraphMarkText"));
    c.AddProperty(MakeProperty("Hint", "String", &G::GetHint, &G::SetHint));
    c.AddProperty(MakeProperty("LegendResizeChart", "Boolean", &G::GetLegendResizeChart, &G::SetLegendResizeChart));
    c.AddProperty(MakeProperty("LegendVisible", "Boolean", &G::GetLegendVisible, &G::SetLegendVisible));
    c.AddProperty(MakeProperty("LegendInverted", "Boolean", &G::GetLegendInverted, &G::SetLegendInverted));
    c.AddProperty(MakeProperty("LegendSize", "Integer", &G::GetLegendSize, &G::SetLegendSize));
    c.AddProperty(MakeProperty("AllMarks", "Boolean", &G::GetAllMarks, &G::SetAllMarks));
    c.AddProperty(MakeProperty("LeftAxisTitle", "String", &G::GetLeftAxisTitle, &G::SetLeftAxisTitle));
    c.AddProperty(MakeProperty("RightAxisTitle", "String", &G::GetRightAxisTitle, &G::SetRightAxisTitle));
    c.AddProperty(MakeProperty("BottomAxisTitle", "String", &G::GetBottomAxisTitle, &G::SetBottomAxisTitle));
    c.AddProperty(MakeProperty("BottomAxisVisible", "Boolean", &G::GetBottomAxisVisible, &G::SetBottomAxisVisible));
    c.AddProperty(MakeProperty("LeftAxisVisible", "Boolean", &G::GetLeftAxisVisible, &G::SetLeftAxisVisible));
    c.AddProperty(MakeProperty("BottomAxisIncrement", "Double", &G::GetBottomAxisIncrement, &G::SetBottomAxisIncrement));
    c.AddProperty(MakeProperty("LeftAxisIncrement", "Double", &G::GetLeftAxisIncrement, &G::SetLeftAxisIncrement));
    c.AddProperty(MakeProperty("BottomAxisLowValue", "Double", &G::GetBottomAxisLowValue, &G::SetBottomAxisLowValue));
    c.AddProperty(MakeProperty("BottomAxisHighValue", "Double", &G::GetBottomAxisHighValue, &G::SetBottomAxisHighValue));
    c.AddProperty(MakeProperty("LeftAxisLowValue", "Double", &G::GetLeftAxisLowValue, &G::SetLeftAxisLowValue));
    c.AddProperty(MakeProperty("LeftAxisHighValue", "Double", &G::GetLeftAxisHighValue, &G::SetLeftAxisHighValue));
    c.AddProperty(MakeProperty("BottomAxisDateFormat", "String", &G::GetBottomAxisDateFormat, &G::SetBottomAxisDateFormat));
    c.AddProperty(MakeProperty("LeftAxisDateFormat", "String", &G::GetLeftAxisDateFormat, &G::SetLeftAxisDateFormat));
    c.AddProperty(MakeProperty("BottomAxisMinorTickCount", "Integer", &G::GetBottomAxisMinorTickCount,
                               &G::SetBottomAxisMinorTickCount));
    c.AddProperty(MakeProperty("LeftAxisMinorTickCount", "Integer", &G::GetLeftAxisMinorTickCount,
                               &G::SetLeftAxisMinorTickCount));
    c.AddProperty(MakeProperty("LeftAxisLabelSize", "Integer", &G::GetLeftAxisLabelSize, &G::SetLeftAxisLabelSize));
    return c;
  }();
  return info;
}

void TNyGraph::RegisterDeclarations(const TNyClassInfo& Class) {
  TNyObject::RegisterDeclarations(Class);
  using G = TNyGraph;
  // Types are looked up by upper-case name and declared only when FindType reports them absent
  // (below 0), so a second registration against the same compiler does not declare them twice.
  // With no current compiler the types are not declared, but the event properties below are still
  // registered.
  if (TSePascalCompiler* compiler = nyCurrentCompiler()) {
    // The events' types name the class, so they follow it: declared here,
    // and the event properties with them.
    if (compiler->FindType("TNYGRAPHCLICK") < 0) RegisterScriptType(Class, "TNyGraphClick", kClickType);
    if (compiler->FindType("TNYGRAPHMARKTEXT") < 0) RegisterScriptType(Class, "TNyGraphMarkText", kMarkTextType);
  }
  RegisterScriptEventProperty<&G::GetOnGraphClick, &G::SetOnGraphClick>(Class, "OnGraphClick", "TNyGraphClick");
  RegisterScriptEventProperty<&G::GetOnGraphDblClick, &G::SetOnGraphDblClick>(Class, "OnGraphDblClick",
                                                                               "TNyGraphClick");
  RegisterScriptEventProperty<&G::GetOnGraphMarkText, &G::SetOnGraphMarkText>(Class, "OnGraphMarkText",
                                                                               "TNyGraphMarkText");
  RegisterScriptIntConst(Class, "clTeeColor", static_cast<std::int32_t>(clTeeColor));
  // Each method is declared with its Pascal signature, and a script call lands on the bound
  // member.
  RegisterScriptMethod<&G::SaveToGif>(Class, "procedure SaveToGif(const Path: String; TransparentColor: Integer);");
  RegisterScriptMethod<&G::MakeTempImgTag>(
      Class, "function MakeTempImgTag(const AltText: String; TransparentColor: Cardinal): String;");
  RegisterScriptMethod<&G::AddSerie>(Class,
                                     "function AddSerie(const SerieName,SerieType: String; Color: Cardinal): Integer;");
  RegisterScriptMethod<&G::RemoveSeries>(Class, "procedure RemoveSeries(n: Integer);");
  RegisterScriptMethod<&G::Clear>(Class, "procedure Clear;");
  RegisterScriptMethod<&G::AddXY>(Class, "procedure AddXY(s: Integer; X,Y: Double);");
  RegisterScriptMethod<&G::AddXY2>(
      Class, "procedure AddXY2(s: Integer; X,Y: Double; const Legend: String; Color: Cardinal);");
  RegisterScriptMethod<&G::AddX2>(Class,
                                  "procedure AddX2(s: Integer; X: Double; const Legend: String; Color: Cardinal);");
  RegisterScriptMethod<&G::AddGantt>(
      Class,
      "function AddGantt(s: Integer; F,T: Double; const Legend: String; Value: Double; Color: Integer): Integer;");
  RegisterScriptMethod<&G::LinkGantt>(Class, "procedure LinkGantt(s: Integer; f,t: Integer);");
  RegisterScriptMethod<&G::LoadFromDoc>(Class, "procedure LoadFromDoc(d,Data: TNyDocument);");
  // In each type string the first word is the value type and the rest are the index types;
  // SeriesValueX, for example, is a Double indexed by series and point. A nullptr setter leaves
  // the property read-only.
  RegisterScriptProperty<&G::GetSeriesProperty, &G::SetSeriesProperty>(Class, "SeriesProperty",
                                                                       "String Integer String");
  RegisterScriptProperty<&G::SeriesIndex, nullptr>(Class, "SeriesIndex", "Integer String");
  RegisterScriptProperty<&G::GetSeriesTitle, &G::SetSeriesTitle>(Class, "SeriesTitle", "String Integer");
  RegisterScriptProperty<&G::GetSeriesMarks, &G::SetSeriesMarks>(Class, "SeriesMarks", "Boolean Integer");
  RegisterScriptProperty<&G::SeriesValueX, nullptr>(Class, "SeriesValueX", "Double Integer Integer");
  RegisterScriptProperty<&G::SeriesValueY, nullptr>(Class, "SeriesValueY", "Double Integer Integer");
}

// Clear sets the empty-chart defaults: no series, legend style "lsSeries" and hidden, and no
// title.
TNyGraph::TNyGraph(TComponent* AOwner) : TNyObject(AOwner) {
  Chart_.Hint = "Graf";
  Clear();
}

// ---- published ---------------------------------------------------------------

std::string TNyGraph::GetCaption() const {
  // Each line gets a CR LF after it, so a caption set as "A" reads back as "A\r\n", and an empty
  // caption reads back empty.
  std::string text;
  for (const std::string& line : Chart_.TitleLines) text += line + "\r\n";
  return text;
}

void TNyGraph::SetCaption(const std::string& Value) {
  std::string_view v = Value;
  // A leading '-' only marks a left-aligned title and is not part of the text: "-Sales" gives one
  // line "Sales" with TitleLeft set.
  Chart_.TitleLeft = !v.empty() && v.front() == '-';
  if (Chart_.TitleLeft) v.remove_prefix(1);
  // The title's lines, split as a string list takes a text: at CR LF, CR or
  // LF.
  Chart_.TitleLines.clear();
  std::size_t start = 0;
  // Trailing separators add no empty line, so "A\r\nB\r\n" gives "A" and "B". A CR LF pair is one
  // break, while "\n\r" counts as two and leaves an empty line between.
  while (start < v.size()) {
    std::size_t end = v.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = v.size();
    Chart_.TitleLines.emplace_back(v.substr(start, end - start));
    start = end;
    if (start < v.size() && v[start] == '\r') ++start;
    if (start < v.size() && v[start] == '\n') ++start;
  }
  Chart_.TitleColor = 0;  // the window text colour
  Chart_.TitleBold = true;
  // Visibility follows the raw Value, so "-" alone leaves the title visible with no lines.
  Chart_.TitleVisible = !Value.empty();
}

void TNyGraph::SetColor(std::uint32_t V) {
  // Values above 0x7FFFFFFF are refused with ERangeError before the chart changes.
  if (V > 0x7FFFFFFFu) throw ERangeError("Range check error");
  Chart_.Color = V;
}

void TNyGraph::SetChart3d(std::int32_t V) {
  // Zero or a negative value turns 3D off and keeps the old percent. A positive value turns it on,
  // capped at 100, so 150 stores 100.
  Chart_.View3D = V > 0;
  if (V > 0) Chart_.Chart3DPercent = std::min<std::int32_t>(V, 100);
}

void TNyGraph::SetLegendSize(std::int32_t V) {
  Chart_.LegendHorizMargin = V;
  // Size 0 lets the legend resize the chart; any other size is kept as the margin and stops the
  // resizing.
  Chart_.LegendResizeChart = V == 0;
}

bool TNyGraph::GetAllMarks() const {
  // With no series this reports true.
  for (std::int32_t s = 0; s < Chart_.SeriesCount(); ++s)
    if (!Chart_.Series(s).Marks.Visible) return false;
  return true;
}

void TNyGraph::SetAllMarks(bool V) {
  for (std::int32_t s = 0; s < Chart_.SeriesCount(); ++s) Chart_.Series(s).Marks.Visible = V;
}

// An empty title also hides the axis; any non-empty title shows it.
void TNyGraph::SetAxisTitle(TNyChartAxis& Axis, const std::string& Title) {
  Axis.Title = Title;
  Axis.Visible = !Title.empty();
}

void TNyGraph::SetAxisLow(TNyAxisId Id, double V) {
  TNyChartAxis& a = Chart_.Axis(Id);
  // NaN puts the minimum back to automatic and leaves the stored Min untouched.
  if (IsNaN(V)) {
    a.AutoMin = true;
    return;
  }
  const TNyChartRange now = Chart_.ResolvedRange(Id);
  // If the new low lies above the current, possibly automatic, high, the high is fixed at the same
  // value so the range never inverts: with 0..10 showing, a low of 15 gives 15..15.
  if (now.Max < V) {
    a.AutoMax = false;
    a.Max = V;
  }
  a.AutoMin = false;
  a.Min = V;
}

void TNyGraph::SetAxisHigh(TNyAxisId Id, double V) {
  TNyChartAxis& a = Chart_.Axis(Id);
  if (IsNaN(V)) {
    a.AutoMax = true;
    return;
  }
  a.AutoMax = false;
  const TNyChartRange now = Chart_.ResolvedRange(Id);
  // This mirrors SetAxisLow: with 0..10 showing, a high of -5 fixes both ends at -5.
  if (now.Min > V) {
    a.AutoMin = false;
    a.Min = V;
  }
  a.Max = V;
}

// These effects happen on every read, so any code that reads a date format, as LoadFromDoc does,
// also changes the ticks, the increment and the labels.
std::string TNyGraph::ReadDateFormat(TNyChartAxis& Axis) {
  Axis.MinorTickCount = 6;
  Axis.Increment = 7.0;
  Axis.ExactDateTime = true;
  return Axis.DateTimeFormat;
}

// ---- methods -----------------------------------------------------------------

void TNyGraph::SaveToGif(const std::string& Path, std::int32_t TransparentColor) {
  // The writer is copied under the lock and called outside it, so a slow render does not hold the
  // lock and a concurrent SetGraphRenderer does not affect this call.
  TNyGraphGifWriter writer;
  {
    std::lock_guard g(RendererLock());
    writer = Renderer();
  }
  if (!writer) throw Exception("Method SaveToGif not implemented/linked");
  // 0 selects the chart's own background colour as the transparent colour.
  const std::uint32_t transparent =
      TransparentColor == 0 ? Chart_.Color : static_cast<std::uint32_t>(TransparentColor);
  writer(*this, Path, transparent);
}

std::string TNyGraph::MakeTempImgTag(const std::string& AltText, std::uint32_t TransparentColor) {
  // A new temporary .gif name; the returned tag's src is this file path.
  const std::string path = nyTemporaryFileName("", ".gif");
  // The Cardinal colour is passed on as an Integer, so 0 still selects the chart colour.
  SaveToGif(path, static_cast<std::int32_t>(TransparentColor));
  // The page asks the local server for the path: its volume is there once
  // the server runs.
  EnsureChartImageVolume();
  // The texts are escaped so that a quotation mark in them cannot end the
  // attribute.
  return "<img width=\"" + std::to_string(Chart_.Width) + "px\" height=\"" + std::to_string(Chart_.Height) +
         "px\" alt=\"" + MarkupEscape(AltText) + "\" src=\"" + MarkupEscape(path) + "\"/>";
}

std::int32_t TNyGraph::AddSerie(const std::string& SerieName, const std::string& SerieType, std::uint32_t Color) {
  // Type names match this table case-insensitively; any other name throws before the chart is
  // touched.
  static const std::pair<const char*, TNySeriesKind> kKinds[] = {
      {"line", TNySeriesKind::Line}, {"fast", TNySeriesKind::FastLine}, {"point", TNySeriesKind::Point},
      {"area", TNySeriesKind::Area}, {"bar", TNySeriesKind::Bar},       {"hbar", TNySeriesKind::HorzBar},
      {"pie", TNySeriesKind::Pie},   {"gantt", TNySeriesKind::Gantt}};
  const auto* kind = std::find_if(std::begin(kKinds), std::end(kKinds),
                                  [&](const auto& k) { return AnsiSameText(k.first, SerieType); });
  if (kind == std::end(kKinds)) throw Exception("Unknown series type " + SerieType);

  // The new series' index is the count before adding, so the first series gets 0.
  const std::int32_t n = Chart_.SeriesCount();
  TNyChartSeries& s = Chart_.AddSeries(kind->second);
  // Norms start as NaN, which means no normalisation. Pushing here keeps LowNorm_ and HighNorm_ at
  // one entry per series, index for index.
  LowNorm_.push_back(kChartNaN);
  HighNorm_.push_back(kChartNaN);
  // Kind-specific defaults: bars and pies start without marks, and a pie switches the legend to
  // values. A gantt series turns on multi-line left axis labels and an 8-pixel pointer height.
  switch (s.Kind) {
    case TNySeriesKind::Bar:
    case TNySeriesKind::HorzBar:
      s.Marks.Visible = false;
      break;
    case TNySeriesKind::Pie:
      s.Marks.Visible = false;
      Chart_.LegendStyle = "lsValues";
      break;
    case TNySeriesKind::Gantt:
      Chart_.LeftAxis.MultiLineLabels = true;
      s.Pointer.Height = 8;
      break;
    default:
      break;
  }
  s.Title = SerieName;
  // clTeeColor leaves the colour the chart gave the new series.
  if (Color != clTeeColor) s.Color = Color;
  // Every series, the first one too, brings the legend up.
  Chart_.LegendVisible = true;
  return n;
}

void TNyGraph::RemoveSeries(std::int32_t n) {
  // Invalid indices are ignored. Removal shifts later series down by one, and the norms are erased
  // at the same index so they stay aligned.
  if (!Chart_.ValidSeries(n)) return;
  Chart_.RemoveSeries(n);
  LowNorm_.erase(LowNorm_.begin() + n);
  HighNorm_.erase(HighNorm_.begin() + n);
}

void TNyGraph::Clear() {
  while (Chart_.SeriesCount() > 0) RemoveSeries(0);
  Chart_.LegendStyle = "lsSeries";
  Chart_.LegendVisible = false;
  SetCaption("");
}

// Maps the norm range onto 0..1: with low 10 and high 20, a value of 15 is stored as 0.5. If
// either norm is NaN, v is returned unchanged.
double TNyGraph::ToNorm(std::int32_t s, double v) const {
  const double lo = LowNorm(s), hi = HighNorm(s);
  if (IsNaN(lo) || IsNaN(hi)) return v;
  // Equal norms give the IEEE quotient (an infinity or NaN), which drawing
  // leaves out.
  return (v - lo) / (hi - lo);
}

// The inverse of ToNorm, using the norms current at read time: 0.5 with norms 10..20 gives 15.
// Norms changed after points were added therefore change what SeriesValueY returns for those
// points.
double TNyGraph::ToReal(std::int32_t s, double v) const {
  const double lo = LowNorm(s), hi = HighNorm(s);
  if (IsNaN(lo) || IsNaN(hi)) return v;
  return (hi - lo) * v + lo;
}

void TNyGraph::AddXY(std::int32_t s, double X, double Y) {
  // Points for an invalid series are dropped silently; Y is normalised before it is stored.
  if (!Chart_.ValidSeries(s)) return;
  Chart_.Series(s).Add({.X = X, .Y = ToNorm(s, Y)});
}

void TNyGraph::AddXY2(std::int32_t s, double X, double Y, const std::string& Legend, std::uint32_t Color) {
  if (!Chart_.ValidSeries(s)) return;
  // A colour of 0 is stored as clTeeColor.
  Chart_.Series(s).Add({.X = X, .Y = ToNorm(s, Y), .Label = Legend, .Color = Color == 0 ? clTeeColor : Color});
}

void TNyGraph::AddX2(std::int32_t s, double X, const std::string& Legend, std::uint32_t Color) {
  if (!Chart_.ValidSeries(s)) return;
  TNyChartSeries& series = Chart_.Series(s);
  // A plain add: the value without a co-ordinate, placed after the last.
  series.Add({.X = static_cast<double>(series.Points.size()), .Y = X, .Label = Legend, .Color = Color});
}

// Gantt-only operations go through here; a series of any other kind throws EInvalidCast.
TNyChartSeries& TNyGraph::GanttSeries(std::int32_t s) {
  TNyChartSeries& series = Chart_.Series(s);
  if (series.Kind != TNySeriesKind::Gantt) throw EInvalidCast("Invalid class typecast");
  return series;
}

std::int32_t TNyGraph::AddGantt(std::int32_t s, double F, double T, const std::string& Legend, double Value,
                                std::int32_t Color) {
  // -1 signals an invalid series index, while a valid non-gantt series throws instead. A colour of
  // 0 takes the series colour, and the result is whatever series.Add returns.
  if (!Chart_.ValidSeries(s)) return -1;
  TNyChartSeries& series = GanttSeries(s);
  const std::uint32_t c = Color == 0 ? series.Color : static_cast<std::uint32_t>(Color);
  return series.Add({.X = F, .Y = Value, .EndX = T, .Label = Legend, .Color = c});
}

void TNyGraph::LinkGantt(std::int32_t s, std::int32_t f, std::int32_t t) {
  // An invalid series or a negative f is ignored. An f past the last point throws EListError
  // naming f, and t is stored without any check.
  if (!Chart_.ValidSeries(s) || f < 0) return;
  TNyChartSeries& series = GanttSeries(s);
  if (static_cast<std::size_t>(f) >= series.Points.size())
    throw EListError("List index out of bounds (" + std::to_string(f) + ")");
  series.Points[static_cast<std::size_t>(f)].NextTask = t;
}

// ---- indexed properties ------------------------------------------------------

namespace {
// Case-insensitive name match, used by both indexed-property accessors.
bool Is(const std::string& Name, const char* Key) { return AnsiSameText(Name, Key); }
}  // namespace

// A name that does not apply to the series' kind falls through to the final throw, like an unknown
// name: "stacked" on a line series throws "Invalid graph property stacked". Names that only the
// setter knows, such as Stairs or penwidth, throw here too.
std::string TNyGraph::GetSeriesProperty(std::int32_t s, const std::string& Name) const {
  if (!Chart_.ValidSeries(s)) throw Exception("Series index out of bounds");
  const TNyChartSeries& series = Chart_.Series(s);
  if (Is(Name, "stacked")) {
    if (series.IsBar()) return series.MultiBar;
    if (series.Kind == TNySeriesKind::Area) return series.MultiArea;
  } else if (Is(Name, "AreaLines")) {
    if (series.Kind == TNySeriesKind::Area) return nyBooleanToStr(series.AreaLines);
  } else if (Is(Name, "xdatetime")) {
    return nyBooleanToStr(series.XDateTime);
  } else if (Is(Name, "ydatetime")) {
    return nyBooleanToStr(series.YDateTime);
  } else if (Is(Name, "lownorm")) {
    return nyDoubleToStr(LowNorm(s));
  } else if (Is(Name, "highnorm")) {
    return nyDoubleToStr(HighNorm(s));
  } else if (Is(Name, "legendstyle")) {
    return Chart_.LegendStyle;
  }
  throw Exception("Invalid graph property " + Name);
}

void TNyGraph::SetSeriesProperty(std::int32_t s, const std::string& Name, const std::string& Value) {
  if (!Chart_.ValidSeries(s)) throw Exception("Series index out of bounds");
  TNyChartSeries& series = Chart_.Series(s);
  const TNySeriesKind k = series.Kind;
  const bool line = k == TNySeriesKind::Line, fast = k == TNySeriesKind::FastLine;
  const bool point = k == TNySeriesKind::Point, area = k == TNySeriesKind::Area;
  // Looks Value up in a list of chart names; no match yields keep. So an unknown "stacked" value
  // on a bar gives "mbNone", while an unknown legend style keeps the current one.
  auto named = [&](const std::vector<std::string_view>& list, const std::string& keep) {
    std::string n = TNyChartNames::Find(list, Value);
    return n.empty() ? keep : n;
  };
  // Unknown names, and names that do not fit the series' kind, are ignored without error.
  if (Is(Name, "stacked")) {
    if (series.IsBar()) series.MultiBar = named(TNyChartNames::MultiBar(), "mbNone");
    else if (area) series.MultiArea = named(TNyChartNames::MultiArea(), "maNone");
  } else if (Is(Name, "AreaLines")) {
    if (area) series.AreaLines = nyToBoolean(Value, series.AreaLines);
  } else if (Is(Name, "Stairs")) {
    if (line || area) series.Stairs = nyToBoolean(Value, series.Stairs);
  } else if (Is(Name, "vertaxis")) {
    series.RightAxis = AnsiSameText(Value, "right");
  } else if (Is(Name, "lownorm")) {
    // Unparsable text gives NaN, which turns normalisation off; only points added afterwards are
    // stored with the new norms.
    LowNorm_[static_cast<std::size_t>(s)] = nyToDouble(Value, kChartNaN);
  } else if (Is(Name, "highnorm")) {
    HighNorm_[static_cast<std::size_t>(s)] = nyToDouble(Value, kChartNaN);
  } else if (Is(Name, "legendstyle")) {
    // The legend style is chart-wide despite the series index, and setting it also shows the
    // legend.
    Chart_.LegendStyle = named(TNyChartNames::LegendStyle(), Chart_.LegendStyle);
    Chart_.LegendVisible = true;
  } else if (Is(Name, "marksstyle")) {
    series.Marks.Style = named(TNyChartNames::MarksStyle(), series.Marks.Style);
  } else if (Is(Name, "bottomaxislabelstyle")) {
    Chart_.BottomAxis.LabelStyle = named(TNyChartNames::AxisLabelStyle(), Chart_.BottomAxis.LabelStyle);
  } else if (Is(Name, "leftaxisfontsize")) {
    Chart_.LeftAxis.FontSize = nyToInteger(Value, Chart_.LeftAxis.FontSize);
  } else if (Is(Name, "bottomaxisfontsize")) {
    Chart_.BottomAxis.FontSize = nyToInteger(Value, Chart_.BottomAxis.FontSize);
  } else if (Is(Name, "penwidth")) {
    if (line || fast) series.PenWidth = nyToInteger(Value, 1);
  } else if (Is(Name, "penstyle")) {
    if (line || fast) series.PenStyle = named(TNyChartNames::PenStyle(), "psSolid");
  } else if (Is(Name, "xdatetime")) {
    // Unparsable text gives false, and the axis is switched to exact date-time labels whatever the
    // value.
    series.XDateTime = nyToBoolean(Value, false);
    Chart_.BottomAxis.ExactDateTime = true;
  } else if (Is(Name, "ydatetime")) {
    series.YDateTime = nyToBoolean(Value, false);
    Chart_.LeftAxis.ExactDateTime = true;
  } else if (Is(Name, "points")) {
    if (line || point) {
      // Turning points on always resets the pointer to 3 by 3 and makes it visible; an unknown
      // style falls back to "psRectangle".
      series.Pointer.Style = named(TNyChartNames::PointerStyle(), "psRectangle");
      series.Pointer.Width = series.Pointer.Height = 3;
      series.Pointer.Visible = true;
    }
  } else if (Is(Name, "pointheight")) {
    if (line || point || area) series.Pointer.Height = nyToInteger(Value, series.Pointer.Height);
  } else if (Is(Name, "pointwidth")) {
    if (line || point || area) series.Pointer.Width = nyToInteger(Value, series.Pointer.Width);
  } else if (Is(Name, "marks")) {
    // The style is forced to "smsLegend", and unparsable text hides the marks.
    series.Marks.Style = "smsLegend";
    series.Marks.Visible = nyToBoolean(Value, false);
  }
}

std::int32_t TNyGraph::SeriesIndex(const std::string& Name) const {
  // The first case-insensitive title match wins; the result is -1 when no title matches.
  for (std::int32_t s = 0; s < Chart_.SeriesCount(); ++s)
    if (AnsiSameText(Chart_.Series(s).Title, Name)) return s;
  return -1;
}

std::string TNyGraph::GetSeriesTitle(std::int32_t s) const {
  // These title and mark accessors never throw: an invalid index reads as empty or false, and a
  // write to it changes nothing.
  return Chart_.ValidSeries(s) ? Chart_.Series(s).Title : std::string();
}

void TNyGraph::SetSeriesTitle(std::int32_t s, const std::string& Value) {
  if (Chart_.ValidSeries(s)) Chart_.Series(s).Title = Value;
}

bool TNyGraph::GetSeriesMarks(std::int32_t s) const {
  return Chart_.ValidSeries(s) && Chart_.Series(s).Marks.Visible;
}

void TNyGraph::SetSeriesMarks(std::int32_t s, bool Value) {
  if (Chart_.ValidSeries(s)) Chart_.Series(s).Marks.Visible = Value;
}

namespace {
// Range-checks the series and then the point index, naming the bad index in the EListError
// message.
const TNyChartPoint& PointAt(const TNyChart& Chart, std::int32_t s, std::int32_t i) {
  if (!Chart.ValidSeries(s)) throw EListError("List index out of bounds (" + std::to_string(s) + ")");
  const auto& points = Chart.Series(s).Points;
  if (i < 0 || static_cast<std::size_t>(i) >= points.size())
    throw EListError("List index out of bounds (" + std::to_string(i) + ")");
  return points[static_cast<std::size_t>(i)];
}
}  // namespace

double TNyGraph::SeriesValueX(std::int32_t s, std::int32_t i) const { return PointAt(Chart_, s, i).X; }

// Y is stored normalised, so it is mapped back through the series' current norms.
double TNyGraph::SeriesValueY(std::int32_t s, std::int32_t i) const { return ToReal(s, PointAt(Chart_, s, i).Y); }

// ---- events ------------------------------------------------------------------

void TNyGraph::GraphClick(std::int32_t Series, std::int32_t Index, std::int32_t X, std::int32_t Y, bool Shift,
                          bool Control, bool Menu, bool IsDouble) {
  // Single and double clicks both reach OnGraphClick, with IsDouble telling them apart.
  if (OnGraphClick) OnGraphClick(this, Series, Index, X, Y, Shift, Control, Menu, IsDouble);
}

void TNyGraph::GraphMarkText(std::int32_t Series, std::int32_t ValueIndex, std::string& MarkText) {
  if (!OnGraphMarkText) return;
  std::string text = OnGraphMarkText(this, Series, ValueIndex);
  // An empty answer keeps the chart's own mark text.
  if (!text.empty()) MarkText = std::move(text);
}

// ---- graph definitions -------------------------------------------------------

namespace {
// One value expression of a "serie": "x", "x2" or "y" with its attributes,
// compiled once for the document whose nodes it is read on.
struct TValueExpr {
  // The element's text on the current "serie" node; empty means the expression was not given.
  std::string Expr;
  // Date reads the value as a day number, Add keeps a running sum, and Skip drops nodes according
  // to Step.
  bool Date = false, Add = false, Skip = false;
  // "y" may be "$i": the 1-based number of the data node, no expression.
  bool CountsNodes = false;
  // Set only by CompileFor, and only for a given expression other than "$i"; Read relies on it
  // being set.
  std::optional<xml::CompiledXPath> Compiled;

  // Reads the element and its attributes from d's current node, so the cursor has to be on a
  // "serie" element when this is built.
  TValueExpr(TNyDocument& d, const std::string& Name, bool MayCount = false) : Expr(d.Values(Name)) {
    CountsNodes = MayCount && Expr == "$i";
    Date = nyToBoolean(d.Attrs(Name, "date"), false);
    Add = nyToBoolean(d.Attrs(Name, "add"), false);
    Skip = nyToBoolean(d.Attrs(Name, "skip"), false);
  }
  bool Given() const { return !Expr.empty(); }
  void CompileFor(TNyDocument& Src) {
    if (Given() && !CountsNodes) Compiled = Src.CompileExpression(Expr);
  }
  // The value on the current node of Src: a date (0 counting as none) or a
  // number.
  double Read(TNyDocument& Src, bool AsDate) const {
    const std::string text = Src.XCompiledString(*Compiled);
    if (!AsDate) return nyToDouble(text, kChartNaN);
    // A day of 0, as from unparsable text, counts as missing, so such a node reads as NaN.
    const int day = nyToDate(text, 0);
    return day == 0 ? kChartNaN : static_cast<double>(day);
  }
  // The running value after v: false when the node is skipped.
  bool Step(double v, double& Running) const {
    // Without Add, Skip drops a value equal to the previous one, so 5, 5, 7 keeps 5 and 7. With
    // Add it drops a zero increment and otherwise sums, so 3, 0, 2 gives 3 and 5. Running starts
    // at 0, so without Add a first value of 0 is skipped.
    if (Skip && (Add ? v == 0 : v == Running)) return false;
    Running = Add ? Running + v : v;
    return true;
  }
};
}  // namespace

void TNyGraph::LoadFromDoc(TNyDocument* d, TNyDocument* Data) {
  // Data may be null; then only series with an inline path get points.
  if (!d) throw Exception("LoadFromDoc needs a definition document");
  SetMonochrome(nyToBoolean(d->Values("monochrome"), false));
  SetCaption(d->Values("caption"));
  // Width and height default to 400 by 300; chart3d and the bottom axis settings fall back to
  // their current values.
  SetWidth(d->ValueI("width", 400));
  SetHeight(d->ValueI("height", 300));
  SetChart3d(nyToInteger(d->Values("chart3d"), GetChart3d()));
  // The getter used as the fallback sets increment 7, exact date-time labels and 6 minor ticks.
  // After LoadFromDoc the bottom axis therefore has these settings unless the definition gives its
  // own tick count.
  SetBottomAxisDateFormat(d->ValueT("bottomaxisdateformat", GetBottomAxisDateFormat()));
  SetBottomAxisMinorTickCount(d->ValueI("bottomaxisminortickcount", GetBottomAxisMinorTickCount()));
  // d's cursor steps through the "serie" elements, and each LoadSerie reads the current one.
  TNyCursorScope series(d, "serie");
  for (; !d->EoF(); d->Next()) LoadSerie(*d, Data);
}

void TNyGraph::LoadSerie(TNyDocument& d, TNyDocument* Data) {
  // A missing or unparsable colour gives clTeeColor, which keeps the colour the chart assigned to
  // the series.
  const std::uint32_t colour = nyToColor(d.Values("color"), clTeeColor);
  const std::int32_t s = AddSerie(d.Values("caption"), d.ValueT("type", "line"), colour);
  TNyChartSeries& series = Chart_.Series(s);
  // Marks are forced to the legend style and hidden, overriding AddSerie's defaults; the
  // properties applied below may turn them on again.
  series.Marks.Style = "smsLegend";
  series.Marks.Visible = false;
  series.Marks.BackColor = nyPaleColor(colour);
  {
    TNyCursorScope props(&d, "properties/*");
    // Properties are applied before any point is read, so a lownorm or highnorm given here
    // normalises this series' points. Unknown property names are ignored by SetSeriesProperty.
    for (; !d.EoF(); d.Next()) SetSeriesProperty(s, d.XId(), d.XText());
  }
  // Only y may be "$i".
  TValueExpr x(d, "x"), x2(d, "x2"), y(d, "y", true);
  if (x.Date) series.XDateTime = true;
  if (y.Date) series.YDateTime = true;
  const std::string label = d.Values("l"), colourExpr = d.Values("c");

  const std::string path = d.Values("path"), inlinePath = d.Values("inlinepath");
  // A data path wins over an inline path and reads the Data document, while an inline path reads
  // nodes of the definition itself. A data path with a null Data yields a series without points.
  TNyDocument* src = !path.empty() ? Data : !inlinePath.empty() ? &d : nullptr;
  const std::string& nodes = !path.empty() ? path : inlinePath;
  // Without nodes or a y expression the series stays added but empty.
  if (!src || nodes.empty() || !y.Given()) return;
  // Each expression is compiled once for the whole node set.
  for (TValueExpr* e : {&x, &x2, &y}) e->CompileFor(*src);
  std::optional<xml::CompiledXPath> labelExpr, colourCompiled;
  // Compiled against d, not src, because these are evaluated on the definition's current node.
  if (!label.empty()) labelExpr = d.CompileExpression(label);
  if (!colourExpr.empty()) colourCompiled = d.CompileExpression(colourExpr);

  // Running values shared by all nodes of this series and advanced by Step.
  double X = 0, Y = 0;
  std::int32_t count = 0;
  TNyCursorScope points(src, nodes);
  for (; !src->EoF(); src->Next()) {
    // Counted before any skip, so "$i" numbers every node: with the second of three nodes skipped,
    // the Y values are 1 and 3.
    ++count;
    const double xv = x.Given() ? x.Read(*src, x.Date) : kChartNaN;
    const double X2 = x2.Given() ? x2.Read(*src, x.Date) : kChartNaN;
    // A missing or unreadable x does not drop the node; the running X becomes NaN and the value is
    // later appended by position.
    if (IsNaN(xv)) X = kChartNaN;
    else if (!x.Step(xv, X)) continue;
    const double yv = y.CountsNodes ? static_cast<double>(count) : y.Read(*src, y.Date);
    // A NaN y always drops the node.
    if (IsNaN(yv) || !y.Step(yv, Y)) continue;
    // Label and colour are read on the definition's current node: the data
    // node of an inline path, the "serie" element of a data path.
    const std::string pointLabel = labelExpr ? d.XCompiledString(*labelExpr) : std::string();
    const std::uint32_t pointColour = colourCompiled ? nyToColor(d.XCompiledString(*colourCompiled), colour) : colour;
    // An x2 value makes a gantt bar from X to X2 with Y as its value, which throws EInvalidCast
    // unless the series is a gantt. Without an X the value is appended by position; otherwise an
    // X,Y point is added with its label and colour.
    if (!IsNaN(X2)) AddGantt(s, X, X2, pointLabel, Y, static_cast<std::int32_t>(pointColour));
    else if (IsNaN(X)) AddX2(s, Y, pointLabel, pointColour);
    else AddXY2(s, X, Y, pointLabel, pointColour);
  }
}

// ---- unit --------------------------------------------------------------------

void InitGraphs() { RegisterNyClasses({&TNyGraph::StaticClassInfo()}); }

// Empties the renderer slot, so SaveToGif throws from then on.
void DoneGraphs() { SetGraphRenderer(nullptr); }

}  // namespace ny
