/*
 * Implements the metaclass lookups, published-property access, object handles and the component
 * ownership tree. Each ClassInfo links to its parent by pointer, and name lookups walk from the
 * own class up that chain, comparing names as AnsiSameText does. TObject allocates its handle
 * lazily and releases it before deletion. TComponent keeps each owner's child list and Owner_
 * pointer in step through Insert and Remove, and keeps symmetric free-notification lists that its
 * destructor unwinds before freeing its children.
 */
#include "platform/core/Classes.h"

#include <algorithm>

#include "platform/text/Cp1250.h"

namespace ny {

namespace {
// Kind tag of object handles.
const char kObjectKind = 0;

// Accepts an ASCII letter or underscore first, then letters, digits or underscores: "Button1"
// passes, "1Button" and "" fail.
bool IsValidIdent(std::string_view s) {
  if (s.empty()) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(s[0])) return false;
  for (char c : s.substr(1))
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}
}  // namespace

// ---- enumerations ----------------------------------------------------------

const EnumTypeInfo kBooleanType{"Boolean", {"False", "True"}};

std::string EnumTypeInfo::NameOf(std::int64_t Ordinal) const {
  // Out-of-range ordinals, negative ones included, give an empty string instead of throwing.
  if (Ordinal < 0 || Ordinal >= static_cast<std::int64_t>(Names.size())) return {};
  return Names[static_cast<std::size_t>(Ordinal)];
}

std::int64_t EnumTypeInfo::ValueOf(std::string_view N) const {
  // The first name that matches wins, so a duplicate name resolves to its lower ordinal.
  for (std::size_t i = 0; i < Names.size(); ++i)
    if (AnsiSameText(Names[i], N)) return static_cast<std::int64_t>(i);
  return -1;
}

// ---- ClassInfo -------------------------------------------------------------

ClassInfo::ClassInfo(std::string Name, const ClassInfo* Parent, ClassFactory Factory)
    : Name_(std::move(Name)), Parent_(Parent), Factory_(Factory) {}

bool ClassInfo::InheritsFrom(const ClassInfo& Other) const {
  // Starts at this class itself, so a class inherits from itself; the walk ends at the root, whose
  // Parent_ is nullptr.
  for (const ClassInfo* c = this; c; c = c->Parent_)
    if (c == &Other) return true;
  return false;
}

TObject* ClassInfo::Create(TComponent* Owner) const { return Factory_ ? Factory_(Owner) : nullptr; }

ClassInfo& ClassInfo::AddProperty(PropInfo P) {
  // A getter put in after MakeProperty is read the general way only.
  if (P.GetOrdinal && !(P.OrdinalMatchesGet && P.OrdinalMatchesGet(P))) {
    // Both are cleared together, so a caller that finds GetOrdinal set can rely on it agreeing
    // with Get.
    P.GetOrdinal = nullptr;
    P.OrdinalMatchesGet = nullptr;
  }
  Props_.push_back(std::move(P));
  return *this;
}

ClassInfo& ClassInfo::AddEnumType(const EnumTypeInfo& E) {
  Enums_.push_back(&E);
  return *this;
}

std::vector<const PropInfo*> ClassInfo::Properties() const {
  std::vector<const PropInfo*> r;
  // Parent entries come first; an own property with the same name overwrites the inherited slot in
  // place, keeping its position. With a parent listing Name, Tag and a class adding Tag, Color,
  // the result is Name, own Tag, Color.
  if (Parent_) r = Parent_->Properties();
  for (const PropInfo& p : Props_) {
    bool replaced = false;
    for (auto& q : r)
      if (AnsiSameText(q->Name, p.Name)) {
        // Every matching slot is replaced, with no early break.
        q = &p;
        replaced = true;
      }
    if (!replaced) r.push_back(&p);
  }
  return r;
}

std::vector<const PropInfo*> ClassInfo::VisibleProperties() const {
  std::vector<const PropInfo*> r;
  for (const PropInfo* p : Properties())
    if (!p->Secret) r.push_back(p);
  return r;
}

