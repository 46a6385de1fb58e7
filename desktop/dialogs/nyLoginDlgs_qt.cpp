// TLoginDlgForm: user, password, server and role; OK moves to the first
// empty field or ends the dialog (LoginFirstEmptyField).
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "desktop/dialogs/nyDlgViews.h"
#include "desktop/dialogs/nyDlgWidgets.h"
#include "desktop/dialogs/nyDlgs.h"

namespace ny {

// A password edit: shows "*", offers no copy, cut or drag of its text.
QLineEdit* NewPasswordEdit(QWidget* Parent, const char* Name) {
  // The caller's Parent owns the edit, and Name becomes its object name.
  auto* e = new QLineEdit(Parent);
  e->setObjectName(Name);
  e->setEchoMode(QLineEdit::Password);
  // Sets the echo character by character code.
  e->setStyleSheet("lineedit-password-character: 42");
  e->setContextMenuPolicy(Qt::NoContextMenu);
  e->setDragEnabled(false);
  return e;
}

// Shows the login dialog; only when the user confirms does the answer carry user, password, server
// and role.
DialogAnswer ShowLoginView(const DialogRequest& R) {
  QDialog dlg(QApplication::activeWindow());
  // The program's name: with no title of its own the window manager would
  // show the file name of the program.
  dlg.setWindowTitle("raZorure");
  auto* box = new QVBoxLayout(&dlg);
  auto* heading = new QLabel(ToQt(FieldOf(R.Fields, "heading")), &dlg);
  heading->setObjectName("Label5");
  heading->setTextFormat(Qt::PlainText);
  heading->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  heading->setWordWrap(true);
  heading->setToolTip(ToQt(FieldOf(R.Fields, "hint")));
  // The red background shows only with auto-fill on, because a label does not paint its Window
  // colour otherwise.
  if (FieldOf(R.Fields, "alert") == "1") {
    heading->setAutoFillBackground(true);
    QPalette p = heading->palette();
    p.setColor(QPalette::Window, QColor(255, 100, 100));
    heading->setPalette(p);
  }
  box->addWidget(heading);
  auto* form = new QFormLayout;
  // Each label is the buddy of its widget, so the "&" letter in the caption moves focus to that
  // widget; label and widget form one row of the form.
  auto label = [&](std::string_view Text, QWidget* Buddy) {
    auto* l = new QLabel(ToQt(Text), &dlg);
    l->setBuddy(Buddy);
    form->addRow(l, Buddy);
    return l;
  };
  auto* server = new QComboBox(&dlg);
  server->setObjectName("ServerCombo");
  const std::string names = FieldOf(R.Fields, "servers");
  // "servers" is one name per line.
  if (!names.empty()) server->addItems(ToQt(names).split('\n'));
  const bool free = FieldOf(R.Fields, "server-free") == "1";
  server->setEditable(free);
  // The default of -1 leaves no item selected.
  const int index = static_cast<int>(dlgview::IntField(R, "server-index", -1));
  server->setCurrentIndex(index);
  // When the field is free-form or no index was given, the "server" text is shown. A read-only
  // combo is made editable first if that text is not empty, since a read-only combo cannot show
  // text that is not one of its items.
  if (free || index < 0) {
    if (!server->isEditable() && !FieldOf(R.Fields, "server").empty()) server->setEditable(true);
    server->setCurrentText(ToQt(FieldOf(R.Fields, "server")));
  }
  // The server row is enabled unless "server-enabled" is exactly "0"; a missing field leaves it
  // enabled.
  const bool enabled = FieldOf(R.Fields, "server-enabled") != "0";
  QLabel* serverLabel = label("&Server:", server);
  server->setEnabled(enabled);
  serverLabel->setEnabled(enabled);
  auto* user = new QLineEdit(ToQt(FieldOf(R.Fields, "user")), &dlg);
  user->setObjectName("UserEdit");
  label("&Uživatel:"_cp, user);
  QLineEdit* password = NewPasswordEdit(&dlg, "PasswordEdit");
  label("&Heslo:", password);
  auto* role = new QComboBox(&dlg);
  role->setObjectName("RoleCombo");
  role->setEditable(true);
  const std::string roles = FieldOf(R.Fields, "roles");
  if (!roles.empty()) role->addItems(ToQt(roles).split('\n'));
  role->setCurrentText(ToQt(FieldOf(R.Fields, "role")));
  QLabel* roleLabel = label("&Role:", role);
  // Without a "roles" list, the role combo and its label are both disabled.
  role->setEnabled(!roles.empty());
  roleLabel->setEnabled(!roles.empty());
  box->addLayout(form);
  QDialogButtonBox* buttons = dlgview::OkCancel(&dlg, false);
  box->addWidget(buttons);
  // The role count is taken once, after the list is filled; firstEmpty uses this value, not the
  // live one.
  const int roleCount = role->count();
  // Maps the field name that LoginFirstEmptyField returns to its widget; null means every field it
  // checks is filled.
  auto firstEmpty = [=]() -> QWidget* {
    const std::string f = LoginFirstEmptyField(FromQt(user->text()), FromQt(password->text()), roleCount,
                                               FromQt(role->currentText()));
    if (f == "user") return user;
    if (f == "password") return password;
    if (f == "role") return role;
    return nullptr;
  };
  // While a field it checks is empty, OK moves focus to that field instead of closing the dialog.
  auto submit = [&dlg, firstEmpty] {
    if (QWidget* w = firstEmpty()) w->setFocus();
    else dlg.accept();
  };
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, submit);
  // The dialog's menu: "Odeslat" as OK, "Zrušit" as Storno (Enter and Esc
  // do the same through the buttons).
  dlg.setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* send = new QAction("Odeslat", &dlg);
  send->setShortcut(Qt::Key_Return);
  // Widget-context shortcuts fire only while the dialog itself has focus.
  send->setShortcutContext(Qt::WidgetShortcut);
  QObject::connect(send, &QAction::triggered, &dlg, submit);
  auto* drop = new QAction(ToQt("Zrušit"_cp), &dlg);
  drop->setShortcut(Qt::Key_Escape);
  drop->setShortcutContext(Qt::WidgetShortcut);
  QObject::connect(drop, &QAction::triggered, &dlg, &QDialog::reject);
  dlg.addAction(send);
  dlg.addAction(drop);
  // The size is settled first so that the placement below can use the final width and height.
  dlg.adjustSize();
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect area = s->availableGeometry();
    // With "at-top" equal to "1", the dialog is centred horizontally on the primary screen's free
    // area and sits 10 pixels from the top; otherwise it is centred on that area.
    if (FieldOf(R.Fields, "at-top") == "1") dlg.move(area.center().x() - dlg.width() / 2, 10);
    else dlg.move(area.center() - dlg.rect().center());
  }
  // A zero-delay timer runs once exec's event loop has started and the dialog is shown, so focus
  // really lands on the first empty field.
  QTimer::singleShot(0, &dlg, [&dlg, firstEmpty] {
    if (QWidget* w = firstEmpty()) w->setFocus();
    dlg.repaint();
  });
  DialogAnswer a;
  a.Result = ExecDialog(dlg) == QDialog::Accepted ? mrOk : mrCancel;
  // The fields are filled only on OK; cancelling returns the result alone.
  if (a.Result == mrOk) {
    a.Fields["user"] = FromQt(user->text());
    a.Fields["password"] = FromQt(password->text());
    a.Fields["server"] = FromQt(server->currentText());
    a.Fields["role"] = FromQt(role->currentText());
  }
  return a;
}

}  // namespace ny
