// The HTML form view's script object TNyHtmlForm: a view (TNyInterface)
// whose frame (TNyHtmlFormFrame, desktop/forms/nyHtmlFormFrame.h) shows its data
// document turned into HTML by the definition's style sheet.
//
// This part builds without Qt, so that every program that compiles scripts
// knows the class and its functions: the frame-dependent operations are
// virtual here (doing nothing, or answering defaults) and the frame's own
// form overrides them. nyViewForm makes frames through HtmlFormFactory,
// which the desktop's Qt start fills; without it nyViewForm raises
// "HTML form views are not available".
//
// Also here, free of any widget: the error box, the preprocessing of the
// transformed page, the paragraph tab texts and the margin conversion.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/views/nyInterfaces.h"

typedef struct _xmlNode xmlNode;
typedef xmlNode* xmlNodePtr;

namespace ny {

class TNyDocument;
class TNyHtmlForm;

// The image tag of a chart built from a preprocess element named
// "inlinegraph" (the element's "graph" child and the data document); set by
// the charts. While empty the element is replaced by ''. The image must be
// served by the local server: the view loads nothing from file:.
using TNyInlineGraphTag = std::function<std::string(TNyDocument* Element, TNyDocument* Content)>;
TNyInlineGraphTag& InlineGraphTag();

// Makes, docks, loads and opens a view (nyViewForm); nil when it refuses.
using TNyHtmlFormFactory =
    std::function<TNyHtmlForm*(const std::string& DockSite, TNyDocument* Params, TNyDocument* Document)>;
TNyHtmlFormFactory& HtmlFormFactory();

// The clipboard's HTML text (Windows-1250, from "<HTML" on when present);
// '' when the clipboard holds none or no reader is set.
std::function<std::string()>& ClipboardHtmlReader();

// ---- the page text ----------------------------------------------------------

// Text as HTML: markup characters escaped, then each line break ("\r\n",
// "\n" or "\r") as "<br/>".
std::string HtmlFormText(std::string_view Text);
// The grey box shown instead of a page whose transformation failed.
std::string HtmlFormErrorBox(const std::string& ResolvedStyleSheet, const std::string& Message);
// Replaces each "<PREPROCESS …>…</PREPROCESS>" of Text by Replace(element
// text); an opening without a closing tag keeps the rest unchanged.
std::string PreprocessHtml(const std::string& Text, const std::function<std::string(const std::string&)>& Replace);
// The name passed to "On_Form_Preprocess" for an element named Name:
// without a leading "SELF." (any case), else Name + ".nys".
std::string PreprocessHandlerName(const std::string& Name);

// Paragraph tab texts with their accelerators from BaseChar (#0: none; a
// digit prefixes only the first ten tabs).
std::vector<std::string> ParagraphTabTexts(const std::vector<std::string>& Texts, char BaseChar);

// A page-setup margin held in inches as whole millimetres (truncated; an
// unreadable text counts as 0; a value beyond 32 bits raises ERangeError),
// and millimetres as the inch text stored.
std::int32_t MarginInchesToMm(const std::string& Inches);
std::string MarginMmToInches(std::int32_t Mm);

// ---- field values (nyHtmlFormDefs.cpp) ---------------------------------------

// The conversion modes (the script type TFormConversion).
enum TFormConversion : std::int32_t { dcmDataToDisplay = 0, dcmDataToEdit = 1, dcmEditToData = 2 };

// How far apart two texts are, first character against first character:
// equal 0, equal without case 2, equal without case and Czech diacritics 4,
// one text already ended 1, else 10.
std::int32_t FieldTextDistance(std::string_view A, std::string_view B);
// Looks Value up in a value list element ("values" with "value" items and
// nested "values" groups): an exact text, edit text or abbreviation
// (without case) wins; else the one closest text under 40 when no other is
// as close. True with Value set to the canonical text; false leaves Value.
bool FieldValueListFind(xmlNodePtr List, std::string& Value);

// The rectangle a click recorded (GetMouseClick).
struct TNyMouseRect {
  std::int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool operator==(const TNyMouseRect&) const = default;
};

// ---- the form ------------------------------------------------------------

class TNyHtmlForm : public TNyInterface {
  NY_OBJECT(TNyHtmlForm)
 public:
  explicit TNyHtmlForm(TComponent* AOwner);
  ~TNyHtmlForm() override;
  static void RegisterDeclarations(const TNyClassInfo& Class);
  static std::string RequiredUnits() { return "NyInterface,NyDocument"; }

