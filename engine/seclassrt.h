// The run-time class importer: scripts create native objects, call their
// methods, read and write their properties, assign script procedures to
// their events, and cast, compare and clear object references.
//
// The compiler writes each such use as an external procedure with a
// "class:" import string:
//   "class:-"   clear an object reference      "class:+"  cast
//   "class:*"   compare two references
//   "class:" + CLASS + "|" + MEMBER + "|" + rest
// where rest is a calling-convention byte and the native import declaration
// (methods, constructors), or a little-endian 32-bit count = 1 + the number
// of index parameters (properties; a member name ending in "@" is the write
// access). At load time SeClassImportHandler binds these through the
// process-wide TSeRuntimeClassImporter that the host fills at start-up.
//
// Members are bound to C++ through the thunks of senative.h:
//   auto* c = Importer.AddClass(TFoo::StaticClassInfo());
//   c->AddMethod<&TFoo::Bar>("function Bar(X: Integer): Integer;");
//   c->AddConstructor<&NewFoo>("constructor Create(Name: String);");
//   c->AddVirtualConstructor("Create");          // the class's factory
//   c->AddProperty<&TFoo::GetItem, &TFoo::SetItem>("Items");
//   c->AddEventProperty<&TFoo::GetOnClick, &TFoo::SetOnClick>("OnClick");
// A property read helper is a method (indexes...) -> value, a write helper
// a method (indexes..., value). Members not registered are looked up among
// the class's published properties (ClassInfo), inherited ones included.
//
// Failures of the class calls answer false (the script sees "Could not call
// proc") and leave their reason in SeLastNativeExceptionMessage(); errors
// of property access pass as exceptions (the script sees erException).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/seevents.h"
#include "engine/senative.h"
#include "platform/core/Classes.h"
#include "platform/core/Event.h"

namespace ny {

enum TSeClassItemKind : std::uint8_t {
  ikMethod = 0,
  ikVirtualMethod = 1,
  ikPropertyHelper = 3,
  ikConstructor = 4,
  ikVirtualConstructor = 5,
  ikEventPropertyHelper = 6,
};

// Accessors of an event property: the script procedure the event holds and
// the event made from a script procedure.
using TSeEventGetter = ScriptProcRef (*)(TObject* Self);
using TSeEventSetter = void (*)(TObject* Self, const ScriptProcRef& Ref);

class TSeRuntimeClass {
 public:
  // One member binding (the compiler has a TClassItem of its own; this one
  // lives in the run-time class).
  struct TClassItem {
    std::string Name;  // upper case
    std::uint32_t NameHash = 0;
    TSeClassItemKind Kind = ikMethod;
    TSeNativeInvoker Invoker = nullptr;  // method, constructor; property read
    TSeNativeInvoker Writer = nullptr;   // property write
    TSeEventGetter EventGet = nullptr;
    TSeEventSetter EventSet = nullptr;
    TSeRuntimeClass* Owner = nullptr;
  };

  explicit TSeRuntimeClass(const ClassInfo& NativeClass);

  const std::string& ClassName() const { return FClassName; }  // upper case
  std::uint32_t ClassNameHash() const { return FClassNameHash; }
  const ClassInfo& NativeClass() const { return *FNativeClass; }
  const std::vector<std::unique_ptr<TClassItem>>& Items() const { return FItems; }

  // The item of that upper-case name, the latest registered first; nullptr
  // when none.
  TClassItem* FindItem(std::string_view UpperName) const;

  // Member registration (names are upper-cased; a later item of a name
  // hides an earlier one).
  TClassItem* AddMethod(TSeNativeInvoker Invoker, std::string_view Name);
  TClassItem* AddVirtualMethod(TSeNativeInvoker Invoker, std::string_view Name);
  // Stores Name unchanged (callers pass upper case).
  TClassItem* AddVirtualMethodOf(TSeNativeInvoker Invoker, std::string_view UpperName);
  TClassItem* AddConstructor(TSeNativeInvoker Invoker, std::string_view Name);
  // The class's factory (ClassInfo): the class named in the script is made;
  // a first argument that is a component becomes the owner.
  TClassItem* AddVirtualConstructor(std::string_view Name);
  TClassItem* AddPropertyHelper(TSeNativeInvoker Read, TSeNativeInvoker Write, std::string_view Name);
  TClassItem* AddEventPropertyHelper(TSeEventGetter Read, TSeEventSetter Write, std::string_view Name);

