// The script adapter: compiling, loading, running and calling scripts,
// messages and positions, time slices on the manual clock, Temporary, the
// debugger hooks, includes and script origins.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <memory>

#include "common/nyCommonTrace.h"
#include "common/nyHooks.h"
#include "common/nyQtLinks.h"
#include "documents/nyDocuments.h"
#include "documents/nyLfs.h"
#include "platform/core/Clock.h"
#include "platform/core/StringLists.h"
#include "scripting/nySeScripts.h"
#include "tests/support/ErrorOf.h"

namespace ny {
namespace {

using test::ErrorOf;

// A native object the scripts talk to: counts, and calls back into scripts.
int gHostCalls = 0;
// Native class that scripts reach through the unit NyTestHost: it calls back into scripts, moves
// the manual clock, raises on demand and reports the calling script. Its two static pointers are
// set by individual tests and reset in the fixture's TearDown.
class TNyTestHost : public TNyObject {
  NY_OBJECT(TNyTestHost)
 public:
  explicit TNyTestHost(TComponent* AOwner) : TNyObject(AOwner) {}
  // The base declarations go first, then the four functions with the Pascal headers that scripts
  // compile against.
  static void RegisterDeclarations(const TNyClassInfo& Class) {
    TNyObject::RegisterDeclarations(Class);
    RegisterScriptFunction<&CallBack>(Class, "HostCall", "function HostCall(const Name: String; X: Integer): Integer;");
    RegisterScriptFunction<&Advance>(Class, "HostAdvance", "procedure HostAdvance(Ms: Integer);");
    RegisterScriptFunction<&Fail>(Class, "HostFail", "procedure HostFail(const Text: String);");
    RegisterScriptFunction<&ThatName>(Class, "HostThatName", "function HostThatName: String;");
  }
  // Calls the exported function Name of the script `Other` (or the current
  // one) with X; answers its result.
  static std::int32_t CallBack(const std::string& Name, std::int32_t X) {
    ++gHostCalls;
    TNyScript* s = Other ? Other : nyCurrentScript();
    TNyVariant r = TNyVariant::OfInt(0);
    const TNyVariant args[] = {TNyVariant::OfInt(X)};
    s->CallFunction(Name, r, args);
    return static_cast<std::int32_t>(r.Int);
  }
  // Without a manual clock this does nothing; with one, each call moves the clock forward, which
  // is how the slice tests use up time.
  static void Advance(std::int32_t Ms) {
    if (Manual) Manual->advance(Ms);
  }
  // Raises inside a script call, so the Temporary test can check cleanup after a failing call.
  static void Fail(const std::string& Text) { throw Exception(Text); }
  // Answers the name of the script that called the current one, or "nil" when native code made the
  // call.
  static std::string ThatName() {
    TNyScript* t = nyThatScript();
    return t ? t->ScriptName : std::string("nil");
  }
  static inline TNyScript* Other = nullptr;
  static inline ManualClock* Manual = nullptr;
};
// Built once on first use; the factory creates TNyTestHost objects, and RegisterDeclarations adds
// the script functions when the class is registered.
const TNyClassInfo& TNyTestHost::StaticClassInfo() {
  static TNyClassInfo c("TNyTestHost", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyTestHost>,
                        &TNyTestHost::RegisterDeclarations);
  return c;
}

// Each test gets a clean engine, a document loader hook serving the Files map (includes and
// CallScript read through it), and an owner component named Module1 that owns every script made by
// NewScript.
class Scripts : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterNyClasses({&TNyDocument::StaticClassInfo(), &TNyTestHost::StaticClassInfo()});
    InitSeScripts();
    SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL([this](const std::string& URL, bool) {
              auto it = Files.find(URL);
              // An unknown URL raises as a missing document would, which the include tests depend
              // on.
              if (it == Files.end()) throw Exception("Document " + URL + " not found");
              return it->second;
            }));
    Owner = new TComponent(nullptr);
    // The name appears in results: OwnerName starts with "Module1" and a missing function is
    // reported as "Module1.Missing".
    Owner->SetName("Module1");
  }
  void TearDown() override {
    // Freeing the owner frees the scripts before the hook is removed and the engine shuts down;
    // the host's static pointers are cleared so no test sees a clock from a finished test.
    TObject::Free(Owner);
    SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL());
    TNyTestHost::Other = nullptr;
    TNyTestHost::Manual = nullptr;
    DoneSeScripts();
  }
  TNySeScript* NewScript(const std::string& Source) {
    // The script is owned by Owner, so tests never free it themselves.
    auto* s = static_cast<TNySeScript*>(nyNewScript(Owner));
    s->SetSource(Source);
    return s;
  }
  std::map<std::string, std::string> Files;
  TComponent* Owner = nullptr;
};