  // State (the frame reads and writes it too).
  bool RefreshPosted = false;
  bool Opened = false;
  std::string PendingSelect;
  bool RefreshPending = false;
  std::int32_t UpdateCount = 0;
  bool Shadow = false;
  std::string ConversionFieldId;
  bool CanLeaveUnmodified = true;
  std::int32_t PopupElementIndex = -1;
  std::string LightModal;
  std::string LastSelectedId;
  // The page setup values of a form without a frame ("header", "footer",
  // "margin_left" …, inches as text).
  std::map<std::string, std::string> PageSetup;
  // Set while the frame is being destroyed: no browser-frame calls.
  bool Destroying = false;

  // The update bracket.
  void BeginUpdate();
  void EndUpdate();
  void Change();
  void RefreshForm(bool Hard);
  void Postpone();
  // True when the data document in use is changed.
  bool ContentChanged();

  // Published values.
  std::string GetStyleSheet() const { return StyleSheet_; }
  void SetStyleSheet(std::string Value);
  bool GetTreeView() const { return TreeView_; }
  void SetTreeView(bool Value);
  bool GetShadow() const { return Shadow; }
  void SetShadow(bool Value) { Shadow = Value; }
  bool GetCanLeaveUnmodified() const { return CanLeaveUnmodified; }
  void SetCanLeaveUnmodified(bool Value) { CanLeaveUnmodified = Value; }
  std::string GetLightModal() const { return LightModal; }
  void SetLightModal(std::string Value) { LightModal = std::move(Value); }
  std::int32_t GetPopupElementIndex() const { return PopupElementIndex; }
  virtual std::string GetLastSelectedId() const { return LastSelectedId; }
  std::string GetHeader() const { return SetupValue("header"); }
  void SetHeader(std::string V) { SetSetupValue("header", std::move(V)); }
  std::string GetFooter() const { return SetupValue("footer"); }
  void SetFooter(std::string V) { SetSetupValue("footer", std::move(V)); }
  std::int32_t GetLeftMargin() const { return MarginInchesToMm(SetupValue("margin_left")); }
  void SetLeftMargin(std::int32_t V) { SetSetupValue("margin_left", MarginMmToInches(V)); }
  std::int32_t GetTopMargin() const { return MarginInchesToMm(SetupValue("margin_top")); }
  void SetTopMargin(std::int32_t V) { SetSetupValue("margin_top", MarginMmToInches(V)); }
  std::int32_t GetRightMargin() const { return MarginInchesToMm(SetupValue("margin_right")); }
  void SetRightMargin(std::int32_t V) { SetSetupValue("margin_right", MarginMmToInches(V)); }
  std::int32_t GetBottomMargin() const { return MarginInchesToMm(SetupValue("margin_bottom")); }
  void SetBottomMargin(std::int32_t V) { SetSetupValue("margin_bottom", MarginMmToInches(V)); }

