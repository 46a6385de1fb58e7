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
// proc", with the reason as the error's parameter) and leave their reason in
// SeLastNativeExceptionMessage() too; errors of property access pass as
// exceptions (the script sees erException).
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
    // Methods registered from a member function: the call handler of this
    // very method (SeDirectClassMethod) and the import string it takes
    // without looking (the result byte and the var flags after the
    // convention); a procedure whose import string has this shape is bound
    // to it when the image loads.
    TSeNativeHandler Direct = nullptr;
    std::string DirectShape;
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
    return WithDirect<M>(AddMethod(&MethodThunk<M>, CheckedName(Declaration, SeSignatureOf<M>())));
  }
  template <auto M>
  TClassItem* AddVirtualMethod(std::string_view Declaration) {
    return WithDirect<M>(AddVirtualMethod(&MethodThunk<M>, CheckedName(Declaration, SeSignatureOf<M>())));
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
  template <auto M>
  static TClassItem* WithDirect(TClassItem* Item);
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
// The call handler of one method registered from a member function M: what
// SeCallClassMethod and the method's thunk do together, with the argument
// count, the var flags and the result known when compiled. The binder gives
// it only to procedures whose import string has the method's own shape, so
// it does not look at that string; whatever else it does not expect (too
// few values, no live object of M's class, a Pointer without target, an
// argument without a form) goes the generic way, which answers exactly as
// before.
namespace sedetail {
// 1: called; 0: not called (the generic way decides); -1: the method
// raised an exception of the class library, its message kept.
template <auto M, class T, class R, class... P, std::size_t... I>
__attribute__((always_inline)) inline int DirectMethodCall(TSeExec* Exec, TSeList& Stack, std::tuple<P...>*,
                                                           std::index_sequence<I...>) {
  constexpr int n = static_cast<int>(sizeof...(P));
  constexpr bool hasResult = !std::is_void_v<R>;
  const int count = Stack.Count();
  const int selfIndex = hasResult ? count - 2 : count - 1;
  if (selfIndex - n < 0) return 0;
  void* const* items = Stack.Items();
  const TSeValueRec* sv = SeDerefPointer(static_cast<TSeValueRec*>(items[selfIndex]));
  if (!sv || !SeIsClassType(sv->Type) || sv->Res[0] == kNilHandle) return 0;
  T* self = ObjectAs<T>(TObject::FromHandle(sv->Res[0]));
  if (!self) return 0;
  TSeValueRec* args[n > 0 ? n : 1];
  if (!(((args[I] = SeDerefPointer(static_cast<TSeValueRec*>(items[selfIndex - 1 - static_cast<int>(I)]))) !=
         nullptr) &&
        ...))
    return 0;
  TSeValueRec* result = nullptr;
  if constexpr (hasResult) {
    result = SeDerefPointer(static_cast<TSeValueRec*>(items[count - 1]));
    if (!result) return 0;
  }
  try {
    return Convert<M, T, R>(Exec, self, args, result, static_cast<std::tuple<P...>*>(nullptr),
                            std::index_sequence<I...>())
               ? 1
               : 0;
  } catch (const Exception& e) {
    SeLastNativeExceptionMessage() = e.Message;
    SeNoteCallFailure(e.Message);
    return -1;
  }
}
}  // namespace sedetail

template <auto M>
bool SeDirectClassMethod(TSeExec* Exec, TSeProcRec* Proc, TSeList& Globals, TSeList& Stack) {
  using Tr = SeFnTraits<decltype(M)>;
  using Params = typename Tr::Params;
  const int r = sedetail::DirectMethodCall<M, typename Tr::Owner, typename Tr::Result>(
      Exec, Stack, static_cast<Params*>(nullptr), std::make_index_sequence<std::tuple_size_v<Params>>());
  if (r != 0) return r > 0;
  return SeCallClassMethod(Exec, Proc, Globals, Stack);
}

template <auto M>
TSeRuntimeClass::TClassItem* TSeRuntimeClass::WithDirect(TClassItem* Item) {
  Item->Direct = &SeDirectClassMethod<M>;
  Item->DirectShape = SeImportDeclOf(SeSignatureOf<M>());
  return Item;
}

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