TEST_F(Scripts, RunsWithStreamsAndNamesItselfFromTheFirstLine) {
  std::string out;
  // ReadLn takes the first input line "x", and ReadAll returns the rest "y\nz" untouched, so the
  // output is "Ax\r\n" followed by "y\nz".
  nyRunScriptString("program Hello_World;\r\nbegin WriteLn('A' + ReadLn); Write(ReadAll); end.", "x\r\ny\nz", out);
  EXPECT_EQ(out, "Ax\r\ny\nz");
  // The name comes from the first line with the comment marker removed.
  TNySeScript* s = NewScript("// program Hello;\nbegin end.");
  EXPECT_EQ(s->ScriptName, "program Hello");
  s->SetSource("begin end.");  // no line feed: the name stays
  EXPECT_EQ(s->ScriptName, "program Hello");
  // Write needs StdOut; WriteLn does not.
  EXPECT_EQ(ErrorOf([&] { nyRunScriptStreams("begin WriteLn('x'); end.", nullptr, nullptr); }), "");
  EXPECT_NE(ErrorOf([&] { nyRunScriptStreams("begin Write('x'); end.", nullptr, nullptr); }).find("Could not call proc"),
            std::string::npos);
}

// Setting the same source again keeps the compiled, loaded script; a different source drops it
// back to having no code.
TEST_F(Scripts, SameSourceKeepsTheLoadedScript) {
  TNySeScript* s = NewScript("program P;\nvar N: Integer;\nbegin N := 1; end.");
  s->RunToEnd();
  EXPECT_EQ(s->GetState(), ssLoaded);
  s->SetSource("program P;\nvar N: Integer;\nbegin N := 1; end.");
  EXPECT_EQ(s->GetState(), ssLoaded);
  s->SetSource("program Q;\nvar N: Integer;\nbegin N := 1; end.");
  EXPECT_EQ(s->GetState(), ssNoCode);
}

TEST_F(Scripts, HostGlobalsAreBoundOnlyWhenDeclared) {
  // A script without a DocEnv global does not cause the environment document to be made.
  TNySeScript* bare = NewScript("program Bare;\nbegin end.");
  bare->RunToEnd();
  EXPECT_EQ(EnvDocumentIfMade(), nullptr);  // not made for a script without DocEnv
  TNySeScript* s = NewScript(
      "program G;\nuses NyDocument, NyScript;\nvar Self: TComponent; DocEnv: TNyDocument; Script: TNyScript;\n"
      "function OwnerName: String; export; begin Result := Self.Name + ' ' + DocEnv.XmlString; end;\n"
      "begin end.");
  s->RunToEnd();
  // Global lookups ignore case, so "SELF" finds Self; each declared host global is bound to the
  // owner, the script itself or the environment document.
  EXPECT_EQ(s->GetGlobal("SELF"), Owner);
  EXPECT_EQ(s->GetGlobal("Script"), s);
  EXPECT_EQ(s->GetGlobal("DocEnv"), EnvDocument());
  TNyVariant r = TNyVariant::OfString("");
  s->CallFunction("OwnerName", r, {});
  // The owner's name, a space, then the environment document's XML, which begins with its
  // declaration.
  EXPECT_EQ(r.Str.substr(0, 12), "Module1 <?xm");
}

