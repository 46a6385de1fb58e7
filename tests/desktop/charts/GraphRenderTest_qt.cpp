// The chart renderer: golden images of the kinds, pixel probes, robust
// drawing of bad values, clicks, GIF files, the image tag and its volume on
// the local server, and printing.
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "common/nyCommonFiles.h"
#include "desktop/charts/nyChartHits.h"
#include "desktop/charts/nyGraphRender.h"
#include "desktop/charts/nyGraphViewFrames.h"
#include "desktop/charts/nyGraphs.h"
#include "desktop/frames/nyDesktopLinks.h"
#include "documents/nyDocuments.h"
#include "documents/nyImages.h"
#include "documents/nyInternalWs.h"
#include "platform/core/DateTime.h"
#include "platform/text/Cp1250.h"
#include "scripting/nySeScripts.h"
#include "tests/support/ErrorOf.h"

namespace ny {
namespace {

using test::ErrorOf;

// An infinite coordinate, used to feed the renderer values it cannot place.
constexpr double kInf = std::numeric_limits<double>::infinity();

// One recorded OnGraphClick, with fields in the handler's argument order.
struct Click {
  int Series, Index, X, Y;
  bool Shift, Control, Menu, IsDouble;
};

class GraphRender : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registers the classes, sets up the graph views and links WriteGraphGif as the renderer that
    // SaveToGif and MakeTempImgTag need. Each click on the graph is appended to Clicks.
    RegisterNyClasses({&TNyDocument::StaticClassInfo(), &TNyGraph::StaticClassInfo()});
    InitGraphViews();
    DesktopLinks().GraphRenderer = &WriteGraphGif;
    g = std::make_unique<TNyGraph>(NyUnownedOwner);
    g->OnGraphClick = [this](TObject*, std::int32_t s, std::int32_t i, std::int32_t x, std::int32_t y, bool sh,
                             bool c, bool m, bool d) { Clicks.push_back({s, i, x, y, sh, c, m, d}); };
  }
  // Clears every desktop link, so a renderer or page-view factory set by one test does not reach
  // the next.
  void TearDown() override { DesktopLinks() = {}; }

  QImage Render() { return RenderChartImage(g->Chart(), g.get()); }
  // Paints into a throwaway image only to obtain the layout: hit boxes, plot rectangle and legend,
  // as the widget would compute them for the same size.
  TNyChartLayout Layout() {
    QImage image(g->GetWidth(), g->GetHeight(), QImage::Format_RGB32);
    QPainter p(&image);
    return PaintChart(p, g->Chart(), g->GetWidth(), g->GetHeight(), g.get());
  }
  // Compares with the committed image (written instead when NY_UPDATE_GOLDEN
  // is set): a pixel may differ by 48 a channel, and a few pixels (glyph
  // edges of another font version) may differ more.
  void ExpectGolden(const char* Name) {
    const QImage image = Render();
    const QString path = QString(NY_TEST_DATA "/charts/") + Name + ".png";
    // With NY_UPDATE_GOLDEN set, the image is written and nothing is compared.
    if (std::getenv("NY_UPDATE_GOLDEN")) {
      std::filesystem::create_directories(NY_TEST_DATA "/charts");
      ASSERT_TRUE(image.save(path));
      return;
    }
    QImage golden(path);
    ASSERT_FALSE(golden.isNull()) << "no golden image " << path.toStdString();
    // Converted to the rendered image's format so pixel() values compare channel by channel.
    golden = golden.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(golden.size(), image.size()) << Name;
    int bad = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QRgb a = image.pixel(x, y), b = golden.pixel(x, y);
        if (std::abs(qRed(a) - qRed(b)) > 48 || std::abs(qGreen(a) - qGreen(b)) > 48 ||
            std::abs(qBlue(a) - qBlue(b)) > 48)
          ++bad;
      }
    // At most one pixel in 200 may go beyond the per-channel tolerance: for 400 by 250 that is
    // 100000 / 200 = 500 pixels.
    EXPECT_LE(bad, image.width() * image.height() / 200) << Name << ": " << bad << " pixels differ";
  }
  // Pixels of colour C ($00BBGGRR) in the image.
  static int CountColour(const QImage& Image, std::uint32_t C) {
    // C has red in its low byte: 0x0000FF gives qRgb(255, 0, 0). Alpha is masked off on both
    // sides.
    const QRgb want = qRgb(C & 0xFF, (C >> 8) & 0xFF, (C >> 16) & 0xFF);
    int n = 0;
    for (int y = 0; y < Image.height(); ++y)
      for (int x = 0; x < Image.width(); ++x) n += (Image.pixel(x, y) & 0xFFFFFF) == (want & 0xFFFFFF);
    return n;
  }

  std::unique_ptr<TNyGraph> g;
  std::vector<Click> Clicks;
};

