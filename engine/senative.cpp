// The native call bridge: declarations, the registration check, the generic
// call handler and the registration of thunks.
#include "engine/senative.h"

#include <cctype>

#include "engine/seutils.h"

namespace ny {

// ---------------------------------------------------------------------------
// Declarations

namespace {

// Letters, digits and "_" of the ASCII range, as identifiers take them.
bool IsIdentChar(unsigned char C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_';
}

// Tokens are views into an upper-case copy of the text, made once, at the
// same positions as in the text as written.
struct DeclLexer {
  explicit DeclLexer(std::string_view Text) : T(Text), U(SeUpperCase(Text)) {}
  std::string_view T;
  std::string U;
  std::size_t P = 0;

  void SkipBlanks() {
    while (P < T.size()) {
      unsigned char c = static_cast<unsigned char>(T[P]);
      // Every control character and the space count as blanks.
      if (c <= ' ') {
        ++P;
      } else if (c == '{') {
        // A "{" comment with no closing "}" runs to the end of the text.
        std::size_t e = T.find('}', P);
        P = e == std::string_view::npos ? T.size() : e + 1;
      } else {
        break;
      }
    }
  }
  // The next token: an identifier (upper-cased), a number or one character.
  std::string_view Next() {
    SkipBlanks();
    // The empty view marks the end of the text; every caller stops on it.
    if (P >= T.size()) return {};
    const std::size_t s = P;
    // An identifier run also takes dots, so "System.Foo" comes back as one token. A number is read
    // the same way, because digits are identifier characters.
    if (IsIdentChar(static_cast<unsigned char>(T[P]))) {
      while (P < T.size() && (IsIdentChar(static_cast<unsigned char>(T[P])) || T[P] == '.')) ++P;
    } else {
      ++P;
    }
    return std::string_view(U).substr(s, P - s);
  }
  std::string_view Peek() {
    // P is restored, so the token is scanned again by the following Next.
    std::size_t save = P;
    std::string_view t = Next();
    P = save;
    return t;
  }
  bool IsIdent(std::string_view t) const {
    // Only the first character is tested, so number tokens and punctuation both fail.
    return !t.empty() && (std::isalpha(static_cast<unsigned char>(t[0])) || t[0] == '_');
  }
};

// Reads a type: a name or "array of" a name / "const".
bool ReadType(DeclLexer& L, std::string& Name) {
  std::string_view t = L.Next();
  if (!L.IsIdent(t)) return false;
  // "array of Integer" becomes "ARRAY OF INTEGER"; "array of const" passes the same way, since
  // CONST is an identifier token.
  if (t == "ARRAY") {
    if (L.Next() != "OF") return false;
    std::string_view e = L.Next();
    if (!L.IsIdent(e)) return false;
    Name = "ARRAY OF ";
    Name += e;
    return true;
  }
  Name = t;
  return true;
}

}  // namespace

namespace {
// Same text, ASCII letters compared without case.
bool SameNameText(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t i = 0; i < A.size(); ++i) {
    char a = A[i], b = B[i];
    // Subtracting 32 maps ASCII lower case to upper case; other bytes compare unchanged.
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
    if (a != b) return false;
  }
  return true;
}
}  // namespace

