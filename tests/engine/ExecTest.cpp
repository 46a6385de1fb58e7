// The executor: life cycle, registration, calls, errors and their texts,
// CallProcByNumber and native routines.
#include <gtest/gtest.h>

#include "platform/core/Exceptions.h"
#include "tests/engine/ExecTestUtil.h"

namespace ny::test {
namespace {

using ExecTest = ExecFixture;

TEST(ExecErrorText, EveryCodeHasItsText) {
  struct Case {
    int Code;
    const char* Param;
    const char* Text;
  } cases[] = {
      {ErNoError, "", "No Error"},
      {erCannotImport, "FOO", "Cannot Import FOO"},
      {erCannotImport, "A\x01" "B", "Cannot Import A"},
      {erInvalidType, "x", "Invalid Type"},
      {ErInternalError, "", "Internal error"},
      {erInvalidHeader, "", "Invalid Header"},
      {erInvalidOpcode, "", "Invalid Opcode"},
      {erInvalidOpcodeParameter, "", "Invalid Opcode Parameter"},
      {erNoMainProc, "", "no Main Proc"},
      {erOutOfGlobalVarsRange, "", "Out of Global Vars range"},
      {erOutOfProcRange, "", "Out of Proc Range"},
      {ErOutOfRange, "", "Out Of Range"},
      {erOutOfStackRange, "", "Out Of Stack Range"},
      {ErTypeMismatch, "", "Type Mismatch"},
      {erUnexpectedEof, "", "Unexpected End Of File"},
      {erVersionError, "", "Version error"},
      {ErDivideByZero, "", "divide by Zero"},
      {ErMathError, "", "Math error"},
      {erCouldNotCallProc, "", "Could not call proc"},
      {erOutofRecordRange, "", "Out of Record Fields Range"},
      {erOutOfMemory, "", "Out Of Memory"},
      {erException, "boom", "Exception: boom"},
      {erNullPointerException, "", "Null Pointer Exception"},
      {erNullVariantError, "", "Null variant error"},
      {erCustomError, "my text", "my text"},
      {24, "x", "Unknown error"},
      {255, "", "Unknown error"},
  };
  for (const Case& c : cases) EXPECT_EQ(SeErrorCodeText(c.Code, c.Param), c.Text) << c.Code;
  // The import parameter may carry more after a byte 0.
  EXPECT_EQ(SeErrorCodeText(erCannotImport, std::string_view("FOO\0BAR", 7)), "Cannot Import FOO");
}

// fib(n) = n < 2 ? n : fib(n-1) + fib(n-2), with the result as parameter 0
// and n as parameter 1, called from the main block.
TEST_F(ExecTest, RecursiveFibonacci) {
  const std::uint32_t gResult = b.Var(s32);
  const std::uint32_t fib = AddFibProc(b, u8, s32);
  Asm m;
  m.Push(b.ConstInt(s32, 20)).PushNew(s32).Call(fib).Assign(Operand::Global(gResult), Operand::Local(1)).Pop().Pop().Return();
  b.Main = b.Proc(m.Code(), "!MAIN");

  TSeExec x;
  ASSERT_TRUE(x.LoadImage(b.Image()));
  EXPECT_EQ(x.GetStatus(), isLoaded);
  ASSERT_TRUE(x.Run()) << SeErrorCodeText(x.ExceptionCode(), x.ExceptionString());
  EXPECT_EQ(GlobalInt(x, gResult), 6765);
  EXPECT_EQ(x.GetStatus(), isLoaded);
  EXPECT_EQ(x.Stack().Count(), 0);
  // A second run starts over from the main block.
  ASSERT_TRUE(x.Run());
  EXPECT_EQ(GlobalInt(x, gResult), 6765);
  ExpectNoLeak(x);
}

TEST_F(ExecTest, JumpsWithZeroAndNegativeOffsets) {
  // counter := 0; loop: counter += 1; if counter < 5 jump back; a jump by 0
  // continues with the next instruction.
  const std::uint32_t gCounter = b.Var(s32);
  const std::uint32_t gCond = b.Var(u8);
  Asm a;
  a.JumpBy(0);
  Mark(a, 1);
  Label loop = a.NewLabel();
  a.Bind(loop)
      .Calc(coAdd, Operand::Global(gCounter), b.ConstInt(s32, 1))
      .Compare(cmLess, Operand::Global(gCond), Operand::Global(gCounter), b.ConstInt(s32, 5))
      .SetFlag(Operand::Global(gCond))
      .JumpIfFlag(loop);
  Mark(a, 2).Return();
  b.Main = b.Proc(a.Code());
  TSeExec x;
  ASSERT_TRUE(x.LoadImage(b.Image()));
  ASSERT_TRUE(x.Run());
  EXPECT_EQ(GlobalInt(x, gCounter), 5);
  EXPECT_EQ(GlobalInt(x, gTrace), 12);
  ExpectNoLeak(x);
}

TEST_F(ExecTest, UnhandledErrorPausesWithCodeProcedureAndPosition) {
  const std::uint32_t failing = b.Proc("");
  Asm p;
  p.Assign(Operand::Global(gTrace), b.ConstInt(s32, 7));
  const std::uint32_t before = p.Pos();
  p.Calc(coDiv, Operand::Global(gTrace), b.ConstInt(s32, 0));
  const std::uint32_t after = p.Pos();
  p.Return();
  b.SetCode(failing, p.Code());
  Asm m;
  m.PushNew(s32).Call(failing).Pop().Return();
  b.Main = b.Proc(m.Code());

  TSeExec x;
  int onErrorCalls = 0;
  x.OnError = [&](TSeExec*, TSeException Code, const std::string&, std::exception_ptr, std::int32_t Proc,
                  std::int32_t) {
    ++onErrorCalls;
    EXPECT_EQ(Code, ErDivideByZero);
    EXPECT_EQ(Proc, static_cast<std::int32_t>(failing));
  };
  ASSERT_TRUE(x.LoadImage(b.Image()));
  EXPECT_FALSE(x.Run());
  EXPECT_EQ(onErrorCalls, 1);
  EXPECT_EQ(x.GetStatus(), isPaused);
  EXPECT_EQ(x.ExceptionCode(), ErDivideByZero);
  EXPECT_EQ(SeErrorCodeText(x.ExceptionCode(), x.ExceptionString()), "divide by Zero");
  EXPECT_EQ(x.ExceptionProcNo(), static_cast<std::int32_t>(failing));
  EXPECT_GT(x.ExceptionPos(), static_cast<std::int32_t>(before));
  EXPECT_LE(x.ExceptionPos(), static_cast<std::int32_t>(after));
  // The frame of the failing call stays on the stack until Stop.
  EXPECT_EQ(x.Stack().Count(), 2);
  x.Stop();
  EXPECT_EQ(x.GetStatus(), isLoaded);
  EXPECT_EQ(x.Stack().Count(), 0);
  ExpectNoLeak(x);
}

TEST_F(ExecTest, ResumedRunEndsPausedAndStopEndsLoaded) {
  // An error pauses; Run resumes after the failing instruction and the end
  // of the main block then leaves the status it started from (paused).
  Asm a;
  a.Calc(coDiv, Operand::Global(gTrace), b.ConstInt(s32, 0));
  Mark(a, 3).Return();
  b.Main = b.Proc(a.Code());
  TSeExec x;
  ASSERT_TRUE(x.LoadImage(b.Image()));
  EXPECT_FALSE(x.Run());
  EXPECT_EQ(x.GetStatus(), isPaused);
  EXPECT_TRUE(x.Run());
  EXPECT_EQ(x.GetStatus(), isPaused);
  EXPECT_EQ(GlobalInt(x, gTrace), 3);
  x.Stop();
  EXPECT_EQ(x.GetStatus(), isLoaded);
  ExpectNoLeak(x);
}

TEST_F(ExecTest, RunWithoutOrWithExternalMainProcedure) {
  {
    TSeExec x;
    ASSERT_TRUE(x.LoadImage(b.Image()));  // no main procedure
    EXPECT_FALSE(x.Run());
    EXPECT_EQ(x.GetStatus(), isLoaded);
    EXPECT_EQ(x.ExceptionCode(), ErNoError);
  }
  {
    ImageBuilder b2;
    b2.Main = b2.ExternalProc("NOP");
    TSeExec x;
    NativeBody nop = [](TSeExec*, TSeList&) { return true; };
    x.AddNativeHandler("NOP", CallNativeBody, reinterpret_cast<std::uintptr_t>(&nop));
    ASSERT_TRUE(x.LoadImage(b2.Image()));
    EXPECT_FALSE(x.Run());
    EXPECT_EQ(x.ExceptionCode(), erNoMainProc);
    EXPECT_EQ(x.GetStatus(), isLoaded);
  }
  TSeExec x;
  EXPECT_FALSE(x.Run());  // not loaded
}

TEST_F(ExecTest, RegistrationAndImportBinding) {
  TSeExec x;
  NativeBody nop = [](TSeExec*, TSeList&) { return true; };
  auto* first = x.AddNativeHandler("NOP", CallNativeBody, reinterpret_cast<std::uintptr_t>(&nop), 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(x.AddNativeHandler("NOP", CallNativeBody, 0, 2), nullptr);  // the first registration stays
  EXPECT_EQ(x.FindNativeHandler("NOP")->Ext2, 1u);

  // Special import handlers: asked from the last registered; one with an
  // empty prefix is asked for every import string, also one without ":".
  std::vector<std::string> asked;
  struct Ctx {
    std::vector<std::string>* Asked;
    std::string Tag;
    bool Answer;
  } any{&asked, "any", true}, cls{&asked, "class", false};
  auto handler = [](TSeExec*, TSeProcRec* P, void* Data) {
    auto* c = static_cast<Ctx*>(Data);
    c->Asked->push_back(c->Tag + ":" + P->ExportDecl);
    if (c->Answer) P->ProcPtr = CallNativeBody;
    return c->Answer;
  };
  x.AddSpecialImportHandler("", handler, &any);
  x.AddSpecialImportHandler("class", handler, &cls);
  const std::uint32_t p1 = b.ExternalProc("", "class:TFOO.BAR");
  const std::uint32_t p2 = b.ExternalProc("", "nocolon");
  b.ExternalProc("NOP");
  ASSERT_TRUE(x.LoadImage(b.Image()));
  EXPECT_EQ(asked, (std::vector<std::string>{"class:class:TFOO.BAR", "any:class:TFOO.BAR", "any:nocolon"}));
  EXPECT_EQ(x.GetProcNo(p1)->ProcPtr, CallNativeBody);
  EXPECT_EQ(x.GetProcNo(p2)->ProcPtr, CallNativeBody);
  EXPECT_EQ(x.GetProcNo(2)->Ext1, reinterpret_cast<std::uintptr_t>(&nop));

  // An unknown native name fails the load with its name.
  ImageBuilder b2;
  b2.ExternalProc("MISSING");
  EXPECT_FALSE(x.LoadImage(b2.Image()));
  EXPECT_EQ(x.GetStatus(), isNotLoaded);
  EXPECT_EQ(SeErrorCodeText(x.ExceptionCode(), x.ExceptionString()), "Cannot Import MISSING");
}

TEST_F(ExecTest, ResourcesAndLookups) {
  TSeExec x;
  static std::vector<int> released;
  released.clear();
  auto freeA = [](TSeExec*, void* D) { released.push_back(*static_cast<int*>(D)); };
  auto freeB = [](TSeExec*, void* D) { released.push_back(100 + *static_cast<int*>(D)); };
  int d1 = 1, d2 = 2, d3 = 3;
  x.AddResource(freeA, &d1);
  x.AddResource(freeB, &d2);
  x.AddResource(freeA, &d3);
  int index = 99;  // beyond the last entry: starts at the last
  EXPECT_EQ(x.FindProcResource(freeA, index), &d3);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(x.FindProcResource(freeA, index), &d1);
  EXPECT_EQ(index, -1);
  index = 0;
  EXPECT_EQ(x.FindProcResource(freeB, index), nullptr);
  EXPECT_EQ(index, -1);

  b.Proc("", "DOIT");
  b.Type(btDouble, "TMONEY");
  ASSERT_TRUE(x.LoadImage(b.Image()));  // loading unloads: the resources go, last first
  EXPECT_EQ(released, (std::vector<int>{3, 102, 1}));
  EXPECT_EQ(x.FindExportedProc("DOIT"), 0);
  EXPECT_EQ(x.FindExportedProc("doit"), -1);
  EXPECT_EQ(x.FindTypeByName("TMONEY"), static_cast<std::int32_t>(b.Type(btU8)) - 1);
  EXPECT_EQ(x.FindBaseType(btString), x.GetTypeNo(str));
  EXPECT_EQ(x.GetTypeNo(1000), nullptr);
}

// An exported function ADD(a, b): result = a + b, called by the host.
TEST_F(ExecTest, CallProcByNumberLeavesTheStackBalanced) {
  Asm a;
  a.Assign(Operand::Param(0), Operand::Param(1)).Calc(coAdd, Operand::Param(0), Operand::Param(2)).Return();
  const std::uint32_t add = b.Proc(a.Code(), "ADD");
  const std::uint32_t ext = b.ExternalProc("NOP");
  Asm f;
  f.Calc(coDiv, Operand::Param(0), b.ConstInt(s32, 0)).Return();
  const std::uint32_t failing = b.Proc(f.Code(), "FAIL");

  TSeExec x;
  Native(x, "NOP", [](TSeExec*, TSeList&) { return true; });
  ASSERT_TRUE(x.LoadImage(b.Image()));
  TSeVariantMemoryManager& mm = x.MemoryManager();
  TSeList args;
  TSeValueRec* vb = SeCreateValue(mm, x.GetTypeNo(s32));
  TSeValueRec* va = SeCreateValue(mm, x.GetTypeNo(s32));
  TSeValueRec* res = SeCreateValue(mm, x.GetTypeNo(s32));
  va->S32 = 40;
  vb->S32 = 2;
  args.Add(vb);  // last argument first, then the result
  args.Add(va);
  args.Add(res);
  EXPECT_EQ(x.FindExportedProc("ADD"), static_cast<std::int32_t>(add));
  ASSERT_TRUE(x.CallProcByNumber(&args, add));
  EXPECT_EQ(res->S32, 42);
  EXPECT_EQ(x.Stack().Count(), 0);
  EXPECT_EQ(x.GetStatus(), isLoaded);
  for (TSeValueRec* v : {va, vb, res}) EXPECT_EQ(v->RefCount, 0u);

  // An unhandled error: False, the stack as before, the error readable.
  EXPECT_FALSE(x.CallProcByNumber(&args, failing));
  EXPECT_EQ(x.ExceptionCode(), ErDivideByZero);
  EXPECT_EQ(x.Stack().Count(), 0);
  EXPECT_EQ(x.GetStatus(), isLoaded);

  // External or unknown procedures; a list with a missing entry.
  EXPECT_FALSE(x.CallProcByNumber(nullptr, ext));
  EXPECT_EQ(x.ExceptionCode(), erOutOfProcRange);
  EXPECT_FALSE(x.CallProcByNumber(nullptr, 99));
  EXPECT_EQ(x.GetStatus(), isLoaded);
  args.Add(nullptr);
  EXPECT_FALSE(x.CallProcByNumber(&args, add));
  EXPECT_EQ(x.Stack().Count(), 0);
  for (TSeValueRec* v : {va, vb, res}) EXPECT_EQ(v->RefCount, 0u);
  args.Delete(3);
  // Refused for its depth: nothing stays pushed or held.
  x.MaxCallDepth = 0;
  EXPECT_FALSE(x.CallProcByNumber(&args, add));
  EXPECT_EQ(x.ExceptionCode(), erOutOfStackRange);
  EXPECT_EQ(x.Stack().Count(), 0);
  for (TSeValueRec* v : {va, vb, res}) EXPECT_EQ(v->RefCount, 0u);
  x.MaxCallDepth = kSeDefaultMaxCallDepth;

  SeDisposeValueList(args);
  ExpectNoLeak(x);
}

// A native routine called from the main block calls a script procedure back
// through CallProcByNumber. The callback fails; its error must not unwind
// the outer run's try frames nor disturb its stack.
TEST_F(ExecTest, FailingCallbackLeavesTheOuterRunUntouched) {
  Asm f;
  f.Calc(coDiv, Operand::Global(gTrace), b.ConstInt(s32, 0)).Return();
  const std::uint32_t failing = b.Proc(f.Code(), "FAIL");
  Asm ok;
  Mark(ok, 5).Return();
  const std::uint32_t good = b.Proc(ok.Code(), "GOOD");
  const std::uint32_t native = b.ExternalProc("CALLBACK");
  Asm m;
  Label exc = m.NewLabel(), end = m.NewLabel();
  m.PushNew(s32)  // a local of the main block below the try
      .Assign(Operand::Local(0), b.ConstInt(s32, 77))
      .EnterTry(Label{}, exc, Label{}, end);
  Mark(m, 1).Call(native);
  Mark(m, 2).EndTry(0).Bind(exc);
  Mark(m, 9).EndTry(2).Bind(end);
  Mark(m, 3).Return();
  b.Main = b.Proc(m.Code());

  TSeExec x;
  bool callbackResult = true;
  TSeException seen = ErNoError;
  int stackBefore = -1, stackAfter = -1;
  Native(x, "CALLBACK", [&](TSeExec* X, TSeList& Stack) {
    stackBefore = Stack.Count();
    callbackResult = X->CallProcByNumber(nullptr, failing);
    seen = X->ExceptionCode();
    stackAfter = Stack.Count();
    EXPECT_TRUE(X->CallProcByNumber(nullptr, good));
    return true;
  });
  ASSERT_TRUE(x.LoadImage(b.Image()));
  EXPECT_TRUE(x.Run()) << SeErrorCodeText(x.ExceptionCode(), x.ExceptionString());
  EXPECT_FALSE(callbackResult);
  EXPECT_EQ(seen, ErDivideByZero);
  EXPECT_EQ(stackBefore, stackAfter);
  EXPECT_EQ(GlobalInt(x, gTrace), 1523);
  EXPECT_EQ(x.GetStatus(), isLoaded);
  ExpectNoLeak(x);
}

// A native routine that answers False: erCouldNotCallProc, unless it raised
// an error itself; a native exception becomes erException, both for plain
// calls and for calls through a procedure pointer.
TEST_F(ExecTest, NativeFailuresAndExceptions) {
  struct Case {
    const char* Name;
    bool ThroughPointer;
    TSeException Code;
    const char* Text;
  } cases[] = {
      {"FALSE", false, erCouldNotCallProc, "Could not call proc"},
      {"FALSE", true, erCouldNotCallProc, "Could not call proc"},
      {"RAISES", false, erCustomError, "custom"},
      {"RAISES", true, erCouldNotCallProc, "Could not call proc"},
      {"THROWS", false, erException, "Exception: boom"},
      {"THROWS", true, erException, "Exception: boom"},
      {"THROWSINT", true, erException, "Exception: "},
  };
  for (const Case& c : cases) {
    ImageBuilder ib;
    const std::uint32_t procPtr = ib.Type(btProcPtr);
    const std::uint32_t n = ib.ExternalProc(c.Name);
    Asm a;
    if (c.ThroughPointer) a.CallPtr(ib.ConstInt(procPtr, n));
    else a.Call(n);
    a.Return();
    ib.Main = ib.Proc(a.Code());
    TSeExec x;
    Native(x, c.Name, [&](TSeExec* X, TSeList&) -> bool {
      if (std::string(c.Name) == "RAISES") X->RaiseErrorText(erCustomError, "custom");
      if (std::string(c.Name) == "THROWS") throw EConvertError("boom");
      if (std::string(c.Name) == "THROWSINT") throw 5;
      return false;
    });
    ASSERT_TRUE(x.LoadImage(ib.Image()));
    EXPECT_FALSE(x.Run()) << c.Name;
    EXPECT_EQ(x.GetStatus(), isPaused) << c.Name;
    EXPECT_EQ(x.ExceptionCode(), c.Code) << c.Name << c.ThroughPointer;
    EXPECT_EQ(SeErrorCodeText(x.ExceptionCode(), x.ExceptionString()), c.Text) << c.Name;
    if (c.Code == erException && std::string(c.Name) == "THROWS") {
      ASSERT_TRUE(x.ExceptionObject());
      try {
        std::rethrow_exception(x.ExceptionObject());
      } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message, "boom");
      }
    }
    ExpectNoLeak(x);
  }
}

TEST_F(ExecTest, PauseAndStopFromANativeRoutine) {
  const std::uint32_t pause = b.ExternalProc("PAUSE");
  const std::uint32_t stop = b.ExternalProc("STOP");
  Asm a;
  Mark(a, 1).Call(pause);
  Mark(a, 2).PushNew(s32).Call(stop);
  Mark(a, 3).Return();
  b.Main = b.Proc(a.Code());
  TSeExec x;
  Native(x, "PAUSE", [](TSeExec* X, TSeList&) {
    X->Pause();
    return true;
  });
  Native(x, "STOP", [](TSeExec* X, TSeList&) {
    X->Stop();
    return true;
  });
  ASSERT_TRUE(x.LoadImage(b.Image()));
  EXPECT_TRUE(x.Run());
  EXPECT_EQ(x.GetStatus(), isPaused);
  EXPECT_EQ(GlobalInt(x, gTrace), 1);
  EXPECT_TRUE(x.Run());
  EXPECT_EQ(x.GetStatus(), isLoaded);
  EXPECT_EQ(GlobalInt(x, gTrace), 12);
  EXPECT_EQ(x.Stack().Count(), 0);
  ExpectNoLeak(x);
}

TEST_F(ExecTest, ResetGlobalsAfterRun) {
  Asm a;
  Mark(a, 4).Return();
  b.Main = b.Proc(a.Code());
  TSeExec x;
  ASSERT_TRUE(x.LoadImage(b.Image()));
  ASSERT_TRUE(x.Run());
  EXPECT_EQ(GlobalInt(x, gTrace), 4);
  x.ResetGlobalsAfterRun = true;
  ASSERT_TRUE(x.Run());
  EXPECT_EQ(GlobalInt(x, gTrace), 0);
  // The next run reaches the new globals, not the ones released.
  x.ResetGlobalsAfterRun = false;
  ASSERT_TRUE(x.Run());
  EXPECT_EQ(GlobalInt(x, gTrace), 4);
  ExpectNoLeak(x);
}

}  // namespace
}  // namespace ny::test

