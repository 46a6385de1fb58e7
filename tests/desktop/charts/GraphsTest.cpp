// The graph object over the chart model: series, norms, properties and their
// errors, the title and axes, graph definitions, and a script that builds a
// chart and answers its mark texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <tuple>

#include "common/nyCommonConvert.h"
#include "desktop/charts/nyGraphs.h"
#include "documents/nyDocuments.h"
#include "platform/text/Cp1250.h"
#include "scripting/nySeScripts.h"
#include "tests/support/ErrorOf.h"

namespace ny {
namespace {

using test::ErrorOf;

// Each test starts with a fresh graph and with the document and graph classes registered, so no
// series or settings carry over between tests.
class Graphs : public ::testing::Test {
 protected:
  void SetUp() override {
    InitDocumentsForTest();
    g = std::make_unique<TNyGraph>(NyUnownedOwner);
  }
  static void InitDocumentsForTest() {
    RegisterNyClasses({&TNyDocument::StaticClassInfo(), &TNyGraph::StaticClassInfo()});
  }
  // The Y values of series s, as scripts read them.
  std::vector<double> Ys(int s) {
    std::vector<double> v;
    for (int i = 0; i < static_cast<int>(g->Chart().Series(s).Points.size()); ++i) v.push_back(g->SeriesValueY(s, i));
    return v;
  }
  std::vector<double> Xs(int s) {
    std::vector<double> v;
    for (int i = 0; i < static_cast<int>(g->Chart().Series(s).Points.size()); ++i) v.push_back(g->SeriesValueX(s, i));
    return v;
  }
  // Loads the definition Xml (its root element current) with Data.
  void Load(const std::string& Xml, TNyDocument* Data = nullptr) {
    TNyDocument d(NyUnownedOwner);
    d.SetXmlString(Xml);
    d.DocAccessPath("/*");
    g->LoadFromDoc(&d, Data);
  }
  std::unique_ptr<TNyGraph> g;
};

TEST_F(Graphs, SeriesKindsLegendAndErrors) {
  EXPECT_FALSE(g->GetLegendVisible());
  // Type names are matched without regard to case ("LINE", "Bar"), and AddSerie returns the new
  // series' index.
  EXPECT_EQ(g->AddSerie("T", "LINE", clTeeColor), 0);
  EXPECT_EQ(g->Chart().Series(0).Kind, TNySeriesKind::Line);
  EXPECT_EQ(g->Chart().Series(0).Color, clTeeColor);
  // clTeeColor stands for an automatic colour: the series keeps it, but SeriesDrawColor resolves
  // it to a real colour for drawing.
  EXPECT_NE(g->Chart().SeriesDrawColor(0), clTeeColor);
  // The legend is hidden while the graph is empty and becomes visible once a series is added.
  EXPECT_TRUE(g->GetLegendVisible());
  // An unknown type raises and adds nothing, so the count stays at 1.
  EXPECT_EQ(ErrorOf([&] { g->AddSerie("S", "spline", 0); }), "Unknown series type spline");
  EXPECT_EQ(g->SeriesCount(), 1);

  // A pie shows its values in the legend; bars and pies hide their marks.
  g->Clear();
  EXPECT_EQ(g->GetCaption(), "");
  g->AddSerie("P", "pie", 0xFF);
  EXPECT_EQ(g->GetSeriesProperty(0, "legendstyle"), "lsValues");
  EXPECT_EQ(g->Chart().Series(0).Color, 0xFFu);
  g->AddSerie("B", "Bar", clTeeColor);
  EXPECT_FALSE(g->GetSeriesMarks(1));
  // SeriesIndex matches names without regard to case and answers -1 when there is no such series.
  EXPECT_EQ(g->SeriesIndex("b"), 1);
  EXPECT_EQ(g->SeriesIndex("none"), -1);

  // Invalid indexes: ignored by the adders and RemoveSeries, errors where
  // a value is asked for.
  g->AddXY(7, 1, 1);
  g->RemoveSeries(-1);
  EXPECT_EQ(g->SeriesCount(), 2);
  // AddGantt answers -1 for a missing series but raises a typecast error when the series exists
  // and is not a gantt.
  EXPECT_EQ(g->AddGantt(9, 1, 2, "", 1, 0), -1);
  EXPECT_EQ(g->GetSeriesTitle(9), "");
  g->SetSeriesTitle(9, "x");
  EXPECT_EQ(ErrorOf([&] { g->GetSeriesProperty(5, "lownorm"); }), "Series index out of bounds");
  EXPECT_EQ(ErrorOf([&] { g->SetSeriesProperty(-1, "lownorm", "1"); }), "Series index out of bounds");
  EXPECT_EQ(ErrorOf([&] { g->GetSeriesProperty(0, "penwidth"); }), "Invalid graph property penwidth");
  EXPECT_EQ(ErrorOf([&] { g->GetSeriesProperty(0, "stacked"); }), "Invalid graph property stacked");
  // Series 0 has no points, so asking for point 0 raises, with the index given in the message.
  EXPECT_EQ(ErrorOf([&] { g->SeriesValueX(0, 0); }), "List index out of bounds (0)");
  EXPECT_EQ(ErrorOf([&] { g->AddGantt(0, 1, 2, "", 1, 0); }), "Invalid class typecast");
  // A colour with the top bit set is refused with a range error; 0x7FFFFFFF is the largest value
  // SetColor accepts.
  EXPECT_EQ(ErrorOf([&] { g->SetColor(0x80000000u); }), "Range check error");
  g->SetColor(0x7FFFFFFF);
  EXPECT_EQ(g->GetColor(), 0x7FFFFFFFu);
}

TEST_F(Graphs, NormsFollowTheirSeries) {
  for (const char* n : {"a", "b", "c"}) g->AddSerie(n, "line", clTeeColor);
  // A norm that was never set reads back as "NaN".
  EXPECT_EQ(g->GetSeriesProperty(0, "lownorm"), "NaN");
  g->SetSeriesProperty(1, "lownorm", "36");
  g->SetSeriesProperty(1, "highnorm", "38");
  // Property names are matched without regard to case.
  g->SetSeriesProperty(2, "LOWNORM", "1");
  // Removing series 0 shifts the norms along with their series: series 1's 36/38 now belong to
  // series 0, and series 2's low norm of 1 belongs to series 1.
  g->RemoveSeries(0);
  EXPECT_EQ(g->GetSeriesProperty(0, "lownorm"), "36");
  EXPECT_EQ(g->GetSeriesProperty(0, "highnorm"), "38");
  EXPECT_EQ(g->GetSeriesProperty(1, "lownorm"), "1");
  EXPECT_EQ(g->GetSeriesProperty(1, "highnorm"), "NaN");

  // With low 36 and high 38 the stored Y is (y - 36) / (38 - 36): 38 becomes 1.0 and 37.5 becomes
  // 0.75, while Ys still reads 38 and 37.5.
  g->AddXY(0, 5, 38);
  g->AddXY(0, 6, 37.5);
  EXPECT_DOUBLE_EQ(g->Chart().Series(0).Points[0].Y, 1.0);
  EXPECT_DOUBLE_EQ(g->Chart().Series(0).Points[1].Y, 0.75);
  EXPECT_EQ(Ys(0), (std::vector<double>{38, 37.5}));
  // Equal norms store the IEEE quotient; the value is not a finite one.
  g->SetSeriesProperty(1, "highnorm", "1");
  // With both norms at 1 the quotient is (2 - 1) / (1 - 1), a division by zero, so the stored Y is
  // infinite.
  g->AddXY(1, 0, 2);
  EXPECT_FALSE(std::isfinite(g->Chart().Series(1).Points[0].Y));
}

TEST_F(Graphs, PointsKeepAscendingXButGanttKeepsArrivalOrder) {
  g->AddSerie("l", "line", clTeeColor);
  // AddXY and AddXY2 insert by ascending X; the second point at X 2 (Y 21) lands after the first
  // (Y 20), so equal X keeps arrival order.
  g->AddXY(0, 3, 30);
  g->AddXY2(0, 1, 10, "one", 0);
  g->AddXY(0, 2, 20);
  g->AddXY(0, 2, 21);
  EXPECT_EQ(Xs(0), (std::vector<double>{1, 2, 2, 3}));
  EXPECT_EQ(Ys(0), (std::vector<double>{10, 20, 21, 30}));
  EXPECT_EQ(g->Chart().Series(0).Points[0].Label, "one");
  EXPECT_EQ(g->Chart().Series(0).Points[0].Color, clTeeColor);  // 0 is automatic here
  // AddX2 is a plain add after the last point; its colour is kept as given.
  g->AddSerie("p", "pie", clTeeColor);
  // On the pie, AddX2 just appends, and a colour of 0 is stored as 0 rather than turned into the
  // automatic colour.
  g->AddX2(1, 7, "a", 0);
  g->AddX2(1, 9, "b", 0);
  EXPECT_EQ(Ys(1), (std::vector<double>{7, 9}));
  EXPECT_EQ(g->Chart().Series(1).Points[0].Color, 0u);

  const int s = g->AddSerie("g", "gantt", 0x00FF00);
  // AddGantt answers the position of the new point, and gantt points are not sorted, so X stays 5,
  // 1 in arrival order.
  EXPECT_EQ(g->AddGantt(s, 5, 6, "late", 1, 0), 0);
  EXPECT_EQ(g->AddGantt(s, 1, 2, "early", 2, 0xFF), 1);
  // Linking records the successor on the first task: point 0's NextTask becomes 1.
  g->LinkGantt(s, 0, 1);
  EXPECT_EQ(Xs(s), (std::vector<double>{5, 1}));
  // A point colour of 0 in AddGantt takes the series colour 0x00FF00.
  EXPECT_EQ(g->Chart().Series(s).Points[0].Color, 0x00FF00u);
  EXPECT_EQ(g->Chart().Series(s).Points[0].NextTask, 1);
  // Adding a gantt series also switches the left axis to multi-line labels.
  EXPECT_TRUE(g->Chart().LeftAxis.MultiLineLabels);
}

TEST_F(Graphs, SeriesPropertiesWriteAndRead) {
  g->AddSerie("b", "bar", clTeeColor);
  g->AddSerie("a", "area", clTeeColor);
  g->AddSerie("l", "line", clTeeColor);
  struct Case {
    int s;
    const char* name;
    const char* value;
    const char* read;  // nullptr: not readable
  };
  // Known values read back in canonical case; an unknown "stacked" value gives mbNone, an unknown
  // legend style keeps the previous lsLastValues, and a non-numeric "ydatetime" reads as 0.
  for (const Case& c : {Case{0, "stacked", "mbstacked100", "mbStacked100"}, Case{0, "stacked", "bogus", "mbNone"},
                        Case{1, "stacked", "maStacked", "maStacked"}, Case{1, "AreaLines", "0", "0"},
                        Case{2, "xdatetime", "1", "1"}, Case{2, "ydatetime", "x", "0"},
                        Case{2, "legendstyle", "lsLastValues", "lsLastValues"},
                        Case{2, "legendstyle", "nonsense", "lsLastValues"}}) {
    g->SetSeriesProperty(c.s, c.name, c.value);
    EXPECT_EQ(g->GetSeriesProperty(c.s, c.name), c.read) << c.name << "=" << c.value;
  }
  // Setting xdatetime on the line series also switches the bottom axis to exact date-times.
  EXPECT_TRUE(g->Chart().BottomAxis.ExactDateTime);

  TNyChartSeries& line = g->Chart().Series(2);
  g->SetSeriesProperty(2, "penstyle", "psDot");
  // A non-numeric pen width leaves the default of 1; the point style is normalised to "psStar" and
  // the pointer width keeps its default of 3.
  g->SetSeriesProperty(2, "penwidth", "x");
  g->SetSeriesProperty(2, "points", "psstar");
  g->SetSeriesProperty(2, "pointheight", "9");
  g->SetSeriesProperty(2, "Stairs", "1");
  // "vertaxis" RIGHT moves the series to the right axis, "marks" 1 turns its marks on with the
  // smsLegend style, and an unknown name is ignored without raising.
  g->SetSeriesProperty(2, "vertaxis", "RIGHT");
  g->SetSeriesProperty(2, "marks", "1");
  g->SetSeriesProperty(2, "unknown", "1");
  EXPECT_EQ(line.PenStyle, "psDot");
  EXPECT_EQ(line.PenWidth, 1);
  EXPECT_EQ(line.Pointer.Style, "psStar");
  EXPECT_EQ(line.Pointer.Width, 3);
  EXPECT_EQ(line.Pointer.Height, 9);
  EXPECT_TRUE(line.Stairs);
  EXPECT_TRUE(line.RightAxis);
  EXPECT_EQ(line.Marks.Style, "smsLegend");
  EXPECT_TRUE(g->GetSeriesMarks(2));
  // Names that do not apply to the kind change nothing.
  g->SetSeriesProperty(0, "penwidth", "5");
  g->SetSeriesProperty(0, "Stairs", "1");
  EXPECT_EQ(g->Chart().Series(0).PenWidth, 1);
  EXPECT_FALSE(g->Chart().Series(0).Stairs);
  // GetAllMarks is false here because the bar series still has its marks off; SetAllMarks turns
  // them on for every series.
  EXPECT_FALSE(g->GetAllMarks());
  g->SetAllMarks(true);
  EXPECT_TRUE(g->GetAllMarks());
}

TEST_F(Graphs, TitleAxesAnd3d) {
  // A leading '-' is stripped and makes the title left-aligned and bold; the caption reads back
  // with CRLF appended after the last line.
  g->SetCaption("-Left\r\ntwo");
  EXPECT_EQ(g->GetCaption(), "Left\r\ntwo\r\n");
  EXPECT_TRUE(g->Chart().TitleLeft);
  EXPECT_TRUE(g->Chart().TitleBold);
  EXPECT_TRUE(g->Chart().TitleVisible);
  // "-" alone keeps an empty but visible title, while "" hides the title.
  g->SetCaption("-");
  EXPECT_TRUE(g->Chart().TitleVisible);
  EXPECT_EQ(g->GetCaption(), "");
  g->SetCaption("");
  EXPECT_FALSE(g->Chart().TitleVisible);

  // The 3D percentage is clamped into 0..100: 150 becomes 100 and -5 becomes 0.
  for (auto [in, out] : {std::pair{150, 100}, std::pair{0, 0}, std::pair{-5, 0}, std::pair{40, 40}}) {
    g->SetChart3d(in);
    EXPECT_EQ(g->GetChart3d(), out) << in;
  }

  g->SetLeftAxisHighValue(5);
  // A low end above the high end pushes the high end up to 10; a high end of 2 below that then
  // pulls the low end down to 2.
  g->SetLeftAxisLowValue(10);
  EXPECT_EQ(g->GetLeftAxisHighValue(), 10);
  EXPECT_EQ(g->GetLeftAxisLowValue(), 10);
  g->SetLeftAxisHighValue(2);
  EXPECT_EQ(g->GetLeftAxisLowValue(), 2);
  // NaN makes an end automatic again: it follows the data.
  g->AddSerie("l", "line", clTeeColor);
  g->AddXY(0, 1, 7);
  g->AddXY(0, 2, -3);
  g->SetLeftAxisHighValue(NAN);
  g->SetLeftAxisLowValue(NAN);
  EXPECT_EQ(g->GetLeftAxisLowValue(), -3);
  EXPECT_EQ(g->GetLeftAxisHighValue(), 7);
  // With data from -3 to 7 and the automatic step, the ticks run in steps of 1, giving eleven
  // values.
  EXPECT_EQ(g->Chart().AxisTicks(TNyAxisId::Left), (std::vector<double>{-3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7}));

  g->SetBottomAxisDateFormat("dd.mm.");
  EXPECT_EQ(g->GetBottomAxisMinorTickCount(), 3);
  EXPECT_EQ(g->GetBottomAxisDateFormat(), "dd.mm.");
  EXPECT_EQ(g->GetBottomAxisMinorTickCount(), 6);
  // The "dd.mm." date format leaves the bottom axis with a step of 7 days and exact date-times.
  EXPECT_EQ(g->GetBottomAxisIncrement(), 7.0);
  EXPECT_TRUE(g->Chart().BottomAxis.ExactDateTime);

  g->SetLeftAxisTitle("mmHg");
  // The left axis is visible only while it has a title.
  EXPECT_TRUE(g->GetLeftAxisVisible());
  g->SetLeftAxisTitle("");
  EXPECT_FALSE(g->GetLeftAxisVisible());
  g->SetLegendSize(20);
  // A fixed legend size stops the legend from resizing the chart; a size of 0 restores resizing.
  EXPECT_FALSE(g->GetLegendResizeChart());
  g->SetLegendSize(0);
  EXPECT_TRUE(g->GetLegendResizeChart());
}

TEST_F(Graphs, LegendRowsFollowTheStyle) {
  g->AddSerie("Tlak", "line", 0x0000FF);
  // The first point has a label and its own colour; the second has neither.
  g->AddXY2(0, 1, 120, std::string("ráno"_cp), 0x00FF00);
  g->AddXY(0, 2, 130);
  g->SetSeriesProperty(0, "legendstyle", "lsValues");
  // With lsValues there is one row per point, and each row shows the point's label if it has one,
  // otherwise its value, in the point's colour or else the series colour.
  auto rows = g->Chart().LegendRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Text, "ráno"_cp);
  EXPECT_EQ(rows[0].Color, 0x00FF00u);
  EXPECT_EQ(rows[1].Text, "130");
  EXPECT_EQ(rows[1].Color, 0x0000FFu);
  g->SetSeriesProperty(0, "legendstyle", "lsSeries");
  g->AddSerie("Puls", "line", clTeeColor);
  // lsSeries gives one row per series, and inverting the legend reverses their order, so "Puls"
  // comes first.
  g->SetLegendInverted(true);
  rows = g->Chart().LegendRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Text, "Puls");
  EXPECT_EQ(rows[1].Text, "Tlak");
}

