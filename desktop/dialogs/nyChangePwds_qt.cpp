// TChangePwdForm: the old password and the new one twice; OK only while the
// rule of ChangePwdOkEnabled holds.
#include <QApplication>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "desktop/dialogs/nyDlgViews.h"
#include "desktop/dialogs/nyDlgWidgets.h"
#include "desktop/dialogs/nyDlgs.h"

namespace ny {

// Called by add below with the object names the tests find the three edits by.
QLineEdit* NewPasswordEdit(QWidget* Parent, const char* Name);

// OK follows ChangePwdOkEnabled live: update runs after every edit in any of the three boxes. The
// answer's fields are filled only on mrOk.
DialogAnswer ShowChangePwdView(const DialogRequest& R) {
  QDialog dlg(QApplication::activeWindow());
  dlg.setWindowTitle(ToQt(R.Caption));
  auto* box = new QVBoxLayout(&dlg);
  auto* heading = new QLabel(ToQt(R.Caption), &dlg);
  heading->setObjectName("Label2");
  heading->setTextFormat(Qt::PlainText);
  heading->setAlignment(Qt::AlignCenter);
  box->addWidget(heading);
  auto* form = new QFormLayout;
  // The label is the edit's buddy, so a "&" accelerator in it moves focus to that edit. The third
  // label has none.
  auto add = [&](const char* Name, std::string_view Label, std::string_view Hint) {
    QLineEdit* e = NewPasswordEdit(&dlg, Name);
    e->setToolTip(ToQt(Hint));
    auto* l = new QLabel(ToQt(Label), &dlg);
    l->setBuddy(e);
    form->addRow(l, e);
    return e;
  };
  QLineEdit* old = add("OldPwdEdit", "&Staré heslo:"_cp, "Staré heslo"_cp);
  QLineEdit* new1 = add("NewPwd1Edit", "&Nové heslo (navrhněte):"_cp, "Nové heslo"_cp);
  QLineEdit* new2 = add("NewPwd2Edit", "Nové heslo (zopakujte):"_cp, "Nové heslo ještě jednou pro kontrolu"_cp);
  box->addLayout(form);
  QDialogButtonBox* buttons = dlgview::OkCancel(&dlg);
  QPushButton* ok = dlgview::OkButton(buttons);
  ok->setToolTip(ToQt("Potvrdit"));
  box->addWidget(buttons);
  // Captures the widget pointers by value; dlg owns the widgets and is the connections' context,
  // so they end together.
  auto update = [=] {
    ok->setEnabled(ChangePwdOkEnabled(FromQt(old->text()), FromQt(new1->text()), FromQt(new2->text())));
  };
  for (QLineEdit* e : {old, new1, new2}) QObject::connect(e, &QLineEdit::textChanged, &dlg, update);
  // Run once so OK's state matches the fields before any typing.
  update();
  old->setFocus();
  DialogAnswer a;
  // An accept counts only while OK is enabled; otherwise the result is mrCancel.
  a.Result = ExecDialog(dlg) == QDialog::Accepted && ok->isEnabled() ? mrOk : mrCancel;
  if (a.Result == mrOk) {
    a.Fields["old"] = FromQt(old->text());
    a.Fields["new"] = FromQt(new1->text());
    a.Fields["new2"] = FromQt(new2->text());
  }
  return a;
}

}  // namespace ny