  // Checked forms: the declaration names the member and is checked against
  // the C++ signature (ESeNativeRegistration on a mismatch).
  template <auto M>
  TClassItem* AddMethod(std::string_view Declaration) {
    return AddMethod(&MethodThunk<M>, CheckedName(Declaration, SeSignatureOf<M>()));
  }
  template <auto M>
  TClassItem* AddVirtualMethod(std::string_view Declaration) {
    return AddVirtualMethod(&MethodThunk<M>, CheckedName(Declaration, SeSignatureOf<M>()));
  }
  // F is a plain function returning the new object.
  template <auto F>
  TClassItem* AddConstructor(std::string_view Declaration) {
    return AddConstructor(&NativeThunk<F>, CheckedName(Declaration, SeSignatureOf<F>()));
  }
  template <auto Get, auto Set>
  TClassItem* AddProperty(std::string_view Name) {
    return AddPropertyHelper(ReaderOf<Get>(), ReaderOf<Set>(), Name);
  }
  template <auto Get, auto Set>
  TClassItem* AddEventProperty(std::string_view Name);

 private:
  template <auto M>
  static TSeNativeInvoker ReaderOf() {
    if constexpr (std::is_same_v<decltype(M), std::nullptr_t>) return nullptr;
    else return &MethodThunk<M>;
  }
  std::string CheckedName(std::string_view Declaration, const TSeNativeSignature& Cpp);
  TClassItem* Add(std::string Name, TSeClassItemKind Kind, TSeNativeInvoker Invoker = nullptr);

  std::string FClassName;
  std::uint32_t FClassNameHash;
  const ClassInfo* FNativeClass;
  std::vector<std::unique_ptr<TClassItem>> FItems;
};

class TSeRuntimeClassImporter {
 public:
  TSeRuntimeClassImporter() = default;
  ~TSeRuntimeClassImporter() { Clear(); }
  TSeRuntimeClassImporter(const TSeRuntimeClassImporter&) = delete;
  TSeRuntimeClassImporter& operator=(const TSeRuntimeClassImporter&) = delete;

  // The run-time class of NativeClass, made and appended when there is none.
  TSeRuntimeClass* AddClass(const ClassInfo& NativeClass);
  // By upper-case name, the latest added first; nullptr when none.
  TSeRuntimeClass* FindClass(std::string_view UpperName) const;
  void Clear() { FClasses.clear(); }

 private:
  std::vector<std::unique_ptr<TSeRuntimeClass>> FClasses;
};

// The message of the last failure of a class call on this thread (empty at
// start).
std::string& SeLastNativeExceptionMessage();

// Registers the "class" special import handler with the importer (which
// must outlive the executor).
void SeRegisterClassCalls(TSeExec* Exec, TSeRuntimeClassImporter* Importer);
bool SeClassImportHandler(TSeExec* Exec, TSeProcRec* Proc, void* Importer);

// The call handlers.
bool SeCallClassMethod(TSeExec* Exec, TSeProcRec* Proc, TSeList& Globals, TSeList& Stack);
bool SeCallClassConstructor(TSeExec* Exec, TSeProcRec* Proc, TSeList& Globals, TSeList& Stack);
bool SeCallClassVirtualConstructor(TSeExec* Exec, TSeProcRec* Proc, TSeList& Globals, TSeList& Stack);
bool SeCallPropertyHelper(TSeExec* Exec, TSeProcRec* Proc, TSeList& Globals, TSeList& Stack);
bool SeCallEventPropertyHelper(TSeExec* Exec, TSeProcRec* Proc, TSeList& Globals, TSeList& Stack);
bool SePublishedPropertyCall(TSeExec* Exec, TSeProcRec* Proc, TSeList& Globals, TSeList& Stack);
bool SeNilClassCall(TSeExec* Exec, TSeProcRec* Proc, TSeList& Globals, TSeList& Stack);
bool SeCastClassCall(TSeExec* Exec, TSeProcRec* Proc, TSeList& Globals, TSeList& Stack);
bool SeCompareClassCall(TSeExec* Exec, TSeProcRec* Proc, TSeList& Globals, TSeList& Stack);

// ---------------------------------------------------------------------------

namespace sedetail {
template <class T>
struct EventOf;
template <class Sig>
struct EventOf<Event<Sig>> {
  using Type = Event<Sig>;
};
}  // namespace sedetail

template <auto Get, auto Set>
TSeRuntimeClass::TClassItem* TSeRuntimeClass::AddEventProperty(std::string_view Name) {
  using GetTr = SeFnTraits<decltype(Get)>;
  using SetTr = SeFnTraits<decltype(Set)>;
  using T = typename GetTr::Owner;
  using E = std::remove_cvref_t<typename GetTr::Result>;
  static_assert(std::is_same_v<typename SetTr::Owner, T>, "both accessors belong to one class");
  static_assert(std::is_same_v<typename sedetail::EventOf<E>::Type, E>, "an event property holds an Event");
  TSeEventGetter read = [](TObject* Self) -> ScriptProcRef {
    T* o = dynamic_cast<T*>(Self);
    if (!o) return {};
    const E& e = (o->*Get)();
    return e.ScriptRef();
  };
  TSeEventSetter write = [](TObject* Self, const ScriptProcRef& Ref) {
    T* o = dynamic_cast<T*>(Self);
    if (o) (o->*Set)(E::Script(Ref));
  };
  return AddEventPropertyHelper(read, write, Name);
}

}  // namespace ny
