// The HTML form view in the real browser, offscreen, beside a plain
// QWebEngineView, in one run:
// - opening a form of 1 000, 5 000 and 20 000 fields (nyViewForm with a
//   definition, its style sheet and a data document, until the last field's
//   value is in the browser; counter returned_ms: until nyViewForm returned),
//   against a fresh QWebEngineView's setHtml of the same final HTML until
//   loadFinished (and, as setHtml refuses pages over 2 MB encoded, setUrl of
//   it from the local server); goal at most 1.5x;
// - one data node changed on a 5 000-field form until the browser's field
//   shows it, against runJavaScript setting one element's innerText; goal at
//   most 2x and under 5 ms;
// - memory of 10 open 1 000-field forms against 10 plain views with the same
//   final HTML; goal at most 1.2x. Counters (MB, growth over the state before
//   the views opened): self_rss (this process's VmRSS), self_pss,
//   engine_pss (the summed Pss of every process below this one: the
//   browser's zygotes, GPU/utility and renderer processes), total_pss
//   (self_pss + engine_pss) and engine_procs (how many such processes).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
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

std::filesystem::path gDir;

void Spin(int Ms) {
  QEventLoop L;
  QTimer::singleShot(Ms, &L, &QEventLoop::quit);
  L.exec();
}

double Since(std::chrono::steady_clock::time_point T0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
}

// ---- the form and its peer's page ----

std::string DataXml(int N) {
  std::string s = "<data>";
  for (int i = 1; i <= N; ++i) s += "<f>v" + std::to_string(i) + "</f>";
  return s + "</data>";
}

// What the style sheet makes of DataXml(N) once the fields are filled.
std::string FinalHtml(int N) {
  std::string s = "<html><body><div>";
  for (int i = 1; i <= N; ++i) {
    const std::string k = std::to_string(i);
    s += "<p><b>" + k + "</b><input id=f" + k + " NYFIELD=f" + k + " NYREF=_1_" + k + " value=v" + k + "></p>";
  }
  return s + "</div></body></html>";
}

TNyDocument* Definition() {
  auto* def = new TNyDocument(NyUnownedOwner);
  def->SetXmlString("<form><caption>Fields</caption><form-options><template>" + (gDir / "form.xsl").string() +
                    "</template><shadow>false</shadow></form-options></form>");
  return def;
}

// The longest wait for a form's fields (the 20 000-field form takes minutes).
constexpr int kWaitMs = 600000;

struct OpenForm {
  TNyDocument* Def = nullptr;
  TNyHtmlFormFrame* Frame = nullptr;
  WebEnginePageView* View = nullptr;
  // Seconds until nyViewForm returned (the rest is the browser catching up).
  double Returned = 0;
};