// The own class is searched first, so a property redeclared here hides the parent's one with that
// name.
const PropInfo* ClassInfo::FindProperty(std::string_view Name) const {
  for (const ClassInfo* c = this; c; c = c->Parent_)
    for (const PropInfo& p : c->Props_)
      if (AnsiSameText(p.Name, Name)) return &p;
  return nullptr;
}

const EnumTypeInfo* ClassInfo::FindEnumType(std::string_view Name) const {
  for (const ClassInfo* c = this; c; c = c->Parent_)
    for (const EnumTypeInfo* e : c->Enums_)
      if (AnsiSameText(e->Name, Name)) return e;
  return nullptr;
}

namespace detail {
void ThrowPropKind(const std::string& Prop) {
  throw EPropertyError("Invalid property value for " + Prop);
}
}  // namespace detail

PropValue GetPublishedProp(const TObject& Obj, std::string_view Name) {
  const PropInfo* p = Obj.ClassType().FindProperty(Name);
  if (!p) throw EPropertyError("Unknown property " + std::string(Name));
  // Checks Shown(), not Readable(), so even a ScriptReads secret is refused here; the message
  // tells a secret (Get present) from a write-only property (no Get).
  if (!p->Shown()) throw EPropertyError("Property " + p->Name + (p->Get ? " is not shown" : " is write-only"));
  return p->Get(Obj);
}

void SetPublishedProp(TObject& Obj, std::string_view Name, const PropValue& Value) {
  const PropInfo* p = Obj.ClassType().FindProperty(Name);
  if (!p) throw EPropertyError("Unknown property " + std::string(Name));
  if (!p->Writable()) throw EPropertyError("Property " + p->Name + " is read-only");
  // Set reports a value of the wrong kind itself, through FromProp raising EPropertyError.
  p->Set(Obj, Value);
}

// ---- TObject ---------------------------------------------------------------

const ClassInfo& TObject::StaticClassInfo() {
  static const ClassInfo info("TObject", nullptr);
  return info;
}

TObject::~TObject() { ReleaseHandle(); }

void TObject::Free(TObject* Obj) {
  // A deferring object is neither prepared nor deleted here; it remains responsible for its own
  // later freeing.
  if (!Obj || Obj->DefersFree()) return;
  Obj->BeforeDestruction();
  delete Obj;
}

void TObject::BeforeDestruction() { ReleaseHandle(); }

Handle TObject::GetHandle() const {
  Handle h = Handle_.load(std::memory_order_acquire);
  if (h != kNilHandle) return h;
  // Allocates optimistically without a lock; the const_cast is needed because the handle names the
  // object even through a const reference.
  Handle fresh = HandleAlloc(static_cast<void*>(const_cast<TObject*>(this)), &kObjectKind);
  // On failure compare_exchange_strong loads the winning handle into h, which is then returned
  // after the spare one is released.
  if (Handle_.compare_exchange_strong(h, fresh, std::memory_order_acq_rel)) return fresh;
  HandleRelease(fresh);  // another thread was first
  return h;
}

// Passes the address of kObjectKind as the kind, the same one GetHandle allocated with.
TObject* TObject::FromHandle(Handle H) { return static_cast<TObject*>(HandleResolve(H, &kObjectKind)); }

void TObject::ReleaseHandle() {
  // The exchange makes release happen only once, even though both BeforeDestruction and the
  // destructor call this.
  Handle h = Handle_.exchange(kNilHandle, std::memory_order_acq_rel);
  if (h != kNilHandle) HandleRelease(h);
}

// ---- TPersistent -----------------------------------------------------------

const ClassInfo& TPersistent::StaticClassInfo() {
  static const ClassInfo info("TPersistent", &TObject::StaticClassInfo());
  return info;
}

