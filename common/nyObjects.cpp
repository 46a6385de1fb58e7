// TNyObject, the class registry, the import of script units and the
// registration helpers.
#include "common/nyObjects.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "common/nyCommonText.h"
#include "common/nyHooks.h"
#include "engine/seimport_std.h"
#include "engine/seimport_std_rt.h"
#include "engine/seutils.h"
#include "platform/text/Cp1250.h"
#include "platform/core/Exceptions.h"

namespace ny {

// ---------------------------------------------------------------------------
// The metaclass

TNyClassInfo::TNyClassInfo(std::string Name, const TNyClassInfo& Parent, ClassFactory Factory,
                           TNyRegisterDeclarationsProc RegisterDeclarations, TNyRequiredUnitsProc RequiredUnits)
    : ClassInfo(std::move(Name), &Parent, Factory),
      NyParent_(&Parent),
      Register_(RegisterDeclarations ? RegisterDeclarations : Parent.Register_),
      Required_(RequiredUnits ? RequiredUnits : Parent.Required_) {}

// Used only for TNyObject: with no TNyObject parent there is nothing to inherit, so the two
// class-level operations are taken exactly as given, and a NyParent_ of nullptr is where the
// parent walks in RegisterLocked and ImportScriptClass stop.
TNyClassInfo::TNyClassInfo(std::string Name, const ClassInfo& Parent, ClassFactory Factory,
                           TNyRegisterDeclarationsProc RegisterDeclarations, TNyRequiredUnitsProc RequiredUnits)
    : ClassInfo(std::move(Name), &Parent, Factory),
      NyParent_(nullptr),
      Register_(RegisterDeclarations),
      Required_(RequiredUnits) {}

// ---------------------------------------------------------------------------
// TNyObject

namespace {
// Runs in the base-class initializer, so a nil owner raises before TComponent is built; the check
// names TNyObject because the concrete class is unknown here. The NyUnownedOwner sentinel passes
// the check and becomes a nullptr owner, so TComponent never sees the sentinel.
TComponent* OwnerOf(TComponent* AOwner) {
  NyCheckOwner(AOwner, TNyObject::StaticClassInfo());
  return AOwner == NyUnownedOwner ? nullptr : AOwner;
}
}  // namespace

// Only nil is refused. The NyUnownedOwner sentinel is not nil, so it passes.
void NyCheckOwner(const TComponent* Owner, const ClassInfo& Class) {
  if (!Owner) throw Exception("nil owned object " + Class.ClassName());
}

TNyObject::TNyObject(TComponent* AOwner) : TComponent(OwnerOf(AOwner)) {}

// The inner static is built once, even with concurrent first calls. The AsyncMethod property is
// added in the same one-time initializer, so every caller sees the metaclass with that property
// already listed.
const TNyClassInfo& TNyObject::StaticClassInfo() {
  static const TNyClassInfo& info = []() -> const TNyClassInfo& {
    static TNyClassInfo c("TNyObject", TComponent::StaticClassInfo(), &NyObjectFactory<TNyObject>,
                          &TNyObject::RegisterDeclarations, &TNyObject::RequiredUnits);
    PropInfo p;
    p.Name = "AsyncMethod";
    p.Kind = TypeKind::tkMethod;
    p.TypeName = "TAsyncMethod";
    // Reached through the event helper bound on import; listed for the
    // compiler and the debugger.
    p.Get = [](const TObject&) -> PropValue { return {}; };
    p.Set = [](TObject&, const PropValue&) {};
    c.AddProperty(std::move(p));
    return c;
  }();
  return info;
}

// noinline and the empty volatile asm keep a real, separate function body, so a native breakpoint
// can be set on it even in an optimized build.
__attribute__((noinline)) void TNyObject::Breakpoint() {
  // Nothing: a native debugger stops here.
  asm volatile("");
}

// The parent name comes from NyParent for a TNyObject class; otherwise it comes from the plain
// ClassInfo parent (TComponent for TNyObject). The class is reported only in the compile-time
// pass, and the two registrations below also do nothing without a compiler.
void TNyObject::RegisterDeclarations(const TNyClassInfo& Class) {
  const TNyClassInfo* parent = Class.NyParent();
  const std::string parentName =
      parent ? parent->ClassName() : (Class.ClassParent() ? Class.ClassParent()->ClassName() : std::string());
  if (nyCurrentCompiler()) {
    if (auto hook = ReadHook(&NyHooks::DeclarationDocHook))
      hook(Class.UnitName(), Class.ClassName(), "class", Class.ClassName(), parentName, "");
  }
  RegisterScriptType(Class, "TAsyncMethod", "procedure of object");
  RegisterScriptMethod<&TNyObject::Breakpoint>(Class, "procedure Breakpoint;");
}

// ---------------------------------------------------------------------------
// The current script, compiler and executor of this thread

namespace detail {
// constinit with thread_local gives each thread a nullptr initialized at compile time, with no
// dynamic-initialization guard. It sits outside the anonymous namespace because the header's
// inline accessors read it.
constinit thread_local TNyScript* gCurrentScript = nullptr;
}

namespace {
// These two are non-null only inside HandleScriptUses, whose Clear guard resets both on every
// exit. Every registration helper below branches on them to tell the two passes apart.
thread_local TSePascalCompiler* gCurrentCompiler = nullptr;
thread_local TSeExec* gCurrentExec = nullptr;
}  // namespace

TSePascalCompiler* nyCurrentCompiler() { return gCurrentCompiler; }
TSeExec* nyCurrentExec() { return gCurrentExec; }

// ---------------------------------------------------------------------------
// The registry

namespace {

// Classes holds names in registration order and is searched linearly without regard to case. Every
// access through RegisterNyClass and nyFindRegisteredClass holds Lock.
struct TRegistry {
  std::mutex Lock;  // registration happens at start-up; lookups may come from any thread
  std::vector<std::pair<std::string, const TNyClassInfo*>> Classes;
};

// A function-local static is created on first use, so classes registered from other translation
// units' start-up code never find the registry unconstructed.
TRegistry& Registry() {
  static TRegistry r;
  return r;
}

// Caller holds R.Lock. AnsiSameText makes "tnyfoo" find "TNyFoo".
const TNyClassInfo* FindLocked(TRegistry& R, std::string_view Name) {
  for (const auto& [name, cls] : R.Classes)
    if (AnsiSameText(name, Name)) return cls;
  return nullptr;
}

// Registering TNyFoo whose parent TNyObject is not yet entered recurses once: TNyObject is
// appended, then TNyFoo. A parent that is already entered returns at the identity check, so the
// recursion stops at the first known ancestor or at TNyObject.
void RegisterLocked(TRegistry& R, const TNyClassInfo& Class) {
  if (const TNyClassInfo* known = FindLocked(R, Class.ClassName())) {
    if (known == &Class) return;
    throw Exception("Duplicate class identifier " + Class.ClassName());
  }
  if (const TNyClassInfo* parent = Class.NyParent()) RegisterLocked(R, *parent);
  R.Classes.emplace_back(Class.ClassName(), &Class);
}

}  // namespace

// The registry's vector itself, ancestors always before their descendants.
const std::vector<std::pair<std::string, const TNyClassInfo*>>& nyRegistry() { return Registry().Classes; }

void RegisterNyClass(const TNyClassInfo& Class) {
  TRegistry& r = Registry();
  std::lock_guard g(r.Lock);
  RegisterLocked(r, Class);
}

// Each class takes the lock separately, so a duplicate that raises leaves the classes before it
// registered.
void RegisterNyClasses(std::initializer_list<const TNyClassInfo*> Classes) {
  for (const TNyClassInfo* c : Classes) RegisterNyClass(*c);
}

const TNyClassInfo* nyFindRegisteredClass(std::string_view Name) {
  TRegistry& r = Registry();
  std::lock_guard g(r.Lock);
  return FindLocked(r, Name);
}

// ---------------------------------------------------------------------------
// The run-time class importer

namespace {
// Recursive, so a thread that already holds the importer lock can take it again without
// deadlocking.
std::recursive_mutex& ImporterMutex() {
  static std::recursive_mutex m;
  return m;
}

// The event helper of TNyObject.AsyncMethod.
void BindAsyncMethod(TSeRuntimeClass& Rc) {
  // A repeated import of TNyObject would otherwise add a second event helper under the same
  // upper-cased name.
  if (const auto* i = Rc.FindItem("ASYNCMETHOD"); i && i->Kind == ikEventPropertyHelper) return;
  Rc.AddEventProperty<&TNyObject::GetAsyncMethod, &TNyObject::SetAsyncMethod>("AsyncMethod");
}
}  // namespace

// One importer for the process, created on first use and never replaced, so run-time classes added
// during one script's compile stay available to every later executor.
TSeRuntimeClassImporter& nyRuntimeImporter() {
  static TSeRuntimeClassImporter importer;
  return importer;
}

// The caller keeps the returned lock for as long as it adds to the importer or loads code that
// binds through it.
std::unique_lock<std::recursive_mutex> nyLockRuntimeImporter() {
  return std::unique_lock<std::recursive_mutex>(ImporterMutex());
}

// One entry per ClassInfo address, built under the lock on first request. Map entries are never
// erased and the object sits behind a unique_ptr, so the returned reference stays valid for the
// process. Property kinds with no case here become Other.
const TSeNativeClassRef& nyNativeClassRef(const ClassInfo& Class) {
  static std::mutex lock;
  static std::map<const ClassInfo*, std::unique_ptr<TSeNativeClassRef>> refs;
  std::lock_guard g(lock);
  auto& slot = refs[&Class];
  if (!slot) {
    auto r = std::make_unique<TSeNativeClassRef>();
    r->Name = Class.ClassName();
    r->HasTypeInfo = true;
    for (const PropInfo& p : Class.OwnProperties()) {
      TSePropKind k = TSePropKind::Other;
      switch (p.Kind) {
        case TypeKind::tkInteger: k = TSePropKind::Integer; break;
        case TypeKind::tkChar: k = TSePropKind::Char; break;
        case TypeKind::tkEnumeration: k = TSePropKind::Enumeration; break;
        case TypeKind::tkFloat: k = TSePropKind::Float; break;
        case TypeKind::tkString: k = TSePropKind::LongString; break;
        case TypeKind::tkSet: k = TSePropKind::Set; break;
        case TypeKind::tkClass: k = TSePropKind::Class; break;
        case TypeKind::tkMethod: k = TSePropKind::Method; break;
        case TypeKind::tkVariant: k = TSePropKind::Variant; break;
        case TypeKind::tkWChar: k = TSePropKind::WChar; break;
        case TypeKind::tkWString: k = TSePropKind::WideString; break;
        default: break;
      }
      // A secret property can be written but never read.
      r->Published.push_back({p.Name, k, p.TypeName, p.Readable(), p.Writable()});
    }
    slot = std::move(r);
  }
  return *slot;
}

// ---------------------------------------------------------------------------
// Importing units

bool HandleScriptUses(const std::string& UnitName, TSePascalCompiler* Compiler, TSeExec* Exec) {
  // Cleared in every case, also when an exception passes.
  struct Clear {
    // Runs even when the import raises, so an exception never leaves a stale compiler or executor
    // visible to later registrations on this thread.
    ~Clear() {
      gCurrentCompiler = nullptr;
      gCurrentExec = nullptr;
    }
  };
  // The lock is declared before clear, so clear is destroyed first and the globals are reset while
  // the lock is still held.
  auto lock = nyLockRuntimeImporter();
  Clear clear;
  gCurrentCompiler = Compiler;
  gCurrentExec = Exec;
  return ImportScriptUnit(UnitName);
}

// For any other unit the class is "T" + UnitName, found without regard to case: "nydocument" finds
// TNyDocument. The CLASSES run-time imports are registered in both passes; the compile-time ones
// only when a compiler is present.
bool ImportScriptUnit(const std::string& UnitName) {
  // The engine's Classes unit, required by a class whose published
  // properties use its types (TStrings, TStream, TNotifyEvent).
  if (SeUpperCase(UnitName) == "CLASSES") {
    if (gCurrentCompiler) SeRegisterStandardImports(*gCurrentCompiler, "CLASSES");
    SeRegisterStandardImportsRunTime(nyRuntimeImporter(), "CLASSES");
    return true;
  }
  const TNyClassInfo* c = nyFindRegisteredClass("T" + UnitName);
  if (!c) return false;
  ImportScriptClass(c);
  return true;
}

// The compile-time class is added before the required units are imported. A unit that requires
// back into this class then finds it through FindClass and returns, and the importing stack does
// the same job in the run-time pass, so mutual requirements end instead of recursing forever.
TSeCompileTimeClass* ImportScriptClass(const TNyClassInfo* Class) {
  if (!Class) return nullptr;
  TSePascalCompiler* c = gCurrentCompiler;
  // Classes that require each other: in the run-time pass (no compiler to
  // ask whether a class is known) a class already being imported is skipped.
  static thread_local std::vector<const TNyClassInfo*> importing;
  if (!c && std::find(importing.begin(), importing.end(), Class) != importing.end()) return nullptr;
  importing.push_back(Class);
  // Pops on every exit, including the early return of a known class and any exception.
  struct Pop {
    ~Pop() { importing.pop_back(); }
  } pop;
  TSeCompileTimeClass* ct = nullptr;
  if (c) {
    // An already declared class is returned as it is, and its declarations are not registered a
    // second time for this compiler.
    if (TSeCompileTimeClass* known = c->FindClass(SeUpperCase(Class->ClassName()))) return known;
    TSeCompileTimeClass* parent = nullptr;
    // Importing the TNyObject parent first guarantees the parent compile-time class exists before
    // AddClass. Only TNyObject's non-TNyObject parent must already be known to the compiler.
    if (const TNyClassInfo* np = Class->NyParent()) {
      parent = ImportScriptClass(np);
    } else {
      const ClassInfo* p = Class->ClassParent();
      const std::string pname = p ? p->ClassName() : std::string();
      parent = c->FindClass(SeUpperCase(pname));
      if (!parent) throw Exception("Cannot import class=" + pname);
    }
    // The compiler sees only the class's own published properties through nyNativeClassRef; the
    // run-time class goes into the process-wide importer.
    ct = c->AddClass(parent, &nyNativeClassRef(*Class));
    TSeRuntimeClass* rc = nyRuntimeImporter().AddClass(*Class);
    if (Class == &TNyObject::StaticClassInfo()) BindAsyncMethod(*rc);
  }
  // Imported in both passes. In the compile-time pass it runs before the published properties are
  // added, so types from required units (such as those of CLASSES) are known when the properties
  // are declared.
  ImportRequiredUnits(*Class);
  if (ct) {
    // AsyncMethod's type comes with TNyObject's declarations, which follow
    // its published properties: declared here first, so the property is.
    if (Class == &TNyObject::StaticClassInfo() && c->FindType("TASYNCMETHOD") < 0)
      c->AddTypeDecl("TAsyncMethod", "procedure of object");
    ct->AddPublishedProperties();
  }
  // Also runs in the run-time pass, where only RegisterScriptFunction acts: it binds on the
  // executor.
  Class->RegisterDeclarations();
  return ct;
}

// Splits on commas and trims each entry; an empty entry is skipped. "NyObject, Classes," imports
// NyObject and then Classes, and the final empty piece is skipped. The condition start <= size
// lets the text after the last comma be read; an empty list makes one empty pass and stops.
void ImportRequiredUnits(const TNyClassInfo& Class) {
  const std::string list = Class.RequiredUnits();
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string unit = nyTrim(list.substr(start, comma - start));
    start = comma + 1;
    if (unit.empty()) continue;
    if (!ImportScriptUnit(unit)) throw Exception(unit + " required...");
  }
}

