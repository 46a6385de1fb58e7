// A key typed into a field of the HTML form view in the real browser, whose
// "On_Form_KeyPress" is a script handler, until the character shows in the
// browser's field; beside a plain QWebEngineView with the same input and no
// handler. Each case types 200 keys and reports the median and the 95th
// percentile of one key (counters p50_ms, p95_ms). Goals: the form's p95
// under 30 ms and at most 2x the plain view's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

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

constexpr int kKeys = 200;

// Runs a nested event loop for Ms milliseconds, so timers, painting and the browser's replies keep
// being handled during the wait, which a sleep would block.
void Spin(int Ms) {
  QEventLoop L;
  QTimer::singleShot(Ms, &L, &QEventLoop::quit);
  L.exec();
}

// Types kKeys characters into Target, each timed until Length() grows.
template <class LengthFn>
std::vector<double> TypeKeys(QWidget* Target, LengthFn Length) {
  std::vector<double> ms;
  // Baseline length before the first key; each key counts as arrived only once the length rises
  // above the previous one.
  int before = Length();
  for (int i = 0; i < kKeys; ++i) {
    QElapsedTimer t;
    t.start();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString("a"));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QString("a"));
    QCoreApplication::sendEvent(Target, &press);
    QCoreApplication::sendEvent(Target, &release);
    // Starts at the old length, so a key that never shows within 2000 ms leaves the baseline
    // unchanged for the next key.
    int now = before;
    while ((now = Length()) <= before && t.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    // nsecsElapsed gives sub-millisecond precision; a key that never appeared is recorded at about
    // 2000 ms.
    ms.push_back(t.nsecsElapsed() / 1e6);
    // The next key is measured against the length this key produced, not against the starting
    // length.
    before = now;
  }
  return ms;
}

// Takes the samples by value because sorting reorders them; with 200 samples p50 is ms[100] and
// p95 is ms[190].
void Report(benchmark::State& state, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[ms.size() * 95 / 100];
}

// Keys go to the focus proxy when the widget has one, because that child receives the keyboard
// input; otherwise they go to the widget itself.
QWidget* InputOf(QWidget* W) { return W->focusProxy() ? W->focusProxy() : W; }

// Passed to RunFormBenchmarks in main; the form definition takes its template path, form.xsl, from
// it.
std::filesystem::path gDir;

void BM_FormFieldKeyWithScriptHandler(benchmark::State& state) {
  // The definition's inline script exports On_Form_KeyPress returning True, so each key passes
  // through a script handler.
  auto* def = new TNyDocument(NyUnownedOwner);
  def->SetXmlString("<form><caption>Keys</caption><form-options><template>" + (gDir / "form.xsl").string() +
                    "</template><shadow>false</shadow></form-options><inlinescript><!--program K;\n"
                    "function On_Form_KeyPress: Boolean; export; begin Result := True; end;\n"
                    "begin end.--></inlinescript></form>");
  auto* data = new TNyDocument(NyUnownedOwner);
  data->SetXmlString("<data><n></n></data>");
  TNyHtmlForm* form = nyViewForm("", def, data);
  // The frame is the form's owner; the page view is reached through the frame's HtmlFrame.
  auto* frame = form ? dynamic_cast<TNyHtmlFormFrame*>(form->Owner()) : nullptr;
  auto* view = frame ? dynamic_cast<WebEnginePageView*>(frame->HtmlFrame->View()) : nullptr;
  // A null form, frame or page view each end here, so nothing below runs on a half-built form.
  if (!view) {
    state.SkipWithError("no form view");
    return;
  }
  if (QWidget* w = frame->Widget()) w->window()->show();
  form->SelectField("/data/n");
  QElapsedTimer t;
  t.start();
  while (frame->CurrentFieldId != "n" && t.elapsed() < 15000) Spin(20);
  Spin(300);
  view->TakeFocus();
  // Counts the keys that reached the form's key handler.
  int handled = 0;
  // The existing handler is copied first and still called, so the form keeps its own key handling
  // while each call is counted.
  auto inner = frame->HtmlFrame->OnKeyPress;
  frame->HtmlFrame->OnKeyPress = [&handled, inner](TObject* Sender, bool& Allow) {
    ++handled;
    inner(Sender, Allow);
  };
  for (auto _ : state) {
    // Evaluate's result is a string; an empty result counts as length 0 instead of being parsed.
    Report(state, TypeKeys(InputOf(view->Widget()), [&] {
             return static_cast<int>(view->Evaluate("document.getElementById('n').value.length").size() > 0
                                         ? std::stoi(view->Evaluate("document.getElementById('n').value.length"))
                                         : 0);
           }));
  }
  // Compared with the 200 keys typed, this shows how many reached the form's handler.
  state.counters["handled"] = handled;
  if (frame->Widget()) frame->Widget()->window()->hide();
  TObject::Free(frame);
  TObject::Free(data);
  TObject::Free(def);
}
BENCHMARK(BM_FormFieldKeyWithScriptHandler)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PlainWebEngineViewKey(benchmark::State& state) {
  QWebEngineView view;
  view.resize(640, 480);
  bool loaded = false;
  QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
  // Inputs n and m match the two inputs the form's style sheet produces.
  view.setHtml("<html><body><input id=n><input id=m></body></html>");
  view.show();
  QElapsedTimer t;
  t.start();
  while (!loaded && t.elapsed() < 15000) Spin(20);
  // Blocks until runJavaScript's callback has stored the result, pumping events so the reply can
  // arrive.
  auto eval = [&](const QString& Js) {
    QString out;
    bool done = false;
    view.page()->runJavaScript(Js, [&](const QVariant& V) {
      out = V.toString();
      done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return out;
  };
  // Focusing the input inside the page and then giving the widget focus are both needed for the
  // keys to reach input n.
  eval("document.getElementById('n').focus()");
  view.setFocus();
  Spin(300);
  for (auto _ : state)
    Report(state, TypeKeys(InputOf(&view), [&] { return eval("document.getElementById('n').value.length").toInt(); }));
}
BENCHMARK(BM_PlainWebEngineViewKey)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The style sheet yields input n, marked as form field n, and a plain input m; the form
  // benchmark selects and types into n.
  return RunFormBenchmarks(argc, argv, "nykeys", "<?xml version=\"1.0\"?><xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                           "<xsl:template match=\"/\"><div><input type=\"text\" id=\"n\" NYFIELD=\"n\" NYREF=\"_1_1\"/>"
                           "<input type=\"text\" id=\"m\"/></div></xsl:template></xsl:stylesheet>", 47800, 48000, gDir);
}