// ---- golden images -----------------------------------------------------------------

TEST_F(GraphRender, GoldenImages) {
  // Every golden image is 400 by 250. Each block clears the previous chart, except the monochrome
  // one, which redraws the 3D bars.
  g->SetWidth(400);
  g->SetHeight(250);

  {  // a dated line with pointers and a title
    g->SetCaption("Tlak");
    g->SetChart3d(0);
    const int s = g->AddSerie(std::string("Systolický"_cp), "line", 0x0000C0);
    g->SetSeriesProperty(s, "xdatetime", "1");
    g->SetSeriesProperty(s, "points", "psCircle");
    g->SetBottomAxisDateFormat("d.m.");
    const double day = EncodeDate(2026, 3, 1);
    // Values 120 + (i*7) % 25 for i = 0..7: 120, 127, 134, 141, 123, 130, 137, 144.
    for (int i = 0; i < 8; ++i) g->AddXY(s, day + i, 120 + (i * 7) % 25);
    ExpectGolden("dated_line");
  }
  {  // stacked bars with labels
    g->Clear();
    g->SetChart3d(0);
    const int a = g->AddSerie(std::string("Příjem"_cp), "bar", 0xC08000);
    const int b = g->AddSerie(std::string("Výdej"_cp), "bar", 0x0080C0);
    for (int s : {a, b}) g->SetSeriesProperty(s, "stacked", "mbStacked");
    const std::string days[] = {"Po", std::string("Út"_cp), "St", std::string("Čt"_cp)};
    for (int i = 0; i < 4; ++i) {
      g->AddX2(a, 100 + 20 * i, days[i], clTeeColor);
      // Series b alternates 60 and 70, stacked on a's 100, 120, 140 and 160.
      g->AddX2(b, 60 + 10 * (i % 2), days[i], clTeeColor);
    }
    ExpectGolden("stacked_bars");
  }
  {  // a pie with marks
    g->Clear();
    g->SetChart3d(0);
    const int s = g->AddSerie("Podíl", "pie", clTeeColor);
    g->SetSeriesMarks(s, true);
    g->AddX2(s, 50, "A", clTeeColor);
    g->AddX2(s, 30, "B", clTeeColor);
    g->AddX2(s, 20, "C", clTeeColor);
    ExpectGolden("pie");
  }
  {  // Gantt bars with a link
    g->Clear();
    g->SetChart3d(0);
    const int s = g->AddSerie(std::string("Plán"_cp), "gantt", 0x00A000);
    const int t0 = g->AddGantt(s, 1, 4, std::string("Příprava"_cp), 1, 0);
    const int t1 = g->AddGantt(s, 5, 9, std::string("Výkon"_cp), 2, 0x0000FF);
    g->AddGantt(s, 9.5, 12, "Kontrola", 3, 0);
    // AddGantt returns the bar index that LinkGantt connects, here the first to the second.
    g->LinkGantt(s, t0, t1);
    ExpectGolden("gantt");
  }
  {  // an area in stairs under a line
    g->Clear();
    g->SetChart3d(0);
    const int a = g->AddSerie("Bilance", "area", 0xE0C080);
    g->SetSeriesProperty(a, "Stairs", "1");
    const int l = g->AddSerie("Trend", "line", 0x000000);
    for (int i = 0; i < 10; ++i) {
      g->AddXY(a, i, 10 + (i * 13) % 9);
      g->AddXY(l, i, 9 + i * 0.8);
    }
    ExpectGolden("area_stairs");
  }
  {  // 3D bars side by side
    g->Clear();
    g->SetChart3d(20);
    const int a = g->AddSerie("2025", "bar", clTeeColor);
    const int b = g->AddSerie("2026", "bar", clTeeColor);
    for (int i = 0; i < 5; ++i) {
      g->AddXY(a, i, 3 + i);
      g->AddXY(b, i, 8 - i);
    }
    ExpectGolden("bars_3d");
  }
  {  // monochrome: only black and white
    g->SetMonochrome(true);
    ExpectGolden("monochrome");
    const QImage image = Render();
    // In monochrome, every pixel is black or white, so the two counts add up to the image area.
    EXPECT_EQ(CountColour(image, 0x000000) + CountColour(image, 0xFFFFFF), image.width() * image.height());
  }
}

