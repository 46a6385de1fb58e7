/*
 * Implements the widget-free parts of the HTML form view and its script binding. The free
 * functions turn text into page HTML, build the error box, replace preprocess elements, add tab
 * accelerators and convert margins between inch text and millimetres. TNyHtmlForm keeps an update
 * counter. RefreshHtml, Change, RefreshForm and Postpone use it with RefreshPending so that a
 * render asked for inside a BeginUpdate/EndUpdate bracket runs at the outermost EndUpdate. A
 * process-wide module handle carries the context from nyViewFormContext to the next nyViewForm.
 * The class info lazily registers the script functions, wrapper methods and properties.
 */
#include "desktop/forms/nyHtmlForms.h"

#include <cmath>

#include "common/nyCommonConvert.h"
#include "common/nyCommonText.h"
#include "desktop/forms/nyHtmlFormActions.h"
#include "documents/nyDocReader.h"
#include "documents/nyDocuments.h"
#include "platform/core/Exceptions.h"
#include "platform/text/Markup.h"
#include "platform/html/HtmlPage.h"

namespace ny {

// Gives the record bridge TNyMouseRect's members in the order Left, Top, Right, Bottom, which is
// the field order used when the rectangle crosses to a script record.
template <>
struct SeRecordFields<TNyMouseRect> {
  static constexpr auto Fields =
      std::make_tuple(&TNyMouseRect::Left, &TNyMouseRect::Top, &TNyMouseRect::Right, &TNyMouseRect::Bottom);
};

// Each hook is a function-local static created empty on first call and returned by reference, so
// start-up code assigns it in place and callers test it before use.
TNyInlineGraphTag& InlineGraphTag() {
  static TNyInlineGraphTag f;
  return f;
}

TNyHtmlFormFactory& HtmlFormFactory() {
  static TNyHtmlFormFactory f;
  return f;
}

std::function<std::string()>& ClipboardHtmlReader() {
  static std::function<std::string()> f;
  return f;
}

// ---- the page text ----------------------------------------------------------

std::string HtmlFormText(std::string_view Text) {
  // Escaping runs first, so the "<br/>" tags added below are not escaped themselves.
  const std::string e = MarkupEscape(Text);
  std::string out;
  out.reserve(e.size());
  for (std::size_t i = 0; i < e.size(); ++i) {
    if (e[i] == '\r') {
      // A "\r\n" pair counts as one break by skipping its '\n'; for example "a\r\nb\rc" becomes
      // "a<br/>b<br/>c".
      if (i + 1 < e.size() && e[i + 1] == '\n') ++i;
      out += "<br/>";
    } else if (e[i] == '\n') {
      out += "<br/>";
    } else {
      out += e[i];
    }
  }
  return out;
}

std::string HtmlFormErrorBox(const std::string& ResolvedStyleSheet, const std::string& Message) {
  // Both the sheet name and the message go through HtmlFormText, so markup characters or line
  // breaks in them show as text inside the box.
  return "<div style=\"padding: 5px; border: 1px solid gray;background: silver;\">Error processing \"" +
         HtmlFormText(ResolvedStyleSheet) + "\":<br/><span style=\"color: red\">" + HtmlFormText(Message) +
         "</span></div>";
}

std::string PreprocessHtml(const std::string& Text, const std::function<std::string(const std::string&)>& Replace) {
  static constexpr std::string_view kOpen = "<PREPROCESS", kClose = "</PREPROCESS>";
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    // The match is case-sensitive, and the search resumes after the last replaced element, so
    // replacement output is never rescanned.
    const std::size_t open = Text.find(kOpen, pos);
    if (open == std::string::npos) break;
    out.append(Text, pos, open - pos);
    // pos moves to the opening before the closing is sought, so with no closing tag the append
    // after the loop keeps the rest from "<PREPROCESS" on unchanged.
    pos = open;
    // The first closing tag after the opening ends the element, whatever lies between them.
    const std::size_t close = Text.find(kClose, open);
    if (close == std::string::npos) break;
    const std::size_t end = close + kClose.size();
    // Replace receives the whole element with both tags; "a<PREPROCESS x>y</PREPROCESS>b" becomes
    // "a" + Replace("<PREPROCESS x>y</PREPROCESS>") + "b".
    out += Replace(Text.substr(open, end - open));
    pos = end;
  }
  out.append(Text, pos, std::string::npos);
  return out;
}

