// TRadioSelectFrm: one radio button a line; a double click chooses.
#include <QApplication>
#include <QButtonGroup>
#include <QEvent>
#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>

#include "desktop/dialogs/nyDlgViews.h"
#include "desktop/dialogs/nyDlgWidgets.h"
#include "desktop/dialogs/nyDlgs.h"

namespace ny {

namespace {
// Installed on every radio button: a double click accepts the dialog and is consumed, so the
// button never sees it.
class DoubleClickOk final : public QObject {
 public:
  // The dialog is the parent, so it owns the filter.
  explicit DoubleClickOk(QDialog* D) : QObject(D), Dlg_(D) {}
  bool eventFilter(QObject*, QEvent* E) override {
    if (E->type() == QEvent::MouseButtonDblClick) {
      Dlg_->accept();
      return true;
    }
    return false;
  }

 private:
  QDialog* Dlg_;
};
}  // namespace

DialogAnswer ShowRadioSelectView(const DialogRequest& R) {
  // The dialog stays above other windows.
  QDialog dlg(QApplication::activeWindow(), Qt::Dialog | Qt::WindowStaysOnTopHint);
  dlg.setWindowTitle(ToQt(R.Caption));
  auto* box = new QVBoxLayout(&dlg);
  auto* groupBox = new QGroupBox(&dlg);
  groupBox->setObjectName("RadioGroup1");
  auto* inner = new QVBoxLayout(groupBox);
  // Button ids are the line numbers, starting at 0.
  QButtonGroup group(&dlg);
  auto* filter = new DoubleClickOk(&dlg);
  const QStringList lines = ToQt(FieldOf(R.Fields, "lines")).split('\n');
  // Splitting an empty string still gives one empty line, so an empty "lines" field is caught here
  // and no button is made.
  const bool none = FieldOf(R.Fields, "lines").empty();
  for (qsizetype i = 0; !none && i < lines.size(); ++i) {
    auto* b = new QRadioButton(lines[i], groupBox);
    b->installEventFilter(filter);
    group.addButton(b, static_cast<int>(i));
    inner->addWidget(b);
  }
  box->addWidget(groupBox);
  box->addWidget(dlgview::OkCancel(&dlg));
  // With the default of -1, button() finds nothing, so no line starts checked.
  const int index = static_cast<int>(dlgview::IntField(R, "index", -1));
  if (QAbstractButton* b = group.button(index)) {
    b->setChecked(true);
    b->setFocus();
  }
  DialogAnswer a;
  a.Result = ExecDialog(dlg) == QDialog::Accepted ? mrOk : mrCancel;
  // When no line is checked, checkedId gives -1 and that is what "index" returns.
  if (a.Result == mrOk) a.Fields["index"] = std::to_string(group.checkedId());
  return a;
}

}  // namespace ny
