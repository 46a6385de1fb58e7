/*
 * The two script entries open a fresh wait-cursor level around a shared routine. That routine only
 * forwards to the runner installed by the Qt start, and raises when none is set.
 */
#include "desktop/tree/nyTreeDlgs.h"

#include "common/nyCommonWait.h"
#include "platform/core/Exceptions.h"

namespace ny {

namespace {

// A fresh wait-cursor level while the dialog is up, closed whatever happens.
struct WaitCursorBracket {
  WaitCursorBracket() { nyWaitCursorPush(); }
  ~WaitCursorBracket() { nyWaitCursorPop(); }
  WaitCursorBracket(const WaitCursorBracket&) = delete;
  WaitCursorBracket& operator=(const WaitCursorBracket&) = delete;
};

}  // namespace

TNyTreeDialogRunner& TreeDialogRunner() {
  // One runner for the whole program, created empty on first use; assigning through the returned
  // reference installs it.
  static TNyTreeDialogRunner r;
  return r;
}

int nyTreeDialog(TNyDocument* Params, TNyDocument* Data, std::string& Path, std::string& Value,
                 TNyModule* Context) {
  // An empty std::function tests false, so without the Qt start every tree dialog raises instead
  // of calling it.
  if (!TreeDialogRunner()) throw Exception("Tree dialogs are not available");
  return TreeDialogRunner()(Params, Data, Path, Value, Context);
}

int dlgModalTree(TNyDocument* Params, TNyDocument* Data, std::string& Path, std::string& Value) {
  WaitCursorBracket w;
  return nyTreeDialog(Params, Data, Path, Value, nullptr);
}

int dlgModalTreeWithin(TNyDocument* Params, TNyDocument* Data, std::string& Path, std::string& Value,
                       TNyModule* Context) {
  WaitCursorBracket w;
  return nyTreeDialog(Params, Data, Path, Value, Context);
}

}  // namespace ny