std::string PreprocessHandlerName(const std::string& Name) {
  // substr(0, 5) is valid on shorter names; "self.Chart" gives "Chart", while "Chart" gives
  // "Chart.nys".
  if (nyUpperCase(Name.substr(0, 5)) == "SELF.") return Name.substr(5);
  return Name + ".nys";
}

std::vector<std::string> ParagraphTabTexts(const std::vector<std::string>& Texts, char BaseChar) {
  std::vector<std::string> out = Texts;
  // A zero BaseChar returns an unchanged copy of the texts.
  if (BaseChar == 0) return out;
  const bool digit = BaseChar >= '0' && BaseChar <= '9';
  for (std::size_t i = 0; i < out.size(); ++i) {
    // With a digit base only the first ten tabs get an accelerator; later tabs keep their plain
    // text.
    if (digit && i >= 10) break;
    // The accelerator is BaseChar advanced by the tab index, so base 'A' gives "&A Text", "&B
    // Text" and so on.
    const char c = static_cast<char>(static_cast<unsigned char>(BaseChar) + i);
    out[i] = std::string("&") + c + " " + out[i];
  }
  return out;
}

std::int32_t MarginInchesToMm(const std::string& Inches) {
  // The 0 passed here is the fallback for text that does not parse.
  double v = nyToDouble(nyTrim(Inches), 0);
  // A NaN result is treated as 0 before it is multiplied.
  if (std::isnan(v)) v = 0;
  // Truncation goes toward zero: "1.5" inches is 38.1 mm, giving 38, and "-0.5" is -12.7 mm,
  // giving -12.
  const double mm = std::trunc(v * 25.4);
  // The check runs before the cast, because converting an out-of-range double to int32 is
  // undefined behaviour.
  if (mm > 2147483647.0 || mm < -2147483648.0) throw ERangeError("Range check error");
  return static_cast<std::int32_t>(mm);
}

// 38 mm gives 38 / 25.4 inches, formatted by nyDoubleToStr.
std::string MarginMmToInches(std::int32_t Mm) { return nyDoubleToStr(Mm / 25.4); }

// ---- the form ------------------------------------------------------------

namespace {
// The context is one process-wide value shared by all forms, kept as a handle and resolved by
// ObjectFromHandle on every TakeContext.
Handle gContext = kNilHandle;
}

TNyHtmlForm::TNyHtmlForm(TComponent* AOwner) : TNyInterface(AOwner) { CanLeaveUnmodified = true; }

TNyHtmlForm::~TNyHtmlForm() = default;

void TNyHtmlForm::RememberContext(TNyModule* Context) { gContext = Context ? Context->GetHandle() : kNilHandle; }
// TakeContext only reads the handle; it stays set until ForgetContext.
TNyModule* TNyHtmlForm::TakeContext() { return ObjectFromHandle<TNyModule>(gContext); }
void TNyHtmlForm::ForgetContext() { gContext = kNilHandle; }

void TNyHtmlForm::BeginUpdate() {
  // The count moves even while Destroying, which keeps EndUpdate balanced; only the browser
  // bracket is skipped.
  ++UpdateCount;
  if (!Destroying) BrowserBeginUpdate();
}