TEST_F(Scripts, CallFunctionVariantsInAndOut) {
  TNySeScript* s = NewScript(
      "program Calls;\nvar Count: Integer; Kept: TObject;\n"
      "function IsBig(X: Integer): Boolean; export; begin Result := X > 10; end;\n"
      "procedure Bump; export; begin Count := Count + 1; end;\n"
      "function GetCount: Integer; export; begin Result := Count; end;\n"
      "function Echo(S: String; D: Double; B: Byte; W: Int64): String; export;\n"
      "begin Result := S + FloatToStr(D) + IntToStr(B) + IntToStr(W); end;\n"
      "function Same(O: TObject): TObject; export; begin Kept := O; Result := O; end;\n"
      "begin end.");
  s->RunToEnd();
  TNyVariant r = TNyVariant::OfBool(false);
  const TNyVariant big[] = {TNyVariant::OfInt(11)};
  // Exported names are found whatever their case; a Boolean result comes back as varByte with 1
  // for true.
  EXPECT_GE(s->CallFunction("isbig", r, big), 0);
  EXPECT_EQ(r.VType, varByte);
  EXPECT_EQ(r.Int, 1);

  TNyVariant none = TNyVariant::Null();
  EXPECT_GE(s->CallFunction("Bump", none, {}), 0);
  EXPECT_GE(s->CallFunction("Bump", none, {}), 0);
  TNyVariant n = TNyVariant::OfInt(0);
  s->CallFunction("GetCount", n, {});
  EXPECT_EQ(n.Int, 2);

  TNyVariant empty;  // varEmpty: not a parameter type (a function's result cell cannot take it)
  const std::string err = ErrorOf([&] { s->CallFunction("GetCount", empty, {}); });
  // The result cell's type picks the result type, and varEmpty cannot be one, so only a function
  // call fails here.
  EXPECT_EQ(err, "Error running proc GetCount:\r\nCannot make variant parameter...");
  // A procedure takes no result cell: the caller's default stays as it was.
  EXPECT_GE(s->CallFunction("Bump", empty, {}), 0);
  EXPECT_EQ(empty.VType, varEmpty);

  TNyVariant text = TNyVariant::OfString("");
  TNyVariant d;
  d.VType = varDouble;
  d.Real = 0.5;
  TNyVariant b;
  b.VType = varByte;
  b.Int = 7;
  TNyVariant w;
  w.VType = varInt64;
  w.Int = 5;
  const TNyVariant echo[] = {TNyVariant::OfString("s"), d, b, w};
  s->CallFunction("Echo", text, echo);
  // FloatToStr(0.5) begins with "0" after "s", and IntToStr of the Byte 7 and Int64 5 end the text
  // with "75".
  EXPECT_EQ(text.Str.substr(0, 2), "s0");
  EXPECT_EQ(text.Str.substr(text.Str.size() - 2), "75");
  // Argument cells of finished calls are taken again, whatever type the
  // next call needs.
  const TNyVariant small[] = {TNyVariant::OfInt(3)};
  EXPECT_GE(s->CallFunction("IsBig", r, small), 0);
  EXPECT_EQ(r.Int, 0);
  TNyVariant again = TNyVariant::OfString("");
  s->CallFunction("Echo", again, echo);
  EXPECT_EQ(again.Str, text.Str);

  auto* obj = new TComponent(Owner);
  TNyVariant ref = ObjectRef(obj);
  const TNyVariant arg[] = {ref};
  TNyVariant back = ObjectRef(nullptr);
  // The object goes in and comes back as a reference to the same component.
  s->CallFunction("Same", back, arg);
  EXPECT_TRUE(nyIsObjectRef(back));
  EXPECT_EQ(ObjectFromRef(back), obj);
  TObject::Free(obj);
  // Freeing the component makes every reference to it resolve to null.
  EXPECT_EQ(ObjectFromRef(ref), nullptr);  // stale

  // Codes: -1 when the function does not exist, -2 once Reset has unloaded the script; Execute
  // raises for a missing function, while ExecuteSave answers the default it was given.
  EXPECT_EQ(s->CallFunction("Missing", n, {}), -1);
  EXPECT_EQ(ErrorOf([&] { s->Execute("Missing", n, {}); }), "Cannot find exported function \"Module1.Missing\"");
  EXPECT_EQ(s->ExecuteSave("Missing", TNyVariant::OfInt(4), {}).Int, 4);
  s->Reset();
  EXPECT_EQ(s->CallFunction("GetCount", n, {}), -2);
}

TEST_F(Scripts, MainBlockErrorNamesRowAndEndOfRow) {
  TNySeScript* s = NewScript("program Err;\nvar A: Integer;\nbegin\n  A := 0;\n  A := 10 div A;   \nend.");
  const std::string err = ErrorOf([&] { s->RunToEnd(); });
  // Row 5; its end is column 20 (after its last character).
  ASSERT_EQ(err.rfind("program Err(5/20):\r\n", 0), 0u) << err;
  EXPECT_NE(err.find(" [$"), std::string::npos) << err;
  ASSERT_FALSE(s->Messages().empty());
  EXPECT_NE(s->Messages().front().Text.find("program Err(5/20):~~"), std::string::npos);
  // The script stays loaded: exported functions still work.
  EXPECT_TRUE(s->IsLoaded());
}

