/*
 * Connects views, their actions and access rights. A view (TNyInterface) keeps named access grants
 * and context values, plus context elements that bookmark document nodes. It owns TNyAction
 * instances loaded from its definition's "interface/actions" elements. On each update pass, an
 * action evaluates its access rules against its view and document, then picks a context element
 * through its match expressions. When executed, it runs a script handler in the view's chain with
 * the chosen element's node as the cursor. Free functions find an action's view, gadget, document
 * and parameter by walking the owner chain. Stored handles and liveness checks let code notice a
 * view or action freed during script callbacks, and LinkWalk stops endless recursion through
 * linked views.
 */
#include "desktop/views/nyInterfaces.h"

#include <algorithm>
#include <cmath>

#include "common/nyCommonConvert.h"
#include "common/nyCommonText.h"
#include "common/nyCommonTrace.h"
#include "common/nyCommonWait.h"
#include "desktop/frames/nyDesktopPeers.h"
#include "documents/nyImages.h"
#include "documents/nyLfs.h"
#include "documents/nyXml.h"
#include "platform/text/Cp1250.h"
#include "scripting/nyScripts.h"

namespace ny {

// Load looks names up as "aa" plus the rule's element name, so an access child named "requires"
// maps to "aaRequires". Unknown names fall back to aaNone and are skipped.
const EnumTypeInfo kNyActionAccessType{
    "TNyActionAccess",
    {"aaNone", "aaRequires", "aaIsValid", "aaDisable", "aaEnable", "aaShow", "aaHide", "aaCheck", "aaUncheck", "aaTest"}};

namespace {


// Held as a handle, so a freed desktop view reads back as nullptr through nyDesktopInterface.
Handle gDesktopInterface = kNilHandle;

// Splits "prefix.rest" at the first "."; false when there is none.
bool SplitDotted(const std::string& Name, std::string& Prefix, std::string& Rest) {
  // Splits at the first dot only: "desktop.a.b" gives "desktop" and "a.b".
  const std::size_t dot = Name.find('.');
  if (dot == std::string::npos) return false;
  Prefix = Name.substr(0, dot);
  Rest = Name.substr(dot + 1);
  return true;
}

std::string AffinityKeywordOf(std::string Rest) {
  // The first dot-separated token is the affinity and the remainder goes to the peer hook. Without
  // a hook the answer is empty, which HasAccess reads as no access.
  const std::string affinity = nyNextToken(Rest, '.');
  const auto& peer = DesktopPeers().AffinityKeyword;
  return peer ? peer(affinity, Rest) : std::string();
}

// The first entry of List whose name matches Name; -1 when none.
int FindMatch(const TStrings& List, const std::string& Name) {
  // The query may end in "*", so the first entry whose name fits the prefix wins.
  for (int i = 0; i < List.GetCount(); ++i)
    if (AccessNameMatches(Name, List.GetName(i))) return i;
  return -1;
}

std::string ValueAt(const TStrings& List, int Index) {
  const std::string line = List.Get(Index);
  const std::size_t eq = line.find('=');
  // The text after the first "=", so "a=b=c" gives "b=c"; a line without "=" gives "".
  return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

// The component chain from C upwards: the first that F accepts.
template <class T, class F>
T* FirstUp(TComponent* C, F&& Accept) {
  // Walks Owner() links up to the top and answers the first component Accept maps to a non-null
  // pointer.
  for (; C; C = C->Owner())
    if (T* t = Accept(C)) return t;
  return nullptr;
}

// Starts from the control that fired the action when there is one, so a view or gadget around that
// control is found first.
TComponent* ChainStart(TBasicAction* A) { return A->ActionComponent() ? A->ActionComponent() : A; }

// Views whose links are being followed (a view that links itself, or two
// views that link each other, end there).
std::vector<const TNyInterface*>& LinkWalk() {
  // A shared stack of views under visit, used by FindAction and ListContextActions.
  static std::vector<const TNyInterface*> walk;
  return walk;
}

}  // namespace

// ---------------------------------------------------------------------------

bool AccessNameMatches(const std::string& Query, const std::string& EntryName) {
  // A trailing "*" makes the rest a case-insensitive prefix: "edit*" matches "EditDoc", and a lone
  // "*" matches every name. Otherwise the whole name must match ignoring case.
  if (!Query.empty() && Query.back() == '*') {
    const std::string prefix = AnsiUpperCase(Query.substr(0, Query.size() - 1));
    if (AnsiUpperCase(EntryName).rfind(prefix, 0) == 0) return true;
  }
  return AnsiSameText(Query, EntryName);
}

TNyInterface* nyDesktopInterface() { return ObjectFromHandle<TNyInterface>(gDesktopInterface); }
void SetDesktopInterface(TNyInterface* View) { gDesktopInterface = View ? View->GetHandle() : kNilHandle; }

// The document is kept as a handle rather than a pointer.
TNyContextElement::TNyContextElement(std::string AName, TNyBookmark ABookmark, TNyDocument* ADocument)
    : Name(std::move(AName)), Bookmark(ABookmark), Document_(ADocument ? ADocument->GetHandle() : kNilHandle) {}

// ---------------------------------------------------------------------------
// The action's view, gadget and document

TNyInterface* ActionView(TBasicAction* A) {
  if (!A) return nullptr;
  // Accepts a view directly or a host component that answers one, whichever comes first going
  // upwards.
  return FirstUp<TNyInterface>(ChainStart(A), [](TComponent* C) -> TNyInterface* {
    if (auto* v = dynamic_cast<TNyInterface*>(C)) return v;
    if (auto* h = dynamic_cast<INyInterfaceHost*>(C)) return h->GetNyInterface();
    return nullptr;
  });
}

INyGadget* ActionGadget(TBasicAction* A) {
  // Needs the firing component; an action run without a control has no gadget.
  if (!A || !A->ActionComponent()) return nullptr;
  return FirstUp<INyGadget>(A->ActionComponent(), [](TComponent* C) { return dynamic_cast<INyGadget*>(C); });
}

namespace {
// The gadget of the window the action's owning module stands for.
INyGadget* ModuleGadget(TBasicAction* A) {
  // Only a TNyAction owned by a module whose owner is a gadget qualifies.
  if (!dynamic_cast<TNyAction*>(A)) return nullptr;
  auto* m = dynamic_cast<TNyModule*>(A->Owner());
  if (!m) return nullptr;
  return dynamic_cast<INyGadget*>(m->Owner());
}
}  // namespace

TNyDocument* ActionDocument(TBasicAction* A) {
  // The gadget around the firing control wins; a gadget without a document falls through to the
  // module's gadget.
  if (INyGadget* g = ActionGadget(A))
    if (TNyDocument* d = g->GetDocument()) return d;
  if (INyGadget* g = ModuleGadget(A)) return g->GetDocument();
  return nullptr;
}

std::string ActionDocumentPath(TBasicAction* A) {
  if (INyGadget* g = ActionGadget(A)) {
    std::string p = g->GetDocumentPath();
    if (!p.empty()) return p;
  }
  if (INyGadget* g = ModuleGadget(A)) return g->GetDocumentPath();
  return {};
}

std::string ActionParam(TBasicAction* A) {
  // A gadget's non-empty parameter takes precedence over the action's own Param_.
  if (INyGadget* g = ActionGadget(A)) {
    std::string p = g->GetParam();
    if (!p.empty()) return p;
  }
  if (auto* n = dynamic_cast<TNyAction*>(A)) return n->GetParam();
  return {};
}

// ---------------------------------------------------------------------------
// TPriorityAction, TNyAction

const ClassInfo& TPriorityAction::StaticClassInfo() {
  // The lambda runs once, so the Priority property is added to the class info a single time. The
  // factory lets the class system create TPriorityAction by name with an owner.
  static ClassInfo& c = []() -> ClassInfo& {
    static ClassInfo k("TPriorityAction", &TCustomAction::StaticClassInfo(),
                       [](TComponent* Owner) -> TObject* { return new TPriorityAction(Owner); });
    k.AddProperty(MakeProperty("Priority", "Word", &TPriorityAction::GetPriority, &TPriorityAction::SetPriority));
    return k;
  }();
  return c;
}

const ClassInfo& TNyAction::StaticClassInfo() {
  static ClassInfo c("TNyAction", &TPriorityAction::StaticClassInfo());
  return c;
}

TNyAction::TNyAction(TComponent* AOwner) : TPriorityAction(AOwner) {}

TNyAction::~TNyAction() {
  // Takes the action out of its owner view's context list so the view holds no pointer to a freed
  // action.
  if (auto* v = dynamic_cast<TNyInterface*>(Owner())) v->RemoveContextAction(this);
}

TNyInterface* TNyAction::OwnerView() const {
  auto* v = dynamic_cast<TNyInterface*>(Owner());
  // ExecuteHandler depends on this: an action whose owner is not a view cannot run its handler.
  if (!v) throw EInvalidCast("Invalid class typecast");
  return v;
}

void TNyAction::SetParam(const std::string& Value) {
  Param_ = Value;
  // Iterates over a copy of the client list. Each control-linked gadget receives the new parameter
  // and its link is told to refresh.
  const std::vector<TBasicActionLink*> clients = Clients();
  for (TBasicActionLink* l : clients) {
    if (!l->IsControlLink()) continue;
    if (auto* g = dynamic_cast<INyGadget*>(l->Client())) g->SetParam(Value);
    l->Changed();
  }
}

void TNyAction::Load(TNyDocument* Doc) {
  xmlNodePtr me = Doc->CurrentNode();
  // Reads a child element or, failing that, the same-named attribute through an XPath union, such
  // as "caption|@caption".
  auto value = [Doc](const std::string& Name) { return Doc->XString(Name + "|@" + Name); };
  SetCaption(value("caption"));
  SetHint(value("hint"));
  SetParam(value("param"));
  Handler = value("handler");
  // A missing or negative priority becomes 0; one above 65535 throws, leaving the action partly
  // loaded.
  std::int32_t priority = nyToInteger(value("priority"), 0);
  if (priority < 0) priority = 0;
  if (priority > 65535) throw ERangeError("Range check error");
  SetPriority(static_cast<std::uint16_t>(priority));
  const std::string help = value("help");
  if (!help.empty()) {
    SetHelpKeyword(help);
    SetHelpType(THelpType::htKeyword);
  }
  std::string image = value("image");
  // Without an image name, the action's own name is looked up; with no image server the index is
  // −1.
  if (image.empty()) image = Name();
  SetImageIndex(ImageServer() ? ImageServer()->GetImageIndex(image) : -1);

  // Shortcuts: the first is the shortcut, the others secondary ones.
  SetShortCut(0);
  SecondaryShortCuts().Clear();
  std::vector<std::string> shortcuts;
  bool hasAttr = false;
  // The attribute comes first, then child elements in order. The first entry always sets the
  // primary shortcut, even when it parses to 0; later ones are added only when nonzero.
  const std::string attr = xml::GetAttr(me, "shortcut", &hasAttr);
  if (hasAttr) shortcuts.push_back(xml::ToCp(attr));
  for (xmlNodePtr c : xml::ChildrenNamed(me, "shortcut")) shortcuts.push_back(xml::TextCp(c));
  for (std::size_t i = 0; i < shortcuts.size(); ++i) {
    const int s = nyTextToShortCut(nyTrim(shortcuts[i]));
    if (i == 0) SetShortCut(s);
    else if (s) SecondaryShortCuts().Add(ShortCutToText(static_cast<TShortCut>(s)));
  }

  // Each child of every "access" element becomes one rule with its trimmed text; unknown element
  // names are dropped.
  Rules.clear();
  for (xmlNodePtr access : xml::ChildrenNamed(me, "access"))
    for (xmlNodePtr r : xml::ChildElements(access)) {
      const int kind = nyEnumValue(kNyActionAccessType, "aa" + xml::ToCp(xml::NodeName(r)), aaNone);
      if (kind != aaNone) Rules.emplace_back(static_cast<TNyActionAccess>(kind), nyTrim(xml::TextCp(r)));
    }

  Matches.clear();
  // Having any "match" child registers the action with its owner view as a context action.
  const std::vector<xmlNodePtr> matches = xml::ChildrenNamed(me, "match");
  if (!matches.empty()) {
    if (auto* v = dynamic_cast<TNyInterface*>(Owner())) v->AddContextAction(this);
    for (xmlNodePtr m : matches) Matches.push_back(xml::TextCp(m));
  }
  SetCategory(value("category"));
  // Bound last, so the handlers are not attached to an action whose load threw earlier.
  OnExecute = TActionEvent::Bind(this, &TNyAction::ExecuteHandler);
  OnUpdate = TActionEvent::Bind(this, &TNyAction::UpdateAccess);
}

void TNyAction::TraceUpdateError(const std::string& Text) {
  // insert fails for text already seen, so each distinct error is traced once per action.
  if (!TracedErrors_.insert(Text).second) return;
  nyTrace("Action " + Name() + " disabled: " + Text);
}

void TNyAction::UpdateAccess(TObject*) {
  bool visible = GetVisible(), checked = GetChecked();
  // With no rules the action starts enabled; with rules it starts disabled until one enables it.
  bool enabled = Rules.empty();
  Why.clear();
  const Handle self = GetHandle();
  try {
    TNyInterface* view = ActionView(this);
    if (view) {
      const Handle vh = view->GetHandle();
      auto alive = [&] { return ObjectFromHandle<TNyInterface>(vh); };
      // Rules run in order and later ones override earlier ones. For example, [requires "edit",
      // disable "!admin"] with "edit" granted and "admin" absent: requires enables it with Why
      // "edit", then "!admin" holds, so disable turns it off.
      for (const auto& [kind, rule] : Rules) {
        std::string arg = rule;
        // A leading "!" inverts the rule's condition; holds() applies that inversion to each test.
        const bool negate = !arg.empty() && arg[0] == '!';
        if (negate) arg.erase(0, 1);
        auto holds = [&](bool b) { return b != negate; };
        bool stop = false;
        switch (kind) {
          // An empty argument enables unconditionally. A missing grant disables and stops
          // evaluation, so later rules cannot re-enable.
          case aaRequires:
            if (arg.empty()) {
              enabled = true;
            } else {
              enabled = holds(view->HasAccess(arg));
              if (!enabled) stop = true;
              else Why = arg;
            }
            break;
          // With an empty argument, an already enabled action stays enabled. The base IsValid
          // always answers false, so a named check only passes in a view that overrides it.
          case aaIsValid:
            if (!enabled || !arg.empty()) enabled = holds(view->IsValid(arg));
            else enabled = true;
            if (!arg.empty()) {
              if (!enabled) stop = true;
              else Why = arg;
            }
            break;
          // An XPath Boolean on the action's document; with no document the action is disabled.
          case aaTest: {
            TNyDocument* d = ActionDocument(this);
            enabled = d ? holds(d->XBoolean(arg)) : false;
            break;
          }
          case aaDisable:
          case aaEnable:
          case aaShow:
          case aaHide:
          case aaCheck:
          case aaUncheck: {
            // A named condition that fails skips the rule's effect; an empty argument applies it
            // unconditionally.
            if (!arg.empty() && !holds(view->HasAccess(arg))) break;
            switch (kind) {
              case aaDisable: enabled = false; break;
              case aaEnable:
                enabled = true;
                if (!arg.empty()) Why = arg;
                break;
              case aaShow: visible = true; break;
              case aaHide: visible = false; break;
              case aaCheck: checked = true; break;
              default: checked = false; break;
            }
            break;
          }
          case aaNone: break;
        }
        if (stop) break;
        // Returns without touching the action when it or its view was freed during the rule.
        if (!ObjectFromHandle<TNyAction>(self) || !alive()) return;
      }
      // Context rules.
      if (enabled && !Matches.empty()) {
        if (Matches.size() == 1 && nyTrim(Matches[0]) == "/*") {
          Context_ = nullptr;
        } else {
          enabled = false;
          Context_ = nullptr;
          const auto& elements = view->ContextElements();
          // Scans newest elements first, so the most recently added context that matches wins.
          for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
            TNyContextElement* e = it->get();
            TNyDocument* d = e->Document();
            if (!d) continue;
            // A node that is gone is skipped.
            xmlNodePtr n = xml::HandleToNode(e->Bookmark);
            // A bookmark that no longer resolves, or that points into another document, is
            // skipped.
            if (!n || n->doc != d->Dom()) continue;
            // The scope positions the document at the element's node for the match tests and
            // restores the cursor when the element is done.
            TNyCursorScope at(d, n);
            for (const std::string& m : Matches)
              if (d->XIs(nyTrim(m))) {
                Context_ = e;
                enabled = true;
                break;
              }
          }
        }
      }
    }
  } catch (const std::exception& e) {
    // A broken rule disables the action; said once, not on every idle pass.
    if (!ObjectFromHandle<TNyAction>(self)) return;
    // Disables only the still-living action; the state changes below run as usual.
    enabled = false;
    TraceUpdateError(ExceptionMessage(e));
  }
  // Each property is set only on a real change, so idle updates do not fire change notifications.
  if (GetEnabled() != enabled) SetEnabled(enabled);
  if (GetVisible() != visible) SetVisible(visible);
  if (GetChecked() != checked) SetChecked(checked);
}

void TNyAction::ExecuteHandler(TObject* Sender) {
  TNyInterface* view = OwnerView();
  const Handle vh = view->GetHandle();
  const Handle self = GetHandle();
  TNyWaitCursorScope wait;
  // The default handler name is built from the action name: action "Save" runs "On_Save_Execute".
  const std::string name = Handler.empty() ? "On_" + Name() + "_Execute" : Handler;
  nyTrace("+actionHandler " + name);
  const std::uint32_t start = nyTickCount();
  // The script receives the sender, or the action itself when no sender is given.
  const TNyVariant args[] = {ObjectRef(Sender ? Sender : this)};
  TNyVariant result = TNyVariant::Null();
  TNyContextElement* ctx = Context_;
  TNyDocument* doc = ctx ? ctx->Document() : nullptr;
  // Without a context document, the handler runs in the view's chain and the action is re-updated
  // if it still exists.
  if (!doc) {
    view->ExecuteInChain(name, TNyVariant::Null(), result, args);
    if (auto* me = ObjectFromHandle<TNyAction>(self)) me->Update();
  } else {
    // The saved cursors of whoever called us stay: only what this call
    // pushed is released.
    TNyCursorScope at(doc, ctx->Bookmark);
    // Shared by the normal and exceptional paths, so the cursor is restored and the context
    // cleared either way.
    auto release = [&] {
      at.Release();
      if (auto* v = ObjectFromHandle<TNyInterface>(vh)) v->ClearContext();
    };
    try {
      view->ContextChanged();
      // ContextChanged can free the view, so the handler only runs if its handle still resolves.
      if (ObjectFromHandle<TNyInterface>(vh)) view->ExecuteInChain(name, TNyVariant::Null(), result, args);
    } catch (...) {
      release();
      throw;
    }
    release();
  }
  auto* v = ObjectFromHandle<TNyInterface>(vh);
  // A negative RunProcIndex after the call is traced as no handler being found.
  if (!v || v->RunProcIndex() < 0) nyTrace("...no (EXPORTed) handler");
  nyTrace("-enda " + std::to_string(nyTickCount() - start) + "ms");
}

// ---------------------------------------------------------------------------
// TNyInterface

TNyInterface::TNyInterface(TComponent* AOwner) : TNyProxy(AOwner) {}

TNyInterface::~TNyInterface() {
  // Context is cleared before actions are freed, because context actions point at context
  // elements.
  Destroying();
  ClearContext();
  ClearOwnActions();
  SetActionList(nullptr);
  if (gDesktopInterface == GetHandle()) gDesktopInterface = kNilHandle;
}

void TNyInterface::Notification(TComponent* AComponent, TOperation Operation) {
  TNyProxy::Notification(AComponent, Operation);
  // Drops the pointer when the action list is freed first.
  if (Operation == TOperation::opRemove && AComponent == ActionList_) ActionList_ = nullptr;
}

void TNyInterface::SetActionList(TActionList* List) {
  if (List == ActionList_) return;
  // Swaps the free notification so only the current list can null ActionList_.
  if (ActionList_) RemoveFreeNotification(ActionList_);
  ActionList_ = List;
  if (ActionList_) FreeNotification(ActionList_);
}

TBasicAction* TNyInterface::FindAction(const std::string& S) {
  if (S.empty()) return nullptr;
  // Context actions are checked first, then the action list, or the view's own components when no
  // list is set. Linked views are searched last.
  for (TNyAction* a : ContextActions_)
    if (AnsiSameText(a->Name(), S)) return a;
  if (ActionList_) {
    if (TContainedAction* a = ActionList_->FindAction(S)) return a;
  } else if (auto* own = dynamic_cast<TBasicAction*>(FindComponent(S))) {
    // A view without a frame (a plain view module) keeps its actions alone.
    return own;
  }
  auto& walk = LinkWalk();
  // A view already on the walk answers nullptr, so mutual links end instead of recursing forever.
  if (std::find(walk.begin(), walk.end(), this) != walk.end()) return nullptr;
  walk.push_back(this);
  TBasicAction* found = nullptr;
  try {
    for (int i = 0; i < Links.GetCount() && !found; ++i)
      if (auto* v = dynamic_cast<TNyInterface*>(Module(Links.Get(i)))) found = v->FindAction(S);
  } catch (...) {
    // The walk stack is popped on both exits so an exception leaves no stale entry behind.
    walk.pop_back();
    throw;
  }
  walk.pop_back();
  return found;
}

bool TNyInterface::HasAccess(const std::string& Name) {
  // A name starting with "/" is an XPath under the environment document's access root. The scope
  // restores that document's cursor afterwards.
  if (!Name.empty() && Name[0] == '/') {
    TNyDocument* env = EnvDocument();
    if (!env) return false;
    TNyCursorScope root(env);
    env->DocAccessRoot();
    // An element reads as its text ("0", "false" ... are False), so what
    // SetAccess wrote reads back; any other expression as an XPath Boolean.
    if (!env->XBoolean(Name)) return false;
    return nyToBoolean(nyTrim(env->XString(Name)), true);
  }
  std::string prefix, rest;
  // A "desktop." prefix asks the desktop view about the rest, and "affinity." asks the peer hook.
  // Any other dotted name is never granted.
  if (SplitDotted(Name, prefix, rest)) {
    if (AnsiSameText(prefix, "desktop")) {
      TNyInterface* d = nyDesktopInterface();
      return d && d->HasAccess(rest);
    }
    if (AnsiSameText(prefix, "affinity")) return !AffinityKeywordOf(rest).empty();
    return false;
  }
  // Context values are checked before the view's own access list.
  return FindMatch(ContextValues, Name) >= 0 || FindMatch(AccessList, Name) >= 0;
}

bool TNyInterface::IsValid(const std::string&) { return false; }

std::string TNyInterface::GetAccessName(const std::string& Name) {
  int i = FindMatch(ContextValues, Name);
  // Answers the stored entry name, which differs from Name for wildcard queries: "edit*" may
  // answer "EditDoc".
  if (i >= 0) return ContextValues.GetName(i);
  i = FindMatch(AccessList, Name);
  return i >= 0 ? AccessList.GetName(i) : std::string();
}

std::string TNyInterface::GetAccessValue(const std::string& Name) {
  std::string prefix, rest;
  if (SplitDotted(Name, prefix, rest)) {
    if (AnsiSameText(prefix, "desktop")) {
      TNyInterface* d = nyDesktopInterface();
      return d ? d->GetAccessValue(rest) : std::string();
    }
    if (AnsiSameText(prefix, "affinity")) return AffinityKeywordOf(rest);
    return {};
  }
  // The value part of the first matching entry, context values first; a grant set by SetAccess
  // reads "true".
  int i = FindMatch(ContextValues, Name);
  if (i >= 0) return ValueAt(ContextValues, i);
  i = FindMatch(AccessList, Name);
  return i >= 0 ? ValueAt(AccessList, i) : std::string();
}

void TNyInterface::SetAccessValue(const std::string& Name, const std::string& Value) {
  // Stored directly without an action update; the entry also counts as a grant in HasAccess.
  AccessList.SetValue(Name, Value);
}

void TNyInterface::ContextChanged() {}

void TNyInterface::SetAccess(const std::string& Name, bool Value) {
  if (!Name.empty() && Name[0] == '/') {
    TNyDocument* env = EnvDocument();
    if (!env) return;
    // The element HasAccess reads.
    TNyCursorScope root(env);
    env->DocAccessRoot();
    // Writes "true" or "false" text into the element HasAccess reads back.
    env->SetValues(Name, nyBooleanToStr(Value));
    return;
  }
  std::string prefix, rest;
  if (SplitDotted(Name, prefix, rest)) {
    // Only "desktop." is forwarded; other dotted names are ignored.
    if (AnsiSameText(prefix, "desktop"))
      if (TNyInterface* d = nyDesktopInterface()) d->SetAccess(rest, Value);
    return;
  }
  // An unchanged answer skips the write and the action update. HasAccess also sees context values
  // and wildcards, so a grant through them is left alone.
  if (HasAccess(Name) == Value) return;
  if (!Value) {
    // Revoking removes only an exact-name entry of the access list.
    const int i = AccessList.IndexOfName(Name);
    if (i >= 0) AccessList.Delete(i);
  } else {
    AccessList.SetValue(Name, "true");
  }
  // Actions are re-evaluated so rules see the new grant at once.
  UpdateActions();
}

void TNyInterface::ApplyAccessSwitch(const std::string& Text) {
  std::string s = Text;
  while (!s.empty()) {
    const std::string item = nyNextToken(s, ';');
    // Empty items between separators are skipped. Example: "a;b=1;;c" grants a and c and stores
    // b=1. An item starting with "=" is taken whole as a grant name.
    if (item.empty()) continue;
    const std::size_t eq = item.find('=');
    if (eq != std::string::npos && eq > 0) SetAccessValue(item.substr(0, eq), item.substr(eq + 1));
    else SetAccess(item, true);
  }
}

void TNyInterface::AddContextValues(const std::string& Text) {
  std::string s = Text;
  while (!s.empty()) {
    const std::string item = nyNextToken(s, ';');
    const std::size_t eq = item.find('=');
    const std::string name = eq == std::string::npos ? item : item.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
    // Items missing a name or a value are dropped. Repeats are appended, and FindMatch answers the
    // first.
    if (!name.empty() && !value.empty()) ContextValues.Add(name + "=" + value);
  }
}

void TNyInterface::AddContextElement(const std::string& Name, TNyBookmark Bookmark, TNyDocument* Document) {
  ContextElements_.push_back(std::make_unique<TNyContextElement>(Name, Bookmark, Document));
}

void TNyInterface::ClearContext() {
  // Actions drop their Context_ before the elements it points to are destroyed.
  for (TNyAction* a : ContextActions_) a->SetContext(nullptr);
  ContextElements_.clear();
  ContextValues.Clear();
}

void TNyInterface::ListContextActions(TStrings* Strings) {
  // Each entry reads "category|caption" with the action as its object; linked views add theirs
  // after, with LinkWalk stopping cycles.
  for (TNyAction* a : ContextActions_) Strings->AddObject(a->GetCategory() + "|" + a->GetCaption(), a);
  auto& walk = LinkWalk();
  if (std::find(walk.begin(), walk.end(), this) != walk.end()) return;
  walk.push_back(this);
  try {
    for (int i = 0; i < Links.GetCount(); ++i)
      if (auto* v = dynamic_cast<TNyInterface*>(Module(Links.Get(i)))) v->ListContextActions(Strings);
  } catch (...) {
    walk.pop_back();
    throw;
  }
  walk.pop_back();
}

void TNyInterface::UpdateActions() {
  // With a list, its own update pass covers the actions.
  if (ActionList_) return ActionList_->UpdateActions();
  // Without a list: the view's own actions.
  std::vector<Handle> own;
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* a = dynamic_cast<TBasicAction*>(Components(i))) own.push_back(a->GetHandle());
  // Handles are collected first, so an action freed by another's update is skipped instead of
  // dereferenced.
  for (Handle h : own)
    if (auto* a = ObjectFromHandle<TBasicAction>(h)) a->Update();
}