TSeTypeClass SeTypeClassOfName(std::string_view TypeName) {
  using namespace std::string_view_literals;
  // This test must come before the general "ARRAY OF " prefix, which would otherwise classify
  // "array of const" as an open array.
  if (SameNameText(TypeName, "ARRAY OF CONST"sv)) return TSeTypeClass::ConstArray;
  if (TypeName.size() >= 9 && SameNameText(TypeName.substr(0, 9), "ARRAY OF "sv)) return TSeTypeClass::OpenArray;
  // Names not listed here, such as host enumerations, records and classes, fall to Unknown, which
  // ClassesFit accepts against any C++ type that has a script form.
  static constexpr struct {
    std::string_view Name;
    TSeTypeClass Class;
  } kNames[] = {
      {"BYTE", TSeTypeClass::Ordinal},       {"SHORTINT", TSeTypeClass::Ordinal},
      {"WORD", TSeTypeClass::Ordinal},       {"SMALLINT", TSeTypeClass::Ordinal},
      {"INTEGER", TSeTypeClass::Ordinal},    {"LONGINT", TSeTypeClass::Ordinal},
      {"CARDINAL", TSeTypeClass::Ordinal},   {"LONGWORD", TSeTypeClass::Ordinal},
      {"DWORD", TSeTypeClass::Ordinal},      {"BOOLEAN", TSeTypeClass::Ordinal},
      {"INT64", TSeTypeClass::Int64},        {"SINGLE", TSeTypeClass::Float},
      {"DOUBLE", TSeTypeClass::Float},       {"EXTENDED", TSeTypeClass::Float},
      {"REAL", TSeTypeClass::Float},         {"TDATETIME", TSeTypeClass::Float},
      {"STRING", TSeTypeClass::String},      {"ANSISTRING", TSeTypeClass::String},
      {"PCHAR", TSeTypeClass::String},       {"CHAR", TSeTypeClass::Char},
      {"WIDESTRING", TSeTypeClass::WideString}, {"WIDECHAR", TSeTypeClass::WideChar},
      {"VARIANT", TSeTypeClass::Variant},    {"TOBJECT", TSeTypeClass::Object},
      {"TPERSISTENT", TSeTypeClass::Object}, {"TCOMPONENT", TSeTypeClass::Object},
  };
  for (const auto& e : kNames)
    if (SameNameText(TypeName, e.Name)) return e.Class;
  return TSeTypeClass::Unknown;
}

bool SeParseNativeDeclaration(std::string_view Text, TSeNativeSignature& Out) {
  // The reset keeps fields from an earlier parse from surviving; after a failure Out may still
  // hold what was read so far.
  Out = TSeNativeSignature();
  DeclLexer L(Text);
  std::string_view kind = L.Next();
  // Tokens come from the upper-case copy, so keywords match in any case.
  bool isFunction = kind == "FUNCTION";
  Out.IsConstructor = kind == "CONSTRUCTOR";
  if (!isFunction && kind != "PROCEDURE" && !Out.IsConstructor) return false;
  L.SkipBlanks();
  // The name is cut from the original text between the positions before and after its token, so it
  // keeps its written case; SeRegisterChecked upper-cases it afterwards.
  const std::size_t nameStart = L.P;
  std::string_view name = L.Next();
  if (!L.IsIdent(name)) return false;
  Out.Name = std::string(Text.substr(nameStart, L.P - nameStart));  // as written
  std::string_view t = L.Next();
  if (t == "(") {
    if (L.Peek() == ")") {
      L.Next();
    } else {
      for (;;) {
        bool byRef = false;
        std::string_view w = L.Peek();
        // VAR and OUT both mark the group by reference; CONST is dropped, so those parameters
        // count as by value.
        if (w == "VAR" || w == "OUT") {
          byRef = true;
          L.Next();
        } else if (w == "CONST") {
          L.Next();
        }
        // Names in one group share a type: "A, B: Integer" gives names 2 and adds two Integer
        // parameters.
        std::size_t names = 0;
        for (;;) {
          std::string_view id = L.Next();
          if (!L.IsIdent(id)) return false;
          ++names;
          std::string_view sep = L.Next();
          if (sep == ",") continue;
          if (sep != ":") return false;
          break;
        }
        std::string type;
        if (!ReadType(L, type)) return false;
        std::string_view sep = L.Next();
        // Tokens are skipped up to ";" or ")", and sep is left on that terminator so the checks
        // below see it; text that ends inside a default leaves sep empty, which fails as not ";".
        if (sep == "=") {  // a default value: skip it
          while (!sep.empty() && sep != ";" && sep != ")") sep = L.Next();
        }
        const TSeTypeClass cls = SeTypeClassOfName(type);
        for (std::size_t i = 0; i < names; ++i) {
          TSeNativeParam& p = Out.Params.emplace_back();
          p.ByRef = byRef;
          p.TypeName = type;
          p.Class = cls;
        }
        if (sep == ")") break;
        if (sep != ";") return false;
      }
    }
    t = L.Next();
  }
  if (isFunction) {
    // A function must state a result type; a procedure or constructor that states one is refused.
    if (t != ":") return false;
    if (!ReadType(L, Out.ResultTypeName)) return false;
    Out.Result = SeTypeClassOfName(Out.ResultTypeName);
    t = L.Next();
  } else if (t == ":") {
    return false;
  }
  // Directives: the calling convention, each followed by ";".
  while (!t.empty()) {
    if (t != ";") return false;
    t = L.Next();
    if (t.empty()) break;
    if (t == "REGISTER") Out.Convention = ccRegister;
    else if (t == "PASCAL") Out.Convention = ccPascal;
    else if (t == "CDECL") Out.Convention = ccCdecl;
    else if (t == "STDCALL") Out.Convention = ccStdcall;
    else return false;
    t = L.Next();
  }
  return true;
}