namespace ny::test {
namespace {

// A native exception thrown inside an instruction other than a call (here a
// resource handler copying a value) becomes erException; the executor does
// not stay marked running and a try frame of the script can handle it.
TEST_F(ExecTest, NativeExceptionInsideAnInstruction) {
  const std::uint32_t res = b.ResourceType("Thrower");
  const std::uint32_t gA = b.Var(res), gB = b.Var(res);
  for (bool handled : {false, true}) {
    ImageBuilder ib = b;
    Asm a;
    Label exc = a.NewLabel(), end = a.NewLabel();
    if (handled) a.EnterTry(Label{}, exc, Label{}, end);
    a.Assign(Operand::Global(gA), Operand::Global(gB));
    if (handled) {
      a.EndTry(0).Bind(exc);
      Mark(a, 1).EndTry(2).Bind(end);
    }
    a.Return();
    ib.Main = ib.Proc(a.Code());
    TSeExec x;
    x.AddResourceType("Thrower", [](int Kind, TSeValueRec*, TSeValueRec*) -> bool {
      if (Kind == 1) throw EInvalidOperation("cannot copy");
      return true;
    });
    TSeException seen = ErNoError;
    std::string text;
    x.OnError = [&](TSeExec*, TSeException Code, const std::string& Param, std::exception_ptr, std::int32_t,
                    std::int32_t) {
      seen = Code;
      text = Param;
    };
    ASSERT_TRUE(x.LoadImage(ib.Image()));
    EXPECT_EQ(x.Run(), handled);
    EXPECT_EQ(seen, erException);
    EXPECT_EQ(text, "cannot copy");
    EXPECT_EQ(x.GetStatus(), handled ? isLoaded : isPaused);
    if (handled) {
      EXPECT_EQ(GlobalInt(x, gTrace), 1);
    }
    ExpectNoLeak(x);
  }
}

}  // namespace
}  // namespace ny::test

