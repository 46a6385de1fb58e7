/*
 * Shortcut texts convert to and from key codes, actions keep a list of their client links, and
 * action lists hold contained actions and report membership changes to watchers. An idle observer
 * refreshes every action that some client currently shows. A link adds itself to its action's
 * Clients_, and a dying action detaches all its links. Each action also sits in a process-wide
 * registry for its lifetime. Callbacks may free actions, so every loop that calls out either works
 * on a copied list or reaches objects again through handles with ObjectFromHandle.
 */
#include "platform/ui/Actions.h"

#include <algorithm>
#include <utility>

#include "platform/loop/EventLoop.h"
#include "platform/text/Cp1250.h"

namespace ny {

// ---------------------------------------------------------------------------
// Shortcut texts

namespace {

struct KeyName {
  const char* Name;
  int Key;
};
// Names for non-printing keys. ShortCutToText scans the whole table and TextToShortCut matches it
// without regard to case.
constexpr KeyName kKeyNames[] = {
    {"BkSp", 0x08}, {"Tab", 0x09},   {"Esc", 0x1B},   {"Enter", 0x0D}, {"Space", 0x20},
    {"PgUp", 0x21}, {"PgDn", 0x22},  {"End", 0x23},   {"Home", 0x24},  {"Left", 0x25},
    {"Up", 0x26},   {"Right", 0x27}, {"Down", 0x28},  {"Ins", 0x2D},   {"Del", 0x2E},
};

// Compares only the leading slice of S; false when S is shorter than Prefix.
bool StartsWithNoCase(std::string_view S, std::string_view Prefix) {
  return S.size() >= Prefix.size() && AnsiCompareText(S.substr(0, Prefix.size()), Prefix) == 0;
}

}  // namespace

// The low byte is the key; scShift, scCtrl and scAlt add prefixes, always in that order. Named
// keys come first, then letters and digits as themselves, then 0x70..0x87 as F1..F24. For example,
// 0x70 - 0x6F gives "F1". An unknown key gives an empty text even when modifiers are set.
std::string ShortCutToText(TShortCut S) {
  const int key = S & 0xFF;
  std::string name;
  for (const KeyName& k : kKeyNames)
    if (k.Key == key) name = k.Name;
  if (name.empty()) {
    if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) name = std::string(1, static_cast<char>(key));
    else if (key >= 0x70 && key <= 0x87) name = "F" + std::to_string(key - 0x6F);
  }
  if (name.empty()) return {};
  std::string out;
  if (S & scShift) out += "Shift+";
  if (S & scCtrl) out += "Ctrl+";
  if (S & scAlt) out += "Alt+";
  return out + name;
}