  // ---- what the frame gives (defaults: no frame) ----
  // The data document given to the view, and the one in use (the shadow
  // copy when there is one).
  virtual TNyDocument* GetDocument() const { return nullptr; }
  virtual void SetDocument(TNyDocument* Value);
  virtual TNyDocument* GetContent() const { return GetDocument(); }
  TNyDocument* GetDefinition() const { return FieldDefinition(); }
  // The render (RefreshHtml); the default only clears RefreshPending.
  virtual void RefreshHtml();
  // Posts the deferred update to the frame.
  virtual void PostDeferredUpdate() {}
  virtual void BrowserBeginUpdate() {}
  virtual void BrowserEndUpdate() {}
  virtual void SetFormFields(bool Value) { FormFields_ = Value; }
  virtual bool GetFormFields() const { return FormFields_; }
  virtual void SetParagraphBaseChar(char Value) { ParagraphBaseChar_ = Value; }
  virtual char GetParagraphBaseChar() const { return ParagraphBaseChar_; }
  virtual std::string GetCaption() const { return Caption_; }
  virtual void SetCaption(std::string Value) { Caption_ = std::move(Value); }
  virtual std::uint32_t GetFormColor() const { return 0x1FFFFFFF; }
  virtual void SetFormColor(std::uint32_t) {}
  virtual std::string GetMessageText() const { return {}; }
  virtual void SetMessageText(std::string) {}
  virtual std::string GetLegend() const { return {}; }
  virtual void SetLegend(std::string) {}
  virtual bool GetShowLegend() const { return false; }
  virtual void SetShowLegend(bool) {}
  virtual std::string GetBodyHtml() const { return {}; }
  virtual void SetBodyHtml(std::string) {}
  virtual std::string GetURL() const { return {}; }
  // The style sheet a render transforms with: StyleSheet (or the tree's
  // sheet) resolved against the browser frame's base path.
  virtual std::string GetResolvedStyleSheet() const { return {}; }
  virtual void SetURL(std::string) {}
  virtual std::int32_t GetViewHeight() const { return 0; }
  virtual void SetViewHeight(std::int32_t) {}
  virtual std::int32_t GetHeight() const { return 0; }
  virtual void SetHeight(std::int32_t) {}
  virtual std::int32_t GetWidth() const { return 0; }
  virtual void SetWidth(std::int32_t) {}
  virtual std::int32_t GetModalResult() const { return 0; }
  virtual void SetModalResult(std::int32_t) {}
  virtual std::int32_t GetMouseElementIndex() const { return -1; }
  virtual bool GetHasFields() const { return false; }
  virtual void Close() {}
  virtual void MoveToDock(const std::string&) {}
  virtual void ExpandGadget(TNyDocument*, const std::string&, const std::string&, const std::string&,
                            const std::string&, bool) {}
  virtual std::int32_t FindElement(const std::string&) { return -1; }
  virtual std::string GetAttribute(std::int32_t, const std::string&) { return {}; }
  virtual void SetAttribute(std::int32_t, const std::string&, const std::string&) {}
  virtual std::int32_t FindAttribute(const std::string&, const std::string&, std::int32_t) { return -1; }
  virtual bool ScrollToAttribute(const std::string&, const std::string&, const std::string&, std::int32_t) {
    return false;
  }
  virtual std::string PopupAttributeList(const std::string&) { return {}; }
  virtual void ExecuteScript(const std::string&, const std::string&) {}
  virtual std::string GetFields(const std::string&) { return {}; }
  virtual void SetFields(const std::string&, const std::string&) {}
  virtual std::string GetSelectedId() const { return {}; }
  virtual void SetSelectedId(std::string) {}
  virtual bool SelectField(const std::string& TargetXPath);

