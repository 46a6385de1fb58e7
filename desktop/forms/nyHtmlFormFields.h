// The current field of an HTML form view: leaving a field (the checks, the
// script's "On_Form_FieldDeactivate", storing the edited value, its display
// form, "On_Form_FieldChanged"), entering one (its edit form, the legend,
// "On_Form_FieldActivate"), and writing the field being edited back before a
// command runs. Free of any widget: the page that shows the fields is
// reached through INyFormPage, which the form frame (Qt) and the tests give.
//
// What the user typed never differs silently from the data: whenever the
// focus leaves the current field (for another field, the page's own
// controls, another window) the field is left as above; a value the checks
// refuse keeps the field current with its message, and the page's focus is
// put back into it until the user corrects it.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "documents/nyDocuments.h"

namespace ny {

class TNyHtmlForm;

// What the field protocol needs of the page that shows the fields.
class INyFormPage {
 public:
  // The text field Id shows, and setting it.
  virtual std::string FieldValue(const std::string& Id) = 0;
  virtual void SetFieldValue(const std::string& Id, const std::string& Value) = 0;
  // The page element of field Id (-1: none) and its "NYREF".
  virtual std::int32_t FieldIndex(const std::string& Id) = 0;
  virtual std::string FieldRef(const std::string& Id) = 0;
  virtual bool IsSelectable(const std::string& Id) = 0;
  // Puts the page's focus into field Id after the current event.
  virtual void SelectLater(const std::string& Id) = 0;
  // Selects the whole text of field Id when it holds the page's focus.
  virtual void SelectText(const std::string& Id) = 0;
  // The field that holds the page's focus ('' when none does).
  virtual std::string ActiveField() = 0;
  // A field became current: the page shows Hint, the paragraph tab and the
  // view's context follow it.
  virtual void FieldEntered(const std::string& Hint) = 0;

 protected:
  ~INyFormPage() = default;
};

// Content's cursor on a path for the scope, released back to the level it
// was found at. Without a document, nothing.
class FormCursorAt {
 public:
  FormCursorAt(TNyDocument* Doc, const std::string& Path) : Doc_(Doc), Scope_(Doc) {
    if (Doc_) Doc_->DocAccessPath(Path);
  }
  bool OnNode() const { return Doc_ && Doc_->CurrentNode() != nullptr; }

 private:
  TNyDocument* Doc_;
  TNyCursorScope Scope_;
};

// The form's update bracket for the scope (the form may go inside it).
class FormUpdateBracket {
 public:
  explicit FormUpdateBracket(TNyHtmlForm* F);
  ~FormUpdateBracket();
  FormUpdateBracket(const FormUpdateBracket&) = delete;
  FormUpdateBracket& operator=(const FormUpdateBracket&) = delete;

 private:
  TNyHtmlForm* F_;
  Handle H_;
};

class TNyFormFields {
 public:
  TNyFormFields(TNyHtmlForm* Form, INyFormPage* Page) : Form_(Form), Page_(Page) {}
  // Joins the form and the page (a frame makes both after the protocol).
  void Bind(TNyHtmlForm* Form, INyFormPage* Page) {
    Form_ = Form;
    Page_ = Page;
  }

  // The field that is current ('' none) and the text it showed when it
  // became current (what Undo goes back to).
  std::string CurrentFieldId;
  std::string SelectedOldValue;
  // The text of the current field whose value the data holds: set on
  // entering (SelectedOldValue) and by each write-back, so that one change
  // is told once. Leaving compares the field's text with it exactly.
  std::string WrittenValue;

  // The page's focus went to field NewId ('' : to no field). Leaves the
  // current field and enters NewId; a refused leave keeps the current field
  // and puts the page's focus back into it. Answers the page event's Allow.
  bool FocusTo(const std::string& NewId);
  // The page's focus left the current field (for another field, the
  // page's own controls, another window): the field is left as for
  // FocusTo, and no field is current until the focus comes into one.
  void FocusLeft();
  // A click in the page was handled: when the page's focus is now in
  // another field than the one that refused to be left, it goes back.
  void Clicked();
  // Before a command (a menu, a tool button, a shortcut, closing the
  // view): when the current field shows text not yet stored, it is left
  // as for FocusTo (the checks, "On_Form_FieldDeactivate", storing,
  // "On_Form_FieldChanged") but stays current, showing the edit form of
  // what is stored. False when it may not be left: the message shows, the
  // focus goes back into the field, and the command should not run.
  bool Commit();
  // The field is left for good (a dialog's OK and Storno, Apply): as for
  // FocusTo(''). False when it may not be left and stays current.
  bool LeaveField();
  // The script's UpdateSelected: the current field's value stored without
  // checks ("On_Form_FieldChanged" with both data forms when it changed).
  void UpdateSelected();
  // The current field when it shows text that is not yet in the data, else
  // ''.
  std::string UnwrittenField();
  // A render made the page anew and filled the fields from the data: the
  // current field shows what the data holds. Unwritten: what UnwrittenField
  // answered before the render (the loss of its text is traced).
  void Rendered(const std::string& Unwritten = {});
  // The user pressed a key or a mouse button in the page: what comes next
  // is a new attempt, so a refused field runs its leave steps again even
  // with its text unchanged. Until then every event of the move that was
  // refused (the page sends several, in any order with the focus coming
  // back) finds the field kept, and nothing runs twice.
  void UserActed() { Refused_ = false; }
  // A field is waiting for the user to correct a refused value.
  bool Refused() const { return Refused_; }
  // The current field still shows the text it refused to store.
  bool HoldsRefusedText();
  // The protocol is running (a command started by a handler must not
  // commit again).
  bool Busy() const { return Busy_ > 0; }

 private:
  TNyDocument* Content() const;
  // Leaves the current field, each step once; false when it must stay.
  // StaysCurrent: a command's write-back (the field then shows the edit
  // form of what is stored, a warning stays shown).
  bool Leave(bool StaysCurrent);
  void Enter(const std::string& NewId);
  // Stores the value (edit form) of the current field when it differs
  // from WrittenValue; the display form into the page when Display.
  void Store(bool Display, bool ReadOnly);
  void RunChanged(const std::string& NewValue, const std::string& OldValue);
  // Keeps the refused field current and puts the page's focus back.
  void KeepField();
  // A field refused its value and still shows it: the events of the same
  // move (and commands) do not run the checks again.
  bool StillRefused();
  // When StillRefused: keeps the field (true).
  bool KeptRefused();

  TNyHtmlForm* Form_;
  INyFormPage* Page_;
  bool Refused_ = false;
  bool HoldsRefused_ = false;
  std::string RefusedValue_;
  int Busy_ = 0;
};

}  // namespace ny
