// The HTML form view answering the user in the real browser, offscreen,
// beside a plain QWebEngineView with the same page answering a QWebChannel
// call, in one run:
// - a right click on a field (clicked before) until the form's popup menu
//   shows (its context requests read the element under the mouse), against
//   the plain view showing a menu from its contextMenuEvent;
// - a click on a field until the form's field event ran (the view's
//   activation reaches the form's field event handler), against the page's
//   "focusin" listener calling the channel object;
//   each case 100 times, counters p50_ms and p95_ms; goal at most 2x the
//   plain view and under 50 ms;
// - the idle CPU of an open form: the share of one core used over 3 s with
//   nothing happening, by this process (self_pct) and by the browser's
//   processes below it (engine_pct); goal together under 2 %.
// Run under Xvfb (xvfb-run with QT_QPA_PLATFORM=xcb): offscreen, the right
// clicks sent as Qt events move the focus back and forth without end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMenu>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include "bench/ProcessStats.h"
#include "bench/FormBench.h"
#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "desktop/forms/nyHtmlFormFrame.h"
#include "desktop/types/nyTypes.h"
#include "documents/nyDocuments.h"
#include "documents/nyInternalWs.h"
#include "platform/html/webengine/WebEnginePageView.h"
#include "platform/ui/QtApplication.h"
#include "platform/ui/QtLoop.h"
#include "platform/ui/QtUiServices.h"
#include "scripting/nyModules.h"
#include "scripting/nyProxys.h"
#include "scripting/nySeScripts.h"

using namespace ny;

