// The run-time class importer, the "class:" import binding and the class
// call handlers.
#include "engine/seclassrt.h"

#include <cstring>

#include "engine/seconv.h"
#include "engine/setypes.h"
#include "engine/seutils.h"

namespace ny {

// ---------------------------------------------------------------------------
// Registry

TSeRuntimeClass::TSeRuntimeClass(const ClassInfo& NativeClass)
    : FClassName(SeUpperCase(NativeClass.ClassName())),
      FClassNameHash(SeNameHash(FClassName)),
      FNativeClass(&NativeClass) {}

// UpperName must already be upper case, as the Add callers store it. The hash is compared first to
// skip most string compares. Searching from the back means the item added last under a name wins,
// so adding a name again overrides the earlier entry.
TSeRuntimeClass::TClassItem* TSeRuntimeClass::FindItem(std::string_view UpperName) const {
  const std::uint32_t h = SeNameHash(UpperName);
  for (auto it = FItems.rbegin(); it != FItems.rend(); ++it)
    if ((*it)->NameHash == h && (*it)->Name == UpperName) return it->get();
  return nullptr;
}

// Items are held by unique_ptr, so the returned pointer stays valid as FItems grows.
// SeClassImportHandler stores it in Proc->Ext1, and the call handlers read it back from there.
// Owner lets error messages name the class.
TSeRuntimeClass::TClassItem* TSeRuntimeClass::Add(std::string Name, TSeClassItemKind Kind, TSeNativeInvoker Invoker) {
  auto item = std::make_unique<TSeRuntimeClass::TClassItem>();
  item->NameHash = SeNameHash(Name);
  item->Name = std::move(Name);
  item->Kind = Kind;
  item->Invoker = Invoker;
  item->Owner = this;
  FItems.push_back(std::move(item));
  return FItems.back().get();
}

TSeRuntimeClass::TClassItem* TSeRuntimeClass::AddMethod(TSeNativeInvoker Invoker, std::string_view Name) {
  return Add(SeUpperCase(Name), ikMethod, Invoker);
}

// C++ virtual functions dispatch through the member pointer of the thunk,
// so a virtual method needs no slot of its own: the override of the
// object's class runs.
TSeRuntimeClass::TClassItem* TSeRuntimeClass::AddVirtualMethod(TSeNativeInvoker Invoker, std::string_view Name) {
  return Add(SeUpperCase(Name), ikVirtualMethod, Invoker);
}

// Unlike AddVirtualMethod, this stores the name unchanged, so the caller must pass it in upper
// case or FindItem will not match it.
TSeRuntimeClass::TClassItem* TSeRuntimeClass::AddVirtualMethodOf(TSeNativeInvoker Invoker, std::string_view UpperName) {
  return Add(std::string(UpperName), ikVirtualMethod, Invoker);
}

TSeRuntimeClass::TClassItem* TSeRuntimeClass::AddConstructor(TSeNativeInvoker Invoker, std::string_view Name) {
  return Add(SeUpperCase(Name), ikConstructor, Invoker);
}

// No invoker is stored here; SeCallClassVirtualConstructor makes the object through the class's
// factory instead.
TSeRuntimeClass::TClassItem* TSeRuntimeClass::AddVirtualConstructor(std::string_view Name) {
  return Add(SeUpperCase(Name), ikVirtualConstructor);
}

// Either accessor may be null. SeCallPropertyHelper then fails that direction with "cannot be
// read" or "cannot be written".
TSeRuntimeClass::TClassItem* TSeRuntimeClass::AddPropertyHelper(TSeNativeInvoker Read, TSeNativeInvoker Write, std::string_view Name) {
  TSeRuntimeClass::TClassItem* i = Add(SeUpperCase(Name), ikPropertyHelper);
  i->Invoker = Read;
  i->Writer = Write;
  return i;
}

TSeRuntimeClass::TClassItem* TSeRuntimeClass::AddEventPropertyHelper(TSeEventGetter Read, TSeEventSetter Write, std::string_view Name) {
  TSeRuntimeClass::TClassItem* i = Add(SeUpperCase(Name), ikEventPropertyHelper);
  i->EventGet = Read;
  i->EventSet = Write;
  return i;
}

// The parsed name is checked in qualified form and returned without the prefix. With class TFoo
// and declaration name Bar, the check sees "TFoo.Bar" and "Bar" comes back. A declaration that
// does not parse throws ESeNativeRegistration.
std::string TSeRuntimeClass::CheckedName(std::string_view Declaration, const TSeNativeSignature& Cpp) {
  TSeNativeSignature decl;
  if (!SeParseNativeDeclaration(Declaration, decl))
    throw ESeNativeRegistration("Invalid native declaration: " + std::string(Declaration));
  decl.Name = FNativeClass->ClassName() + "." + decl.Name;
  SeCheckNativeSignature(decl, Cpp);
  return decl.Name.substr(FNativeClass->ClassName().size() + 1);
}

TSeRuntimeClass* TSeRuntimeClassImporter::AddClass(const ClassInfo& NativeClass) {
  // Adding the same ClassInfo twice returns the existing entry. A different ClassInfo with the
  // same upper-case name gets a new entry, which FindClass then finds first because it searches
  // from the back.
  if (TSeRuntimeClass* c = FindClass(SeUpperCase(NativeClass.ClassName()))) {
    if (&c->NativeClass() == &NativeClass) return c;
  }
  FClasses.push_back(std::make_unique<TSeRuntimeClass>(NativeClass));
  return FClasses.back().get();
}

TSeRuntimeClass* TSeRuntimeClassImporter::FindClass(std::string_view UpperName) const {
  const std::uint32_t h = SeNameHash(UpperName);
  for (auto it = FClasses.rbegin(); it != FClasses.rend(); ++it)
    if ((*it)->ClassNameHash() == h && (*it)->ClassName() == UpperName) return it->get();
  return nullptr;
}

std::string& SeLastNativeExceptionMessage() {
  // Per thread: every executor runs on the thread that made it.
  thread_local std::string message;
  return message;
}

// ---------------------------------------------------------------------------
// Binding

void SeRegisterClassCalls(TSeExec* Exec, TSeRuntimeClassImporter* Importer) {
  // The importer goes along as the handler's Data, so SeClassImportHandler can look classes up
  // when a script binds an import.
  Exec->AddSpecialImportHandler("class", SeClassImportHandler, Importer);
}

bool SeClassImportHandler(TSeExec*, TSeProcRec* Proc, void* Data) {
  auto* importer = static_cast<TSeRuntimeClassImporter*>(Data);
  std::string_view s = Proc->ExportDecl;
  // Declarations without the "class:" prefix, or calls with no importer, return false and leave
  // the procedure unbound by this handler.
  if (!importer || s.substr(0, 6) != "class:") return false;
  s.remove_prefix(6);
  // After the prefix, "-" binds Nil, "+" a cast and "*" a comparison. Anything else must read
  // ClassName|Member|rest.
  if (s == "-") {
    Proc->ProcPtr = SeNilClassCall;
    return true;
  }
  if (s == "+" || s == "*") {
    Proc->ProcPtr = s == "+" ? SeCastClassCall : SeCompareClassCall;
    // Cast needs the importer to resolve its target type; Compare does not read Ext2.
    Proc->Ext2 = reinterpret_cast<std::uintptr_t>(importer);
    return true;
  }
  // Example: "class:TFOO|CAPTION@|..." names class TFOO and member CAPTION, and the trailing '@'
  // marks the write side. The class part must be upper case for FindClass to match it. A missing
  // '|' or an unknown class fails the binding.
  std::size_t bar = s.find('|');
  if (bar == std::string_view::npos) return false;
  TSeRuntimeClass* rc = importer->FindClass(s.substr(0, bar));
  if (!rc) return false;
  s.remove_prefix(bar + 1);
  bar = s.find('|');
  if (bar == std::string_view::npos) return false;
  std::string member(s.substr(0, bar));
  const std::string rest(s.substr(bar + 1));
  bool write = false;
  if (!member.empty() && member.back() == '@') {
    write = true;
    member.pop_back();
  }
  // Registered items are tried before published properties, so a helper with the same name as a
  // published property takes its place.
  if (TSeRuntimeClass::TClassItem* item = rc->FindItem(member)) {
    switch (item->Kind) {
      case ikMethod:
      case ikVirtualMethod:
        // A method of a known shape in a known convention: its own handler.
        Proc->ProcPtr = item->Direct && rest.size() >= 2 && static_cast<std::uint8_t>(rest[0]) <= ccStdcall &&
                                std::string_view(rest).substr(1) == item->DirectShape
                            ? item->Direct
                            : SeCallClassMethod;
        break;
      case ikPropertyHelper: Proc->ProcPtr = SeCallPropertyHelper; break;
      case ikConstructor: Proc->ProcPtr = SeCallClassConstructor; break;
      case ikVirtualConstructor: Proc->ProcPtr = SeCallClassVirtualConstructor; break;
      case ikEventPropertyHelper: Proc->ProcPtr = SeCallEventPropertyHelper; break;
      default: return false;
    }
    // From here ExportDecl holds only rest: for methods and constructors the convention, the
    // result byte and the parameter bytes, and for helpers four count bytes. The call handlers
    // decode it.
    Proc->ExportDecl = rest;
    Proc->Ext1 = reinterpret_cast<std::uintptr_t>(item);
    // Constructors keep the importer in Ext2 to resolve the class type on the stack. Every other
    // member keeps the direction there: 1 to read, 0 to write.
    if (item->Kind == ikConstructor || item->Kind == ikVirtualConstructor)
      Proc->Ext2 = reinterpret_cast<std::uintptr_t>(importer);
    else
      Proc->Ext2 = write ? 0 : 1;
    return true;
  }
  // Published properties of the native class, inherited ones included.
  const PropInfo* prop = rc->NativeClass().FindProperty(member);
  // A member that is neither a registered item nor a published property fails the binding.
  if (!prop) return false;
  Proc->ProcPtr = SePublishedPropertyCall;
  Proc->Ext1 = reinterpret_cast<std::uintptr_t>(prop);
  Proc->Ext2 = write ? 0 : 1;
  return true;
}

// ---------------------------------------------------------------------------
// Calls

namespace {

// Reads the stack entry and follows a Pointer to its target; an empty slot gives nullptr.
TSeValueRec* At(const TSeList& S, int Index) {
  auto* v = static_cast<TSeValueRec*>(S.GetItem(Index));
  return v ? SeDerefPointer(v) : nullptr;
}

// Records the message for SeLastNativeExceptionMessage and for SeNoteCallFailure, then returns
// false, so handlers can write return Fail(...) or x || Fail(...).
bool Fail(const std::string& Message) {
  SeLastNativeExceptionMessage() = Message;
  SeNoteCallFailure(Message);
  return false;
}

// Example result: "TFOO.GETNAME", made of the class's upper-case name and the item's stored name.
std::string MemberText(const TSeRuntimeClass::TClassItem* Item) { return Item->Owner->ClassName() + "." + Item->Name; }

// The live object of the class value Self; fails with a message for
// anything else.
// Member gives the member's text, made only when there is an error.
template <class TMemberText>
bool SelfObject(TSeValueRec* Self, const TMemberText& Member, TObject*& Object) {
  bool ok = true;
  Object = SeGetValueObject(Self, ok);
  if (ok && Object) return true;
  // The failures are told apart in order: a value that is no class value at all, then a freed
  // object (ok false), then nil.
  if (!SeIsClassValue(Self)) return Fail(Member() + ": no object reference");
  if (!ok) return Fail(Member() + " called on a freed object");
  return Fail(Member() + " called on a nil object");
}

// The live object of a class value (after At), in one step: nullptr for
// nil, a freed object, a Pointer still to follow or anything that is no
// class value. The quick paths take it; SelfObject tells the errors.
inline TObject* LiveObjectOf(const TSeValueRec* V) {
  if (!V || !SeIsClassType(V->Type) || V->Res[0] == kNilHandle)
    return nullptr;
  return TObject::FromHandle(V->Res[0]);
}

// SeWriteOrdinal for a value that is no Pointer (after At), the Integer
// case in place.
inline bool WriteOrdinal(TSeValueRec* V, std::int64_t X) {
  // Example: an X of 100000005 hex stores 5. Values of any other type go through SeWriteOrdinal.
  if (V->Type->BaseType == btS32) {
    V->S32 = static_cast<std::int32_t>(static_cast<std::uint32_t>(X));
    return true;
  }
  return SeWriteOrdinal(V, X);
}

// The argument list of a class call: the usual few need no heap. The var
// flags (all zero for property accessors) come with it.
class ArgList {
 public:
  // Lists of up to 16 arguments use the inline arrays. Longer lists point both pointers at vectors
  // sized N, with N zero flags.
  explicit ArgList(int N) : FCount(N) {
    if (N > kInline) {
      FHeap.resize(static_cast<std::size_t>(N));
      FZeros.assign(static_cast<std::size_t>(N), 0);
      FItems = FHeap.data();
      FNoVar = FZeros.data();
    }
  }
  // Copying is barred because FItems and FNoVar may point into the object's own inline arrays, and
  // a copy would keep pointing into the source.
  ArgList(const ArgList&) = delete;
  ArgList& operator=(const ArgList&) = delete;
  TSeValueRec*& operator[](int I) { return FItems[I]; }
  TSeValueRec* const* Items() const { return FItems; }
  // N zero flags: no argument is var.
  const std::uint8_t* NoVarFlags() const { return FNoVar; }
  int Count() const { return FCount; }