// ---- probes without fonts ------------------------------------------------------------

TEST_F(GraphRender, DefaultBackgroundAndBarTop) {
  const QImage empty = Render();
  // The empty chart's background, read as 0xRRGGBB, fills the corners.
  EXPECT_EQ(empty.pixel(0, 0) & 0xFFFFFF, 0xF3F2F1u);  // red F3, green F2, blue F1
  EXPECT_EQ(empty.pixel(empty.width() - 1, empty.height() - 1) & 0xFFFFFF, 0xF3F2F1u);

  g->SetChart3d(0);
  const int s = g->AddSerie("B", "bar", 0x00FF00);
  g->SetLegendVisible(false);
  g->SetLeftAxisLowValue(0);
  g->SetLeftAxisHighValue(100);
  g->AddXY(s, 1, 37);
  // One bar at 37 on a fixed 0..100 axis gives exactly one hit box. Its centre column is probed
  // below.
  const TNyChartLayout layout = Layout();
  const QImage image = Render();
  ASSERT_EQ(layout.Hits.size(), 1u);
  const int x = (layout.Hits[0].Box.Left + layout.Hits[0].Box.Right) / 2;
  const double bottom = layout.Plot.Bottom - 1, top = layout.Plot.Top;
  // The top lies 37% of the way up from the last plot row. For example, with Plot.Top 20 and
  // Plot.Bottom 221: 220 + (20 - 220) * 0.37 = 146.
  const int expected = static_cast<int>(std::lround(bottom + (top - bottom) * 0.37));
  int first = -1;
  // Scans down from just inside the plot; the first black pixel is the bar's outline. Two rows
  // lower, the bar's green fill is expected.
  for (int y = layout.Plot.Top + 1; y < layout.Plot.Bottom && first < 0; ++y)
    if ((image.pixel(x, y) & 0xFFFFFF) == 0) first = y;  // the bar's outline
  EXPECT_EQ(first, expected);
  EXPECT_EQ(image.pixel(x, expected + 2) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(layout.Hits[0].Box.Top, expected);
}

TEST_F(GraphRender, BadValuesAndRangesDrawAndEnd) {
  const int s = g->AddSerie("L", "line", 0x0000FF);
  g->SetSeriesProperty(s, "lownorm", "5");
  // With lownorm equal to highnorm, every normalised value becomes infinite or NaN. Like the
  // infinite and NaN x values below, this must only draw, not throw.
  g->SetSeriesProperty(s, "highnorm", "5");  // equal norms: every value infinite or NaN
  g->AddXY(s, 1, 5);
  g->AddXY(s, 2, 6);
  const int b = g->AddSerie("B", "bar", 0x00FF00);
  g->AddXY(b, kInf, 3);
  g->AddXY(b, std::nan(""), 3);
  const int p = g->AddSerie("P", "pie", clTeeColor);
  g->AddX2(p, kInf, "", clTeeColor);
  EXPECT_NO_THROW(Render());

  // An increment of 0 on the widest range, and a tiny one on a wide range.
  g->Clear();
  const int l = g->AddSerie("L", "line", 0x0000FF);
  // The widest finite range, first with increment 0 and then with a tiny increment. The tick count
  // must stay within kMaxAxisTicks + 1.
  g->AddXY(l, -1e308, -1e308);
  g->AddXY(l, 1e308, 1e308);
  g->SetLeftAxisIncrement(0);
  EXPECT_NO_THROW(Render());
  g->SetLeftAxisIncrement(1e-300);
  g->SetBottomAxisIncrement(1e-300);
  EXPECT_NO_THROW(Render());
  EXPECT_LE(g->Chart().AxisTicks(TNyAxisId::Left).size(), static_cast<std::size_t>(kMaxAxisTicks) + 1);
  g->SetLeftAxisHighValue(kInf);
  EXPECT_NO_THROW(Render());
}

TEST_F(GraphRender, MarkTextsAskTheHandler) {
  g->SetChart3d(0);
  const int s = g->AddSerie("L", "line", 0x0000FF);
  g->AddXY(s, 1, 1);
  g->AddXY(s, 2, 2);
  g->SetSeriesMarks(s, true);
  std::vector<std::pair<int, int>> asked;
  // Asked once per point, in order, as (series, index). The returned text replaces the drawn mark,
  // so the image differs once the handler is removed.
  g->OnGraphMarkText = [&](TObject* Sender, std::int32_t Series, std::int32_t Index) {
    EXPECT_EQ(Sender, g.get());
    asked.emplace_back(Series, Index);
    return std::string(Index == 0 ? "XXXXXXXXXXXXXXXX" : "");
  };
  const QImage withText = Render();
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}}));
  g->OnGraphMarkText = nullptr;
  EXPECT_NE(Render(), withText);  // the answer replaced the drawn text
}

