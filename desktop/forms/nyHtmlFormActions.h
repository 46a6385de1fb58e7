// The HTML form view's own commands: the action list of its frame
// (HtmlFormActionList), the popup menu with its fixed part and the dynamic
// context part, the priority action, the type editor that opens a field's
// edit window beside the field, and the viewers and the editor of the data
// as XML text.
//
// This header builds without Qt: the text helpers (macro expansion, the
// application of an editor result, the checked replacement of a document's
// XML) and the script methods AdviseCurrent and ExecutePriorityAction, which
// reach the frame's actions through the desktop's links (FormAdviseCurrent,
// FormExecutePriorityAction).
//
// THtmlFormActions, built in nyHtmlFormActions_qt.cpp: the commands of an
// HTML form view's frame, made by the frame, owned by it, and reached
// through its Actions member. The field definition, the advised type name,
// the conversions and the selected value come from the frame's field layer
// (nyHtmlFormFrameFields_qt.cpp); the context requests of the field layer
// run here (ContextRequests).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/core/Classes.h"
#include "platform/core/StringLists.h"
#include "platform/html/PageView.h"

namespace ny {

class PageFields;
class TAction;
class TActionList;
class TBasicAction;
class TMenuItem;
class TNyClassInfo;
class TNyDocument;
class TNyHtmlForm;
class TNyHtmlFormFrame;

// "$(" name ")" macros of an editor result, expanded until none is left:
// "_DATE_" is Now's date as "yyyymmdd", "_DATETIME_" as "yyyymmddhhnnss"
// (names without case), any other name ''. A "$(" without a ")" after it
// ends the expansion and stays as written.
std::string ExpandEditorMacros(std::string R, double Now);

// Applies an expanded editor result to Content: "path~XML" replaces, under
// the node at path, every child element named like each element of XML by
// a copy of it (inside Content's update bracket); a result without "~" goes
// to SetValue trimmed. A path that finds no node changes nothing. XML that
// does not parse raises and changes nothing.
void ApplyEditorResult(TNyDocument* Content, const std::string& R,
                       const std::function<void(const std::string&)>& SetValue);

// Replaces Content's whole XML by Text only when Text parses; otherwise
// raises EConvertError "Neplatná XML data: " + the parser's message and
// Content stays as it was.
void ReplaceDocumentXml(TNyDocument* Content, const std::string& Text);

// What a drop on the page carries: filled from the element at the drop
// point outward, the first non-empty "NYREF" (Ref) with the name path of
// its node in Content (NamePath), and every non-empty ";"-part of every
// element's "NYACCESS" (Access).
class THtmlDragObject {
 public:
  std::string Ref;
  std::string NamePath;
  TStringList Access;
  void Fill(PageFields& Fields, TNyDocument* Content, PagePoint At);
};

// "function AdviseCurrent: Boolean;" and
// "function ExecutePriorityAction(FromMouse: Boolean): Boolean;".
void RegisterHtmlFormActionMethods(const TNyClassInfo& Class);

// The frame's side of the two script methods, through the form's frame
// (False when the form has no frame): what the desktop's links
// FormAdviseCurrent and FormExecutePriorityAction are filled with
// (nyHtmlFormActions_qt.cpp).
bool AdviseCurrentOfForm(TNyHtmlForm& Form);
bool ExecutePriorityActionOfForm(TNyHtmlForm& Form, bool FromMouse);

class THtmlFormActions : public TComponent {
  NY_CLASS(THtmlFormActions)
 public:
  explicit THtmlFormActions(TNyHtmlFormFrame* Frame);
  ~THtmlFormActions() override;

  TNyHtmlFormFrame* const Frame;

