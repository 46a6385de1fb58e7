/*
 * A display-less page view for tests that follows the page through its patches and answers
 * geometry from its own layout. Any patch or ShowPage marks the layout stale, and the next
 * geometry query rebuilds it from the model. Focus and selection are plain handles and offsets
 * kept here and checked against the page when read. The User* methods act as the user: each raises
 * events at the sink through Fire, which answers true without a sink, and edits the model only
 * when the answer allows it.
 */
#include "platform/html/PageViewHeadless.h"

#include <algorithm>

#include "platform/text/Cp1250.h"

namespace ny {

namespace {

// An element that takes no room is skipped with its whole subtree, since Layout never enters it.
// Tag names are compared exactly; the class and display checks ignore case.
bool TakesNoRoom(const HtmlNode* E) {
  static constexpr std::string_view kTags[] = {"head", "script", "style", "title", "template", "noscript"};
  for (auto t : kTags)
    if (E->Tag() == t) return true;
  return AnsiSameText(E->GetClassName(), "nyhidden") || AnsiSameText(E->GetStyle("display"), "none");
}

// Text counts only when it has a byte above space, so whitespace-only text gives no line; bytes of
// 0x80 and above count through the unsigned cast.
bool HasOwnLine(const HtmlNode* E) {
  static constexpr std::string_view kTags[] = {"input", "select", "textarea", "button", "img", "br", "hr"};
  for (auto t : kTags)
    if (E->Tag() == t) return true;
  for (const HtmlNode* c : E->Children())
    if (c->Kind() == HtmlNodeKind::Text)
      for (char ch : c->Data())
        if (static_cast<unsigned char>(ch) > ' ') return true;
  return false;
}

// Half-open on both axes, so a box whose Top equals its Bottom, with no line of its own or below
// it, never holds a point.
bool Contains(const PageRect& R, PagePoint P) {
  return P.X >= R.Left && P.X < R.Right && P.Y >= R.Top && P.Y < R.Bottom;
}

}  // namespace

HeadlessPageView::HeadlessPageView(std::int32_t Width, std::int32_t Height) : Width_(Width), Height_(Height) {}

// Detaching clears the page's OnPatch, so a page that outlives the view no longer calls into it.
HeadlessPageView::~HeadlessPageView() { ShowPage(nullptr); }

void HeadlessPageView::ShowPage(HtmlPage* Page) {
  // The old page stops sending patches here; the patch log is kept across pages.
  if (Page_) Page_->OnPatch = nullptr;
  Page_ = Page;
  if (Page_) Page_->OnPatch = [this](const PagePatch& P) { ApplyPatch(P); };
  Active_ = kNilHandle;
  ClearSelection();
  Scroll_ = {};
  LayoutValid_ = false;
}

void HeadlessPageView::ApplyPatch(const PagePatch& Patch) {
  // The older half goes at once, so keeping the newest costs no more than
  // a copy per patch on average.
  if (Patches_.size() >= KeptPatches)
    Patches_.erase(Patches_.begin(), Patches_.begin() + static_cast<std::ptrdiff_t>(KeptPatches / 2));
  Patches_.push_back(Patch);
  LayoutValid_ = false;
  if (Patch.What == PagePatch::NewDocument) {
    Active_ = kNilHandle;
    ClearSelection();
    Scroll_ = {};
  }
}

bool HeadlessPageView::IsReady() {
  // Needs the test's ready flag, a page with a body, and a ready state of "complete" or
  // "interactive".
  if (!Ready_ || !Page_ || !Page_->Body()) return false;
  return Page_->ReadyState() == "complete" || Page_->ReadyState() == "interactive";
}

void HeadlessPageView::SetReady(bool Ready) {
  bool was = Ready_;
  Ready_ = Ready;
  // Only a false-to-true change tells the sink; Ready_ starts true, so a test must set false
  // before true to see PageReady.
  if (Ready && !was && Sink_) Sink_->PageReady();
}

// Depth-first walk with an explicit stack whose items keep the next child's index. An element's
// Top is y when it is entered and its Bottom is y after all its children; y grows by LineHeight
// only for elements with a line of their own. With Width 800, depth 3 gives left 24 and right 776;
// depth 60 is capped at left 400, right 400.
void HeadlessPageView::Layout() {
  if (LayoutValid_) return;
  Boxes_.clear();
  Order_.clear();
  ContentHeight_ = 0;
  HtmlNode* root = Page_ ? Page_->DocumentElement() : nullptr;
  if (!root) {
    LayoutValid_ = true;
    return;
  }
  struct Item {
    const HtmlNode* node;
    std::size_t next;
  };
  std::int32_t y = 0;
  std::vector<Item> stack;
  auto enter = [&](const HtmlNode* E) {
    std::int32_t depth = static_cast<std::int32_t>(stack.size());
    std::int32_t left = std::min(Indent * depth, Width_ / 2);
    Boxes_[E] = {left, y, Width_ - left, y};
    Order_.push_back(E);
    if (HasOwnLine(E)) y += LineHeight;
    stack.push_back({E, 0});
  };
  enter(root);
  while (!stack.empty()) {
    // Taken before enter may push, and not used after it, so growth of the stack cannot leave it
    // dangling.
    Item& top = stack.back();
    if (top.next < top.node->Children().size()) {
      const HtmlNode* c = top.node->Children()[top.next++];
      if (c->IsElement() && !TakesNoRoom(c)) enter(c);
      continue;
    }
    Boxes_[top.node].Bottom = y;
    stack.pop_back();
  }
  ContentHeight_ = y;
  LayoutValid_ = true;
}

std::int32_t HeadlessPageView::ContentHeight() {
  Layout();
  return ContentHeight_;
}

// All zero for an unknown handle and for an element with no laid-out box, such as one inside a
// hidden ancestor.
PageRect HeadlessPageView::ElementBox(Handle Element) {
  HtmlNode* e = Node(Element);
  if (!e) return {};
  Layout();
  auto it = Boxes_.find(e);
  return it == Boxes_.end() ? PageRect{} : it->second;
}

PagePoint HeadlessPageView::ClientToScreen(PagePoint Client) {
  // ScreenOrigin is a fixed offset: the default {100, 50} maps client (10, 5) to (110, 55).
  return {Client.X + ScreenOrigin.X, Client.Y + ScreenOrigin.Y};
}

Handle HeadlessPageView::ElementAtPoint(PagePoint Client) {
  // Points outside the client area answer nil even when the page has content there.
  if (!Page_ || Client.X < 0 || Client.Y < 0 || Client.X >= Width_ || Client.Y >= Height_) return kNilHandle;
  Layout();
  // Client to page coordinates: with scroll Y 40, client (10, 5) is page (10, 45).
  PagePoint p{Client.X + Scroll_.X, Client.Y + Scroll_.Y};
  // Order_ is document order, so walking it backwards finds the innermost box holding the point
  // before its ancestors.
  for (auto it = Order_.rbegin(); it != Order_.rend(); ++it) {
    const PageRect& r = Boxes_[*it];
    if (Contains(r, p)) return const_cast<HtmlNode*>(*it)->GetHandle();
  }
  // A point inside the view but under no box answers the document element.
  HtmlNode* root = Page_->DocumentElement();
  return root ? root->GetHandle() : kNilHandle;
}

void HeadlessPageView::ScrollTo(PagePoint P) {
  // Only vertical scrolling exists: content 1000 high in a view 600 high allows 0..400, so
  // ScrollTo 500 lands at 400; shorter content stays at 0.
  std::int32_t maxY = std::max(0, ContentHeight() - Height_);
  Scroll_ = {0, std::clamp(P.Y, 0, maxY)};
}

void HeadlessPageView::ScrollIntoView(Handle Element, bool AlignTop) {
  if (!Node(Element)) return;
  PageRect r = ElementBox(Element);
  // AlignTop puts the box's top at the view's top, otherwise its bottom at the view's bottom;
  // ScrollTo clamps either.
  ScrollTo({0, AlignTop ? r.Top : r.Bottom - Height_});
}

Handle HeadlessPageView::ActiveElement() {
  // A nil or vanished active element falls back to the body.
  if (Node(Active_)) return Active_;
  HtmlNode* body = Page_ ? Page_->Body() : nullptr;
  return body ? body->GetHandle() : kNilHandle;
}

void HeadlessPageView::FocusElement(Handle Element) {
  HtmlNode* body = Page_ ? Page_->Body() : nullptr;
  // An unknown handle means the body; without a body the active element is cleared and no event is
  // raised.
  if (!Node(Element)) Element = body ? body->GetHandle() : kNilHandle;
  if (Element == kNilHandle) {
    Active_ = kNilHandle;
    return;
  }
  UserActivate(Element);
}

void HeadlessPageView::SelectElement(Handle Element) {
  if (!Node(Element)) return;
  SelType_ = "Control";
  SelElement_ = Element;
  SelStart_ = SelLength_ = 0;
  SelWhole_ = false;
}

// SelWhole_ makes SelectedText and ReplaceSelection use the whole text as it is then, not the
// length measured here.
void HeadlessPageView::SelectAll() {
  Handle active = ActiveElement();
  HtmlNode* e = Node(active);
  if (!e) return;
  SelType_ = "Text";
  SelElement_ = active;
  SelStart_ = 0;
  SelLength_ = static_cast<std::int32_t>(EditText(e).size());
  SelWhole_ = true;
}

bool HeadlessPageView::SelectText(Handle Element, std::int32_t Start, std::int32_t Length) {
  // Start and Length have no upper bound here; the readers clamp them to the text.
  if (!Node(Element) || Start < 0 || Length < 0) return false;
  SelType_ = "Text";
  SelElement_ = Element;
  SelStart_ = Start;
  SelLength_ = Length;
  SelWhole_ = false;
  return true;
}

void HeadlessPageView::ClearSelection() {
  SelType_ = "None";
  SelElement_ = kNilHandle;
  SelStart_ = SelLength_ = 0;
  SelWhole_ = false;
}

std::string HeadlessPageView::SelectionType() {
  // A selection whose element left the page is dropped before it is reported.
  if (SelType_ != "None" && !Node(SelElement_)) ClearSelection();
  return SelType_;
}

std::string HeadlessPageView::SelectedText() {
  if (SelectionType() != "Text") return {};
  std::string text = EditText(Node(SelElement_));
  if (SelWhole_) return text;
  // A start past the end becomes the end: "abc" from 5 yields "", and substr clamps the length.
  std::size_t start = std::min<std::size_t>(SelStart_, text.size());
  return text.substr(start, SelLength_);
}

void HeadlessPageView::ReplaceSelection(const std::string& Text) {
  if (SelectionType() != "Text") return;
  HtmlNode* e = Node(SelElement_);
  if (!IsEditableText(e)) return;
  std::string text = EditText(e);
  std::size_t start = SelWhole_ ? 0 : std::min<std::size_t>(SelStart_, text.size());
  // Both ends are clamped: "hello" with start 1, length 3, replaced by "X" becomes "hXo" with the
  // caret collapsed at 2.
  std::size_t length = SelWhole_ ? text.size() : std::min<std::size_t>(SelLength_, text.size() - start);
  text.replace(start, length, Text);
  SetEditText(e, text);
  SelectText(e->GetHandle(), static_cast<std::int32_t>(start + Text.size()), 0);
  // The sink hears PageUserEdit; no "change" event is raised here.
  if (Sink_) Sink_->PageUserEdit(e->GetHandle());
}

void HeadlessPageView::RunScript(const std::string& Script, const std::string& Language) {
  // Scripts never run; they are only logged as "Language:Script".
  Scripts_.push_back(Language + ":" + Script);
}

void HeadlessPageView::Print(PagePrint Kind, PagePrintSetup& Setup) {
  // Recorded before OnPrint, so a print whose OnPrint raises is still listed, with the setup it
  // was given.
  Prints_.push_back(Kind);
  PrintSetups_.push_back(Setup);
  if (OnPrint) OnPrint(Kind, Setup);
}

// ------------------------------------------------------------ the user

bool HeadlessPageView::Fire(const PageEvent& Event) { return Sink_ ? Sink_->PageEvent(Event) : true; }

bool HeadlessPageView::Fire(const std::string& Type, Handle Source) {
  PageEvent ev;
  ev.Type = Type;
  ev.Source = Source;
  return Fire(ev);
}

void HeadlessPageView::UserActivate(Handle Element) {
  if (!Node(Element)) return;
  // The first activation has the body as the old element, since ActiveElement falls back to it.
  Handle old = ActiveElement();
  if (old == Element) return;
  if (!Fire("beforeactivate", Element)) return;
  if (old != kNilHandle) {
    // A false beforedeactivate also leaves the active element unchanged.
    if (!Fire("beforedeactivate", old)) return;
    Fire("deactivate", old);
  }
  Active_ = Element;
  Fire("activate", Element);
}

void HeadlessPageView::UserClick(Handle Element, std::int32_t OffsetX, std::int32_t OffsetY) {
  HtmlNode* e = Node(Element);
  if (!e) return;
  PageEvent ev;
  ev.Source = Element;
  ev.OffsetX = OffsetX;
  ev.OffsetY = OffsetY;
  ev.Type = "mousedown";
  // The answers to mousedown and mouseup are ignored; only click's answer decides the default
  // action.
  Fire(ev);
  UserActivate(Element);
  ev.Type = "mouseup";
  Fire(ev);
  ev.Type = "click";
  bool go = Fire(ev);
  e = Node(Element);  // the click may have replaced the page
  if (!go || !e) return;
  // The nearest enclosing A with an href wins over the check-box handling below.
  for (HtmlNode* a = e; a && a->IsElement(); a = a->Parent())
    if (a->IsTag("a") && a->HasAttribute("href")) {
      UserNavigate(LinkAddress(a->GetAttribute("href")), true);
      return;
    }
  if (!e->IsTag("input")) return;
  std::string type = e->GetAttribute("type");
  if (AnsiSameText(type, "checkbox") || AnsiSameText(type, "radio")) {
    // A radio is always set checked; a check box flips its state.
    bool checked = AnsiSameText(type, "radio") || !e->GetChecked();
    e->SetChecked(checked);
    if (Sink_) Sink_->PageUserEdit(Element);
    Fire("change", Element);
  }
}

void HeadlessPageView::UserDblClick(Handle Element) {
  if (Node(Element)) Fire("dblclick", Element);
}

bool HeadlessPageView::IsEditableText(HtmlNode* E) const {
  if (!E) return false;
  if (E->IsTag("textarea")) return true;
  if (E->IsTag("input")) {
    std::string type = AnsiLowerCase(E->GetAttribute("type"));
    return type.empty() || type == "text" || type == "password" || type == "search" || type == "email" ||
           type == "tel" || type == "url" || type == "number";
  }
  // The nearest ancestor carrying contenteditable decides; an empty value counts as true, any
  // other than "true" as not editable.
  for (HtmlNode* a = E; a && a->IsElement(); a = a->Parent()) {
    if (!a->HasAttribute("contenteditable")) continue;
    std::string v = AnsiLowerCase(a->GetAttribute("contenteditable"));
    return v.empty() || v == "true";
  }
  return false;
}

std::string HeadlessPageView::EditText(HtmlNode* E) const {
  if (!E) return {};
  if (E->IsTag("input") || E->IsTag("textarea")) return E->GetValue();
  return E->GetInnerText();
}

void HeadlessPageView::SetEditText(HtmlNode* E, const std::string& Text) {
  if (E->IsTag("input") || E->IsTag("textarea"))
    E->SetValue(Text);
  else
    E->SetInnerText(Text);
}

void HeadlessPageView::UserType(char Char) {
  Handle target = ActiveElement();
  if (target == kNilHandle) return;
  PageEvent ev;
  ev.Type = "keypress";
  ev.Source = target;
  ev.KeyCode = static_cast<std::int32_t>(cp1250::toUnicode(static_cast<unsigned char>(Char)));
  if (!Fire(ev)) return;
  HtmlNode* e = Node(target);
  if (!IsEditableText(e)) return;
  // Without a text selection in the target, the caret goes to the end of its text, so "ab" plus
  // "X" gives "abX".
  if (SelectionType() != "Text" || SelElement_ != target) {
    std::string text = EditText(e);
    SelectText(target, static_cast<std::int32_t>(text.size()), 0);
  }
  ReplaceSelection(std::string(1, Char));
}

std::string HeadlessPageView::LinkAddress(const std::string& Href) const {
  std::size_t colon = Href.find(':');
  // A scheme needs a non-empty prefix of scheme characters ending at the first colon: "mailto:x"
  // has one, "a/b:c" does not.
  bool hasScheme = colon != std::string::npos && colon > 0 &&
                   Href.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+.-") == colon;
  if (hasScheme || Href.empty() || Href[0] == '#') return Href;
  std::string base;
  // The first BASE element in element order gives the base; without one the base is empty.
  if (Page_)
    for (std::int32_t i = 0; HtmlNode* e = Page_->ElementAt(i); ++i)
      if (e->IsTag("base")) {
        base = e->GetAttribute("href");
        break;
      }
  if (Href[0] == '/') {
    // The base's origin: scheme, "//" and authority.
    std::size_t s = base.find("//");
    std::size_t end = s == std::string::npos ? std::string::npos : base.find('/', s + 2);
    return (end == std::string::npos ? base : base.substr(0, end)) + Href;
  }
  std::size_t s = base.find("//");
  std::size_t slash = base.rfind('/');
  if (s != std::string::npos && slash < s + 2) return base + "/" + Href;
  return (slash == std::string::npos ? base + "/" : base.substr(0, slash + 1)) + Href;
}

void HeadlessPageView::UserTypeText(std::string_view Text) {
  // Each character is its own keypress, so a cancelled one does not stop the rest.
  for (char c : Text) UserType(c);
}

}  // namespace ny
