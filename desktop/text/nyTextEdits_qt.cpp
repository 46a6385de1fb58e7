/*
 * Qt side of the text dialog: the form stacks a tool bar over the editor frame, holding its own OK
 * and Storno actions and the frame's actions. ShowTextEditView turns a TextEdit request into that
 * form, runs it modally and packs the result into an answer. Install and Remove bind or unbind
 * that function as the TextEdit view.
 */
#include <QDialog>
#include <QPlainTextEdit>
#include <QToolBar>
#include <QVBoxLayout>

#include "common/nyCommonSystem.h"
#include "desktop/dialogs/nyDlgViews.h"
#include "desktop/dialogs/nyDlgs.h"
#include "desktop/frames/nyActionTables.h"
#include "desktop/text/nySynEditFrames.h"
#include "desktop/text/nyTextEdits.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/Actions.h"
#include "platform/ui/QtActions.h"
#include "platform/ui/QtUiServices.h"

namespace ny {

namespace {

constexpr TShortCut kVkReturn = 0x0D, kVkEscape = 0x1B;

}  // namespace

const ClassInfo& TNyTextEditForm::StaticClassInfo() {
  static const ClassInfo info("TNyTextEditForm", &TNyForm::StaticClassInfo(),
                              [](TComponent* Owner) -> TObject* { return new TNyTextEditForm(Owner); });
  return info;
}

TNyTextEditForm::TNyTextEditForm(TComponent* AOwner) : TNyForm(AOwner, new QDialog) {
  auto* dlg = static_cast<QDialog*>(Widget());
  dlg->setObjectName("TextEditForm");
  dlg->setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                      Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
  dlg->setSizeGripEnabled(true);
  dlg->resize(640, 480);
  auto* layout = new QVBoxLayout(dlg);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* bar = new QToolBar(dlg);
  bar->setObjectName("ToolBar1");
  bar->setToolTip(ToQt(Utf8ToCp1250("Ovládací panel")));
  bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  layout->addWidget(bar);
  NySynEditFrame1 = new TNySynEditFrame(this);
  NySynEditFrame1->SetName("NySynEditFrame1");
  // Stretch factor 1 gives the editor all spare height while the tool bar keeps its natural
  // height.
  layout->addWidget(NySynEditFrame1->Widget(), 1);

  FormActionList = new TActionList(this);
  // Both actions end the dialog directly with the modal result, so ShowModal needs no other state
  // to tell OK from Storno.
  MakeActions({this, FormActionList},
              {
                  {.Into = &SynEditOkAction, .Name = "SynEditOkAction", .Caption = "OK", .Hint = "Ukončit",
                   .Key = scCtrl | kVkReturn, .Execute = [dlg] { dlg->done(mrOk); }},
                  {.Into = &SynEditCancelAction, .Name = "SynEditCancelAction", .Caption = "Storno",
                   .Hint = "Storno", .Key = kVkEscape, .Execute = [dlg] { dlg->done(mrCancel); }},
              });
  AttachActionList(FormActionList, dlg, true);

  TNySynEditFrame* f = NySynEditFrame1;
  // A null entry stands for a separator, so the bar reads OK, Storno, separator, four frame
  // actions, separator, then the two display toggles.
  for (TAction* a : {SynEditOkAction, SynEditCancelAction, static_cast<TAction*>(nullptr), f->SynEditSaveAction,
                     f->SynEditEmailAction, f->SynEditOpenAction, f->SynEditClipboardAction,
                     static_cast<TAction*>(nullptr), f->SynEditShowGutterAction, f->SynEditShowNumbersAction}) {
    if (a) bar->addAction(QtActionOf(a));
    else bar->addSeparator();
  }
  // The gutter and numbers actions become checkable, so their buttons show whether the option is
  // on.
  for (TAction* a : {f->SynEditShowGutterAction, f->SynEditShowNumbersAction}) QtActionOf(a)->setCheckable(true);
  f->Editor()->setFocus();
}

int TNyTextEditForm::ShowModal() {
  auto* dlg = static_cast<QDialog*>(Widget());
  const int r = ExecDialog(*dlg);
  // Any other result, such as 0 from closing the window, is folded into mrCancel.
  return r == mrOk ? mrOk : mrCancel;
}

DialogAnswer ShowTextEditView(const DialogRequest& R) {
  // Anything but exactly "1", including a missing field, counts as editable.
  const bool readOnly = FieldOf(R.Fields, "read-only") == "1";
  std::uint32_t flags = 0;
  try {
    // A missing or non-numeric field makes std::stoul throw invalid_argument or out_of_range; the
    // catch leaves flags at 0.
    flags = static_cast<std::uint32_t>(std::stoul(FieldOf(R.Fields, "flags")));
  } catch (const std::exception&) {
  }
  // The unique_ptr frees the form on every way out, including exceptions from the setup calls
  // below.
  std::unique_ptr<TNyTextEditForm> form(new TNyTextEditForm(nyActiveOwner()));
  form->SetCaption(R.Caption);
  TNySynEditFrame* f = form->NySynEditFrame1;
  // The highlighter first: SetText colours the text with the highlighter it
  // finds, so a long report never gets the editor's initial Pascal colours
  // only to lose them again. The result is the same as text, then extension.
  f->SetExtension(FieldOf(R.Fields, "extension"));
  f->SetText(FieldOf(R.Fields, "text"));
  f->SetReadOnly(readOnly);
  if (flags & nyefMaximized) form->Widget()->setWindowState(Qt::WindowMaximized);
  if (flags & nyefWordWrap) f->SetWordWrap(true);
  DialogAnswer a;
  a.Result = form->ShowModal();
  // A cancelled or read-only dialog answers without "text", which nyTextDialog treats as unchanged
  // text.
  if (a.Result == mrOk && !readOnly) a.Fields["text"] = f->GetText();
  return a;
}

void InstallTextEditView() { SetDialogView(DialogKind::TextEdit, &ShowTextEditView); }
void RemoveTextEditView() { SetDialogView(DialogKind::TextEdit, nullptr); }

}  // namespace ny
