/*
 * Implements the page model: nodes store UTF-8 text and attributes, and the public accessors
 * convert to and from Windows-1250 at the boundary, passing pure-ASCII text through unchanged.
 * Every change to a node goes through HtmlPage::Changed, which numbers it and hands a PagePatch to
 * OnPatch only when the node hangs under the document. The page keeps a pre-order element index
 * that is rebuilt lazily after StructureChanged, or patched in place by ReplaceChildren while it
 * is current. Each node records its index and the index generation it belongs to, so a node that
 * has left the page answers -1.
 */
#include "platform/html/HtmlPage.h"

#include <algorithm>

#include "platform/text/Cp1250.h"
#include "platform/html/HtmlPageText.h"

namespace ny {

namespace {
const int kHtmlNodeKind = 0;

// ASCII bytes are the same in Windows-1250 and UTF-8, so text that passes this test needs no
// conversion; empty text passes.
bool IsAscii(std::string_view S) {
  for (unsigned char c : S)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

// Converts Windows-1250 input to the UTF-8 that nodes store.
std::string HtmlToPageText(std::string_view Cp1250) {
  return IsAscii(Cp1250) ? std::string(Cp1250) : Cp1250ToUtf8(Cp1250);
}

// Converts stored UTF-8 back to Windows-1250 for callers.
std::string HtmlFromPageText(std::string_view Utf8) {
  return IsAscii(Utf8) ? std::string(Utf8) : Utf8ToCp1250(Utf8);
}

// Compares names without regard to case. ASCII bytes fold only letters; the first differing
// non-ASCII byte makes it convert both whole strings to Windows-1250 and compare them with
// AnsiSameText. Different byte lengths fail at once.
bool HtmlSameName(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t i = 0; i < A.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(A[i]), b = static_cast<unsigned char>(B[i]);
    if (a == b) continue;
    if (a < 0x80 && b < 0x80) {
      // Setting bit 0x20 maps 'A' (0x41) onto 'a' (0x61). The range check rejects pairs such as
      // '[' (0x5B) and '{' (0x7B), which also differ only in that bit.
      if ((a | 0x20) != (b | 0x20) || (a | 0x20) < 'a' || (a | 0x20) > 'z') return false;
    } else {
      return AnsiSameText(HtmlFromPageText(A), HtmlFromPageText(B));
    }
  }
  return true;
}

// ------------------------------------------------------------------ nodes

HtmlNode::~HtmlNode() { HandleRelease(Handle_); }

// Uses an explicit stack, so deep trees cannot overflow the call stack. Each child list is moved
// onto the stack and cleared before its node is deleted, so this loop frees every node once.
// ReplaceChildren uses the element count to know how many index slots the old subtrees held.
std::size_t HtmlFreeTree(HtmlNode* Root) {
  if (!Root) return 0;
  std::size_t elements = 0;
  std::vector<HtmlNode*> pending{Root};
  while (!pending.empty()) {
    HtmlNode* n = pending.back();
    pending.pop_back();
    pending.insert(pending.end(), n->Children_.begin(), n->Children_.end());
    n->Children_.clear();
    if (n->IsElement()) ++elements;
    delete n;
  }
  return elements;
}

HtmlNode* HtmlNode::ParentElement() const {
  return Parent_ && Parent_->IsElement() ? Parent_ : nullptr;
}

// Made on first request; the kind tag's address lets NodeOf accept only handles made here. The
// destructor releases the handle.
Handle HtmlNode::GetHandle() {
  if (Handle_ == kNilHandle) Handle_ = HandleAlloc(this, &kHtmlNodeKind);
  return Handle_;
}

// Upper-cases ASCII letters only, so "div" becomes "DIV" and non-ASCII letters stay as they are.
std::string HtmlNode::NodeName() const {
  switch (Kind_) {
    case HtmlNodeKind::Document: return "#document";
    case HtmlNodeKind::Text: return "#text";
    case HtmlNodeKind::Comment: return "#comment";
    case HtmlNodeKind::Element: break;
  }
  std::string name = Tag_;
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

// The argument is converted to UTF-8 unless it is ASCII, then compared with Tag_; non-elements
// always answer false.
bool HtmlNode::IsTag(std::string_view TagCp1250) const {
  return IsElement() && HtmlSameName(Tag_, IsAscii(TagCp1250) ? std::string(TagCp1250) : HtmlToPageText(TagCp1250));
}

const HtmlAttr* HtmlNode::FindAttr(std::string_view NameUtf8) const {
  for (const HtmlAttr& a : Attrs_)
    if (HtmlSameName(a.Name, NameUtf8)) return &a;
  return nullptr;
}

HtmlAttr* HtmlNode::FindAttr(std::string_view NameUtf8) {
  // The mutable overload reuses the const search.
  return const_cast<HtmlAttr*>(static_cast<const HtmlNode*>(this)->FindAttr(NameUtf8));
}

bool HtmlNode::HasAttribute(std::string_view Name) const {
  // The converted temporary lives until the end of the full expression, so the view stays valid
  // during FindAttr.
  return FindAttr(IsAscii(Name) ? Name : std::string_view(HtmlToPageText(Name))) != nullptr;
}

std::string HtmlNode::GetAttribute(std::string_view Name, std::string_view Default) const {
  const HtmlAttr* a = FindAttr(IsAscii(Name) ? Name : std::string_view(HtmlToPageText(Name)));
  return a ? HtmlFromPageText(a->Value) : std::string(Default);
}

// Ignored for non-elements and empty names. An existing attribute keeps its stored spelling, while
// a new one gets ASCII letters lowered. The patch carries the stored name and the new value.
void HtmlNode::SetAttributeUtf8(std::string_view NameUtf8, std::string ValueUtf8) {
  if (!IsElement() || NameUtf8.empty()) return;
  HtmlAttr* a = FindAttr(NameUtf8);
  if (!a) {
    std::string name(NameUtf8);
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    Attrs_.push_back({std::move(name), {}});
    a = &Attrs_.back();
  }
  a->Value = std::move(ValueUtf8);
  Page_->Changed(PagePatch::SetAttribute, this, a->Name, a->Value);
}

void HtmlNode::SetAttribute(std::string_view Name, std::string_view Value) {
  SetAttributeUtf8(HtmlToPageText(Name), HtmlToPageText(Value));
}

void HtmlNode::RemoveAttribute(std::string_view Name) {
  std::string name = HtmlToPageText(Name);
  auto it = std::find_if(Attrs_.begin(), Attrs_.end(), [&](const HtmlAttr& a) { return HtmlSameName(a.Name, name); });
  if (it == Attrs_.end()) return;
  // The name is moved out before the erase so that the patch can still carry it.
  std::string removed = std::move(it->Name);
  Attrs_.erase(it);
  Page_->Changed(PagePatch::RemoveAttribute, this, std::move(removed));
}

// ------------------------------------------------------------- properties

namespace {

// Collects options in document order: children are pushed in reverse so that the leftmost is
// popped first. It does not descend into an option.
void CollectOptions(HtmlNode* Select, std::vector<HtmlNode*>& Out) {
  std::vector<HtmlNode*> pending(Select->Children().rbegin(), Select->Children().rend());
  while (!pending.empty()) {
    HtmlNode* n = pending.back();
    pending.pop_back();
    if (!n->IsElement()) continue;
    if (n->Tag() == "option") {
      Out.push_back(n);
      continue;
    }
    pending.insert(pending.end(), n->Children().rbegin(), n->Children().rend());
  }
}

// Joins the text descendants in document order; comment data is left out.
std::string TextContent(const HtmlNode* N) {
  std::string out;
  std::vector<const HtmlNode*> pending{N};
  while (!pending.empty()) {
    const HtmlNode* n = pending.back();
    pending.pop_back();
    if (n->Kind() == HtmlNodeKind::Text) out += n->Data();
    pending.insert(pending.end(), n->Children().rbegin(), n->Children().rend());
  }
  return out;
}

// Trims and collapses blank runs: "  a \n b  " becomes "a b". A pending blank is written only
// before a later character, and never at the start because out is still empty.
std::string CollapseBlanks(std::string_view S) {
  std::string out;
  bool blank = false;
  for (char c : S) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// An exact "value" attribute wins; otherwise the option's collapsed text is used.
std::string OptionValueUtf8(const HtmlNode* Option) {
  for (const HtmlAttr& a : Option->Attributes())
    if (a.Name == "value") return a.Value;
  return CollapseBlanks(TextContent(Option));
}

}  // namespace

std::string HtmlNode::GetValue() const {
  if (!IsElement()) return {};
  if (Tag_ == "input") {
    // A value set since load lives in Data_, not in the attribute.
    if (ValueDirty_) return HtmlFromPageText(Data_);
    const HtmlAttr* a = FindAttr("value");
    if (a) return HtmlFromPageText(a->Value);
    std::string type = GetAttribute("type");
    // A checkbox or radio button without a value attribute reads "on".
    return AnsiSameText(type, "checkbox") || AnsiSameText(type, "radio") ? "on" : "";
  }
  if (Tag_ == "textarea") return HtmlFromPageText(ValueDirty_ ? Data_ : TextContent(this));
  if (Tag_ == "option") return HtmlFromPageText(OptionValueUtf8(this));
  if (Tag_ == "button") return GetAttribute("value");
  if (Tag_ == "select") {
    std::vector<HtmlNode*> options;
    CollectOptions(const_cast<HtmlNode*>(this), options);
    const HtmlNode* chosen = nullptr;
    // Once any option has its Checked_ set, only Checked_ counts for every option and the
    // "selected" attributes are ignored.
    bool dirty = std::any_of(options.begin(), options.end(), [](HtmlNode* o) { return o->Checked_ >= 0; });
    for (HtmlNode* o : options) {
      bool selected = dirty ? o->Checked_ == 1 : o->FindAttr("selected") != nullptr;
      if (selected) chosen = o;  // the last selected one wins
    }
    // A single select with nothing selected falls back to its first option, so options "a","b"
    // read "a". A multiple select reads "".
    if (!chosen && !dirty && !options.empty() && !HasAttribute("multiple")) chosen = options.front();
    return chosen ? HtmlFromPageText(OptionValueUtf8(chosen)) : std::string();
  }
  return {};
}

void HtmlNode::SetValue(std::string_view Value) {
  if (!IsElement()) return;
  // Stores the converted value in Data_ and marks it dirty, so GetValue reads it from then on.
  if (Tag_ == "input" || Tag_ == "textarea") {
    Data_ = HtmlToPageText(Value);
    ValueDirty_ = true;
    Page_->Changed(PagePatch::SetProperty, this, "value", Data_);
  } else if (Tag_ == "select") {
    std::vector<HtmlNode*> options;
    CollectOptions(this, options);
    std::string value = HtmlToPageText(Value);
    bool found = false;
    for (HtmlNode* o : options) {
      // Only the first match is selected: for values "x","y","x", setting "x" marks the first
      // option 1 and the others 0. With no match all are 0, so GetValue answers "".
      bool match = !found && OptionValueUtf8(o) == value;
      found = found || match;
      o->Checked_ = match ? 1 : 0;
    }
    Page_->Changed(PagePatch::SetProperty, this, "value", found ? value : std::string());
  } else if (Tag_ == "button" || Tag_ == "option") {
    SetAttribute("value", Value);
  }
}

bool HtmlNode::GetChecked() const {
  if (!IsElement()) return false;
  if (Checked_ >= 0) return Checked_ == 1;
  // An option reads "selected" rather than "checked" until a state is set.
  return FindAttr(Tag_ == "option" ? "selected" : "checked") != nullptr;
}

void HtmlNode::SetChecked(bool Value) {
  if (!IsElement()) return;
  Checked_ = Value ? 1 : 0;
  // Applies to any element and reports "true" or "false" as a property.
  Page_->Changed(PagePatch::SetProperty, this, "checked", Value ? "true" : "false");
}

std::string HtmlNode::GetContentEditable() const {
  const HtmlAttr* a = FindAttr("contenteditable");
  if (!a) return "inherit";
  // A present but empty attribute reads "true".
  return a->Value.empty() ? "true" : HtmlFromPageText(a->Value);
}

void HtmlNode::SetContentEditable(std::string_view Value) {
  // "inherit" removes the attribute; any other value is stored lower-cased.
  if (AnsiSameText(Value, "inherit"))
    RemoveAttribute("contenteditable");
  else
    SetAttribute("contenteditable", AnsiLowerCase(Value));
}

namespace {

std::string_view TrimView(std::string_view S) {
  // Every byte up to ' ' counts as blank, control characters included.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!S.empty() && blank(S.front())) S.remove_prefix(1);
  while (!S.empty() && blank(S.back())) S.remove_suffix(1);
  return S;
}

// The declarations of an inline style as name/value pairs.
std::vector<std::pair<std::string, std::string>> ParseStyle(std::string_view Style) {
  // Declarations without ':' or with an empty name are dropped; a value may be empty. "color: red;
  // ;x" yields only ("color","red").
  std::vector<std::pair<std::string, std::string>> out;
  while (!Style.empty()) {
    std::size_t end = Style.find(';');
    std::string_view decl = Style.substr(0, end);
    // With no ';' left, substr(0, npos) took the whole rest, and the loop ends.
    Style = end == std::string_view::npos ? std::string_view() : Style.substr(end + 1);
    std::size_t colon = decl.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = TrimView(decl.substr(0, colon));
    if (!name.empty()) out.emplace_back(std::string(name), std::string(TrimView(decl.substr(colon + 1))));
  }
  return out;
}

}  // namespace

std::string HtmlNode::GetStyle(std::string_view Property) const {
  const HtmlAttr* a = FindAttr("style");
  if (!a) return {};
  for (auto& [name, value] : ParseStyle(a->Value))
    if (HtmlSameName(name, Property)) return HtmlFromPageText(value);
  return {};
}

void HtmlNode::SetStyle(std::string_view Property, std::string_view Value) {
  const HtmlAttr* a = FindAttr("style");
  // The whole attribute is rebuilt from the parsed list, so dropped declarations vanish and
  // spacing is normalised. For example, "color:red;width:1px" with color set to "" becomes "width:
  // 1px".
  auto decls = ParseStyle(a ? std::string_view(a->Value) : std::string_view());
  std::string value = HtmlToPageText(Value);
  auto it = std::find_if(decls.begin(), decls.end(), [&](auto& d) { return HtmlSameName(d.first, Property); });
  if (value.empty()) {
    // Clearing a property that is not there leaves the attribute untouched.
    if (it == decls.end()) return;
    decls.erase(it);
  } else if (it != decls.end()) {
    it->second = value;
  } else {
    // A new property is appended in lower case.
    decls.emplace_back(AnsiLowerCase(Property), value);
  }
  std::string text;
  for (auto& [name, v] : decls) {
    if (!text.empty()) text += "; ";
    text += name + ": " + v;
  }
  SetAttributeUtf8("style", std::move(text));
}

namespace {

// The elements of the subtrees in pre-order.
void CollectElements(const std::vector<HtmlNode*>& Roots, std::vector<HtmlNode*>& Out) {
  // Pre-order over several roots. A non-element is skipped together with anything below it.
  std::vector<HtmlNode*> pending(Roots.rbegin(), Roots.rend());
  while (!pending.empty()) {
    HtmlNode* n = pending.back();
    pending.pop_back();
    if (!n->IsElement()) continue;
    Out.push_back(n);
    pending.insert(pending.end(), n->Children().rbegin(), n->Children().rend());
  }
}

}  // namespace

void HtmlNode::ReplaceChildren(std::vector<HtmlNode*> NewChildren) {
  for (HtmlNode* c : NewChildren) c->Parent_ = this;
  HtmlPage* page = Page_;
  // Patching is possible only while the index is current and this node's own entry belongs to its
  // generation; otherwise the index is marked stale.
  const bool patch = page->IndexValid_ && Index_ >= 0 && IndexGeneration_ == page->IndexGeneration_;
  // The old children go first; freeing them counts their elements, which
  // stand in the index right after this one.
  std::vector<HtmlNode*> old;
  // The swap empties Children_ before the old subtrees are freed.
  old.swap(Children_);
  std::size_t gone = 0;
  for (HtmlNode* c : old) gone += HtmlFreeTree(c);
  Children_ = std::move(NewChildren);
  // A current element index is patched in place rather than made again, so
  // that writing field after field costs no walk over the whole page.
  if (patch) {
    std::vector<HtmlNode*> added;
    CollectElements(Children_, added);
    auto& all = page->Elements_;
    auto from = all.begin() + Index_ + 1;
    // Equal counts overwrite the same slots. Otherwise erase and insert shift the tail: at index 5
    // with 3 old and 2 new elements, slots 6..8 go, the new ones take 6..7, and the old slot 9
    // moves to 8.
    if (gone == added.size()) {
      std::copy(added.begin(), added.end(), from);
    } else {
      from = all.erase(from, from + static_cast<std::ptrdiff_t>(gone));
      all.insert(from, added.begin(), added.end());
    }
    // After a shift, every later entry needs renumbering up to the end.
    std::size_t end = gone == added.size() ? Index_ + 1 + added.size() : all.size();
    for (std::size_t i = Index_ + 1; i < end; ++i) {
      all[i]->Index_ = static_cast<std::int32_t>(i);
      all[i]->IndexGeneration_ = page->IndexGeneration_;
    }
  } else {
    page->StructureChanged();
  }
  // Carries no name; the view reads the new children from the page.
  page->Changed(PagePatch::ReplaceChildren, this);
}

// ------------------------------------------------------------------- page

HtmlPage::HtmlPage() { LoadHtmlUtf8({}); }

HtmlPage::~HtmlPage() { HtmlFreeTree(Document_); }

void HtmlPage::LoadHtml(std::string_view Html) { LoadHtmlUtf8(Cp1250ToUtf8(Html)); }

void HtmlPage::LoadHtmlUtf8(std::string_view Html) {
  HtmlNode* doc = HtmlParseDocument(this, Html);
  // The new tree is built before the old one is freed, then the index is marked stale.
  HtmlFreeTree(Document_);
  Document_ = doc;
  StructureChanged();
  Changed(PagePatch::NewDocument, Document_);
}

// The first element child of the document node; other nodes before it are skipped.
HtmlNode* HtmlPage::DocumentElement() const {
  for (HtmlNode* c : Document_->Children())
    if (c->IsElement()) return c;
  return nullptr;
}

HtmlNode* HtmlPage::Head() const {
  if (HtmlNode* root = DocumentElement())
    for (HtmlNode* c : root->Children())
      if (c->Tag() == "head") return c;
  return nullptr;
}

HtmlNode* HtmlPage::Body() const {
  if (HtmlNode* root = DocumentElement())
    for (HtmlNode* c : root->Children())
      if (c->Tag() == "body" || c->Tag() == "frameset") return c;
  return nullptr;
}

void HtmlPage::RebuildIndex() {
  // Nodes that left the page keep an index of an older generation.
  ++IndexGeneration_;
  Elements_.clear();
  std::vector<HtmlNode*> pending(Document_->Children_.rbegin(), Document_->Children_.rend());
  while (!pending.empty()) {
    HtmlNode* n = pending.back();
    pending.pop_back();
    if (!n->IsElement()) continue;
    n->Index_ = static_cast<std::int32_t>(Elements_.size());
    n->IndexGeneration_ = IndexGeneration_;
    Elements_.push_back(n);
    pending.insert(pending.end(), n->Children_.rbegin(), n->Children_.rend());
  }
  IndexValid_ = true;
}

std::int32_t HtmlPage::ElementCount() {
  if (!IndexValid_) RebuildIndex();
  return static_cast<std::int32_t>(Elements_.size());
}

HtmlNode* HtmlPage::ElementAt(std::int32_t Index) {
  if (!IndexValid_) RebuildIndex();
  // Out of range answers nullptr, which ends the scan in ElementById.
  return Index >= 0 && Index < static_cast<std::int32_t>(Elements_.size()) ? Elements_[Index] : nullptr;
}

std::int32_t HtmlPage::IndexOf(const HtmlNode* Element) {
  if (!Element || Element->Page_ != this || !Element->IsElement()) return -1;
  if (!IndexValid_) RebuildIndex();
  // A detached node keeps an older generation and so answers -1.
  return Element->IndexGeneration_ == IndexGeneration_ ? Element->Index_ : -1;
}

HtmlNode* HtmlPage::ElementById(std::string_view Id) {
  std::string id = HtmlToPageText(Id);
  // A linear scan in index order compares bytes exactly after conversion; the first match wins.
  for (std::int32_t i = 0; HtmlNode* e = ElementAt(i); ++i) {
    const HtmlAttr* a = e->FindAttr("id");
    if (a && a->Value == id) return e;
  }
  return nullptr;
}

HtmlNode* HtmlPage::NodeOf(Handle H) const {
  auto* n = static_cast<HtmlNode*>(HandleResolve(H, &kHtmlNodeKind));
  // Handles of another kind or another page resolve to nullptr.
  return n && n->Page_ == this ? n : nullptr;
}

std::string HtmlPage::GetBodyHtml() const {
  HtmlNode* body = Body();
  return body ? body->GetInnerHtml() : std::string();
}

void HtmlPage::SetBodyHtml(std::string_view Html, const std::function<void(HtmlNode*)>& Prepare) {
  HtmlNode* body = Body();
  if (!body) return;
  // Parsed as a fragment in the body's tag context; a page without a body is left alone.
  SetBodyNodes(HtmlParseFragment(this, body->Tag_, HtmlToPageText(Html)), Prepare);
}

void HtmlPage::SetBodyNodes(std::vector<HtmlNode*> Nodes, const std::function<void(HtmlNode*)>& Prepare) {
  HtmlNode* body = Body();
  if (!body) {
    for (HtmlNode* n : Nodes) HtmlFreeTree(n);
    return;
  }
  // Prepare runs before the nodes are attached, so Changed finds them outside the document and
  // sends no patch.
  if (Prepare) {
    std::vector<HtmlNode*> elements;
    CollectElements(Nodes, elements);
    for (HtmlNode* e : elements) Prepare(e);
  }
  body->ReplaceChildren(std::move(Nodes));
}

void HtmlPage::Changed(PagePatch::Kind What, HtmlNode* Target, std::string Name, std::string Value) {
  // A node that is not in the page (yet) shows nothing to change.
  if (Target) {
    const HtmlNode* top = Target;
    while (top->Parent_) top = top->Parent_;
    if (top != Document_) return;
  }
  // The serial advances even without a listener, so it counts every change made inside the page.
  ++PatchSerial_;
  if (!OnPatch) return;
  PagePatch p;
  p.Serial = PatchSerial_;
  p.What = What;
  // Makes the target's handle on demand, so every node named in a patch has one.
  p.Target = Target ? Target->GetHandle() : kNilHandle;
  p.Name = std::move(Name);
  p.Value = std::move(Value);
  OnPatch(p);
}

}  // namespace ny