  // ---- field definitions, conversion and checks (nyHtmlFormDefs.cpp) ----
  // The definition item of the current data node: the view definition (or
  // the document the script named) with its cursor on the item; nil when
  // none. Held by handle.
  TNyDocument* FieldDefinition() const;
  void SetFieldDefinition(TNyDocument* D);
  // The typed value the conversion and checks use without a definition;
  // cleared by every definition lookup.
  std::string AdvisedTypeName;
  TNyMouseRect MouseClickRect;
  // The view definition (the module's Params).
  TNyDocument* ViewDefinition() { return Params(); }
  // Sets FieldDefinition for Content's current node: "On_Form_FieldDefinition"
  // first, then the first item whose "match" holds for the node.
  void LookupDefinition();
  // The same by a name path, without the script; answers whether found.
  bool FindDefinition(const std::string& NamePath);
  // Converts Value of the field FieldId (page element FieldIndex, -1 for
  // none) in Mode; the caller uses Value only when this answers True.
  bool Convert(std::int32_t FieldIndex, const std::string& FieldId, std::string& Value, TNyDocument* Definition,
               TNyDocument* Document, std::int32_t Mode);
  // Every check of the current field (the definition's "check" elements and
  // the typed value's own); messages go to MessageText.
  bool FieldChecks();
  // One "check" element (Check's cursor on it; nil passes).
  bool SingleCheck(std::string& Value, TNyDocument* Check, std::string& Message);
  void AdviseTypeName(const std::string& S) { AdvisedTypeName = S; }
  // True when the current definition has "readonly" true.
  bool DefinitionReadOnly();
  // The value of the field being converted, or else the selected value.
  std::string GetDisplayValue() const;
  void SetDisplayValue(std::string Value);

  // ---- selection and fields (the frame gives them) ----
  virtual std::string GetSelectedValue() const { return {}; }
  virtual void SetSelectedValue(std::string) {}
  // The tag name of page element Index ('' when none).
  virtual std::string ElementTagAt(std::int32_t) { return {}; }
  virtual std::string GetSelectedRef() const { return {}; }
  virtual void SetSelectedRef(std::string) {}
  virtual std::string GetSelectedText() const { return {}; }
  virtual std::string GetSelectedOldValue() const { return {}; }
  bool GetSelectedModified() const { return GetSelectedValue() != GetSelectedOldValue(); }
  virtual std::string GetLastSelectedRef() const { return {}; }
  virtual std::int32_t GetKeyCode() const { return 0; }
  virtual bool GetKeyAlt() const { return false; }
  virtual bool GetKeyCtrl() const { return false; }
  virtual bool GetKeyShift() const { return false; }
  char GetKeyChar() const { return static_cast<char>(GetKeyCode()); }
  virtual void SelectNext() {}
  virtual void SelectPrior() {}
  virtual std::string NextSelectableOf(const std::string&) { return {}; }
  virtual std::string NextSelectableOfRef(const std::string&) { return {}; }
  virtual void UpdateSelected() {}
  virtual void ClearFields() {}

  // Registered for nyViewForm's remembered context (held by handle).
  static void RememberContext(TNyModule* Context);
  static TNyModule* TakeContext();
  static void ForgetContext();

 protected:
  // The page-setup values; a form in a frame keeps them in its browser
  // frame's list, which the frame's printing reads.
  virtual std::string SetupValue(const std::string& Key) const {
    auto i = PageSetup.find(Key);
    return i == PageSetup.end() ? std::string() : i->second;
  }
  virtual void SetSetupValue(const std::string& Key, std::string Value) { PageSetup[Key] = std::move(Value); }

 private:
  std::string StyleSheet_;
  bool TreeView_ = false;
  bool FormFields_ = false;
  char ParagraphBaseChar_ = 0;
  std::string Caption_;
  Handle FieldDefinition_ = kNilHandle;
  // The value under conversion (DisplayValue reads and writes it).
  std::string* ConversionValue_ = nullptr;
};

// The script functions of the class.
TNyHtmlForm* nyViewForm(const std::string& DockSite, TNyDocument* Params, TNyDocument* Document);
void nyViewFormContext(TNyModule* C);
std::string nyClipboardHtml();
std::string nyClipboardXml();
std::string nyHtmlToXml(const std::string& S);

// Unit start-up (an entry of the unit table after the modules).
void InitHtmlForms();
void DoneHtmlForms();

}  // namespace ny