bool TNyInterface::ExecuteAction(const std::string& S) {
  TBasicAction* a = FindAction(S);
  // Answers false when no action is found by that name.
  return a ? a->Execute() : false;
}

void TNyInterface::SetupFromDoc(TNyDocument* Doc) {
  TNyProxy::SetupFromDoc(Doc);
  if (!Doc) return;
  // Falls back to the document element when the cursor is unset. Each "interface" child is loaded
  // with the cursor on it.
  xmlNodePtr me = Doc->CurrentNode() ? Doc->CurrentNode() : Doc->DocumentElement();
  for (xmlNodePtr i : xml::ChildrenNamed(me, "interface")) {
    TNyCursorScope at(Doc, i);
    LoadAccess(Doc);
    LoadActions(Doc);
  }
}

void TNyInterface::ClearScript() {
  // Actions go first, before the proxy clears the script their handlers run in.
  ClearOwnActions();
  TNyProxy::ClearScript();
}

void TNyInterface::LoadAccess(TNyDocument* Doc) {
  for (xmlNodePtr a : xml::ChildrenNamed(Doc->CurrentNode(), "access")) {
    const std::string text = nyTrim(xml::TextCp(a));
    if (!text.empty()) SetAccess(text, true);
  }
}

void TNyInterface::ClearOwnActions() {
  ClearContext();
  std::vector<TComponent*> own;
  for (int i = 0; i < ComponentCount(); ++i)
    if (dynamic_cast<TBasicAction*>(Components(i))) own.push_back(Components(i));
  // The list is emptied before freeing, so each action's destructor finds nothing to remove.
  ContextActions_.clear();
  for (TComponent* c : own) TObject::Free(c);
}

