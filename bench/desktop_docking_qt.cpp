// Docking into a dock site against a plain QTabWidget, offscreen, side by
// side in one run: 500 frames docked with AddPage, then each closed with
// CloseFrame and freed by the idle passes (with the site's posted updates);
// against the same widgets added with addTab and removed with removeTab and
// deleteLater. The goal is at most twice the plain tab widget's time.
#include <QApplication>
#include <QCoreApplication>
#include <QFrame>
#include <QTabWidget>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "common/nyCommonWait.h"
#include "desktop/frames/nyDockFrames.h"
#include "platform/ui/QtApplication.h"
#include "platform/ui/QtLoop.h"

namespace {

void BM_DockSite(benchmark::State& State) {
  ny::QtLoop loop;
  const int n = static_cast<int>(State.range(0));
  auto* site = new ny::TNyDockFrame(nullptr);
  site->Align = ny::TAlign::alLeft;
  site->Widget()->resize(600, 400);
  site->Widget()->show();
  std::vector<ny::TNyFrame*> frames;
  for (auto _ : State) {
    frames.clear();
    for (int i = 0; i < n; ++i) {
      auto* f = new ny::TNyFrame(nullptr);
      f->CloseAction = ny::TCloseAction::caFree;
      ny::AddPage(site, f, "Page " + std::to_string(i));
      frames.push_back(f);
    }
    for (int i = n; i-- > 0;) ny::CloseFrame(frames[i]);
    while (ny::DeferredFreeList()->Count() > 0) ny::nyFreeDeferred();
    loop.processPending();
    QCoreApplication::processEvents();
  }
  ny::TObject::Free(site);
  State.SetItemsProcessed(State.iterations() * n);
}
BENCHMARK(BM_DockSite)->Arg(500)->Unit(benchmark::kMillisecond);

void BM_PlainTabWidget(benchmark::State& State) {
  const int n = static_cast<int>(State.range(0));
  auto* tabs = new QTabWidget;
  tabs->setTabPosition(QTabWidget::West);
  tabs->resize(600, 400);
  tabs->show();
  std::vector<QFrame*> pages;
  for (auto _ : State) {
    pages.clear();
    for (int i = 0; i < n; ++i) {
      auto* w = new QFrame;
      w->resize(320, 240);
      tabs->setCurrentIndex(tabs->addTab(w, QString("Page %1").arg(i)));
      pages.push_back(w);
    }
    for (int i = n; i-- > 0;) {
      tabs->removeTab(tabs->indexOf(pages[i]));
      pages[i]->deleteLater();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
  delete tabs;
  State.SetItemsProcessed(State.iterations() * n);
}
BENCHMARK(BM_PlainTabWidget)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ny::QtApplication app(argv[0]);
  ny::InitCommonWait();
  benchmark::RunSpecifiedBenchmarks();
  ny::DoneCommonWait();
  benchmark::Shutdown();
  return 0;
}
