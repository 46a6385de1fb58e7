/*
 * Implements the field side of a browser page: it reads and writes element attributes and values,
 * finds fields by name, switches field editing and read-only modes, moves focus between fields,
 * scrolls and measures elements, and flips the toggle classes. Elements are reached through the
 * HtmlPage either by index or as nodes. Every loop that walks by index stops at the first index
 * for which ElementAt yields null. FindFieldElement remembers where fields were seen in
 * FieldKeyCache and LastFieldIndex, and replacing the body clears that cache. Calls that need the
 * view do nothing or return neutral values when View_ is null.
 */
#include "platform/html/PageFields.h"

#include "platform/text/Cp1250.h"
#include "platform/core/StringLists.h"
#include "platform/text/TextBoolean.h"

namespace ny {

namespace {

// Strips every byte up to and including the space from both ends. The bytes are compared unsigned,
// so Windows-1250 letters above 127 are kept.
std::string Trimmed(std::string_view S) {
  while (!S.empty() && static_cast<unsigned char>(S.front()) <= ' ') S.remove_prefix(1);
  while (!S.empty() && static_cast<unsigned char>(S.back()) <= ' ') S.remove_suffix(1);
  return std::string(S);
}

// The type is compared without regard to case. A missing type reads as "" and so is not a
// checkbox.
bool IsCheckBox(const HtmlNode* E) { return E->IsTag("input") && AnsiSameText(PageFields::GetAttr(E, "type", ""), "checkbox"); }

// The file name of an image address without its extension: the part after
// the last "\", ":" or "/".
std::string ImageName(std::string_view Src) {
  // For example, "C:\img\ok.gif" is cut after the last "\" to give "ok.gif", then at the last dot
  // to give "ok". A name with no dot is returned whole, and "a.b.gif" gives "a.b".
  std::size_t cut = Src.find_last_of("\\:/");
  std::string_view name = cut == std::string_view::npos ? Src : Src.substr(cut + 1);
  std::size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

}  // namespace

// The loop runs while start <= size, so a trailing empty item is also compared. With "A;B" it
// compares "A" and "B" and stops at start 4. An empty List, or one ending in ";", matches an empty
// Tag.
bool TagInList(std::string_view Tag, std::string_view List) {
  for (std::size_t start = 0; start <= List.size();) {
    std::size_t end = List.find(';', start);
    if (end == std::string_view::npos) end = List.size();
    if (AnsiSameText(List.substr(start, end - start), Tag)) return true;
    start = end + 1;
  }
  return false;
}

PageFields::PageFields(HtmlPage& Page, IPageView* View) : Page_(Page), View_(View) {}

// ------------------------------------------------------- attributes, values

std::string PageFields::GetAttr(const HtmlNode* E, std::string_view Name, std::string_view Default) {
  // Default is used only when the node is null or has no such attribute. An attribute that is
  // present but empty yields "", which FindAttribute and ScrollToAttribute rely on when they pass
  // NoValueMarker as the default.
  if (!E || !E->HasAttribute(Name)) return std::string(Default);
  return Trimmed(E->GetAttribute(Name));
}

void PageFields::SetAttr(HtmlNode* E, std::string_view Name, std::string_view Value) {
  if (E) E->SetAttribute(Name, Value);
}

std::string PageFields::GetElementValue(const HtmlNode* E) {
  if (!E) return {};
  // The checkbox test comes before the input test. Its "1" or "0" reads back through TextToBoolean
  // in SetElementValue.
  if (IsCheckBox(E)) return E->GetChecked() ? "1" : "0";
  // A memo's value is the text the user sees and types, not the text it was
  // loaded with.
  if (E->IsTag("input") || E->IsTag("select") || E->IsTag("button") || E->IsTag("textarea"))
    return E->GetValue();
  // An image field reads back the name it was written with ("ok" for
  // "/builtinimg/ok.gif").
  if (E->IsTag("img")) return ImageName(GetAttr(E, "src", "default"));
  // Every other element, such as a span, div or td, gives its inner text.
  return E->GetInnerText();
}

// Mirrors GetElementValue, so a value written can be read back. For an image, "ok" becomes src
// "/builtinimg/ok.gif", which ImageName turns back into "ok".
void PageFields::SetElementValue(HtmlNode* E, std::string_view Value) {
  if (!E) return;
  if (IsCheckBox(E))
    E->SetChecked(TextToBoolean(Value, false));
  else if (E->IsTag("input") || E->IsTag("select") || E->IsTag("button") || E->IsTag("textarea"))
    E->SetValue(Value);
  else if (E->IsTag("img"))
    E->SetAttribute("src", "/builtinimg/" + std::string(Value) + ".gif");
  else
    E->SetInnerText(Value);
}

std::string PageFields::GetElementKey(const HtmlNode* E) {
  // The key is the first of NYFIELD, NYREF and id that is non-empty after trimming.
  for (std::string_view name : {"NYFIELD", "NYREF", "id"}) {
    std::string key = GetAttr(E, name, "");
    if (!key.empty()) return key;
  }
  return {};
}

// ---------------------------------------------------------- elements by index

HtmlNode* PageFields::ElementAt(std::int32_t Index) { return Page_.ElementAt(Index); }

std::int32_t PageFields::ElementCount() { return Page_.ElementCount(); }

std::int32_t PageFields::GetBodyIndex() { return Page_.IndexOf(Page_.Body()); }

HtmlNode* PageFields::FindElementByTag(std::string_view Tag) {
  // NoValueMarker is treated like an empty tag and matches nothing. Otherwise the first element in
  // index order with that tag is returned.
  if (Tag.empty() || Tag == NoValueMarker) return nullptr;
  for (std::int32_t i = 0; HtmlNode* e = ElementAt(i); ++i)
    if (e->IsTag(Tag)) return e;
  return nullptr;
}

std::int32_t PageFields::ParentIndex(std::int32_t Index) {
  HtmlNode* e = ElementAt(Index);
  return e ? Page_.IndexOf(e->ParentElement()) : -1;
}

std::string PageFields::GetElementAttr(std::int32_t Index, std::string_view Name) {
  HtmlNode* e = ElementAt(Index);
  if (!e) return {};
  // The pseudo-name "." stands for the element's inner text instead of an attribute.
  return Name == "." ? e->GetInnerText() : GetAttr(e, Name, "");
}

void PageFields::SetElementAttr(std::int32_t Index, std::string_view Name, std::string_view Value) {
  HtmlNode* e = ElementAt(Index);
  if (!e) return;
  // NoValueMarker removes the attribute, while an empty Value sets it to an empty string.
  if (Name == ".")
    e->SetInnerText(Value);
  else if (Value == NoValueMarker)
    e->RemoveAttribute(Name);
  else
    e->SetAttribute(Name, Value);
}

// Walks from the element up through its parents and joins each non-empty value with ";", nearest
// first. A td with value "x" inside a tr with value "y" gives "x;y".
std::string PageFields::AttributeChain(std::int32_t Index, std::string_view Name) {
  std::string out;
  for (HtmlNode* e = ElementAt(Index); e; e = e->ParentElement()) {
    std::string v = GetAttr(e, Name, "");
    if (v.empty()) continue;
    if (!out.empty()) out += ';';
    out += v;
  }
  return out;
}

std::int32_t PageFields::FindAttribute(std::string_view Name, std::string_view Value, std::int32_t Bias) {
  std::int32_t n = ElementCount();
  if (n == 0) return -1;
  // Bias is folded into [0, n) even when it is negative: with n=5 and Bias=-2 the start is 3. The
  // scan then wraps around the end, so each element is tried once.
  std::int32_t start = ((Bias % n) + n) % n;
  for (std::int32_t k = 0; k < n; ++k) {
    std::int32_t j = (start + k) % n;
    HtmlNode* e = ElementAt(j);
    if (!e->HasAttribute(Name)) continue;
    // "*" matches any element that has the attribute. Otherwise the values are compared without
    // regard to case.
    if (Value == "*" || AnsiSameText(GetAttr(e, Name, NoValueMarker), Value)) return j;
  }
  return -1;
}

// -------------------------------------------------------------------- modes

bool PageFields::IsEditableElement(const HtmlNode* E) {
  // Only the tags in FieldTags can ever be editable.
  if (!E || !E->IsElement() || !TagInList(E->Tag(), FieldTags)) return false;
  // Walks from the element itself up through its ancestors. The nearest non-empty NYSTOP decides:
  // false makes the element non-editable, while true or unparsable text ends the walk.
  for (const HtmlNode* a = E; a && a->IsElement(); a = a->Parent()) {
    std::string stop = GetAttr(a, "NYSTOP", "");
    if (stop.empty()) continue;
    if (!TextToBoolean(stop, true)) return false;  // the nearest NYSTOP decides
    break;
  }
  // A form control is editable in either mode. Any other field tag needs field mode and a NYFIELD.
  return (FormFields && !GetAttr(E, "NYFIELD", "").empty()) || TagInList(E->Tag(), ControlTags);
}

void PageFields::MarkField(HtmlNode* E, bool Enable) {
  // Only field tags that carry a NYFIELD are marked.
  if (!TagInList(E->Tag(), FieldTags) || GetAttr(E, "NYFIELD", "").empty()) return;
  if (Enable)
    E->SetContentEditable("true");
  else
    E->RemoveAttribute("contentEditable");
  std::string cls = E->GetClassName();
  // The class is replaced only when it is empty or already a "nyfield_" class, so other classes
  // stay. Controls never get one. FocusElement selects all text only in "nyfield_a" elements.
  if ((cls.empty() || cls.starts_with("nyfield_")) && !TagInList(E->Tag(), ControlTags))
    E->SetClassName(Enable ? "nyfield_a" : "nyfield_p");
}

void PageFields::SetFormFields(bool Enable) {
  // Does nothing while the frame is being destroyed or when the mode is unchanged. The new mode is
  // stored after every element has been marked.
  if (Destroying || Enable == FormFields) return;
  for (std::int32_t i = 0; HtmlNode* e = ElementAt(i); ++i) MarkField(e, Enable);
  FormFields = Enable;
}

void PageFields::SetReadOnly(bool Value) {
  if (Value == ReadOnly) return;
  // The body's contentEditable is the opposite of Value. The flag is stored even when there is no
  // body.
  if (HtmlNode* body = Page_.Body()) body->SetContentEditable(Value ? "false" : "true");
  ReadOnly = Value;
}

// In field mode the new elements are made fields before the body takes them:
// the view gets the body with its fields, not a change per field.
std::function<void(HtmlNode*)> PageFields::NewFieldMarker() {
  // Outside field mode an empty function is returned, so the page marks nothing.
  if (!FormFields) return {};
  return [this](HtmlNode* E) { MarkField(E, true); };
}

void PageFields::SetBodyHtml(std::string_view Html) {
  // The cached indices point into the old body, so the cache is cleared before the body is
  // replaced.
  FieldKeyCache.clear();
  if (!Destroying) Page_.SetBodyHtml(Html, NewFieldMarker());
}

void PageFields::SetBodyNodes(std::vector<HtmlNode*> Nodes) {
  FieldKeyCache.clear();
  // While destroying, this call frees the given nodes instead of handing them to the page.
  if (Destroying) {
    for (HtmlNode* n : Nodes) HtmlFreeTree(n);
    return;
  }
  Page_.SetBodyNodes(std::move(Nodes), NewFieldMarker());
}

// ------------------------------------------------------------ fields by name

HtmlNode* PageFields::FindFieldElement(std::string_view Name) {
  if (Name.empty() || Name == NoValueMarker) return nullptr;
  // A cache hit only moves the start of the scan. The element found is still checked against the
  // name.
  auto cached = FieldKeyCache.find(AnsiUpperCase(Name));
  if (cached != FieldKeyCache.end()) LastFieldIndex = cached->second;
  std::int32_t n = ElementCount();
  // The scan starts at the last match, wrapped into range, so repeated lookups of nearby fields
  // are short.
  std::int32_t from = n > 0 ? ((LastFieldIndex % n) + n) % n : 0;
  for (std::int32_t k = 0; k < n; ++k) {
    std::int32_t j = (from + k) % n;
    HtmlNode* e = ElementAt(j);
    if (!e) break;
    if (!TagInList(e->Tag(), FieldTags)) continue;
    std::string key = GetElementKey(e);
    if (key.empty()) continue;
    // Keys starting with "_" are not cached. try_emplace keeps the first index seen for each key.
    if (key[0] != '_') FieldKeyCache.try_emplace(AnsiUpperCase(key), j);
    // A match by key or by NYREF counts only when the element also has a NYFIELD. An element keyed
    // by id alone is cached but never returned.
    if ((AnsiSameText(key, Name) || AnsiSameText(GetAttr(e, "NYREF", ""), Name)) && !GetAttr(e, "NYFIELD", "").empty()) {
      LastFieldIndex = j;
      return e;
    }
  }
  return nullptr;
}

// When no field matches, the null element reads as "", and SetFieldValue writes nothing.
std::string PageFields::GetFieldValue(std::string_view Name) { return GetElementValue(FindFieldElement(Name)); }

void PageFields::SetFieldValue(std::string_view Name, std::string_view Value) {
  SetElementValue(FindFieldElement(Name), Value);
}

void PageFields::Assign(TStrings* Source) {
  if (!Source) return;
  for (std::int32_t i = 0; i < Source->GetCount(); ++i) {
    std::string line = Source->Get(i);
    std::size_t eq = line.find('=');
    // Lines with no "=" or with an empty name are skipped. The value is everything after the first
    // "=", so "a=b=c" sets field a to "b=c".
    if (eq == std::string::npos || eq == 0) continue;
    SetFieldValue(std::string_view(line).substr(0, eq), std::string_view(line).substr(eq + 1));
  }
}

void PageFields::AssignTo(TStrings* Dest) {
  if (!Dest) return;
  for (std::int32_t i = 0; HtmlNode* e = ElementAt(i); ++i) {
    if (!TagInList(e->Tag(), FieldTags)) continue;
    std::string key = GetElementKey(e);
    if (!key.empty()) Dest->SetValue(key, GetElementValue(e));
  }
}

std::int32_t PageFields::IndexOfField(std::string_view Id) { return Page_.IndexOf(FindFieldElement(Id)); }

// The comparison here is exact and case-sensitive, unlike FindFieldElement.
std::int32_t PageFields::IndexOfRef(std::string_view Ref) {
  if (Ref.empty()) return -1;
  for (std::int32_t i = 0; HtmlNode* e = ElementAt(i); ++i)
    if (GetAttr(e, "NYREF", "") == Ref) return i;
  return -1;
}

std::string PageFields::FieldNameAt(std::int32_t Index) { return GetAttr(ElementAt(Index), "NYFIELD", ""); }

std::string PageFields::GetEventRef() {
  // While an event is being dispatched, its source's nyRef is used. Otherwise the active field's
  // nyRef is used, or "" when there is none.
  if (HtmlNode* source = Page_.NodeOf(EventSource)) return GetAttr(source, "nyRef", "");
  return GetAttr(GetActiveField(), "nyRef", "");
}

// ------------------------------------------------------------------- focus

HtmlNode* PageFields::GetActiveField() {
  HtmlNode* e = View_ ? Page_.NodeOf(View_->ActiveElement()) : nullptr;
  // The view's active element counts only if IsEditableElement accepts it.
  return IsEditableElement(e) ? e : nullptr;
}

std::string PageFields::GetActiveFieldName() { return GetAttr(GetActiveField(), "NYFIELD", ""); }

void PageFields::SelectField(std::string_view Target) {
  std::string_view name = Target, action;
  // "name!action" is split at the first "!". The action runs whether or not the focus succeeded.
  std::size_t bang = Target.find('!');
  if (bang != std::string_view::npos) {
    name = Target.substr(0, bang);
    action = Target.substr(bang + 1);
  }
  FocusFieldElement(FindFieldElement(name));
  // DoFieldSelect is called when no active element with a NYFIELD results from the focus.
  if (GetActiveFieldName().empty() && DoFieldSelect) DoFieldSelect();
  if (!action.empty() && OnRunAction) OnRunAction(std::string(action));
}

void PageFields::FocusFieldElement(HtmlNode* E) {
  HtmlNode* body = Page_.Body();
  // Only an element whose ReadyState is "complete" gets focus. Anything else, including null,
  // focuses the body and scrolls to the top.
  if (E && E->ReadyState() == "complete") {
    if (View_) View_->FocusElement(E->GetHandle());
    // After focus goes to the view by handle, the node may be gone from the page. In that case the
    // selection step is skipped.
    if (Page_.IndexOf(E) < 0) return;
    FocusElement(E);
    if (E == body) ScrollTo({0, 0});
  } else {
    if (View_ && body) View_->FocusElement(body->GetHandle());
    ScrollTo({0, 0});
  }
}

void PageFields::FocusElement(HtmlNode* E) {
  if (Destroying || !View_) return;
  // A button takes focus but is not selected. A null element or the body clears the selection.
  if (View_->CanFocus()) View_->TakeFocus();
  if (E && E != Page_.Body()) {
    if (!E->IsTag("button")) View_->SelectElement(E->GetHandle());
    if (!GetAttr(E, "NYFIELD", "").empty() && !E->IsTag("select") && E->GetClassName() == "nyfield_a" && !IsCheckBox(E))
      View_->SelectAll();
  } else {
    View_->ClearSelection();
  }
}

bool PageFields::IsSelectableIndex(std::int32_t Index) {
  HtmlNode* e = ElementAt(Index);
  return e && IsEditableElement(e);
}

// With IncludeSelf the start index itself is the first candidate. An unknown Id starts from 0, and
// with IncludeSelf that becomes -1 and then 0, which ends the search empty.
std::string PageFields::NextSelectableOf(std::string_view Id, bool IncludeSelf) {
  std::int32_t n = ElementCount();
  std::int32_t s = IndexOfField(Id);
  if (s < 0) s = 0;
  if (s >= n) return {};
  if (IncludeSelf) --s;
  for (std::int32_t k = 0; k < n; ++k) {
    s = (s + 1) % n;
    // With n=10 and a start of 7, the indices 8 and 9 are tried, then 0 ends the search. Index 0
    // itself is never tried.
    if (s == 0) return {};  // never past the end
    if (IsSelectableIndex(s)) return FieldNameAt(s);
  }
  return {};
}

std::string PageFields::NextSelectableOfRef(std::string_view Ref, bool IncludeSelf) {
  std::int32_t n = ElementCount();
  std::int32_t s = IndexOfRef(Ref);
  if (s < 0) s = 0;
  if (s >= n) return {};
  if (IncludeSelf) --s;
  for (std::int32_t k = 0; k < n; ++k) {
    s = (s + 1) % n;
    if (s == 0) return {};
    if (!IsSelectableIndex(s)) continue;
    std::string candidate = GetAttr(ElementAt(s), "NYREF", "");
    // Without IncludeSelf, elements that share the starting ref are passed over. A selectable
    // element without NYREF returns "".
    if (candidate != Ref || IncludeSelf) return candidate;
  }
  return {};
}

std::string PageFields::PriorSelectableOf(std::string_view Id) {
  std::int32_t n = ElementCount();
  std::int32_t s = IndexOfField(Id);
  // An unknown Id starts at n, so index n-1 is tried first. As in NextSelectableOf, reaching index
  // 0 ends the search.
  if (s < 0)
    s = n;
  else if (s >= n)
    return {};
  for (std::int32_t k = 0; k < n; ++k) {
    s = (s + n - 1) % n;
    if (s == 0) return {};  // never past the start
    if (IsSelectableIndex(s)) return FieldNameAt(s);
  }
  return {};
}

// ------------------------------------------------- scrolling and geometry

std::int32_t PageFields::OffsetTop(HtmlNode* E) { return View_ ? View_->ElementBox(E->GetHandle()).Top : 0; }

bool PageFields::ScrollToAttribute(std::string_view Tag, std::string_view Name, std::string_view Values,
                                   std::int32_t Bias) {
  // The waiting selection is cleared first. Values are ";"-separated, tried in order and trimmed,
  // and empty ones are skipped. The first element matching the earliest value wins, and Bias is
  // added to its top.
  SelectedFieldId = NoValueMarker;
  std::string rest(Values);
  while (!rest.empty()) {
    std::size_t semi = rest.find(';');
    std::string value = Trimmed(std::string_view(rest).substr(0, semi));
    rest = semi == std::string::npos ? std::string() : rest.substr(semi + 1);
    if (value.empty()) continue;
    for (std::int32_t i = 0; HtmlNode* e = ElementAt(i); ++i) {
      if (Tag != "*" && !e->IsTag(Tag)) continue;
      if (!AnsiSameText(GetAttr(e, Name, NoValueMarker), value)) continue;
      ScrollTo({0, Bias + OffsetTop(e)});
      // The result is whether the view could select text in the matched element.
      return View_ && View_->SelectText(e->GetHandle(), 0, 1);
    }
  }
  return false;
}

void PageFields::ScrollToElement(std::int32_t Index) {
  HtmlNode* e = ElementAt(Index);
  // Index 0, or an index with no element, scrolls to the top.
  if (Index == 0 || !e) {
    ScrollTo({0, 0});
    return;
  }
  // The scroll position is the element's top minus 14, clamped at 0. The body is only scrolled and
  // gets no caret.
  std::int32_t y = OffsetTop(e) - 14;
  if (y <= 0) y = 0;
  if (e == Page_.Body()) {
    ScrollTo({0, y});
    return;
  }
  ScrollTo({0, y});
  // The caret goes just after the element's text.
  if (View_) View_->SelectText(e->GetHandle(), static_cast<std::int32_t>(e->GetInnerText().size()), 1);
}

void PageFields::ScrollElementIntoView(std::int32_t Index, bool AlignTop) {
  HtmlNode* e = ElementAt(Index);
  if (e && Page_.Body() && View_) View_->ScrollIntoView(e->GetHandle(), AlignTop);
}

PagePoint PageFields::GetScrollPos() { return View_ ? View_->ScrollPos() : PagePoint{}; }

void PageFields::ScrollTo(PagePoint P) {
  if (View_) View_->ScrollTo(P);
}

PageRect PageFields::ElementRect(std::int32_t Index) {
  HtmlNode* e = ElementAt(Index);
  if (!e || !View_) return {};
  PageRect box = View_->ElementBox(e->GetHandle());
  PagePoint scroll = GetScrollPos();
  // The box minus the scroll offset gives client coordinates, which are then turned into screen
  // coordinates. With a box top of 500 and a scroll of 300, the client top is 200. Width and
  // height are kept.
  PagePoint p = View_->ClientToScreen({box.Left - scroll.X, box.Top - scroll.Y});
  return {p.X, p.Y, p.X + (box.Right - box.Left), p.Y + (box.Bottom - box.Top)};
}

std::int32_t PageFields::ElementIndexAt(PagePoint P) {
  if (!View_) return -1;
  return Page_.IndexOf(Page_.NodeOf(View_->ElementAtPoint(P)));
}

std::int32_t PageFields::MouseElementIndex() {
  // When CursorPos is missing or yields no point, the result is -1.
  std::optional<PagePoint> p = CursorPos ? CursorPos() : std::nullopt;
  return p ? ElementIndexAt(*p) : -1;
}

std::string PageFields::GetSelectedText() {
  // Only a selection of type "text" yields its text.
  if (!View_ || !AnsiSameText(View_->SelectionType(), "text")) return {};
  return View_->SelectedText();
}

// ------------------------------------------------------------------ toggles

bool PageFields::ToggleHandle() {
  HtmlNode* source = Page_.NodeOf(EventSource);
  HtmlNode* parent = source ? source->ParentElement() : nullptr;
  // The parts are the element children of the source's parent, including the source itself. The
  // call returns true even when there is nothing to toggle.
  if (!parent) return true;
  // The callbacks may change the page: hold the parts by handle.
  std::vector<Handle> parts;
  for (HtmlNode* c : parent->Children())
    if (c->IsElement()) parts.push_back(c->GetHandle());
  for (Handle h : parts) {
    HtmlNode* c = Page_.NodeOf(h);
    // A part removed by an earlier callback is skipped. Classes other than "nyhidden" and
    // "nyvisible" are left as they are.
    if (!c) continue;
    std::string cls = c->GetClassName();
    if (AnsiSameText(cls, "nyhidden")) {
      c->SetClassName("nyvisible");
      if (OnHandleExpand) OnHandleExpand();
    } else if (AnsiSameText(cls, "nyvisible")) {
      c->SetClassName("nyhidden");
      if (OnHandleCollapse) OnHandleCollapse();
    }
  }
  return true;
}

bool PageFields::ToggleSelect() {
  HtmlNode* source = Page_.NodeOf(EventSource);
  if (!source) return true;
  // Flips between checked="true" and notchecked="true". Only an old checked value of "true" (any
  // case) turns into notchecked, and the call always returns true.
  std::string old = GetAttr(source, "checked", "");
  source->RemoveAttribute("checked");
  source->RemoveAttribute("notchecked");
  source->SetAttribute(AnsiSameText(old, "true") ? "notchecked" : "checked", "true");
  return true;
}

}  // namespace ny