// A method that raises: "Could not call proc:" and its message wherever the
// error goes (the main block's error, a handler's error and its trace, the
// script's ExceptionParam); a routine failing without a message keeps the
// bare first line.
TEST_F(Scripts, AFailingMethodIsNamedWhereverTheErrorGoes) {
  std::vector<std::string> traces;
  // Every trace line is collected, so the test can find the handler's error among them.
  SetTraceOutputHook([&](const std::string& Text, int) { traces.push_back(Text); });
  TNySeScript* s = NewScript(
      "program Fails;\nuses NyDocument;\nvar Self: TComponent; d, n: TNyDocument; P: String;\n"
      "procedure Handler; export;\nbegin\n  d.EndUpdate;\nend;\n"
      "procedure Caught; export;\nbegin\n  try n.LoadFromFile('x.xml'); except P := ExceptionParam; end;\n"
      "  d.XmlString := '<p>' + P + '</p>';\nend;\n"
      "procedure Bare; export;\nbegin\n  Write('no output stream');\nend;\n"
      "begin\n  d := TNyDocument.Create(Self);\n  if P = '' then d.EndUpdate;\nend.");
  const std::string main = ErrorOf([&] { s->RunToEnd(); });
  // Row 19 is "  if P = '' then d.EndUpdate;", 29 characters, so column 30; EndUpdate without a
  // BeginUpdate raises.
  EXPECT_EQ(main.rfind("program Fails(19/30):\r\nCould not call proc:\r\nUnbalanced begin end update [$", 0), 0u)
      << main;
  const std::string handler = "program Fails(6/15):\r\nCould not call proc:\r\nUnbalanced begin end update";
  // A handler's error gets a "Error running proc" line above the script's own position and
  // message, while the trace receives the script's part alone.
  EXPECT_EQ(ErrorOf([&] { s->Execute("Handler", TNyVariant::Null(), {}); }), "Error running proc Handler:\r\n" + handler);
  EXPECT_NE(std::find(traces.begin(), traces.end(), handler), traces.end());
  s->Execute("Caught", TNyVariant::Null(), {});
  auto* d = dynamic_cast<TNyDocument*>(s->GetGlobal("d"));
  ASSERT_NE(d, nullptr);
  // n was never assigned, so LoadFromFile is called on nil, and ExceptionParam gives that message
  // to the script, which stores it in d.
  EXPECT_EQ(d->Values("/p"), "Method TNYDOCUMENT.LOADFROMFILE called on a nil object");
  EXPECT_EQ(ErrorOf([&] { s->Execute("Bare", TNyVariant::Null(), {}); }),
            "Error running proc Bare:\r\nprogram Fails(15/29):\r\nCould not call proc");
  SetTraceOutputHook({});
}

TEST_F(Scripts, ErrorInAStatementsLastInstructionNamesItsRow) {
  // The failing item is the last operand of the statement's one
  // instruction: the error's position is where the next statement starts.
  TNySeScript* s = NewScript(
      "program Idx;\nvar A: array of Integer; I: Integer;\nbegin\n  SetArrayLength(A, 3); I := 3;\n"
      "  A[I] := 1;\n  I := 0;\nend.");
  const std::string err = ErrorOf([&] { s->RunToEnd(); });
  // Row 5 is "  A[I] := 1;", 12 characters, so column 13; index 3 is past the three elements 0 to
  // 2.
  ASSERT_EQ(err.rfind("program Idx(5/13):\r\nOut of Record Fields Range", 0), 0u) << err;
  // The message the debugger shows points at the same row.
  ASSERT_FALSE(s->Messages().empty());
  // The low 16 bits of the message position hold the row.
  EXPECT_EQ(s->Messages().back().Pos & 0xFFFF, 5u);
}

TEST_F(Scripts, CompileErrorsAndMessages) {
  TNySeScript* s = NewScript("program Bad;\nbegin\n  X := 1;\nend.");
  const std::string err = ErrorOf([&] { s->Compile(true); });
  // X is unknown at row 3, column 3, after the two leading spaces.
  EXPECT_EQ(err, "Cannot compile program Bad\r\nprogram Bad(3/3):\r\nUnknown identifier 'X'");
  // A failed compilation leaves nothing behind: compiling again reports the
  // same error instead of "Internal error".
  EXPECT_EQ(ErrorOf([&] { s->Compile(true); }), err);
  EXPECT_EQ(s->GetMessagesText().substr(s->GetMessagesText().size() - 6), " <3/3>");

  // Messages are capped at 128, newest first: after m0 to m129, the front is m129 and the oldest
  // kept is m2, since m0 and m1 were dropped.
  for (int i = 0; i < 130; ++i) s->AddMessage("m" + std::to_string(i), 0);
  EXPECT_EQ(s->Messages().size(), 128u);
  EXPECT_NE(s->Messages().front().Text.find("m129"), std::string::npos);
  EXPECT_NE(s->Messages().back().Text.find("m2"), std::string::npos);
}

TEST_F(Scripts, CompiledOutsideALoadStillLoads) {
  TNySeScript* s = NewScript("program C;\nfunction F: Integer; export; begin Result := 3; end;\nbegin end.");
  // SetSource has produced code, but the script is not loaded, and Prepare answers false;
  // CallFunction still loads it and runs F.
  EXPECT_FALSE(s->GetCode().empty());
  EXPECT_FALSE(s->IsLoaded());
  EXPECT_FALSE(s->Prepare());
  TNyVariant r = TNyVariant::OfInt(0);
  EXPECT_GE(s->CallFunction("F", r, {}), 0);
  EXPECT_EQ(r.Int, 3);
}

