// The HTML form view's frame: a view frame holding the browser frame, the
// legend under it and the paragraph tabs above it. It makes and owns its
// TNyHtmlForm, listens to the data document in use and renders it through
// the definition's style sheet (RefreshHtml).
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include <memory>

#include "desktop/browser/nyHtmlExFrames.h"
#include "desktop/forms/nyHtmlFormFields.h"
#include "desktop/forms/nyHtmlForms.h"
#include "desktop/views/nyViewFrames.h"
#include "documents/nyDocuments.h"

class QObject;
class QPlainTextEdit;
class QTabBar;
class QWidget;

namespace ny {

class THtmlFormActions;

class TNyHtmlFormFrame : public TNyViewFrame, public INyDocument {
  NY_CLASS(TNyHtmlFormFrame)
 public:
  explicit TNyHtmlFormFrame(TComponent* AOwner);
  ~TNyHtmlFormFrame() override;

  TNyHtmlExFrame* HtmlFrame = nullptr;
  QPlainTextEdit* LegendMemo = nullptr;
  QWidget* ParagraphsPanel = nullptr;
  QTabBar* TabControl1 = nullptr;

  TNyDocument* Document = nullptr;
  TNyDocument* ShadowDocument = nullptr;
  TNyHtmlForm* Form = nullptr;
  // The frame's own commands and popup menu (desktop/forms/nyHtmlFormActions.h).
  THtmlFormActions* Actions = nullptr;
  char ParagraphBaseChar = 0;
  // The current field and its leave and enter steps; the frame only reports
  // where the page's focus went, its clicks and the commands.
  TNyFormFields FieldState{nullptr, nullptr};
  std::string& CurrentFieldId = FieldState.CurrentFieldId;
  xmlNodePtr CurrentFieldNode = nullptr;
  xmlNodePtr SelectedFieldNode = nullptr;
  bool OpenedFlag = false;
  // The tabs: text (with accelerator) and element index.
  std::vector<std::pair<std::string, std::int32_t>> Tabs;

  // The data document in use: the shadow copy when there is one.
  TNyDocument* Content() const { return ShadowDocument ? ShadowDocument : Document; }
  void SetDocument(TNyDocument* Value);
  // Opens the view: "On_Form_Open"; False when it refused.
  bool Open();
  void RefreshHtml();
  void RebuildParagraphs();
  // The fields bound to one data node, updated in place.
  void UpdateNodeFields(xmlNodePtr Node);
  // The posted deferred update (after Postpone).
  void WmDeferredUpdate();
  // Field Id of the page just rendered gets the page's focus with the caret
  // after its text (the user goes on typing there).
  void CaretAfterText(const std::string& Id);
  // The style sheet path a render uses.
  std::string ResolvedStyleSheet() const;
  // The replacement of one preprocess element.
  std::string PreprocessElement(const std::string& ElementText);

  void Closed() override;
  bool CanClose(bool AppClosing) override;
  void Activated() override;
  TBasicAction* FindAction(const std::string& Name) override;
  std::string GetDocumentPath() override;
  TNyDocument* GetDocument() override { return Document; }
  bool Condition(const std::string& S) override;
  // The page's print with the print dialog (the view's "Tisk", Ctrl+P);
  // always True.
  bool Print(bool TestOnly) override;
  TNyInterface* GetNyInterface() override { return Form; }
  TNyInterface* GetView() override { return Form; }

  void DocumentNotify(TNyDocument* Doc, std::uint8_t Code, xmlNodePtr Param) override;