TEST_F(GraphRender, SizeIsBounded) {
  g->SetWidth(kMaxChartImageSide + 1);
  // 8193 is kMaxChartImageSide + 1. The height 250 in the message is the default, and a height of
  // 0 is refused the same way by SaveToGif.
  EXPECT_EQ(ErrorOf([&] { Render(); }), "Chart size 8193 x 250 is outside 1..8192 pixels");
  g->SetWidth(100);
  g->SetHeight(0);
  EXPECT_EQ(ErrorOf([&] { g->SaveToGif(nyTemporaryFileName("", ".gif"), 0); }),
            "Chart size 100 x 0 is outside 1..8192 pixels");
}

TEST_F(GraphRender, InlineDefinitionShowsItsPoints) {
  TNyDocument d(NyUnownedOwner);
  d.SetXmlString(
      "<graph><width>300</width><height>200</height><chart3d>0</chart3d>"
      "<serie><type>point</type><color>$FF0000</color><inlinepath>../v</inlinepath><x>@x</x><y>.</y></serie>"
      "<v x='1'>3</v><v x='2'>5</v><v x='3'>4</v></graph>");
  d.DocAccessPath("/*");
  g->LoadFromDoc(&d, nullptr);
  ASSERT_EQ(g->Chart().Series(0).Points.size(), 3u);
  // CountColour reads $FF0000 in the $00BBGGRR order. More than 48 pixels means at least 16 per
  // pointer.
  EXPECT_GT(CountColour(Render(), 0xFF0000), 3 * 16);  // three filled pointers
}

// ---- clicks ---------------------------------------------------------------------------