TEST_F(Scripts, ProgramModelCacheIsKeyedByNameAndSource) {
  // The cache is cleared on both sides so no other test's models are used or left behind.
  nyClearProgramModelCache();
  TNySeScript* a = NewScript("program model;\nfunction F: Integer; export; begin Result := 1; end;\nbegin end.");
  TNySeScript* b = NewScript("program model;\nfunction F: Integer; export; begin Result := 2; end;\nbegin end.");
  TNyVariant r = TNyVariant::OfInt(0);
  a->Prepare();
  a->CallFunction("F", r, {});
  EXPECT_EQ(r.Int, 1);
  // Both scripts are named "model", yet b gets its own F, so the source is part of the cache key.
  b->Prepare();
  b->CallFunction("F", r, {});
  EXPECT_EQ(r.Int, 2);
  nyClearProgramModelCache();
}

TEST_F(Scripts, TimeSlicesOnTheManualClock) {
  ManualClock clock;
  ScopedClock scoped(clock);
  TNyTestHost::Manual = &clock;
  TNySeScript* s = NewScript(
      "program Slices;\nuses NyTestHost;\nvar I, Calls: Integer;\n"
      "function Count(X: Integer): Integer; export; var J: Integer;\n"
      "begin for J := 1 to 3 do HostAdvance(10); Calls := Calls + 1; Result := Calls; end;\n"
      "begin for I := 1 to 5 do HostAdvance(10); end.");
  // A slice of 0 ms makes no progress.
  for (int k = 0; k < 3; ++k) EXPECT_FALSE(s->RunFor(0));
  EXPECT_EQ(s->GetState(), ssPaused);
  // The manual clock starts at 1000, and three empty slices leave it there.
  EXPECT_EQ(clock.now(), 1000);
  // A slice of 15 ms: the loop advances the clock, the slice ends after it passed.
  EXPECT_FALSE(s->RunFor(15));
  // Each HostAdvance adds 10 ms, and the slice ends only once 15 ms have passed, so at least one
  // and at most four of the five steps ran.
  EXPECT_GE(clock.now(), 1010);
  EXPECT_LT(clock.now(), 1050);
  // A host call while the main block is paused runs to its end, whatever the clock.
  const std::int64_t before = clock.now();
  TNyVariant r = TNyVariant::OfInt(0);
  s->CallFunction("Count", r, {});
  EXPECT_EQ(r.Int, 1);
  // Count's three steps add exactly 30 ms, and the main block stays paused.
  EXPECT_EQ(clock.now(), before + 30);
  EXPECT_EQ(s->GetState(), ssPaused);
  while (!s->RunFor(15)) {
  }
  EXPECT_EQ(s->GetState(), ssLoaded);
  // 1000 plus 50 ms from the main loop plus 30 ms from Count gives 1080.
  EXPECT_EQ(clock.now(), 1080);
}

TEST_F(Scripts, NoSliceEndsInsideAHostCallOrAnEnvironmentUpdate) {
  ManualClock clock;
  ScopedClock scoped(clock);
  TNyTestHost::Manual = &clock;
  TNySeScript* s = NewScript(
      "program Inner;\nuses NyTestHost;\nvar I: Integer;\n"
      "function Work(X: Integer): Integer; export; var J: Integer;\n"
      "begin for J := 1 to X do HostAdvance(10); Result := X; end;\n"
      "begin I := HostCall('Work', 4); I := I + 1; end.");
  // The host call made from the main block runs Work to its end inside the slice.
  while (!s->RunFor(5)) {
  }
  // Work(4) adds 40 ms inside one host call, and the slice does not end in the middle of it, so
  // the clock stands at 1040.
  EXPECT_EQ(clock.now(), 1040);
  EnvDocument()->BeginUpdate();
  TNySeScript* t = NewScript("program Upd;\nuses NyTestHost;\nvar I: Integer;\nbegin for I := 1 to 4 do HostAdvance(10); end.");
  // The 40 ms of this script are far over the 5 ms slice, yet RunFor answers true for the whole
  // run.
  EXPECT_TRUE(t->RunFor(5));  // no slice ends while the environment document is updated
  EnvDocument()->EndUpdate();
}