namespace ny::test {
namespace {

// A called procedure cannot pop its return marker or its caller's values,
// nor replace them with set stack type.
TEST_F(ExecTest, CalledProcedureKeepsOffItsCallersStack) {
  for (bool pop : {true, false}) {
    ImageBuilder ib = b;
    Asm p;
    if (pop) p.Pop();
    else p.SetStackType(s32, 0xFFFFFFFFu);  // the entry below the marker
    p.Return();
    const std::uint32_t proc = ib.Proc(p.Code());
    Asm m;
    m.PushNew(s32).Assign(Operand::Local(0), ib.ConstInt(s32, 9)).Call(proc).Return();
    ib.Main = ib.Proc(m.Code());
    TSeExec x;
    ASSERT_TRUE(x.LoadImage(ib.Image()));
    EXPECT_FALSE(x.Run());
    EXPECT_EQ(x.ExceptionCode(), erOutOfStackRange);
    ASSERT_EQ(x.Stack().Count(), 2);  // the caller's local and the marker
    EXPECT_EQ(static_cast<TSeValueRec*>(x.Stack().GetItem(0))->S32, 9);
    ExpectNoLeak(x);
  }
}

// Stop while a script call made by a native routine is paused by an error:
// the stack stays until the outer run ends, so the routine can still use
// its values.
TEST_F(ExecTest, StopInsideACallbackKeepsTheNativesValues) {
  Asm f;
  f.Calc(coDiv, Operand::Global(gTrace), b.ConstInt(s32, 0)).Return();
  const std::uint32_t failing = b.Proc(f.Code());
  const std::uint32_t native = b.ExternalProc("CALLBACK");
  Asm m;
  m.PushNew(s32).Call(native);
  Mark(m, 9).Return();
  b.Main = b.Proc(m.Code());
  TSeExec x;
  x.OnInstruction = [](TSeExec* X) {
    if (X->GetStatus() == isPaused) X->Stop();
  };
  Native(x, "CALLBACK", [&](TSeExec* X, TSeList& Stack) {
    auto* result = static_cast<TSeValueRec*>(Stack.GetItem(Stack.Count() - 1));
    EXPECT_FALSE(X->CallProcByNumber(nullptr, failing));
    EXPECT_EQ(X->GetStatus(), isLoaded);
    result->S32 = 5;  // still alive
    return true;
  });
  ASSERT_TRUE(x.LoadImage(b.Image()));
  x.Run();
  EXPECT_EQ(x.GetStatus(), isLoaded);
  EXPECT_EQ(x.Stack().Count(), 0);
  EXPECT_EQ(GlobalInt(x, gTrace), 0);
  ExpectNoLeak(x);
}

}  // namespace
}  // namespace ny::test
