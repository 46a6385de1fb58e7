/*
 * Shows a data document as an HTML form page in a Qt frame, and gives scripts a form object that
 * drives it. TNyFrameHtmlForm forwards each script-side property (caption, legend, fields,
 * selection, modal result) to its frame or to the frame's embedded HTML view. The frame and the
 * form point at each other, and each clears the other's link when it is destroyed. OpenHtmlForm
 * builds, docks and opens a frame. RefreshHtml renders the page: it transforms the content by a
 * style sheet, expands gadget elements through the script, then fills field values from the data
 * nodes named by each element's NYREF. Document notices either re-render the page or update only
 * the fields bound to one node, and rendering is held back while the form's UpdateCount is above
 * zero or Rendering_ is set.
 */
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

#include "common/nyCommonConvert.h"
#include "common/nyCommonFiles.h"
#include "common/nyCommonSwitches.h"
#include "common/nyCommonText.h"
#include "common/nyCommonTrace.h"
#include "common/nyCommonWait.h"
#include "desktop/forms/nyHtmlFormActions.h"
#include "desktop/forms/nyHtmlFormFrame.h"
#include "desktop/frames/nyDesktopLinks.h"
#include "desktop/frames/nyDockFrames.h"
#include "desktop/frames/nyForms.h"
#include "common/nyUpdateScope.h"
#include "documents/nyXml.h"
#include "platform/core/Exceptions.h"
#include "platform/loop/EventLoop.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/UiServices.h"
#include "scripting/nyScripts.h"

namespace ny {

namespace {

// Converts between the program's CP1250 byte strings and Qt's UTF-16 strings; all text that passes
// between the widgets and the rest of the code goes through Q and Cp.
QString Q(const std::string& Cp) { return QString::fromStdU16String(Cp1250ToUtf16(Cp)); }
std::string Cp(const QString& S) { return Utf16ToCp1250(S.toStdU16String()); }

// The form of a frame: what the script object needs of its frame.
class TNyFrameHtmlForm : public TNyHtmlForm {
 public:
  // F is the frame that created this form. The frame's destructor sets F to null, and the
  // forwarding methods below dereference F without checking it.
  TNyFrameHtmlForm(TNyHtmlFormFrame* Frame) : TNyHtmlForm(Frame), F(Frame) {}
  // The form can go before its frame (the modules are freed before the
  // frames at exit): the frame then no longer points at it.
  ~TNyFrameHtmlForm() override {
    // The links are cleared only while the frame still points at this form, and FieldState is
    // rebound to null along with them.
    if (F && F->Form == this) {
      F->Form = nullptr;
      F->FieldState.Bind(nullptr, nullptr);
    }
  }
  TNyHtmlFormFrame* F;

  void SetupFromDoc(TNyDocument* Doc) override;

