// The class registry, the import of script units through the script runner,
// declaration strings, the declaration hook and TNyObject's owners.
#include "common/nyObjects.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/nyHooks.h"
#include "engine/sebuiltins.h"
#include "engine/seclassrt.h"
#include "engine/secompiler.h"
#include "engine/seexec.h"
#include "engine/seimport_std.h"
#include "tests/common/NyTestUnits.h"
#include "tools/nyscript_lib.h"

namespace ny {
namespace {

using test::TNyTestA;
using test::TNyTestB;
using test::TNyTestC;

// A class of another name's spelling, for the duplicate check.
class TNyTestA2 : public TNyObject {
  NY_OBJECT(TNyTestA2)
 public:
  explicit TNyTestA2(TComponent* AOwner) : TNyObject(AOwner) {}
};
const TNyClassInfo& TNyTestA2::StaticClassInfo() {
  // The name differs from TNyTestA only in case, and lookups ignore case, so registering this
  // class must fail.
  static TNyClassInfo c("TNYTESTa", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyTestA2>);
  return c;
}

// Lists the registered names in the order the registry iterates them.
std::vector<std::string> RegistryNames() {
  std::vector<std::string> names;
  for (const auto& e : nyRegistry()) names.push_back(e.first);
  return names;
}

TEST(Registry, AncestorsFirstOnceAndDuplicatesRefused) {
  // Registering TNyTestC first registers its ancestor TNyObject, so the ancestor comes first.
  RegisterNyClass(TNyTestC::StaticClassInfo());
  EXPECT_EQ(RegistryNames(), (std::vector<std::string>{"TNyObject", "TNyTestC"}));
  // A class already registered is skipped, so TNyTestC is not added again.
  RegisterNyClasses({&TNyTestC::StaticClassInfo(), &TNyTestA::StaticClassInfo()});
  EXPECT_EQ(RegistryNames(), (std::vector<std::string>{"TNyObject", "TNyTestC", "TNyTestA"}));
  EXPECT_EQ(nyFindRegisteredClass("tnytesta"), &TNyTestA::StaticClassInfo());
  try {
    // The refusal names the class being registered and leaves the registry at three entries.
    RegisterNyClass(TNyTestA2::StaticClassInfo());
    FAIL() << "a second class under a taken name";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Duplicate class identifier TNYTESTa");
  }
  EXPECT_EQ(RegistryNames().size(), 3u);
}

// The registry outlives each test, and registering a class twice adds nothing, so each test can
// call this in any order.
void RegisterTestUnits() {
  RegisterNyClasses({&TNyTestA::StaticClassInfo(), &TNyTestB::StaticClassInfo(), &TNyTestC::StaticClassInfo()});
}

// The module name "t" is the prefix of the error positions the tests expect.
TNyScriptResult RunText(const std::string& Source) {
  TNyScriptRun run;
  run.Source = Source;
  run.ModuleName = "t";
  return NyRunScript(run);
}

TEST(ScriptUnits, EveryKindOfDeclarationWorksFromAScript) {
  RegisterTestUnits();
  // TNyTestC, NyTestAnswer and the other NyTestC declarations are used though NyTestC is not named
  // in uses. One of the named units must therefore bring it in.
  const TNyScriptResult r = RunText(
      "uses NyTestA, NyTestB;\n"
      "var o: TComponent; a: TNyTestA; b: TNyTestB; c: TNyTestC; n: TNyTestNumbers; k: TNyTestColour;\n"
      "begin\n"
      "  o := TComponent.Create(nil);\n"
      "  a := TNyTestA.Create(o);\n"
      "  b := TNyTestB.Create(o);\n"
      "  b.Name := 'bee';\n"
      "  c := TNyTestC.Create(o);\n"
      "  a.Items[2] := 'two';\n"
      "  WriteLn(IntToStr(a.Twice(21)) + ' ' + a.Items[2] + '|' + a.Items[1] + '|');\n"
      "  WriteLn(b.Describe + ' ' + IntToStr(NyTestBAdd(2, 3)) + ' ' + NyTestAHello('hi'));\n"
      "  c.Level := c.Level + NyTestAnswer;\n"
      "  k := tcBlue;\n"
      "  if NyTestHalf * 4 = 2 then Write('half ');\n"
            "  WriteLn(IntToStr(c.Level) + ' ' + c.Note + ' ' + IntToStr(Ord(k)) + ' ' + IntToStr(GetArrayLength(n)));\n"
      "  a.Breakpoint;\n"
      "  o.Free;\n"
      "end.");
  EXPECT_EQ(r.Err, "");
  // "||" shows that the unset a.Items[1] reads as empty. 49 is c.Level's starting value plus
  // NyTestAnswer (42), Ord(tcBlue) is 2, and the unassigned array n has length 0.
  EXPECT_EQ(r.Out, "42 two||\nB:bee 5 A says hi\nhalf 49 note 2 0\n");
  EXPECT_EQ(r.ExitCode, 0);
}

TEST(ScriptUnits, AUnitBothNamedAndRequiredIsDeclaredOnce) {
  RegisterTestUnits();
  const TNyScriptResult r = RunText("uses NyTestC, NyTestA, NyTestB; begin WriteLn(IntToStr(NyTestAnswer)); end.");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out, "42\n");
}

TEST(ScriptUnits, UnknownUnitFailsAtItsPosition) {
  RegisterTestUnits();
  const TNyScriptResult r = RunText("uses NyTestC,\n  Nope;\nbegin end.");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err, "[Error] t(2:3): Unknown identifier 'NOPE'\n");
}

