// nyHtmlExFrames: the web-browser frame TNyHtmlExFrame. It owns the page
// model (HtmlPage), the field operations on it (PageFields, forwarded to) and
// the view that shows it (an IPageView made by the desktop's link PageViews),
// and is
// that view's sink: every page event goes through DispatchDocumentEvent to
// the frame's virtual Do… operations and from there to the callbacks its
// owner set (the HTML form view, the help window).
//
// The frame sets up its page (the default page, an "@" page of the local
// HTTP server read through the document reader, or HTML text), waits for it
// to become ready, replaces its body, and carries out a field selection that
// waits for a complete page (a posted task and a 200 ms timer of the main
// loop, both holding the frame by handle). Links the user clicks stay inside
// the program: "#" anchors scroll, paths under the base path go to
// OnNavigate, and only http, https and mailto addresses outside it open in
// the user's programs.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/frames/nyDesktopLinks.h"
#include "desktop/frames/nyFrames.h"
#include "platform/core/Event.h"
#include "platform/core/StringLists.h"
#include "platform/html/HtmlPage.h"
#include "platform/html/PageFields.h"
#include "platform/html/PageView.h"

class QMenu;
#include "platform/loop/EventLoop.h"

class QLabel;

namespace ny {

class TStream;
class TStrings;
class TActionList;
class TAction;

// (Sender, var Allow): Allow starts True; its final value is the page
// event's answer.
using TNyHtmlEvent = Event<void(TObject* Sender, bool& Allow)>;
using TNyHtmlTextEvent = Event<void(TObject* Sender, const std::string& Text)>;

// The page-setup colour values (a colour is $00BBGGRR; system colours have
// the high bit set).
inline constexpr std::uint32_t kHtmlColorNone = 0x1FFFFFFF;
inline constexpr std::uint32_t kHtmlColorBtnFace = 0x8000000F;

// The ten page events the frame listens to.
inline constexpr std::string_view kHtmlDocumentEvents =
    "click,dblclick,mousedown,mouseup,beforeactivate,beforedeactivate,activate,deactivate,change,keypress";

// What the desktop's link PageViews makes: the view, and the widget that
// shows it (nullptr for a view without a display). Without the link (tests,
// tools) frames show their page in a HeadlessPageView.
struct TNyPageViewParts {
  std::unique_ptr<IPageView> View;
  QWidget* Widget = nullptr;
};

// Where the frames' printouts go: called with each print's setup before the
// view prints, it may name a printer or a PDF file. Unset: the default
// printer. Tests print into PDF files through it.
using TNyPrintTarget = std::function<void(PagePrintSetup& Setup)>;
TNyPrintTarget& HtmlPrintTarget();

class TNyHtmlExFrame : public TNyFrame {
  NY_CLASS(TNyHtmlExFrame)
 public:
  explicit TNyHtmlExFrame(TComponent* AOwner);
  ~TNyHtmlExFrame() override;

  // --- the parts
  HtmlPage& Page() { return Page_; }
  PageFields& Fields() { return *Fields_; }
  IPageView* View() { return View_.get(); }
  // The frame's popup menu (not owned): a right click in the page opens it
  // at the mouse; without one nothing opens (never the browser's menu).
  QMenu* PopupMenu = nullptr;

  // --- set-up
  // Style sheet "/xsls/default.css", the base path of the local HTTP
  // server, read only, field editing flag off, then InitHtmlDocument.
  void SetupDefaultDocument();
  // Sets up the page from EmptyPage and waits until it is ready.
  void InitHtmlDocument();
  // The text of the default page for the current BaseUrl, StyleSheet and
  // EmptyPageInsert.
  std::string DefaultPageText() const;
  void SetStyleSheet(const std::string& URL) { StyleSheet = URL; }
  // The href of the page's BASE element (nothing when it has none).
  void SetBaseHref(const std::string& URL);

  // --- readiness
  // The model is complete, its body exists and the view is ready.
  bool IsDocumentReady();
  // Waits (running the main loop) until the page is ready; after 5 s of the
  // loop's clock raises "Cannot initialize HTML document". The outermost
  // wait posts the deferred re-selection when it ends, also on failure.
  bool WaitDocumentReady();
  int ReadyWaitDepth() const { return ReadyWaitDepth_; }