TEST_F(GraphRender, ClicksOnPointsAndLegend) {
  g->SetChart3d(0);
  g->AddSerie("A", "point", 0x0000FF);
  g->AddSerie("B", "point", 0x00FF00);
  g->AddXY(0, 1, 1);
  g->AddXY(0, 2, 2);
  g->AddXY(1, 1.5, 3);
  TNyChartWidget w(g.get());
  w.resize(g->GetWidth(), g->GetHeight());
  w.show();
  // Waits until the window is exposed and repaints, so Layout() returns what was actually painted.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.repaint();
  const TNyChartLayout layout = w.Layout();
  ASSERT_EQ(layout.Hits.size(), 3u);
  ASSERT_TRUE(layout.HasLegend);

  auto centre = [&](int s, int i) {
    for (const TNyChartHitArea& a : layout.Hits)
      if (a.Series == s && a.Index == i) return QPoint((a.Box.Left + a.Box.Right) / 2, (a.Box.Top + a.Box.Bottom) / 2);
    return QPoint(-1, -1);
  };
  const QPoint p = centre(0, 1);
  // Alt is reported as Menu.
  QTest::mouseClick(&w, Qt::LeftButton, Qt::ShiftModifier | Qt::AltModifier, p);
  ASSERT_EQ(Clicks.size(), 1u);
  EXPECT_EQ(Clicks[0].Series, 0);
  EXPECT_EQ(Clicks[0].Index, 1);
  EXPECT_EQ(Clicks[0].X, p.x());
  EXPECT_EQ(Clicks[0].Y, p.y());
  EXPECT_TRUE(Clicks[0].Shift && Clicks[0].Menu);
  EXPECT_FALSE(Clicks[0].Control || Clicks[0].IsDouble);

  // A double click: the press, then one press marked double.
  Clicks.clear();
  // A double click may report its first press as well; only the last report is marked double.
  QTest::mouseDClick(&w, Qt::LeftButton, Qt::ControlModifier, centre(1, 0));
  ASSERT_FALSE(Clicks.empty());
  EXPECT_EQ(Clicks.back().Series, 1);
  EXPECT_EQ(Clicks.back().Index, 0);
  EXPECT_TRUE(Clicks.back().IsDouble && Clicks.back().Control);
  EXPECT_EQ(std::count_if(Clicks.begin(), Clicks.end(), [](const Click& c) { return c.IsDouble; }), 1);

  // The second legend row of two: series 1, index -1, X the row too.
  Clicks.clear();
  const TNyChartRect& L = layout.Legend;
  // Three quarters down a two-row legend is in the second row. That reports series 1 with index -1
  // and X = 1.
  const QPoint row2(L.Left + 5, L.Top + L.Height() * 3 / 4);
  QTest::mouseClick(&w, Qt::LeftButton, {}, row2);
  ASSERT_EQ(Clicks.size(), 1u);
  EXPECT_EQ(Clicks[0].Series, 1);
  EXPECT_EQ(Clicks[0].Index, -1);
  EXPECT_EQ(Clicks[0].X, 1);
  EXPECT_EQ(Clicks[0].Y, row2.y());
  // Only the left button counts on the legend; empty space is nothing.
  QTest::mouseClick(&w, Qt::RightButton, {}, row2);
  // A right click on the legend and a left click on empty space add no clicks.
  QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(1, 1));
  EXPECT_EQ(Clicks.size(), 1u);
}

TEST_F(GraphRender, LegendClicksThatWouldDivideByZeroAreIgnored) {
  TNyChartLayout layout;
  layout.HasLegend = true;
  layout.Legend = {10, 10, 60, 40};
  // No series at all.
  GraphMouseDown(*g, layout, 20, 20, true, false, false, false, false);
  EXPECT_TRUE(Clicks.empty());
  EXPECT_EQ(LegendClickRow(layout.Legend, 0, 20), -1);
  // A legend of 30 pixels for 31 series.
  EXPECT_EQ(LegendClickRow(layout.Legend, 31, 20), -1);
  EXPECT_EQ(LegendClickRow(layout.Legend, 3, 35), 2);
}

TEST_F(GraphRender, PieSlicesAreHitByAngle) {
  // Values 1 and 3: slice 0 is a quarter of the pie.
  const int s = g->AddSerie("P", "pie", clTeeColor);
  g->AddX2(s, 1, "a", clTeeColor);
  g->AddX2(s, 3, "b", clTeeColor);
  const TNyChartLayout layout = Layout();
  ASSERT_EQ(layout.Hits.size(), 2u);
  const auto& a = layout.Hits[0];
  // Slice 0 spans 0..90 degrees (up and to the right), slice 1 the rest.
  const int r = static_cast<int>(a.Radius / 2);
  EXPECT_EQ(ChartHitTest(layout, g->Chart(), static_cast<int>(a.CentreX) + r, static_cast<int>(a.CentreY) - r).Index, 0);
  EXPECT_EQ(ChartHitTest(layout, g->Chart(), static_cast<int>(a.CentreX) - r, static_cast<int>(a.CentreY) + r).Index, 1);
  EXPECT_EQ(ChartHitTest(layout, g->Chart(), static_cast<int>(a.CentreX + a.Radius) + 3,
                         static_cast<int>(a.CentreY) + 3).Series, -1);
}

