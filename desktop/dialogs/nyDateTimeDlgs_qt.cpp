// TNyDateTimeDlg: the date dialog with a time picker under the calendar.
#include <QApplication>
#include <QCalendarWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "desktop/dialogs/nyDlgViews.h"
#include "desktop/dialogs/nyDlgWidgets.h"
#include "desktop/dialogs/nyDlgs.h"

namespace ny {

// Shared with the date dialog: the calendar built from the request's "date", and the day number of
// a QDate.
QCalendarWidget* AddDateCalendar(QDialog& Dlg, QVBoxLayout* Box, const DialogRequest& R);
long long DlgQDateToDay(const QDate& D);

// The date dialog's calendar with a time edit below it. OK answers both "date" and "time".
DialogAnswer ShowDateTimeView(const DialogRequest& R) {
  QDialog dlg(QApplication::activeWindow());
  dlg.setWindowTitle(ToQt(R.Caption));
  auto* box = new QVBoxLayout(&dlg);
  QCalendarWidget* cal = AddDateCalendar(dlg, box, R);
  auto* time = new QTimeEdit(&dlg);
  time->setObjectName("DateTimePicker1");
  time->setDisplayFormat("HH:mm:ss");
  // "time" is wrapped into one day before conversion: 45296000 ms shows 12:34:56.
  time->setTime(QTime::fromMSecsSinceStartOfDay(static_cast<int>(dlgview::IntField(R, "time") % 86400000)));
  box->addWidget(time);
  box->addWidget(dlgview::OkCancel(&dlg));
  DialogAnswer a;
  a.Result = ExecDialog(dlg) == QDialog::Accepted ? mrOk : mrCancel;
  if (a.Result == mrOk) {
    a.Fields["date"] = std::to_string(DlgQDateToDay(cal->selectedDate()));
    // Milliseconds after midnight: 12:34:56 gives 45296000.
    a.Fields["time"] = std::to_string(time->time().msecsSinceStartOfDay());
  }
  return a;
}

}  // namespace ny