TEST(ScriptUnits, NilOwnerNamesTheClassBeingCreated) {
  RegisterTestUnits();
  const TNyScriptResult r = RunText("uses NyTestA; var a: TNyTestA; begin a := TNyTestA.Create(nil); end.");
  // A nil owner fails at run time (exit code 2), not at compile time, and the message names the
  // class.
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_EQ(r.Err, "Runtime error: t(1/69):\nCould not call proc:\nnil owned object TNyTestA [$8086C9BC]\n");
}

// Compiles Source with the registered units, runs it on an executor of its
// own and answers its first global (a String), or the error.
std::string CompileAndRun(const std::string& Source) {
  std::vector<std::string> used;
  TSePascalCompiler c;
  // Every unit the compiler asks for is recorded so the run side imports the same list. The
  // standard imports are tried first.
  c.OnUses = [&used](TSePascalCompiler& Comp, const std::string& Unit) {
    used.push_back(Unit);
    return SeRegisterStandardImports(Comp, Unit) || nyUsesRegisteredUnit(Comp, Unit, nullptr);
  };
  std::string image;
  if (!c.Compile(Source) || !c.GetImage(image)) return "compile error";
  TSeExec exec;
  SeRegisterBuiltins(&exec);
  SeRegisterClassCalls(&exec, &nyRuntimeImporter());
  {
    // The lock on the shared runtime importer is held while importing and loading, because several
    // threads run this at once.
    auto lock = nyLockRuntimeImporter();
    nyImportUnitsRunTime(used, exec);
    if (!exec.LoadImage(image)) return "load error";
  }
  if (!exec.Run() || exec.ExceptionCode() != ErNoError) return "run error";
  // Global 0 is the script's first variable, s.
  return SeGetParamString(static_cast<TSeValueRec*>(exec.Globals().GetItem(0)));
}

TEST(ScriptUnits, CompilationsOnSeveralThreadsImportAlike) {
  RegisterTestUnits();
  std::vector<std::thread> threads;
  std::vector<std::string> results(4);
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&results, i] {
      results[i] = CompileAndRun("uses NyTestA; var s: string; begin s := NyTestAHello('x') + IntToStr(NyTestBAdd(1, 1)); end.");
    });
  for (auto& t : threads) t.join();
  // Each thread must get the same result, and once all have joined no current compiler or executor
  // is left set.
  for (const auto& r : results) EXPECT_EQ(r, "A says x2");
  EXPECT_EQ(nyCurrentCompiler(), nullptr);
  EXPECT_EQ(nyCurrentExec(), nullptr);
}

