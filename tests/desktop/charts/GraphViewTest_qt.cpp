// The graph view, offscreen: opened by a script through nyViewGraph, its
// definition (caption, gui, graph with inline points), the view script's
// click and mark-text handlers, its document, caption, printing, and the
// frame freed when opening fails.
#include <QPrinter>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <tuple>
#include <memory>

#include "common/nyCommonFiles.h"
#include "desktop/charts/nyChartHits.h"
#include "desktop/charts/nyGraphViewFrames.h"
#include "desktop/charts/nyGraphs.h"
#include "desktop/forms/nyHtmlForms.h"
#include "desktop/frames/nyDockFrames.h"
#include "desktop/views/nyInterfaces.h"
#include "documents/nyDocuments.h"
#include "documents/nyImages.h"
#include "platform/text/Cp1250.h"
#include "scripting/nyModules.h"
#include "scripting/nyProxys.h"
#include "scripting/nySeScripts.h"
#include "tests/desktop/DesktopTestUtil.h"
#include "tests/support/ErrorOf.h"

namespace ny::test {
namespace {

// A view definition: Extra goes inside the root, Script (when given) is the
// view's inline script.
std::string Definition(const std::string& Extra, const std::string& Script = "") {
  std::string s = "<view>" + Extra;
  if (!Script.empty()) s += "<inlinescript><!--program gv; uses NyGraphView;\n" + Script + "--></inlinescript>";
  return s + "</view>";
}

const char* kInlineGraph =
    "<graph><chart3d>0</chart3d>"
    "<serie><type>point</type><color>$0000FF</color><inlinepath>../v</inlinepath><x>@x</x><y>.</y></serie>"
    "<v x='1'>3</v><v x='2'>5</v><v x='3'>4</v></graph>";

const char* kHandlers =
    "var Got: String;\n"
    "procedure On_GraphClick(G: TNyGraph; Series, Index, X, Y: Integer; Shift, Control, Menu, IsDouble: Boolean);"
    " export;\n"
    "begin Got := IntToStr(Series) + ' ' + IntToStr(Index);\n"
    "  if Shift then Got := Got + ' shift'; if Control then Got := Got + ' ctrl';\n"
    "  if IsDouble then Got := Got + ' double';\n"
    "  if (X > 0) and (Y > 0) then Got := Got + ' at';\n"
    "  if G = TNyGraphView(Module('self')).Graph then Got := Got + ' same'; end;\n"
    "function On_GraphMarkText(G: TNyGraph; Series, Index: Integer): String; export;\n"
    "begin if Index = 1 then Result := 'mark' + IntToStr(Series) else Result := ''; end;\n"
    "function Clicked: String; export; begin Result := Got; end;\n"
    "begin end.";

class GraphView : public DesktopTest {
 protected:
  GraphView() {
    RegisterNyClasses({&TNyDocument::StaticClassInfo(), &TNyGraph::StaticClassInfo()});
    InitImages();
    InitProxys();
    InitSeScripts();
    InitModules();
    InitInterfaces();
    InitGraphViews();
    // The script that opens views.
    Opener = new TNyModule(NyUnownedOwner);
    Opener->SetScriptSource(
        "program opener; uses NyGraphView;\n"
        "function OpenView(Site: String; P, D: TNyDocument): TNyGraphView; export;\n"
        "begin Result := nyViewGraph(Site, P, D); end;\n"
        "function Describe(V: TNyGraphView): String; export;\n"
        "begin Result := V.Caption + '|' + IntToStr(V.Graph.SeriesCount);\n"
        "  if V.Document <> nil then Result := Result + '|doc'; end;\n"
        "procedure Retitle(V: TNyGraphView; S: String); export; begin V.Caption := S; end;\n"
        "begin end.");
    Opener->RunScript(true);
  }
  ~GraphView() override {
    ViewPrinterFactory() = SavedPrinters;
    TObject::Free(Opener);
    IdlePasses();
    DoneGraphViews();
    DoneInterfaces();
    DoneModules();
    DoneSeScripts();
    DoneImages();
  }