TEST_F(Graphs, DefinitionWithInlineData) {
  struct Case {
    const char* y;
    const char* texts[3];
    std::vector<double> want;
  };
  // Y reads "v" text, and the non-numeric "x" is skipped. "$i" gives the 1-based position, so a,
  // b, c become 1, 2, 3. skip='1' drops a value equal to the previous one (5, 5, 6 becomes 5, 6).
  // add='1' keeps a running sum (1, 2, 3 becomes 1, 3, 6).
  for (const Case& c : {Case{"<y>v</y>", {"1", "x", "3"}, {1, 3}}, Case{"<y>$i</y>", {"a", "b", "c"}, {1, 2, 3}},
                        Case{"<y skip='1'>v</y>", {"5", "5", "6"}, {5, 6}},
                        Case{"<y add='1'>v</y>", {"1", "2", "3"}, {1, 3, 6}}}) {
    g->Clear();
    std::string xml = "<graph><caption>G</caption><serie><type>point</type><inlinepath>../d</inlinepath>" +
                      std::string(c.y) + "<l>concat('p', v)</l></serie>";
    for (const char* t : c.texts) xml += std::string("<d><v>") + t + "</v></d>";
    Load(xml + "</graph>");
    ASSERT_EQ(g->SeriesCount(), 1) << c.y;
    EXPECT_EQ(Ys(0), c.want) << c.y;
    // Without "x" the points are plain adds; the label is read on the data
    // node of an inline path.
    EXPECT_EQ(g->Chart().Series(0).Points[0].Label.substr(0, 1), "p");
  }
  EXPECT_EQ(g->GetCaption(), "G\r\n");
  // The definition sets no size, so the defaults of 400 by 300 remain.
  EXPECT_EQ(g->GetWidth(), 400);
  EXPECT_EQ(g->GetHeight(), 300);
}