 private:
  static constexpr int kInline = 16;
  // Left uninitialised; every caller here fills each slot it passes before the call.
  TSeValueRec* FInline[kInline];
  // Zero-initialised, so NoVarFlags reads N zero bytes for inline and heap lists alike.
  std::uint8_t FInlineZeros[kInline] = {};
  std::vector<TSeValueRec*> FHeap;
  std::vector<std::uint8_t> FZeros;
  TSeValueRec** FItems = FInline;
  const std::uint8_t* FNoVar = FInlineZeros;
  int FCount;
};

// Reads the first four bytes of Rest as a little-endian count: bytes 03 00 00 00 give 3. Callers
// check that Rest holds at least four bytes.
std::uint32_t CountOf(const std::string& Rest) {
  std::uint32_t c = 0;
  for (int i = 3; i >= 0; --i) c = (c << 8) | static_cast<unsigned char>(Rest[static_cast<std::size_t>(i)]);
  return c;
}

// The run-time class of the type number held by a U32 stack entry.
TSeRuntimeClass* ClassOfTypeEntry(TSeExec* Exec, TSeValueRec* Entry, TSeRuntimeClassImporter* Importer) {
  // The type is found by number and the class by that type's export name, upper-cased. A non-U32
  // entry, a type with no export name or a class the importer lacks gives nullptr.
  if (!Entry || !Entry->Type || Entry->Type->BaseType != btU32 || !Importer) return nullptr;
  TSeTypeRec* t = Exec->GetTypeNo(Entry->U32);
  if (!t || t->ExportName.empty()) return nullptr;
  return Importer->FindClass(SeUpperCase(t->ExportName));
}

}  // namespace

bool SeCallClassMethod(TSeExec* Exec, TSeProcRec* Proc, TSeList&, TSeList& S) {
  auto* item = reinterpret_cast<TSeRuntimeClass::TClassItem*>(Proc->Ext1);
  const std::string& rest = Proc->ExportDecl;
  auto member = [&] { return std::string("Method " + MemberText(item)); };
  // rest needs at least the convention byte and the result byte.
  if (rest.size() < 2) return Fail(member() + ": invalid import");
  const auto conv = static_cast<std::uint8_t>(rest[0]);
  // rest: the convention, the result byte, one byte per parameter.
  const bool hasResult = rest[1] != 0;
  const int n = static_cast<int>(rest.size()) - 2;
  const int count = S.Count();
  // Example layout with a result and two parameters (count 5): the result is at 4, Self at 3, and
  // the parameters at 2 and 1. Without a result, Self is the top entry.
  const int selfIndex = hasResult ? count - 2 : count - 1;
  // Fails when fewer entries lie below Self than the import lists parameters.
  if (selfIndex - n < 0) return Fail(member() + ": invalid stack");
  TObject* self;
  if (!SelfObject(At(S, selfIndex), member, self)) return false;
  ArgList args(n);
  // Parameter 1 is the entry just below Self, and later parameters lie further down.
  for (int i = 0; i < n; ++i) args[i] = At(S, selfIndex - 1 - i);
  try {
    // The parameter bytes after the first two tell SeInvokeNative how to pass each argument. False
    // means an argument or the result did not fit.
    if (!SeInvokeNative(Exec, self, item->Invoker, conv, args.Items(),
                        reinterpret_cast<const std::uint8_t*>(rest.data()) + 2, n,
                        hasResult ? At(S, count - 1) : nullptr, hasResult))
      return Fail(member() + ": arguments do not fit");
  } catch (const Exception& e) {
    // Only exceptions of the Exception type become a failure message here; an exception of any
    // other type leaves the function.
    return Fail(e.Message);
  }
  return true;
}

bool SeCallClassConstructor(TSeExec* Exec, TSeProcRec* Proc, TSeList&, TSeList& S) {
  auto* item = reinterpret_cast<TSeRuntimeClass::TClassItem*>(Proc->Ext1);
  auto* importer = reinterpret_cast<TSeRuntimeClassImporter*>(Proc->Ext2);
  auto member = [&] { return std::string("Constructor " + MemberText(item)); };
  const int count = S.Count();
  // Entry count-2 holds the type number of the class named in the script. It is only checked here,
  // because the invoker itself makes the object.
  if (!ClassOfTypeEntry(Exec, At(S, count - 2), importer)) return Fail(member() + ": unknown class");
  const std::string& rest = Proc->ExportDecl;
  if (rest.size() < 2) return Fail(member() + ": invalid import");
  const auto conv = static_cast<std::uint8_t>(rest[0]);
  const int n = static_cast<int>(rest.size()) - 2;
  // Layout: the result is at count-1, the type at count-2, and the parameters run from count-3
  // downward.
  if (count - 2 - n < 0) return Fail(member() + ": invalid stack");
  TSeValueRec* result = At(S, count - 1);
  if (!SeIsClassValue(result)) return Fail(member() + ": no object reference for the result");
  ArgList args(n);
  for (int i = 0; i < n; ++i) args[i] = At(S, count - 3 - i);
  try {
    // Self is nullptr, and the new object goes into the result value.
    if (!SeInvokeNative(Exec, nullptr, item->Invoker, conv, args.Items(),
                        reinterpret_cast<const std::uint8_t*>(rest.data()) + 2, n, result, true))
      return Fail(member() + ": arguments do not fit");
  } catch (const std::exception& e) {
    // Unlike SeCallClassMethod, every exception is caught here: a std::exception gives its
    // message, and anything else gives a generic failure.
    return Fail(ExceptionMessage(e));
  } catch (...) {
    return Fail(member() + " failed");
  }
  return true;
}

bool SeCallClassVirtualConstructor(TSeExec* Exec, TSeProcRec* Proc, TSeList&, TSeList& S) {
  auto* item = reinterpret_cast<TSeRuntimeClass::TClassItem*>(Proc->Ext1);
  auto* importer = reinterpret_cast<TSeRuntimeClassImporter*>(Proc->Ext2);
  auto member = [&] { return std::string("Constructor " + MemberText(item)); };
  const int count = S.Count();
  // The class named in the script is the one whose factory runs.
  TSeRuntimeClass* rc = ClassOfTypeEntry(Exec, At(S, count - 2), importer);
  if (!rc) return Fail(member() + ": unknown class");
  const std::string& rest = Proc->ExportDecl;
  if (rest.size() < 2) return Fail(member() + ": invalid import");
  const int n = static_cast<int>(rest.size()) - 2;
  if (count - 2 - n < 0) return Fail(member() + ": invalid stack");
  TSeValueRec* result = At(S, count - 1);
  if (!SeIsClassValue(result)) return Fail(member() + ": no object reference for the result");
  TComponent* owner = nullptr;
  // The owner comes from parameter 1 only when it is a class value. A nil value, or an object that
  // is no TComponent (dynamic_cast gives nullptr), leaves the object without an owner.
  if (n >= 1 && SeIsClassValue(At(S, count - 3))) {
    bool ok = true;
    TObject* o = SeGetValueObject(At(S, count - 3), ok);
    if (!ok) return Fail(member() + ": the owner was freed");
    owner = dynamic_cast<TComponent*>(o);
  }
  // A class without a factory cannot be made, and the message names it as abstract.
  if (!rc->NativeClass().Factory()) return Fail("Cannot create an object of the abstract class " + rc->NativeClass().ClassName());
  TObject* made;
  try {
    made = rc->NativeClass().Create(owner);
  } catch (const std::exception& e) {
    return Fail(ExceptionMessage(e));
  } catch (...) {
    return Fail(member() + " failed");
  }
  if (!made) return Fail(member() + " failed");
  SeSetValueObject(result, made);
  return true;
}

bool SeCallPropertyHelper(TSeExec* Exec, TSeProcRec* Proc, TSeList&, TSeList& S) {
  auto* item = reinterpret_cast<TSeRuntimeClass::TClassItem*>(Proc->Ext1);
  const bool read = Proc->Ext2 != 0;
  auto member = [&] { return std::string("Property " + MemberText(item)); };
  const std::string& rest = Proc->ExportDecl;
  // rest must hold the four count bytes.
  if (rest.size() < 4) return Fail(member() + ": invalid import");
  const std::uint32_t c = CountOf(rest);
  const int count = S.Count();
  // c counts the indexes plus one, so n = c - 1. A read needs the result, Self and the indexes,
  // that is count >= c + 1. With c = 2 and count 3: result at 2, Self at 1, index at 0.
  if (c == 0 || static_cast<std::int64_t>(c) + 1 > count) return Fail(member() + ": invalid stack");
  const int n = static_cast<int>(c) - 1;
  TSeNativeInvoker invoker = read ? item->Invoker : item->Writer;
  if (!invoker) return Fail(member() + (read ? " cannot be read" : " cannot be written"));
  TObject* self;
  if (read) {
    if (!SelfObject(At(S, count - 2), member, self)) return false;
    ArgList args(n);
    for (int i = 0; i < n; ++i) args[i] = At(S, count - 3 - i);
    // Errors of the accessors pass to the executor.
    return SeInvokeNative(Exec, self, invoker, ccRegister, args.Items(), args.NoVarFlags(), n, At(S, count - 1), true) ||
           Fail(member() + ": value does not fit");
  }
  // Write layout: Self is at count-1, the indexes run from count-2 downward and the new value
  // follows them, so it is passed as the last argument. With one index: index at count-2, value at
  // count-3.
  if (!SelfObject(At(S, count - 1), member, self)) return false;
  ArgList args(n + 1);
  for (int i = 0; i < n; ++i) args[i] = At(S, count - 2 - i);
  args[n] = At(S, count - 2 - n);  // the new value after the indexes
  // A writer has no result, so nullptr and false are passed in its place.
  return SeInvokeNative(Exec, self, invoker, ccRegister, args.Items(), args.NoVarFlags(), n + 1, nullptr, false) ||
         Fail(member() + ": value does not fit");
}

bool SeCallEventPropertyHelper(TSeExec* Exec, TSeProcRec* Proc, TSeList&, TSeList& S) {
  auto* item = reinterpret_cast<TSeRuntimeClass::TClassItem*>(Proc->Ext1);
  const bool read = Proc->Ext2 != 0;
  auto member = [&] { return std::string("Event " + MemberText(item)); };
  const std::string& rest = Proc->ExportDecl;
  const int count = S.Count();
  // An event helper carries no indexes, so its count must be exactly 1, and the stack must hold at
  // least Self and the value.
  if (rest.size() < 4 || CountOf(rest) != 1 || count < 2) return Fail(member() + ": invalid stack");
  auto isProc = [](TSeValueRec* V) {
    // A procedure value may be a U32 or a ProcPtr entry; either way its procedure number is read
    // and written through U32.
    return V && V->Type && (V->Type->BaseType == btU32 || V->Type->BaseType == btProcPtr);
  };
  TObject* self;
  if (read) {
    if (!item->EventGet) return Fail(member() + " cannot be read");
    if (!SelfObject(At(S, count - 2), member, self)) return false;
    TSeValueRec* r = At(S, count - 1);
    if (!isProc(r)) return Fail(member() + ": no procedure value for the result");
    // The native event's current handler is turned into a script procedure number and written to
    // the result.
    r->U32 = SeScriptMethodProcNo(Exec, item->EventGet(self));
    return true;
  }
  if (!item->EventSet) return Fail(member() + " cannot be written");
  if (!SelfObject(At(S, count - 1), member, self)) return false;
  TSeValueRec* v = At(S, count - 2);
  if (!isProc(v)) return Fail(member() + ": no procedure value");
  // The script procedure number becomes a method bound to Exec and is handed to the native setter.
  item->EventSet(self, SeMakeScriptMethod(Exec, v->U32));
  return true;
}

namespace {

// Reading and writing a published property in full: every value kind, and
// the errors.
[[gnu::noinline]] bool PublishedPropertyCall(TSeProcRec* Proc, TSeList& S) {
  auto* prop = reinterpret_cast<const PropInfo*>(Proc->Ext1);
  const bool read = Proc->Ext2 != 0;
  const int count = S.Count();
  auto member = [&] { return std::string("Property " + prop->Name); };
  if (count < 2) return Fail(member() + ": invalid stack");
  TObject* self;
  // Read layout: Self is at count-2 and the value at count-1. Write layout: Self is at count-1 and
  // the value at count-2.
  if (!SelfObject(At(S, read ? count - 2 : count - 1), member, self)) return false;
  TSeValueRec* v = At(S, read ? count - 1 : count - 2);
  if (!v || !v->Type) return Fail(member() + ": no value");
  const std::uint8_t code = v->Type->BaseType;
  // Method-kind properties are rejected in both directions; SeCallEventPropertyHelper serves them
  // instead.
  if (prop->Kind == TypeKind::tkMethod) return Fail(member() + ": events are reached through event helpers");

  if (read) {
    // A secret is never read by a script.
    if (!prop->Readable()) return Fail(member() + " cannot be read");
    // Get returns a PropValue variant, and i is non-null only when that variant holds an int64.
    PropValue p = prop->Get(*self);
    const std::int64_t* i = std::get_if<std::int64_t>(&p);
    switch (code) {
      case btU8: case btS8: case btU16: case btS16: case btU32: case btS32: case btS64:
        if (!i) return Fail(member() + ": not an ordinal");
        // SeWriteOrdinal fits the int64 into the script's ordinal type.
        return SeWriteOrdinal(v, *i);
      // Characters travel as their ordinal, as they are written below.
      case btChar:
        if (!i) return Fail(member() + ": not a character");
        v->U8 = static_cast<std::uint8_t>(*i);
        return true;
      case btWideChar:
        if (!i) return Fail(member() + ": not a character");
        v->U16 = static_cast<std::uint16_t>(*i);
        return true;
      case btSingle: case btDouble: case btExtended:
        // A float property is written as it is; an integer property is widened to long double
        // first.
        if (const long double* f = std::get_if<long double>(&p)) return SeWriteFloat(v, *f);
        if (i) return SeWriteFloat(v, static_cast<long double>(*i));
        return Fail(member() + ": not a number");
      case btString: case btPChar:
        if (const std::string* s = std::get_if<std::string>(&p)) return SeWriteText(v, *s);
        return Fail(member() + ": not a text");
      case btResourcePointer:
        if (TObject* const* o = std::get_if<TObject*>(&p)) return SeSetValueObject(v, *o) || Fail(member() + ": not an object reference");
        // An empty (monostate) value writes nil; any other kind of value fails below.
        if (std::holds_alternative<std::monostate>(p)) return SeSetValueObject(v, nullptr);
        return Fail(member() + ": not an object");
      case btSet: {
        if (!i) return Fail(member() + ": not a set");
        // Set bits travel as an int64. Up to four bytes are written little-endian: bits 0x0105
        // into a 2-byte set give bytes 05, 01. Larger sets receive only their first four bytes.
        const std::uint32_t bits = static_cast<std::uint32_t>(*i);
        const std::uint32_t n = std::min<std::uint32_t>(v->Type->SetBytes, 4);
        for (std::uint32_t b = 0; b < n; ++b) v->SetBytes[b] = static_cast<std::uint8_t>(bits >> (8 * b));
        return true;
      }
      default: return Fail(member() + ": cannot be read into this type");
    }
  }

  if (!prop->Writable()) return Fail(member() + " cannot be written");
  PropValue p;
  switch (code) {
    // Each script type becomes the variant kind the read path accepts. Ordinals and characters
    // become int64, floats become long double, strings become text, objects become a pointer and
    // sets become int64.
    case btU8: p = std::int64_t{v->U8}; break;
    case btS8: p = std::int64_t{v->S8}; break;
    case btU16: p = std::int64_t{v->U16}; break;
    case btS16: p = std::int64_t{v->S16}; break;
    case btU32: p = std::int64_t{v->U32}; break;
    case btS32: p = std::int64_t{v->S32}; break;
    case btS64: p = std::int64_t{v->S64}; break;
    case btChar: p = std::int64_t{v->U8}; break;
    case btWideChar: p = std::int64_t{v->U16}; break;
    case btSingle: p = static_cast<long double>(v->Single); break;
    case btDouble: p = static_cast<long double>(v->Double); break;
    case btExtended: p = v->Ext; break;
    case btString: case btPChar: p = v->Str; break;
    case btResourcePointer: {
      bool ok = true;
      TObject* o = SeGetValueObject(v, ok);
      // A freed object fails, while nil passes through as nullptr.
      if (!ok) return Fail(member() + ": not a live object reference");
      p = o;
      break;
    }
    case btSet: {
      std::uint32_t bits = 0;
      const std::uint32_t n = std::min<std::uint32_t>(v->Type->SetBytes, 4);
      // The inverse of the read: up to four bytes are gathered little-endian, so bytes 05, 01 give
      // 0x0105.
      for (std::uint32_t b = 0; b < n; ++b) bits |= static_cast<std::uint32_t>(v->SetBytes[b]) << (8 * b);
      p = std::int64_t{bits};
      break;
    }
    default: return Fail(member() + ": cannot be written from this type");
  }
  prop->Set(*self, p);
  return true;
}

}  // namespace

bool SePublishedPropertyCall(TSeExec*, TSeProcRec* Proc, TSeList&, TSeList& S) {
  auto* prop = reinterpret_cast<const PropInfo*>(Proc->Ext1);
  const int count = S.Count();
  // The common read: an ordinal property of a live object into an ordinal
  // value, through the property's direct getter. Whatever does not fit
  // takes the full path, which also tells the errors.
  if (Proc->Ext2 != 0 && count >= 2 && prop->GetOrdinal && prop->Kind != TypeKind::tkMethod && prop->Readable()) {
    void* const* items = S.Items();
    TSeValueRec* v = SeDerefPointer(static_cast<TSeValueRec*>(items[count - 1]));
    if (v && v->Type && SeIsOrdinalCode(v->Type->BaseType)) {
      // LiveObjectOf gives nullptr for nil, freed or non-class values. Those cases go to the full
      // path, which reports them.
      if (TObject* o = LiveObjectOf(SeDerefPointer(static_cast<TSeValueRec*>(items[count - 2])))) {
        // GetOrdinal yields an int64, which WriteOrdinal stores in place for an Integer value and
        // otherwise passes to SeWriteOrdinal.
        return WriteOrdinal(v, prop->GetOrdinal(*prop, *o));
      }
    }
  }
  return PublishedPropertyCall(Proc, S);
}

bool SeNilClassCall(TSeExec*, TSeProcRec*, TSeList&, TSeList& S) {
  // Nil is a procedure whose single var parameter is the top entry. It must be a class value, and
  // it is set to nil.
  TSeValueRec* v = At(S, S.Count() - 1);
  if (!SeIsClassValue(v)) return Fail("Nil: no object reference");
  return SeSetValueObject(v, nullptr);
}

bool SeCastClassCall(TSeExec* Exec, TSeProcRec* Proc, TSeList&, TSeList& S) {
  auto* importer = reinterpret_cast<TSeRuntimeClassImporter*>(Proc->Ext2);
  const int count = S.Count();
  // Layout: the result is at count-1, the object at count-2, and the type number (U32) at count-3.
  if (count < 3) return Fail("Cast: invalid stack");
  TSeValueRec* result = At(S, count - 1);
  TSeValueRec* object = At(S, count - 2);
  TSeValueRec* type = At(S, count - 3);
  if (!SeIsClassValue(result) || !SeIsClassValue(object) || !type || !type->Type || type->Type->BaseType != btU32)
    return Fail("Cast: invalid stack");
  bool ok = true;
  TObject* o = SeGetValueObject(object, ok);
  if (!ok) return Fail("Cast of a freed object");
  // A nil object casts to nil without any class check, while a freed object fails.
  if (!o) return SeSetValueObject(result, nullptr);
  TSeRuntimeClass* rc = ClassOfTypeEntry(Exec, type, importer);
  if (!rc) return Fail("Cast: unknown class");
  // The object must be of the named class or inherit from it; otherwise the cast fails with
  // "Invalid class typecast".
  if (!o->InheritsFrom(rc->NativeClass())) return Fail("Invalid class typecast");
  return SeSetValueObject(result, o);
}

bool SeCompareClassCall(TSeExec*, TSeProcRec*, TSeList&, TSeList& S) {
  const int count = S.Count();
  if (count < 3) return Fail("Compare: invalid stack");
  TSeValueRec* result = At(S, count - 1);
  TSeValueRec* a = At(S, count - 2);
  TSeValueRec* b = At(S, count - 3);
  auto isRes = [](TSeValueRec* V) { return V && V->Type && V->Type->BaseType == btResourcePointer; };
  if (!isRes(a) || !isRes(b) || !result || !result->Type || result->Type->BaseType != btU8)
    return Fail("Compare: invalid stack");
  // Only the first handle word of a and b is compared. The U8 result gets 1 when they are equal
  // and 0 otherwise, and both operands must be resource pointers.
  result->U8 = a->Res[0] == b->Res[0] ? 1 : 0;
  return true;
}

}  // namespace ny