// An unregistered unit records a compile error rather than raising, so the compiler can go on and
// report further errors.
bool nyUsesRegisteredUnit(TSePascalCompiler& Compiler, const std::string& UnitName, TSeExec* Exec) {
  if (HandleScriptUses(UnitName, &Compiler, Exec)) return true;
  Compiler.AddError("", ecUnknownIdentifier, UnitName);
  return false;
}

// The compiler is nullptr, so only global functions are bound on Exec. The result is ignored, and
// an unregistered unit is skipped silently here.
void nyImportUnitsRunTime(const std::vector<std::string>& UsedUnits, TSeExec& Exec) {
  for (const std::string& u : UsedUnits)
    if (u != "SYSTEM" && u != "CLASSES") HandleScriptUses(u, nullptr, &Exec);
}

// ---------------------------------------------------------------------------
// Declaration strings

bool nyNextWord(std::string& Text, std::string& Word) {
  // Only the space character counts as a blank. ParseScriptDeclaration turns tabs and line breaks
  // into spaces before calling this.
  std::size_t b = Text.find_first_not_of(' ');
  if (b == std::string::npos) {
    Text.clear();
    Word.clear();
    return false;
  }
  std::size_t e = Text.find(' ', b);
  if (e == std::string::npos) e = Text.size();
  Word = Text.substr(b, e - b);
  // The separator after the word stays in Text and is skipped by the next call.
  Text.erase(0, e);
  return true;
}