// Inner's component is owned by Temporary and is still counted when Outer checks after HostCall
// returns; it is freed only once the outermost call from native code ends, even when that call
// fails.
TEST_F(Scripts, TemporaryObjectsLiveUntilTheOutermostCallReturns) {
  TNySeScript* s = NewScript(
      "program Temp;\nuses NyTestHost, NyScript;\nvar Keep: TComponent; Alive: Integer;\n"
      "function Inner(X: Integer): Integer; export; begin Keep := TComponent.Create(Temporary); Result := 1; end;\n"
      "function Outer(X: Integer): Integer; export; begin Result := HostCall('Inner', 0);\n"
      "  if Keep <> nil then Alive := Temporary.ComponentCount; end;\n"
      "function Failing(X: Integer): Integer; export; begin Keep := TComponent.Create(Temporary); HostFail('boom'); end;\n"
      "function GetAlive(X: Integer): Integer; export; begin Result := Alive; end;\n"
      "begin end.");
  s->RunToEnd();
  TNyVariant r = TNyVariant::OfInt(0);
  const TNyVariant x[] = {TNyVariant::OfInt(0)};
  s->CallFunction("Outer", r, x);
  s->CallFunction("GetAlive", r, x);
  EXPECT_EQ(r.Int, 1);  // alive inside the outer call
  EXPECT_EQ(s->GetTemporary()->ComponentCount(), 0);
  EXPECT_NE(ErrorOf([&] { s->CallFunction("Failing", r, x); }), "");
  EXPECT_EQ(s->GetTemporary()->ComponentCount(), 0);
}

// B is called through HostCall with Other set to B, and inside B the calling script is A both
// before and after B's own nested HostCall to its Inner.
TEST_F(Scripts, ThatScriptIsTheCallerAcrossNestedCalls) {
  TNySeScript* b = NewScript(
      "program B;\nuses NyTestHost;\nvar Before, After: String;\n"
      "function Inner(X: Integer): Integer; export; begin Result := 2; end;\n"
      "function Who(X: Integer): Integer; export;\n"
      "begin Before := HostThatName; Result := HostCall('Inner', 0); After := HostThatName; end;\n"
      "function Res(X: Integer): String; export; begin Result := Before + '|' + After; end;\nbegin end.");
  TNySeScript* a = NewScript(
      "program A;\nuses NyTestHost;\nvar Mine: String;\n"
      "function Go(X: Integer): Integer; export; begin Result := HostCall('Who', 0); Mine := HostThatName; end;\n"
      "function Res(X: Integer): String; export; begin Result := Mine; end;\nbegin end.");
  b->RunToEnd();
  a->RunToEnd();
  TNyTestHost::Other = b;
  TNyVariant r = TNyVariant::OfInt(0);
  const TNyVariant x[] = {TNyVariant::OfInt(0)};
  a->CallFunction("Go", r, x);
  TNyTestHost::Other = nullptr;
  TNyVariant t = TNyVariant::OfString("");
  b->CallFunction("Res", t, x);
  // Inside B the caller is A, before and after B's own nested call.
  EXPECT_EQ(t.Str, "program A|program A");
  a->CallFunction("Res", t, x);
  // A was called by native code, and once all calls have returned, no calling script is left.
  EXPECT_EQ(t.Str, "nil");  // native code called A
  EXPECT_EQ(nyThatScript(), nullptr);
}

TEST_F(Scripts, IncludesExpandAndCyclesFail) {
  Files["file:inc/a.inc"] = "function A: Integer; export; begin Result := 5; end;\n";
  Files["file:inc/self.inc"] = "{$I file:inc/self.inc}";
  TNySeScript* s = NewScript("program I;\n{$I file:inc/a.inc}\nbegin end.");
  TNyVariant r = TNyVariant::OfInt(0);
  s->Prepare();
  s->CallFunction("A", r, {});
  EXPECT_EQ(r.Int, 5);
  // After Prepare, the source holds the included text with its line end turned into CR LF.
  EXPECT_NE(s->GetSource().find("Result := 5; end;\r\n"), std::string::npos);
  TNySeScript* loop = NewScript("program L;\n{$I file:inc/self.inc}\nbegin end.");
  // self.inc includes itself, so the second expansion is refused as recursive; the next script
  // never closes its directive brace.
  EXPECT_NE(ErrorOf([&] { loop->Prepare(); }).find("Recursive include of file:inc/self.inc"), std::string::npos);
  TNySeScript* open = NewScript("program O;\n{$I file:inc/a.inc\nbegin end.");
  EXPECT_NE(ErrorOf([&] { open->Prepare(); }).find("Unterminated include directive"), std::string::npos);
}

TEST_F(Scripts, ScriptsFromPlainHttpAreRefused) {
  Files["http://example.org/x.pas"] = "begin WriteLn('remote'); end.";
  Files["file:ok.pas"] = "begin WriteLn('local'); end.";
  // A plain http source is refused, both when called directly and when included from a file
  // source; file: sources run, and CallScript returns their output.
  EXPECT_EQ(ErrorOf([] { CallScript("http://example.org/x.pas", nullptr, nullptr); }),
            "Error running http://example.org/x.pas:\r\nScript source refused: http://example.org/x.pas\r\n");
  EXPECT_EQ(CallScript("file:ok.pas", nullptr, nullptr), "local\r\n");
  Files["file:inc/r.inc"] = "{$I http://example.org/x.pas}";
  TNySeScript* s = NewScript("program R;\n{$I file:inc/r.inc}\nbegin end.");
  EXPECT_NE(ErrorOf([&] { s->Prepare(); }).find("Script source refused"), std::string::npos);
}

