/*
 * Routes the script-visible form dialog calls through one process-wide runner, raising an
 * exception when no runner has been assigned. dlgModalForm and dlgModalFormWithin hold a scoped
 * wait-cursor push around the call, so the level is restored even when the runner throws. dlgForm
 * turns the modal result into a yes or no. RegisterViewDialogs binds these and the tree dialogs to
 * their script declarations.
 */
#include "desktop/shell/nyFormDlgs.h"

#include "common/nyCommonWait.h"
#include "common/nyObjects.h"
#include "desktop/tree/nyTreeDlgs.h"
#include "desktop/tree/nyTreeMenuDlgs.h"
#include "documents/nyDocuments.h"
#include "platform/core/Exceptions.h"
#include "scripting/nyModules.h"

namespace ny {

namespace {

// Copying is deleted so each push is matched by exactly one pop, in the destructor.
struct WaitCursorBracket {
  WaitCursorBracket() { nyWaitCursorPush(); }
  ~WaitCursorBracket() { nyWaitCursorPop(); }
  WaitCursorBracket(const WaitCursorBracket&) = delete;
  WaitCursorBracket& operator=(const WaitCursorBracket&) = delete;
};

}  // namespace

// A function-local static, built on first use and shared by every caller; it stays empty until
// something assigns it.
TNyFormDialogRunner& FormDialogRunner() {
  static TNyFormDialogRunner r;
  return r;
}

int nyFormDialog(TNyDocument* Form, TNyDocument* Data, TNyModule* Context) {
  // An empty runner tests false, so the error is raised before any dialog is built.
  if (!FormDialogRunner()) throw Exception("Form dialogs are not available");
  return FormDialogRunner()(Form, Data, Context);
}

// Only result 1 (OK) gives true; a cancel (2) or a view that did not open (0) gives false.
bool dlgForm(TNyDocument* Form, TNyDocument* Data) { return dlgModalForm(Form, Data) == 1; }

int dlgModalForm(TNyDocument* Form, TNyDocument* Data) {
  WaitCursorBracket w;
  return nyFormDialog(Form, Data, nullptr);
}

int dlgModalFormWithin(TNyDocument* Form, TNyDocument* Data, TNyModule* Context) {
  WaitCursorBracket w;
  return nyFormDialog(Form, Data, Context);
}

void RegisterViewDialogs(const TNyClassInfo& Class) {
  // Each declaration string is the signature scripts see and must match the bound function's
  // parameters.
  RegisterScriptFunction<&dlgForm>(Class, "dlgForm", "function dlgForm(Form,Data: TNyDocument): Boolean;");
  RegisterScriptFunction<&dlgModalForm>(Class, "dlgModalForm",
                                        "function dlgModalForm(Form,Data: TNyDocument): Integer;");
  RegisterScriptFunction<&dlgModalFormWithin>(
      Class, "dlgModalFormWithin",
      "function dlgModalFormWithin(Form,Data: TNyDocument; Context: TNyModule): Integer;");
  RegisterScriptFunction<&dlgModalTree>(
      Class, "dlgModalTree", "function dlgModalTree(Params,Data: TNyDocument; var Path,Value: String): Integer;");
  RegisterScriptFunction<&dlgTreeSelect>(
      Class, "dlgTreeSelect",
      "function dlgTreeSelect(const Caption: String; Definition: TNyDocument; var Value: String): Boolean;");
  RegisterScriptFunction<&dlgModalTreeWithin>(
      Class, "dlgModalTreeWithin",
      "function dlgModalTreeWithin(Params,Data: TNyDocument; var Path,Value: String; Context: TNyModule): Integer;");
}

}  // namespace ny