// ---- GIF and the image tag --------------------------------------------------------------

std::uint16_t Le16(const std::string& B, std::size_t At) {
  // Reads a little-endian 16-bit value, as GIF stores its sizes.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(B[At]) | static_cast<unsigned char>(B[At + 1]) << 8);
}

struct GifFacts {
  int Width = 0, Height = 0, Colours = 0;
  std::optional<std::array<unsigned char, 3>> Transparent;
};

GifFacts ReadGif(const std::string& B) {
  GifFacts f;
  EXPECT_EQ(B.substr(0, 6), "GIF89a");
  f.Width = Le16(B, 6);
  f.Height = Le16(B, 8);
  const unsigned char packed = static_cast<unsigned char>(B[10]);
  EXPECT_TRUE(packed & 0x80);  // a global colour table
  // The low three bits give the global table size: 2 << n entries, so 0 gives 2 and 7 gives 256.
  // The table starts at offset 13.
  f.Colours = 2 << (packed & 7);
  const std::size_t table = 13;
  // Finds the graphic control extension after the table. Bit 0 of its flags marks transparency,
  // and the transparent index is at offset 6, looked up in the global table.
  const std::size_t gce = B.find("\x21\xF9\x04", table + 3 * f.Colours);
  if (gce != std::string::npos && (B[gce + 3] & 1)) {
    const auto index = static_cast<unsigned char>(B[gce + 6]);
    std::array<unsigned char, 3> rgb{};
    for (int k = 0; k < 3; ++k) rgb[k] = static_cast<unsigned char>(B[table + 3 * index + k]);
    f.Transparent = rgb;
  }
  return f;
}

TEST_F(GraphRender, SaveToGifSizeTransparencyAndMonochrome) {
  g->SetWidth(321);
  g->SetHeight(123);
  const int s = g->AddSerie("L", "line", 0x0000FF);
  g->AddXY(s, 1, 1);
  g->AddXY(s, 2, 3);
  const std::string path = nyTemporaryFileName("", ".gif");
  // Transparent colour 0 stands for the chart's own background (F3 F2 F1). The file is created
  // with mode 0600.
  g->SaveToGif(path, 0);
  GifFacts f = ReadGif(nyFileToString(path));
  EXPECT_EQ(f.Width, 321);
  EXPECT_EQ(f.Height, 123);
  ASSERT_TRUE(f.Transparent);  // the chart's colour when 0
  EXPECT_EQ(*f.Transparent, (std::array<unsigned char, 3>{0xF3, 0xF2, 0xF1}));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // 0x0000FF in $00BBGGRR is red, so the transparent entry reads FF 00 00.
  g->SaveToGif(path, 0x0000FF);  // red, the line's colour
  f = ReadGif(nyFileToString(path));
  ASSERT_TRUE(f.Transparent);
  EXPECT_EQ(*f.Transparent, (std::array<unsigned char, 3>{0xFF, 0, 0}));

  g->SetMonochrome(true);
  g->SaveToGif(path, 0);
  f = ReadGif(nyFileToString(path));
  // Monochrome gives a two-colour table with white as the transparent entry.
  EXPECT_EQ(f.Colours, 2);
  ASSERT_TRUE(f.Transparent);
  EXPECT_EQ(*f.Transparent, (std::array<unsigned char, 3>{0xFF, 0xFF, 0xFF}));
  std::remove(path.c_str());
}

TEST_F(GraphRender, SaveToGifWithoutRendererIsNotLinked) {
  DesktopLinks().GraphRenderer = nullptr;
  EXPECT_EQ(ErrorOf([&] { g->SaveToGif(nyTemporaryFileName("", ".gif"), 0); }),
            "Method SaveToGif not implemented/linked");
}