void TNyHtmlForm::EndUpdate() {
  // The check comes before the decrement, so the count never goes below zero.
  if (UpdateCount < 1) throw Exception("Unbalanced Begin/EndUpdate");
  --UpdateCount;
  // The delayed render runs only when the outermost bracket closes, and it runs before the
  // browser's own bracket ends.
  if (UpdateCount == 0 && RefreshPending) RefreshHtml();
  if (!Destroying) BrowserEndUpdate();
}

void TNyHtmlForm::RefreshHtml() {
  // The request is recorded first; while the count is above zero it stays pending for EndUpdate,
  // otherwise it is consumed here.
  RefreshPending = true;
  if (UpdateCount > 0) return;
  RefreshPending = false;
}

void TNyHtmlForm::Change() {
  // The request is recorded directly before RefreshHtml; inside a bracket it therefore waits for
  // the outermost EndUpdate.
  RefreshPending = true;
  RefreshHtml();
}

bool TNyHtmlForm::ContentChanged() {
  // A missing content document counts as unchanged.
  TNyDocument* c = GetContent();
  return c && c->Changed();
}

void TNyHtmlForm::RefreshForm(bool Hard) {
  // A soft refresh does nothing when no render is pending and the content is unchanged; Hard
  // always renders.
  if (!Hard && !RefreshPending && !ContentChanged()) return;
  const std::int32_t saved = UpdateCount;
  const std::string id = GetSelectedId();
  // The selected field's value is read before the render so that it can be put back afterwards.
  const std::string kept = id.empty() ? std::string() : GetFields(id);
  // Zeroing the count makes RefreshHtml render now even inside a bracket; the saved count is
  // restored on both the normal and the throwing path.
  UpdateCount = 0;
  try {
    RefreshHtml();
  } catch (...) {
    UpdateCount = saved;
    throw;
  }
  UpdateCount = saved;
  // The kept value is restored only when the same id is still selected after the render.
  if (!id.empty() && GetSelectedId() == id) SetFields(id, kept);
}

void TNyHtmlForm::Postpone() {
  TNyDocument* d = GetDocument();
  if (!d) return;
  // Postpone tests the given document (GetDocument), not the content in use.
  if (!RefreshPending && !d->Changed()) return;
  RefreshPending = false;
  // The pending request and the document's change mark are consumed even when an update is already
  // posted.
  d->SetChanged(false);
  // RefreshPosted is only set here, so repeated calls post one deferred update until that flag is
  // cleared.
  if (RefreshPosted) return;
  RefreshPosted = true;
  PostDeferredUpdate();
}

void TNyHtmlForm::SetStyleSheet(std::string Value) {
  // The untrimmed Value is compared with the stored trimmed text, so a value that differs only by
  // outer spaces still clears LastSelectedId and refreshes.
  if (Value == StyleSheet_) return;
  StyleSheet_ = nyTrim(Value);
  LastSelectedId.clear();
  RefreshHtml();
}

void TNyHtmlForm::SetTreeView(bool Value) {
  // The refresh is requested even when the value is unchanged.
  TreeView_ = Value;
  RefreshHtml();
}

// The form without a frame ignores the document, so GetDocument stays nil.
void TNyHtmlForm::SetDocument(TNyDocument*) {}

bool TNyHtmlForm::SelectField(const std::string& TargetXPath) {
  // Only the target is recorded, and the answer is always true; the selection itself is not made
  // here.
  PendingSelect = TargetXPath;
  return true;
}

// ---- script functions -------------------------------------------------------

TNyHtmlForm* nyViewForm(const std::string& DockSite, TNyDocument* Params, TNyDocument* Document) {
  // The remembered context is forgotten whatever happens: a later,
  // unrelated view must never get it.
  struct Forget {
    ~Forget() { TNyHtmlForm::ForgetContext(); }
  } forget;
  // An empty factory throws, and the Forget guard still clears the context.
  if (!HtmlFormFactory()) throw Exception("HTML form views are not available");
  return HtmlFormFactory()(DockSite, Params, Document);
}