TEST(Declarations, ClassMemberFlagsAndConvention) {
  struct Case {
    const char* Text;
    const char* Class;
    const char* Member;
    TNyDeclFlags Flags;
    int Convention;
  };
  // The last field is what nyDeclConvention reports: 3 for stdcall, 2 for cdecl, 1 for pascal and
  // 0 otherwise. The last case lacks its final ";", so stdcall is seen as a flag but gives
  // convention 0.
  const Case cases[] = {
      {"function X(a: Integer): Integer ; stdcall ;", "", "X", dfFunction | dfStdcall, 3},
      {"function\tX(a:\r\n Integer): Integer;", "", "X", dfFunction, 0},
      {"constructor Create(AOwner: TComponent); virtual;", "", "Create", dfConstructor | dfVirtual, 0},
      {"procedure TFoo.Bar(const S: String); cdecl;", "TFoo", "Bar", dfProcedure | dfCdecl, 2},
      {"function F(P: procedure; Q: Integer): Boolean; virtual; abstract;", "", "F",
       dfFunction | dfVirtual | dfAbstract, 0},
      {"procedure P; pascal;", "", "P", dfProcedure | dfPascal, 1},
      {"destructor Destroy; override;", "", "Destroy", dfDestructor | dfOverride, 0},
      {"function G: Integer; overload; register;", "", "G", dfFunction | dfOverload | dfRegister, 0},
      {"function H(V: Integer): Integer; stdcall", "", "H", dfFunction | dfStdcall, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    const TNyParsedDecl d = ParseScriptDeclaration(c.Text);
    EXPECT_EQ(d.ClassName, c.Class);
    EXPECT_EQ(d.Member, c.Member);
    EXPECT_EQ(d.Flags, c.Flags);
    EXPECT_EQ(nyDeclConvention(c.Text), c.Convention);
  }
  std::string text = "  one two", word;
  // Each call takes the next blank-separated word off the front of text and returns false once
  // none is left.
  EXPECT_TRUE(nyNextWord(text, word));
  EXPECT_EQ(word, "one");
  EXPECT_TRUE(nyNextWord(text, word));
  EXPECT_EQ(word, "two");
  EXPECT_FALSE(nyNextWord(text, word));
}

TEST(DeclarationHook, ReportsEveryRegistrationInOrder) {
  RegisterTestUnits();
  std::vector<std::string> lines;
  SetHook(&NyHooks::DeclarationDocHook,
          TNyDeclarationDocProc([&lines](const std::string& U, const std::string& C, const std::string& K,
                                         const std::string& N, const std::string& T, const std::string& E) {
            lines.push_back(U + "|" + C + "|" + K + "|" + N + "|" + T + "|" + E);
          }));
  const TNyScriptResult r = RunText("uses NyTestC; begin end.");
  // The hook is cleared right after the run so other scripts report nothing.
  SetHook(&NyHooks::DeclarationDocHook, TNyDeclarationDocProc());
  EXPECT_EQ(r.Err, "");
  // Each line is unit|class|kind|name|type|access. TNyObject's declarations come first under
  // NyObject, then TNyTestC repeats the inherited ones under its own unit. NyTestHalf has an empty
  // type, and properties show R or RW.
  const std::vector<std::string> expected = {
      "NyObject|TNyObject|class|TNyObject|TComponent|",
      "NyObject||type|TAsyncMethod|procedure of object|",
      "NyObject|TNyObject|method|Breakpoint|procedure Breakpoint;|",
      "NyTestC|TNyTestC|class|TNyTestC|TNyObject|",
      "NyTestC||type|TAsyncMethod|procedure of object|",
      "NyTestC|TNyTestC|method|Breakpoint|procedure Breakpoint;|",
      "NyTestC||type|TNyTestColour|(tcRed,tcGreen,tcBlue)|",
      "NyTestC||type|TNyTestNumbers|array of Integer|",
      "NyTestC||const|NyTestAnswer|42|",
      "NyTestC||const|NyTestHalf||",
      "NyTestC|TNyTestC|property|Level|Integer|RW",
      "NyTestC|TNyTestC|property|Note|String|R",
  };
  EXPECT_EQ(lines, expected);
}

// A property declared with neither helper cannot be used: the compilation
// fails with "Write-only property".
class TNyTestBad : public TNyObject {
  NY_OBJECT(TNyTestBad)
 public:
  explicit TNyTestBad(TComponent* AOwner) : TNyObject(AOwner) {}
  static void RegisterDeclarations(const TNyClassInfo& Class) {
    TNyObject::RegisterDeclarations(Class);
    RegisterScriptProperty(Class, "Nothing", "Integer", nullptr, nullptr);
  }
};
const TNyClassInfo& TNyTestBad::StaticClassInfo() {
  static TNyClassInfo c("TNyTestBad", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyTestBad>,
                        &TNyTestBad::RegisterDeclarations);
  return c;
}

// A routine whose C++ signature does not fit its declaration fails the
// import, named.
std::int32_t OneArg(std::int32_t X) { return X; }
class TNyTestMismatch : public TNyObject {
  NY_OBJECT(TNyTestMismatch)
 public:
  explicit TNyTestMismatch(TComponent* AOwner) : TNyObject(AOwner) {}
  static void RegisterDeclarations(const TNyClassInfo& Class) {
    TNyObject::RegisterDeclarations(Class);
    RegisterScriptFunction<&OneArg>(Class, "NyTwoArgs", "function NyTwoArgs(X, Y: Integer): Integer;");
  }
};
const TNyClassInfo& TNyTestMismatch::StaticClassInfo() {
  static TNyClassInfo c("TNyTestMismatch", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyTestMismatch>,
                        &TNyTestMismatch::RegisterDeclarations);
  return c;
}

class TNyTestNeedy : public TNyObject {
  NY_OBJECT(TNyTestNeedy)
 public:
  explicit TNyTestNeedy(TComponent* AOwner) : TNyObject(AOwner) {}
  // Names one registered unit and one that is not, so importing TNyTestNeedy fails.
  static std::string RequiredUnits() { return "NyTestC, Missing"; }
};
const TNyClassInfo& TNyTestNeedy::StaticClassInfo() {
  static TNyClassInfo c("TNyTestNeedy", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyTestNeedy>, nullptr,
                        &TNyTestNeedy::RequiredUnits);
  return c;
}

TEST(ScriptUnits, ImportErrorsBecomeCompileErrors) {
  RegisterNyClasses({&TNyTestBad::StaticClassInfo(), &TNyTestMismatch::StaticClassInfo(),
                     &TNyTestNeedy::StaticClassInfo(), &TNyTestC::StaticClassInfo()});
  TNyScriptResult needy = RunText("uses NyTestNeedy; begin end.");
  // 1:6 is where NyTestNeedy stands in "uses NyTestNeedy".
  EXPECT_EQ(needy.Err, "[Error] t(1:6): Missing required...\n");
  TNyScriptResult r = RunText("uses NyTestBad; begin end.");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.Err.find("Write-only property"), std::string::npos) << r.Err;
  r = RunText("uses NyTestMismatch; begin end.");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.Err.find("NyTwoArgs"), std::string::npos) << r.Err;
  // After the failed compilations no current compiler is left set.
  EXPECT_EQ(nyCurrentCompiler(), nullptr);

  // Without the SYSTEM unit's classes TNyObject has no parent to go under.
  TSePascalCompiler bare;
  bare.OnUses = [](TSePascalCompiler& C, const std::string& Unit) {
    // SYSTEM is accepted without its standard imports, so TComponent is never declared.
    return Unit == "SYSTEM" || nyUsesRegisteredUnit(C, Unit, nullptr);
  };
  EXPECT_FALSE(bare.Compile("uses NyTestC; begin end."));
  ASSERT_GT(bare.MessageCount(), 0);
  EXPECT_EQ(bare.GetMessage(0)->MessageText(), "Cannot import class=TComponent");
  EXPECT_EQ(nyCurrentCompiler(), nullptr);
}