// Control characters become spaces, and the punctuation ( ) . : ; is padded with spaces and then
// collapsed, so each symbol is a word. "function TFoo.Bar(X: Integer): Integer; virtual;" yields
// the flags dfFunction and dfVirtual, ClassName TFoo and Member Bar. Words inside the parentheses
// are skipped, and the word after a top-level ":" is consumed, so a parameter or result-type name
// is never taken for a keyword.
TNyParsedDecl ParseScriptDeclaration(std::string_view Declaration) {
  TNyParsedDecl r;
  std::string text;
  text.reserve(Declaration.size() * 2);
  for (char ch : nyTrim(std::string(Declaration))) {
    if (static_cast<unsigned char>(ch) < 33) ch = ' ';
    if (ch == '(' || ch == ')' || ch == '.' || ch == ':' || ch == ';') {
      text += ' ';
      text += ch;
      text += ' ';
    } else {
      text += ch;
    }
  }
  std::string collapsed;
  for (char ch : text)
    if (ch != ' ' || collapsed.empty() || collapsed.back() != ' ') collapsed += ch;

  static const std::pair<const char*, TNyDeclFlags> kNaming[] = {
      {"FUNCTION", dfFunction}, {"PROCEDURE", dfProcedure}, {"CONSTRUCTOR", dfConstructor},
      {"DESTRUCTOR", dfDestructor}};
  static const std::pair<const char*, TNyDeclFlags> kDirectives[] = {
      {"FORWARD", dfForward},   {"REGISTER", dfRegister},   {"PASCAL", dfPascal},
      {"CDECL", dfCdecl},       {"STDCALL", dfStdcall},     {"VIRTUAL", dfVirtual},
      {"ABSTRACT", dfAbstract}, {"OVERRIDE", dfOverride},   {"REINTRODUCE", dfReintroduce},
      {"OVERLOAD", dfOverload}, {"MESSAGE", dfMessage}};

  std::string word;
  int depth = 0;
  while (nyNextWord(collapsed, word)) {
    if (word == ")") {
      --depth;
      continue;
    }
    if (depth > 0) continue;
    bool done = false;
    for (const auto& [kw, flag] : kNaming)
      if (AnsiSameText(word, kw)) {
        r.Flags |= flag;
        nyNextWord(collapsed, r.Member);
        done = true;
      }
    if (done) continue;
    for (const auto& [kw, flag] : kDirectives)
      if (AnsiSameText(word, kw)) {
        r.Flags |= flag;
        done = true;
      }
    if (done) continue;
    if (word == "(") {
      ++depth;
    } else if (word == ".") {
      r.ClassName = r.Member;
      nyNextWord(collapsed, r.Member);
    } else if (word == ":") {
      nyNextWord(collapsed, word);
    }
  }
  return r;
}