// The context must be remembered just before nyViewForm, which forgets it on every exit.
void nyViewFormContext(TNyModule* C) { TNyHtmlForm::RememberContext(C); }

// With no reader set the result is '', and nyClipboardXml then converts that empty text.
std::string nyClipboardHtml() { return ClipboardHtmlReader() ? ClipboardHtmlReader()() : std::string(); }
std::string nyClipboardXml() { return HtmlToXml(nyClipboardHtml()); }
std::string nyHtmlToXml(const std::string& S) { return HtmlToXml(S); }

namespace {
using F = TNyHtmlForm;

// These wrappers take the form as their first parameter, the shape RegisterScriptMethod binds as
// the method's object.
void ExpandGadgetFn(F& f, TNyDocument* d, const std::string& GadgetPath, const std::string& ActionName,
                    const std::string& Terminals, const std::string& Nonterminals, bool ClearBefore) {
  f.ExpandGadget(d, GadgetPath, ActionName, Terminals, Nonterminals, ClearBefore);
}
std::string FieldsGet(F& f, const std::string& Id) { return f.GetFields(Id); }
void FieldsSet(F& f, const std::string& Id, const std::string& V) { f.SetFields(Id, V); }
void BeginUpdateFn(F& f) { f.BeginUpdate(); }
void EndUpdateFn(F& f) { f.EndUpdate(); }
void ChangeFn(F& f) { f.Change(); }
void RefreshFormFn(F& f, bool Hard) { f.RefreshForm(Hard); }
void PostponeFn(F& f) { f.Postpone(); }
void CloseFn(F& f) { f.Close(); }
void MoveToDockFn(F& f, const std::string& S) { f.MoveToDock(S); }
std::int32_t FindElementFn(F& f, const std::string& Id) { return f.FindElement(Id); }
std::string GetAttributeFn(F& f, std::int32_t n, const std::string& Name) { return f.GetAttribute(n, Name); }
void SetAttributeFn(F& f, std::int32_t n, const std::string& Name, const std::string& V) { f.SetAttribute(n, Name, V); }
std::int32_t FindAttributeFn(F& f, const std::string& Name, const std::string& V, std::int32_t Bias) {
  return f.FindAttribute(Name, V, Bias);
}
bool ScrollToAttributeFn(F& f, const std::string& Tag, const std::string& Name, const std::string& V,
                         std::int32_t Bias) {
  return f.ScrollToAttribute(Tag, Name, V, Bias);
}
std::string PopupAttributeListFn(F& f, const std::string& Name) { return f.PopupAttributeList(Name); }
void ExecuteScriptFn(F& f, const std::string& S, const std::string& L) { f.ExecuteScript(S, L); }
bool SelectFieldFn(F& f, const std::string& T) { return f.SelectField(T); }
// Char-typed values go through the script bridge's own character type.
char KeyCharFn(F& f) { return f.GetKeyChar(); }
// The whole recorded rectangle is copied into the script's var parameter.
void GetMouseClickFn(F& f, TNyMouseRect& r) { r = f.MouseClickRect; }
void SelectNextFn(F& f) { f.SelectNext(); }
void SelectPriorFn(F& f) { f.SelectPrior(); }
std::string NextSelectableOfFn(F& f, const std::string& Id) { return f.NextSelectableOf(Id); }
std::string NextSelectableOfRefFn(F& f, const std::string& Id) { return f.NextSelectableOfRef(Id); }
void UpdateSelectedFn(F& f) { f.UpdateSelected(); }
void ClearFieldsFn(F& f) { f.ClearFields(); }
void AdviseTypeNameFn(F& f, const std::string& S) { f.AdviseTypeName(S); }
bool FindDefinitionFn(F& f, const std::string& NamePath) { return f.FindDefinition(NamePath); }
bool SingleCheckFn(F& f, std::string& Value, TNyDocument* Definition, std::string& Message) {
  // Message is cleared first, so a check that writes no message returns ''.
  Message.clear();
  return f.SingleCheck(Value, Definition, Message);
}
}  // namespace

