// The script object model's base: TNyObject, the class registry and the
// import of script units.
//
// Every class whose objects scripts may create or hold derives from
// TNyObject and is entered at start-up in the class registry. Each registered
// class is one script unit, named after the class without its leading "T"
// (TNyDocument is the unit NyDocument). A script that names the unit in its
// uses clause gets the class, its ancestors, the units the class requires
// and everything the class's RegisterDeclarations declares.
//
// A unit is imported twice for every script: while the script compiles (the
// compile-time pass: declarations reach the compiler, methods and properties
// reach the process-wide run-time class importer once per process) and while
// its code is loaded into an executor (the run-time pass: only the global
// functions are bound, on that executor).
//
//   class TNyFoo : public TNyObject {
//     NY_OBJECT(TNyFoo)
//    public:
//     explicit TNyFoo(TComponent* AOwner) : TNyObject(AOwner) {}
//     static void RegisterDeclarations(const TNyClassInfo& Class) {
//       TNyObject::RegisterDeclarations(Class);
//       RegisterScriptMethod<&TNyFoo::Bar>(Class, "function Bar(X: Integer): Integer;");
//     }
//   };
//   const TNyClassInfo& TNyFoo::StaticClassInfo() {
//     static TNyClassInfo c("TNyFoo", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyFoo>,
//                           &TNyFoo::RegisterDeclarations);
//     return c;
//   }
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/seclassrt.h"
#include "engine/secompiler.h"
#include "engine/seimport_table.h"
#include "engine/senative.h"
#include "platform/core/Classes.h"
#include "platform/core/Event.h"

namespace ny {

class TNyScript;  // the script adapter's script object
class TNyClassInfo;

// The class-level operations of a TNyObject class. RegisterDeclarations is
// called on the class being imported (not on an instance); RequiredUnits
// answers a comma-separated list of units imported with the class.
using TNyRegisterDeclarationsProc = void (*)(const TNyClassInfo& Class);
using TNyRequiredUnitsProc = std::string (*)();

// The metaclass of TNyObject and its descendants: a ClassInfo with the two
// class-level operations. A class that gives neither inherits its parent's.
class TNyClassInfo : public ClassInfo {
 public:
  TNyClassInfo(std::string Name, const TNyClassInfo& Parent, ClassFactory Factory,
               TNyRegisterDeclarationsProc RegisterDeclarations = nullptr,
               TNyRequiredUnitsProc RequiredUnits = nullptr);

  // The parent class when it is a TNyObject class; nullptr for TNyObject.
  const TNyClassInfo* NyParent() const { return NyParent_; }
  void RegisterDeclarations() const { Register_(*this); }
  std::string RequiredUnits() const { return Required_(); }
  // The script unit: the class name without its first character.
  std::string UnitName() const { return ClassName().substr(1); }

 private:
  friend class TNyObject;
  // TNyObject's own metaclass, whose parent is TComponent.
  TNyClassInfo(std::string Name, const ClassInfo& Parent, ClassFactory Factory,
               TNyRegisterDeclarationsProc RegisterDeclarations, TNyRequiredUnitsProc RequiredUnits);

  const TNyClassInfo* NyParent_;
  TNyRegisterDeclarationsProc Register_;
  TNyRequiredUnitsProc Required_;
};

// Declares the metaclass of a TNyObject class inside its body; the class
// defines `static const TNyClassInfo& StaticClassInfo()` in its .cpp.
#define NY_OBJECT(Name)                                                   \
 public:                                                                  \
  static const ::ny::TNyClassInfo& StaticClassInfo();                     \
  const ::ny::TNyClassInfo& ClassType() const override { return StaticClassInfo(); }

// The owner that asks for an object without an owner, freed by whoever made
// it. A sentinel: never dereferenced, and no script can name it.
inline TComponent* const NyUnownedOwner = reinterpret_cast<TComponent*>(~std::uintptr_t{0});

// "procedure of object": the method an asynchronous completion runs.
using TAsyncMethod = Event<void()>;

class TNyObject : public TComponent {
  NY_OBJECT(TNyObject)
 public:
  // AOwner: the owner that frees the object, or NyUnownedOwner. A nil owner
  // raises "nil owned object " + class name; the factories (NyObjectFactory)
  // check first and name the class being created.
  explicit TNyObject(TComponent* AOwner);

  // Registers the class's script API: reports the class, declares the type
  // TAsyncMethod and the method Breakpoint. Overrides call it first.
  static void RegisterDeclarations(const TNyClassInfo& Class);
  // Units imported together with the class; none for TNyObject.
  static std::string RequiredUnits() { return {}; }

  // A fixed place in native code that a script reaches with "Breakpoint;".
  void Breakpoint();

  // Run on a thread of its own by an asynchronous completion; an event that
  // holds a script procedure refuses to run off the script's thread.
  const TAsyncMethod& GetAsyncMethod() const { return AsyncMethod_; }
  void SetAsyncMethod(const TAsyncMethod& M) { AsyncMethod_ = M; }