// "procedure P; stdcall;" has "stdcall" between its last two ";", giving 3. "procedure P;" has no
// earlier ";", giving 0. "procedure P; cdecl" also gives 0, because its last ";" is the one after
// P. The last == 0 check keeps last - 1 from wrapping around. The order of kNames matches the
// indexes NativeHeading uses.
std::uint8_t nyDeclConvention(std::string_view Declaration) {
  const std::size_t last = Declaration.rfind(';');
  if (last == std::string_view::npos || last == 0) return 0;
  const std::size_t prev = Declaration.rfind(';', last - 1);
  if (prev == std::string_view::npos) return 0;
  const std::string text = nyTrim(std::string(Declaration.substr(prev + 1, last - prev - 1)));
  static const char* const kNames[] = {"register", "pascal", "cdecl", "stdcall"};
  for (std::uint8_t i = 0; i < 4; ++i)
    if (AnsiSameText(text, kNames[i])) return i;
  return 0;
}

// ---------------------------------------------------------------------------
// Registration helpers

namespace {

// Reports to the declaration hook only in the compile-time pass and only when a hook is set.
void Report(const TNyClassInfo& Class, const std::string& ClassName, const char* Kind, std::string_view Name,
            std::string_view Text, std::string_view Extra = {}) {
  if (!gCurrentCompiler) return;
  if (auto hook = ReadHook(&NyHooks::DeclarationDocHook))
    hook(Class.UnitName(), ClassName, Kind, std::string(Name), std::string(Text), std::string(Extra));
}

// The heading of a declaration in the form the native bridge reads: the text
// up to its first ";" outside parentheses with a "Class." before the member
// name taken out, followed by the calling convention.
std::string NativeHeading(std::string_view Declaration, const TNyParsedDecl& Parsed) {
  // The semicolons that separate parameters lie inside parentheses, so only a top-level one ends
  // the heading. "function TFoo.Bar(A: Integer; B: Integer): Integer; cdecl;" becomes "function
  // Bar(A: Integer; B: Integer): Integer; cdecl;". A dot counts only before the first "(" or ":",
  // so one inside a parameter type stays.
  int depth = 0;
  std::size_t end = Declaration.size();
  for (std::size_t i = 0; i < Declaration.size(); ++i) {
    if (Declaration[i] == '(') ++depth;
    else if (Declaration[i] == ')') --depth;
    else if (Declaration[i] == ';' && depth == 0) {
      end = i;
      break;
    }
  }
  std::string h(Declaration.substr(0, end));
  if (!Parsed.ClassName.empty()) {
    const std::size_t dot = h.find('.');
    const std::size_t open = h.find_first_of("(:");
    if (dot != std::string::npos && (open == std::string::npos || dot < open)) {
      std::size_t b = dot;
      while (b > 0 && h[b - 1] != ' ' && h[b - 1] != '\t' && h[b - 1] != '\r' && h[b - 1] != '\n') --b;
      h.erase(b, dot + 1 - b);
    }
  }
  static const char* const kNames[] = {"register", "pascal", "cdecl", "stdcall"};
  h += "; ";
  h += kNames[nyDeclConvention(Declaration)];
  h += ";";
  return h;
}

// The bindings checked already in this process, each as the signature
// function's address followed by the declaration: a unit's declarations are
// registered at every compile and every load, but a declaration and its
// routine's C++ signature never change while the process runs.
class TCheckedBindings {
 public:
  // The raw bytes of the function pointer make the same declaration bound to a different C++
  // signature a different key.
  static std::string Key(std::string_view Declaration, TNySignatureFn Signature) {
    std::string k(reinterpret_cast<const char*>(&Signature), sizeof Signature);
    k.append(Declaration);
    return k;
  }
  bool Has(const std::string& Key) {
    std::lock_guard g(Lock_);
    return Done_.count(Key) != 0;
  }
  void Add(std::string Key) {
    std::lock_guard g(Lock_);
    Done_.insert(std::move(Key));
  }