  TActionList* HtmlFormActionList = nullptr;
  // Actions that work on the text being edited (or throw it away), and
  // those that leave the field themselves (OK, Storno, Apply, Revert): the
  // field is not written back before they run.
  bool EditsField(const TBasicAction* A) const;
  TAction* FormOkAction = nullptr;
  TAction* FormCancelAction = nullptr;
  TAction* FormApplyAction = nullptr;
  TAction* FormRevertAction = nullptr;
  TAction* FormNextAction = nullptr;
  TAction* FormPriorAction = nullptr;
  TAction* FormNextParagraphAction = nullptr;
  TAction* FormPriorParagraphAction = nullptr;
  TAction* FormTreeViewAction = nullptr;
  TAction* FormShowLegendAction = nullptr;
  TAction* FormUndoAction = nullptr;
  TAction* FormTypeEditorAction = nullptr;
  TAction* FormTypeEditor2Action = nullptr;
  TAction* FormViewXmlAction = nullptr;
  TAction* FormViewHtmlAction = nullptr;
  TAction* FormViewRegularHtmlAction = nullptr;
  TAction* FormViewParamsAction = nullptr;
  TAction* FormViewSourceAction = nullptr;
  TAction* FormLightModalAction = nullptr;
  // A view action (in the frame's ViewActionList).
  TAction* FormDebugTest1 = nullptr;

  // The fixed part of the view's popup menu.
  TMenuItem* DynamicContextDelim = nullptr;
  TMenuItem* LightModalItem = nullptr;  // Tag 747

  // The action of that name in HtmlFormActionList, else in an action list
  // of the browser frame (names without case).
  TBasicAction* FindAction(const std::string& Name) const;
  TBasicAction* BrowserAction(const std::string& Name) const;

  // True while the form holding the frame is shown modally.
  bool HoldingFormModal() const;
  // The current field is left, then the page's focus (the browser frame's
  // SelectField('')); false when the field may not be left.
  bool LeaveField();
  // The type editor is open for a field (the page's focus is in its
  // window).
  bool Editing() const { return !EditingId_.empty(); }
  void Apply();

  // The view's popup menu opens: the Tag-747 item follows Ctrl, then the
  // context requests with Popup True.
  void ViewPopupMenuPopup(bool FromMouse);
  // The context (the frame's RebuildContext) and the dynamic menu part for
  // the element index E (-1: none); Dynamic False rebuilds the context only.
  void ContextAndDynamicMenus(std::int32_t E, bool Dynamic);
  // The context requests (also the frame's ContextRequest); answers the
  // priority action found (nil: none).
  TBasicAction* ContextRequests(bool FromMouse, bool Popup);
  bool ExecutePriorityAction(bool FromMouse);

  // The "nyRef" of the element whose event is being dispatched, else of the
  // current field: the browser frame's event reference as the frame knows
  // it, without asking the page (the enabled test of FormTypeEditorAction,
  // which runs in every idle pass, never waits for the page).
  std::string KnownEventRef();
  // The type editor (FormTypeEditorAction) and its opening for the current
  // field (AdviseCurrent): True when an edit window was shown.
  void TypeEditor();
  bool AdviseCurrent();
  // Expands the macros of R and applies it.
  void ApplyResult(const std::string& R);

  void ViewXml();
  // The browser frame's e-mail command as the view binds it: with Shift the
  // page is saved under a chosen name, else Own runs.
  void EmailPage(const std::function<void()>& Own);
  // The page as a whole HTML text.
  std::string PageText() const;

 private:
  TComponent* DynamicOwner_ = nullptr;
  std::string EditingId_;
  void Reselect(const std::string& Id);
  void SelectNext();
  void SelectPrior();
  // The editor's "OK and next" (Next) or "OK and prior".
  void MoveAfterEditor(bool Next);
  // The definition of the node under Content's cursor (looked up afresh).
  TNyDocument* Definition();
  // The editor's value (edit form) into the current field and through the
  // edit-to-data conversion into the data.
  void SetSelectedValue(const std::string& Value);
  // The edit form of what field Id's data holds when Value converts to it
  // (choosing the stored value is no change), else Value.
  std::string StoredEditForm(const std::string& Id, const std::string& Value);
  // The page's active field, else the field being edited, else CurrentFieldId.
  std::string CurrentId() const;
  void ShowError(const std::string& Message);
};

}  // namespace ny
