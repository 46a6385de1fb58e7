// The native call bridge: scripts call C++ routines of the host.
//
// A native routine is registered on an executor with its Pascal declaration
// and a thunk that a template generates from the C++ function:
//
//   std::string Greet(const std::string& Name, std::int32_t& Count);
//   SeRegisterNative<&Greet>(Exec, "function Greet(Name: String; var Count: Integer): String;");
//
//   class TFoo : public TObject { std::int32_t Twice(std::int32_t X); ... };
//   SeRegisterNativeMethod<&TFoo::Twice>(Exec, Foo, "function Twice(X: Integer): Integer;");
//
// Registration parses the declaration and checks it against the C++
// signature (parameter count, var flags, type class); a mismatch raises
// ESeNativeRegistration at once, so a wrong binding fails at start-up and
// not at a call. The calling convention of the declaration (register,
// pascal, cdecl, stdcall) stays in the data; all four call the thunk.
//
// At a call the generic handler (SeCallNative) takes the arguments off the
// script stack by the image's import string (a result byte, then one byte per
// parameter, 1 for var) and hands them to the thunk. The thunk checks the
// import string against its C++ signature, converts every argument into a
// native form, calls the routine, writes the result and the var parameters
// back and answers true; an argument or result it cannot convert makes it
// answer false before anything is called (the executor reports "Could not
// call proc"). Exceptions of the routine pass to the executor, which turns
// them into erException with their message. A result or var parameter that
// cannot be written back after the routine ran raises an exception too, so
// a call never looks done with its value unset.
//
// C++ forms of script types:
//   bool, int8_t ... uint32_t, enums    Byte, ShortInt, Word, SmallInt, Cardinal, Integer ...
//   int64_t                             Int64
//   float, double, long double          Single, Double / TDateTime, Extended
//   std::string, const char*            String, PChar (Windows-1250 bytes)
//   char, char16_t, std::u16string      Char, WideChar, WideString
//   TSeNativeVariant                    Variant
//   T* (T derived from TObject)         a class value (object handle)
//   std::span<T>                        open array "array of T"; span<TSeVarRec>: "array of const"
//   std::vector<T>                      dynamic array
//   a struct with SeRecordFields<T>     record (its fields in order)
//   Event<Sig>                          a script procedure handed to native code
//   TSeSet                              a set (its bytes, bit n of byte n / 8)
// A non-const lvalue reference is a var parameter.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "engine/seconv.h"
#include "engine/seexec.h"
#include "engine/setypes.h"
#include "platform/core/Classes.h"
#include "platform/core/Event.h"
#include "platform/core/Exceptions.h"