 private:
  std::mutex Lock_;
  std::unordered_set<std::string> Done_;
};

TCheckedBindings& CheckedBindings() {
  static TCheckedBindings* checked = new TCheckedBindings;  // kept to the end: units register until then
  return *checked;
}

// Checks Routine's C++ signature against the declaration (parsed as Parsed,
// or here when Parsed is nullptr); raises ESeNativeRegistration naming the
// declaration on a mismatch. A binding that passed once is not checked
// again; one that failed is checked (and raises) every time.
void CheckBinding(std::string_view Declaration, const TNyParsedDecl* Parsed, TNySignatureFn Signature) {
  // Without a signature function nothing is checked, as for a virtual constructor registered with
  // nullptr.
  if (!Signature) return;
  std::string key = TCheckedBindings::Key(Declaration, Signature);
  if (CheckedBindings().Has(key)) return;
  // Only a class name ("Class.Member") changes the heading, and a
  // declaration without a "." has none: it needs no full parse.
  TNyParsedDecl parsed;
  if (!Parsed && Declaration.find('.') != std::string_view::npos) parsed = ParseScriptDeclaration(Declaration);
  const std::string heading = NativeHeading(Declaration, Parsed ? *Parsed : parsed);
  TSeNativeSignature decl;
  if (!SeParseNativeDeclaration(heading, decl))
    throw ESeNativeRegistration("Invalid native declaration: " + std::string(Declaration));
  const TSeNativeSignature cpp = Signature();
  // A constructor's result is the new object, whatever the declaration says.
  if (decl.IsConstructor) decl.Result = cpp.Result;
  SeCheckNativeSignature(decl, cpp);
  CheckedBindings().Add(std::move(key));
}

// True only when the item exists with the same kind and the same invoker and writer. A different
// routine under the same name therefore gets added again rather than silently kept.
bool Present(const TSeRuntimeClass& Rc, const std::string& Name, TSeClassItemKind Kind, TSeNativeInvoker Invoker,
             TSeNativeInvoker Writer = nullptr) {
  const TSeRuntimeClass::TClassItem* i = Rc.FindItem(Name);
  return i && i->Kind == Kind && i->Invoker == Invoker && i->Writer == Writer;
}

}  // namespace