void TPersistent::Assign(const TPersistent* Source) {
  if (Source) {
    // Copying is delegated to the source's AssignTo; the base AssignTo throws, so a pair of
    // classes works only if one of them overrides.
    Source->AssignTo(this);
    return;
  }
  throw EConvertError("Cannot assign a nil to a " + ClassName());
}

void TPersistent::AssignTo(TPersistent* Dest) const {
  throw EConvertError("Cannot assign a " + ClassName() + " to a " + Dest->ClassName());
}

// ---- TComponent ------------------------------------------------------------

const ClassInfo& TComponent::StaticClassInfo() {
  // The outer static reference is initialised once, so the lambda that builds the class info and
  // adds its properties runs only once; the inner ClassInfo is non-const so AddProperty can be
  // called on it.
  static const ClassInfo& info = []() -> const ClassInfo& {
    static ClassInfo c("TComponent", &TPersistent::StaticClassInfo(),
                       [](TComponent* Owner) -> TObject* { return new TComponent(Owner); });
    c.AddProperty(MakeProperty("Name", "String", &TComponent::Name, &TComponent::SetName));
    // Tag is a public field without getter or setter, so it is described by hand and has no
    // GetOrdinal quick form.
    PropInfo tag;
    tag.Name = "Tag";
    tag.Kind = TypeKind::tkInteger;
    tag.TypeName = "Integer";
    tag.Get = [](const TObject& o) -> PropValue { return static_cast<const TComponent&>(o).Tag; };
    tag.Set = [](TObject& o, const PropValue& v) {
      static_cast<TComponent&>(o).Tag = detail::FromProp<std::int64_t>(v, "Tag");
    };
    c.AddProperty(std::move(tag));
    return c;
  }();
  return info;
}

TComponent::TComponent(TComponent* AOwner) {
  // An unnamed new component passes ValidateRename at once, since an empty name is never checked.
  if (AOwner) AOwner->InsertComponent(this);
}

void TComponent::BeforeDestruction() {
  TPersistent::BeforeDestruction();
  // Marks this component and its children as destroying before any destructor runs; the flag stops
  // a second marking.
  if (!IsDestroying()) Destroying();
}

TComponent::~TComponent() {
  // Repeats the release and marking for components deleted without Free, where BeforeDestruction
  // never ran.
  ReleaseHandle();
  Destroying();
  // Tell everyone who watches this component, and stop watching others.
  while (!FreeNotifies_.empty()) {
    // Popping before notifying matters: the watcher's Notification calls RemoveFreeNotification
    // back on this component, which then finds nothing left to erase instead of looping.
    TComponent* c = FreeNotifies_.back();
    FreeNotifies_.pop_back();
    c->RemoveNotification(this);
    c->Notification(this, TOperation::opRemove);
  }
  // Children go after the watchers are told, and this component detaches from its own owner only
  // at the end.
  DestroyComponents();
  if (Owner_) Owner_->RemoveComponent(this);
}

TComponent* TComponent::Components(int Index) const {
  if (Index < 0 || Index >= ComponentCount())
    throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  return Components_[static_cast<std::size_t>(Index)];
}

int TComponent::ComponentIndex() const {
  if (!Owner_) return -1;
  for (std::size_t i = 0; i < Owner_->Components_.size(); ++i)
    if (Owner_->Components_[i] == this) return static_cast<int>(i);
  return -1;
}

void TComponent::SetComponentIndex(int Value) {
  const int cur = ComponentIndex();
  if (cur < 0) return;
  auto& list = Owner_->Components_;
  // Clamps into the list, so with three siblings SetComponentIndex(7) moves the component to index
  // 2.
  Value = std::clamp(Value, 0, static_cast<int>(list.size()) - 1);
  if (Value == cur) return;
  list.erase(list.begin() + cur);
  list.insert(list.begin() + Value, this);
}