namespace ny {

NY_DECLARE_EXCEPTION(ESeNativeRegistration, Exception);

// Calling conventions: kept in the data, all map to the C++ call.
enum TSeCallingConvention : std::uint8_t {
  ccRegister = 0,
  ccPascal = 1,
  ccCdecl = 2,
  ccStdcall = 3,
};

// What a parameter or result is, for the registration check.
enum class TSeTypeClass : std::uint8_t {
  None,        // no result
  Ordinal,     // integers up to 32 bits, Boolean, enumerations
  Int64,
  Float,
  String,      // String, PChar
  Char,
  WideString,
  WideChar,
  Variant,
  Object,
  OpenArray,
  ConstArray,  // array of const
  DynArray,
  Record,
  ProcPtr,
  Set,
  Unknown,     // a host type the bridge cannot classify by name: taken on trust
};

// One parameter of a declaration or of a C++ signature.
struct TSeNativeParam {
  TSeTypeClass Class = TSeTypeClass::Unknown;
  bool ByRef = false;
  bool VarAllowed = true;  // C++ side: whether the type can be a var parameter
  std::string TypeName;    // upper case, declarations only
};

struct TSeNativeSignature {
  std::string Name;  // declarations only, as written
  std::vector<TSeNativeParam> Params;
  TSeTypeClass Result = TSeTypeClass::None;
  std::string ResultTypeName;
  TSeCallingConvention Convention = ccRegister;
  bool IsConstructor = false;
};

// Parses "function Name(A, B: Integer; var S: String): String; stdcall;"
// (procedure and constructor too; const and out parameters; "array of T").
// False on a syntax error or an unknown calling convention.
bool SeParseNativeDeclaration(std::string_view Text, TSeNativeSignature& Out);
// The class of a Pascal type name (upper or mixed case).
TSeTypeClass SeTypeClassOfName(std::string_view TypeName);
// The native import declaration string of a declaration: a result byte and
// one byte per parameter (1 for var), as the compiler writes it.
std::string SeImportDeclOf(const TSeNativeSignature& Sig);
// Checks a parsed declaration against a C++ signature; raises
// ESeNativeRegistration naming the routine and the first difference.
void SeCheckNativeSignature(const TSeNativeSignature& Decl, const TSeNativeSignature& Cpp);

// ---------------------------------------------------------------------------
// One call as a thunk sees it: Args in declaration order (Pointer entries
// already followed), VarFlags from the import string, Result (nullptr for a
// procedure) and Self (the object of a method, nullptr for plain routines).
struct TSeInvokeArgs {
  TSeExec* Exec = nullptr;
  TObject* Self = nullptr;
  TSeValueRec* const* Args = nullptr;
  const std::uint8_t* VarFlags = nullptr;
  int Count = 0;
  TSeValueRec* Result = nullptr;
  bool HasResult = false;
};

// A thunk: answers false when it did not call the routine.
using TSeNativeInvoker = bool (*)(TSeInvokeArgs& Call);

// The generic call handler and its four convention entries.
bool SeCallNative(TSeExec* Exec, TSeProcRec* Proc, TSeList& Globals, TSeList& Stack, std::uint8_t Convention);
bool SeCallNativeRegister(TSeExec* Exec, TSeProcRec* Proc, TSeList& Globals, TSeList& Stack);
bool SeCallNativePascal(TSeExec* Exec, TSeProcRec* Proc, TSeList& Globals, TSeList& Stack);
bool SeCallNativeCdecl(TSeExec* Exec, TSeProcRec* Proc, TSeList& Globals, TSeList& Stack);
bool SeCallNativeStdcall(TSeExec* Exec, TSeProcRec* Proc, TSeList& Globals, TSeList& Stack);

// Calls a thunk with an argument list. False without calling when the
// invoker is nil, the convention is above 3, a value is missing, or the
// thunk refuses the arguments.
bool SeInvokeNative(TSeExec* Exec, TObject* Self, TSeNativeInvoker Invoker, std::uint8_t Convention,
                    const std::vector<TSeValueRec*>& Args, const std::string& VarFlags, TSeValueRec* Result,
                    bool HasResult);
// The same on plain arrays (Count arguments, Count var flags), without
// copying anything: the form the call handlers use.
bool SeInvokeNative(TSeExec* Exec, TObject* Self, TSeNativeInvoker Invoker, std::uint8_t Convention,
                    TSeValueRec* const* Args, const std::uint8_t* VarFlags, int Count, TSeValueRec* Result,
                    bool HasResult);

// Registers a thunk under Name (cut to 255 characters) with the handler of
// Convention; Ext1 = the thunk, Ext2 = Self's handle (a call after Self is
// freed fails). Nothing is registered for a convention above 3. nullptr
// when the name is taken already (the first registration stays).
TSeNativeRec* SeRegisterNativeFunction(TSeExec* Exec, TSeNativeInvoker Invoker, const std::string& Name,
                                       std::uint8_t Convention);
TSeNativeRec* SeRegisterNativeMethod(TSeExec* Exec, TObject* Self, TSeNativeInvoker Invoker,
                                     const std::string& Name, std::uint8_t Convention);

// ---------------------------------------------------------------------------
// Records: describe a struct by its fields in order:
//   template <> struct SeRecordFields<TPoint> {
//     static constexpr auto Fields = std::make_tuple(&TPoint::X, &TPoint::Y);
//   };
template <class T>
struct SeRecordFields;

template <class T, class = void>
struct SeHasRecordFields : std::false_type {};
template <class T>
struct SeHasRecordFields<T, std::void_t<decltype(SeRecordFields<T>::Fields)>> : std::true_type {};

template <class T>
struct SeIsEvent : std::false_type {};
template <class Sig>
struct SeIsEvent<Event<Sig>> : std::true_type {};

// Raised when a value the routine gave cannot be written into its script
// value: Param 0 is the result, else the number of the var parameter.
[[noreturn]] void SeRaiseWriteBackFailed(int Param);

// The script procedure reference for procedure ProcNo of Exec (seevents).
ScriptProcRef SeScriptProcRef(TSeExec* Exec, std::uint32_t ProcNo);

// Conversions of one C++ type. Storage is what the thunk keeps while the
// routine runs; Get fills it from a script value, Put writes a value back
// (var parameters, results), CanPut tells before a call whether Put can
// write into that value.
template <class T, class = void>
struct SeArg {
  static_assert(sizeof(T) == 0, "this C++ type has no script form");
};

namespace sedetail {
template <class T>
struct ArgBase {
  using Storage = T;
  static T& Pass(Storage& S) { return S; }
};
}  // namespace sedetail

// Integers, Boolean and enumerations (Int64 separately below).
template <class T>
struct SeArg<T, std::enable_if_t<(std::is_integral_v<T> && !std::is_same_v<T, char> &&
                                  !std::is_same_v<T, char16_t> && sizeof(T) <= 4) ||
                                 std::is_enum_v<T>>> : sedetail::ArgBase<T> {
  static constexpr TSeTypeClass Class = TSeTypeClass::Ordinal;
  static constexpr bool VarAllowed = true;
  static bool Get(TSeExec*, TSeValueRec* V, T& S, bool) {
    // An Integer (the common case) is read in place.
    std::int64_t x;
    if (V && V->Type && V->Type->BaseType == btS32) {
      x = V->S32;
    } else {
      bool ok = true;
      x = SeReadOrdinal(V, ok);
      if (!ok) return false;
    }
    if constexpr (std::is_same_v<T, bool>) S = x != 0;
    else S = static_cast<T>(x);
    return true;
  }
  static bool CanPut(TSeValueRec* V) {
    if (V && V->Type && V->Type->BaseType == btS32) return true;
    std::uint8_t c = SeCodeOf(V);
    return SeIsOrdinalCode(c);
  }
  static bool Put(TSeExec*, TSeValueRec* V, const T& S) {
    if (V && V->Type && V->Type->BaseType == btS32) {
      V->S32 = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(S)));
      return true;
    }
    return SeWriteOrdinal(V, static_cast<std::int64_t>(S));
  }
};