  // Opens a view through the opener's script.
  TNyGraphView* Open(const std::string& Site, const std::string& Xml, TNyDocument* Doc = nullptr) {
    TNyDocument params(NyUnownedOwner);
    params.SetXmlString(Xml);
    const TNyVariant args[] = {TNyVariant::OfString(Site), ObjectRef(&params), ObjectRef(Doc)};
    TNyVariant r = Opener->Execute("OpenView", ObjectRef(nullptr), args);
    return dynamic_cast<TNyGraphView*>(ObjectFromRef(r));
  }
  std::string Call(TNyModule* M, const std::string& Name, std::span<const TNyVariant> Args = {}) {
    return M->Execute(Name, TNyVariant::OfString("?"), Args).Str;
  }
  static void Settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  // The centre of point Index of series 0 as last painted.
  static QPoint PointCentre(const TNyChartWidget& W, int Index) {
    for (const TNyChartHitArea& a : W.Layout().Hits)
      if (a.Series == 0 && a.Index == Index)
        return {(a.Box.Left + a.Box.Right) / 2, (a.Box.Top + a.Box.Bottom) / 2};
    return {-1, -1};
  }
  static int CountColour(const QImage& Image, QRgb Want) {
    int n = 0;
    for (int y = 0; y < Image.height(); ++y)
      for (int x = 0; x < Image.width(); ++x) n += (Image.pixel(x, y) & 0xFFFFFF) == (Want & 0xFFFFFF);
    return n;
  }

  TNyModule* Opener = nullptr;
  TNyPrinterFactory SavedPrinters = ViewPrinterFactory();
};

// The view script hears a click on a point of the chart with the graph's
// reference, and answers the mark texts; the definition's inline points show.
TEST_F(GraphView, ScriptHearsClicksAndMarkTextsOfItsGraph) {
  TNyGraphView* v = Open("[10,10,510,410]", Definition("<caption>Graf</caption>" + std::string(kInlineGraph), kHandlers));
  ASSERT_NE(v, nullptr);
  TNyGraphViewFrame* f = v->Frame();
  ASSERT_NE(f, nullptr);
  ASSERT_NE(f->FloatingHost(), nullptr);
  EXPECT_EQ(f->GetCaption(), "Graf");
  EXPECT_EQ(f->GetNyInterface(), v);
  TNyGraph* g = v->GetGraph();
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->Chart().SeriesCount(), 1);
  EXPECT_EQ(g->Chart().Series(0).Points.size(), 3u);
  EXPECT_EQ(Call(Opener, "Describe", std::array{ObjectRef(v)}), "Graf|1|doc");

  TNyChartWidget* chart = f->Chart();
  ASSERT_NE(chart, nullptr);
  Settle();
  ASSERT_GT(chart->width(), 100);
  const QImage shown = chart->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(g->GetWidth(), chart->width());  // the chart fills the client area
  EXPECT_EQ(g->GetHeight(), chart->height());
  EXPECT_GT(CountColour(shown, qRgb(0xFF, 0, 0)), 3 * 16);  // three filled red pointers

  const QPoint p = PointCentre(*chart, 1);
  ASSERT_GE(p.x(), 0);
  QTest::mouseClick(chart, Qt::LeftButton, Qt::ShiftModifier | Qt::ControlModifier, p);
  EXPECT_EQ(Call(v, "Clicked"), "0 1 shift ctrl at same");
  QTest::mouseDClick(chart, Qt::LeftButton, Qt::NoModifier, PointCentre(*chart, 2));
  EXPECT_EQ(Call(v, "Clicked"), "0 2 double at same");

  g->SetHint(Utf8ToCp1250("Tlak v čase"));
  QHelpEvent help(QEvent::ToolTip, p, chart->mapToGlobal(p));
  QApplication::sendEvent(chart, &help);
  EXPECT_EQ(FromQt(QToolTip::text()), Utf8ToCp1250("Tlak v čase"));
  QToolTip::hideText();

