// Printing a 50-page form to PDF: the browser frame's Print(False) (the
// bracket, the stored page setup, the header and footer rows, the browser's
// PDF), with and without a header and footer, beside a plain
// QWebEngineView's printToPdf of the same page, in one run. Goal: at most
// 1.5x.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPageLayout>
#include <QPageSize>
#include <QTimer>
#include <QWebEngineView>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/nyCommonFiles.h"
#include "common/nyCommonWait.h"
#include "desktop/browser/nyHtmlExFrames.h"
#include "platform/html/webengine/WebEnginePageView.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtApplication.h"
#include "platform/ui/QtLoop.h"

using namespace ny;

namespace {

std::string Dir() { return std::filesystem::temp_directory_path().string() + "/nybench-print-" + std::to_string(getpid()); }

// A form of about 50 A4 pages: labelled rows with fields.
const std::string& FormBody() {
  static const std::string body = [] {
    std::string s = "<table>";
    for (int i = 0; i < 1500; ++i)
      s += "<tr><td>Položka " + std::to_string(i) + "</td><td><input value=\"" + std::to_string(i * 7) +
           "\"></td></tr>";
    s += "</table>";
    return Utf8ToCp1250(s);
  }();
  return body;
}

void Wait(const bool& Done) {
  while (!Done) {
    QEventLoop L;
    QTimer::singleShot(2, &L, &QEventLoop::quit);
    L.exec();
  }
}

void BM_FramePrintToPdf(benchmark::State& state) {
  auto* frame = new TNyHtmlExFrame(nullptr);
  frame->Widget()->resize(800, 600);
  frame->Widget()->show();
  static_cast<WebEnginePageView*>(frame->View())->WaitReady(30000);
  frame->SetupDefaultDocument();
  frame->SetBodyHtml(FormBody());
  frame->WaitDocumentReady();
  // The header "&w" is the caption: without one the header would be empty.
  frame->SetCaptionText("Formular");
  // Arg 1: with a header and a footer (more room taken on every page, the
  // rows repeated on every page); 0: margins only.
  if (state.range(0)) {
    frame->PageSetup->SetValue("header", "&w");
    frame->PageSetup->SetValue("footer", "&u&b&d");
  }
  const std::string target = Dir() + "/frame.pdf";
  HtmlPrintTarget() = [&](PagePrintSetup& S) { S.PdfFile = target; };
  for (auto _ : state) frame->Print(false);
  HtmlPrintTarget() = nullptr;
  TObject::Free(frame);
}
BENCHMARK(BM_FramePrintToPdf)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_PlainPrintToPdf(benchmark::State& state) {
  QWebEngineView view;
  view.resize(800, 600);
  view.show();
  bool loaded = false;
  QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
  view.setHtml(QString::fromStdString("<html><body>" + Cp1250ToUtf8(FormBody()) + "</body></html>"));
  Wait(loaded);
  const QString target = QString::fromStdString(Dir() + "/plain.pdf");
  const QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0.75, 0.75, 0.75, 0.75),
                           QPageLayout::Inch);
  for (auto _ : state) {
    bool done = false;
    auto c = QObject::connect(view.page(), &QWebEnginePage::pdfPrintingFinished, [&](const QString&, bool) { done = true; });
    view.page()->printToPdf(target, layout);
    Wait(done);
    QObject::disconnect(c);
  }
}
BENCHMARK(BM_PlainPrintToPdf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
  // Chromium's sandbox cannot run as root (a CI machine); users keep it.
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  std::filesystem::create_directories(Dir());
  setenv("XDG_CONFIG_HOME", (Dir() + "/config").c_str(), 1);
  ny::QtApplication app(argv[0]);
  InitCommonWait();
  QtLoop loop;
  SetMainEventLoop(&loop);
  nySetBasePath("http://127.0.0.1:10999");
  SetPageViewFactory([](QWidget* Parent) {
    auto View = std::make_unique<WebEnginePageView>(Parent);
    TNyPageViewParts Parts;
    Parts.Widget = View->Widget();
    Parts.View = std::move(View);
    return Parts;
  });
  benchmark::RunSpecifiedBenchmarks();
  SetPageViewFactory({});
  SetMainEventLoop(nullptr);
  DoneCommonWait();
  benchmark::Shutdown();
  std::filesystem::remove_all(Dir());
  return 0;
}
