// The current field of an HTML form view and every attempt to leave it: the
// one owner of both. Leaving a field is one run of its steps (the checks,
// the script's "On_Form_FieldDeactivate", storing the edited value, its
// display form, "On_Form_FieldChanged"), entering one shows its edit form
// and runs "On_Form_FieldActivate". Free of any widget: the page that shows
// the fields, and its window, are reached through INyFormPage, which the
// form frame (Qt) and the tests give.
//
// The page, the frame, the commands, the dialogs and the window only report
// what happened (the page's focus moved, the user pressed a key, a command
// is about to run, the view is asked to close, it closed); this object
// decides, by one rule for every way out of a field:
// - a leave runs its steps once; what the page or a window reports while
//   they run (a handler's message box opening and closing moves the focus)
//   starts no second leave;
// - a check that refuses, a deactivation that answers False, a check or a
//   deactivation that raises, and the document refusing the text at the
//   store (a character it cannot hold) all refuse the value: its message shows once
//   on the message line (an exception's own text first), the value is not
//   stored, and the field keeps the page's focus; the events of the same
//   move, and a message box closing, find it kept and run nothing again;
//   the user's next key or mouse button in the view's window is a new
//   attempt;
// - a command never waits for a field: what the field shows is written back
//   first when it passes, a refused text stays unstored and the command
//   runs;
// - a render writes back what passes first, as a command does; a refused
//   text is carried into the new page with its message, or both go when
//   the field is gone;
// - no check keeps a view or the program from closing: a close asks once
//   whether a refused value may be dropped (the program's close too), a
//   dialog's Storno and the ending by a signal drop it without asking;
// - once the view has closed nothing runs any more.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "documents/nyDocuments.h"

namespace ny {

class TNyHtmlForm;

// What the field protocol needs of the page that shows the fields, and of
// the window it is in.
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
  // Asks the user whether the view may close without the value the field
  // refused (Question names the field and says why); true: it may.
  virtual bool ConfirmDrop(const std::string& Question) = 0;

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

// An error's text as the form's message line shows it: the text the script
// raised (or the error's own) first, then where it was raised. A script
// error's "Error running proc NAME:" and position lines
// ("program X(12/3) file:/p.pas(40):") go after it as one line
// "NAME: program X(12/3) file:/p.pas(40)"; the kind mark " [$…]" at its
// end is left out. Any other text is kept as it is.
std::string FormMessageText(const std::string& ErrorText);

// Where a leave of the current field stands.
enum class TFieldLeave : std::uint8_t {
  None,     // the field was entered and no leave ran since
  Started,  // a leave's steps are running (a handler may have a window open)
  Refused,  // the checks or the script refused the value the field still shows
  Raised,   // refused because a check or the deactivation raised
  Done,     // the field was left (the view has no current field), or written back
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
  // is told once. Leaving compares what the user left in the field (before
  // the checks rewrite it) with it exactly.
  std::string WrittenValue;

  // ---- what the page reports
  // The page's focus went to field NewId ('' : to no field). Leaves the
  // current field and enters NewId; a refused leave keeps the current field
  // and puts the page's focus back into it. Answers the page event's Allow.
  bool FocusTo(const std::string& NewId);
  // The page's focus left the current field for the page's own controls or
  // another part of the view's window (never for another window: the page
  // reports no such move): the field is left as for FocusTo, and no field
  // is current until the focus comes into one.
  void FocusLeft();
  // A click in the page was handled: when the page's focus is now in
  // another field than the current one, the protocol catches up.
  void Clicked();
  // The user pressed a key or a mouse button in the view's window: what
  // comes next is a new attempt, so a refused field runs its leave again
  // even with its text unchanged. Until then every event of the move that
  // was refused (the page sends several, in any order with the focus
  // coming back), and every window that closes, finds the field kept.
  void UserActed() { Fresh_ = true; }