// Opens the form on Data and waits until field N's value is in the browser.
OpenForm Open(TNyDocument* Data, int N) {
  OpenForm o;
  const auto t0 = std::chrono::steady_clock::now();
  o.Def = Definition();
  TNyHtmlForm* form = nyViewForm("", o.Def, Data);
  o.Returned = Since(t0);
  o.Frame = form ? dynamic_cast<TNyHtmlFormFrame*>(form->Owner()) : nullptr;
  o.View = o.Frame ? dynamic_cast<WebEnginePageView*>(o.Frame->HtmlFrame->View()) : nullptr;
  if (!o.View) return o;
  if (QWidget* w = o.Frame->Widget()) w->window()->show();
  const std::string want = "v" + std::to_string(N);
  const std::string js = "(document.getElementById('f" + std::to_string(N) + "')||{}).value||''";
  QElapsedTimer t;
  t.start();
  while (o.View->Evaluate(js) != want && t.elapsed() < kWaitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  if (t.elapsed() >= kWaitMs) o.View = nullptr;
  return o;
}

void Close(OpenForm& O) {
  if (O.Frame) {
    if (QWidget* w = O.Frame->Widget()) w->window()->hide();
    TObject::Free(O.Frame);
  }
  if (O.Def) TObject::Free(O.Def);
  O = {};
}

// A plain view showing Html until loadFinished; false when it did not load.
bool PlainShow(QWebEngineView& V, const QString& Html) {
  bool loaded = false, ok = false;
  QEventLoop L;
  auto c = QObject::connect(&V, &QWebEngineView::loadFinished, [&](bool Ok) {
    loaded = true;
    ok = Ok;
    L.quit();
  });
  V.setHtml(Html);
  if (!loaded) L.exec();
  QObject::disconnect(c);
  return ok;
}

QString Js(QWebEngineView& V, const QString& Code) {
  bool done = false;
  QString out;
  QEventLoop L;
  V.page()->runJavaScript(Code, [&](const QVariant& R) {
    out = R.toString();
    done = true;
    L.quit();
  });
  if (!done) L.exec();
  return out;
}

// ---- opening ----

void BM_FormOpen(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto* data = new TNyDocument(NyUnownedOwner);
  data->SetXmlString(DataXml(n));
  double returned = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    OpenForm o = Open(data, n);
    returned += o.Returned;
    const double s = Since(t0);
    if (!o.View) {
      Close(o);
      state.SkipWithError("the form did not show its fields");
      break;
    }
    state.SetIterationTime(s);
    Close(o);
    Spin(200);
  }
  state.counters["returned_ms"] = benchmark::Counter(returned * 1000, benchmark::Counter::kAvgIterations);
  TObject::Free(data);
}
BENCHMARK(BM_FormOpen)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_FormOpen)->Arg(20000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_PlainOpen(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const QString html = QString::fromStdString(FinalHtml(n));
  state.counters["html_kb"] = html.size() / 1024.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto v = std::make_unique<QWebEngineView>();
    v->resize(800, 600);
    v->show();
    const bool ok = PlainShow(*v, html);
    const double s = Since(t0);
    if (!ok || Js(*v, QString("document.getElementById('f%1').value").arg(n)) != QString("v%1").arg(n)) {
      state.SkipWithError("the plain view did not load the page");
      break;
    }
    state.SetIterationTime(s);
    v.reset();
    Spin(200);
  }
}
BENCHMARK(BM_PlainOpen)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// setHtml takes at most 2 MB of percent-encoded page, which the 20 000-field
// page passes: the same page loaded by setUrl from the local server instead.
void BM_PlainOpenServed(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string name = "plain" + std::to_string(n) + ".html";
  std::ofstream(gDir / name, std::ios::binary) << FinalHtml(n);
  const QUrl url(QString::fromStdString(nyInternalWs() + "/" + name));
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto v = std::make_unique<QWebEngineView>();
    v->resize(800, 600);
    v->show();
    bool loaded = false, ok = false;
    QEventLoop L;
    QObject::connect(v.get(), &QWebEngineView::loadFinished, [&](bool Ok) {
      loaded = true;
      ok = Ok;
      L.quit();
    });
    v->setUrl(url);
    if (!loaded) L.exec();
    const double s = Since(t0);
    if (!ok || Js(*v, QString("document.getElementById('f%1').value").arg(n)) != QString("v%1").arg(n)) {
      state.SkipWithError("the plain view did not load the page");
      break;
    }
    state.SetIterationTime(s);
    v.reset();
    Spin(200);
  }
}
BENCHMARK(BM_PlainOpenServed)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// ---- one change ----