template <class T>
struct SeArg<T, std::enable_if_t<std::is_integral_v<T> && sizeof(T) == 8>> : sedetail::ArgBase<T> {
  static constexpr TSeTypeClass Class = TSeTypeClass::Int64;
  static constexpr bool VarAllowed = true;
  static bool Get(TSeExec*, TSeValueRec* V, T& S, bool) {
    bool ok = true;
    S = static_cast<T>(SeReadOrdinal(V, ok));
    return ok;
  }
  static bool CanPut(TSeValueRec* V) { return SeIsOrdinalCode(SeCodeOf(V)); }
  static bool Put(TSeExec*, TSeValueRec* V, const T& S) { return SeWriteOrdinal(V, static_cast<std::int64_t>(S)); }
};

template <class T>
struct SeArg<T, std::enable_if_t<std::is_floating_point_v<T>>> : sedetail::ArgBase<T> {
  static constexpr TSeTypeClass Class = TSeTypeClass::Float;
  static constexpr bool VarAllowed = true;
  static bool Get(TSeExec*, TSeValueRec* V, T& S, bool ByRef) {
    if (ByRef && !SeIsFloatCode(SeCodeOf(V))) return false;
    bool ok = true;
    S = static_cast<T>(SeReadFloat(V, ok));
    return ok;
  }
  static bool CanPut(TSeValueRec* V) { return SeIsFloatCode(SeCodeOf(V)); }
  static bool Put(TSeExec*, TSeValueRec* V, const T& S) { return SeWriteFloat(V, S); }
};

template <>
struct SeArg<std::string> : sedetail::ArgBase<std::string> {
  static constexpr TSeTypeClass Class = TSeTypeClass::String;
  static constexpr bool VarAllowed = true;
  static bool Get(TSeExec*, TSeValueRec* V, std::string& S, bool ByRef) {
    std::uint8_t c = SeCodeOf(V);
    // A var PChar has no address to write through.
    if (ByRef && c != btString) return false;
    bool ok = true;
    S = SeReadText(V, ok);
    return ok;
  }
  static bool CanPut(TSeValueRec* V) {
    std::uint8_t c = SeCodeOf(V);
    return c == btString || c == btPChar;
  }
  static bool Put(TSeExec*, TSeValueRec* V, const std::string& S) { return SeWriteText(V, S); }
};

// PChar: read only by value; a result is copied (nil gives the empty text).
template <>
struct SeArg<const char*> {
  using Storage = std::string;
  static const char* Pass(Storage& S) { return S.c_str(); }
  static constexpr TSeTypeClass Class = TSeTypeClass::String;
  static constexpr bool VarAllowed = false;
  static bool Get(TSeExec*, TSeValueRec* V, std::string& S, bool ByRef) {
    if (ByRef) return false;
    bool ok = true;
    S = SeReadText(V, ok);
    return ok;
  }
  static bool CanPut(TSeValueRec* V) { return SeArg<std::string>::CanPut(V); }
  static bool Put(TSeExec*, TSeValueRec* V, const char* S) { return SeWriteText(V, S ? std::string(S) : std::string()); }
};

// Char: by value only (a var Char has no native address in the bridge).
template <>
struct SeArg<char> : sedetail::ArgBase<char> {
  static constexpr TSeTypeClass Class = TSeTypeClass::Char;
  static constexpr bool VarAllowed = false;
  static bool Get(TSeExec*, TSeValueRec* V, char& S, bool ByRef) {
    if (ByRef) return false;
    std::uint8_t c = SeCodeOf(V);
    TSeValueRec* v = SeDerefPointer(V);
    if (c == btChar || c == btU8 || c == btS8) {
      S = static_cast<char>(v->U8);
      return true;
    }
    bool ok = true;
    std::string t = SeReadText(V, ok);
    if (!ok || t.size() != 1) return false;
    S = t[0];
    return true;
  }
  static bool CanPut(TSeValueRec* V) { return SeCodeOf(V) == btChar; }
  static bool Put(TSeExec*, TSeValueRec* V, const char& S) {
    if (!CanPut(V)) return false;
    SeDerefPointer(V)->U8 = static_cast<std::uint8_t>(S);
    return true;
  }
};

template <>
struct SeArg<char16_t> : sedetail::ArgBase<char16_t> {
  static constexpr TSeTypeClass Class = TSeTypeClass::WideChar;
  static constexpr bool VarAllowed = true;
  static bool Get(TSeExec*, TSeValueRec* V, char16_t& S, bool) {
    std::uint8_t c = SeCodeOf(V);
    if (c == btWideChar || c == btU16) {
      S = static_cast<char16_t>(SeDerefPointer(V)->U16);
      return true;
    }
    return false;
  }
  static bool CanPut(TSeValueRec* V) { return SeCodeOf(V) == btWideChar; }
  static bool Put(TSeExec*, TSeValueRec* V, const char16_t& S) {
    if (!CanPut(V)) return false;
    SeDerefPointer(V)->U16 = static_cast<std::uint16_t>(S);
    return true;
  }
};