  // ---- fields and events (nyHtmlFormFrameFields_qt.cpp) ----
  // The field value when the field became current.
  std::string& SelectedOldValue = FieldState.SelectedOldValue;
  // The hint the browser frame shows for the current field.
  std::string FieldHint;
  // Binds the browser frame's callbacks to the handlers below.
  void BindFieldEvents();
  // The field event handler: the page's focus went to the event element's
  // field (FromEvent), or to no field; FieldState leaves and enters.
  void FieldEvent(bool FromEvent, bool& Allow);
  // The page's focus left the event element: when it is the current field,
  // the field is left (for the page's own controls, another window).
  void DeactivateEvent(bool& Allow);
  // Before any command: the field being edited is checked and written back
  // when it passes; the command runs either way.
  void CommitField();
  // Joins the field protocol to the form and the page, and adds the
  // frame's commit before every command (and takes it away).
  void BindFieldState();
  void UnbindFieldState();
  void KeyPressEvent(bool& Allow);
  void ClickEvent(bool& Allow);
  void DblClickEvent(bool& Allow);
  void ButtonClickEvent(bool& Allow);
  void CheckBoxClickEvent(bool& Allow);
  void HandleEvent(bool Expand, bool& Allow);
  // A context request: the context and dynamic menu part for the element
  // under the mouse (or the active field), the priority action and
  // "On_Form_PopupMenu"(Popup); runs THtmlFormActions::ContextRequests.
  void ContextRequest(bool FromMouse, bool Popup);
  // The view's context for element E (-1: none) and its enclosing ones.
  void RebuildContext(std::int32_t E);
  // The paragraph tab follows the current field.
  void FollowCurrentField();
  // The tab choice (also of the paragraph actions): selects the first field
  // of the paragraph; that field's entry keeps the chosen tab.
  void TabChanged(std::int32_t Index);
  // The "NYREF" of the current field.
  std::string SelectedRef();
  std::string SelectedValue();
  void SetSelectedValue(const std::string& Value);
  // SelectField of the script: waits while the view is not open or inside
  // a bracket.
  bool SelectFieldByPath(const std::string& Target);
  // Writing SelectedId: select later when selectable.
  void SelectIdLater(const std::string& Id);
  void UpdateSelected();
  // SelectedId := '' and then := Id, at once: the current field is left
  // (when it may be) and Id entered again, with the keyboard in it.
  void EnterFieldAgain(const std::string& Id);
  // The view's window takes the keyboard back (from the type editor's
  // window), so that the field selected next really gets the keys.
  void GiveKeyboardBack();
  // "On_Form_Close" has run (or is running): no handler of the view runs
  // any more, no resize is told, no render made.
  bool ClosedForGood() const { return ClosedForGood_; }
  void ClearFields();
  void Resized();

 private:
  void ReplaceDocument(TNyDocument* Value, bool OldIsGoing);
  xmlNodePtr BoundNode(const std::string& FieldId);
  std::string FieldOfNode(xmlNodePtr Node);
  void FillFields();
  bool Rendering_ = false;
  bool ClosedForGood_ = false;
  // The page as the field protocol sees it (nyHtmlFormFrameFields_qt.cpp).
  class Page final : public INyFormPage {
   public:
    explicit Page(TNyHtmlFormFrame* F) : F_(F) {}
    std::string FieldValue(const std::string& Id) override;
    void SetFieldValue(const std::string& Id, const std::string& Value) override;
    std::int32_t FieldIndex(const std::string& Id) override;
    std::string FieldRef(const std::string& Id) override;
    bool IsSelectable(const std::string& Id) override;
    void SelectLater(const std::string& Id) override;
    void SelectText(const std::string& Id) override;
    std::string ActiveField() override;
    void FieldEntered(const std::string& Hint) override;
    bool ConfirmDrop(const std::string& Question) override;

   private:
    TNyHtmlFormFrame* F_;
  };
  std::unique_ptr<Page> Page_;
  int BeforeActionKey_ = 0;
  // The watch of the user's keys and mouse buttons (the application's
  // event filter), gone with the frame.
  QObject* InputWatch_ = nullptr;
  // The field the last tab choice selected, until it becomes current.
  std::string TabChoiceField_;
};

// Makes, docks, loads and opens a view (what the desktop's link
// HtmlFormView is filled with); nil when the view refuses.
TNyHtmlForm* OpenHtmlForm(const std::string& DockSite, TNyDocument* Params, TNyDocument* Document);

}  // namespace ny
