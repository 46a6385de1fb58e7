// The field operations of a browser page: the page side of the HTML
// attribute contract between the package's style sheets and the program
// (NYFIELD, NYREF, NYSTOP, the "nyfield_", "nyhandle", "nyhidden" and
// "nyselect" classes), finding fields by name, reading and writing their
// values, field editing and read-only modes, moving between fields,
// searching attributes, scrolling, geometry, selection and the toggles.
//
// A plain class over the page model and (optionally) the view that shows
// it; the browser frame owns one and forwards to it. Elements are named by
// their element index (source order, 0 = html) or passed as nodes. Text is
// Windows-1250.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/html/HtmlPage.h"
#include "platform/html/PageView.h"

namespace ny {

class TStrings;

// The one-character text (the escape character) that stands for "no value"
// where '' is a value.
inline constexpr std::string_view NoValueMarker = "\x1B";

// Element kinds that can be fields, and the form controls among them.
inline constexpr std::string_view FieldTags = "SPAN;DIV;A;TR;TD;INPUT;SELECT;BUTTON;TEXTAREA";
inline constexpr std::string_view ControlTags = "INPUT;SELECT;BUTTON;TEXTAREA";

// Whether Tag is one of the ";"-separated names of List, whole names
// without regard to case.
bool TagInList(std::string_view Tag, std::string_view List);

class PageFields {
 public:
  // The page outlives this object; View may be null (then focus, selection,
  // scrolling and geometry answer their neutral values).
  explicit PageFields(HtmlPage& Page, IPageView* View = nullptr);

  HtmlPage& Page() { return Page_; }
  IPageView* View() { return View_; }
  void SetView(IPageView* View) { View_ = View; }

  // --- state the frame owns with the operations
  bool FormFields = false;  // field editing mode
  bool ReadOnly = true;     // the body is not editable
  bool Destroying = false;  // the frame is being destroyed
  std::string SelectedFieldId;  // the waiting field selection (NoValueMarker: none)
  std::int32_t LastFieldIndex = 0;
  // Field key (upper case) -> element index where a scan starts.
  std::unordered_map<std::string, std::int32_t> FieldKeyCache;
  // The current event's source while the frame dispatches one; nil outside.
  Handle EventSource = kNilHandle;

  // --- what the frame supplies
  std::function<void()> DoFieldSelect;                      // no field was selected on request
  std::function<void(const std::string&)> OnRunAction;       // "field!action" asked for the action
  std::function<void()> OnHandleExpand, OnHandleCollapse;    // one call per part toggled
  // The mouse cursor in the view's client coordinates, when it can be read.
  std::function<std::optional<PagePoint>()> CursorPos;

  // --- attributes and values
  static std::string GetAttr(const HtmlNode* E, std::string_view Name, std::string_view Default);
  static void SetAttr(HtmlNode* E, std::string_view Name, std::string_view Value);
  static std::string GetElementValue(const HtmlNode* E);
  static void SetElementValue(HtmlNode* E, std::string_view Value);
  static std::string GetElementKey(const HtmlNode* E);

  // --- elements by index
  HtmlNode* ElementAt(std::int32_t Index);
  std::int32_t ElementCount();
  std::int32_t GetBodyIndex();
  HtmlNode* FindElementByTag(std::string_view Tag);
  std::int32_t ParentIndex(std::int32_t Index);
  std::string GetElementAttr(std::int32_t Index, std::string_view Name);
  void SetElementAttr(std::int32_t Index, std::string_view Name, std::string_view Value);
  std::string GetElementRef(std::int32_t Index) { return GetElementAttr(Index, "nyRef"); }
  std::string AttributeChain(std::int32_t Index, std::string_view Name);
  std::int32_t FindAttribute(std::string_view Name, std::string_view Value, std::int32_t Bias);

  // --- modes
  bool IsEditableElement(const HtmlNode* E);
  void SetFormFields(bool Enable);
  void SetReadOnly(bool Value);
  // The body replaced; in field mode its new fields are fields at once.
  std::string GetBodyHtml() { return Page_.GetBodyHtml(); }
  void SetBodyHtml(std::string_view Html);
  // The same with the new content already made (HtmlPage::SetBodyNodes).
  void SetBodyNodes(std::vector<HtmlNode*> Nodes);

  // --- fields by name
  HtmlNode* FindFieldElement(std::string_view Name);
  std::string GetFieldValue(std::string_view Name);
  void SetFieldValue(std::string_view Name, std::string_view Value);
  // Lines name=value set the fields of those names.
  void Assign(TStrings* Source);
  // Every field's key=value, page order, a later key overwriting.
  void AssignTo(TStrings* Dest);
  std::int32_t IndexOfField(std::string_view Id);
  std::int32_t IndexOfRef(std::string_view Ref);
  std::string FieldNameAt(std::int32_t Index);
  std::string GetEventRef();

  // --- focus and moving between fields
  HtmlNode* GetActiveField();
  std::string GetActiveFieldName();
  void SelectField(std::string_view Target);
  void FocusFieldElement(HtmlNode* E);
  void FocusElement(HtmlNode* E);
  bool IsSelectableIndex(std::int32_t Index);
  std::string NextSelectableOf(std::string_view Id, bool IncludeSelf);
  std::string NextSelectableOfRef(std::string_view Ref, bool IncludeSelf);
  std::string PriorSelectableOf(std::string_view Id);

  // --- scrolling, geometry, selection
  bool ScrollToAttribute(std::string_view Tag, std::string_view Name, std::string_view Values, std::int32_t Bias);
  void ScrollToAnchor(std::string_view Name) { ScrollToAttribute("a", "name", Name, 0); }
  void ScrollToElement(std::int32_t Index);
  void ScrollElementIntoView(std::int32_t Index, bool AlignTop);
  PagePoint GetScrollPos();
  void ScrollTo(PagePoint P);
  PageRect ElementRect(std::int32_t Index);
  std::int32_t ElementIndexAt(PagePoint P);
  std::int32_t MouseElementIndex();
  std::string GetSelectedText();

  // --- toggles, raised by clicks on EventSource
  bool ToggleHandle();
  bool ToggleSelect();

 private:
  std::int32_t OffsetTop(HtmlNode* E);
  // A field element (in the field tags, with NYFIELD) editable and marked
  // active, or neither and marked passive.
  void MarkField(HtmlNode* E, bool Enable);
  std::function<void(HtmlNode*)> NewFieldMarker();
  HtmlPage& Page_;
  IPageView* View_;
};

}  // namespace ny
