// nyTextEdits: the text dialog (TNyTextEditForm, in nyTextEdits_qt.cpp) and
// its entries dlgViewString and dlgEditString, which the script unit NyDlg
// offers and C++ (the error report, the debugger, the desktop's actions)
// calls.
//
// The dialog opens through Ui().Dialogs as the kind TextEdit, so tests
// answer it with ScriptedDialogs. Request: Caption and Text the caption,
// Fields "text" (Windows-1250, CR LF), "extension", "flags" (decimal:
// nyefMaximized, nyefWordWrap) and "read-only" ("1" or "0"). Answer: Result
// mrOk (1) or mrCancel (2), Fields "text": the edited text (absent: the text
// came back unchanged).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "desktop/frames/nyForms.h"
#include "platform/ui/UiServices.h"

namespace ny {

class TNyClassInfo;

// The text dialog: true on OK; S becomes the dialog's text unless ReadOnly.
bool nyTextDialog(const std::string& Caption, std::string& S, const std::string& Ext, std::uint32_t Flags,
                  bool ReadOnly);
// Read-only: true on OK, S never changes.
bool dlgViewString(const std::string& Caption, const std::string& S, const std::string& Ext, std::uint32_t Flags);
// Editing: true on OK with S the edited text; false (S unchanged) otherwise.
bool dlgEditString(const std::string& Caption, std::string& S, const std::string& Ext, std::uint32_t Flags);

// The two functions' script declarations in the unit NyDlg.
void RegisterTextDialogs(const TNyClassInfo& Class);

class TAction;
class TActionList;
class TNySynEditFrame;

// The text dialog's window: a tool bar (OK, Storno, | Uložit, Email, Načíst,
// Schránka, | Záložky, Čísla) over the editor frame. OK (Ctrl+Enter) ends
// with 1, Storno (Esc) with 2; the window always may close.
class TNyTextEditForm : public TNyForm {
  NY_CLASS(TNyTextEditForm)
 public:
  explicit TNyTextEditForm(TComponent* AOwner);
  // Shows the window modally (through ModalHost): 1 OK, 2 Storno or closed.
  int ShowModal();

  TNySynEditFrame* NySynEditFrame1 = nullptr;
  TActionList* FormActionList = nullptr;
  TAction* SynEditOkAction = nullptr;
  TAction* SynEditCancelAction = nullptr;
};

// The Qt view of the TextEdit kind (nyTextEdits_qt.cpp): installed by the
// desktop's Qt start after InstallDlgViews.
DialogAnswer ShowTextEditView(const DialogRequest& R);
void InstallTextEditView();
void RemoveTextEditView();

}  // namespace ny