void BM_FormChangeOneNode(benchmark::State& state) {
  constexpr int kN = 5000;
  auto* data = new TNyDocument(NyUnownedOwner);
  data->SetXmlString(DataXml(kN));
  OpenForm o = Open(data, kN);
  if (!o.View) {
    Close(o);
    TObject::Free(data);
    state.SkipWithError("the form did not show its fields");
    return;
  }
  Spin(300);
  int k = 0;
  for (auto _ : state) {
    const std::string text = "w" + std::to_string(++k);
    data->DocAccessPath("/data/f[600]");
    data->SetXText(text);
    data->DocRelease();
    // One round trip after the change, as the plain view's own call has.
    if (o.View->Evaluate("document.getElementById('f600').value") != text) {
      state.SkipWithError("the change did not reach the browser");
      break;
    }
  }
  Close(o);
  TObject::Free(data);
  Spin(200);
}
BENCHMARK(BM_FormChangeOneNode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

void BM_PlainChangeOneText(benchmark::State& state) {
  constexpr int kN = 5000;
  QWebEngineView v;
  v.resize(800, 600);
  v.show();
  if (!PlainShow(v, QString::fromStdString(FinalHtml(kN)))) {
    state.SkipWithError("the plain view did not load the page");
    return;
  }
  Spin(300);
  int k = 0;
  for (auto _ : state) Js(v, QString("document.getElementById('f600').previousSibling.innerText = 'w%1'").arg(++k));
}
BENCHMARK(BM_PlainChangeOneText)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

// ---- memory ----

struct Memory {
  double SelfRss = 0, SelfPss = 0, EnginePss = 0;
  int EngineProcs = 0;
};

Memory Measure() {
  Memory m;
  const int self = static_cast<int>(getpid());
  m.SelfRss = ProcKb(self, "status", "VmRSS:") / 1024.0;
  m.SelfPss = ProcKb(self, "smaps_rollup", "Pss:") / 1024.0;
  for (int p : Descendants()) {
    m.EnginePss += ProcKb(p, "smaps_rollup", "Pss:") / 1024.0;
    ++m.EngineProcs;
  }
  return m;
}

void Report(benchmark::State& state, const Memory& Before, const Memory& After) {
  state.counters["self_rss"] = After.SelfRss - Before.SelfRss;
  state.counters["self_pss"] = After.SelfPss - Before.SelfPss;
  state.counters["engine_pss"] = After.EnginePss - Before.EnginePss;
  state.counters["total_pss"] = After.SelfPss + After.EnginePss - Before.SelfPss - Before.EnginePss;
  state.counters["engine_procs"] = After.EngineProcs;
}

constexpr int kViews = 10;
constexpr int kMemFields = 1000;

void BM_FormMemory10(benchmark::State& state) {
  std::vector<TNyDocument*> data;
  for (int i = 0; i < kViews; ++i) {
    data.push_back(new TNyDocument(NyUnownedOwner));
    data.back()->SetXmlString(DataXml(kMemFields));
  }
  Spin(1000);
  for (auto _ : state) {
    const Memory before = Measure();
    std::vector<OpenForm> forms;
    for (auto* d : data) {
      forms.push_back(Open(d, kMemFields));
      if (!forms.back().View) state.SkipWithError("the form did not show its fields");
    }
    Spin(2000);
    Report(state, before, Measure());
    for (auto& o : forms) Close(o);
  }
  for (auto* d : data) TObject::Free(d);
  Spin(2000);
}
BENCHMARK(BM_FormMemory10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_PlainMemory10(benchmark::State& state) {
  const QString html = QString::fromStdString(FinalHtml(kMemFields));
  Spin(1000);
  for (auto _ : state) {
    const Memory before = Measure();
    std::vector<std::unique_ptr<QWebEngineView>> views;
    for (int i = 0; i < kViews; ++i) {
      views.push_back(std::make_unique<QWebEngineView>());
      views.back()->resize(800, 600);
      views.back()->show();
      if (!PlainShow(*views.back(), html)) state.SkipWithError("the plain view did not load the page");
    }
    Spin(2000);
    Report(state, before, Measure());
    views.clear();
  }
  Spin(2000);
}
BENCHMARK(BM_PlainMemory10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return RunFormBenchmarks(argc, argv, "nyforms", "<?xml version=\"1.0\"?><xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                           "<xsl:template match=\"/\"><div><xsl:for-each select=\"data/f\"><p><b><xsl:value-of "
                           "select=\"position()\"/></b><input id=\"f{position()}\" NYFIELD=\"f{position()}\" "
                           "NYREF=\"_1_{position()}\"/></p></xsl:for-each></div></xsl:template></xsl:stylesheet>", 47800, 48000, gDir);
}