  // --- writing the page
  std::string GetBodyHtml() { return Fields_->GetBodyHtml(); }
  // Replaces the body with field editing off around it.
  void SetBodyHtml(const std::string& Html);
  // Loads the text as a whole new page and waits for it.
  void LoadFromString(const std::string& Html);
  // The same with the rest of the stream from its position.
  void LoadFromStream(TStream* Stream);
  virtual void BeginUpdate();
  // "Unbalance Begin/EndUpdate" without a matching BeginUpdate.
  virtual void EndUpdate();
  int UpdateCount() const { return UpdateCount_; }
  void SetBorder(bool Visible);
  void SetBackgroundColor(std::uint32_t Color);
  std::uint32_t GetFormColor();
  void SetFormColor(std::uint32_t Color);
  // The address of the page shown.
  std::string GetURL() const { return URL_; }
  // Shows the page read from URL through the document reader.
  void SetURL(const std::string& URL);
  std::string GetCaption() const { return Caption(); }
  void SetCaptionText(const std::string& Text) { SetCaption(Text); }
  std::string GetMessageText() const { return MessageText_; }
  // Shows the line above the page (red, bold) exactly when Text is not ''.
  void SetMessageText(const std::string& Text);
  bool MessageLineVisible() const;
  QLabel* MessageLine() const { return MessageTextLabel_; }
  // Runs script text in the page; Language '', "JavaScript" or "JScript"
  // (any case), anything else raises.
  void ExecuteScript(const std::string& Script, const std::string& Language);
  void MarkForActivation() { ActivatePending = true; }
  // The field selection waits for a complete page; posts the re-selection.
  void SelectFieldLater(const std::string& Id);
  void SetSelectedFieldId(const std::string& Id) { Fields_->SelectedFieldId = Id; }
  const std::string& SelectedFieldId() const { return Fields_->SelectedFieldId; }
  void DebugText(const std::string&) {}

  // --- fields (PageFields)
  void SetFormFields(bool Enable) { Fields_->SetFormFields(Enable); }
  bool FormFields() const { return Fields_->FormFields; }
  void SetReadOnly(bool Value) { Fields_->SetReadOnly(Value); }
  bool ReadOnly() const { return Fields_->ReadOnly; }
  void SelectField(const std::string& Target) { Fields_->SelectField(Target); }
  std::string GetFieldValue(const std::string& Name) { return Fields_->GetFieldValue(Name); }
  void SetFieldValue(const std::string& Name, const std::string& Value) { Fields_->SetFieldValue(Name, Value); }
  std::string GetActiveFieldName() { return Fields_->GetActiveFieldName(); }
  void ScrollToAnchor(const std::string& Name) { Fields_->ScrollToAnchor(Name); }
  // String lists go to the fields; anything else to TPersistent.
  void Assign(const TPersistent* Source) override;

  // --- events
  // Attaches or detaches the frame as listener of the page events.
  void AttachDocumentEvents(bool Attach);
  bool EventsAttached() const { return EventsAttached_; }
  // Handles the current event and answers its return value.
  virtual bool DispatchDocumentEvent();
  bool InEvent() const { return Current_ != nullptr; }
  bool EventAltKey() const { return Current_ && Current_->AltKey; }
  bool EventCtrlKey() const { return Current_ && Current_->CtrlKey; }
  bool EventShiftKey() const { return Current_ && Current_->ShiftKey; }
  // The key code; for a key press the character's Windows-1250 code.
  std::int32_t EventKeyCode() const;
  std::int32_t EventOffsetX() const { return Current_ ? Current_->OffsetX : 0; }
  std::int32_t EventOffsetY() const { return Current_ ? Current_->OffsetY : 0; }
  std::int32_t EventSourceIndex();

  virtual bool DoOtherEvent();
  virtual bool DoButtonClick();
  virtual bool DoCheckBoxClick();
  virtual bool DoClick();
  virtual bool DoDblClick();
  virtual bool ToggleHandle();
  virtual bool ToggleSelect();
  virtual bool DoBeforeDeactivate();
  virtual bool DoActivate();
  virtual bool DoDeactivate();
  virtual bool DoBeforeActivate();
  virtual bool DoKeyPress();
  virtual bool DoFieldSelect();
  virtual bool DoSpareEvent();
  virtual bool DoMouseUp();

  // The posted re-selection message (WM_HTMLDOCREADY): HtmlDocReady.
  virtual void WmHtmlDocReady();
  // The deferred re-selection (the posted message and each timer tick).
  void HtmlDocReady();
  // One tick of the 200 ms timer.
  void HtmlTimerTimer();