TEST_F(Graphs, DefinitionWithDataDocumentGanttAndProperties) {
  TNyDocument data(NyUnownedOwner);
  data.SetXmlString(
      "<data><task from='1.2.2024' to='3.2.2024' row='1'/><task from='5.2.2024' to='6.2.2024' row='2'/>"
      "<m t='2' v='10'/><m t='1' v='20'/><m t='x' v='30'/></data>");
  // ErrorOf catches the message the load raises, so the graph can still be inspected afterwards.
  const std::string error = ErrorOf([&] {
    Load(std::string(
      "<graph><width>640</width><chart3d>0</chart3d>"
      "<serie><type>gantt</type><color>$0000FF</color><caption>Plán</caption><path>/data/task</path>"
      "<x date='1'>string(@from)</x><x2>string(@to)</x2><y>@row</y><l>caption</l></serie>"
      "<serie><type>line</type><caption>M</caption><path>/data/m</path><x>@t</x><y>@v</y>"
      "<properties><penwidth>3</penwidth><stairs>1</stairs></properties></serie>"
      "<serie><type>spline</type></serie><serie><type>line</type></serie></graph>"_cp),
         &data);
  });
  EXPECT_EQ(error, "Unknown series type spline");
  EXPECT_EQ(g->GetWidth(), 640);
  EXPECT_EQ(g->GetChart3d(), 0);
  // The unknown type stopped the load: the last "serie" was not read.
  ASSERT_EQ(g->SeriesCount(), 2);
  const TNyChartSeries& gantt = g->Chart().Series(0);
  ASSERT_EQ(gantt.Points.size(), 2u);
  EXPECT_TRUE(gantt.XDateTime);
  // With date='1' the strings are read as d.m.yyyy day numbers: 1.2.2024 becomes 45323, and the
  // "to" value 3.2.2024 becomes EndX 45325, two days later.
  EXPECT_EQ(gantt.Points[0].X, 45323);  // 1.2.2024
  EXPECT_EQ(gantt.Points[0].EndX, 45325);
  EXPECT_EQ(gantt.Points[1].Y, 2);
  // The label is read on the "serie" element for a data path.
  EXPECT_EQ(gantt.Points[0].Label, "Plán"_cp);
  EXPECT_EQ(gantt.Points[0].Color, 0x0000FFu);
  // The gantt marks get a pale version of the series colour as their background.
  EXPECT_EQ(gantt.Marks.BackColor, nyPaleColor(0x0000FF));

  // x "x" is NaN: the point is a plain add (X is its index); the others are
  // ordered by X.
  EXPECT_EQ(g->Chart().Series(1).PenWidth, 3);
  EXPECT_TRUE(g->Chart().Series(1).Stairs);
  // The m elements give t 2, 1, x: the numeric ones are sorted to X 1 (v 20) and X 2 (v 10), and
  // the "x" point is appended third, so its X is its index 2 and its Y is 30.
  EXPECT_EQ(Xs(1), (std::vector<double>{1, 2, 2}));
  EXPECT_EQ(Ys(1), (std::vector<double>{20, 10, 30}));
}