 private:
  TAsyncMethod AsyncMethod_;
};

// Raises "nil owned object " + the class name when Owner is nil.
void NyCheckOwner(const TComponent* Owner, const ClassInfo& Class);

// The virtual constructor of a TNyObject class T (a ClassFactory).
template <class T>
TObject* NyObjectFactory(TComponent* Owner) {
  NyCheckOwner(Owner, T::StaticClassInfo());
  return new T(Owner);
}

// ---------------------------------------------------------------------------
// The current script: the script whose code runs now on this thread, nil
// outside script execution. Set and restored by the script adapter.

namespace detail {
extern constinit thread_local TNyScript* gCurrentScript;
}
inline TNyScript* nyCurrentScript() { return detail::gCurrentScript; }
inline void nySetCurrentScript(TNyScript* Script) { detail::gCurrentScript = Script; }

// ---------------------------------------------------------------------------
// The registry

// The registered classes in registration order (name, class).
const std::vector<std::pair<std::string, const TNyClassInfo*>>& nyRegistry();
// Enters the class, its ancestors first up to TNyObject. The same class again
// changes nothing; another class under a taken name (any case) raises
// "Duplicate class identifier " + name.
void RegisterNyClass(const TNyClassInfo& Class);
void RegisterNyClasses(std::initializer_list<const TNyClassInfo*> Classes);
// The registered class of that name (any case), nullptr when none.
const TNyClassInfo* nyFindRegisteredClass(std::string_view Name);

// The process-wide run-time class importer: every imported class has its
// run-time class here, and every executor binds "class:" imports through it.
// Whoever adds to it or loads code that binds through it holds its lock.
TSeRuntimeClassImporter& nyRuntimeImporter();
[[nodiscard]] std::unique_lock<std::recursive_mutex> nyLockRuntimeImporter();

// The current compiler and executor of this thread, set only while a unit is
// imported: a compiler in the compile-time pass, an executor in the run-time
// pass (and in the compile-time pass when the script already has one).
TSePascalCompiler* nyCurrentCompiler();
TSeExec* nyCurrentExec();

// Imports the unit with the given compiler (nullptr in the run-time pass)
// and executor; both are cleared again on every exit. False when the unit is
// not registered.
bool HandleScriptUses(const std::string& UnitName, TSePascalCompiler* Compiler, TSeExec* Exec);
// False when "T" + UnitName is not registered; else imports that class.
bool ImportScriptUnit(const std::string& UnitName);
// The compile-time class (nullptr in the run-time pass or for nil). Raises
// "Cannot import class=" + name when TNyObject's parent is not declared.
TSeCompileTimeClass* ImportScriptClass(const TNyClassInfo* Class);
// Imports the class's required units; raises name + " required..." for an
// unregistered one.
void ImportRequiredUnits(const TNyClassInfo& Class);

// The uses handler's part for units other than SYSTEM and CLASSES: imports
// the unit through the registry, or adds the compile error "Unknown
// identifier" for an unregistered one and answers false.
bool nyUsesRegisteredUnit(TSePascalCompiler& Compiler, const std::string& UnitName, TSeExec* Exec);
// The run-time pass over a compiled script's used units (SYSTEM and CLASSES
// are skipped): binds their global functions on Exec.
void nyImportUnitsRunTime(const std::vector<std::string>& UsedUnits, TSeExec& Exec);

// ---------------------------------------------------------------------------
// Declaration strings

// Keywords found in a declaration, bit 0 upward.
enum TNyDeclFlag : std::uint16_t {
  dfFunction = 1 << 0,
  dfConstructor = 1 << 1,
  dfDestructor = 1 << 2,
  dfProcedure = 1 << 3,
  dfVirtual = 1 << 4,
  dfAbstract = 1 << 5,
  dfCdecl = 1 << 6,
  dfPascal = 1 << 7,
  dfStdcall = 1 << 8,
  dfForward = 1 << 9,
  dfRegister = 1 << 10,
  dfOverride = 1 << 11,
  dfMessage = 1 << 12,
  dfReintroduce = 1 << 13,
  dfOverload = 1 << 14,
};
using TNyDeclFlags = std::uint16_t;

struct TNyParsedDecl {
  std::string ClassName;  // before a ".", empty without one
  std::string Member;
  TNyDeclFlags Flags = 0;
};

TNyParsedDecl ParseScriptDeclaration(std::string_view Declaration);
// 0 register, 1 pascal, 2 cdecl, 3 stdcall: the text between the last two
// ";" of the declaration; register when there is no such text.
std::uint8_t nyDeclConvention(std::string_view Declaration);
// Removes leading blanks from Text and moves its first blank-delimited word
// into Word; false when Text is empty after the blanks.
bool nyNextWord(std::string& Text, std::string& Word);

// ---------------------------------------------------------------------------
// Registration helpers, called from RegisterDeclarations with the class being
// imported as first argument. Routines are checked against their declaration
// whenever they are registered: a binding that does not fit raises
// ESeNativeRegistration naming it.

using TNySignatureFn = TSeNativeSignature (*)();

// Declares the function (compile-time pass) and binds Routine under the
// upper-cased Name on the current executor (both passes).
void RegisterScriptFunction(const TNyClassInfo& Class, std::string_view Name, std::string_view Declaration,
                            TSeNativeInvoker Routine, TNySignatureFn Signature);
template <auto F>
void RegisterScriptFunction(const TNyClassInfo& Class, std::string_view Name, std::string_view Declaration) {
  RegisterScriptFunction(Class, Name, Declaration, &NativeThunk<F>, &SeSignatureOf<F>);
}

// Declares the method on the class and binds Routine in its run-time class
// (compile-time pass only). Routine is nullptr for a virtual constructor
// (the class's factory makes the object).
void RegisterScriptMethod(const TNyClassInfo& Class, std::string_view Declaration, TSeNativeInvoker Routine,
                          TNySignatureFn Signature);
inline void RegisterScriptMethod(const TNyClassInfo& Class, std::string_view Declaration) {
  RegisterScriptMethod(Class, Declaration, nullptr, nullptr);
}

namespace nydetail {
template <class F>
struct FirstParam {
  using Type = void;
};
template <class R, class P0, class... P>
struct FirstParam<R (*)(P0, P...)> {
  using Type = P0;
};
// A member function, a SelfFn (the object as first reference parameter), or
// a plain function that makes an object (a constructor).
template <auto F>
TSeNativeInvoker InvokerOf() {
  if constexpr (std::is_same_v<decltype(F), std::nullptr_t>) return nullptr;
  else if constexpr (std::is_member_function_pointer_v<decltype(F)>) return &MethodThunk<F>;
  else if constexpr (std::is_lvalue_reference_v<typename FirstParam<decltype(F)>::Type>) return &SelfFnThunk<F>;
  else return &NativeThunk<F>;
}
template <auto F>
TNySignatureFn SignatureFnOf() {
  if constexpr (std::is_same_v<decltype(F), std::nullptr_t>) return nullptr;
  else if constexpr (std::is_member_function_pointer_v<decltype(F)>) return &SeSignatureOf<F>;
  else if constexpr (std::is_lvalue_reference_v<typename FirstParam<decltype(F)>::Type>) return &SelfFnSignatureOf<F>;
  else return &SeSignatureOf<F>;
}
}  // namespace nydetail

template <auto M>
void RegisterScriptMethod(const TNyClassInfo& Class, std::string_view Declaration) {
  RegisterScriptMethod(Class, Declaration, nydetail::InvokerOf<M>(), nydetail::SignatureFnOf<M>());
}

// Declares a property of NativeClass and binds its helpers (compile-time
// pass only). TypeString: the property type, then its index types,
// blank-separated. With neither helper: compile error "Write-only property".
void DeclareScriptProperty(const TNyClassInfo& Registrant, const ClassInfo& NativeClass, std::string_view Name,
                           std::string_view TypeString, TSeNativeInvoker ReadHelper, TSeNativeInvoker WriteHelper);
// The same for the class itself, reported to the declaration hook.
void RegisterScriptProperty(const TNyClassInfo& Class, std::string_view Name, std::string_view TypeString,
                            TSeNativeInvoker ReadHelper, TSeNativeInvoker WriteHelper);
// Get: (indexes...) -> value; Set: (indexes..., value); member functions or
// SelfFns, either may be nullptr.
template <auto Get, auto Set>
void RegisterScriptProperty(const TNyClassInfo& Class, std::string_view Name, std::string_view TypeString) {
  RegisterScriptProperty(Class, Name, TypeString, sedetail::ThunkOf<Get>(), sedetail::ThunkOf<Set>());
}

void RegisterScriptType(const TNyClassInfo& Class, std::string_view Name, std::string_view Declaration);
// The type "(" + the names of Low..High + ")", stopping at the first value
// without a name.
void RegisterScriptEnum(const TNyClassInfo& Class, std::string_view Name, const EnumTypeInfo& Enum, int Low,
                        int High);
void RegisterScriptIntConst(const TNyClassInfo& Class, std::string_view Name, std::int32_t Value);
void RegisterScriptDoubleConst(const TNyClassInfo& Class, std::string_view Name, double Value);
// Declares a native class (any ClassInfo) on demand with its published
// properties, under its nearest declared ancestor; compile-time pass only.
void RegisterScriptClass(const TNyClassInfo& Registrant, const ClassInfo& NativeClass);

// What the compiler knows of a native class: its name and its own published
// properties (inherited ones are reached through the parent class). Made
// once per class and kept for the process.
const TSeNativeClassRef& nyNativeClassRef(const ClassInfo& Class);

}  // namespace ny