void TNyInterface::LoadActions(TNyDocument* Doc) {
  ClearOwnActions();
  xmlNodePtr me = Doc->CurrentNode();
  for (xmlNodePtr actions : xml::ChildrenNamed(me, "actions")) {
    for (xmlNodePtr node : xml::ChildrenNamed(actions, "action")) {
      const std::string id = xml::AttrCp(node, "id");
      // An action without an "id" is skipped, since its name is its lookup key.
      if (id.empty()) continue;
      auto* a = new TNyAction(this);
      try {
        a->SetName(id);
        if (ActionList_) a->SetActionList(ActionList_);
        TNyCursorScope at(Doc, node);
        a->Load(Doc);
      } catch (...) {
        // A failed load frees the half-built action and passes the exception on.
        TObject::Free(a);
        throw;
      }
    }
    Links.Clear();
    for (xmlNodePtr l : xml::ChildrenNamed(actions, "link")) Links.Add(nyTrim(xml::TextCp(l)));
  }
  // Runs once all actions are loaded, so their initial state reflects the current grants.
  UpdateActions();
}

void TNyInterface::AddContextAction(TNyAction* A) {
  // Duplicate registration is ignored.
  if (std::find(ContextActions_.begin(), ContextActions_.end(), A) == ContextActions_.end())
    ContextActions_.push_back(A);
}