template <>
struct SeArg<std::u16string> : sedetail::ArgBase<std::u16string> {
  static constexpr TSeTypeClass Class = TSeTypeClass::WideString;
  static constexpr bool VarAllowed = true;
  static bool Get(TSeExec*, TSeValueRec* V, std::u16string& S, bool ByRef) {
    if (ByRef && SeCodeOf(V) != btWideString) return false;
    bool ok = true;
    S = SeReadWideText(V, ok);
    return ok;
  }
  static bool CanPut(TSeValueRec* V) { return SeCodeOf(V) == btWideString; }
  static bool Put(TSeExec*, TSeValueRec* V, const std::u16string& S) { return SeWriteWideText(V, S); }
};

template <>
struct SeArg<TSeNativeVariant> : sedetail::ArgBase<TSeNativeVariant> {
  static constexpr TSeTypeClass Class = TSeTypeClass::Variant;
  static constexpr bool VarAllowed = true;
  static bool Get(TSeExec* X, TSeValueRec* V, TSeNativeVariant& S, bool ByRef) {
    if (ByRef && SeCodeOf(V) != btVariant) return false;
    return SeValueToVariant(X, V, S);
  }
  static bool CanPut(TSeValueRec* V) { return SeCodeOf(V) == btVariant; }
  static bool Put(TSeExec* X, TSeValueRec* V, const TSeNativeVariant& S) { return SeVariantToValue(X, S, V); }
};

// Objects: a class value holding the object's handle.
template <class T>
struct SeArg<T*, std::enable_if_t<std::is_base_of_v<TObject, T>>> : sedetail::ArgBase<T*> {
  static constexpr TSeTypeClass Class = TSeTypeClass::Object;
  static constexpr bool VarAllowed = true;
  static bool Get(TSeExec*, TSeValueRec* V, T*& S, bool) {
    bool ok = true;
    TObject* o = SeGetValueObject(V, ok);
    if (!ok) return false;
    S = dynamic_cast<T*>(o);
    return !o || S;  // an object of another class is refused
  }
  static bool CanPut(TSeValueRec* V) { return SeIsClassValue(V); }
  static bool Put(TSeExec*, TSeValueRec* V, T* const& S) { return SeSetValueObject(V, S); }
};

// "array of const" elements.
template <>
struct SeArg<TSeVarRec> : sedetail::ArgBase<TSeVarRec> {
  static constexpr TSeTypeClass Class = TSeTypeClass::Unknown;
  static constexpr bool VarAllowed = true;
  static bool Get(TSeExec* X, TSeValueRec* V, TSeVarRec& S, bool) { return SeValueToVarRec(X, V, S); }
  static bool CanPut(TSeValueRec*) { return true; }
  static bool Put(TSeExec* X, TSeValueRec* V, const TSeVarRec& S) {
    TSeValueRec* v = SeDerefPointer(V);
    if (v && v->Type && v->Type->BaseType == btVariant && !v->Inner->Type) return true;  // Null stays
    if (S.VType == vtPChar) return true;
    return SeVarRecToValue(X, S, V);
  }
};

namespace sedetail {
inline std::uint32_t ItemCount(TSeValueRec* V) {
  V = SeDerefPointer(V);
  return V && V->Block.Items ? V->Block.Count : 0;
}
inline bool IsArrayCode(std::uint8_t C) { return C == btArray || C == btStaticArray; }
// Reads every item of an Array or StaticArray into Out.
template <class E>
bool GetItems(TSeExec* X, TSeValueRec* V, std::vector<E>& Out) {
  if (!IsArrayCode(SeCodeOf(V))) return false;
  TSeValueRec* v = SeDerefPointer(V);
  std::uint32_t n = ItemCount(v);
  Out.assign(n, E{});
  for (std::uint32_t i = 0; i < n; ++i) {
    typename SeArg<E>::Storage s{};
    if (!SeArg<E>::Get(X, v->Block.Items[i], s, false)) return false;
    Out[i] = std::move(s);
  }
  return true;
}
// Writes Items back (element by element; a failing element keeps its value
// and makes the answer false).
template <class E>
bool PutItems(TSeExec* X, TSeValueRec* V, const std::vector<E>& In) {
  TSeValueRec* v = SeDerefPointer(V);
  std::uint32_t n = ItemCount(v);
  bool ok = true;
  for (std::uint32_t i = 0; i < n && i < In.size(); ++i) ok = SeArg<E>::Put(X, v->Block.Items[i], In[i]) && ok;
  return ok;
}
}  // namespace sedetail

// Open arrays: a temporary buffer of the elements; a non-const element type
// writes the elements back after a var call.
template <class E>
struct SeArg<std::span<E>> {
  using Elem = std::remove_const_t<E>;
  using Storage = std::vector<Elem>;
  static std::span<E> Pass(Storage& S) { return std::span<E>(S.data(), S.size()); }
  static constexpr TSeTypeClass Class =
      std::is_same_v<Elem, TSeVarRec> ? TSeTypeClass::ConstArray : TSeTypeClass::OpenArray;
  static constexpr bool VarAllowed = !std::is_const_v<E>;
  static bool Get(TSeExec* X, TSeValueRec* V, Storage& S, bool) { return sedetail::GetItems(X, V, S); }
  static bool CanPut(TSeValueRec* V) { return sedetail::IsArrayCode(SeCodeOf(V)); }
  static bool Put(TSeExec* X, TSeValueRec* V, const Storage& S) { return sedetail::PutItems(X, V, S); }
};