std::string SeImportDeclOf(const TSeNativeSignature& Sig) {
  // Byte 0 is the result flag, then one byte per parameter, 1 when it is by reference. "function
  // F(var A: Integer; B: string): Integer" gives "\x01\x01\x00". CallNative takes the length minus
  // one as the argument count, and Finish passes the bytes from index 1 as VarFlags.
  std::string s(1, Sig.Result != TSeTypeClass::None ? '\x01' : '\x00');
  for (const auto& p : Sig.Params) s.push_back(p.ByRef ? '\x01' : '\x00');
  return s;
}

namespace {
const char* ClassText(TSeTypeClass C) {
  switch (C) {
    case TSeTypeClass::None: return "no result";
    case TSeTypeClass::Ordinal: return "an ordinal";
    case TSeTypeClass::Int64: return "Int64";
    case TSeTypeClass::Float: return "a float";
    case TSeTypeClass::String: return "a string";
    case TSeTypeClass::Char: return "Char";
    case TSeTypeClass::WideString: return "WideString";
    case TSeTypeClass::WideChar: return "WideChar";
    case TSeTypeClass::Variant: return "Variant";
    case TSeTypeClass::Object: return "an object";
    case TSeTypeClass::OpenArray: return "an open array";
    case TSeTypeClass::ConstArray: return "array of const";
    case TSeTypeClass::DynArray: return "a dynamic array";
    case TSeTypeClass::Record: return "a record";
    case TSeTypeClass::ProcPtr: return "a procedure";
    case TSeTypeClass::Set: return "a set";
    case TSeTypeClass::Unknown: return "an unknown type";
  }
  return "";
}

bool ClassesFit(TSeTypeClass Decl, TSeTypeClass Cpp) {
  // Unknown on the C++ side fits only an Unknown declaration; the reverse case is handled below.
  if (Decl == Cpp) return true;
  // A host type the bridge cannot classify by name (an enumeration, a record
  // or class type of the host, a procedure type) is taken on trust; the
  // C++ type must still have a script form.
  if (Decl == TSeTypeClass::Unknown) return Cpp != TSeTypeClass::None;
  return false;
}
}  // namespace

void SeCheckNativeSignature(const TSeNativeSignature& Decl, const TSeNativeSignature& Cpp) {
  auto fail = [&](const std::string& What) {
    throw ESeNativeRegistration("Native routine " + Decl.Name + ": " + What);
  };
  // fail throws, so a count mismatch stops here and the loop never indexes past Cpp.Params.
  if (Decl.Params.size() != Cpp.Params.size())
    fail("declared with " + std::to_string(Decl.Params.size()) + " parameters, bound to " +
         std::to_string(Cpp.Params.size()));
  for (std::size_t i = 0; i < Decl.Params.size(); ++i) {
    const TSeNativeParam& d = Decl.Params[i];
    const TSeNativeParam& c = Cpp.Params[i];
    std::string which = "parameter " + std::to_string(i + 1);
    if (d.ByRef != c.ByRef) fail(which + (d.ByRef ? " is var but bound by value" : " is by value but bound as var"));
    if (!ClassesFit(d.Class, c.Class))
      fail(which + " is " + ClassText(d.Class) + " but bound to " + ClassText(c.Class));
    // Only the C++ side decides whether its type may be passed by reference.
    if (c.ByRef && !c.VarAllowed) fail(which + " of this type cannot be a var parameter");
  }
  // A procedure declares None, so it fits only a C++ function with no result; an Unknown result
  // declared fits anything except a void C++ function.
  if (!ClassesFit(Decl.Result, Cpp.Result))
    fail(std::string("result is ") + ClassText(Decl.Result) + " but bound to " + ClassText(Cpp.Result));
}

// ---------------------------------------------------------------------------
// Calls

void SeRaiseWriteBackFailed(int Param) {
  // 0 stands for the result; parameters are numbered from 1, as InvokeSelf passes I + 1.
  if (Param == 0) throw Exception("Native call: the result could not be written back");
  throw Exception("Native call: var parameter " + std::to_string(Param) + " could not be written back");
}