std::string Between(const std::string& S, const std::string& A, const std::string& B) {
  const std::size_t from = S.find(A);
  if (from == std::string::npos) return {};
  const std::size_t to = S.find(B, from + A.size());
  // When B is missing, the length wraps and substr takes the rest of S.
  return S.substr(from + A.size(), to - from - A.size());
}

TEST_F(GraphRender, ImageTagIsExactAndEscaped) {
  g->SetWidth(400);
  g->SetHeight(300);
  // The tag's size comes from the graph. Its src is a GIF under nyTemporary() with the same width.
  const std::string tag = g->MakeTempImgTag("Graf", 0);
  const std::string src = Between(tag, "src=\"", "\"");
  EXPECT_EQ(tag, "<img width=\"400px\" height=\"300px\" alt=\"Graf\" src=\"" + src + "\"/>");
  EXPECT_EQ(src.rfind(nyTemporary(), 0), 0u) << src;
  EXPECT_EQ(ReadGif(nyFileToString(src)).Width, 400);
  std::remove(src.c_str());

  const std::string escaped = g->MakeTempImgTag("a\"<&b", 0);
  // The alt text is HTML-escaped: a"<&b becomes a&quot;&lt;&amp;b.
  EXPECT_EQ(Between(escaped, "alt=\"", "\" src"), "a&quot;&lt;&amp;b");
  std::remove(Between(escaped, "src=\"", "\"").c_str());
}

std::string Curl(const std::string& Url, std::string& Status) {
  const std::string out = nyTemporaryFileName("", ".out");
  // curl writes the body to a temporary file and prints only the HTTP status code, which ends up
  // in Status.
  const std::string cmd = "curl -s -o '" + out + "' -w '%{http_code}' '" + Url + "'";
  Status.clear();
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[64];
    while (std::fgets(buf, sizeof buf, f)) Status += buf;
    ::pclose(f);
  }
  std::string body;
  try {
    // A missing output file leaves the body empty.
    body = nyFileToString(out);
  } catch (...) {
  }
  std::remove(out.c_str());
  return body;
}

TEST_F(GraphRender, LocalServerServesTheImageByItsPathAndOnlyGifs) {
  // Starts the local server on a port between 47100 and 47300 and returns it.
  const int port = StartInternalWs(47100, 47300);
  ASSERT_GT(port, 0);
  const std::string tag = g->MakeTempImgTag("Graf", 0);
  const std::string src = Between(tag, "src=\"", "\"");
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  std::string status;
  // The image is served at its own absolute path, with status 200.
  EXPECT_EQ(Curl(base + src, status), nyFileToString(src));
  EXPECT_EQ(status, "200");
  // The volume is added once, however many tags are made.
  const std::string again = Between(g->MakeTempImgTag("Graf", 0), "src=\"", "\"");
  const auto volumes = InternalWs()->Volumes();
  // The volume whose alias plus "/" equals nyTemporary() is counted once after two tags.
  EXPECT_EQ(std::count_if(volumes.begin(), volumes.end(),
                          [](const auto& v) { return v->Alias + "/" == nyTemporary(); }),
            1);

  const std::string text = nyTemporary() + "secret.txt";
  nyStringToFile(text, "not for pages");
  // Only GIFs directly in the temporary folder are served: a text file, or a GIF in a subfolder,
  // gets 403.
  Curl(base + text, status);
  EXPECT_EQ(status, "403");
  Curl(base + nyTemporary() + "sub/x.gif", status);
  EXPECT_EQ(status, "403");
  StopInternalWs();
  for (const std::string& f : {src, again, text}) std::remove(f.c_str());
}

// ---- scripts ------------------------------------------------------------------------------