// Dynamic arrays; a var parameter may change the length.
template <class E>
struct SeArg<std::vector<E>> : sedetail::ArgBase<std::vector<E>> {
  static constexpr TSeTypeClass Class = TSeTypeClass::DynArray;
  static constexpr bool VarAllowed = true;
  static bool Get(TSeExec* X, TSeValueRec* V, std::vector<E>& S, bool) {
    return SeCodeOf(V) == btArray && sedetail::GetItems(X, V, S);
  }
  static bool CanPut(TSeValueRec* V) { return SeCodeOf(V) == btArray; }
  static bool Put(TSeExec* X, TSeValueRec* V, const std::vector<E>& S) {
    if (!SeSetArrayLength(X, V, static_cast<std::int32_t>(S.size()))) return false;
    return sedetail::PutItems(X, V, S);
  }
};

// Records described by SeRecordFields<T>: the script record's items in field
// order; a record with another number of items is refused.
template <class T>
struct SeArg<T, std::enable_if_t<SeHasRecordFields<T>::value>> : sedetail::ArgBase<T> {
  static constexpr TSeTypeClass Class = TSeTypeClass::Record;
  static constexpr bool VarAllowed = true;
  static constexpr std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(SeRecordFields<T>::Fields)>>;
  static bool Fits(TSeValueRec* V) {
    std::uint8_t c = SeCodeOf(V);
    return (c == btRecord || c == btStaticArray) && sedetail::ItemCount(V) == N;
  }
  static bool Get(TSeExec* X, TSeValueRec* V, T& S, bool) {
    if (!Fits(V)) return false;
    TSeValueRec* v = SeDerefPointer(V);
    return GetFields(X, v, S, std::make_index_sequence<N>());
  }
  static bool CanPut(TSeValueRec* V) { return Fits(V); }
  static bool Put(TSeExec* X, TSeValueRec* V, const T& S) {
    if (!Fits(V)) return false;
    return PutFields(X, SeDerefPointer(V), S, std::make_index_sequence<N>());
  }

 private:
  template <std::size_t... I>
  static bool GetFields(TSeExec* X, TSeValueRec* v, T& S, std::index_sequence<I...>) {
    return (GetField<I>(X, v, S) && ...);
  }
  template <std::size_t I>
  static bool GetField(TSeExec* X, TSeValueRec* v, T& S) {
    auto member = std::get<I>(SeRecordFields<T>::Fields);
    using F = std::remove_cvref_t<decltype(S.*member)>;
    typename SeArg<F>::Storage st{};
    if (!SeArg<F>::Get(X, v->Block.Items[I], st, false)) return false;
    S.*member = std::move(st);
    return true;
  }
  // Every field is written; false when one could not be.
  template <std::size_t... I>
  static bool PutFields(TSeExec* X, TSeValueRec* v, const T& S, std::index_sequence<I...>) {
    bool ok = true;
    ((ok = SeArg<std::remove_cvref_t<decltype(S.*std::get<I>(SeRecordFields<T>::Fields))>>::Put(
               X, v->Block.Items[I], S.*std::get<I>(SeRecordFields<T>::Fields)) &&
           ok),
     ...);
    return ok;
  }
};

// A script procedure (ProcPtr value: its number) handed to native code.
template <class Sig>
struct SeArg<Event<Sig>> : sedetail::ArgBase<Event<Sig>> {
  static constexpr TSeTypeClass Class = TSeTypeClass::ProcPtr;
  static constexpr bool VarAllowed = false;
  static bool Get(TSeExec* X, TSeValueRec* V, Event<Sig>& S, bool ByRef) {
    std::uint8_t c = SeCodeOf(V);
    if (ByRef || (c != btProcPtr && c != btU32)) return false;
    S = Event<Sig>::Script(SeScriptProcRef(X, SeDerefPointer(V)->U32));
    return true;
  }
  static bool CanPut(TSeValueRec*) { return false; }
  static bool Put(TSeExec*, TSeValueRec*, const Event<Sig>&) { return false; }
};

// Sets: the set's bytes (element n is bit n mod 8 of byte n div 8).
struct TSeSet {
  std::uint8_t Bytes[32] = {};
  std::uint32_t Size = 0;  // bytes in use
  bool Has(unsigned N) const { return N / 8 < Size && (Bytes[N / 8] >> (N % 8) & 1) != 0; }
  void Include(unsigned N) {
    if (N / 8 < Size) Bytes[N / 8] = static_cast<std::uint8_t>(Bytes[N / 8] | (1u << (N % 8)));
  }
};