  TNyDocument* GetDocument() const override { return F->Document; }
  void SetDocument(TNyDocument* Value) override { F->SetDocument(Value); }
  TNyDocument* GetContent() const override { return F->Content(); }
  // The HTML view's page setup is used when the view has one, otherwise the base form's store.
  // SetSetupValue makes the same choice, so reads and writes reach the same store.
  std::string SetupValue(const std::string& Key) const override {
    TStrings* p = F->HtmlFrame ? F->HtmlFrame->GetPageSetup() : nullptr;
    return p ? p->GetValue(Key) : TNyHtmlForm::SetupValue(Key);
  }
  void SetSetupValue(const std::string& Key, std::string Value) override {
    if (TStrings* p = F->HtmlFrame ? F->HtmlFrame->GetPageSetup() : nullptr)
      p->SetValue(Key, Value);
    else
      TNyHtmlForm::SetSetupValue(Key, std::move(Value));
  }
  void RefreshHtml() override { F->RefreshHtml(); }
  // The refresh is posted by handle, not by pointer: if the frame is freed before the loop runs
  // the callback, ObjectFromHandle yields null and nothing runs. When there is no main loop, the
  // update is dropped.
  void PostDeferredUpdate() override {
    EventLoop* loop = MainEventLoop();
    if (!loop) return;
    const Handle h = F->GetHandle();
    loop->post([h] {
      if (auto* f = ObjectFromHandle<TNyHtmlFormFrame>(h)) f->WmDeferredUpdate();
    });
  }
  void BrowserBeginUpdate() override { F->HtmlFrame->BeginUpdate(); }
  void BrowserEndUpdate() override { F->HtmlFrame->EndUpdate(); }
  void SetFormFields(bool Value) override {
    if (Value != F->HtmlFrame->FormFields()) F->HtmlFrame->SetFormFields(Value);
  }
  bool GetFormFields() const override { return F->HtmlFrame->FormFields(); }
  // An equal value returns early; any change rebuilds the paragraph tabs with the new base char.
  void SetParagraphBaseChar(char Value) override {
    if (Value == F->ParagraphBaseChar) return;
    F->ParagraphBaseChar = Value;
    F->RebuildParagraphs();
  }
  char GetParagraphBaseChar() const override { return F->ParagraphBaseChar; }
  std::string GetCaption() const override { return F->Caption(); }
  // The caption goes to three places: the frame, the HTML view's caption text, and the owning
  // window, but only when the owner is a TNyForm.
  void SetCaption(std::string Value) override {
    F->SetCaption(Value);
    F->HtmlFrame->SetCaptionText(Value);
    if (auto* form = dynamic_cast<TNyForm*>(F->Owner())) form->SetCaption(Value);
  }
  std::uint32_t GetFormColor() const override { return F->HtmlFrame->GetFormColor(); }
  void SetFormColor(std::uint32_t Value) override {
    if (Value != F->HtmlFrame->GetFormColor()) F->HtmlFrame->SetFormColor(Value);
  }
  std::string GetMessageText() const override { return F->HtmlFrame->GetMessageText(); }
  void SetMessageText(std::string Value) override { F->HtmlFrame->SetMessageText(Value); }
  // The legend is the plain text of the read-only memo under the page, converted to and from
  // CP1250.
  std::string GetLegend() const override { return Cp(F->LegendMemo->toPlainText()); }
  void SetLegend(std::string Value) override { F->LegendMemo->setPlainText(Q(Value)); }
  bool GetShowLegend() const override { return !F->LegendMemo->isHidden(); }
  void SetShowLegend(bool Value) override { F->LegendMemo->setVisible(Value); }
  std::string GetBodyHtml() const override { return F->HtmlFrame->GetBodyHtml(); }
  void SetBodyHtml(std::string Value) override { F->HtmlFrame->SetBodyHtml(Value); }
  std::string GetURL() const override { return F->HtmlFrame->GetURL(); }
  std::string GetResolvedStyleSheet() const override { return F->ResolvedStyleSheet(); }
  void SetURL(std::string Value) override { F->HtmlFrame->SetURL(Value); }
  std::int32_t GetViewHeight() const override { return F->HtmlFrame->Height(); }
  // View height fixes the HTML widget's height. SetHeight below resizes the whole frame widget and
  // keeps its width. Both do nothing when the widget is null.
  void SetViewHeight(std::int32_t V) override {
    if (QWidget* w = F->HtmlFrame->Widget()) w->setFixedHeight(V);
  }
  std::int32_t GetHeight() const override { return F->Height(); }
  void SetHeight(std::int32_t V) override {
    if (QWidget* w = F->Widget()) w->resize(w->width(), V);
  }
  std::int32_t GetWidth() const override { return F->Width(); }
  void SetWidth(std::int32_t V) override { F->SetWidth(V); }
  // The holding dialog is the top-level window of the frame's widget, but only when that window is
  // a QDialog. Otherwise the result is null and GetModalResult reads 0.
  QDialog* HoldingDialog() const {
    QWidget* w = F->Widget();
    return w ? qobject_cast<QDialog*>(w->window()) : nullptr;
  }
  std::int32_t GetModalResult() const override {
    QDialog* d = HoldingDialog();
    return d ? d->result() : 0;
  }
  void SetModalResult(std::int32_t V) override {
    QDialog* d = HoldingDialog();
    if (!d) return;
    // A nonzero value on a visible modal dialog ends it through done(V). Any other value, such as
    // 0, is only stored with setResult, and the dialog stays open.
    if (V != 0 && d->isModal() && d->isVisible()) d->done(V);
    else d->setResult(V);
  }
  std::int32_t GetMouseElementIndex() const override { return F->HtmlFrame->Fields().MouseElementIndex(); }
  // The form has fields when asking for the next selectable field after no field ("") yields a
  // name.
  bool GetHasFields() const override { return !F->HtmlFrame->Fields().NextSelectableOf("", false).empty(); }
  void Close() override { CloseFrame(F); }
  void MoveToDock(const std::string& S) override { PlaceInDockSite(S, F); }
  void ExpandGadget(TNyDocument* D, const std::string& G, const std::string& A, const std::string& T,
                    const std::string& N, bool C) override {
    F->ExpandGadget(D, G, A, T, N, C);
  }
  // Returns the element's index in the page, or -1 when no element has that id.
  std::int32_t FindElement(const std::string& Id) override {
    HtmlNode* e = F->HtmlFrame->Page().ElementById(Id);
    return e ? F->HtmlFrame->Page().IndexOf(e) : -1;
  }
  std::string GetAttribute(std::int32_t n, const std::string& Name) override {
    return F->HtmlFrame->Fields().GetElementAttr(n, Name);
  }
  void SetAttribute(std::int32_t n, const std::string& Name, const std::string& V) override {
    F->HtmlFrame->Fields().SetElementAttr(n, Name, V);
  }
  std::int32_t FindAttribute(const std::string& Name, const std::string& V, std::int32_t Bias) override {
    return F->HtmlFrame->Fields().FindAttribute(Name, V, Bias);
  }
  bool ScrollToAttribute(const std::string& Tag, const std::string& Name, const std::string& V,
                         std::int32_t Bias) override {
    return F->HtmlFrame->Fields().ScrollToAttribute(Tag, Name, V, Bias);
  }
  std::string PopupAttributeList(const std::string& Name) override {
    // The chain is read for PopupElementIndex, a member of the base form.
    return F->HtmlFrame->Fields().AttributeChain(PopupElementIndex, Name);
  }
  void ExecuteScript(const std::string& S, const std::string& L) override { F->HtmlFrame->ExecuteScript(S, L); }
  std::string GetFields(const std::string& Id) override { return F->HtmlFrame->GetFieldValue(Id); }
  void SetFields(const std::string& Id, const std::string& V) override { F->HtmlFrame->SetFieldValue(Id, V); }
  std::string GetSelectedId() const override { return F->CurrentFieldId; }
  // The selection is not made at once: SelectIdLater defers it. SetSelectedRef first maps the ref
  // to an element index and then to that element's field name.
  void SetSelectedId(std::string V) override { F->SelectIdLater(V); }
  bool SelectField(const std::string& Target) override { return F->SelectFieldByPath(Target); }
  std::string GetSelectedValue() const override { return F->SelectedValue(); }
  void SetSelectedValue(std::string V) override { F->SetSelectedValue(V); }
  std::string ElementTagAt(std::int32_t Index) override {
    HtmlNode* e = F->HtmlFrame->Fields().ElementAt(Index);
    return e ? e->Tag() : std::string();
  }
  std::string GetSelectedRef() const override { return F->SelectedRef(); }
  void SetSelectedRef(std::string V) override {
    PageFields& f = F->HtmlFrame->Fields();
    F->SelectIdLater(f.FieldNameAt(f.IndexOfRef(V)));
  }
  std::string GetSelectedText() const override { return F->HtmlFrame->Fields().GetSelectedText(); }
  std::string GetSelectedOldValue() const override { return F->SelectedOldValue; }
  // The view's active field wins. When no field is active, LastSelectedId is used instead, which
  // RefreshHtml sets after each render that finds the current field.
  std::string GetLastSelectedId() const override {
    const std::string a = F->HtmlFrame->GetActiveFieldName();
    return a.empty() ? LastSelectedId : a;
  }
  std::string GetLastSelectedRef() const override {
    PageFields& f = F->HtmlFrame->Fields();
    return f.GetElementRef(f.IndexOfField(GetLastSelectedId()));
  }
  std::int32_t GetKeyCode() const override { return F->HtmlFrame->EventKeyCode(); }
  bool GetKeyAlt() const override { return F->HtmlFrame->EventAltKey(); }
  bool GetKeyCtrl() const override { return F->HtmlFrame->EventCtrlKey(); }
  bool GetKeyShift() const override { return F->HtmlFrame->EventShiftKey(); }
  // SelectNext and SelectPrior step from the active field and schedule the new selection through
  // the view rather than selecting directly.
  void SelectNext() override {
    F->HtmlFrame->SelectFieldLater(F->HtmlFrame->Fields().NextSelectableOf(F->HtmlFrame->GetActiveFieldName(), false));
  }
  void SelectPrior() override {
    F->HtmlFrame->SelectFieldLater(F->HtmlFrame->Fields().PriorSelectableOf(F->HtmlFrame->GetActiveFieldName()));
  }
  std::string NextSelectableOf(const std::string& Id) override {
    return F->HtmlFrame->Fields().NextSelectableOf(Id, false);
  }
  std::string NextSelectableOfRef(const std::string& Id) override {
    return F->HtmlFrame->Fields().NextSelectableOfRef(Id, false);
  }
  void UpdateSelected() override { F->UpdateSelected(); }
  void ClearFields() override { F->ClearFields(); }
};

// Setup order: the base setup, cleared gadgets, the caption ("Data" by default), every gui child,
// the empty-page settings, and then the default document. The remaining options apply only when a
// form-options element exists.
void TNyFrameHtmlForm::SetupFromDoc(TNyDocument* Doc) {
  TNyHtmlForm::SetupFromDoc(Doc);
  F->ClearGadgets();
  SetCaption(Doc->ValueT("caption", "Data"));
  // The document's cursor node, when there is one, is the root of the setup; otherwise the
  // document element is.
  const xmlNodePtr root = Doc->CurrentNode() ? Doc->CurrentNode() : Doc->DocumentElement();
  for (xmlNodePtr n : xml::ChildrenNamed(root, "gui")) {
    // The scope puts the document's cursor on each gui element while LoadGui reads it.
    TNyCursorScope gui(Doc, n);
    F->LoadGui(Doc);
  }
  F->HtmlFrame->EmptyPage = Doc->ValueT("form-options/empty-page", "");
  // The element's XML content (markup and all) goes into the page's head.
  {
    TNyCursorScope insert(Doc, "form-options/empty-page-insert");
    // When the path is absent, CurrentNode is null and the insert becomes empty.
    F->HtmlFrame->EmptyPageInsert = Doc->CurrentNode() ? Utf16ToCp1250(Doc->XXmlContent()) : std::string();
  }
  F->HtmlFrame->SetupDefaultDocument();
  // Without form-options, the style sheet, tab char, shadow, form fields and colour all keep their
  // current values.
  if (!xml::FirstChildNamed(Doc->CurrentNode() ? Doc->CurrentNode() : Doc->DocumentElement(), "form-options")) return;
  SetStyleSheet(Doc->ValueT("form-options/template", ""));
  const std::string tab = Doc->ValueT("form-options/tabchar", "");
  // Only the first character of tabchar is used, and an empty value gives 0; for example "ab"
  // gives 'a'.
  SetParagraphBaseChar(tab.empty() ? 0 : tab[0]);
  Shadow = Doc->ValueB("form-options/shadow", true);
  // The current form-fields state is the default, so a missing value changes nothing.
  SetFormFields(Doc->ValueB("form-options/formfields", GetFormFields()));
  SetFormColor(nyToColor(Doc->ValueT("form-options/color", ""), 0x1FFFFFFF));
}

}  // namespace

// ---- opening ------------------------------------------------------------

TNyHtmlForm* OpenHtmlForm(const std::string& DockSite, TNyDocument* Params, TNyDocument* Document) {
  // The frame has no owner. Its handle fh lets later steps learn whether the frame still exists
  // after calls that can free it, such as CloseFrame or script handlers.
  auto* frame = new TNyHtmlFormFrame(nullptr);
  const Handle fh = frame->GetHandle();
  try {
    // While the form's update count is above zero, RefreshHtml below only sets RefreshPending and
    // returns.
    frame->Form->BeginUpdate();
    frame->CloseAction = TCloseAction::caFree;
    // A document made here is owned by the frame, so the frame's destructor frees it.
    if (!Document) Document = new TNyDocument(frame);
    PlaceInDockSite(DockSite, frame);
    frame->SetDocument(Document);
    frame->Form->SetParams(Params);
    frame->RefreshHtml();
    // A context module taken from TNyHtmlForm is exposed to the script under the name "Context".
    if (TNyModule* c = TNyHtmlForm::TakeContext()) frame->Form->SetObjects("Context", c);
    // When Open reports false, the frame is closed and then freed through its handle, which yields
    // null if CloseFrame already freed it; the caller gets null.
    if (!frame->Open()) {
      CloseFrame(frame);
      TObject::Free(ObjectFromHandle<TNyHtmlFormFrame>(fh));
      return nullptr;
    }
    frame->Form->EndUpdate();
    // A selection asked for while the view opened waits for the render; when
    // none came, it is carried out now.
    if (!frame->Form->PendingSelect.empty() && frame->Form->UpdateCount < 1) {
      const std::string target = frame->Form->PendingSelect;
      frame->Form->PendingSelect.clear();
      frame->Form->SelectField(target);
    }
    // The view is marked for activation only when no modal window is open.
    if (ModalHost::count() == 0) frame->HtmlFrame->MarkForActivation();
    return frame->Form;
  } catch (...) {
    // On any exception the frame is freed, if it still exists, and the exception is passed on.
    TObject::Free(ObjectFromHandle<TNyHtmlFormFrame>(fh));
    throw;
  }
}

namespace {

// The data node a page element's "NYREF" names: an NPath ("_1_2") or else
// a path for the cursor; nil when none.
xmlNodePtr RefNode(TNyDocument* C, const std::string& Ref) {
  // An empty ref or a missing document gives null.
  if (!C || Ref.empty()) return nullptr;
  if (Ref[0] == '_') return C->NPathToNode(Ref);
  TNyCursorScope at(C, Ref);
  return C->CurrentNode();
}

// Milliseconds from the steady clock; only differences are used, for the render trace.
std::int64_t FormNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// ---- the frame -----------------------------------------------------------

const ClassInfo& TNyHtmlFormFrame::StaticClassInfo() {
  // Registers the class name with TNyViewFrame as its parent class info.
  static ClassInfo c("TNyHtmlFormFrame", &TNyViewFrame::StaticClassInfo());
  return c;
}

// The client area stacks, top to bottom: the paragraph tab bar (hidden until tabs exist), the HTML
// view with stretch 1 so it takes the spare height, and the legend memo, capped at 60 px.
TNyHtmlFormFrame::TNyHtmlFormFrame(TComponent* AOwner) : TNyViewFrame(AOwner) {
  QWidget* client = ClientArea();
  auto* layout = new QVBoxLayout(client);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  ParagraphsPanel = new QWidget(client);
  auto* pl = new QVBoxLayout(ParagraphsPanel);
  pl->setContentsMargins(0, 0, 0, 0);
  TabControl1 = new QTabBar(ParagraphsPanel);
  TabControl1->setToolTip(Q(Utf8ToCp1250("Rychlá volba kapitoly ve zobrazeném dokumentu")));
  pl->addWidget(TabControl1);
  ParagraphsPanel->hide();
  layout->addWidget(ParagraphsPanel);
  HtmlFrame = new TNyHtmlExFrame(this);
  if (QWidget* w = HtmlFrame->Widget()) {
    w->setParent(client);
    w->setToolTip(Q(Utf8ToCp1250("Stránka")));
    layout->addWidget(w, 1);
    w->show();
  }
  LegendMemo = new QPlainTextEdit(client);
  LegendMemo->setReadOnly(true);
  LegendMemo->setMaximumHeight(60);
  LegendMemo->setToolTip(Q(Utf8ToCp1250("Nápověda k vybrané položce")));
  layout->addWidget(LegendMemo);
  // RebuildParagraphs sets Rendering_ while it refills the bar, so the currentChanged signals that
  // refilling emits do not reach TabChanged.
  QObject::connect(TabControl1, &QTabBar::currentChanged, [this](int i) {
    if (Rendering_) return;
    TabChanged(i);
  });
  Form = new TNyFrameHtmlForm(this);
  Form->SetActionList(ViewActionList);
  // Actions named by the page run through FindAction, which searches the frame's actions first,
  // then the form's, then the base view's.
  HtmlFrame->OnRunAction = [this](TObject*, const std::string& Name) {
    if (TBasicAction* a = FindAction(Name)) a->Execute();
  };
  HtmlFrame->MarkForActivation();
  BindFieldState();
  BindFieldEvents();
  Form->SetHeader("");
  Form->SetFooter("");
  Actions = new THtmlFormActions(this);
}

// Cuts the form's back pointer so the form's destructor leaves this frame alone. Notices are
// stopped before any document is freed. The shadow document is always freed, but Document only
// when this frame owns it.
TNyHtmlFormFrame::~TNyHtmlFormFrame() {
  UnbindFieldState();
  if (Form) {
    Form->Destroying = true;
    static_cast<TNyFrameHtmlForm*>(Form)->F = nullptr;
  }
  for (TNyDocument* d : {ShadowDocument, Document})
    if (d) d->DisconnectComponent(this);
  if (ShadowDocument) TObject::Free(ShadowDocument);
  ShadowDocument = nullptr;
  if (Document && Document->Owner() == this) TObject::Free(Document);
  Document = nullptr;
}

// OpenIsGoing is true when the old document is already being freed elsewhere (the notice path), so
// it is not freed here a second time.
void TNyHtmlFormFrame::ReplaceDocument(TNyDocument* Value, bool OldIsGoing) {
  // The view's form-fields state is saved because the render sets it from the form's setting; it
  // is restored at the end.
  const bool fields = HtmlFrame->FormFields();
  // Stop listening before anything is freed: a freed document's notice
  // must not come back here.
  for (TNyDocument* d : {ShadowDocument, Document})
    if (d) d->DisconnectComponent(this);
  TNyDocument* old = Document;
  TNyDocument* shadow = ShadowDocument;
  Document = nullptr;
  ShadowDocument = nullptr;
  // The cached field nodes belong to the old document, so they are cleared before that document
  // can be freed.
  CurrentFieldNode = SelectedFieldNode = nullptr;
  if (shadow) TObject::Free(shadow);
  if (old && old != Value && !OldIsGoing && old->Owner() == this) TObject::Free(old);
  Document = Value;
  // When the form's Shadow option is on, a fresh copy of the new document is kept as the shadow.
  if (Document && Form->Shadow) {
    ShadowDocument = new TNyDocument(this);
    ShadowDocument->CloneFrom(Document);
  }
  RefreshHtml();
  // Only the document that Content() returns is connected for notices.
  if (TNyDocument* c = Content()) c->ConnectComponent(this);
  if (fields != HtmlFrame->FormFields()) HtmlFrame->SetFormFields(fields);
}

void TNyHtmlFormFrame::SetDocument(TNyDocument* Value) { ReplaceDocument(Value, false); }

void TNyHtmlFormFrame::DocumentNotify(TNyDocument* Doc, std::uint8_t Code, xmlNodePtr Param) {
  // A view that has closed hears nothing more of its data: a document that
  // goes is only forgotten.
  if (ClosedForGood_ || !Form) {
    if (Code == 0 && Doc == Document) Document = nullptr;
    if (Code == 0 && Doc == ShadowDocument) ShadowDocument = nullptr;
    return;
  }
  switch (Code) {
    case 0:
      // The main document is dropped with OldIsGoing true, so ReplaceDocument does not free it
      // again. A shadow that goes is only forgotten, and the page is re-rendered.
      if (Doc == Document) ReplaceDocument(nullptr, true);
      else if (Doc == ShadowDocument) {
        ShadowDocument = nullptr;
        RefreshHtml();
      }
      break;
    case 1:
      // Neither cached field node may stay equal to Param after this notice.
      if (CurrentFieldNode == Param) CurrentFieldNode = nullptr;
      if (SelectedFieldNode == Param) SelectedFieldNode = nullptr;
      RefreshHtml();
      break;
    case 2:
    case 6:
      RefreshHtml();
      break;
    case 3:
    // These codes update only the fields bound to Param; the page is not rendered again.
    case 5:
      UpdateNodeFields(Param);
      break;
    default:
      break;
  }
}

std::string TNyHtmlFormFrame::ResolvedStyleSheet() const {
  const std::string base = HtmlFrame->BaseUrl.empty() ? nyGetBasePath() : HtmlFrame->BaseUrl;
  const std::string s = Form->GetStyleSheet();
  // An empty sheet, or tree view, uses /xsls/tree.xsl. The sheet is resolved against the view's
  // BaseUrl, or the base path when that is empty.
  return nyResolveUrl(s.empty() || Form->GetTreeView() ? std::string("/xsls/tree.xsl") : s, base);
}

// Parses the element as its own CP1250 XML document and picks the handler by its name attribute.
// An empty name gives "". "inlinegraph" goes to the desktop link, if one is set. Any other name
// calls the script's On_Form_Preprocess with the handler name, the element document and the
// content.
std::string TNyHtmlFormFrame::PreprocessElement(const std::string& ElementText) {
  TNyDocument temp(NyUnownedOwner);
  try {
    temp.SetXmlString("<?xml version=\"1.0\" encoding=\"WINDOWS-1250\"?>" + ElementText);
    xmlNodePtr root = temp.DocumentElement();
    const std::string name = nyTrim(xml::AttrCp(root, "name"));
    if (name.empty()) return {};
    if (AnsiSameText(name, "inlinegraph")) {
      const auto& tag = DesktopLinks().InlineGraphTag;
      if (!tag) return {};
      temp.DocAccessRoot();
      return tag(&temp, Content());
    }
    const std::string handler = PreprocessHandlerName(name);
    TNyScript* script = Form->Script();
    TNyVariant result = TNyVariant::OfString("");
    const TNyVariant params[] = {TNyVariant::OfString(handler), ObjectRef(&temp), ObjectRef(Content())};
    TNyDocument* c = Content();
    int found = -1;
    {
      // During the script call the content's cursor sits at its root.
      TNyCursorScope root(c);
      if (c) c->DocAccessRoot();
      if (script && script->IsLoaded()) found = script->CallFunction("On_Form_Preprocess", result, params);
    }
    // found stays -1 when there is no script or it is not loaded, so the page shows the
    // unknown-preprocess text.
    if (found < 0) return HtmlFormText("Unknown preprocess \"" + handler + "\"");
    return result.Str;
  } catch (const std::exception& e) {
    return HtmlFormText(ExceptionMessage(e));
  }
}

xmlNodePtr TNyHtmlFormFrame::BoundNode(const std::string& FieldId) {
  TNyDocument* c = Content();
  if (!c || FieldId.empty()) return nullptr;
  const std::int32_t i = HtmlFrame->Fields().IndexOfField(FieldId);
  // Index 0 gives null here, as -1 does.
  if (i <= 0) return nullptr;
  const std::string ref = HtmlFrame->Fields().GetElementAttr(i, "NYREF");
  return RefNode(c, ref);
}

// Scans every page element for one whose NYREF equals the node's NPath, ignoring case, and returns
// the first such element with a nonempty NYFIELD.
std::string TNyHtmlFormFrame::FieldOfNode(xmlNodePtr Node) {
  TNyDocument* c = Content();
  if (!c || !Node) return {};
  const std::string path = c->NodeToNPath(Node);
  PageFields& f = HtmlFrame->Fields();
  const std::int32_t n = f.ElementCount();
  for (std::int32_t i = 0; i < n; ++i) {
    HtmlNode* e = f.ElementAt(i);
    if (!e) continue;
    if (AnsiSameText(PageFields::GetAttr(e, "NYREF", ""), path)) {
      const std::string id = PageFields::GetAttr(e, "NYFIELD", "");
      if (!id.empty()) return id;
    }
  }
  return {};
}

void TNyHtmlFormFrame::FillFields() {
  TNyDocument* c = Content();
  if (!c) return;
  PageFields& f = HtmlFrame->Fields();
  TNyUpdateScope update(*HtmlFrame);
  // Only elements that have an NYREF and either an NYFIELD or an NYASSIGN are filled; each one's
  // definition is found by NYSUFFIX when it has one, otherwise by lookup at the cursor.
  for (std::int32_t i = f.ElementCount() - 1; i >= 0; --i) {
    HtmlNode* e = f.ElementAt(i);
    if (!e) continue;
    const std::string ref = PageFields::GetAttr(e, "NYREF", "");
    if (ref.empty()) continue;
    const std::string id = PageFields::GetAttr(e, "NYFIELD", "");
    const std::string assign = PageFields::GetAttr(e, "NYASSIGN", "");
    if (id.empty() && assign.empty()) continue;
    const std::string suffix = PageFields::GetAttr(e, "NYSUFFIX", "");
    TNyCursorScope at(c, ref);
    if (c->CurrentNode()) {
      if (!suffix.empty()) Form->FindDefinition(c->XNamePath() + "/" + suffix);
      else Form->LookupDefinition();
      if (!id.empty()) {
        std::string value = c->XText();
        // The field being edited gets its value in edit form, and every other field gets display
        // form; the element is fetched again by index after Convert rather than reusing e.
        if (Form->Convert(i, id, value, Form->FieldDefinition(), c,
                          id == CurrentFieldId ? dcmDataToEdit : dcmDataToDisplay))
          if (HtmlNode* again = f.ElementAt(i)) PageFields::SetElementValue(again, value);
      }
      TNyDocument* def = Form->FieldDefinition();
      if (!assign.empty() && def && def->CurrentNode()) {
        const std::string target = PageFields::GetAttr(e, "NYTARGET", "");
        const std::string value = def->XString(assign);
        // NYTARGET chooses where the assigned value goes: empty or "." sets the element's value,
        // "@title" sets the attribute title, and any other target is ignored.
        if (target.empty() || target == ".") f.SetElementAttr(i, ".", value);
        else if (target[0] == '@') f.SetElementAttr(i, target.substr(1), value);
      }
    }
  }
  update.End();
  // After the cursor scopes have closed, the definition is looked up again for the content's
  // current cursor.
  Form->LookupDefinition();
}

// Every element whose NYREF matches the node's NPath is converted again. When the element has no
// NYFIELD, Convert still runs but its value is not written.
void TNyHtmlFormFrame::UpdateNodeFields(xmlNodePtr Node) {
  TNyDocument* c = Content();
  if (!c || !Node) return;
  const std::string path = c->NodeToNPath(Node);
  PageFields& f = HtmlFrame->Fields();
  for (std::int32_t i = 0; i < f.ElementCount(); ++i) {
    HtmlNode* e = f.ElementAt(i);
    if (!e || !AnsiSameText(PageFields::GetAttr(e, "NYREF", ""), path)) continue;
    TNyCursorScope at(c, Node);
    if (c->CurrentNode()) {
      Form->LookupDefinition();
      std::string value = c->XText();
      const std::string id = PageFields::GetAttr(e, "NYFIELD", "");
      if (Form->Convert(i, id, value, Form->FieldDefinition(), c,
                        id == CurrentFieldId ? dcmDataToEdit : dcmDataToDisplay) &&
          !id.empty())
        if (HtmlNode* again = f.ElementAt(i)) PageFields::SetElementValue(again, value);
    }
  }
  Form->LookupDefinition();
}

void TNyHtmlFormFrame::RebuildParagraphs() {
  PageFields& f = HtmlFrame->Fields();
  std::vector<std::string> texts;
  std::vector<std::int32_t> index;
  const std::int32_t n = f.ElementCount();
  // For example, NYPARA on elements 5 and 9 gives three tabs, indexed body, 5 and 9; the first is
  // a tab for the body that is prepended whenever any paragraph exists.
  for (std::int32_t i = 0; i < n; ++i) {
    HtmlNode* e = f.ElementAt(i);
    if (!e) continue;
    const std::string p = PageFields::GetAttr(e, "NYPARA", "");
    if (p.empty()) continue;
    texts.push_back(p);
    index.push_back(i);
  }
  if (!texts.empty()) {
    texts.insert(texts.begin(), Utf8ToCp1250("««"));
    index.insert(index.begin(), f.GetBodyIndex());
  }
  texts = ParagraphTabTexts(texts, ParagraphBaseChar);
  Tabs.clear();
  // Rendering_ is restored rather than cleared, so a call made during a render leaves it set.
  const bool was = Rendering_;
  Rendering_ = true;
  while (TabControl1->count() > 0) TabControl1->removeTab(0);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    Tabs.emplace_back(texts[i], index[i]);
    TabControl1->addTab(Q(texts[i]));
  }
  Rendering_ = was;
  ParagraphsPanel->setVisible(!Tabs.empty());
}

void TNyHtmlFormFrame::RefreshHtml() {
  if (!Form) return;
  // The context is cleared on every call, even when no render follows.
  Form->ClearContext();
  if (Form->Destroying || !HtmlFrame || ClosedForGood_) return;
  Form->RefreshPending = true;
  // During an update or a render, the refresh is only marked pending.
  if (Form->UpdateCount > 0 || Rendering_) return;
  {
    // No typed text is lost to the new page: what passes is stored first
    // (a handler of it may render, close the view, or take the render).
    const Handle self = GetHandle();
    // BeforeRender may run handlers. Afterwards the frame is looked up again by handle, and the
    // render is abandoned if a handler freed or closed it, rendered already (RefreshPending
    // cleared), or began an update.
    FieldState.BeforeRender();
    if (!ObjectFromHandle<TNyHtmlFormFrame>(self) || Form->Destroying || ClosedForGood_ || !Form->RefreshPending ||
        Form->UpdateCount > 0 || Rendering_)
      return;
  }
  // With switch 'X' set, each step is traced with the milliseconds since the start.
  const bool trace = nySwitchDefined('X');
  const std::int64_t start = FormNowMs();
  auto step = [&](const char* Name) {
    if (trace) nyTrace(std::string("RefreshHtml: ") + Name + " " + std::to_string(FormNowMs() - start) + "ms");
  };
  step("Start");
  HtmlFrame->WaitDocumentReady();
  TNyWaitCursorScope busy;
  Rendering_ = true;
  TNyUpdateScope update(*HtmlFrame);
  try {
    // The field the view has selected; it may be NoValueMarker.
    const std::string waiting = HtmlFrame->SelectedFieldId();
    // The user is typing in the current field: the new page goes on with the
    // caret after its text, not with the text selected for replacing.
    const bool typing = !CurrentFieldId.empty() && HtmlFrame->GetActiveFieldName() == CurrentFieldId;
    // The selected and current fields are remembered as data nodes, so that after the new page
    // they are found again by node, even if their ids change.
    SelectedFieldNode = BoundNode(waiting);
    CurrentFieldNode = BoundNode(CurrentFieldId);
    Form->RefreshPending = false;
    const PagePoint scroll = HtmlFrame->Fields().GetScrollPos();
    if (TNyDocument* p = Form->Params(); p && !p->DocPath.empty())
      HtmlFrame->SetBaseHref(nyResolveUrl(p->DocPath, nyGetBasePath()));
    std::string page;
    if (TNyDocument* c = Content()) {
      const std::string sheet = ResolvedStyleSheet();
      try {
        step("Transformation");
        // A transform or preprocess error replaces the whole page with an error box naming the
        // sheet.
        page = Utf16ToCp1250(c->TransformByFile(sheet, ""));
        step("Preprocess");
        page = PreprocessHtml(page, [this](const std::string& E) { return PreprocessElement(E); });
      } catch (const std::exception& e) {
        page = HtmlFormErrorBox(sheet, ExceptionMessage(e));
      }
    } else {
      // Without content, the page shows "N/A".
      page = "N/A";
    }
    step("Assign");
    HtmlFrame->SetBodyHtml(page);
    step("WaitingTo");
    HtmlFrame->WaitDocumentReady();
    // The body assignment can change the view's form-fields state, so the form's setting is
    // applied again.
    HtmlFrame->SetFormFields(Form->GetFormFields());
    HtmlFrame->Fields().ScrollTo(scroll);
    CurrentFieldId = FieldOfNode(CurrentFieldNode);
    // A current field found by its node also becomes the last selected id; otherwise the view's
    // active field is taken.
    if (!CurrentFieldId.empty()) Form->LastSelectedId = CurrentFieldId;
    else CurrentFieldId = HtmlFrame->GetActiveFieldName();
    step("UpdatingFields");
    FillFields();
    FieldState.Rendered();
    if (Form->PendingSelect.empty()) {
      // When the view had no value selected, the current field's node is reselected instead.
      const std::string again = FieldOfNode(waiting == NoValueMarker ? CurrentFieldNode : SelectedFieldNode);
      if (typing && again == CurrentFieldId) CaretAfterText(again);
      else if (!again.empty()) HtmlFrame->SetSelectedFieldId(again);
    }
    step("Paragraphs");
    RebuildParagraphs();
    step("DynamicMenus");
    if (Actions) Actions->ContextAndDynamicMenus(HtmlFrame->Fields().IndexOfField(CurrentFieldId), true);
    step("Done");
  } catch (...) {
    Form->RefreshPending = false;
    update.End();
    Rendering_ = false;
    if (TNyDocument* c = Content()) c->SetChanged(false);
    throw;
  }
  Form->RefreshPending = false;
  update.End();
  Rendering_ = false;
  // After a render the content counts as unchanged.
  if (TNyDocument* c = Content()) c->SetChanged(false);
  busy.Off();
  // A selection asked for during the render runs only once the form has opened and no update is
  // held.
  if (!Form->PendingSelect.empty() && Form->Opened && Form->UpdateCount < 1) {
    const std::string target = Form->PendingSelect;
    Form->PendingSelect.clear();
    Form->SelectField(target);
  }
}

// Focuses the field and selects a zero-length range at the end of its text; for "abc" the caret
// lands at 3. If the view refuses, the field is selected the usual way.
void TNyHtmlFormFrame::CaretAfterText(const std::string& Id) {
  PageFields& f = HtmlFrame->Fields();
  HtmlNode* e = f.FindFieldElement(Id);
  IPageView* view = HtmlFrame->View();
  if (!e || !view) return;
  view->FocusElement(e->GetHandle());
  const std::string text = HtmlFrame->GetFieldValue(Id);
  if (!view->SelectText(e->GetHandle(), static_cast<std::int32_t>(text.size()), 0))
    HtmlFrame->SetSelectedFieldId(Id);
}

void TNyHtmlFormFrame::WmDeferredUpdate() {
  // Clears RefreshPosted, renders, then reselects the field that was selected before, unless it is
  // empty or NoValueMarker.
  Form->RefreshPosted = false;
  const std::string id = HtmlFrame->SelectedFieldId();
  RefreshHtml();
  if (!id.empty() && id != NoValueMarker) HtmlFrame->SelectFieldLater(id);
}

bool TNyHtmlFormFrame::Open() {
  OpenedFlag = true;
  // The form's update is held during opening, so renders started by the handler are deferred until
  // End.
  TNyUpdateScope update(*Form);
  HtmlFrame->Fields().ScrollTo(PagePoint{0, 0});
  HtmlFrame->SetSelectedFieldId(HtmlFrame->Fields().NextSelectableOf("", false));
  TNyVariant r;
  // On_Form_Open defaults to true. Opened is set whatever the result, and the caller closes the
  // frame on false.
  Form->ExecuteInChain("On_Form_Open", TNyVariant::OfBool(true), r, {});
  const bool ok = VTrue(r);
  Form->Opened = true;
  update.End();
  return ok;
}

void TNyHtmlFormFrame::Closed() {
  // The current field is left first, without asking (what passes its
  // checks reaches the data, a refused value is dropped); then
  // "On_Form_Close", once, and nothing after it.
  FieldState.Closed();
  if (OpenedFlag && Form) {
    OpenedFlag = false;
    // ClosedForGood_ makes later RefreshHtml calls and document notices do nothing.
    ClosedForGood_ = true;
    // The form is found again by handle after the script runs, because the script may free it.
    const Handle form = Form->GetHandle();
    TNyVariant r;
    Form->ExecuteInChain("On_Form_Close", TNyVariant::OfBool(false), r, {});
    // Its timers stop: none of its handlers starts again.
    if (auto* f = ObjectFromHandle<TNyHtmlForm>(form))
      for (TNyTimer* t : f->Timers()) t->SetEnabled(false);
  }
  TNyViewFrame::Closed();
}

bool TNyHtmlFormFrame::CanClose(bool AppClosing) {
  // The current field is left first; no check keeps the view open: a value
  // the field refuses is dropped once the user agrees (the user's No keeps
  // it open). Then the script's "On_Form_CloseQuery" decides.
  if (!FieldState.CloseQuery()) return false;
  // Closed meanwhile (the program ended while the leave waited for an
  // answer): the question is over, nothing of the view runs any more.
  if (ClosedForGood_ || !Form) return true;
  // The view is asked to select no field before the script's question, which defaults to true.
  HtmlFrame->SelectFieldLater("");
  TNyVariant r;
  const TNyVariant p[] = {TNyVariant::OfBool(AppClosing)};
  Form->ExecuteInChain("On_Form_CloseQuery", TNyVariant::OfBool(true), r, p);
  return VTrue(r);
}

void TNyHtmlFormFrame::Activated() {
  TNyViewFrame::Activated();
  HtmlFrame->MarkForActivation();
}

TBasicAction* TNyHtmlFormFrame::FindAction(const std::string& Name) {
  // The frame's actions come first, then the form's, then the base view's.
  if (Actions)
    if (TBasicAction* a = Actions->FindAction(Name)) return a;
  if (TBasicAction* a = Form->FindAction(Name)) return a;
  return TNyViewFrame::FindAction(Name);
}

std::string TNyHtmlFormFrame::GetDocumentPath() {
  TNyDocument* c = Content();
  return c ? c->XNPath() : std::string();
}

bool TNyHtmlFormFrame::Condition(const std::string& S) { return Form->HasAccess(S); }

// With TestOnly, it only reports that printing is possible, which is always true.
bool TNyHtmlFormFrame::Print(bool TestOnly) {
  if (!TestOnly) HtmlFrame->Print(true);
  return true;
}

}  // namespace ny