void TNyInterface::RemoveContextAction(TNyAction* A) { std::erase(ContextActions_, A); }

// ---------------------------------------------------------------------------
// Handler arguments and answers

bool VTrue(const TNyVariant& V) {
  // A string is true only for "true" in any case; other types count as true when their integer
  // part is nonzero.
  if (V.VType == varString) return AnsiSameText(V.Str, "true");
  if (V.VType == varEmpty || V.VType == varNull) return false;
  return V.Int != 0;
}

std::string VText(const TNyVariant& V) {
  switch (V.VType) {
    case varString:
      return V.Str;
    case varOleStr:
      // Wide strings are converted to the program's Windows-1250 text; types not listed give "".
      return Utf16ToCp1250(V.WStr);
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      return std::to_string(V.Int);
    default:
      return {};
  }
}

// ---------------------------------------------------------------------------
// Script functions

bool nyActionActivate(TObject* A) {
  auto* a = dynamic_cast<TNyAction*>(A);
  if (!a) return false;
  const std::vector<TBasicActionLink*> clients = a->Clients();
  for (TBasicActionLink* l : clients) {
    if (!l->IsControlLink()) continue;
    // Tries each control link in order until one takes focus. An exception from one control only
    // moves on to the next.
    try {
      if (l->FocusControl()) return true;
    } catch (...) {
    }
  }
  return false;
}

void nySetParam(TObject* A, const std::string& Param) {
  // Objects other than TNyAction are ignored.
  if (auto* a = dynamic_cast<TNyAction*>(A)) a->SetParam(Param);
}

std::string nyGetParam(TObject* A) {
  auto* a = dynamic_cast<TNyAction*>(A);
  // Goes through ActionParam, so a gadget's non-empty parameter wins over the action's own.
  return a ? ActionParam(a) : std::string();
}

}  // namespace ny