template <>
struct SeArg<TSeSet> : sedetail::ArgBase<TSeSet> {
  static constexpr TSeTypeClass Class = TSeTypeClass::Set;
  static constexpr bool VarAllowed = true;
  static bool Get(TSeExec*, TSeValueRec* V, TSeSet& S, bool) {
    if (SeCodeOf(V) != btSet) return false;
    TSeValueRec* v = SeDerefPointer(V);
    S = TSeSet();
    S.Size = v->Type->SetBytes;
    for (std::uint32_t i = 0; i < S.Size && i < 32; ++i) S.Bytes[i] = v->SetBytes[i];
    return true;
  }
  static bool CanPut(TSeValueRec* V) { return SeCodeOf(V) == btSet; }
  // The set keeps its own size; bytes beyond it are not taken.
  static bool Put(TSeExec*, TSeValueRec* V, const TSeSet& S) {
    if (!CanPut(V)) return false;
    TSeValueRec* v = SeDerefPointer(V);
    for (std::uint32_t i = 0; i < v->Type->SetBytes && i < 32; ++i) v->SetBytes[i] = i < S.Size ? S.Bytes[i] : 0;
    return true;
  }
};

// ---------------------------------------------------------------------------
// Signatures of C++ callables.

template <class F>
struct SeFnTraits;
template <class R, class... P>
struct SeFnTraits<R (*)(P...)> {
  using Result = R;
  using Params = std::tuple<P...>;
  using Owner = void;
};
template <class R, class... P>
struct SeFnTraits<R (*)(P...) noexcept> : SeFnTraits<R (*)(P...)> {};
template <class T, class R, class... P>
struct SeFnTraits<R (T::*)(P...)> {
  using Result = R;
  using Params = std::tuple<P...>;
  using Owner = T;
};
template <class T, class R, class... P>
struct SeFnTraits<R (T::*)(P...) const> : SeFnTraits<R (T::*)(P...)> {};
template <class T, class R, class... P>
struct SeFnTraits<R (T::*)(P...) noexcept> : SeFnTraits<R (T::*)(P...)> {};
template <class T, class R, class... P>
struct SeFnTraits<R (T::*)(P...) const noexcept> : SeFnTraits<R (T::*)(P...)> {};

namespace sedetail {
template <class P>
using Bare = std::remove_cvref_t<P>;
template <class P>
constexpr bool IsVar = std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>;

template <class P>
TSeNativeParam ParamOf() {
  TSeNativeParam p;
  p.Class = SeArg<Bare<P>>::Class;
  p.VarAllowed = SeArg<Bare<P>>::VarAllowed;
  // A span of non-const elements is how a var open array is written.
  p.ByRef = IsVar<P>;
  if constexpr (!std::is_reference_v<P>) {
    if constexpr (requires { typename Bare<P>::element_type; }) {
      if constexpr (std::is_same_v<Bare<P>, std::span<typename Bare<P>::element_type>>)
        p.ByRef = !std::is_const_v<typename Bare<P>::element_type>;
    }
  }
  return p;
}

template <class Tuple, std::size_t... I>
void ParamsOf(std::vector<TSeNativeParam>& Out, std::index_sequence<I...>) {
  (Out.push_back(ParamOf<std::tuple_element_t<I, Tuple>>()), ...);
}

// Whether a parameter is passed by reference (as ParamOf decides), known at
// compile time so that a call checks its var flags without building lists.
template <class P>
constexpr bool ByRefOf() {
  if constexpr (std::is_reference_v<P>) {
    return IsVar<P>;
  } else {
    if constexpr (requires { typename Bare<P>::element_type; }) {
      if constexpr (std::is_same_v<Bare<P>, std::span<typename Bare<P>::element_type>>)
        return !std::is_const_v<typename Bare<P>::element_type>;
    }
    return false;
  }
}

// Writes var parameter Number back; nothing for the others.
template <class P, class St>
void PutBack([[maybe_unused]] TSeExec* X, [[maybe_unused]] TSeValueRec* V, [[maybe_unused]] const St& S,
             [[maybe_unused]] int Number) {
  if constexpr (ByRefOf<P>())
    if (!SeArg<Bare<P>>::Put(X, V, S)) SeRaiseWriteBackFailed(Number);
}

// A text parameter taken as const std::string& reads a String value in place
// (the script passes its text variables to host routines by reference,
// never changing them); any other value is converted into Own.
struct TextIn {
  const std::string* In = nullptr;
  std::string Own;
};
template <class P>
struct StoreOf {
  using type = typename SeArg<Bare<P>>::Storage;
};
template <>
struct StoreOf<const std::string&> {
  using type = TextIn;
};
template <class P>
bool GetArg(TSeExec* X, TSeValueRec* V, typename StoreOf<P>::type& S) {
  if constexpr (std::is_same_v<P, const std::string&>) {
    if (V && V->Type && V->Type->BaseType == btString) {
      S.In = &V->Str;
      return true;
    }
    return SeArg<std::string>::Get(X, V, S.Own, false);
  } else {
    return SeArg<Bare<P>>::Get(X, V, S, ByRefOf<P>());
  }
}
template <class P>
decltype(auto) PassArg(typename StoreOf<P>::type& S) {
  if constexpr (std::is_same_v<P, const std::string&>) return static_cast<const std::string&>(S.In ? *S.In : S.Own);
  else return SeArg<Bare<P>>::Pass(S);
}

// O as a T: an object of exactly that class is taken as it is, any other
// through the checked cast (nullptr when it is no T).
template <class T>
__attribute__((always_inline)) inline T* ObjectAs(TObject* O) {
  if (O && typeid(*O) == typeid(T)) return static_cast<T*>(O);
  return dynamic_cast<T*>(O);
}

// Converts the arguments, runs F (on Self for a method), writes the result
// and the var parameters back; false, before anything is called, for a
// result or an argument without a form. The var flags are those of P.
template <auto F, class T, class R, class... P, std::size_t... I>
__attribute__((always_inline)) inline bool Convert([[maybe_unused]] TSeExec* Exec, [[maybe_unused]] T* Self,
                                                   [[maybe_unused]] TSeValueRec* const* Args,
                                                   [[maybe_unused]] TSeValueRec* Result, std::tuple<P...>*,
                                                   std::index_sequence<I...>) {
  constexpr bool hasResult = !std::is_void_v<R>;
  if constexpr (hasResult) {
    if (!Result || !SeArg<Bare<R>>::CanPut(Result)) return false;  // no form for the result: not called
  }
  std::tuple<typename StoreOf<P>::type...> st;
  if (!(GetArg<P>(Exec, Args[I], std::get<I>(st)) && ...)) return false;
  auto call = [&]() -> decltype(auto) {
    if constexpr (std::is_void_v<T>) return F(PassArg<P>(std::get<I>(st))...);
    else return (Self->*F)(PassArg<P>(std::get<I>(st))...);
  };
  if constexpr (hasResult) {
    Bare<R> r = call();
    if (!SeArg<Bare<R>>::Put(Exec, Result, r)) SeRaiseWriteBackFailed(0);
  } else {
    call();
  }
  (PutBack<P>(Exec, Args[I], std::get<I>(st), static_cast<int>(I) + 1), ...);
  return true;
}

// Runs F with the converted arguments; Self is the object for a method.
template <auto F, class T, class R, class... P, std::size_t... I>
bool Invoke(TSeInvokeArgs& C, std::tuple<P...>*, std::index_sequence<I...>) {
  constexpr bool hasResult = !std::is_void_v<R>;
  // The import string must describe this routine.
  if (C.Count != static_cast<int>(sizeof...(P)) || C.HasResult != hasResult) return false;
  if (!(((C.VarFlags[I] != 0) == ByRefOf<P>()) && ...)) return false;
  T* self = nullptr;
  if constexpr (!std::is_void_v<T>) {
    self = ObjectAs<T>(C.Self);
    if (!self) return false;
  }
  return Convert<F, T, R>(C.Exec, self, C.Args, C.Result, static_cast<std::tuple<P...>*>(nullptr),
                          std::index_sequence<I...>());
}
}  // namespace sedetail