// The declaration goes to the compiler only in the compile-time pass, while the binding is checked
// and bound on the current executor in either pass.
void RegisterScriptFunction(const TNyClassInfo& Class, std::string_view Name, std::string_view Declaration,
                            TSeNativeInvoker Routine, TNySignatureFn Signature) {
  if (TSePascalCompiler* c = gCurrentCompiler) {
    Report(Class, "", "function", Name, Declaration);
    c->AddNativeFunction(Declaration);
  }
  CheckBinding(Declaration, nullptr, Signature);
  // A name bound already on this executor stays bound: not an error.
  if (TSeExec* e = gCurrentExec) SeRegisterNativeFunction(e, Routine, SeUpperCase(Name), nyDeclConvention(Declaration));
}

// Compile-time pass only. ImportScriptClass adds the compile-time class before it calls
// RegisterDeclarations, so a missing class means the method belongs to a class that was never
// imported. The Present checks keep a re-import for another script from adding duplicate run-time
// items.
void RegisterScriptMethod(const TNyClassInfo& Class, std::string_view Declaration, TSeNativeInvoker Routine,
                          TNySignatureFn Signature) {
  TSePascalCompiler* c = gCurrentCompiler;
  if (!c) return;
  const std::string upperClass = SeUpperCase(Class.ClassName());
  TSeCompileTimeClass* ct = c->FindClass(upperClass);
  if (!ct) throw Exception("Cannot compile " + std::string(Declaration) + " (class " + Class.ClassName() + " not imported)");
  if (!ct->AddMethod(Declaration)) throw Exception("Cannot compile " + std::string(Declaration));
  const TNyParsedDecl d = ParseScriptDeclaration(Declaration);
  const bool isVirtualCtor = (d.Flags & dfConstructor) && (d.Flags & dfVirtual);
  if (!isVirtualCtor && !Routine) throw ESeNativeRegistration("No routine bound to " + std::string(Declaration));
  CheckBinding(Declaration, &d, Signature);
  const std::string name = SeUpperCase(d.Member);
  TSeRuntimeClass* rc = nyRuntimeImporter().AddClass(Class);
  if (d.Flags & dfConstructor) {
    if (isVirtualCtor) {
      // A virtual constructor is entered by name alone, with no invoker.
      if (!Present(*rc, name, ikVirtualConstructor, nullptr)) rc->AddVirtualConstructor(name);
    } else if (!Present(*rc, name, ikConstructor, Routine)) {
      rc->AddConstructor(Routine, name);
    }
  } else if ((d.Flags & dfVirtual) && (d.Flags & dfAbstract)) {
    if (!Present(*rc, name, ikVirtualMethod, Routine)) rc->AddVirtualMethodOf(Routine, name);
  } else if (d.Flags & dfVirtual) {
    if (!Present(*rc, name, ikVirtualMethod, Routine)) rc->AddVirtualMethod(Routine, name);
  } else if (!Present(*rc, name, ikMethod, Routine)) {
    rc->AddMethod(Routine, name);
  }
  Report(Class, Class.ClassName(), "method", d.Member, Declaration);
}