bool SeInvokeNative(TSeExec* Exec, TObject* Self, TSeNativeInvoker Invoker, std::uint8_t Convention,
                    TSeValueRec* const* Args, const std::uint8_t* VarFlags, int Count, TSeValueRec* Result,
                    bool HasResult) {
  // Each check answers false before the invoker runs; a convention above ccStdcall is refused.
  if (!Invoker || Convention > ccStdcall) return false;
  for (int i = 0; i < Count; ++i)
    if (!Args[i]) return false;  // a Pointer without target
  if (HasResult && !Result) return false;
  TSeInvokeArgs c;
  c.Exec = Exec;
  c.Self = Self;
  c.Args = Args;
  c.VarFlags = VarFlags;
  c.Count = Count;
  c.Result = Result;
  c.HasResult = HasResult;
  return Invoker(c);
}

bool SeInvokeNative(TSeExec* Exec, TObject* Self, TSeNativeInvoker Invoker, std::uint8_t Convention,
                    const std::vector<TSeValueRec*>& Args, const std::string& VarFlags, TSeValueRec* Result,
                    bool HasResult) {
  // One flag byte per argument; if the sizes differ, nothing is called.
  if (VarFlags.size() != Args.size()) return false;
  return SeInvokeNative(Exec, Self, Invoker, Convention, Args.data(),
                        reinterpret_cast<const std::uint8_t*>(VarFlags.data()), static_cast<int>(Args.size()), Result,
                        HasResult);
}

namespace {

// Fills Args (declaration order) from the N stack entries from First on,
// the last argument deepest; false for an entry that is a Pointer without
// target.
inline bool TakeArgs(void* const* Items, int First, int N, TSeValueRec** Args) {
  for (int i = 0; i < N; ++i) {
    // The first argument sits on top, so with First 3 and N 2, Args[0] is Items[4] and Args[1] is
    // Items[3]. Pointer entries are followed to their targets.
    TSeValueRec* v = SeDerefPointer(static_cast<TSeValueRec*>(Items[First + N - 1 - i]));
    if (!v) return false;
    Args[i] = v;
  }
  return true;
}

// Routines with many parameters: the argument list on the heap.
[[gnu::noinline]] bool CallNativeWide(TSeExec* Exec, TSeProcRec* Proc, TSeList& Stack, int First, int N,
                                      TSeValueRec* Result);

// Calls the thunk with the arguments; Self resolved only for a routine
// registered with one.
bool Finish(TSeExec* Exec, TSeProcRec* Proc, TSeValueRec* const* Args, int N, TSeValueRec* Result) {
  TSeInvokeArgs c;
  c.Exec = Exec;
  // Ext2 is 0 for a routine registered without an object, and Self then stays unset.
  if (Proc->Ext2 != 0) {
    // The object a method was registered with: refused once it is freed.
    c.Self = TObject::FromHandle(static_cast<Handle>(Proc->Ext2));
    if (!c.Self) return false;
  }
  c.Args = Args;
  // The first byte of the shape string is the result flag, so the per-parameter flags start at
  // index 1.
  c.VarFlags = reinterpret_cast<const std::uint8_t*>(Proc->ExportDecl.data()) + 1;
  c.Count = N;
  c.Result = Result;
  c.HasResult = Result != nullptr;
  // Ext1 holds the invoker as an integer, stored by SeRegisterNativeMethod.
  return reinterpret_cast<TSeNativeInvoker>(Proc->Ext1)(c);
}

// The generic call: the arguments taken off the stack by the import string
// and the thunk called straight. Every failure answers false before the
// routine runs.
inline bool CallNative(TSeExec* Exec, TSeProcRec* Proc, TSeList& Stack, std::uint8_t Convention) {
  if (!Proc->Ext1 || Convention > ccStdcall) return false;
  const std::string& s = Proc->ExportDecl;
  if (s.empty()) return false;
  // With shape "\x01\x00\x00" and 10 stack entries: n is 2, the result is items[9], first is 10 -
  // 2 - 1 = 7, and the arguments are items[8] and items[7].
  const int n = static_cast<int>(s.size()) - 1;
  const bool hasResult = s[0] != 0;
  const int count = Stack.Count();
  // The arguments lie below the result, the last one deepest.
  const int first = count - n - (hasResult ? 1 : 0);
  // The stack holds fewer entries than the routine takes.
  if (first < 0) return false;
  void* const* items = Stack.Items();
  TSeValueRec* result = nullptr;
  if (hasResult) {
    result = SeDerefPointer(static_cast<TSeValueRec*>(items[count - 1]));
    if (!result) return false;
  }
  // Nearly all routines have few parameters: their list needs no heap.
  constexpr int kInline = 8;
  // Over eight arguments, the list is built on the heap instead of the fixed array below.
  if (n > kInline) return CallNativeWide(Exec, Proc, Stack, first, n, result);
  TSeValueRec* args[kInline];
  if (!TakeArgs(items, first, n, args)) return false;
  return Finish(Exec, Proc, args, n, result);
}

bool CallNativeWide(TSeExec* Exec, TSeProcRec* Proc, TSeList& Stack, int First, int N, TSeValueRec* Result) {
  std::vector<TSeValueRec*> args(static_cast<std::size_t>(N));
  if (!TakeArgs(Stack.Items(), First, N, args.data())) return false;
  return Finish(Exec, Proc, args.data(), N, Result);
}

}  // namespace

