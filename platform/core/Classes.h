// The class library's base: our own metaclass ClassInfo (class name, parent,
// factory, published properties, enumeration names) and the classes TObject,
// TPersistent and TComponent.
//
// Every script-visible class has one ClassInfo. It serves the run-time class
// importer, published-property access, the debugger's value texts and the
// class registry. Virtual constructors are factories.
//
// Components form an ownership tree: an owner frees its children (newest
// first), names are unique among siblings (without regard to case), and a
// component can ask to be told when another one is freed. Components are
// never held by shared_ptr.
//
// Every object can be named by a 32-bit handle from the process-wide handle
// table; the handle is released before the object's memory goes, so a stale
// handle resolves to nullptr.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/core/Exceptions.h"
#include "platform/core/Handles.h"

namespace ny {

class TObject;
class TComponent;
class ClassInfo;

// Kinds of published properties, as the script engine and the debugger tell
// them apart.
enum class TypeKind {
  tkUnknown,
  tkInteger,
  tkChar,
  tkEnumeration,  // Boolean is an enumeration (False, True)
  tkFloat,
  tkString,
  tkSet,
  tkClass,
  tkMethod,
  tkVariant,
  tkInt64,
  tkWChar,
  tkWString,
};

// Names of an enumeration type, in ordinal order starting at 0.
struct EnumTypeInfo {
  std::string Name;                // "Boolean", "TNyNetMode"
  std::vector<std::string> Names;  // "False", "True"
  // The name of Ordinal, "" when out of range.
  std::string NameOf(std::int64_t Ordinal) const;
  // The ordinal of Name (without regard to case), -1 when unknown.
  std::int64_t ValueOf(std::string_view Name) const;
};

extern const EnumTypeInfo kBooleanType;

// A property value as it crosses the published-property interface:
// ordinal kinds (integer, char, enumeration, set bits, Int64) as int64,
// floats as long double, strings (Windows-1250) as std::string, objects as
// TObject* (nullptr for nil).
using PropValue = std::variant<std::monostate, std::int64_t, long double, std::string, TObject*>;

struct PropInfo {
  std::string Name;
  TypeKind Kind = TypeKind::tkUnknown;
  std::string TypeName;               // the Pascal type name ("Integer", "String", "TNyDocument")
  const EnumTypeInfo* Enum = nullptr;  // for tkEnumeration
  // For tkClass: the class of the property's objects (a function, since a
  // class may have a property of its own class).
  const ClassInfo& (*PropClassFn)() = nullptr;
  std::function<PropValue(const TObject&)> Get;       // empty: write-only
  std::function<void(TObject&, const PropValue&)> Set;  // empty: read-only
  // A secret (password, token, key) is never shown, listed for display or
  // read by scripts; it may still be written.
  bool Secret = false;
  // A secret that the package's scripts may still read (a login's token):
  // given to the script that asks for it, and still never shown or listed
  // for display.
  bool ScriptReads = false;
  // The quick form of Get for ordinal properties (integers, Int64, Boolean,
  // enumerations, characters), filled by MakeProperty: the value Get gives,
  // read straight through the member function MakeProperty was given
  // (kept in OrdinalGetter), without a PropValue. ClassInfo::AddProperty
  // drops it when Get has been replaced since (OrdinalMatchesGet tells), so
  // the properties of a class read alike either way: take it only from a
  // property a ClassInfo holds. Empty for every other property. It checks
  // neither Secret nor Readable(): callers do.
  std::int64_t (*GetOrdinal)(const PropInfo& P, const TObject& Obj) = nullptr;
  bool (*OrdinalMatchesGet)(const PropInfo& P) = nullptr;
  alignas(void*) unsigned char OrdinalGetter[2 * sizeof(void*)] = {};

  const ClassInfo* PropClass() const { return PropClassFn ? &PropClassFn() : nullptr; }
  // Whether a script may read it.
  bool Readable() const { return Get && (!Secret || ScriptReads); }
  // Whether its value may be shown (the debugger's texts, listings).
  bool Shown() const { return Get && !Secret; }
  bool Writable() const { return static_cast<bool>(Set); }
};

// A virtual constructor: makes an object of the class. Components get their
// owner; other objects ignore it.
using ClassFactory = TObject* (*)(TComponent* Owner);

class ClassInfo {
 public:
  ClassInfo(std::string Name, const ClassInfo* Parent, ClassFactory Factory = nullptr);
  ClassInfo(const ClassInfo&) = delete;
  ClassInfo& operator=(const ClassInfo&) = delete;

