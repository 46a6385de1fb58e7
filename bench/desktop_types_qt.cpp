// Typed values, side by side with plain Qt in one run, offscreen:
// - the Date type's EditToData then DataToDisplay over 100 000 edit texts,
//   against QDate::fromString plus QLocale::toString doing the same
//   conversion (goal: at most 2x);
// - the type edit window with the date frame, opened until its first paint
//   and closed, against a bare QDialog holding a QCalendarWidget (goal: at
//   most 1.5x).
#include <QApplication>
#include <QCalendarWidget>
#include <QDate>
#include <QDialog>
#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "desktop/types/nyTypeFrames.h"
#include "desktop/types/nyTypes.h"
#include "platform/ui/QtApplication.h"
#include "platform/ui/QtLoop.h"

namespace {

// 100 000 texts. Both conversion benchmarks report iterations × kValues items.
constexpr int kValues = 100000;

// The texts have no leading zeros. For i = 30 the day is 1 + 30 % 28 = 3, the month is 1 + 30 % 12
// = 7 and the year is 1950 + 30 = 1980, giving "3.7.1980". Days stay at 28 or below, so every text
// is a real date in any month.
std::vector<std::string> EditTexts() {
  std::vector<std::string> v;
  v.reserve(kValues);
  for (int i = 0; i < kValues; ++i)
    v.push_back(std::to_string(1 + i % 28) + "." + std::to_string(1 + i % 12) + "." + std::to_string(1950 + i % 70));
  return v;
}

// FindType("Date") relies on the InitTypes call in main. Each text is copied into v because both
// calls take it by reference. The byte total keeps the calls from being dropped.
void BM_DateType(benchmark::State& State) {
  const auto texts = EditTexts();
  ny::TNyType* t = ny::FindType("Date");
  std::size_t bytes = 0;
  for (auto _ : State) {
    for (const auto& s : texts) {
      std::string v = s;
      t->EditToData(nullptr, v);
      t->DataToDisplay(nullptr, v);
      bytes += v.size();
    }
  }
  benchmark::DoNotOptimize(bytes);
  State.SetItemsProcessed(State.iterations() * kValues);
}
BENCHMARK(BM_DateType)->Unit(benchmark::kMillisecond);

// The texts are converted to QString before the loop, so only parsing and formatting are timed.
// The format "d.M.yyyy" matches the shape of the texts.
void BM_QtDate(benchmark::State& State) {
  const auto texts = EditTexts();
  std::vector<QString> q;
  for (const auto& s : texts) q.push_back(QString::fromLatin1(s.c_str()));
  const QLocale locale;
  std::size_t chars = 0;
  for (auto _ : State) {
    for (const auto& s : q) {
      const QDate d = QDate::fromString(s, QStringLiteral("d.M.yyyy"));
      const QString out = locale.toString(d, QLocale::ShortFormat);
      chars += out.toLocal8Bit().size();
    }
  }
  benchmark::DoNotOptimize(chars);
  State.SetItemsProcessed(State.iterations() * kValues);
}
BENCHMARK(BM_QtDate)->Unit(benchmark::kMillisecond);

// Ends the first modal dialog that gets painted.
class FirstPaintCloser final : public QObject {
 public:
  // It returns false in every case, so the paint still goes ahead and only a close is queued.
  // Closing_ stops later paints from queueing a second close before the first one runs. QPointer
  // covers a dialog that is gone by the time the zero-delay timer fires. done(2) ends the dialog's
  // exec with result 2.
  bool eventFilter(QObject* Watched, QEvent* E) override {
    if (E->type() != QEvent::Paint || Closing_) return false;
    auto* w = qobject_cast<QWidget*>(Watched);
    auto* d = w ? qobject_cast<QDialog*>(w->window()) : nullptr;
    if (!d || !d->isVisible()) return false;
    Closing_ = true;
    QPointer<QDialog> p(d);
    QTimer::singleShot(0, [this, p] {
      Closing_ = false;
      if (p) p->done(2);
    });
    return false;
  }

 private:
  bool Closing_ = false;
};

// The edit window's modal run returns only once the filter closes it on its first paint. v is
// rebuilt each iteration, so every opening starts from the same date.
void BM_EditWindow(benchmark::State& State) {
  ny::QtLoop loop;
  FirstPaintCloser closer;
  qApp->installEventFilter(&closer);
  for (auto _ : State) {
    std::string v = "20240315";
    ny::nyTypeEdit({100, 100, 200, 120}, v, "Date", nullptr, nullptr);
  }
  qApp->removeEventFilter(&closer);
}
BENCHMARK(BM_EditWindow)->Unit(benchmark::kMillisecond);

void BM_PlainCalendarDialog(benchmark::State& State) {
  FirstPaintCloser closer;
  qApp->installEventFilter(&closer);
  for (auto _ : State) {
    // The dialog is a frameless popup in about the same place. The layout and the calendar are
    // children of d, so they are destroyed with it at the end of each iteration.
    QDialog d(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    auto* layout = new QVBoxLayout(&d);
    auto* cal = new QCalendarWidget(&d);
    layout->addWidget(cal);
    cal->setSelectedDate(QDate(2024, 3, 15));
    d.move(100, 120);
    d.exec();
  }
  qApp->removeEventFilter(&closer);
}
BENCHMARK(BM_PlainCalendarDialog)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ny::QtApplication app(argv[0]);
  ny::InitCommonWait();
  // The hook returns a null owner on every call.
  ny::SetHook(&ny::NyHooks::ActiveOwnerHook, std::function<ny::TComponent*()>([] {
                return static_cast<ny::TComponent*>(nullptr);
              }));
  ny::InitTypes();
  benchmark::RunSpecifiedBenchmarks();
  // Shutdown runs in the reverse order of the set-up above.
  ny::DoneTypes();
  ny::DoneCommonWait();
  benchmark::Shutdown();
  return 0;
}