bool SeCallNative(TSeExec* Exec, TSeProcRec* Proc, TSeList& Globals, TSeList& Stack, std::uint8_t Convention) {
  (void)Globals;
  return CallNative(Exec, Proc, Stack, Convention);
}

bool SeCallNativeRegister(TSeExec* Exec, TSeProcRec* Proc, TSeList&, TSeList& Stack) {
  return CallNative(Exec, Proc, Stack, ccRegister);
}
bool SeCallNativePascal(TSeExec* Exec, TSeProcRec* Proc, TSeList&, TSeList& Stack) {
  return CallNative(Exec, Proc, Stack, ccPascal);
}
bool SeCallNativeCdecl(TSeExec* Exec, TSeProcRec* Proc, TSeList&, TSeList& Stack) {
  return CallNative(Exec, Proc, Stack, ccCdecl);
}
bool SeCallNativeStdcall(TSeExec* Exec, TSeProcRec* Proc, TSeList&, TSeList& Stack) {
  return CallNative(Exec, Proc, Stack, ccStdcall);
}

// ---------------------------------------------------------------------------
// Registration

TSeNativeRec* SeRegisterNativeMethod(TSeExec* Exec, TObject* Self, TSeNativeInvoker Invoker,
                                     const std::string& Name, std::uint8_t Convention) {
  // Each handler passes its own convention to CallNative, and Convention is used as the index, so
  // the order must match the convention values.
  static const TSeNativeHandler kHandlers[4] = {SeCallNativeRegister, SeCallNativePascal, SeCallNativeCdecl,
                                                SeCallNativeStdcall};
  if (Convention > ccStdcall || !Invoker) return nullptr;
  // Names longer than 255 characters are cut. The invoker and the object's handle (0 for none) are
  // passed as integers, which Finish later reads from Ext1 and Ext2.
  return Exec->AddNativeHandler(Name.substr(0, 255), kHandlers[Convention], reinterpret_cast<std::uintptr_t>(Invoker),
                                Self ? Self->GetHandle() : 0);
}

TSeNativeRec* SeRegisterNativeFunction(TSeExec* Exec, TSeNativeInvoker Invoker, const std::string& Name,
                                       std::uint8_t Convention) {
  return SeRegisterNativeMethod(Exec, nullptr, Invoker, Name, Convention);
}

TSeNativeRec* SeRegisterChecked(TSeExec* Exec, TObject* Self, TSeNativeInvoker Invoker,
                                const TSeNativeSignature& Cpp, std::string_view Declaration,
                                const TSeNativeHandler* Direct, const TSeNativeHandler* Settled) {
  TSeNativeSignature decl;
  if (!SeParseNativeDeclaration(Declaration, decl))
    throw ESeNativeRegistration("Invalid native declaration: " + std::string(Declaration));
  SeCheckNativeSignature(decl, Cpp);
  // The routine is registered under the upper-case form of the declared name, with the convention
  // the declaration gives.
  TSeNativeRec* rec = SeRegisterNativeMethod(Exec, Self, Invoker, SeUpperCase(decl.Name), decl.Convention);
  // Direct and Settled are tables indexed by the declared convention. Settled is used only
  // together with Direct, and its shape string comes from the C++ signature.
  if (rec && Direct) {
    rec->Handler = Direct[decl.Convention];
    if (Settled) rec->Settle(Settled[decl.Convention], SeImportDeclOf(Cpp));
  }
  return rec;
}

}  // namespace ny