// The C++ signature of a function or method, in the form the registration
// check compares.
template <auto F>
TSeNativeSignature SeSignatureOf() {
  using Tr = SeFnTraits<decltype(F)>;
  TSeNativeSignature s;
  sedetail::ParamsOf<typename Tr::Params>(s.Params,
                                          std::make_index_sequence<std::tuple_size_v<typename Tr::Params>>());
  if constexpr (!std::is_void_v<typename Tr::Result>) s.Result = SeArg<sedetail::Bare<typename Tr::Result>>::Class;
  return s;
}

// The thunk of a plain function.
template <auto F>
bool NativeThunk(TSeInvokeArgs& C) {
  using Tr = SeFnTraits<decltype(F)>;
  static_assert(std::is_void_v<typename Tr::Owner>, "use MethodThunk for member functions");
  using Params = typename Tr::Params;
  return sedetail::Invoke<F, void, typename Tr::Result>(C, static_cast<Params*>(nullptr),
                                                        std::make_index_sequence<std::tuple_size_v<Params>>());
}

// The thunk of a member function of a TObject class; Self must be an object
// of that class (or derived), else nothing is called. Virtual functions
// dispatch to the override of Self's class.
template <auto M>
bool MethodThunk(TSeInvokeArgs& C) {
  using Tr = SeFnTraits<decltype(M)>;
  using T = typename Tr::Owner;
  static_assert(std::is_base_of_v<TObject, T>, "MethodThunk needs a member function of a TObject class");
  using Params = typename Tr::Params;
  return sedetail::Invoke<M, T, typename Tr::Result>(C, static_cast<Params*>(nullptr),
                                                     std::make_index_sequence<std::tuple_size_v<Params>>());
}

// Registers F under the upper-cased name of Declaration after checking the
// signatures; raises ESeNativeRegistration on a mismatch or a declaration
// that does not parse. nullptr when the name is taken already. Direct, when
// given, holds the call handlers of this very routine, one per calling
// convention (see SeDirectNativeCall); the record keeps Invoker as its thunk
// either way. Settled, given with Direct, holds their settled forms, which
// procedures whose import string is the routine's own are bound to.
TSeNativeRec* SeRegisterChecked(TSeExec* Exec, TObject* Self, TSeNativeInvoker Invoker,
                                const TSeNativeSignature& Cpp, std::string_view Declaration,
                                const TSeNativeHandler* Direct = nullptr, const TSeNativeHandler* Settled = nullptr);