  std::string text = "own";
  g->GraphMarkText(0, 1, text);
  EXPECT_EQ(text, "mark0");
  text = "own";
  g->GraphMarkText(0, 2, text);  // an empty answer keeps the chart's text
  EXPECT_EQ(text, "own");
  CloseFrame(f);
}

// Without handlers a click and a mark text are no error; the caption falls
// back to "Data"; a given document is the view's and may go first.
TEST_F(GraphView, DefaultsAndTheDocument) {
  auto* doc = new TNyDocument(NyUnownedOwner);
  doc->SetXmlString("<data/>");
  TNyGraphView* v = Open("[10,10,410,310]", Definition(kInlineGraph), doc);
  ASSERT_NE(v, nullptr);
  TNyGraphViewFrame* f = v->Frame();
  EXPECT_EQ(v->GetCaption(), "Data");
  EXPECT_EQ(v->GetDocument(), doc);
  EXPECT_EQ(f->GetDocument(), doc);
  Settle();
  const QPoint p = PointCentre(*f->Chart(), 0);
  ASSERT_GE(p.x(), 0);
  QTest::mouseClick(f->Chart(), Qt::LeftButton, Qt::NoModifier, p);
  std::string text = "own";
  v->GetGraph()->GraphMarkText(0, 0, text);
  EXPECT_EQ(text, "own");
  TObject::Free(doc);
  EXPECT_EQ(v->GetDocument(), nullptr);
  EXPECT_EQ(Call(Opener, "Describe", std::array{ObjectRef(v)}), "Data|1");
  CloseFrame(f);
}

// "Data" opens the view's document in a form view of its own, floating.
TEST_F(GraphView, TheDataActionOpensTheDocumentInAFormView) {
  auto* doc = new TNyDocument(NyUnownedOwner);
  doc->SetXmlString("<data><v>1</v></data>");
  TNyGraphView* v = Open("[10,10,410,310]", Definition(""), doc);
  ASSERT_NE(v, nullptr);
  TNyGraphViewFrame* f = v->Frame();
  TAction* data = f->ViewDataAction;
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(f->FindAction("ViewDataAction"), data);
  EXPECT_EQ(data->GetCategory(), "View");
  EXPECT_EQ(data->GetCaption(), "Data");
  EXPECT_EQ(data->GetHint(), Utf8ToCp1250("Zobrazit data"));
  std::vector<std::string> opened;
  const TNyHtmlFormFactory saved = HtmlFormFactory();
  HtmlFormFactory() = [&](const std::string& DockSite, TNyDocument* Params, TNyDocument* Document) -> TNyHtmlForm* {
    opened.push_back(DockSite + "|" + (Params ? "params" : "nil") + "|" + (Document ? Document->XmlString() : "nil"));
    return nullptr;
  };
  data->Execute();
  HtmlFormFactory() = saved;
  EXPECT_EQ(opened, std::vector<std::string>{"float|nil|" + doc->XmlString()});
  CloseFrame(f);
  TObject::Free(doc);
}

// A nil document becomes a new empty one owned by the frame.
TEST_F(GraphView, NilDocumentBecomesAnEmptyOne) {
  TNyGraphView* v = Open("[10,10,410,310]", Definition(""));
  ASSERT_NE(v, nullptr);
  TNyDocument* d = v->GetDocument();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Owner(), v->Frame());
  TNyDocument fresh(NyUnownedOwner);
  EXPECT_EQ(d->XmlString(), fresh.XmlString());
  CloseFrame(v->Frame());
}

// The caption written by a script also titles the floating window.
TEST_F(GraphView, CaptionTitlesTheFloatingWindow) {
  TNyGraphView* v = Open("[10,10,410,310]", Definition("<caption>Tlak</caption>"));
  ASSERT_NE(v, nullptr);
  TNyDockForm* host = v->Frame()->FloatingHost();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->Caption(), "Tlak");
  Opener->Execute("Retitle", TNyVariant::Null(), std::array{ObjectRef(v), TNyVariant::OfString("Graf")});
  EXPECT_EQ(v->GetCaption(), "Graf");
  EXPECT_EQ(host->Caption(), "Graf");
  CloseFrame(v->Frame());
}

// The definition's gadgets reach the view's actions; closing frees frame,
// view and graph.
TEST_F(GraphView, GuiAndClose) {
  TNyGraphView* v = Open("[10,10,410,310]",
                         Definition("<interface><actions><action id='go' caption='Jdi'/></actions></interface>"
                                    "<gui><gadget path='top'><gadget action='go' caption='Jdi'/></gadget></gui>",
                                    "procedure On_go_Execute(A: TObject); export; begin end;\nbegin end."));
  ASSERT_NE(v, nullptr);
  TNyGraphViewFrame* f = v->Frame();
  ASSERT_NE(f->FindAction("go"), nullptr);
  EXPECT_NE(f->TopToolBar->FindButton("Jdi"), nullptr);
  const Handle vh = v->GetHandle(), gh = v->GetGraph()->GetHandle();
  CloseFrame(f);
  IdlePasses();
  EXPECT_EQ(ObjectFromHandle<TNyGraphView>(vh), nullptr);
  EXPECT_EQ(ObjectFromHandle<TNyGraph>(gh), nullptr);
}