// A script builds a chart, reads it back and answers the chart's mark texts.
TEST(GraphScript, BuildsAChartAndAnswersMarkTexts) {
  RegisterNyClasses({&TNyDocument::StaticClassInfo(), &TNyGraph::StaticClassInfo()});
  InitSeScripts();
  // The script and the graph it creates hang under this owner, which is freed at the end of the
  // test.
  auto* owner = new TComponent(nullptr);
  owner->SetName("Module1");
  auto* s = static_cast<TNySeScript*>(nyNewScript(owner));
  s->SetSource(
      "program Chart;\nuses NyGraph;\nvar G: TNyGraph; Self: TComponent;\n"
      "function Mark(Sender: TNyGraph; Series, Index: Integer): String;\n"
      "begin if Index = 0 then Result := '' else Result := Sender.SeriesTitle[Series] + IntToStr(Index); end;\n"
      "function Make: TNyGraph; export;\n"
      "var s: Integer;\n"
      "begin\n"
      "  G := TNyGraph.Create(Self);\n"
      "  s := G.AddSerie('Tlak', 'line', clTeeColor);\n"
      "  G.SeriesProperty[s, 'lownorm'] := '36'; G.SeriesProperty[s, 'highnorm'] := '38';\n"
      "  G.AddXY(s, 2, 37.5); G.AddXY(s, 1, 38);\n"
      "  G.Caption := '-Teplota';\n"
      "  G.OnGraphMarkText := @Mark;\n"
      "  Result := G;\n"
      "end;\n"
      "function Values: String; export;\n"
      "begin Result := IntToStr(Round(G.SeriesValueY[0, 0] * 10)) + ' ' + IntToStr(Round(G.SeriesValueX[0, 1])) + ' ' +\n"
      "  IntToStr(G.SeriesCount) + ' ' + G.Caption; end;\n"
      "begin end.");
  // Running the empty main block first makes the exported functions callable.
  s->RunToEnd();
  TNyVariant made = ObjectRef(nullptr);
  s->CallFunction("Make", made, {});
  auto* graph = dynamic_cast<TNyGraph*>(ObjectFromRef(made));
  ASSERT_NE(graph, nullptr);
  TNyVariant values = TNyVariant::OfString("");
  s->CallFunction("Values", values, {});
  // AddXY(2, 37.5) then AddXY(1, 38) sort to X 1, 2, so point 0 reads back as 38 (380 after * 10)
  // and point 1's X is 2. There is one series, and the caption "-Teplota" reads back without the
  // dash and with CRLF.
  EXPECT_EQ(values.Str, "380 2 1 Teplota\r\n");
  std::string text = "chart's own";
  // The handler answers '' for index 0, which leaves the chart's own text unchanged; for index 1
  // it answers the series title plus the index, "Tlak1".
  graph->GraphMarkText(0, 0, text);
  EXPECT_EQ(text, "chart's own");
  graph->GraphMarkText(0, 1, text);
  EXPECT_EQ(text, "Tlak1");
  TObject::Free(owner);
  DoneSeScripts();
}