void TNyHtmlForm::RegisterDeclarations(const TNyClassInfo& Class) {
  // The base class's declarations are registered before this class's own.
  TNyInterface::RegisterDeclarations(Class);
  RegisterScriptFunction<&nyViewForm>(
      Class, "nyViewForm", "function nyViewForm(const DockSite: String; Params,Document: TNyDocument): TNyHtmlForm;");
  RegisterScriptFunction<&nyViewFormContext>(Class, "nyViewFormContext", "procedure nyViewFormContext(c: TNyModule);");
  RegisterScriptFunction<&nyClipboardXml>(Class, "nyClipboardXml", "function nyClipboardXml: String;");
  RegisterScriptFunction<&nyClipboardHtml>(Class, "nyClipboardHtml", "function nyClipboardHtml: String;");
  RegisterScriptFunction<&nyHtmlToXml>(Class, "nyHtmlToXml", "function nyHtmlToXml(const S: String): String;");
  // The names are listed in the order of the C++ enum's values 0, 1 and 2.
  RegisterScriptType(Class, "TFormConversion", "(dcmDataToDisplay,dcmDataToEdit,dcmEditToData)");
  // The modal result names are registered as integer constants 0 to 10.
  static constexpr std::pair<const char*, std::int32_t> kResults[] = {
      {"mrNone", 0}, {"mrOk", 1},  {"mrCancel", 2}, {"mrAbort", 3},     {"mrRetry", 4},     {"mrIgnore", 5},
      {"mrYes", 6},  {"mrNo", 7},  {"mrAll", 8},    {"mrNoToAll", 9},   {"mrYesToAll", 10}};
  for (const auto& [name, value] : kResults) RegisterScriptIntConst(Class, name, value);

  RegisterScriptMethod<&BeginUpdateFn>(Class, "procedure BeginUpdate;");
  RegisterScriptMethod<&EndUpdateFn>(Class, "procedure EndUpdate;");
  RegisterScriptMethod<&ChangeFn>(Class, "procedure Change;");
  RegisterScriptMethod<&RefreshFormFn>(Class, "procedure RefreshForm(Hard: Boolean);");
  RegisterScriptMethod<&PostponeFn>(Class, "procedure Postpone;");
  RegisterScriptMethod<&CloseFn>(Class, "procedure Close;");
  RegisterScriptMethod<&MoveToDockFn>(Class, "procedure MoveToDock(const DockSite: String);");
  RegisterScriptMethod<&ExpandGadgetFn>(Class,
                                        "procedure ExpandGadget(d: TNyDocument; const GadgetPath,ActionName, "
                                        "Terminals, Nonterminals: String; ClearBefore: Boolean);");
  RegisterScriptMethod<&FindElementFn>(Class, "function FindElement(const Id: String): Integer;");
  RegisterScriptMethod<&GetAttributeFn>(Class, "function GetAttribute(n: Integer; const Name: String): String;");
  RegisterScriptMethod<&SetAttributeFn>(Class, "procedure SetAttribute(n: Integer; const Name,Value: String);");
  RegisterScriptMethod<&FindAttributeFn>(Class,
                                         "function FindAttribute(const Name, Value: String; Bias: Integer): Integer;");
  RegisterScriptMethod<&ScrollToAttributeFn>(
      Class, "function ScrollToAttribute(const Tag, Name, Value: String; Bias: Integer): Boolean;");
  RegisterScriptMethod<&PopupAttributeListFn>(Class, "function PopupAttributeList(const Name: String): String;");
  RegisterScriptMethod<&ExecuteScriptFn>(Class, "procedure ExecuteScript(const Script, Language: String);");
  RegisterScriptMethod<&SelectFieldFn>(Class, "function SelectField(const TargetXPath: String): Boolean;");
  RegisterScriptMethod<&GetMouseClickFn>(Class, "procedure GetMouseClick(var r: TRect);");
  RegisterScriptMethod<&SelectNextFn>(Class, "procedure SelectNext;");
  RegisterScriptMethod<&SelectPriorFn>(Class, "procedure SelectPrior;");
  RegisterScriptMethod<&NextSelectableOfFn>(Class, "function NextSelectableOf(const Id: String): String;");
  RegisterScriptMethod<&NextSelectableOfRefFn>(Class, "function NextSelectableOfRef(const Id: String): String;");
  RegisterScriptMethod<&UpdateSelectedFn>(Class, "procedure UpdateSelected;");
  RegisterScriptMethod<&ClearFieldsFn>(Class, "procedure ClearFields;");
  RegisterScriptMethod<&AdviseTypeNameFn>(Class, "procedure AdviseTypeName(const S: String);");
  RegisterScriptMethod<&FindDefinitionFn>(Class, "function FindDefinition(const NamePath: String): Boolean;");
  RegisterScriptMethod<&SingleCheckFn>(
      Class, "function SingleCheck(var Value: String; Definition: TNyDocument; var Message: String): Boolean;");
  RegisterScriptProperty<&FieldsGet, &FieldsSet>(Class, "Fields", "String String");
  // A nullptr setter makes KeyChar read-only; its value is the low byte of KeyCode.
  RegisterScriptProperty<&KeyCharFn, nullptr>(Class, "KeyChar", "Char");
  // The action methods join the same class declaration.
  RegisterHtmlFormActionMethods(Class);
}

