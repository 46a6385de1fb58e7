#include "desktop/forms/nyHtmlFormFields.h"

#include <cctype>
#include <string_view>
#include <utility>
#include <vector>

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

bool IsDigits(std::string_view S) {
  if (S.empty()) return false;
  for (char c : S)
    if (c < '0' || c > '9') return false;
  return true;
}

// "program X(12/3) file:/p.pas(40):": a script's position, ending in ":",
// with a "(row/column)" in it.
bool IsPositionLine(std::string_view L) {
  if (L.size() < 6 || L.back() != ':') return false;
  for (std::size_t open = L.find('('); open != std::string_view::npos; open = L.find('(', open + 1)) {
    const std::size_t close = L.find(')', open);
    if (close == std::string_view::npos) return false;
    const std::string_view inner = L.substr(open + 1, close - open - 1);
    const std::size_t slash = inner.find('/');
    if (slash != std::string_view::npos && IsDigits(inner.substr(0, slash)) && IsDigits(inner.substr(slash + 1)))
      return true;
  }
  return false;
}

// " [$89ABCDEF]" at the end of a text: the kind of the error.
void DropKindMark(std::string& S) {
  constexpr std::size_t kMark = 12;
  if (S.size() < kMark || S.compare(S.size() - kMark, 3, " [$") != 0 || S.back() != ']') return;
  for (std::size_t i = S.size() - kMark + 3; i < S.size() - 1; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(S[i]))) return;
  S.resize(S.size() - kMark);
}

}  // namespace