TEST(GraphRenderer, ImageMethodsNeedTheRenderer) {
  TNyGraph g(NyUnownedOwner);
  // Without a renderer registered, image methods raise instead of writing a file.
  EXPECT_EQ(ErrorOf([&] { g.SaveToGif("/tmp/x.gif", 0); }), "Method SaveToGif not implemented/linked");
  std::string path;
  std::uint32_t transparent = 1;
  // This renderer only records the path and transparent colour it was given, so the tag can be
  // checked against them.
  SetGraphRenderer([&](TNyGraph&, const std::string& Path, std::uint32_t T) {
    path = Path;
    transparent = T;
  });
  g.SetWidth(320);
  // The call passes 0, and the renderer sees the graph's colour as the transparent one; the alt
  // text has its quotes escaped as &quot;, and the width is taken from SetWidth.
  const std::string tag = g.MakeTempImgTag("a \"b\"", 0);
  EXPECT_EQ(transparent, g.GetColor());
  EXPECT_EQ(tag, "<img width=\"320px\" height=\"250px\" alt=\"a &quot;b&quot;\" src=\"" + path + "\"/>");
  EXPECT_EQ(path.substr(path.size() - 4), ".gif");
  // The renderer is reset so that later tests again see none.
  SetGraphRenderer(nullptr);
}

}  // namespace
}  // namespace ny

