// dlgMessage against a bare QMessageBox, offscreen, side by side in one run:
// 200 boxes with three buttons each, opened and answered by a click from a
// zero-length timer. The goal is at most 1.5 times the bare box's time.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "common/nyCommonWait.h"
#include "desktop/dialogs/nyDlgViews.h"
#include "desktop/dialogs/nyDlgs.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtApplication.h"

using ny::operator""_cp;

namespace {

// Clicks the named button of the modal box as soon as it is up.
void ClickWhenUp(const char* Name) {
  QTimer::singleShot(0, qApp, [Name] {
    if (QWidget* w = QApplication::activeModalWidget())
      if (auto* b = w->findChild<QPushButton*>(Name)) b->click();
  });
}

void BM_DlgMessage(benchmark::State& State) {
  const int n = static_cast<int>(State.range(0));
  for (auto _ : State) {
    for (int i = 0; i < n; ++i) {
      ClickWhenUp("Button2");
      if (ny::dlgMessage(std::string("Uložit změny?"_cp), ny::dtConfirmation, ny::dbYes | ny::dbNo | ny::dbCancel) != ny::dbNo)
        State.SkipWithError("wrong answer");
    }
  }
  State.SetItemsProcessed(State.iterations() * n);
}
BENCHMARK(BM_DlgMessage)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_BareMessageBox(benchmark::State& State) {
  const int n = static_cast<int>(State.range(0));
  for (auto _ : State) {
    for (int i = 0; i < n; ++i) {
      QMessageBox box(QMessageBox::Question, "Potvrzeni", "Ulozit zmeny?", QMessageBox::NoButton,
                      QApplication::activeWindow());
      box.addButton("&Ano", QMessageBox::YesRole);
      box.addButton("&Ne", QMessageBox::NoRole)->setObjectName("Button2");
      box.addButton("Storno", QMessageBox::RejectRole);
      ClickWhenUp("Button2");
      box.exec();
    }
  }
  State.SetItemsProcessed(State.iterations() * n);
}
BENCHMARK(BM_BareMessageBox)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ny::QtApplication app(argv[0]);
  ny::InitCommonWait();
  ny::InstallDlgViews();
  benchmark::RunSpecifiedBenchmarks();
  ny::RemoveDlgViews();
  ny::DoneCommonWait();
  benchmark::Shutdown();
  return 0;
}
