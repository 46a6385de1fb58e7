// nyFormDlgs: the form dialog TNyFormDlg (nyFormDlgs_qt.cpp), an HTML form
// view shown as a modal dialog, and its entries dlgForm, dlgModalForm and
// dlgModalFormWithin of the script unit NyDlg.
//
// The result is the dialog's modal result (1 OK, 2 cancelled); 0 when the
// view did not open ("On_Form_Open" answered False), and then nothing is
// shown. "On_Form_Open2" of the view's own script runs either way.
//
// The dialog is shown through the desktop's link FormDialog
// (desktop/frames/nyDesktopLinks.h: RunFormDialog); without it the routines
// raise "Form dialogs are not available".
//
// Main thread only.
#pragma once

#include <string>

#include "desktop/frames/nyForms.h"

namespace ny {

class TAction;
class TActionList;
class TNyDocument;
class TNyHtmlFormFrame;
class TNyModule;

// The form dialog routine without the wait-cursor bracket (the desktop's
// application-information form calls it so, with no context).
int nyFormDialog(TNyDocument* Form, TNyDocument* Data, TNyModule* Context);
// The script functions: the routine between nyWaitCursorPush and Pop.
bool dlgForm(TNyDocument* Form, TNyDocument* Data);
int dlgModalForm(TNyDocument* Form, TNyDocument* Data);
int dlgModalFormWithin(TNyDocument* Form, TNyDocument* Data, TNyModule* Context);

// Shows the dialog and answers its modal result (the Qt half; what the
// link FormDialog is filled with).
int RunFormDialog(TNyDocument* Form, TNyDocument* Data, TNyModule* Context);

class TNyClassInfo;
// The declarations of the form, tree and tree-menu dialogs in the unit
// NyDlg, in their order (after dlgInputQuery).
void RegisterViewDialogs(const TNyClassInfo& Class);

// The dialog's window: the HTML form frame filling it. Its close asks the
// frame (CanClose with "cancelled" for any result but OK) and, when the
// frame allows it, runs the frame's Closed. The frame closed from inside
// (the form's Close, the view's close action) ends the dialog at once,
// without asking again: with the result the script set, else 2.
class TNyFormDlg : public TNyForm {
  NY_CLASS(TNyFormDlg)
 public:
  explicit TNyFormDlg(TComponent* AOwner);

  TNyHtmlFormFrame* HtmlFormFrame = nullptr;
  TActionList* ActionList1 = nullptr;
  TAction* FormOkAction = nullptr;

  // OnCloseQuery: may the window close with ModalResult?
  bool CloseQuery(int ModalResult);
  // Shows the window modally (through ModalHost); 2 when it was closed
  // without a result.
  int ShowModal();
  // The frame was closed from inside: the dialog ends with it.
  void FormClosed();

 private:
  bool FormClosed_ = false;
};

}  // namespace ny