TComponent* TComponent::FindComponent(std::string_view Name) const {
  // Unnamed components never match, so several siblings may share the empty name.
  if (Name.empty()) return nullptr;
  for (TComponent* c : Components_)
    if (AnsiSameText(c->Name_, Name)) return c;
  return nullptr;
}

void TComponent::SetName(const std::string& NewName) {
  // An exact match returns early; a change only of case passes ValidateRename because it compares
  // names without regard to case.
  if (Name_ == NewName) return;
  if (!NewName.empty() && !IsValidIdent(NewName))
    throw EComponentError("'" + NewName + "' is not a valid component name");
  if (Owner_) Owner_->ValidateRename(this, Name_, NewName);
  else ValidateRename(nullptr, Name_, NewName);
  Name_ = NewName;
}

void TComponent::ValidateRename(TComponent* AComponent, const std::string& CurName,
                                const std::string& NewName) {
  if (NewName.empty() || AnsiSameText(CurName, NewName)) return;
  TComponent* other = FindComponent(NewName);
  // The renamed component itself may hold the name already.
  if (other && other != AComponent)
    throw EComponentError("A component named " + NewName + " already exists");
}

void TComponent::Destroying() {
  if (IsDestroying()) return;
  State_ |= csDestroying;
  // Recurses through the whole subtree; a child already marked stops there.
  for (TComponent* c : Components_) c->Destroying();
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (!AComponent || AComponent->Owner_ == this) return;
  // Check the name first: a refused move leaves the component where it was.
  ValidateRename(AComponent, std::string(), AComponent->Name_);
  if (AComponent->Owner_) AComponent->Owner_->RemoveComponent(AComponent);
  Insert(AComponent);
  Notification(AComponent, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (!AComponent || AComponent->Owner_ != this) return;
  // Notifies before detaching, so overrides still see AComponent owned by this component.
  Notification(AComponent, TOperation::opRemove);
  Remove(AComponent);
}

void TComponent::Insert(TComponent* AComponent) {
  Components_.push_back(AComponent);
  AComponent->Owner_ = this;
}

void TComponent::Remove(TComponent* AComponent) {
  for (auto it = Components_.begin(); it != Components_.end(); ++it)
    if (*it == AComponent) {
      // Only the first occurrence is erased; Insert never adds duplicates because InsertComponent
      // skips a component already owned here.
      Components_.erase(it);
      break;
    }
  AComponent->Owner_ = nullptr;
}

void TComponent::DestroyComponents() {
  while (!Components_.empty()) {
    TComponent* c = Components_.back();
    // Detaching first clears the child's Owner_, so its destructor does not remove it again, and
    // the loop still ends when the child defers its freeing.
    RemoveComponent(c);
    TObject::Free(c);
  }
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == TOperation::opRemove && AComponent) RemoveFreeNotification(AComponent);
  // Pass it on; a notified component may free others, so walk by index.
  for (std::size_t i = Components_.size(); i-- > 0;) {
    // A notified child may have freed siblings, shrinking the list, so indices past the new end
    // are skipped.
    if (i >= Components_.size()) continue;
    TComponent* c = Components_[i];
    if (c != AComponent) c->Notification(AComponent, Operation);
  }
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  auto has = [](const std::vector<TComponent*>& v, TComponent* c) {
    for (TComponent* x : v)
      if (x == c) return true;
    return false;
  };
  // Links are kept on both sides without duplicates; watching oneself or nullptr is ignored.
  if (!has(FreeNotifies_, AComponent)) FreeNotifies_.push_back(AComponent);
  if (!has(AComponent->FreeNotifies_, this)) AComponent->FreeNotifies_.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (!AComponent) return;
  // Clears the link from both sides.
  RemoveNotification(AComponent);
  AComponent->RemoveNotification(this);
}

void TComponent::RemoveNotification(TComponent* AComponent) {
  for (auto it = FreeNotifies_.begin(); it != FreeNotifies_.end(); ++it)
    if (*it == AComponent) {
      FreeNotifies_.erase(it);
      return;
    }
}

}  // namespace ny
