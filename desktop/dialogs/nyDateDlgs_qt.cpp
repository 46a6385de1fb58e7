// TNyDateDlgForm: a month calendar; the day travels as a day number.
#include <QApplication>
#include <QCalendarWidget>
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

QCalendarWidget* AddDateCalendar(QDialog& Dlg, QVBoxLayout* Box, const DialogRequest& R) {
  auto* cal = new QCalendarWidget(&Dlg);
  cal->setObjectName("MonthCalendar1");
  cal->setToolTip(ToQt("Výběr data"_cp));
  cal->setSelectedDate(DlgDayToQDate(dlgview::IntField(R, "date")));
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