namespace ny {
namespace {

// Ticks end whatever the range: the widest finite range, an infinite end,
// a step too small for the range.
TEST(ChartTicks, EveryRangeEnds) {
  const double inf = std::numeric_limits<double>::infinity();
  // The cases are: the widest finite range with an automatic step, an infinite upper end, both
  // ends infinite, a step that would need 10^21 ticks, and a step of 1 below the precision of
  // values near 1e20.
  for (auto [lo, hi, inc] : {std::tuple{-1e308, 1e308, 0.0}, std::tuple{0.0, inf, 0.0}, std::tuple{-inf, inf, 1.0},
                             std::tuple{0.0, 1e12, 1e-9}, std::tuple{1e20, 1e20 + 1e6, 1.0}}) {
    const std::vector<double> ticks = TNyChart::TicksFor(lo, hi, inc);
    // However the range is given, the tick count is capped at kMaxAxisTicks + 1 and every tick is
    // finite.
    EXPECT_LE(ticks.size(), static_cast<std::size_t>(kMaxAxisTicks) + 1) << lo << ".." << hi;
    for (double v : ticks) EXPECT_TRUE(std::isfinite(v));
  }
  // An ordinary range includes both ends: 0..10 in steps of 5 gives 0, 5, 10.
  EXPECT_EQ(TNyChart::TicksFor(0, 10, 5), (std::vector<double>{0, 5, 10}));
}

}  // namespace
}  // namespace ny