  // --- printing, clipboard, mail and the frame's actions
  // (nyHtmlExFramesActions_qt.cpp, nyPageSetups.h)
  // The frame's own page-setup values (name=value lines), read from the
  // settings when the frame is made; printing uses them.
  std::unique_ptr<TStringList> PageSetup;
  TStrings* GetPageSetup();
  // The bracket around every print: field editing off, the stored
  // page-setup values replaced by the frame's while the view prints, then
  // both put back exactly as they were, also when the print fails.
  void Print(bool Prompt);
  void PrintPreview();
  // The page-setup dialog; its choices become PageSetup.
  void PageSetupDialog();
  // The page as HTML into a file the user chooses (written atomically).
  void SaveAs();
  // The page as an HTML mail with the page attached as "screenshot.html".
  void MailPage();
  // The selection as plain text to and from the clipboard.
  void CopySelection();
  void CutSelection();
  void PasteText();
  // The clipboard's HTML (Windows-1250), from the first "<HTML" on when it
  // holds one; '' without HTML on the clipboard.
  static std::string GetClipboardHtml();
  // HTML text as XML text (parsed into a page model, never into a browser).
  static std::string HtmlToXml(const std::string& Html);
  // The frame's page as XML text.
  std::string DomToXml();
  // Where SaveAs writes: asks the user for a file name ('' = cancelled).
  // Tests put a fake here.
  static std::function<std::string(const std::string& Suggested)>& SaveAsDialog();

  TActionList* HtmlActionList = nullptr;
  TAction* HtmlReadOnlyAction = nullptr;
  TAction* HtmlFormFieldsAction = nullptr;
  TAction* HtmlPrintAction = nullptr;
  TAction* HtmlPrintPreviewAction = nullptr;
  TAction* HtmlUndoAction = nullptr;
  TAction* HtmlPageSetupAction = nullptr;
  TAction* HtmlTestAction = nullptr;
  TAction* HtmlEmailAction = nullptr;
  TAction* HtmlCopyAction = nullptr;
  TAction* HtmlPasteAction = nullptr;
  TAction* HtmlCutAction = nullptr;
  TAction* HtmlPrintNoPromptAction = nullptr;

  // --- callbacks
  TNyHtmlEvent OnOtherEvent, OnButtonClick, OnCheckBoxClick, OnClick, OnDblClick;
  TNyHtmlEvent OnHandleExpand, OnHandleCollapse;
  TNyHtmlEvent OnBeforeDeactivate, OnActivate, OnDeactivate, OnBeforeActivate;
  TNyHtmlEvent OnKeyPress, OnFieldSelect, OnSpareEvent, OnMouseUp;
  TNyHtmlTextEvent OnNavigate, OnRunAction;

  // --- state
  std::string StyleSheet;
  std::string BaseUrl;
  // '' (the default page), "@" + a path of the local HTTP server, or HTML.
  std::string EmptyPage;
  // Added at the end of the default page's head.
  std::string EmptyPageInsert;
  bool ActivatePending = false;
  std::uint32_t LastActivateTick = 0;
  // The element of the last activation (a click soon after it refocuses
  // only that one).
  Handle LastActivated = kNilHandle;

 protected:
  void AssignTo(TPersistent* Dest) const override;

 private:
  class Sink;
  friend class Sink;
  void CreateHtmlActions();
  void PrintBracket(PagePrint Kind);
  bool PageEventEntry(const PageEvent& Event);
  bool PageNavigateEntry(const std::string& Url, bool UserClick);
  void PageReadyEntry();
  void LoadModel(std::string_view Html);
  void CheckComplete();
  bool IsBody(const HtmlNode* E);
  HtmlNode* EventSource();
  bool Call(const TNyHtmlEvent& Callback, bool Default);
  std::uint32_t Tick() const;
  void PostDocReady();

  HtmlPage Page_;
  std::unique_ptr<PageFields> Fields_;
  std::unique_ptr<Sink> Sink_;
  std::unique_ptr<IPageView> View_;
  QLabel* MessageTextLabel_ = nullptr;
  std::string MessageText_;
  std::string URL_;
  EventLoop* Loop_ = nullptr;
  EventLoop::TimerId Timer_ = 0;
  int UpdateCount_ = 0;
  int ReadyWaitDepth_ = 0;
  bool EventsAttached_ = false;
  bool CompletePending_ = false;
  const PageEvent* Current_ = nullptr;
};

}  // namespace ny