// When opening fails the frame goes and the error reaches the caller.
TEST_F(GraphView, FailedOpeningFreesTheFrame) {
  for (const std::string& bad : {Definition("", "begin raise Exception.Create('broken view'); end."),
                                 Definition("<graph><serie><type>nonesuch</type></serie></graph>")}) {
    TNyDocument params(NyUnownedOwner);
    params.SetXmlString(bad);
    EXPECT_NE(ErrorOf([&] { nyViewGraph("[10,10,410,310]", &params, nullptr); }), "") << bad;
    EXPECT_TRUE(FrameList().empty()) << bad;
  }
  // And through a script: the script hears the error, nothing is left.
  const TNyVariant args[] = {TNyVariant::OfString("float"), ObjectRef(nullptr), ObjectRef(nullptr)};
  TNyDocument params(NyUnownedOwner);
  params.SetXmlString(Definition("", "begin raise Exception.Create('broken view'); end."));
  const TNyVariant withParams[] = {args[0], ObjectRef(&params), args[2]};
  EXPECT_NE(ErrorOf([&] { Opener->Execute("OpenView", ObjectRef(nullptr), withParams); }), "");
  EXPECT_TRUE(FrameList().empty());
}

// Printing: asked only, it can; printed, a wide chart goes landscape and a
// tall or square one portrait.
TEST_F(GraphView, PrintsPortraitUnlessWider) {
  std::string pdf;
  ViewPrinterFactory() = [&pdf]() -> QPrinter* {
    auto* p = new QPrinter(QPrinter::HighResolution);
    p->setOutputFormat(QPrinter::PdfFormat);
    p->setOutputFileName(QString::fromStdString(pdf));
    return p;
  };
  TNyGraphView* v = Open("[10,10,410,310]", Definition(kInlineGraph));
  ASSERT_NE(v, nullptr);
  TNyGraphViewFrame* f = v->Frame();
  EXPECT_TRUE(f->Print(true));
  for (auto [w, h, landscape] : {std::tuple{600, 300, true}, std::tuple{300, 600, false}, std::tuple{300, 300, false}}) {
    f->Chart()->resize(w, h);
    pdf = nyTemporaryFileName("", ".pdf");
    ASSERT_TRUE(f->Print(false));
    std::string info;
    if (FILE* p = ::popen(("pdfinfo '" + pdf + "'").c_str(), "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, p)) info += buf;
      ::pclose(p);
    }
    const std::size_t at = info.find("Page size:");
    ASSERT_NE(at, std::string::npos) << info;
    double pw = 0, ph = 0;
    ASSERT_EQ(std::sscanf(info.c_str() + at, "Page size: %lf x %lf", &pw, &ph), 2) << info;
    EXPECT_EQ(pw > ph, landscape) << w << "x" << h;
    std::remove(pdf.c_str());
  }
  ViewPrinterFactory() = nullptr;
  EXPECT_NE(ErrorOf([&] { f->Print(false); }), "");
  CloseFrame(f);
}

// A form's "inlinegraph" element becomes the image tag of its chart, drawn
// over the form's data.
TEST_F(GraphView, InlineGraphOfAFormIsTheChartsImageTag) {
  ASSERT_TRUE(static_cast<bool>(InlineGraphTag()));
  TNyDocument element(NyUnownedOwner), content(NyUnownedOwner);
  element.SetXmlString(
      "<span name='inlinegraph'><graph><caption>Tlak</caption><width>200</width><height>120</height>"
      "<serie><type>bar</type><path>/d/v</path><y>.</y></serie></graph></span>");
  content.SetXmlString("<d><v>3</v><v>5</v></d>");
  element.DocAccessRoot();
  const std::string tag = InlineGraphTag()(&element, &content);
  EXPECT_EQ(tag.rfind("<img width=\"200px\" height=\"120px\" alt=\"Tlak\" src=\"", 0), 0u) << tag;
  const std::size_t src = tag.find("src=\"") + 5;
  const std::string path = tag.substr(src, tag.find('"', src) - src);
  std::string gif;
  ASSERT_NO_THROW(gif = nyFileToString(path));
  EXPECT_EQ(gif.substr(0, 6), "GIF89a");
  DoneGraphViews();
  EXPECT_FALSE(static_cast<bool>(InlineGraphTag()));
  InitGraphViews();
}

}  // namespace
}  // namespace ny::test