namespace {

constexpr int kTimes = 100;

// The page both sides show: two fields a and b, one under the other.
constexpr const char* kBody =
    "<div style=\"padding: 20px\"><input type=\"text\" id=\"a\" NYFIELD=\"a\" NYREF=\"_1_1\" style=\"width: 300px\"/>"
    "<p><input type=\"text\" id=\"b\" NYFIELD=\"b\" NYREF=\"_1_2\" style=\"width: 300px\"/></p></div>";

void Spin(int Ms) {
  QEventLoop L;
  QTimer::singleShot(Ms, &L, &QEventLoop::quit);
  L.exec();
}

bool SpinUntil(const std::function<bool()>& Done, int Ms) {
  QElapsedTimer t;
  t.start();
  while (!Done() && t.elapsed() < Ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  return Done();
}

QWidget* InputOf(QWidget* W) { return W->focusProxy() ? W->focusProxy() : W; }

// A click of Button at the view's point P, as the window system sends it
// (the mouse pointer moves there first).
void Click(QWidget* View, QPoint P, Qt::MouseButton Button) {
  QWidget* In = InputOf(View);
  const QPointF G = View->mapToGlobal(P);
  QCursor::setPos(G.toPoint());
  QMouseEvent Move(QEvent::MouseMove, P, G, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QMouseEvent Press(QEvent::MouseButtonPress, P, G, Button, Button, Qt::NoModifier);
  QMouseEvent Release(QEvent::MouseButtonRelease, P, G, Button, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(In, &Move);
  QCoreApplication::sendEvent(In, &Press);
  QCoreApplication::sendEvent(In, &Release);
}

void Report(benchmark::State& state, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[ms.size() * 95 / 100];
}

// Times Run kTimes over: each until Done says so (after Before, untimed).
std::vector<double> Times(const std::function<void(int)>& Run, const std::function<bool(int)>& Done,
                          const std::function<void(int)>& Before = {}) {
  std::vector<double> ms;
  for (int i = 0; i < kTimes; ++i) {
    if (Before) {
      Before(i);
      Spin(100);
    }
    QElapsedTimer t;
    t.start();
    Run(i);
    SpinUntil([&] { return Done(i); }, 5000);
    ms.push_back(t.nsecsElapsed() / 1e6);
    if (QWidget* Popup = QApplication::activePopupWidget()) Popup->close();
    Spin(20);
  }
  return ms;
}

std::filesystem::path gDir;

struct OpenForm {
  TNyDocument* Def = nullptr;
  TNyDocument* Data = nullptr;
  TNyHtmlFormFrame* Frame = nullptr;
  WebEnginePageView* View = nullptr;
  QPoint A, B;  // points inside the fields a and b
  explicit OpenForm(benchmark::State& state) {
    Def = new TNyDocument(NyUnownedOwner);
    Def->SetXmlString("<form><caption>Answers</caption><form-options><template>" + (gDir / "form.xsl").string() +
                      "</template><shadow>false</shadow></form-options></form>");
    Data = new TNyDocument(NyUnownedOwner);
    Data->SetXmlString("<data><a>one</a><b>two</b></data>");
    TNyHtmlForm* form = nyViewForm("", Def, Data);
    Frame = form ? dynamic_cast<TNyHtmlFormFrame*>(form->Owner()) : nullptr;
    View = Frame ? dynamic_cast<WebEnginePageView*>(Frame->HtmlFrame->View()) : nullptr;
    if (!View) {
      state.SkipWithError("no form view");
      return;
    }
    Frame->Widget()->window()->resize(800, 500);
    Frame->Widget()->window()->show();
    SpinUntil([&] { return View->IsReady(); }, 30000);
    Spin(300);
    A = Center("a");
    B = Center("b");
  }
  ~OpenForm() {
    if (Frame && Frame->Widget()) Frame->Widget()->window()->hide();
    TObject::Free(Frame);
    TObject::Free(Data);
    TObject::Free(Def);
  }
  QPoint Center(const std::string& Id) {
    const PageRect R = View->ElementBox(Frame->HtmlFrame->Page().ElementAt(Frame->HtmlFrame->Fields().IndexOfField(Id))->GetHandle());
    const PagePoint S = View->ScrollPos();
    return {(R.Left + R.Right) / 2 - S.X, (R.Top + R.Bottom) / 2 - S.Y};
  }
};

void BM_FormRightClickToPopup(benchmark::State& state) {
  OpenForm o(state);
  if (!o.View) return;
  for (auto _ : state)
    Report(state, Times([&](int i) { Click(o.View->Widget(), i % 2 ? o.A : o.B, Qt::RightButton); },
                        [](int) { return QApplication::activePopupWidget() != nullptr; },
                        [&](int i) { Click(o.View->Widget(), i % 2 ? o.A : o.B, Qt::LeftButton); }));
  state.counters["timed_out_waits"] = WebEnginePageView::TimedOutWaits();
}
BENCHMARK(BM_FormRightClickToPopup)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FormClickToFieldEvent(benchmark::State& state) {
  OpenForm o(state);
  if (!o.View) return;
  for (auto _ : state)
    Report(state, Times([&](int i) { Click(o.View->Widget(), i % 2 ? o.A : o.B, Qt::LeftButton); },
                        [&](int i) { return o.Frame->CurrentFieldId == (i % 2 ? "a" : "b"); }));
  state.counters["timed_out_waits"] = WebEnginePageView::TimedOutWaits();
}
BENCHMARK(BM_FormClickToFieldEvent)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FormIdleCpu(benchmark::State& state) {
  OpenForm o(state);
  if (!o.View) return;
  Spin(1000);
  for (auto _ : state) {
    // The browser's processes: each counted over the time it lived through.
    std::map<int, double> Engine0;
    for (int p : Descendants()) Engine0[p] = CpuSeconds(p);
    const double Self0 = CpuSeconds(getpid());
    QElapsedTimer t;
    t.start();
    Spin(3000);
    const double Wall = t.nsecsElapsed() / 1e9;
    double Engine = 0;
    for (const auto& [p, t0] : Engine0)
      if (const double t1 = CpuSeconds(p); t1 >= t0) Engine += t1 - t0;
    state.counters["self_pct"] = 100 * (CpuSeconds(getpid()) - Self0) / Wall;
    state.counters["engine_pct"] = 100 * Engine / Wall;
  }
}
BENCHMARK(BM_FormIdleCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

// The plain view: the page's events reach a channel object.
class Channel : public QObject {
  Q_OBJECT
 public:
  std::function<void(const QString&)> On;
  Q_INVOKABLE void report(const QString& What) {
    if (On) On(What);
  }
};

class PlainView : public QWebEngineView {
 public:
  QMenu Menu;
  PlainView() { Menu.addAction("Item"); }

 protected:
  void contextMenuEvent(QContextMenuEvent* E) override {
    E->accept();
    Menu.popup(E->globalPos());
  }
};

struct Plain {
  PlainView View;
  Channel Object;
  QWebChannel Web;
  QString Focused;
  QPoint A, B;
  explicit Plain(benchmark::State& state) {
    Object.On = [this](const QString& W) { Focused = W; };
    Web.registerObject("ny", &Object);
    View.page()->setWebChannel(&Web, QWebEngineScript::ApplicationWorld);
    QFile Lib(":/qtwebchannel/qwebchannel.js");
    Lib.open(QIODevice::ReadOnly);
    QWebEngineScript S;
    S.setSourceCode(QString::fromUtf8(Lib.readAll()) +
                    "new QWebChannel(qt.webChannelTransport, function (c) {"
                    "  window.addEventListener('focusin', function (e) { c.objects.ny.report(e.target.id); }, true);"
                    "});");
    S.setWorldId(QWebEngineScript::ApplicationWorld);
    S.setInjectionPoint(QWebEngineScript::DocumentReady);
    View.page()->scripts().insert(S);
    bool Loaded = false;
    QObject::connect(&View, &QWebEngineView::loadFinished, [&](bool) { Loaded = true; });
    View.setHtml(QString("<html><body>") + kBody + "</body></html>");
    View.resize(800, 500);
    View.show();
    if (!SpinUntil([&] { return Loaded; }, 30000)) state.SkipWithError("the plain view did not load");
    Spin(500);
    A = Center("a");
    B = Center("b");
  }
  QPoint Center(const QString& Id) {
    QVariantList R;
    bool Done = false;
    View.page()->runJavaScript("var r = document.getElementById('" + Id + "').getBoundingClientRect(); [r.left, r.top, r.right, r.bottom]",
                               [&](const QVariant& V) {
                                 R = V.toList();
                                 Done = true;
                               });
    SpinUntil([&] { return Done; }, 5000);
    if (R.size() != 4) return {};
    return {(R[0].toInt() + R[2].toInt()) / 2, (R[1].toInt() + R[3].toInt()) / 2};
  }
};

void BM_PlainRightClickToMenu(benchmark::State& state) {
  Plain p(state);
  for (auto _ : state)
    Report(state, Times([&](int i) { Click(&p.View, i % 2 ? p.A : p.B, Qt::RightButton); },
                        [](int) { return QApplication::activePopupWidget() != nullptr; },
                        [&](int i) { Click(&p.View, i % 2 ? p.A : p.B, Qt::LeftButton); }));
}
BENCHMARK(BM_PlainRightClickToMenu)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PlainClickToChannelCall(benchmark::State& state) {
  Plain p(state);
  for (auto _ : state)
    Report(state, Times([&](int i) { Click(&p.View, i % 2 ? p.A : p.B, Qt::LeftButton); },
                        [&](int i) { return p.Focused == (i % 2 ? "a" : "b"); }));
}
BENCHMARK(BM_PlainClickToChannelCall)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return RunFormBenchmarks(argc, argv, "nyanswers",
                           std::string("<?xml version=\"1.0\"?><xsl:stylesheet version=\"1.0\" "
                                       "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"><xsl:template match=\"/\">") +
                               kBody + "</xsl:template></xsl:stylesheet>",
                           48000, 48200, gDir);
}

#include "desktop_htmlformanswers_qt.moc"