// ---------------------------------------------------------------------------
// The call handler of one registered routine: what SeCallNative and the
// routine's thunk do together, with the parameter count, the var flags and
// the result known when compiled, so a call neither walks the import string
// nor calls through the thunk's pointer. Whatever it does not expect (another
// thunk in Ext1, an import string of another shape, too few values on the
// stack, a Pointer without target) goes the generic way, which answers
// exactly as before.
//
// A procedure whose import string is exactly the routine's own (as the
// compiler writes it for the declaration it was registered with) is bound
// to the settled form of the handler when the image loads: its import
// string is not looked at again on each call.
namespace sedetail {
template <auto F, bool Settled, class T, class R, class... P, std::size_t... I>
__attribute__((always_inline)) inline bool DirectCall(TSeExec* Exec, TSeProcRec* Proc, TSeList& Stack,
                                                      std::tuple<P...>*, std::index_sequence<I...>) {
  constexpr int n = static_cast<int>(sizeof...(P));
  constexpr bool hasResult = !std::is_void_v<R>;
  if constexpr (!Settled) {
    const std::string& s = Proc->ExportDecl;
    if (s.size() != static_cast<std::size_t>(n) + 1 || (s[0] != 0) != hasResult) return false;
    if (!(((s[1 + I] != 0) == ByRefOf<P>()) && ...)) return false;
  }
  const int count = Stack.Count();
  const int first = count - n - (hasResult ? 1 : 0);
  if (first < 0) return false;
  void* const* items = Stack.Items();
  TSeValueRec* args[n > 0 ? n : 1];
  if (!(((args[I] = SeDerefPointer(static_cast<TSeValueRec*>(items[first + n - 1 - static_cast<int>(I)]))) !=
         nullptr) &&
        ...))
    return false;
  // The object a method was registered with: refused once it is freed.
  TObject* obj = nullptr;
  if (Proc->Ext2 != 0) {
    obj = TObject::FromHandle(static_cast<Handle>(Proc->Ext2));
    if (!obj) return false;
  }
  T* self = nullptr;
  if constexpr (!std::is_void_v<T>) {
    self = ObjectAs<T>(obj);
    if (!self) return false;
  }
  TSeValueRec* result = nullptr;
  if constexpr (hasResult) {
    result = SeDerefPointer(static_cast<TSeValueRec*>(items[count - 1]));
    if (!result) return false;
  }
  return Convert<F, T, R>(Exec, self, args, result, static_cast<std::tuple<P...>*>(nullptr),
                          std::index_sequence<I...>());
}
}  // namespace sedetail

template <auto F, TSeNativeInvoker Thunk, std::uint8_t Convention, bool Settled = false>
bool SeDirectNativeCall(TSeExec* Exec, TSeProcRec* Proc, TSeList& Globals, TSeList& Stack) {
  using Tr = SeFnTraits<decltype(F)>;
  using Params = typename Tr::Params;
  if (Proc->Ext1 == reinterpret_cast<std::uintptr_t>(Thunk) &&
      sedetail::DirectCall<F, Settled, typename Tr::Owner, typename Tr::Result>(
          Exec, Proc, Stack, static_cast<Params*>(nullptr), std::make_index_sequence<std::tuple_size_v<Params>>()))
    return true;
  // Not called: the generic way gives the answer (and calls the routine
  // where the direct way did not expect what it found).
  return SeCallNative(Exec, Proc, Globals, Stack, Convention);
}

// The handlers of one routine, one per calling convention (the convention
// stays in the data, as with the generic handlers), and their settled forms.
template <auto F, TSeNativeInvoker Thunk>
inline constexpr TSeNativeHandler kSeDirectNativeCalls[4] = {
    &SeDirectNativeCall<F, Thunk, ccRegister>, &SeDirectNativeCall<F, Thunk, ccPascal>,
    &SeDirectNativeCall<F, Thunk, ccCdecl>, &SeDirectNativeCall<F, Thunk, ccStdcall>};
template <auto F, TSeNativeInvoker Thunk>
inline constexpr TSeNativeHandler kSeSettledNativeCalls[4] = {
    &SeDirectNativeCall<F, Thunk, ccRegister, true>, &SeDirectNativeCall<F, Thunk, ccPascal, true>,
    &SeDirectNativeCall<F, Thunk, ccCdecl, true>, &SeDirectNativeCall<F, Thunk, ccStdcall, true>};

template <auto F>
TSeNativeRec* SeRegisterNative(TSeExec* Exec, std::string_view Declaration) {
  return SeRegisterChecked(Exec, nullptr, &NativeThunk<F>, SeSignatureOf<F>(), Declaration,
                           kSeDirectNativeCalls<F, &NativeThunk<F>>, kSeSettledNativeCalls<F, &NativeThunk<F>>);
}

template <auto M>
TSeNativeRec* SeRegisterNativeMethod(TSeExec* Exec, TObject* Self, std::string_view Declaration) {
  return SeRegisterChecked(Exec, Self, &MethodThunk<M>, SeSignatureOf<M>(), Declaration,
                           kSeDirectNativeCalls<M, &MethodThunk<M>>, kSeSettledNativeCalls<M, &MethodThunk<M>>);
}

}  // namespace ny
