// nyTreeDlgs: the tree dialog TNyTreeForm (nyTreeDlgs_qt.cpp) over a tree
// frame built from rules, and its entries dlgModalTree and
// dlgModalTreeWithin of the script unit NyDlg.
//
// The dialog's modal results: 1 OK, 2 Storno (or the window closed), 4 OK
// with "next" (Ctrl held, next-allowed), 10 OK with "add" (Shift held,
// add-allowed); 0 when the tree was not shown. Unless the result is 2, Path
// and Value become the selected node's name path (absolute) and value.
//
// The widgets come from the desktop's Qt start (InitViewDialogs in
// nyFormDlgs.h); without them the routine raises "Tree dialogs are not
// available".
//
// Main thread only.
#pragma once

#include <functional>
#include <string>

#include "desktop/frames/nyForms.h"

namespace ny {

class TAction;
class TActionList;
class TNyDocument;
class TNyModule;
class TNyTreeFormFrame;

// The dialog routine without the wait-cursor bracket (Context may be nil).
int nyTreeDialog(TNyDocument* Params, TNyDocument* Data, std::string& Path, std::string& Value,
                 TNyModule* Context);
// The script functions: the routine between nyWaitCursorPush and Pop.
int dlgModalTree(TNyDocument* Params, TNyDocument* Data, std::string& Path, std::string& Value);
int dlgModalTreeWithin(TNyDocument* Params, TNyDocument* Data, std::string& Path, std::string& Value,
                       TNyModule* Context);

// What shows the dialog (set by the Qt start, empty without widgets).
using TNyTreeDialogRunner =
    std::function<int(TNyDocument* Params, TNyDocument* Data, std::string& Path, std::string& Value, TNyModule*)>;
TNyTreeDialogRunner& TreeDialogRunner();

// The tree dialog's window: the tree frame above OK, Storno, Přidat and
// Další, with the actions OkAction (Enter), AddAction (Shift+Enter),
// NextAction (Ctrl+Enter) and SelectAction (Space) also on the tree's popup
// menu.
class TNyTreeForm : public TNyForm {
  NY_CLASS(TNyTreeForm)
 public:
  explicit TNyTreeForm(TComponent* AOwner);

  TNyTreeFormFrame* TreeFormFrame = nullptr;
  TActionList* ActionList1 = nullptr;
  TAction* OkAction = nullptr;
  TAction* AddAction = nullptr;
  TAction* NextAction = nullptr;
  TAction* SelectAction = nullptr;
  bool AddAllowed = false;
  bool NextAllowed = false;

  // Runs the enabling rules of the four actions and of their buttons.
  void UpdateActions();
  // A double click in the tree: Next with Ctrl, Add with Shift, else OK,
  // each only when enabled.
  void TreeDoubleClick();
  // Shows the window modally (through ModalHost); the modal result, 2 when
  // the window was closed without a button.
  int ShowModal();
  // Space (SelectAction) before the tree sees it.
  bool FormKeyDown(QKeyEvent* Event) override;
};

}  // namespace ny