// A script makes a chart's image tag and hears a click on its point.
TEST_F(GraphRender, ScriptMakesTheTagAndHearsClicks) {
  InitSeScripts();
  auto* owner = new TComponent(nullptr);
  owner->SetName("Module1");
  auto* s = static_cast<TNySeScript*>(nyNewScript(owner));
  s->SetSource(
      "program Chart;\nuses NyGraph;\nvar G: TNyGraph; Self: TComponent; Got: String;\n"
      "procedure Click(Sender: TNyGraph; Series, Index, X, Y: Integer; Shift, Control, Menu, IsDouble: Boolean);\n"
      "begin Got := IntToStr(Series) + ' ' + IntToStr(Index); if IsDouble then Got := Got + ' double';\n"
      "  if Sender = G then Got := Got + ' same'; end;\n"
      "function Tag: String; export;\n"
      "var s: Integer;\n"
      "begin\n"
      "  G := TNyGraph.Create(Self); G.Width := 200; G.Height := 100; G.Chart3d := 0;\n"
      "  s := G.AddSerie('A', 'point', clTeeColor); G.AddXY(s, 1, 1); G.AddXY(s, 2, 2);\n"
      "  G.OnGraphClick := @Click;\n"
      "  Result := G.MakeTempImgTag('Graf', 0);\n"
      "end;\n"
      "function Graph: TNyGraph; export; begin Result := G; end;\n"
      "function Clicked: String; export; begin Result := Got; end;\n"
      "begin end.");
  // The main block runs first; then the exported functions are called.
  s->RunToEnd();
  TNyVariant tag = TNyVariant::OfString("");
  s->CallFunction("Tag", tag, {});
  const std::string src = Between(tag.Str, "src=\"", "\"");
  EXPECT_EQ(tag.Str, "<img width=\"200px\" height=\"100px\" alt=\"Graf\" src=\"" + src + "\"/>");
  EXPECT_EQ(ReadGif(nyFileToString(src)).Width, 200);
  std::remove(src.c_str());

  TNyVariant made = ObjectRef(nullptr);
  s->CallFunction("Graph", made, {});
  auto* graph = dynamic_cast<TNyGraph*>(ObjectFromRef(made));
  ASSERT_NE(graph, nullptr);
  QImage image(200, 100, QImage::Format_RGB32);
  QPainter p(&image);
  const TNyChartLayout layout = PaintChart(p, graph->Chart(), 200, 100, graph);
  ASSERT_EQ(layout.Hits.size(), 2u);
  const TNyChartRect& b = layout.Hits[1].Box;
  // The last flag makes the script's handler see IsDouble. Sender equal to G adds "same", giving
  // "0 1 double same" for point 1 of series 0.
  GraphMouseDown(*graph, layout, (b.Left + b.Right) / 2, (b.Top + b.Bottom) / 2, true, false, false, false, true);
  TNyVariant clicked = TNyVariant::OfString("");
  s->CallFunction("Clicked", clicked, {});
  EXPECT_EQ(clicked.Str, "0 1 double same");
  // The owner is freed before the scripts are shut down.
  TObject::Free(owner);
  DoneSeScripts();
}

// ---- printing -----------------------------------------------------------------------------

TEST_F(GraphRender, WideChartPrintsLandscape) {
  // A chart wider than high prints landscape; a square or tall one prints portrait.
  for (auto [w, h, landscape] : {std::tuple{600, 300, true}, std::tuple{300, 600, false}, std::tuple{300, 300, false}}) {
    g->SetWidth(w);
    g->SetHeight(h);
    const std::string pdf = nyTemporaryFileName("", ".pdf");
    {
      // Scoped, so the printer is destroyed and the PDF finished before pdfinfo reads it.
      QPrinter printer(QPrinter::HighResolution);
      printer.setOutputFormat(QPrinter::PdfFormat);
      printer.setOutputFileName(QString::fromStdString(pdf));
      PrintGraph(*g, printer);
    }
    std::string info;
    if (FILE* f = ::popen(("pdfinfo '" + pdf + "'").c_str(), "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, f)) info += buf;
      ::pclose(f);
    }
    double pw = 0, ph = 0;
    // pdfinfo reports "Page size: W x H pts"; the two numbers are compared to tell the
    // orientation.
    const std::string size = Between(info, "Page size:", "pts");
    ASSERT_EQ(std::sscanf(size.c_str(), " %lf x %lf", &pw, &ph), 2) << info;
    EXPECT_EQ(pw > ph, landscape) << w << "x" << h << ": " << size;
    std::remove(pdf.c_str());
  }
}

}  // namespace
}  // namespace ny
