// Key delivery to a focused QLineEdit with the desktop's keyboard-wedge
// reader installed (an application-wide event filter) against the same
// delivery without it, side by side in one run: 100 000 key presses and
// releases of digits with a 10 ms step. The goal is at most 1.1 times the
// time without the reader.
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "common/nyCommonWait.h"
#include "desktop/frames/nyForms.h"
#include "desktop/shell/nyDesktopActions.h"
#include "platform/ui/QtApplication.h"

namespace {

void Deliver(QLineEdit* Edit, int N) {
  ulong t = 1000;
  for (int i = 0; i < N; ++i) {
    const Qt::Key k = static_cast<Qt::Key>(Qt::Key_0 + i % 10);
    const QString text(QChar('0' + i % 10));
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
    press.setTimestamp(t);
    QApplication::sendEvent(Edit, &press);
    QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier, text);
    release.setTimestamp(t + 1);
    QApplication::sendEvent(Edit, &release);
    t += 10;
    // The edit is kept short so its own work stays the same throughout.
    if (i % 64 == 63) Edit->clear();
  }
}

void Run(benchmark::State& State, bool WithReader) {
  const int n = static_cast<int>(State.range(0));
  auto* win = new QMainWindow;
  auto* form = new ny::TNyForm(nullptr, win);
  auto* edit = new QLineEdit;
  win->setCentralWidget(edit);
  if (WithReader) new ny::TNyDesktopActions(form, {});
  win->show();
  edit->setFocus();
  for (auto _ : State) Deliver(edit, n);
  State.SetItemsProcessed(State.iterations() * n);
  ny::TObject::Free(form);
}

void BM_KeysWithoutReader(benchmark::State& State) { Run(State, false); }
void BM_KeysWithReader(benchmark::State& State) { Run(State, true); }
BENCHMARK(BM_KeysWithoutReader)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeysWithReader)->Arg(100000)->Unit(benchmark::kMillisecond);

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
