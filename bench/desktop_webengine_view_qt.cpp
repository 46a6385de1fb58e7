// The browser view against a plain QWebEngineView, offscreen, in one run:
// - showing 1 000, 5 000 and 20 000 elements (ShowPage until ready, against
//   setHtml until loadFinished); goal at most 1.5x;
// - a key in a key-checked field until the browser shows it (the view holds
//   the key back, asks the sink and types it), against the same key in a
//   plain view; goal p95 under 30 ms and at most 2x;
// - one text changed among 5 000 elements (the model's change as a patch,
//   against runJavaScript setting innerText); goal at most 2x, under 5 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>
#include <QWebEngineView>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/html/HtmlPage.h"
#include "platform/html/webengine/WebEnginePageView.h"
#include "platform/ui/QtApplication.h"

using namespace ny;

namespace {

std::string Elements(int N) {
  std::string s = "<div id=top><input id=f></div><table>";
  for (int i = 0; i < N / 4; ++i)
    s += "<tr><td>r" + std::to_string(i) + "</td><td id=c" + std::to_string(i) + ">" + std::to_string(i) +
         "</td><td><b>x</b></td></tr>";
  return s + "</table>";
}

void Wait(const bool& Done) {
  while (!Done) {
    QEventLoop L;
    QTimer::singleShot(1, &L, &QEventLoop::quit);
    L.exec();
  }
}

// A script's value, waited for in a local event loop that ends with the
// answer (as the view's own reads are).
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

class AllowSink : public IPageSink {
 public:
  bool PageEvent(const ny::PageEvent& E) override { return E.Type != "keypress" || E.KeyCode != '1'; }
  void PageUserEdit(Handle) override {}
  bool PageNavigate(const std::string&, bool) override { return false; }
  bool PageContextMenu(PagePoint) override { return false; }
  bool PageKey(std::int32_t, std::uint8_t) override { return false; }
  void PageReady() override {}
};

void BM_ViewShow(benchmark::State& state) {
  QWidget w;
  w.resize(800, 600);
  WebEnginePageView view(&w);
  view.Widget()->resize(800, 600);
  w.show();
  HtmlPage page;
  const std::string html = "<html><body>" + Elements(static_cast<int>(state.range(0))) + "</body></html>";
  for (auto _ : state) {
    page.LoadHtml(html);
    view.ShowPage(&page);
    view.WaitReady(60000);
  }
  view.ShowPage(nullptr);
}
BENCHMARK(BM_ViewShow)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_PlainShow(benchmark::State& state) {
  QWebEngineView view;
  view.resize(800, 600);
  view.show();
  const QString html = QString::fromStdString("<html><body>" + Elements(static_cast<int>(state.range(0))) + "</body></html>");
  for (auto _ : state) {
    bool loaded = false;
    auto c = QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
    view.setHtml(html);
    Wait(loaded);
    QObject::disconnect(c);
  }
}
BENCHMARK(BM_PlainShow)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// One key until the field's value in the browser has it; p95 reported.
template <typename Focus, typename Value>
void KeyToVisible(benchmark::State& state, QWidget* Input, Focus&& FocusField, Value&& FieldLength) {
  FocusField();
  std::vector<double> ms;
  int typed = static_cast<int>(FieldLength());
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
    QCoreApplication::sendEvent(Input, &press);
    QCoreApplication::sendEvent(Input, &release);
    ++typed;
    while (FieldLength() < typed) {
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p95_ms"] = ms.empty() ? 0 : ms[static_cast<std::size_t>(0.95 * (ms.size() - 1))];
}

void BM_ViewKeyToVisible(benchmark::State& state) {
  QWidget w;
  w.resize(800, 600);
  WebEnginePageView view(&w);
  view.Widget()->resize(800, 600);
  AllowSink sink;
  view.SetSink(&sink);
  w.show();
  HtmlPage page;
  page.LoadHtml("<html><body>" + Elements(1000) + "</body></html>");
  view.ShowPage(&page);
  view.WaitReady(60000);
  w.activateWindow();
  QWidget* input = view.Widget()->focusProxy() ? view.Widget()->focusProxy() : view.Widget();
  KeyToVisible(
      state, input,
      [&] {
        view.TakeFocus();
        input->setFocus();
        view.Evaluate("document.getElementById('f').focus(), ''");
      },
      [&] { return std::stoi("0" + view.Evaluate("String(document.getElementById('f').value.length)")); });
  view.ShowPage(nullptr);
}
BENCHMARK(BM_ViewKeyToVisible)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

void BM_PlainKeyToVisible(benchmark::State& state) {
  QWebEngineView view;
  view.resize(800, 600);
  view.show();
  bool loaded = false;
  QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
  view.setHtml(QString::fromStdString("<html><body>" + Elements(1000) + "</body></html>"));
  Wait(loaded);
  view.activateWindow();
  QWidget* input = view.focusProxy() ? view.focusProxy() : &view;
  KeyToVisible(
      state, input,
      [&] {
        input->setFocus();
        Js(view, "document.getElementById('f').focus(), ''");
      },
      [&] { return Js(view, "String(document.getElementById('f').value.length)").toInt(); });
}
BENCHMARK(BM_PlainKeyToVisible)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

void BM_ViewChangeOneText(benchmark::State& state) {
  QWidget w;
  w.resize(800, 600);
  WebEnginePageView view(&w);
  w.show();
  HtmlPage page;
  page.LoadHtml("<html><body>" + Elements(5000) + "</body></html>");
  view.ShowPage(&page);
  view.WaitReady(60000);
  HtmlNode* cell = page.ElementById("c600");
  int n = 0;
  for (auto _ : state) {
    const std::string text = "v" + std::to_string(++n);
    cell->SetInnerText(text);
    // One round trip after the patch, as the plain view's own call has.
    if (view.Evaluate("document.getElementById('c600').textContent") != text) state.SkipWithError("not applied");
  }
  view.ShowPage(nullptr);
}
BENCHMARK(BM_ViewChangeOneText)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

void BM_PlainChangeOneText(benchmark::State& state) {
  QWebEngineView view;
  view.resize(800, 600);
  view.show();
  bool loaded = false;
  QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
  view.setHtml(QString::fromStdString("<html><body>" + Elements(5000) + "</body></html>"));
  Wait(loaded);
  int n = 0;
  for (auto _ : state) Js(view, QString("document.getElementById('c600').innerText = 'v%1'").arg(++n));
}
BENCHMARK(BM_PlainChangeOneText)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
  // Chromium's sandbox cannot run as root (a CI machine); users keep it.
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  ny::QtApplication app(argv[0]);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