TEST(NyObject, OwnersNilRefusedUnownedSurvives) {
  try {
    // The factory refuses a nil owner and names the class.
    NyObjectFactory<TNyTestB>(nullptr);
    FAIL() << "a nil owner";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "nil owned object TNyTestB");
  }
  auto* owner = new TComponent(nullptr);
  auto* owned = static_cast<TNyTestB*>(TNyTestB::StaticClassInfo().Create(owner));
  // NyUnownedOwner gives an object with no owner, which the caller frees itself.
  auto* free = new TNyTestB(NyUnownedOwner);
  EXPECT_EQ(owned->Owner(), owner);
  EXPECT_EQ(free->Owner(), nullptr);
  TObject::Free(owner);  // frees `owned`
  // The unowned object lives on after the owner is freed.
  EXPECT_EQ(free->Describe(), "B:");
  TObject::Free(free);
}

}  // namespace
}  // namespace ny

namespace ny {
namespace {

// A script procedure held in AsyncMethod runs on the script's thread and is
// refused on any other.
std::string gOffThread;
class TNyTestAsync : public TNyObject {
  NY_OBJECT(TNyTestAsync)
 public:
  explicit TNyTestAsync(TComponent* AOwner) : TNyObject(AOwner) {}
  // Calls the stored procedure from a new thread, recording "ran" or the exception's class name.
  // After the join it calls the procedure again on the script's own thread, so the two calls never
  // overlap.
  static void Fire(TNyTestAsync* B) {
    std::thread t([B] {
      try {
        B->GetAsyncMethod()();
        gOffThread = "ran";
      } catch (const Exception& e) {
        gOffThread = e.ClassName();
      }
    });
    t.join();
    B->GetAsyncMethod()();
  }
  static void RegisterDeclarations(const TNyClassInfo& Class) {
    TNyObject::RegisterDeclarations(Class);
    RegisterScriptFunction<&TNyTestAsync::Fire>(Class, "NyTestFire", "procedure NyTestFire(B: TNyTestAsync);");
  }
};
const TNyClassInfo& TNyTestAsync::StaticClassInfo() {
  static TNyClassInfo c("TNyTestAsync", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyTestAsync>,
                        &TNyTestAsync::RegisterDeclarations);
  return c;
}

// "async" is printed once, so only the call on the script's thread ran P, and the other thread's
// call raised EInvalidOperation.
TEST(NyObject, AsyncMethodHoldsAScriptProcedureForItsThreadOnly) {
  RegisterNyClass(TNyTestAsync::StaticClassInfo());
  const TNyScriptResult r = RunText(
      "uses NyTestAsync;\n"
      "var o: TComponent; b: TNyTestAsync;\n"
      "procedure P; begin WriteLn('async'); end;\n"
      "begin o := TComponent.Create(nil); b := TNyTestAsync.Create(o); b.AsyncMethod := @P;\n"
      "  NyTestFire(b); o.Free; end.");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out, "async\n");
  EXPECT_EQ(gOffThread, "EInvalidOperation");
}

}  // namespace
}  // namespace ny
