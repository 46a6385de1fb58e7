// One table per imported class produces both halves of its import: the
// compile-time declarations (class, methods, properties on the compiler)
// and the run-time bindings (member items on the run-time class importer).
// The run-time name of a method is taken from the same declaration text the
// compiler reads, so the two halves cannot disagree.
//
//   const TSeImportClass kFoo{"TFoo", "TObject", &TFoo::StaticClassInfo, {
//       SeMethod<&TFoo::Bar>("function Bar(X: Integer): Integer;"),
//       SeProperty<&TFoo::GetCount, nullptr>("Count", "Integer", 1),
//       SeDeclared("procedure Hidden;"),   // declared, with no binding
//   }};
//   SeImportCompileTime(Compiler, kFoo);  SeImportRunTime(Importer, kFoo);
//
// Besides member functions, a binding may be a plain function whose first
// parameter is the object (SelfFn forms): the shim that adapts a script
// member to the C++ class.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/seclassrt.h"
#include "engine/secompiler.h"
#include "engine/senative.h"

namespace ny {

enum class TSeImportKind : std::uint8_t {
  Method,              // static method
  VirtualMethod,       // dispatched by the object's class
  Constructor,         // a plain function returning the new object
  VirtualConstructor,  // the factory of the class named in the script
  Property,            // read and write helpers (either may be nil)
  EventProperty,       // a method pointer moved as a script procedure
  Declared,            // compile time only: bound by name at load time (published
                       // properties) or deliberately left unbound
};

struct TSeImportMember {
  TSeImportKind Kind = TSeImportKind::Declared;
  std::string_view Decl;   // methods and constructors: the declaration; properties: the name
  std::string_view Types;  // properties: the property type, then the index types
  std::uint8_t Access = 0;  // properties: 0 read and write, 1 read-only, 2 write-only
  bool IsProperty = false;
  TSeNativeInvoker Invoker = nullptr;
  TSeNativeInvoker Writer = nullptr;
  TSeEventGetter EventGet = nullptr;
  TSeEventSetter EventSet = nullptr;
  TSeNativeSignature (*Signature)() = nullptr;  // the C++ side, checked against Decl
  // Methods of a member function: the method's own call handler (see
  // SeDirectClassMethod).
  TSeNativeHandler Direct = nullptr;
};

struct TSeImportClass {
  std::string_view Name;    // "TStringList"
  std::string_view Parent;  // empty for the root
  const ClassInfo& (*Native)();
  std::vector<TSeImportMember> Members;
};

// Declares the class under its parent (found by name) and its members, in
// table order. A member that does not parse or names an undeclared type is
// left out silently.
TSeCompileTimeClass* SeImportCompileTime(TSePascalCompiler& C, const TSeImportClass& K);
// Binds the members on the run-time class of K.Native. A binding already
// present (a repeated import) is not added again. Raises
// ESeNativeRegistration when a declaration does not fit its C++ binding.
TSeRuntimeClass* SeImportRunTime(TSeRuntimeClassImporter& I, const TSeImportClass& K);

// ---------------------------------------------------------------------------
// Plain functions taking the object first.

template <class F>
struct SeSelfFnTraits;
template <class R, class T, class... P>
struct SeSelfFnTraits<R (*)(T&, P...)> {
  using Result = R;
  using Owner = T;
  using Params = std::tuple<P...>;
};

namespace sedetail {
template <auto F, class T, class R, class... P, std::size_t... I>
bool InvokeSelf(TSeInvokeArgs& C, std::tuple<P...>*, std::index_sequence<I...>) {
  constexpr bool hasResult = !std::is_void_v<R>;
  if (C.Count != static_cast<int>(sizeof...(P)) || C.HasResult != hasResult) return false;
  const bool byRef[] = {IsVar<P>..., false};
  for (std::size_t i = 0; i < sizeof...(P); ++i)
    if ((C.VarFlags[i] != 0) != byRef[i]) return false;
  T* self = dynamic_cast<T*>(C.Self);
  if (!self) return false;
  if constexpr (hasResult) {
    if (!C.Result || !SeArg<Bare<R>>::CanPut(C.Result)) return false;
  }
  std::tuple<typename SeArg<Bare<P>>::Storage...> st;
  if (!(SeArg<Bare<P>>::Get(C.Exec, C.Args[I], std::get<I>(st), C.VarFlags[I] != 0) && ...)) return false;
  if constexpr (hasResult) {
    Bare<R> r = F(*self, SeArg<Bare<P>>::Pass(std::get<I>(st))...);
    if (!SeArg<Bare<R>>::Put(C.Exec, C.Result, r)) SeRaiseWriteBackFailed(0);
  } else {
    F(*self, SeArg<Bare<P>>::Pass(std::get<I>(st))...);
  }
  ((C.VarFlags[I] && !SeArg<Bare<P>>::Put(C.Exec, C.Args[I], std::get<I>(st))
        ? SeRaiseWriteBackFailed(static_cast<int>(I) + 1)
        : (void)0),
   ...);
  return true;
}
}  // namespace sedetail

template <auto F>
bool SelfFnThunk(TSeInvokeArgs& C) {
  using Tr = SeSelfFnTraits<decltype(F)>;
  using Params = typename Tr::Params;
  return sedetail::InvokeSelf<F, typename Tr::Owner, typename Tr::Result>(
      C, static_cast<Params*>(nullptr), std::make_index_sequence<std::tuple_size_v<Params>>());
}

template <auto F>
TSeNativeSignature SelfFnSignatureOf() {
  using Tr = SeSelfFnTraits<decltype(F)>;
  TSeNativeSignature s;
  sedetail::ParamsOf<typename Tr::Params>(s.Params,
                                          std::make_index_sequence<std::tuple_size_v<typename Tr::Params>>());
  if constexpr (!std::is_void_v<typename Tr::Result>)
    s.Result = SeArg<sedetail::Bare<typename Tr::Result>>::Class;
  return s;
}

namespace sedetail {
// The thunk and signature of a member function or of a SelfFn.
template <auto F>
constexpr bool IsMemberFn = std::is_member_function_pointer_v<decltype(F)>;
template <auto F>
TSeNativeInvoker ThunkOf() {
  if constexpr (std::is_same_v<decltype(F), std::nullptr_t>) return nullptr;
  else if constexpr (IsMemberFn<F>) return &MethodThunk<F>;
  else return &SelfFnThunk<F>;
}
template <auto F>
auto SignatureFnOf() -> TSeNativeSignature (*)() {
  if constexpr (IsMemberFn<F>) return &SeSignatureOf<F>;
  else return &SelfFnSignatureOf<F>;
}
}  // namespace sedetail

// ---------------------------------------------------------------------------
// Table entries.

template <auto F>
TSeImportMember SeMethod(std::string_view Decl) {
  TSeImportMember m;
  m.Kind = TSeImportKind::Method;
  m.Decl = Decl;
  m.Invoker = sedetail::ThunkOf<F>();
  m.Signature = sedetail::SignatureFnOf<F>();
  if constexpr (sedetail::IsMemberFn<F>) m.Direct = &SeDirectClassMethod<F>;
  return m;
}

template <auto F>
TSeImportMember SeVirtualMethod(std::string_view Decl) {
  TSeImportMember m = SeMethod<F>(Decl);
  m.Kind = TSeImportKind::VirtualMethod;
  return m;
}

// F: a plain function returning the new object.
template <auto F>
TSeImportMember SeConstructor(std::string_view Decl) {
  TSeImportMember m;
  m.Kind = TSeImportKind::Constructor;
  m.Decl = Decl;
  m.Invoker = &NativeThunk<F>;
  m.Signature = &SeSignatureOf<F>;
  return m;
}

inline TSeImportMember SeVirtualConstructor(std::string_view Decl) {
  TSeImportMember m;
  m.Kind = TSeImportKind::VirtualConstructor;
  m.Decl = Decl;
  return m;
}

// Get: (indexes...) -> value; Set: (indexes..., value); either may be
// nullptr. Member functions or SelfFns.
template <auto Get, auto Set>
TSeImportMember SeProperty(std::string_view Name, std::string_view Types, std::uint8_t Access) {
  TSeImportMember m;
  m.Kind = TSeImportKind::Property;
  m.IsProperty = true;
  m.Decl = Name;
  m.Types = Types;
  m.Access = Access;
  m.Invoker = sedetail::ThunkOf<Get>();
  m.Writer = sedetail::ThunkOf<Set>();
  return m;
}

template <auto Get, auto Set>
TSeImportMember SeEventProperty(std::string_view Name, std::string_view Types) {
  TSeImportMember m;
  m.Kind = TSeImportKind::EventProperty;
  m.IsProperty = true;
  m.Decl = Name;
  m.Types = Types;
  // Made through a throw-away run-time class, so the accessors are the ones
  // AddEventProperty generates.
  static const TSeRuntimeClass::TClassItem item = [] {
    TSeRuntimeClass rc(TObject::StaticClassInfo());
    return *rc.AddEventProperty<Get, Set>("E");
  }();
  m.EventGet = item.EventGet;
  m.EventSet = item.EventSet;
  return m;
}

// Declared for the compiler only.
inline TSeImportMember SeDeclared(std::string_view Decl) {
  TSeImportMember m;
  m.Decl = Decl;
  return m;
}
inline TSeImportMember SeDeclaredProperty(std::string_view Name, std::string_view Types, std::uint8_t Access) {
  TSeImportMember m;
  m.IsProperty = true;
  m.Decl = Name;
  m.Types = Types;
  m.Access = Access;
  return m;
}

}  // namespace ny
