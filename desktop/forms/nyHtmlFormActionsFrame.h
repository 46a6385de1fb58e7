// The commands of an HTML form view's frame (THtmlFormActions): made by the
// frame, owned by it, and reached through its Actions member.
//
// The field definition, the advised type name, the conversions and the
// selected value come from the frame's field layer (nyHtmlFormFields_qt.cpp);
// the context requests of the field layer run here (ContextRequests).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/core/Classes.h"

namespace ny {

class TAction;
class TActionList;
class TBasicAction;
class TMenuItem;
class TNyDocument;
class TNyHtmlFormFrame;

class THtmlFormActions : public TComponent {
  NY_CLASS(THtmlFormActions)
 public:
  explicit THtmlFormActions(TNyHtmlFormFrame* Frame);
  ~THtmlFormActions() override;

  TNyHtmlFormFrame* const Frame;

  TActionList* HtmlFormActionList = nullptr;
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
  // The current field is left (the browser frame's SelectField('')).
  void LeaveField();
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
  // The definition of the node under Content's cursor (looked up afresh).
  TNyDocument* Definition();
  // The editor's value (edit form) into the current field and through the
  // edit-to-data conversion into the data.
  void SetSelectedValue(const std::string& Value);
  // The page's active field, else the field being edited, else CurrentFieldId.
  std::string CurrentId() const;
  void ShowError(const std::string& Message);
};

}  // namespace ny