void DeclareScriptProperty(const TNyClassInfo& Registrant, const ClassInfo& NativeClass, std::string_view Name,
                           std::string_view TypeString, TSeNativeInvoker ReadHelper, TSeNativeInvoker WriteHelper) {
  (void)Registrant;
  TSePascalCompiler* c = gCurrentCompiler;
  if (!c) return;
  // Access codes: 0 read-write, 1 read-only, 2 write-only. With neither helper a compile error is
  // added, but the property is still declared with 2.
  std::uint8_t access = 2;
  if (ReadHelper && WriteHelper) access = 0;
  else if (ReadHelper) access = 1;
  else if (!WriteHelper) c->AddError("", ecWriteOnlyProperty, "");
  const std::string upperClass = SeUpperCase(NativeClass.ClassName());
  TSeCompileTimeClass* ct = c->FindClass(upperClass);
  if (!ct) throw Exception("Cannot declare property " + std::string(Name) + " of " + NativeClass.ClassName());
  ct->AddProperty(Name, TypeString, access);
  const std::string name = SeUpperCase(Name);
  TSeRuntimeClass* rc = nyRuntimeImporter().AddClass(NativeClass);
  if (!Present(*rc, name, ikPropertyHelper, ReadHelper, WriteHelper)) rc->AddPropertyHelper(ReadHelper, WriteHelper, name);
}