// ---- debugging ----------------------------------------------------------------

TEST_F(Scripts, BreakpointInALoopStopsEveryPass) {
  TNySeScript* s = NewScript(
      "program Dbg;\nvar I, Sum: Integer;\nbegin\n  for I := 1 to 3 do\n    Sum := Sum + I;\n  Sum := Sum * 2;\nend.");
  s->Prepare();
  s->SetDebug(true);
  // Row 5 is the loop body; answer 0 runs on to the next stop, and more than 40 stops force 0 so
  // the run cannot go on forever.
  s->SetBreakpoint(5, true);
  std::vector<int> rows;
  std::uint8_t answer = 0;
  s->OnDebug = [&](TNyScript* S, std::uint8_t& A) {
    rows.push_back(S->CurrentSourcePos());
    EXPECT_TRUE(S->InDebugger());
    A = rows.size() > 40 ? 0 : answer;  // a runaway never hangs the test
  };
  s->RunToEnd();
  ASSERT_FALSE(rows.empty());
  for (int r : rows) EXPECT_EQ(r, 5);
  std::set<int> distinct(rows.begin(), rows.end());
  EXPECT_EQ(distinct.size(), 1u);
  // Once every pass, not once per instruction of the row.
  EXPECT_EQ(rows.size(), 3u);
  // Step into: each stop goes on to the next statement, wherever it is:
  // the rest of the loop's passes (the loop test is no statement of its
  // own), then the statements after the loop.
  rows.clear();
  answer = 1;
  // Reset unloads the script, so Prepare is needed before each new run.
  s->Reset();
  s->Prepare();
  s->RunToEnd();
  EXPECT_EQ(rows, (std::vector<int>{5, 5, 5, 6, 7}));

  // 7 is no known answer, and the run fails with an error mentioning debug mode.
  answer = 7;
  s->Reset();
  s->Prepare();
  EXPECT_NE(ErrorOf([&] { s->RunToEnd(); }).find("Debug mode?"), std::string::npos);
}

TEST_F(Scripts, StepOverPassesACallAndStepIntoEntersIt) {
  TNySeScript* s = NewScript(
      "program Over;\nvar N: Integer;\nprocedure P;\nbegin\n  N := N + 1;\nend;\n"
      "begin\n  P;\n  N := N * 2;\nend.");
  s->Prepare();
  s->SetDebug(true);
  s->SetBreakpoint(8, true);
  std::vector<int> rows;
  std::uint8_t first = 2;
  s->OnDebug = [&](TNyScript* S, std::uint8_t& A) {
    rows.push_back(S->CurrentSourcePos());
    // Answer 2 at the first stop on row 8 steps over P to row 9; answer 1 steps into P, and its
    // body at row 5 is the next stop.
    A = rows.size() == 1 ? first : 0;
  };
  s->RunToEnd();
  EXPECT_EQ(rows, (std::vector<int>{8, 9}));
  rows.clear();
  first = 1;
  s->Reset();
  s->Prepare();
  s->RunToEnd();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1], 5);  // inside P
}

TEST_F(Scripts, BreakpointsClearByMovingTheLast) {
  TNySeScript* s = NewScript("begin end.");
  s->SetBreakpoint(3, true);
  s->SetBreakpoint(7, true);
  s->SetBreakpoint(9, true);
  s->SetBreakpoint(3, false);
  // Removing 3 from [3, 7, 9] moves the last entry, 9, into its place.
  EXPECT_EQ(s->Breakpoints(), (std::vector<int>{9, 7}));
}

TEST_F(Scripts, ProfileReportsNothingForTheFirstInstruction) {
  ManualClock clock;
  ScopedClock scoped(clock);
  TNySeScript* s = NewScript("program Prof;\nvar I: Integer;\nbegin\n  I := 1;\n  I := I + 1;\nend.");
  std::vector<int> rows;
  s->Profiled = true;
  s->OnProfile = [&](TNyScript*, int, int Row, double Elapsed) {
    rows.push_back(Row);
    EXPECT_GE(Elapsed, 0.0);
  };
  // Each slice of 0 ms runs only the first hook after its resume, which
  // reports nothing.
  for (int k = 0; k < 3; ++k) EXPECT_FALSE(s->RunFor(0));
  EXPECT_TRUE(rows.empty());
  s->RunToEnd();
  ASSERT_FALSE(rows.empty());
  for (int r : rows) EXPECT_TRUE(r == 0 || r == 4 || r == 5 || r == 6) << r;
}