  const std::string& ClassName() const { return Name_; }
  const ClassInfo* ClassParent() const { return Parent_; }
  ClassFactory Factory() const { return Factory_; }
  // True when this class is Other or derives from it.
  bool InheritsFrom(const ClassInfo& Other) const;
  // Makes a new object of this class through its factory; nullptr when the
  // class has none (abstract).
  TObject* Create(TComponent* Owner = nullptr) const;

  // Adds a published property of this class (a later one with the same name
  // hides an inherited one).
  ClassInfo& AddProperty(PropInfo P);
  // Declares an enumeration type the class uses.
  ClassInfo& AddEnumType(const EnumTypeInfo& E);

  const std::vector<PropInfo>& OwnProperties() const { return Props_; }
  const std::vector<const EnumTypeInfo*>& OwnEnumTypes() const { return Enums_; }
  // Every published property, inherited ones first; secret ones included.
  std::vector<const PropInfo*> Properties() const;
  // The properties that may be listed or shown (secret ones left out).
  std::vector<const PropInfo*> VisibleProperties() const;
  // The property by name without regard to case, own class first; nullptr
  // when there is none.
  const PropInfo* FindProperty(std::string_view Name) const;
  // An enumeration type by name without regard to case, own class first.
  const EnumTypeInfo* FindEnumType(std::string_view Name) const;

 private:
  std::string Name_;
  const ClassInfo* Parent_;
  ClassFactory Factory_;
  std::vector<PropInfo> Props_;
  std::vector<const EnumTypeInfo*> Enums_;
};

// Reading and writing a published property by name (the script engine's and
// the debugger's way). Unknown property, a secret one read, a read-only one
// written or a value of the wrong kind raise EPropertyError.
PropValue GetPublishedProp(const TObject& Obj, std::string_view Name);
void SetPublishedProp(TObject& Obj, std::string_view Name, const PropValue& Value);

// Declares the metaclass of a class inside its body:
//   class TFoo : public TComponent { NY_CLASS(TFoo) ... };
// and the class defines `static const ClassInfo& StaticClassInfo()` in its .cpp.
#define NY_CLASS(Name)                                              \
 public:                                                            \
  static const ::ny::ClassInfo& StaticClassInfo();                  \
  const ::ny::ClassInfo& ClassType() const override { return StaticClassInfo(); }

class TObject {
 public:
  TObject() = default;
  virtual ~TObject();
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;

  static const ClassInfo& StaticClassInfo();
  virtual const ClassInfo& ClassType() const { return StaticClassInfo(); }
  const std::string& ClassName() const { return ClassType().ClassName(); }
  bool InheritsFrom(const ClassInfo& C) const { return ClassType().InheritsFrom(C); }

  // The object's handle, allocated on first use; stays the same for the
  // object's life and resolves to nullptr once it is freed.
  Handle GetHandle() const;
  // The live object named by H, nullptr for nil, stale or forged handles.
  static TObject* FromHandle(Handle H);

  // Frees the object (Pascal's Free): BeforeDestruction, then delete.
  // Harmless on nullptr. Prefer it to a plain delete. An object whose
  // DefersFree answers true is left as it is.
  static void Free(TObject* Obj);
  // Asked by Free first. An object that code of its own still runs under
  // (a call that waits further up the call stack) arranges to be freed once
  // it has returned and answers true; false (the default) frees it now.
  virtual bool DefersFree() { return false; }
  // Runs before the destructors: releases the handle (so that nobody
  // resolves a half-destroyed object); TComponent also marks itself as being
  // destroyed.
  virtual void BeforeDestruction();

 protected:
  void ReleaseHandle();

 private:
  mutable std::atomic<Handle> Handle_{kNilHandle};
};

// Resolves a handle to an object of class T (or derived), nullptr otherwise.
template <class T>
T* ObjectFromHandle(Handle H) {
  return dynamic_cast<T*>(TObject::FromHandle(H));
}

class TPersistent : public TObject {
  NY_CLASS(TPersistent)
 public:
  // Copies Source into this object; the base raises EConvertError
  // "Cannot assign a <source class> to a <this class>".
  virtual void Assign(const TPersistent* Source);

 protected:
  virtual void AssignTo(TPersistent* Dest) const;
};

enum class TOperation { opInsert, opRemove };

enum TComponentStateFlag : unsigned {
  csLoading = 1,
  csDestroying = 2,
};

class TComponent : public TPersistent {
  NY_CLASS(TComponent)
 public:
  explicit TComponent(TComponent* AOwner = nullptr);
  ~TComponent() override;
  void BeforeDestruction() override;