// Extra is "R", "W", "RW" or empty, telling the hook which helpers exist.
void RegisterScriptProperty(const TNyClassInfo& Class, std::string_view Name, std::string_view TypeString,
                            TSeNativeInvoker ReadHelper, TSeNativeInvoker WriteHelper) {
  if (!gCurrentCompiler) return;
  std::string extra;
  if (ReadHelper) extra += 'R';
  if (WriteHelper) extra += 'W';
  Report(Class, Class.ClassName(), "property", Name, TypeString, extra);
  DeclareScriptProperty(Class, Class, Name, TypeString, ReadHelper, WriteHelper);
}

void RegisterScriptType(const TNyClassInfo& Class, std::string_view Name, std::string_view Declaration) {
  TSePascalCompiler* c = gCurrentCompiler;
  if (!c) return;
  Report(Class, "", "type", Name, Declaration);
  c->AddTypeDecl(Name, Declaration);
}

// With names a, b, c for 0..2, Low 0 and High 5 give "(a,b,c)": the loop stops at the first empty
// name. An unnamed Low gives "()".
void RegisterScriptEnum(const TNyClassInfo& Class, std::string_view Name, const EnumTypeInfo& Enum, int Low,
                        int High) {
  if (!gCurrentCompiler) return;
  std::string list;
  for (int i = Low; i <= High; ++i) {
    const std::string n = Enum.NameOf(i);
    if (n.empty()) break;
    if (!list.empty()) list += ',';
    list += n;
  }
  RegisterScriptType(Class, Name, "(" + list + ")");
}

void RegisterScriptIntConst(const TNyClassInfo& Class, std::string_view Name, std::int32_t Value) {
  TSePascalCompiler* c = gCurrentCompiler;
  if (!c) return;
  Report(Class, "", "const", Name, std::to_string(Value));
  c->AddConstant(Name, "Integer")->Value->S32 = Value;
}

void RegisterScriptDoubleConst(const TNyClassInfo& Class, std::string_view Name, double Value) {
  TSePascalCompiler* c = gCurrentCompiler;
  if (!c) return;
  Report(Class, "", "const", Name, "");
  c->AddConstant(Name, "Double")->Value->Double = Value;
}

// An already declared class is left as it is. The parent walk picks the nearest declared ancestor,
// or nullptr when none is declared, and the run-time class is entered before the compile-time one.
void RegisterScriptClass(const TNyClassInfo& Registrant, const ClassInfo& NativeClass) {
  (void)Registrant;
  TSePascalCompiler* c = gCurrentCompiler;
  if (!c) return;
  const std::string upper = SeUpperCase(NativeClass.ClassName());
  if (c->FindClass(upper)) return;
  nyRuntimeImporter().AddClass(NativeClass);
  TSeCompileTimeClass* parent = nullptr;
  for (const ClassInfo* p = NativeClass.ClassParent(); p && !parent; p = p->ClassParent())
    parent = c->FindClass(SeUpperCase(p->ClassName()));
  TSeCompileTimeClass* ct = c->AddClass(parent, &nyNativeClassRef(NativeClass));
  ct->AddPublishedProperties();
}

}  // namespace ny
