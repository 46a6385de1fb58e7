// TTimedOkForm: the notice that closes itself when its time is up.
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include "desktop/dialogs/nyDlgViews.h"
#include "desktop/dialogs/nyDlgWidgets.h"
#include "desktop/dialogs/nyDlgs.h"

namespace ny {

DialogAnswer ShowTimedOkView(const DialogRequest& R) {
  using namespace dlgview;
  // The window hints leave a title bar without the usual window buttons.
  QDialog dlg(QApplication::activeWindow(), Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  dlg.setWindowTitle(ToQt(R.Caption));
  dlg.resize(503, 127);
  auto* box = new QVBoxLayout(&dlg);
  auto* label = new QLabel(ToQt(R.Text), &dlg);
  label->setObjectName("Label1");
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  box->addWidget(label, 1);
  auto* bar = new QProgressBar(&dlg);
  bar->setObjectName("ProgressBar1");
  bar->setRange(0, 100);
  bar->setTextVisible(false);
  bar->setFixedHeight(8);
  box->addWidget(bar);
  auto* ok = new QPushButton("OK", &dlg);
  ok->setObjectName("OkButton");
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, &dlg, [&dlg] { dlg.done(mrOk); });
  box->addWidget(ok, 0, Qt::AlignHCenter);
  // "timeout" defaults to 1, in the unit that TimedOkPercent expects.
  const auto timeout = static_cast<std::uint32_t>(IntField(R, "timeout", 1));
  const std::uint32_t start = TimedOkTick();
  // The timer lives on the stack for the whole exec, and its lambda captures by reference.
  QTimer timer;
  // Every 53 ms the bar is updated.
  timer.setInterval(53);
  QObject::connect(&timer, &QTimer::timeout, &dlg, [&] {
    // The bar is capped at 100. Once the percentage reaches 100 the dialog ends with mrCancel;
    // until then it is raised on every tick to keep it in front.
    const std::uint32_t percent = TimedOkPercent(start, TimedOkTick(), timeout);
    bar->setValue(static_cast<int>(std::min<std::uint32_t>(percent, 100)));
    if (percent >= 100) dlg.done(mrCancel);
    else dlg.raise();
  });
  timer.start();
  DialogAnswer a;
  // The result is compared with mrOk, not Accepted, because the OK button ends the dialog with
  // done(mrOk). The timer running out and Esc both give mrCancel.
  a.Result = ExecDialog(dlg) == mrOk ? mrOk : mrCancel;
  return a;
}

}  // namespace ny