// Modifier prefixes may come in any order, repeat, and use any case. The key is then matched
// against the name table, then F1..F24, then a single letter or digit, which is upper-cased. For
// example, "ctrl+F5" gives scCtrl | (0x6F + 5). Anything else gives 0, and any modifiers read are
// lost.
TShortCut TextToShortCut(std::string_view S) {
  int mods = 0;
  for (;;) {
    if (StartsWithNoCase(S, "Shift+")) mods |= scShift, S.remove_prefix(6);
    else if (StartsWithNoCase(S, "Ctrl+")) mods |= scCtrl, S.remove_prefix(5);
    else if (StartsWithNoCase(S, "Alt+")) mods |= scAlt, S.remove_prefix(4);
    else break;
  }
  for (const KeyName& k : kKeyNames)
    if (AnsiCompareText(S, k.Name) == 0) return static_cast<TShortCut>(mods | k.Key);
  // Only "F" followed by one or two digits. "F0" and "F25" fail the range check and give 0. A lone
  // "F" falls through to the single-letter case.
  if (S.size() >= 2 && S.size() <= 3 && (S[0] == 'F' || S[0] == 'f') &&
      S.find_first_not_of("0123456789", 1) == std::string_view::npos) {
    int n = S[1] - '0';
    if (S.size() == 3) n = n * 10 + (S[2] - '0');
    if (n >= 1 && n <= 24) return static_cast<TShortCut>(mods | (0x6F + n));
  }
  if (S.size() == 1) {
    char c = S[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<TShortCut>(mods | c);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Links

TBasicActionLink::~TBasicActionLink() {
  // Action_ is already null when the action itself is being destroyed, because its destructor
  // clears the link first.
  if (Action_) {
    auto& c = Action_->Clients_;
    c.erase(std::remove(c.begin(), c.end(), this), c.end());
  }
}

// Leaves the old action's client list before joining the new one, so a link is never listed twice.
// Changed runs on every real change, including a change to null.
void TBasicActionLink::SetAction(TBasicAction* Value) {
  if (Value == Action_) return;
  if (Action_) {
    auto& c = Action_->Clients_;
    c.erase(std::remove(c.begin(), c.end(), this), c.end());
  }
  Action_ = Value;
  if (Action_) Action_->Clients_.push_back(this);
  Changed();
}

// ActionComponent is set only for the duration of Execute and cleared afterwards, also when
// Execute throws. The action is reached again by handle because Execute may free it.
bool TBasicActionLink::Execute(TComponent* AComponent) {
  TBasicAction* a = Action_;
  if (!a) return false;
  const Handle h = a->GetHandle();
  a->SetActionComponent(AComponent);
  bool result = false;
  try {
    result = a->Execute();
  } catch (...) {
    if (auto* alive = ObjectFromHandle<TBasicAction>(h)) alive->SetActionComponent(nullptr);
    throw;
  }
  if (auto* alive = ObjectFromHandle<TBasicAction>(h)) alive->SetActionComponent(nullptr);
  return result;
}

// ---------------------------------------------------------------------------
// TBasicAction

namespace {
// Holds every constructed action until its destructor runs; UpdateActionsIdle walks this list.
std::vector<TBasicAction*>& LiveActions() {
  static std::vector<TBasicAction*> list;
  return list;
}
}  // namespace

const std::vector<TBasicAction*>& TBasicAction::AllActions() { return LiveActions(); }

TBasicAction::TBasicAction(TComponent* AOwner) : TComponent(AOwner) { LiveActions().push_back(this); }

// Each client is popped before it is told, and its Action_ is cleared before Changed runs. A
// client that calls SetAction from Changed therefore finds nothing to remove, and the loop still
// ends.
TBasicAction::~TBasicAction() {
  auto& live = LiveActions();
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  // Each client is told once, with no action any more.
  while (!Clients_.empty()) {
    TBasicActionLink* l = Clients_.back();
    Clients_.pop_back();
    l->Action_ = nullptr;
    l->Changed();
  }
  SetActionComponent(nullptr);
}

// The result tells whether a handler ran, not what it did; Update follows the same rule.
bool TBasicAction::Execute() {
  if (!OnExecute.Assigned()) return false;
  OnExecute(this);
  return true;
}

bool TBasicAction::Update() {
  if (!OnUpdate.Assigned()) return false;
  OnUpdate(this);
  return true;
}

// Registers for a free notification, so that if the component is destroyed first, Notification
// clears the pointer instead of leaving it dangling.
void TBasicAction::SetActionComponent(TComponent* Value) {
  if (Value == ActionComponent_) return;
  if (ActionComponent_) RemoveFreeNotification(ActionComponent_);
  ActionComponent_ = Value;
  if (ActionComponent_) FreeNotification(ActionComponent_);
}

// Each client is looked up again before it is told, so a client that an earlier one removed is
// skipped.
void TBasicAction::Change() {
  // Copied: a client may leave while it is told.
  const std::vector<TBasicActionLink*> clients = Clients_;
  for (TBasicActionLink* l : clients)
    if (std::find(Clients_.begin(), Clients_.end(), l) != Clients_.end()) l->Changed();
}

void TBasicAction::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove && AComponent == ActionComponent_) ActionComponent_ = nullptr;
}

const ClassInfo& TBasicAction::StaticClassInfo() {
  static ClassInfo c("TBasicAction", &TComponent::StaticClassInfo());
  return c;
}

// ---------------------------------------------------------------------------
// TContainedAction

TContainedAction::~TContainedAction() { SetActionList(nullptr); }

// ActionList_ is cleared here as well, in case the old list did not contain the action and
// RemoveAction returned early. AddAction then sets it to the new list.
void TContainedAction::SetActionList(TActionList* Value) {
  if (Value == ActionList_) return;
  if (ActionList_) ActionList_->RemoveAction(this);
  ActionList_ = nullptr;
  if (Value) Value->AddAction(this);
}

// Gives the position in the list's vector, or -1 when the action has no list or the list does not
// hold it.
int TContainedAction::Index() const {
  if (!ActionList_) return -1;
  const auto& a = ActionList_->Actions_;
  auto it = std::find(a.begin(), a.end(), this);
  return it == a.end() ? -1 : static_cast<int>(it - a.begin());
}

void TContainedAction::SetCategory(const std::string& Value) {
  if (Value == Category_) return;
  Category_ = Value;
  Change();
}

const ClassInfo& TContainedAction::StaticClassInfo() {
  static ClassInfo c("TContainedAction", &TBasicAction::StaticClassInfo());
  return c;
}

// ---------------------------------------------------------------------------
// TCustomAction

TCustomAction::TCustomAction(TComponent* AOwner) : TContainedAction(AOwner) {
  // Edits to the secondary shortcut list reach the clients as an ordinary Change.
  Secondary_.OnChange = TNotifyEvent([this](TObject*) { Change(); });
}

namespace {
std::vector<std::pair<int, TBeforeActionExecute>>& BeforeHooks() {
  static std::vector<std::pair<int, TBeforeActionExecute>> hooks;
  return hooks;
}
}  // namespace

// Keys start at 1 and only grow, so 0 is never a key. Removing an unknown key does nothing.
int AddBeforeActionExecute(TBeforeActionExecute Hook) {
  static int next = 0;
  BeforeHooks().emplace_back(++next, std::move(Hook));
  return next;
}

void RemoveBeforeActionExecute(int Key) {
  auto& hooks = BeforeHooks();
  std::erase_if(hooks, [Key](const auto& h) { return h.first == Key; });
}

// Hooks run in the order they were added, and any hook returning false vetoes the execution. After
// each hook the action is looked up by handle, since a hook may free it. Update runs before the
// Enabled_ check, so an OnUpdate handler can enable or disable the action just in time.
bool TCustomAction::Execute() {
  const Handle h = GetHandle();
  // Copied: a hook may add or remove hooks while it runs.
  const auto hooks = BeforeHooks();
  for (const auto& hook : hooks) {
    if (!hook.second(this)) return false;
    if (!ObjectFromHandle<TCustomAction>(h)) return false;
  }
  Update();
  // An update may free the action (a script that reloads its view).
  if (!ObjectFromHandle<TCustomAction>(h) || !Enabled_) return false;
  return TContainedAction::Execute();
}

// Assigning an unchanged value is a no-op, so clients hear Change only on real changes.
#define NY_ACTION_SETTER(Field, Type, Setter) \
  void TCustomAction::Setter(Type Value) {    \
    if (Field == Value) return;                \
    Field = Value;                             \
    Change();                                  \
  }
NY_ACTION_SETTER(Caption_, const std::string&, SetCaption)
NY_ACTION_SETTER(Hint_, const std::string&, SetHint)
NY_ACTION_SETTER(Enabled_, bool, SetEnabled)
NY_ACTION_SETTER(Visible_, bool, SetVisible)
NY_ACTION_SETTER(Checked_, bool, SetChecked)
NY_ACTION_SETTER(ImageIndex_, std::int32_t, SetImageIndex)
NY_ACTION_SETTER(HelpKeyword_, const std::string&, SetHelpKeyword)
NY_ACTION_SETTER(HelpType_, THelpType, SetHelpType)
#undef NY_ACTION_SETTER

void TCustomAction::SetShortCut(std::int32_t Value) {
  // Keeps the key byte and the modifier byte only; for example, 0x12345 becomes 0x2345.
  Value &= 0xFFFF;
  if (ShortCut_ == Value) return;
  ShortCut_ = Value;
  Change();
}

// The primary shortcut comes first when it is nonzero. Secondary texts that TextToShortCut cannot
// read, and that therefore give 0, are skipped.
std::vector<TShortCut> TCustomAction::AllShortCuts() const {
  std::vector<TShortCut> out;
  if (ShortCut_) out.push_back(static_cast<TShortCut>(ShortCut_));
  for (int i = 0; i < Secondary_.GetCount(); ++i)
    if (TShortCut s = TextToShortCut(Secondary_.Get(i))) out.push_back(s);
  return out;
}

namespace {
const EnumTypeInfo kHelpType{"THelpType", {"htKeyword", "htContext"}};
}

// The action's properties are published here rather than on TAction, so
// that every action made from TCustomAction shows them.
const ClassInfo& TCustomAction::StaticClassInfo() {
  // The lambda runs once, so the enum type and properties are added to the ClassInfo a single
  // time, on first use.
  static ClassInfo& c = []() -> ClassInfo& {
    static ClassInfo k("TCustomAction", &TContainedAction::StaticClassInfo());
    k.AddEnumType(kHelpType);
    k.AddProperty(MakeProperty<TCustomAction>("Caption", "String", &TCustomAction::GetCaption,
                                              &TCustomAction::SetCaption));
    k.AddProperty(MakeProperty<TContainedAction>("Category", "String", &TContainedAction::GetCategory,
                                                 &TContainedAction::SetCategory));
    k.AddProperty(MakeProperty<TCustomAction>("Checked", "Boolean", &TCustomAction::GetChecked,
                                              &TCustomAction::SetChecked));
    k.AddProperty(MakeProperty<TCustomAction>("Enabled", "Boolean", &TCustomAction::GetEnabled,
                                              &TCustomAction::SetEnabled));
    k.AddProperty(MakeProperty<TCustomAction>("HelpKeyword", "String", &TCustomAction::GetHelpKeyword,
                                              &TCustomAction::SetHelpKeyword));
    k.AddProperty(MakeProperty<TCustomAction>("HelpType", "THelpType", &TCustomAction::GetHelpType,
                                              &TCustomAction::SetHelpType, &kHelpType));
    k.AddProperty(MakeProperty<TCustomAction>("Hint", "String", &TCustomAction::GetHint,
                                              &TCustomAction::SetHint));
    k.AddProperty(MakeProperty<TCustomAction>("ImageIndex", "Integer", &TCustomAction::GetImageIndex,
                                              &TCustomAction::SetImageIndex));
    k.AddProperty(MakeProperty<TCustomAction>("ShortCut", "Integer", &TCustomAction::GetShortCut,
                                              &TCustomAction::SetShortCut));
    k.AddProperty(MakeProperty<TCustomAction>("Visible", "Boolean", &TCustomAction::GetVisible,
                                              &TCustomAction::SetVisible));
    return k;
  }();
  return c;
}

const ClassInfo& TAction::StaticClassInfo() {
  static ClassInfo c("TAction", &TCustomAction::StaticClassInfo(),
                     [](TComponent* Owner) -> TObject* { return new TAction(Owner); });
  return c;
}

// ---------------------------------------------------------------------------
// TActionList

TActionList::TActionList(TComponent* AOwner) : TComponent(AOwner) {}

TActionList::~TActionList() {
  // Watchers are told over a copy, so they may remove themselves. Each action is then detached
  // from the back; RemoveAction shrinks Actions_, which ends the loop, and watchers still
  // registered also get ActionRemoved for each one.
  const auto watchers = Watchers_;
  for (TActionListWatcher* w : watchers) w->ListFreed(this);
  while (!Actions_.empty()) Actions_.back()->SetActionList(nullptr);
}

// No duplicate check is made; callers reach this through SetActionList, which returns early when
// the list is unchanged.
void TActionList::AddAction(TContainedAction* A) {
  Actions_.push_back(A);
  A->ActionList_ = this;
  const auto watchers = Watchers_;
  for (TActionListWatcher* w : watchers) w->ActionAdded(A);
}

// An action not in the list is ignored, and no watcher hears of it.
void TActionList::RemoveAction(TContainedAction* A) {
  auto it = std::find(Actions_.begin(), Actions_.end(), A);
  if (it == Actions_.end()) return;
  Actions_.erase(it);
  A->ActionList_ = nullptr;
  const auto watchers = Watchers_;
  for (TActionListWatcher* w : watchers) w->ActionRemoved(A);
}

// An empty name never matches. Otherwise the first action whose name matches without regard to
// case is returned.
TContainedAction* TActionList::FindAction(std::string_view Name) const {
  if (Name.empty()) return nullptr;
  for (TContainedAction* a : Actions_)
    if (AnsiCompareText(a->Name(), Name) == 0) return a;
  return nullptr;
}

void TActionList::UpdateActions() {
  // By handle: an update may free actions of the list (a view that reloads).
  std::vector<Handle> handles;
  for (TContainedAction* a : Actions_) handles.push_back(a->GetHandle());
  for (Handle h : handles)
    if (auto* a = ObjectFromHandle<TContainedAction>(h)) a->Update();
}

void TActionList::AddWatcher(TActionListWatcher* W) {
  // A watcher is added once however often it registers, so it is never told twice.
  if (std::find(Watchers_.begin(), Watchers_.end(), W) == Watchers_.end()) Watchers_.push_back(W);
}

void TActionList::RemoveWatcher(TActionListWatcher* W) {
  Watchers_.erase(std::remove(Watchers_.begin(), Watchers_.end(), W), Watchers_.end());
}

const ClassInfo& TActionList::StaticClassInfo() {
  static ClassInfo c("TActionList", &TComponent::StaticClassInfo(),
                     [](TComponent* Owner) -> TObject* { return new TActionList(Owner); });
  return c;
}

// ---------------------------------------------------------------------------
// The idle update

namespace {
std::function<bool()>& WindowsShown() {
  static std::function<bool()> shown;
  return shown;
}
}  // namespace

void SetActionWindowsShown(std::function<bool()> Shown) { WindowsShown() = std::move(Shown); }

// When no window-shown callback is set, the update always proceeds.
void UpdateActionsIdle() {
  // With every window hidden no client shows anything: the clients are not
  // even asked.
  if (const auto& windows = WindowsShown(); windows && !windows()) return;
  // Handles are collected before any Update runs, because updates may free actions and change
  // AllActions. Only actions with at least one link whose ShowsAction is true are updated, once
  // each.
  std::vector<Handle> shown;
  for (TBasicAction* a : TBasicAction::AllActions())
    for (TBasicActionLink* l : a->Clients())
      if (l->ShowsAction()) {
        shown.push_back(a->GetHandle());
        break;
      }
  for (Handle h : shown)
    if (auto* a = ObjectFromHandle<TBasicAction>(h)) a->Update();
}

namespace {
IdleObserverId gIdleUpdate = 0;
}

void InstallActionIdleUpdate() {
  // gIdleUpdate is 0 while no observer is installed, so installing twice adds only one observer;
  // removal resets it so the observer can be installed again.
  if (!gIdleUpdate) gIdleUpdate = AddIdleObserver(&UpdateActionsIdle);
}

void RemoveActionIdleUpdate() {
  if (gIdleUpdate) RemoveIdleObserver(gIdleUpdate);
  gIdleUpdate = 0;
}

}  // namespace ny