const TNyClassInfo& TNyHtmlForm::StaticClassInfo() {
  // The lambda runs once, on first call; the static initialisation also builds the base class info
  // first, through TNyInterface::StaticClassInfo.
  static TNyClassInfo& c = []() -> TNyClassInfo& {
    static TNyClassInfo k("TNyHtmlForm", TNyInterface::StaticClassInfo(), &NyObjectFactory<TNyHtmlForm>,
                          &TNyHtmlForm::RegisterDeclarations, &TNyHtmlForm::RequiredUnits);
    // A property made with only a getter, such as Content, is read-only to scripts.
    k.AddProperty(MakeProperty("Document", "TNyDocument", &F::GetDocument, &F::SetDocument));
    k.AddProperty(MakeProperty("Content", "TNyDocument", &F::GetContent));
    k.AddProperty(MakeProperty("Definition", "TNyDocument", &F::GetDefinition));
    k.AddProperty(MakeProperty("Caption", "String", &F::GetCaption, &F::SetCaption));
    k.AddProperty(MakeProperty("StyleSheet", "String", &F::GetStyleSheet, &F::SetStyleSheet));
    k.AddProperty(MakeProperty("ResolvedStyleSheet", "String", &F::GetResolvedStyleSheet));
    k.AddProperty(MakeProperty("TreeView", "Boolean", &F::GetTreeView, &F::SetTreeView));
    k.AddProperty(MakeProperty("Shadow", "Boolean", &F::GetShadow, &F::SetShadow));
    k.AddProperty(MakeProperty("FormFields", "Boolean", &F::GetFormFields, &F::SetFormFields));
    k.AddProperty(MakeProperty("ParagraphBaseChar", "Char", &F::GetParagraphBaseChar, &F::SetParagraphBaseChar));
    k.AddProperty(MakeProperty("FormColor", "Cardinal", &F::GetFormColor, &F::SetFormColor));
    k.AddProperty(MakeProperty("MessageText", "String", &F::GetMessageText, &F::SetMessageText));
    k.AddProperty(MakeProperty("Legend", "String", &F::GetLegend, &F::SetLegend));
    k.AddProperty(MakeProperty("ShowLegend", "Boolean", &F::GetShowLegend, &F::SetShowLegend));
    k.AddProperty(MakeProperty("BodyHtml", "String", &F::GetBodyHtml, &F::SetBodyHtml));
    k.AddProperty(MakeProperty("URL", "String", &F::GetURL, &F::SetURL));
    k.AddProperty(MakeProperty("ViewHeight", "Integer", &F::GetViewHeight, &F::SetViewHeight));
    k.AddProperty(MakeProperty("Height", "Integer", &F::GetHeight, &F::SetHeight));
    k.AddProperty(MakeProperty("Width", "Integer", &F::GetWidth, &F::SetWidth));
    k.AddProperty(MakeProperty("Header", "String", &F::GetHeader, &F::SetHeader));
    k.AddProperty(MakeProperty("Footer", "String", &F::GetFooter, &F::SetFooter));
    k.AddProperty(MakeProperty("LeftMargin", "Integer", &F::GetLeftMargin, &F::SetLeftMargin));
    k.AddProperty(MakeProperty("TopMargin", "Integer", &F::GetTopMargin, &F::SetTopMargin));
    k.AddProperty(MakeProperty("RightMargin", "Integer", &F::GetRightMargin, &F::SetRightMargin));
    k.AddProperty(MakeProperty("BottomMargin", "Integer", &F::GetBottomMargin, &F::SetBottomMargin));
    k.AddProperty(MakeProperty("ModalResult", "Integer", &F::GetModalResult, &F::SetModalResult));
    k.AddProperty(MakeProperty("LightModal", "String", &F::GetLightModal, &F::SetLightModal));
    k.AddProperty(MakeProperty("CanLeaveUnmodified", "Boolean", &F::GetCanLeaveUnmodified, &F::SetCanLeaveUnmodified));
    k.AddProperty(MakeProperty("PopupElementIndex", "Integer", &F::GetPopupElementIndex));
    k.AddProperty(MakeProperty("MouseElementIndex", "Integer", &F::GetMouseElementIndex));
    k.AddProperty(MakeProperty("HasFields", "Boolean", &F::GetHasFields));
    k.AddProperty(MakeProperty("SelectedId", "String", &F::GetSelectedId, &F::SetSelectedId));
    k.AddProperty(MakeProperty("LastSelectedId", "String", &F::GetLastSelectedId));
    k.AddProperty(MakeProperty("SelectedRef", "String", &F::GetSelectedRef, &F::SetSelectedRef));
    k.AddProperty(MakeProperty("SelectedValue", "String", &F::GetSelectedValue, &F::SetSelectedValue));
    k.AddProperty(MakeProperty("SelectedText", "String", &F::GetSelectedText));
    k.AddProperty(MakeProperty("SelectedOldValue", "String", &F::GetSelectedOldValue));
    k.AddProperty(MakeProperty("SelectedModified", "Boolean", &F::GetSelectedModified));
    k.AddProperty(MakeProperty("LastSelectedRef", "String", &F::GetLastSelectedRef));
    k.AddProperty(MakeProperty("DisplayValue", "String", &F::GetDisplayValue, &F::SetDisplayValue));
    k.AddProperty(MakeProperty("KeyCode", "Integer", &F::GetKeyCode));
    k.AddProperty(MakeProperty("KeyAlt", "Boolean", &F::GetKeyAlt));
    k.AddProperty(MakeProperty("KeyCtrl", "Boolean", &F::GetKeyCtrl));
    k.AddProperty(MakeProperty("KeyShift", "Boolean", &F::GetKeyShift));
    return k;
  }();
  return c;
}

// Calling StaticClassInfo here builds and registers the class info during unit start-up.
void InitHtmlForms() { RegisterNyClasses({&TNyHtmlForm::StaticClassInfo()}); }

// Shutdown clears the remembered context, so no handle outlives the unit.
void DoneHtmlForms() { TNyHtmlForm::ForgetContext(); }

}  // namespace ny
