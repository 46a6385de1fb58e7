/*
 * Builds the modal database login window and installs it as the database engine's DbLoginPrompt
 * hook. The TNyLoginDialog constructor lays out a heading, a form of three labelled edits and the
 * OK and Storno buttons. nyDbLoginPrompt fills the edits from the login parameters, centres the
 * window on the primary screen and runs it modal between a wait-cursor push and pop. It writes the
 * edits back only when the window is accepted. InitLoginDialogs and DoneLoginDialogs set and clear
 * the hook.
 */
#include "comms/nyLoginDialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "common/nyCommonSystem.h"
#include "common/nyCommonText.h"
#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "comms/nyDbs.h"
#include "platform/text/Cp1250.h"
#include "platform/core/StringLists.h"
#include "platform/ui/UiServices.h"

namespace ny {

TNyLoginDialog::TNyLoginDialog(QWidget* Parent) : QDialog(Parent) {
  setWindowTitle(ToQt("Přihlášení"_cp));
  setToolTip(ToQt("Dialog pro připojení k databázi"_cp));
  auto* box = new QVBoxLayout(this);
  Heading = new QLabel(this);
  Heading->setObjectName("Heading");
  box->addWidget(Heading);
  auto* form = new QFormLayout;
  // Each edit gets its object name and a label set as its buddy, so the label's "&" mnemonic moves
  // focus to the edit; the form has no parent until it is added to the box below.
  auto edit = [&](const char* Name, std::string_view Label) {
    auto* e = new QLineEdit(this);
    e->setObjectName(Name);
    auto* l = new QLabel(ToQt(Label), this);
    l->setBuddy(e);
    form->addRow(l, e);
    return e;
  };
  UserEdit = edit("UserEdit", "&Uživatel:"_cp);
  PasswordEdit = edit("PasswordEdit", "&Heslo:"_cp);
  PasswordEdit->setEchoMode(QLineEdit::Password);
  // Sets the mask character the password edit shows, on top of the Password echo mode.
  PasswordEdit->setStyleSheet("lineedit-password-character: 42");
  RoleEdit = edit("RoleEdit", "&Role:"_cp);
  box->addLayout(form);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  buttons->addButton("Storno", QDialogButtonBox::RejectRole);
  // As the default button, OK is what Enter presses in any edit.
  ok->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  box->addWidget(buttons);
}

bool nyDbLoginPrompt(TNyDbConnection* Connection, TStrings& LoginParams) {
  // With no active window the dialog has no parent and shows as a top-level window.
  TNyLoginDialog dlg(QApplication::activeWindow());
  // With no connection the caption is empty, and the nyTrim below removes the heading's trailing
  // space.
  const std::string caption = Connection ? Connection->GetCaption() : std::string();
  dlg.Heading->setText(ToQt(nyTrim(std::string("Databázové spojení "_cp) + caption)));
  std::string user = LoginParams.GetValue("USER_NAME");
  // An empty or missing USER_NAME falls back to the system user's name.
  if (user.empty()) user = nyUserName();
  dlg.UserEdit->setText(ToQt(user));
  dlg.PasswordEdit->setText(ToQt(LoginParams.GetValue("PASSWORD")));
  dlg.RoleEdit->setText(ToQt(LoginParams.GetValue("ROLE")));
  // The size is settled first, so that rect() gives the final size used to centre the window; with
  // no primary screen the window stays where Qt puts it.
  dlg.adjustSize();
  if (QScreen* s = QGuiApplication::primaryScreen())
    dlg.move(s->availableGeometry().center() - dlg.rect().center());
  // The dialog shows the normal cursor, even inside a busy stretch.
  nyWaitCursorPush();
  // Through ModalHost, so the desktop counts the login window as modal.
  const int result = ModalHost::run([&dlg] { return dlg.exec(); });
  nyWaitCursorPop();
  // Any result other than acceptance (Storno, or closing the window) leaves LoginParams unchanged.
  if (result != QDialog::Accepted) return false;
  LoginParams.SetValue("USER_NAME", FromQt(dlg.UserEdit->text()));
  LoginParams.SetValue("PASSWORD", FromQt(dlg.PasswordEdit->text()));
  LoginParams.SetValue("ROLE", FromQt(dlg.RoleEdit->text()));
  return true;
}

void InitLoginDialogs() { Hooks().DbLoginPrompt = nyDbLoginPrompt; }

void DoneLoginDialogs() { Hooks().DbLoginPrompt = nullptr; }

}  // namespace ny
