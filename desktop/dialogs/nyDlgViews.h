// The Qt views of the script dialogs (nyDlgs.h): one per dialog kind, each a
// QDialog (or Qt's own colour and file dialog) made for one call, parented to
// Qt's active window, shown through ModalHost and gone before it returns.
// InstallDlgViews puts them into the Qt dialogs' table (SetDialogView) and
// offers the data-server client its text dialog of debug editing
// (Hooks().EditTextDialogHook: nyEditTextDialog); the desktop's Qt start
// calls it after InstallQtUiServices.
//
// Widgets carry object names for tests: "OkButton", "CancelButton", the
// edits by their role ("UserEdit", "PasswordEdit", "OldPwdEdit" ...).
//
// Main thread only.
#pragma once

#include "platform/ui/UiServices.h"

class QDialog;

namespace ny {

void InstallDlgViews();
void RemoveDlgViews();

DialogAnswer ShowMessageView(const DialogRequest& R);
DialogAnswer ShowColorView(const DialogRequest& R);
DialogAnswer ShowFileView(const DialogRequest& R);
DialogAnswer ShowTimedOkView(const DialogRequest& R);
DialogAnswer ShowDateView(const DialogRequest& R);
DialogAnswer ShowDateTimeView(const DialogRequest& R);
DialogAnswer ShowRadioSelectView(const DialogRequest& R);
DialogAnswer ShowChangePwdView(const DialogRequest& R);
DialogAnswer ShowLoginView(const DialogRequest& R);
DialogAnswer ShowIconView(const DialogRequest& R);

// Runs the dialog modally through ModalHost; its result code.
int ExecDialog(QDialog& Dialog);

}  // namespace ny
