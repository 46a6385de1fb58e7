#include "desktop/forms/nyHtmlFormFields.h"

#include "common/nyCommonTrace.h"
#include "desktop/forms/nyHtmlForms.h"
#include "platform/core/Exceptions.h"
#include "scripting/nyScripts.h"

namespace ny {

FormUpdateBracket::FormUpdateBracket(TNyHtmlForm* F) : F_(F), H_(F->GetHandle()) { F_->BeginUpdate(); }

FormUpdateBracket::~FormUpdateBracket() {
  if (ObjectFromHandle<TNyHtmlForm>(H_) && F_->UpdateCount > 0) {
    try {
      F_->EndUpdate();
    } catch (...) {
    }
  }
}

namespace {

// Counts the protocol as running for the scope; the protocol may go with
// its form inside it.
class BusyScope {
 public:
  BusyScope(int& Busy, Handle Form) : Busy_(Busy), Form_(Form) { ++Busy_; }
  ~BusyScope() {
    if (ObjectFromHandle<TNyHtmlForm>(Form_)) --Busy_;
  }

 private:
  int& Busy_;
  Handle Form_;
};

}  // namespace

TNyDocument* TNyFormFields::Content() const { return Form_->GetContent(); }

bool TNyFormFields::FocusTo(const std::string& NewId) {
  if (!Form_ || !Page_) return true;
  // The focus is (back) in the current field. A refused field stays
  // refused: the events of the same move may still come after it.
  if (NewId == CurrentFieldId) return true;
  // The focus went on while the field waits for a correction (the event of
  // the same move, or a click): it comes back, the checks do not run again.
  if (KeptRefused()) return false;
  const Handle form = Form_->GetHandle();
  BusyScope busy(Busy_, form);
  FormUpdateBracket bracket(Form_);
  bool allow = true;
  if (!CurrentFieldId.empty()) {
    allow = Leave(false);
    if (!ObjectFromHandle<TNyHtmlForm>(form)) return allow;
    if (!allow && !CurrentFieldId.empty() && Page_->IsSelectable(CurrentFieldId)) return false;
  }
  Enter(NewId);
  return allow;
}

void TNyFormFields::FocusLeft() {
  if (!Form_ || !Page_ || CurrentFieldId.empty()) return;
  if (KeptRefused()) return;
  const Handle form = Form_->GetHandle();
  BusyScope busy(Busy_, form);
  FormUpdateBracket bracket(Form_);
  if (!Leave(false) || !ObjectFromHandle<TNyHtmlForm>(form)) return;
  CurrentFieldId.clear();
}

void TNyFormFields::Clicked() {
  if (!Form_ || !Page_ || CurrentFieldId.empty()) return;
  const std::string active = Page_->ActiveField();
  if (active.empty() || active == CurrentFieldId) return;
  // The page's focus is in another field than the current one, and no
  // focus event said so: the protocol catches up as for a focus move (a
  // refused field takes the focus back).
  FocusTo(active);
}

bool TNyFormFields::HoldsRefusedText() {
  return HoldsRefused_ && Page_ && !CurrentFieldId.empty() && Page_->FieldValue(CurrentFieldId) == RefusedValue_;
}

void TNyFormFields::KeepField() {
  Refused_ = true;
  HoldsRefused_ = true;
  RefusedValue_ = Page_->FieldValue(CurrentFieldId);
  Page_->SelectLater(CurrentFieldId);
}

bool TNyFormFields::KeptRefused() {
  if (!StillRefused()) return false;
  KeepField();
  return true;
}

bool TNyFormFields::StillRefused() {
  return Refused_ && !CurrentFieldId.empty() && Page_->IsSelectable(CurrentFieldId) &&
         Page_->FieldValue(CurrentFieldId) == RefusedValue_;
}

bool TNyFormFields::Leave(bool StaysCurrent) {
  const Handle form = Form_->GetHandle();
  TNyDocument* c = Content();
  FormCursorAt at(c, Page_->FieldRef(CurrentFieldId));
  Form_->LookupDefinition();
  const std::string oldMessage = Form_->GetMessageText();
  Form_->SetMessageText("");
  const bool readOnly = Form_->DefinitionReadOnly();
  bool allow = true;
  if (readOnly) Page_->SetFieldValue(CurrentFieldId, SelectedOldValue);
  else allow = Form_->FieldChecks();
  if (!ObjectFromHandle<TNyHtmlForm>(form)) return false;
  try {
    TNyVariant r;
    Form_->ExecuteInChain("On_Form_FieldDeactivate", TNyVariant::OfBool(allow), r, {});
    allow = VTrue(r);
  } catch (const std::exception& e) {
    Form_->SetMessageText(ExceptionMessage(e));
  }
  if (!ObjectFromHandle<TNyHtmlForm>(form)) return false;
  const std::string message = Form_->GetMessageText();
  const bool modified = Page_->FieldValue(CurrentFieldId) != SelectedOldValue;
  const bool stay =
      (!allow && (!Form_->CanLeaveUnmodified || modified)) || (!message.empty() && message != oldMessage);
  if (stay) {
    if (Page_->IsSelectable(CurrentFieldId)) {
      KeepField();
      return false;
    }
    // The old field has gone with its page: the new one is entered with
    // every entry step, so its old value and its conversions are its own.
    nyTrace("Form field " + CurrentFieldId + " left with a refused value: it is no longer on the page");
    Refused_ = HoldsRefused_ = false;
    return true;
  }
  Refused_ = HoldsRefused_ = false;
  // A warning of the checks stays shown while the field stays current.
  if (!StaysCurrent) Form_->SetMessageText("");
  Store(!StaysCurrent, readOnly);
  return true;
}

void TNyFormFields::Store(bool Display, bool ReadOnly) {
  // Content's cursor is on the node of the current field. Changed: the
  // text differs from the one the field had when it was entered (or last
  // stored), compared exactly.
  TNyDocument* c = Content();
  const bool onNode = c && c->CurrentNode();
  const std::string id = CurrentFieldId;
  const std::string oldValue = WrittenValue;
  const std::string newValue = ReadOnly ? oldValue : Page_->FieldValue(id);
  const bool changed = newValue != oldValue;
  const std::int32_t index = Page_->FieldIndex(id);
  std::string value = newValue;
  if (changed && onNode) {
    if (Form_->Convert(index, id, value, Form_->FieldDefinition(), c, dcmEditToData) && value != c->XText())
      c->SetXText(value);
  } else if (!changed && onNode) {
    // Unchanged: the display form is made from the data, not from the
    // edit form the field showed (a list's edit text is no stored text).
    value = c->XText();
  }
  std::string shown = value;
  if (Form_->Convert(index, id, shown, Form_->FieldDefinition(), c, dcmDataToDisplay) && Display)
    Page_->SetFieldValue(id, shown);
  if (!Display && onNode) {
    // The field stays current: it shows the edit form of what is stored
    // (the checks may have rewritten it into the stored form).
    std::string edit = c->XText();
    if (Form_->Convert(index, id, edit, Form_->FieldDefinition(), c, dcmDataToEdit) && edit != Page_->FieldValue(id))
      Page_->SetFieldValue(id, edit);
  }
  WrittenValue = Page_->FieldValue(id);
  if (changed) RunChanged(shown, oldValue);
}

void TNyFormFields::RunChanged(const std::string& NewValue, const std::string& OldValue) {
  try {
    TNyVariant r;
    const TNyVariant p[] = {TNyVariant::OfString(NewValue), TNyVariant::OfString(OldValue)};
    Form_->ExecuteInChain("On_Form_FieldChanged", TNyVariant::Null(), r, p);
  } catch (const std::exception& e) {
    Form_->SetMessageText(ExceptionMessage(e));
  }
}

void TNyFormFields::Enter(const std::string& NewId) {
  const Handle form = Form_->GetHandle();
  Form_->SetFieldDefinition(nullptr);
  Form_->AdvisedTypeName.clear();
  Refused_ = HoldsRefused_ = false;
  CurrentFieldId = NewId;
  if (!NewId.empty()) Form_->LastSelectedId = NewId;
  TNyDocument* c = Content();
  const std::string ref = Page_->FieldRef(NewId);
  FormCursorAt at(c, ref);
  Form_->LookupDefinition();
  TNyDocument* def = Form_->FieldDefinition();
  std::string legend;
  if (def && def->CurrentNode())
    legend = def->ValueT("caption", "") + ": " + def->ValueT("hint", "");
  else
    legend = "Polo\x9Eka " + (at.OnNode() ? c->XNamePath() : std::string()) + " (" + ref + ")";
  Form_->SetLegend(legend);
  std::string hint = def && def->CurrentNode() ? def->ValueT("hint", "") : std::string();
  if (hint.empty() && c && !ref.empty()) hint = c->NamePathAt(ref);
  if (at.OnNode()) {
    std::string value = c->XText();
    // The edit form replaces the display form; its whole text is selected
    // again, as the focus selected the text it replaced. A text already
    // shown is left as it is, with the caret or selection the user made.
    if (Form_->Convert(Page_->FieldIndex(NewId), NewId, value, Form_->FieldDefinition(), c, dcmDataToEdit) &&
        value != Page_->FieldValue(NewId)) {
      Page_->SetFieldValue(NewId, value);
      Page_->SelectText(NewId);
    }
  }
  SelectedOldValue = NewId.empty() ? std::string() : Page_->FieldValue(NewId);
  WrittenValue = SelectedOldValue;
  TNyVariant r;
  Form_->ExecuteInChain("On_Form_FieldActivate", TNyVariant::Null(), r, {});
  if (!ObjectFromHandle<TNyHtmlForm>(form)) return;
  Page_->FieldEntered(hint);
}

bool TNyFormFields::Commit() {
  if (!Form_ || !Page_ || CurrentFieldId.empty() || Busy_ > 0) return true;
  if (KeptRefused()) return false;
  // Nothing typed since the field's value was last stored: nothing to
  // write back.
  if (Page_->FieldValue(CurrentFieldId) == WrittenValue) return true;
  const Handle form = Form_->GetHandle();
  BusyScope busy(Busy_, form);
  FormUpdateBracket bracket(Form_);
  return Leave(true) && ObjectFromHandle<TNyHtmlForm>(form);
}

bool TNyFormFields::LeaveField() {
  if (!Form_ || !Page_ || CurrentFieldId.empty()) return true;
  FocusTo("");
  return CurrentFieldId.empty();
}

void TNyFormFields::UpdateSelected() {
  if (!Form_ || !Page_ || CurrentFieldId.empty()) return;
  const Handle form = Form_->GetHandle();
  BusyScope busy(Busy_, form);
  FormUpdateBracket bracket(Form_);
  TNyDocument* c = Content();
  FormCursorAt at(c, Page_->FieldRef(CurrentFieldId));
  std::string value = Page_->FieldValue(CurrentFieldId);
  if (!at.OnNode()) return;
  // Converted with the field's own definition (the last lookup may have
  // been for another element).
  Form_->LookupDefinition();
  const std::string shownNow = value;
  const std::string old = c->XText();
  if (!Form_->Convert(Page_->FieldIndex(CurrentFieldId), CurrentFieldId, value, Form_->FieldDefinition(), c,
                      dcmEditToData) ||
      !ObjectFromHandle<TNyHtmlForm>(form))
    return;
  // What the field shows is now in the data: leaving it later is no second
  // change.
  WrittenValue = shownNow;
  if (value == old) return;
  c->SetXText(value);
  TNyVariant r;
  const TNyVariant p[] = {TNyVariant::OfString(value), TNyVariant::OfString(old)};
  Form_->ExecuteInChain("On_Form_FieldChanged", TNyVariant::Null(), r, p);
}

std::string TNyFormFields::UnwrittenField() {
  const bool unwritten = Page_ && !CurrentFieldId.empty() && Page_->FieldValue(CurrentFieldId) != WrittenValue;
  return unwritten ? CurrentFieldId : std::string();
}

void TNyFormFields::Rendered(const std::string& Unwritten) {
  if (!Unwritten.empty())
    nyTrace("Form field " + Unwritten + ": the page was rendered anew before its typed text was stored");
  Refused_ = HoldsRefused_ = false;
  if (Page_ && !CurrentFieldId.empty()) WrittenValue = Page_->FieldValue(CurrentFieldId);
}

}  // namespace ny