std::string FormMessageText(const std::string& ErrorText) {
  constexpr std::string_view kProc = "Error running proc ";
  std::vector<std::string> lines;
  for (std::size_t at = 0;;) {
    const std::size_t end = ErrorText.find('\n', at);
    std::string line = ErrorText.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  std::string where, own;
  for (const std::string& line : lines) {
    if (line.starts_with(kProc) && line.size() > kProc.size() + 1 && line.back() == ':') {
      where += (where.empty() ? "" : ", ") + line.substr(kProc.size(), line.size() - kProc.size() - 1);
    } else if (IsPositionLine(line)) {
      where += (where.empty() ? "" : ": ") + line.substr(0, line.size() - 1);
    } else {
      own += (own.empty() ? "" : "\r\n") + line;
    }
  }
  if (where.empty()) return ErrorText;
  DropKindMark(own);
  return own.empty() ? where : own + "\r\n" + where;
}

TNyDocument* TNyFormFields::Content() const { return Form_->GetContent(); }

bool TNyFormFields::Alive(Handle Form) const { return ObjectFromHandle<TNyHtmlForm>(Form) && !Closed_; }

void TNyFormFields::ShowError(const std::exception& E) { Form_->SetMessageText(FormMessageText(ExceptionMessage(E))); }

bool TNyFormFields::FocusTo(const std::string& NewId) {
  if (!Form_ || !Page_ || Closed_) return true;
  // A handler of the leave that runs has a window open, or moved the
  // focus: where the page's focus went is looked at once it is done.
  if (State_ == TFieldLeave::Started) {
    Noted_ = true;
    return true;
  }
  // The focus is (back) in the current field. A refused field stays
  // refused: the events of the same move may still come after it.
  if (NewId == CurrentFieldId) return true;
  // The focus went on while the field waits for a correction (the event of
  // the same move, a click, a window that closed): it comes back, the
  // checks do not run again.
  if (KeptRefused()) return false;
  const Handle form = Form_->GetHandle();
  FormUpdateBracket bracket(Form_);
  Noted_ = false;
  bool allow = true;
  if (!CurrentFieldId.empty()) {
    allow = Leave(false);
    if (!Alive(form)) return allow;
    if (!allow && !CurrentFieldId.empty() && Page_->IsSelectable(CurrentFieldId)) return false;
  }
  Enter(Arrived(NewId));
  return allow;
}

void TNyFormFields::FocusLeft() {
  if (!Form_ || !Page_ || Closed_ || CurrentFieldId.empty()) return;
  if (State_ == TFieldLeave::Started) {
    Noted_ = true;
    return;
  }
  if (KeptRefused()) return;
  const Handle form = Form_->GetHandle();
  FormUpdateBracket bracket(Form_);
  Noted_ = false;
  if (!Leave(false) || !Alive(form)) return;
  const std::string arrived = Arrived("");
  CurrentFieldId.clear();
  if (!arrived.empty()) Enter(arrived);
}

std::string TNyFormFields::Arrived(const std::string& Reported) {
  // The page's focus moved again while the leave's handlers ran: the field
  // entered is the one the page's focus is in now.
  if (!Noted_) return Reported;
  Noted_ = false;
  return Page_->ActiveField();
}

void TNyFormFields::Clicked() {
  if (!Form_ || !Page_ || Closed_ || CurrentFieldId.empty() || State_ == TFieldLeave::Started) return;
  const std::string active = Page_->ActiveField();
  if (active.empty() || active == CurrentFieldId) return;
  // The page's focus is in another field than the current one, and no
  // focus event said so: the protocol catches up as for a focus move (a
  // refused field takes the focus back).
  FocusTo(active);
}

void TNyFormFields::FollowPage() {
  if (!Noted_ || Closed_) return;
  const std::string now = Arrived(CurrentFieldId);
  if (!now.empty() && now != CurrentFieldId) FocusTo(now);
}

bool TNyFormFields::HoldsRefusedText() {
  return Refused() && Page_ && !CurrentFieldId.empty() && Page_->FieldValue(CurrentFieldId) == RefusedValue_;
}

void TNyFormFields::KeepField(TFieldLeave How, bool TakeFocus) {
  State_ = How;
  Fresh_ = false;
  Noted_ = false;
  RefusedValue_ = Page_->FieldValue(CurrentFieldId);
  if (TakeFocus) Page_->SelectLater(CurrentFieldId);
}

bool TNyFormFields::StillRefused() {
  return !Fresh_ && HoldsRefusedText() && Page_->IsSelectable(CurrentFieldId);
}

bool TNyFormFields::KeptRefused() {
  if (!StillRefused()) return false;
  KeepField(State_);
  return true;
}

bool TNyFormFields::Leave(bool StaysCurrent) {
  const Handle form = Form_->GetHandle();
  State_ = TFieldLeave::Started;
  TNyDocument* c = Content();
  FormCursorAt at(c, Page_->FieldRef(CurrentFieldId));
  Form_->LookupDefinition();
  const std::string oldMessage = Form_->GetMessageText();
  Form_->SetMessageText("");
  // What the user left in the field, before the checks rewrite it.
  const std::string typed = Page_->FieldValue(CurrentFieldId);
  const bool readOnly = Form_->DefinitionReadOnly();
  bool allow = true;
  bool raised = false;
  // A check or the deactivation that raises refuses the value: its text
  // shows as a refusal's message does.
  auto refuse = [&](const std::exception& e) {
    ShowError(e);
    allow = false;
    raised = true;
  };
  if (readOnly) {
    Page_->SetFieldValue(CurrentFieldId, SelectedOldValue);
  } else {
    try {
      allow = Form_->FieldChecks();
    } catch (const std::exception& e) {
      if (!Alive(form)) return false;
      refuse(e);
    }
  }
  if (!Alive(form)) return false;
  try {
    TNyVariant r;
    Form_->ExecuteInChain("On_Form_FieldDeactivate", TNyVariant::OfBool(allow), r, {});
    allow = VTrue(r);
  } catch (const std::exception& e) {
    if (!Alive(form)) return false;
    refuse(e);
  }
  if (!Alive(form)) return false;
  const std::string message = Form_->GetMessageText();
  // Modified: what the user left there (a read-only field's edits are
  // thrown away; a text only the checks rewrote is not the user's).
  const bool modified = !readOnly && typed != SelectedOldValue;
  const bool stay =
      (!allow && (!Form_->CanLeaveUnmodified || modified)) || (!message.empty() && message != oldMessage);
  if (stay) {
    if (Page_->IsSelectable(CurrentFieldId)) {
      KeepField(raised ? TFieldLeave::Raised : TFieldLeave::Refused);
      return false;
    }
    // The old field has gone with its page: the new one is entered with
    // every entry step, so its old value and its conversions are its own.
    nyTrace("Form field " + CurrentFieldId + " left with a refused value: it is no longer on the page");
    State_ = TFieldLeave::Done;
    return true;
  }
  // A warning of the checks stays shown while the field stays current.
  if (!StaysCurrent) Form_->SetMessageText("");
  if (!Store(typed, !StaysCurrent, readOnly)) {
    // The document refused the text (a character it cannot hold), or its
    // conversion raised: refused as a raising check refuses it.
    if (!Alive(form)) return false;
    if (Page_->IsSelectable(CurrentFieldId)) {
      KeepField(TFieldLeave::Raised);
      return false;
    }
  }
  if (Alive(form)) State_ = TFieldLeave::Done;
  return true;
}

bool TNyFormFields::Store(const std::string& Typed, bool Display, bool ReadOnly) {
  // Content's cursor is on the node of the current field. Changed: what
  // the user left in the field differs from the text the field had when
  // it was entered (or last stored), compared exactly; a text only the
  // checks rewrote (a value list's edit text turned into its stored one)
  // is no change.
  TNyDocument* c = Content();
  const bool onNode = c && c->CurrentNode();
  const std::string id = CurrentFieldId;
  const std::string oldValue = WrittenValue;
  const bool changed = !ReadOnly && Typed != oldValue;
  const std::int32_t index = Page_->FieldIndex(id);
  std::string value = Page_->FieldValue(id);
  if (changed && onNode) {
    const Handle form = Form_->GetHandle();
    try {
      if (Form_->Convert(index, id, value, Form_->FieldDefinition(), c, dcmEditToData) && value != c->XText())
        c->SetXText(value);
    } catch (const std::exception& e) {
      // Nothing is stored: the document is as it was.
      if (Alive(form)) ShowError(e);
      return false;
    }
  } else if (onNode) {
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
  return true;
}

void TNyFormFields::RunChanged(const std::string& NewValue, const std::string& OldValue) {
  const Handle form = Form_->GetHandle();
  try {
    TNyVariant r;
    const TNyVariant p[] = {TNyVariant::OfString(NewValue), TNyVariant::OfString(OldValue)};
    Form_->ExecuteInChain("On_Form_FieldChanged", TNyVariant::Null(), r, p);
  } catch (const std::exception& e) {
    if (Alive(form)) ShowError(e);
  }
}

void TNyFormFields::Enter(const std::string& NewId) {
  const Handle form = Form_->GetHandle();
  Form_->SetFieldDefinition(nullptr);
  Form_->AdvisedTypeName.clear();
  State_ = TFieldLeave::Started;
  Fresh_ = false;
  RefusedValue_.clear();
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
  if (!Alive(form)) return;
  State_ = TFieldLeave::None;
  Page_->FieldEntered(hint);
}

void TNyFormFields::Commit() {
  if (!Form_ || !Page_ || Closed_ || CurrentFieldId.empty() || State_ == TFieldLeave::Started) return;
  const std::string shown = Page_->FieldValue(CurrentFieldId);
  // Nothing typed since the field's value was last stored, or the text it
  // refused (its message shows): nothing to write back.
  if (shown == WrittenValue || (Refused() && shown == RefusedValue_)) return;
  const Handle form = Form_->GetHandle();
  FormUpdateBracket bracket(Form_);
  Noted_ = false;
  if (!Leave(true) || !Alive(form)) return;
  FollowPage();
}

bool TNyFormFields::LeaveField() {
  if (!Form_ || !Page_ || Closed_ || CurrentFieldId.empty()) return true;
  if (State_ == TFieldLeave::Started) return false;
  FocusTo("");
  return CurrentFieldId.empty();
}

bool TNyFormFields::LetGoUntouched() {
  // Nothing typed since the field's value was stored (or since it was
  // written back by the command that closes): nothing runs again.
  if (Page_->FieldValue(CurrentFieldId) != WrittenValue) return false;
  CurrentFieldId.clear();
  State_ = TFieldLeave::Done;
  return true;
}

bool TNyFormFields::LeaveToClose() {
  if (LetGoUntouched()) return true;
  if (HoldsRefusedText()) return false;
  const Handle form = Form_->GetHandle();
  FormUpdateBracket bracket(Form_);
  Noted_ = false;
  if (!Leave(false)) return !Alive(form);
  if (Alive(form)) {
    CurrentFieldId.clear();
    State_ = TFieldLeave::Done;
  }
  return true;
}

void TNyFormFields::LeaveForClose() {
  if (!Form_ || !Page_ || Closed_ || CurrentFieldId.empty() || State_ == TFieldLeave::Started) return;
  if (!LeaveToClose()) Drop();
}

bool TNyFormFields::CloseQuery() {
  if (!Form_ || !Page_ || Closed_ || CurrentFieldId.empty() || State_ == TFieldLeave::Started) return true;
  if (LeaveToClose()) return true;
  const Handle form = Form_->GetHandle();
  // Refused: the user says whether the view may close without the value.
  std::string name = CurrentFieldId;
  {
    FormCursorAt at(Content(), Page_->FieldRef(CurrentFieldId));
    Form_->LookupDefinition();
    if (TNyDocument* def = Form_->FieldDefinition(); def && def->CurrentNode())
      if (const std::string caption = def->ValueT("caption", ""); !caption.empty()) name = caption;
  }
  // The refusal's message follows when there is one (a deactivation may
  // refuse without any).
  const std::string message = Form_->GetMessageText();
  const std::string question = "Pole \x84" + name + "\x93 m\xE1 hodnotu, kterou nelze ulo\x9Eit" +
                               (message.empty() ? "." : ":\r\n" + message) + "\r\n\r\nZav\xF8\xEDt bez n\xED?";
  if (!Page_->ConfirmDrop(question)) {
    if (Alive(form) && !CurrentFieldId.empty()) Page_->SelectLater(CurrentFieldId);
    return false;
  }
  if (Alive(form)) Drop();
  return true;
}

void TNyFormFields::Cancel() { LeaveForClose(); }

void TNyFormFields::Closed() {
  if (Closed_) return;
  if (Form_ && Page_) LeaveForClose();
  Closed_ = true;
}

void TNyFormFields::Drop() {
  const std::string id = CurrentFieldId;
  nyTrace("Form field " + id + ": its refused value \"" + RefusedValue_ + "\" is dropped");
  CurrentFieldId.clear();
  State_ = TFieldLeave::Done;
  Fresh_ = false;
  Form_->SetMessageText("");
  // The field shows what the data holds again.
  TNyDocument* c = Content();
  FormCursorAt at(c, Page_->FieldRef(id));
  if (!at.OnNode()) return;
  Form_->LookupDefinition();
  std::string value = c->XText();
  if (Form_->Convert(Page_->FieldIndex(id), id, value, Form_->FieldDefinition(), c, dcmDataToDisplay))
    Page_->SetFieldValue(id, value);
}

void TNyFormFields::EditorWriteBack() {
  if (!Form_ || !Page_ || Closed_ || CurrentFieldId.empty() || State_ == TFieldLeave::Started) return;
  const std::string shown = Page_->FieldValue(CurrentFieldId);
  // A text refused already: the editor opens on what the data holds.
  if (Refused() && shown == RefusedValue_) return;
  const Handle form = Form_->GetHandle();
  if (shown != WrittenValue) {
    // The field's own checks decide whether the text may be written: a
    // text they refuse (a date that is none) would be stored as '' and lost
    // what the data held.
    FormUpdateBracket bracket(Form_);
    FormCursorAt at(Content(), Page_->FieldRef(CurrentFieldId));
    Form_->LookupDefinition();
    Form_->SetMessageText("");
    bool ok = true;
    bool raised = false;
    if (!Form_->DefinitionReadOnly()) {
      try {
        ok = Form_->FieldChecks();
      } catch (const std::exception& e) {
        if (!Alive(form)) return;
        ShowError(e);
        ok = false;
        raised = true;
      }
    }
    if (!Alive(form)) return;
    if (!ok) {
      // Kept without taking the page's focus (the edit window takes it).
      KeepField(raised ? TFieldLeave::Raised : TFieldLeave::Refused, false);
      return;
    }
  }
  try {
    UpdateSelected();
  } catch (const std::exception& e) {
    if (!Alive(form)) return;
    ShowError(e);
    // The document refused the text: kept unstored as a raising check
    // keeps it (a change handler that raised found it stored).
    if (!CurrentFieldId.empty() && Page_->FieldValue(CurrentFieldId) != WrittenValue)
      KeepField(TFieldLeave::Raised, false);
  }
}

void TNyFormFields::UpdateSelected() {
  if (!Form_ || !Page_ || Closed_ || CurrentFieldId.empty()) return;
  const Handle form = Form_->GetHandle();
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
      !Alive(form))
    return;
  // A text the document refuses raises here: nothing is stored, and the
  // field still shows text the data does not hold.
  if (value != old) c->SetXText(value);
  // What the field shows is now in the data: leaving it later is no second
  // change.
  WrittenValue = shownNow;
  if (value == old) return;
  TNyVariant r;
  const TNyVariant p[] = {TNyVariant::OfString(value), TNyVariant::OfString(old)};
  Form_->ExecuteInChain("On_Form_FieldChanged", TNyVariant::Null(), r, p);
}

void TNyFormFields::BeforeRender() {
  CarriedId_.clear();
  CarriedText_.clear();
  if (!Form_ || !Page_ || Closed_ || CurrentFieldId.empty()) return;
  // The data under the field changed meanwhile (the program wrote it): the
  // typed text is not written over it now; it stays in the field, unstored,
  // for the field's next leave.
  if (!DataChangedUnder()) Commit();
  if (Closed_ || !ObjectFromHandle<TNyHtmlForm>(Form_->GetHandle()) || CurrentFieldId.empty()) return;
  if (const std::string shown = Page_->FieldValue(CurrentFieldId); shown != WrittenValue) {
    CarriedId_ = CurrentFieldId;
    CarriedText_ = shown;
  }
}

bool TNyFormFields::DataChangedUnder() {
  TNyDocument* c = Content();
  FormCursorAt at(c, Page_->FieldRef(CurrentFieldId));
  if (!at.OnNode()) return false;
  Form_->LookupDefinition();
  std::string edit = c->XText();
  return Form_->Convert(Page_->FieldIndex(CurrentFieldId), CurrentFieldId, edit, Form_->FieldDefinition(), c,
                        dcmDataToEdit) &&
         edit != WrittenValue;
}

void TNyFormFields::Rendered() {
  const std::string id = std::exchange(CarriedId_, {});
  const std::string text = std::exchange(CarriedText_, {});
  const bool current = Page_ && !id.empty() && id == CurrentFieldId && Page_->IsSelectable(id);
  if (Page_ && !CurrentFieldId.empty()) WrittenValue = Page_->FieldValue(CurrentFieldId);
  if (current) {
    // The field shows the text it kept unstored again; a refusal stays
    // one, its message with it.
    Page_->SetFieldValue(id, text);
    if (Refused()) RefusedValue_ = text;
    return;
  }
  if (!id.empty()) {
    nyTrace("Form field " + id + ": the page was rendered anew without it; its unstored text \"" + text +
            "\" is dropped");
    if (Refused() && Form_) Form_->SetMessageText("");
  }
  Fresh_ = false;
  RefusedValue_.clear();
  if (State_ != TFieldLeave::Started) State_ = CurrentFieldId.empty() ? TFieldLeave::Done : TFieldLeave::None;
}

}  // namespace ny