  TComponent* Owner() const { return Owner_; }
  int ComponentCount() const { return static_cast<int>(Components_.size()); }
  // The owned component at Index (0 = oldest); EListError when out of range.
  TComponent* Components(int Index) const;
  int ComponentIndex() const;  // index in the owner's list, -1 without owner
  // Moves the component to Value in its owner's list (clamped to the
  // list); without an owner nothing happens.
  void SetComponentIndex(int Value);
  // The owned component named Name (without regard to case), nullptr when none.
  TComponent* FindComponent(std::string_view Name) const;

  const std::string& Name() const { return Name_; }
  // Renames the component. A name must be empty or an identifier, and unique
  // among the owner's components: EComponentError otherwise.
  virtual void SetName(const std::string& NewName);
  std::int64_t Tag = 0;

  unsigned ComponentState() const { return State_; }
  bool IsDestroying() const { return (State_ & csDestroying) != 0; }
  // Marks the component and its children as being destroyed.
  void Destroying();

  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);
  // Frees every owned component, newest first (each through Free).
  void DestroyComponents();

  // Asks to be told (Notification with opRemove) when AComponent is freed.
  // Works both ways: AComponent is also told when this component goes.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

 protected:
  // Told when AComponent is inserted into or removed from this component's
  // tree, and when a component this one watches is freed. The base passes it
  // on to the owned components and drops a free notification of a removed
  // component; overrides must call it.
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  virtual void ValidateRename(TComponent* AComponent, const std::string& CurName,
                              const std::string& NewName);

 private:
  void Insert(TComponent* AComponent);
  void Remove(TComponent* AComponent);
  void RemoveNotification(TComponent* AComponent);

  TComponent* Owner_ = nullptr;
  std::vector<TComponent*> Components_;
  std::vector<TComponent*> FreeNotifies_;
  std::string Name_;
  unsigned State_ = 0;
};

// Helpers to describe a published property from member functions.
namespace detail {
template <class V>
constexpr TypeKind KindOf() {
  using U = std::remove_cvref_t<V>;
  if constexpr (std::is_same_v<U, bool>) return TypeKind::tkEnumeration;
  else if constexpr (std::is_same_v<U, char>) return TypeKind::tkChar;
  else if constexpr (std::is_same_v<U, char16_t>) return TypeKind::tkWChar;
  else if constexpr (std::is_same_v<U, std::int64_t> || std::is_same_v<U, std::uint64_t>) return TypeKind::tkInt64;
  else if constexpr (std::is_enum_v<U>) return TypeKind::tkEnumeration;
  else if constexpr (std::is_integral_v<U>) return TypeKind::tkInteger;
  else if constexpr (std::is_floating_point_v<U>) return TypeKind::tkFloat;
  else if constexpr (std::is_same_v<U, std::string>) return TypeKind::tkString;
  else if constexpr (std::is_same_v<U, std::u16string>) return TypeKind::tkWString;
  else if constexpr (std::is_pointer_v<U> && std::is_base_of_v<TObject, std::remove_pointer_t<U>>) return TypeKind::tkClass;
  else return TypeKind::tkUnknown;
}

template <class V>
PropValue ToProp(const V& v) {
  using U = std::remove_cvref_t<V>;
  if constexpr (std::is_enum_v<U> || std::is_integral_v<U>) return static_cast<std::int64_t>(v);
  else if constexpr (std::is_floating_point_v<U>) return static_cast<long double>(v);
  else if constexpr (std::is_same_v<U, std::string>) return v;
  else if constexpr (std::is_pointer_v<U>) return static_cast<TObject*>(const_cast<std::remove_const_t<std::remove_pointer_t<U>>*>(v));
  else static_assert(sizeof(U) == 0, "type has no published-property form");
}

// Converts a property value to V; raises EPropertyError on a wrong kind.
[[noreturn]] void ThrowPropKind(const std::string& Prop);

template <class V>
std::remove_cvref_t<V> FromProp(const PropValue& p, const std::string& Prop) {
  using U = std::remove_cvref_t<V>;
  if constexpr (std::is_enum_v<U> || std::is_integral_v<U>) {
    if (auto* i = std::get_if<std::int64_t>(&p)) return static_cast<U>(*i);
  } else if constexpr (std::is_floating_point_v<U>) {
    if (auto* f = std::get_if<long double>(&p)) return static_cast<U>(*f);
    if (auto* i = std::get_if<std::int64_t>(&p)) return static_cast<U>(*i);
  } else if constexpr (std::is_same_v<U, std::string>) {
    if (auto* s = std::get_if<std::string>(&p)) return *s;
  } else if constexpr (std::is_pointer_v<U>) {
    if (auto* o = std::get_if<TObject*>(&p)) {
      if (!*o) return nullptr;
      if (auto* t = dynamic_cast<U>(*o)) return t;
    }
    if (std::holds_alternative<std::monostate>(p)) return nullptr;
  }
  ThrowPropKind(Prop);
}

// The getter MakeProperty stores in PropInfo::Get: a member function that
// answers the value. For ordinal values Ordinal reads the member function
// kept in PropInfo::OrdinalGetter straight.
template <class T, class V>
struct MemberGetter {
  using Fn = V (T::*)() const;
  Fn Getter;
  PropValue operator()(const TObject& o) const { return ToProp((static_cast<const T&>(o).*Getter)()); }

