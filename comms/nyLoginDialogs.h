// nyLoginDialogs: the database login window (TNyLoginDialog) that serves the
// hook DbLoginPrompt of the database engine (comms/nyDbs.h).
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

namespace ny {

class TNyDbConnection;
class TStrings;

// Caption "Přihlášení", heading "Databázové spojení " + the connection's
// caption, the edits "&Uživatel:", "&Heslo:" (masked with "*") and
// "&Role:", the buttons "OK" (default) and "Storno". The edits carry the
// object names "UserEdit", "PasswordEdit" and "RoleEdit".
class TNyLoginDialog : public QDialog {
 public:
  explicit TNyLoginDialog(QWidget* Parent = nullptr);

  QLabel* Heading = nullptr;
  QLineEdit* UserEdit = nullptr;
  QLineEdit* PasswordEdit = nullptr;
  QLineEdit* RoleEdit = nullptr;
};

// Shows the window for Connection, modal, filled from LoginParams
// ("USER_NAME", else the system user's name; "PASSWORD"; "ROLE"). OK writes
// the three edits back and answers true; "Storno" answers false and leaves
// LoginParams as they were.
bool nyDbLoginPrompt(TNyDbConnection* Connection, TStrings& LoginParams);

// The unit's start-up (after the Qt start): fills DbLoginPrompt; and its end.
void InitLoginDialogs();
void DoneLoginDialogs();

}  // namespace ny