  // ---- what the commands, the dialogs and the window report
  // Before a command (a menu, a tool button, a shortcut): the text the
  // current field shows and the data does not hold yet is written back as
  // for a leave (the checks, "On_Form_FieldDeactivate", storing,
  // "On_Form_FieldChanged"), and the field stays current showing the edit
  // form of what is stored. A refused text stays in the field, unstored,
  // with its message; the command runs either way.
  void Commit();
  // The field is left for good (a dialog's OK and Storno, Apply, Revert,
  // the type editor's re-entry): as for FocusTo(''). False when it may not
  // be left and stays current.
  bool LeaveField();
  // The view is asked whether it may close (its close command, the
  // program's close): a field showing text the data does not hold yet is
  // left (one that shows what is stored is let go without a handler); a
  // value it refuses is not stored and the user is asked once whether the
  // view may close without it. False only when the user keeps the view
  // open.
  bool CloseQuery();
  // A dialog is cancelled: the field is left as for CloseQuery, without
  // asking; a refused value is dropped.
  void Cancel();
  // The view closes for good (before "On_Form_Close"): the field is left
  // as for Cancel, and from now on nothing runs.
  void Closed();
  bool IsClosed() const { return Closed_; }
  // The type editor's write-back before it opens (UpdateSelected): a text
  // the field's checks refuse is not written (its message shows and the
  // editor opens on what the data holds); a passing one is stored as
  // UpdateSelected stores it.
  void EditorWriteBack();
  // The script's UpdateSelected: the current field's value stored without
  // checks ("On_Form_FieldChanged" with both data forms when it changed).
  void UpdateSelected();
  // A render is about to make the page anew from the data: the text the
  // current field shows and the data does not hold yet is written back as
  // before a command (its checks and handlers once; the field stays
  // current). A text that is refused stays unstored, with its message, and
  // Rendered puts it back into the new page; so does a text whose data node
  // something else wrote meanwhile (the field's next leave decides). The
  // view may have closed when this returns.
  void BeforeRender();
  // A render made the page anew and filled the fields from the data: the
  // current field shows what the data holds, or the refused text
  // BeforeRender kept, with its message and its refusal. When that field is
  // no longer on the page its text goes, and its message with it.
  void Rendered();

  TFieldLeave State() const { return State_; }
  // A field is waiting for the user to correct a refused value.
  bool Refused() const { return State_ == TFieldLeave::Refused || State_ == TFieldLeave::Raised; }
  // The current field still shows the text it refused to store.
  bool HoldsRefusedText();

 private:
  TNyDocument* Content() const;
  bool Alive(Handle Form) const;
  // Leaves the current field, each step once; false when it must stay.
  // StaysCurrent: a command's write-back (the field then shows the edit
  // form of what is stored, a warning stays shown).
  bool Leave(bool StaysCurrent);
  void Enter(const std::string& NewId);
  // Stores the value of the current field when Typed (what the user left
  // there) differs from WrittenValue; the display form into the page when
  // Display. False when the document refused the text or its conversion
  // raised (its message shows; nothing is stored).
  bool Store(const std::string& Typed, bool Display, bool ReadOnly);
  void RunChanged(const std::string& NewValue, const std::string& OldValue);
  // An exception of a check or a handler: its text on the message line.
  void ShowError(const std::exception& E);
  // Keeps the refused field current and, when TakeFocus, puts the page's
  // focus back.
  void KeepField(TFieldLeave How, bool TakeFocus = true);
  // The field refused its value, still shows it, and the user has not
  // acted since: nothing runs again.
  bool StillRefused();
  // When StillRefused: keeps the field (true).
  bool KeptRefused();
  // The field to enter after a leave: Reported, or, when the focus was
  // reported elsewhere while the leave ran, the field the page's focus is
  // in now.
  std::string Arrived(const std::string& Reported);
  // The focus was reported elsewhere while a command's write-back ran: the
  // protocol follows where the page's focus is now.
  void FollowPage();
  // A close lets the field go without running anything when the data
  // holds what it shows; true then.
  bool LetGoUntouched();
  // The field's part of a close: let go untouched, or left; false when it
  // holds a value it refuses (now or before), which is not stored.
  bool LeaveToClose();
  // Leaves the field without asking for a close; a refused value is
  // dropped.
  void LeaveForClose();
  // Lets the refused field go without its value: the field shows what the
  // data holds and no field is current.
  void Drop();
  // The current field's data node no longer holds what the field showed
  // when it was entered or last written back (something else wrote it).
  bool DataChangedUnder();

  TNyHtmlForm* Form_;
  INyFormPage* Page_;
  TFieldLeave State_ = TFieldLeave::None;
  bool Fresh_ = false;
  bool Noted_ = false;
  bool Closed_ = false;
  std::string RefusedValue_;
  // The unstored text of field CarriedId_ a render puts back.
  std::string CarriedId_, CarriedText_;
};

}  // namespace ny