  static_assert(sizeof(Fn) <= sizeof(PropInfo::OrdinalGetter), "a member function pointer fits the property");
  static Fn Kept(const PropInfo& P) {
    Fn f;
    std::memcpy(&f, P.OrdinalGetter, sizeof f);
    return f;
  }
  static void Keep(PropInfo& P, Fn F) {
    std::memcpy(P.OrdinalGetter, &F, sizeof F);
    P.GetOrdinal = &Ordinal;
    P.OrdinalMatchesGet = &MatchesGet;
  }
  static std::int64_t Ordinal(const PropInfo& P, const TObject& o) {
    return static_cast<std::int64_t>((static_cast<const T&>(o).*Kept(P))());
  }
  static bool MatchesGet(const PropInfo& P) {
    const MemberGetter* g = P.Get.template target<MemberGetter>();
    return g && g->Getter == Kept(P);
  }
};

template <class V>
constexpr bool IsOrdinalProp() {
  using U = std::remove_cvref_t<V>;
  return std::is_integral_v<U> || std::is_enum_v<U>;
}

template <class V>
constexpr auto PropClassFnOf() -> const ClassInfo& (*)() {
  using U = std::remove_cvref_t<V>;
  if constexpr (std::is_pointer_v<U> && std::is_base_of_v<TObject, std::remove_pointer_t<U>>)
    // Through a lambda: a class may answer a derived metaclass.
    return []() -> const ClassInfo& { return std::remove_pointer_t<U>::StaticClassInfo(); };
  else
    return nullptr;
}
}  // namespace detail

// A published property read through Getter and written through Setter
// (nullptr for read-only). TypeName is the Pascal type name.
template <class T, class V, class S = V>
PropInfo MakeProperty(std::string Name, std::string TypeName, V (T::*Getter)() const,
                      void (T::*Setter)(S) = nullptr, const EnumTypeInfo* Enum = nullptr) {
  PropInfo p;
  p.Name = Name;
  p.Kind = detail::KindOf<V>();
  p.TypeName = std::move(TypeName);
  p.Enum = Enum ? Enum : (std::is_same_v<std::remove_cvref_t<V>, bool> ? &kBooleanType : nullptr);
  p.PropClassFn = detail::PropClassFnOf<V>();
  if (Getter) {
    p.Get = detail::MemberGetter<T, V>{Getter};
    if constexpr (detail::IsOrdinalProp<V>()) detail::MemberGetter<T, V>::Keep(p, Getter);
  }
  if (Setter)
    p.Set = [Setter, Name](TObject& o, const PropValue& v) {
      (static_cast<T&>(o).*Setter)(detail::FromProp<S>(v, Name));
    };
  return p;
}

// A write-only secret property (passwords, tokens): scripts may set it but
// never read it, and it is never shown.
template <class T, class S>
PropInfo MakeSecretProperty(std::string Name, std::string TypeName, void (T::*Setter)(S)) {
  PropInfo p;
  p.Name = Name;
  p.Kind = detail::KindOf<S>();
  p.TypeName = std::move(TypeName);
  p.Secret = true;
  p.Set = [Setter, Name](TObject& o, const PropValue& v) {
    (static_cast<T&>(o).*Setter)(detail::FromProp<S>(v, Name));
  };
  return p;
}

// P made a secret that scripts read but nothing shows (ScriptReads).
inline PropInfo ScriptOnlySecret(PropInfo P) {
  P.Secret = true;
  P.ScriptReads = true;
  return P;
}

}  // namespace ny
