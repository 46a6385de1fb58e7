#include <QCloseEvent>
#include <QDialog>
#include <QVBoxLayout>

#include <memory>
#include <optional>

#include "common/nyCommonSystem.h"
#include "common/nyCommonWait.h"
#include "desktop/dialogs/nyDlgViews.h"
#include "desktop/dialogs/nyViewDlgs.h"
#include "desktop/forms/nyHtmlFormFrame.h"
#include "desktop/shell/nyFormDlgs.h"
#include "desktop/tree/nyTreeDlgs.h"
#include "desktop/tree/nyTreeMenuDlgs.h"
#include "documents/nyDocuments.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/Actions.h"
#include "platform/ui/QtActions.h"
#include "scripting/nyModules.h"

namespace ny {

namespace {

// The dialog window: every ending (a button, a script's ModalResult, Esc,
// the close box) passes the form's close query first. The query sees the
// modal result it would end with (the view's ModalResult reads it); a
// refused close puts it back to 0.
class FormDlgWindow final : public QDialog {
 public:
  TNyFormDlg* Form = nullptr;
  // Ends the dialog without asking the form (it has closed already).
  void EndWithoutQuery(int R) { QDialog::done(R); }
  void done(int R) override {
    const int result = R == 0 ? mrCancel : R;
    setResult(result);
    if (Form && !Form->CloseQuery(result)) {
      setResult(0);
      return;
    }
    QDialog::done(R);
  }
};

}  // namespace

const ClassInfo& TNyFormDlg::StaticClassInfo() {
  static const ClassInfo info("TNyFormDlg", &TNyForm::StaticClassInfo(),
                              [](TComponent* Owner) -> TObject* { return new TNyFormDlg(Owner); });
  return info;
}

TNyFormDlg::TNyFormDlg(TComponent* AOwner) : TNyForm(AOwner, new FormDlgWindow) {
  auto* dlg = static_cast<FormDlgWindow*>(Widget());
  dlg->Form = this;
  dlg->setObjectName("FormDlg");
  dlg->resize(640, 480);
  auto* layout = new QVBoxLayout(dlg);
  layout->setContentsMargins(0, 0, 0, 0);
  HtmlFormFrame = new TNyHtmlFormFrame(this);
  HtmlFormFrame->SetName("HtmlFormFrame");
  layout->addWidget(HtmlFormFrame->Widget(), 1);
  ActionList1 = new TActionList(this);
  FormOkAction = new TAction(this);
  FormOkAction->SetName("FormOkAction");
  FormOkAction->SetCaption("OK");
  FormOkAction->SetActionList(ActionList1);
  // The view's own OK action decides; without one OK ends the dialog.
  FormOkAction->OnExecute = [this, dlg](TObject*) {
    TBasicAction* ok = HtmlFormFrame->FindAction("OkAction");
    if (ok && ok != FormOkAction) ok->Execute();
    else dlg->done(mrOk);
  };
  AttachActionList(ActionList1, dlg, true);
  // The form closed from inside (its script's Close, the view's close
  // action, a handler of its own) takes the dialog with it: a window
  // without its form would stay on the screen, empty.
  const Handle self = GetHandle();
  HtmlFormFrame->OnClose = [self](TObject*, TCloseAction& Action) {
    if (Action != TCloseAction::caFree) return;
    if (auto* d = ObjectFromHandle<TNyFormDlg>(self)) d->FormClosed();
  };
}

void TNyFormDlg::FormClosed() {
  FormClosed_ = true;
  auto* dlg = static_cast<FormDlgWindow*>(Widget());
  if (!dlg) return;
  // A result the script set stands; otherwise the dialog was cancelled.
  const int result = dlg->result() != 0 ? dlg->result() : mrCancel;
  if (dlg->isVisible()) dlg->EndWithoutQuery(result);
  else dlg->setResult(result);
}

bool TNyFormDlg::CloseQuery(int ModalResult) {
  TNyHtmlFormFrame* f = FormClosed_ ? nullptr : HtmlFormFrame;
  if (!f || !f->Form || !f->OpenedFlag) return true;
  // Cancelling leaves the field without asking: a refused value is dropped.
  if (ModalResult == mrCancel) f->FieldState.Cancel();
  if (!f->CanClose(ModalResult == mrCancel)) return false;
  f->Closed();
  return true;
}

int TNyFormDlg::ShowModal() {
  auto* dlg = static_cast<QDialog*>(Widget());
  // A form that closed while it opened is not shown.
  if (FormClosed_) return dlg->result() != 0 ? dlg->result() : mrCancel;
  const int r = ExecDialog(*dlg);
  return r == 0 ? mrCancel : r;
}

// ---- the dialog routine ------------------------------------------------------

int RunFormDialog(TNyDocument* Form, TNyDocument* Data, TNyModule* Context) {
  std::unique_ptr<TNyFormDlg> dlg(new TNyFormDlg(nyActiveOwner()));
  dlg->SetName("");
  TNyWaitCursorScope busy;
  TNyHtmlFormFrame* frame = dlg->HtmlFormFrame;
  const Handle fh = frame->GetHandle();
  FrameCloser closer(frame);
  frame->CloseAction = TCloseAction::caFree;
  frame->Form->BeginUpdate();
  const TNyBookmark mark = Form ? Form->XBookmark() : 0;
  frame->Form->SetParams(Form);
  // A view without data gets an empty document of its own.
  frame->SetDocument(Data ? Data : new TNyDocument(frame));
  dlg->SetCaption(frame->Form->GetCaption());
  frame->Form->SetObjects("Context", Context);
  const bool opened = frame->Open();
  if (opened && Form) {
    std::optional<TNyCursorScope> at;
    if (mark) at.emplace(Form, mark);
    PlaceByLayout(*dlg, Form);
  }
  frame->Form->EndUpdate();
  frame->Form->ExecuteSafe("On_Form_Open2", TNyVariant::Null(), {});
  busy.Off();
  const int result = opened ? dlg->ShowModal() : 0;
  // The frame stays in update state while it closes (a form that closed
  // itself may be gone already).
  if (auto* f = ObjectFromHandle<TNyHtmlFormFrame>(fh)) f->Form->BeginUpdate();
  closer.Close();
  return result;
}

}  // namespace ny