TEST_F(Scripts, WatchesPreferTheParameterAndProcListNamesEveryProcedure) {
  TNySeScript* s = NewScript(
      "program W;\nuses NyTestHost;\n\n"
      "function F(X: Integer): Integer;\nvar L: Integer;\nbegin\n  L := X + 1;\n  Result := L;\nend;\n"
      "var X: Integer; C: TComponent;\nbegin X := 100; C := TComponent.Create(nil); C.Tag := 2; C.Free; F(7); end.");
  s->Prepare();
  s->SetDebug(true);
  s->SetBreakpoint(8, true);
  TStringList watches, stack, params;
  // The handler runs once: it answers 0 and clears the breakpoints, so row 8 in F does not stop
  // again.
  s->OnDebug = [&](TNyScript* S, std::uint8_t& A) {
    TStringList names;
    names.Add("x");
    names.Add("L");
    names.Add("nope");
    S->GetWatches(watches, names);
    S->GetCallStack(stack);
    S->GetParamsText(params);
    A = 0;
    S->ClearBreakpoints();
  };
  s->RunToEnd();
  ASSERT_EQ(watches.GetCount(), 3);
  // "x" finds F's parameter X (7), not the global X (100); L is 8, and an unknown name gives "?".
  EXPECT_EQ(watches.Get(0), "X=7");
  EXPECT_EQ(watches.Get(1), "L=8");
  EXPECT_EQ(watches.Get(2), "nope=?");
  ASSERT_GE(stack.GetCount(), 1);
  EXPECT_EQ(stack.Get(stack.GetCount() - 1).substr(0, 4), "F [8");
  TStringList procs;
  s->GetProcList(procs, false);
  std::string all;
  for (int i = 0; i < procs.GetCount(); ++i) all += procs.Get(i) + ";";
  // The proc list includes procedures the script only uses, such as the Tag setter behind C.Tag :=
  // 2.
  EXPECT_NE(all.find("TCOMPONENT.TAG_put"), std::string::npos) << all;
  // Each procedure's first row, in the same order (F begins at row 6 or 7).
  const std::vector<int> rows = s->GetProcRows();
  // GetProcRows is in the same order as the proc list, one row per procedure.
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(procs.GetCount()));
  const int f = procs.IndexOf("F");
  ASSERT_GE(f, 0);
  EXPECT_TRUE(rows[static_cast<std::size_t>(f)] == 6 || rows[static_cast<std::size_t>(f)] == 7);
}

TEST_F(Scripts, DebuggerHookAndMessageSink) {
  std::vector<std::string> opened;
  QtLinks().ShowDebugger = [&](TNyScript* S, bool Visible, bool Modal) {
    opened.push_back(std::string(Visible ? "V" : "-") + (Modal ? "M" : "-"));
    // The hook makes a debugger component owned by the script when none exists yet.
    if (!S->Debugger()) S->SetDebugger(new TComponent(S));
  };
  std::vector<std::string> msgs;
  TNySeScript* s = NewScript("program Msg;\nvar A: Integer;\nbegin\n  A := 0;\n  A := 1 div A;\nend.");
  s->SetDebug(true);
  s->OnMessage = [&](TNyScript*, TTextPoint P, std::uint8_t Kind, const std::string& Text) {
    msgs.push_back(std::to_string(Kind) + "@" + std::to_string(P.Y) + ":" + Text.substr(0, 14));
  };
  EXPECT_NE(ErrorOf([&] { s->RunToEnd(); }), "");
  QtLinks().ShowDebugger = nullptr;
  ASSERT_GE(opened.size(), 2u);
  // The first call asks for a hidden, non-modal debugger; after the runtime error the last one
  // asks for a visible, modal one.
  EXPECT_EQ(opened.front(), "--");
  EXPECT_EQ(opened.back(), "VM");
  bool runtime = false;
  // Kind 1 at row 5 is the division by zero.
  for (const auto& m : msgs) runtime |= m.rfind("1@5:", 0) == 0;
  EXPECT_TRUE(runtime);
  s->SetDebug(false);
  // Turning debugging off removes the debugger component.
  EXPECT_EQ(s->Debugger(), nullptr);
}

TEST_F(Scripts, LogGoesToTheTrace) {
  std::string out;
  // Log writes to the trace and needs no output stream.
  EXPECT_EQ(ErrorOf([&] { nyRunScriptString("begin Log('to the trace'); end.", "", out); }), "");
}

}  // namespace
}  // namespace ny
