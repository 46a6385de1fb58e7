// TNyDateDlgForm: a month calendar; the day travels as a day number.
#include <QApplication>
#include <QCalendarWidget>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "desktop/dialogs/nyDlgViews.h"
#include "desktop/dialogs/nyDlgWidgets.h"
#include "desktop/dialogs/nyDlgs.h"

namespace ny {

QDate DlgDayToQDate(long long Day) {
  int y = 0, m = 0, d = 0;
  DlgDayToDate(Day, y, m, d);
  return QDate(y, m, d);
}

long long DlgQDateToDay(const QDate& D) { return DlgDateToDay(D.year(), D.month(), D.day()); }

namespace {

// The calendar's day grid keeps Enter for itself; here Enter presses the
// dialog's default button, as in every other dialog.
class EnterPressesDefault final : public QObject {
 public:
  explicit EnterPressesDefault(QDialog* Dlg) : QObject(Dlg), Dlg_(Dlg) {}
  bool eventFilter(QObject*, QEvent* E) override {
    if (E->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(E);
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
      return false;
    for (QPushButton* b : Dlg_->findChildren<QPushButton*>())
      if (b->isDefault() && b->isVisible() && b->isEnabled()) {
        b->click();
        return true;
      }
    return false;
  }

 private:
  QDialog* Dlg_;
};

}  // namespace

QCalendarWidget* AddDateCalendar(QDialog& Dlg, QVBoxLayout* Box, const DialogRequest& R) {
  auto* cal = new QCalendarWidget(&Dlg);
  cal->setObjectName("MonthCalendar1");
  cal->setToolTip(ToQt("Výběr data"_cp));
  cal->setSelectedDate(DlgDayToQDate(dlgview::IntField(R, "date")));
  // The grid is the calendar's focus widget; the month and year editors of
  // its navigation bar keep Enter.
  auto* enter = new EnterPressesDefault(&Dlg);
  if (QWidget* grid = cal->focusProxy()) grid->installEventFilter(enter);
  cal->installEventFilter(enter);
  Box->addWidget(cal);
  return cal;
}

DialogAnswer ShowDateView(const DialogRequest& R) {
  QDialog dlg(QApplication::activeWindow());
  dlg.setWindowTitle(ToQt(R.Caption));
  auto* box = new QVBoxLayout(&dlg);
  QCalendarWidget* cal = AddDateCalendar(dlg, box, R);
  box->addWidget(dlgview::OkCancel(&dlg));
  DialogAnswer a;
  a.Result = ExecDialog(dlg) == QDialog::Accepted ? mrOk : mrCancel;
  if (a.Result == mrOk) a.Fields["date"] = std::to_string(DlgQDateToDay(cal->selectedDate()));
  return a;
}

}  // namespace ny
