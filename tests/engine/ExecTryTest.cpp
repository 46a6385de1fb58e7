// Try frames: the order in which the parts of try statements run, for each
// form and nesting with no error, an error and an exit in the protected
// block, and the returns and errors that cross finally and except parts.
#include <gtest/gtest.h>

#include "tests/engine/ExecTestUtil.h"

namespace ny::test {
namespace {

enum class Form { Except, Finally, FinallyInsideExcept, ExceptInsideFinally };
enum class Action { None, Error, Exit };

struct TryCase {
  Form F;
  Action A;
  std::int32_t Trace;     // the marks made, in order
  bool RunResult;
  TSeExecStatus Status;
};

class ExecTryMatrix : public ExecFixture, public ::testing::WithParamInterface<TryCase> {};

// The statement runs in a procedure called from the main block, which marks
// 8 after the call. Marks: 1 before the action, 2 after it, then one mark per
// part (see each form).
TEST_P(ExecTryMatrix, PartsRunInOrder) {
  const TryCase& c = GetParam();
  Asm a;
  auto action = [&] {
    Mark(a, 1);
    if (c.A == Action::Error) a.Calc(coDiv, Operand::Global(gTrace), b.ConstInt(s32, 0));
    if (c.A == Action::Exit) a.Return();
    Mark(a, 2);
  };
  Label l1 = a.NewLabel(), l2 = a.NewLabel(), l3 = a.NewLabel(), l4 = a.NewLabel();
  switch (c.F) {
    case Form::Except:  // try A except 3 end; 4
      a.EnterTry(Label{}, l1, Label{}, l2);
      action();
      a.EndTry(0).Bind(l1);
      Mark(a, 3).EndTry(2).Bind(l2);
      Mark(a, 4);
      break;
    case Form::Finally:  // try A finally 3 end; 4
      a.EnterTry(l1, Label{}, Label{}, l2);
      action();
      a.EndTry(0).Bind(l1);
      Mark(a, 3).EndTry(1).Bind(l2);
      Mark(a, 4);
      break;
    case Form::FinallyInsideExcept:  // try try A finally 3 end; 4 except 5 end; 6
      a.EnterTry(Label{}, l1, Label{}, l2).EnterTry(l3, Label{}, Label{}, l4);
      action();
      a.EndTry(0).Bind(l3);
      Mark(a, 3).EndTry(1).Bind(l4);
      Mark(a, 4).EndTry(0).Bind(l1);
      Mark(a, 5).EndTry(2).Bind(l2);
      Mark(a, 6);
      break;
    case Form::ExceptInsideFinally:  // try try A except 3 end; 4 finally 5 end; 6
      a.EnterTry(l1, Label{}, Label{}, l2).EnterTry(Label{}, l3, Label{}, l4);
      action();
      a.EndTry(0).Bind(l3);
      Mark(a, 3).EndTry(2).Bind(l4);
      Mark(a, 4).EndTry(0).Bind(l1);
      Mark(a, 5).EndTry(1).Bind(l2);
      Mark(a, 6);
      break;
  }
  a.Return();
  const std::uint32_t proc = b.Proc(a.Code());
  const std::uint32_t probe = b.ExternalProc("PROBE");
  Asm m;
  m.Call(proc).Call(probe);
  Mark(m, 8).Return();
  b.Main = b.Proc(m.Code());

  TSeExec x;
  std::size_t framesAfterCall = 99;
  Native(x, "PROBE", [&](TSeExec* X, TSeList&) {
    framesAfterCall = X->TryFrames().size();
    return true;
  });
  ASSERT_TRUE(x.LoadImage(b.Image()));
  EXPECT_EQ(x.Run(), c.RunResult);
  EXPECT_EQ(GlobalInt(x, gTrace), c.Trace);
  EXPECT_EQ(x.GetStatus(), c.Status);
  if (c.Status == isLoaded) {
    // No frame of the returned procedure stays behind.
    EXPECT_EQ(framesAfterCall, 0u);
    EXPECT_EQ(x.ExceptionCode(), ErNoError);
  } else {
    EXPECT_EQ(x.ExceptionCode(), ErDivideByZero);
  }
  ExpectNoLeak(x);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ExecTryMatrix,
    ::testing::Values(TryCase{Form::Except, Action::None, 1248, true, isLoaded},
                      TryCase{Form::Except, Action::Error, 1348, true, isLoaded},
                      TryCase{Form::Except, Action::Exit, 18, true, isLoaded},
                      TryCase{Form::Finally, Action::None, 12348, true, isLoaded},
                      TryCase{Form::Finally, Action::Error, 13, false, isPaused},
                      TryCase{Form::Finally, Action::Exit, 138, true, isLoaded},
                      TryCase{Form::FinallyInsideExcept, Action::None, 123468, true, isLoaded},
                      TryCase{Form::FinallyInsideExcept, Action::Error, 13568, true, isLoaded},
                      TryCase{Form::FinallyInsideExcept, Action::Exit, 138, true, isLoaded},
                      TryCase{Form::ExceptInsideFinally, Action::None, 124568, true, isLoaded},
                      TryCase{Form::ExceptInsideFinally, Action::Error, 134568, true, isLoaded},
                      // The finally part of the outer frame runs although the
                      // innermost frame has only an except part.
                      TryCase{Form::ExceptInsideFinally, Action::Exit, 158, true, isLoaded}));

using ExecTryTest = ExecFixture;

// An exit inside a finally part's own try statement: the inner try's end
// must not take over the return that entered the finally part.
TEST_F(ExecTryTest, FinallyEnteredByExitRunsToItsEnd) {
  Asm a;
  Label fin = a.NewLabel(), end = a.NewLabel(), exc2 = a.NewLabel(), end2 = a.NewLabel();
  a.EnterTry(fin, Label{}, Label{}, end).Return().EndTry(0).Bind(fin);
  Mark(a, 1).EnterTry(Label{}, exc2, Label{}, end2);
  Mark(a, 2).EndTry(0).Bind(exc2).EndTry(2).Bind(end2);
  Mark(a, 3).EndTry(1).Bind(end);
  Mark(a, 9).Return();
  const std::uint32_t proc = b.Proc(a.Code());
  Asm m;
  m.Call(proc);
  Mark(m, 4).Return();
  b.Main = b.Proc(m.Code());
  TSeExec x;
  ASSERT_TRUE(x.LoadImage(b.Image()));
  EXPECT_TRUE(x.Run());
  EXPECT_EQ(GlobalInt(x, gTrace), 1234);
  ExpectNoLeak(x);
}

// Two nested finally parts both run on an exit, innermost first, and the
// return then completes.
TEST_F(ExecTryTest, ExitRunsEveryPendingFinallyPart) {
  Asm a;
  Label f1 = a.NewLabel(), e1 = a.NewLabel(), f2 = a.NewLabel(), e2 = a.NewLabel();
  a.EnterTry(f1, Label{}, Label{}, e1).EnterTry(f2, Label{}, Label{}, e2).Return().EndTry(0).Bind(f2);
  Mark(a, 1).EndTry(1).Bind(e2);
  Mark(a, 9).EndTry(0).Bind(f1);
  Mark(a, 2).EndTry(1).Bind(e1);
  Mark(a, 9).Return();
  const std::uint32_t proc = b.Proc(a.Code());
  Asm m;
  m.PushNew(s32).Call(proc).Pop();
  Mark(m, 3).Return();
  b.Main = b.Proc(m.Code());
  TSeExec x;
  ASSERT_TRUE(x.LoadImage(b.Image()));
  EXPECT_TRUE(x.Run());
  EXPECT_EQ(GlobalInt(x, gTrace), 123);
  ExpectNoLeak(x);
}

// An exit from an except part: the handled error must not surface later,
// neither at the end of an outer finally part nor in the run's result.
TEST_F(ExecTryTest, ExitFromExceptPartHandlesTheError) {
  Asm p;
  Label exc = p.NewLabel(), end = p.NewLabel();
  p.EnterTry(Label{}, exc, Label{}, end).Calc(coDiv, Operand::Global(gTrace), b.ConstInt(s32, 0)).EndTry(0).Bind(exc);
  Mark(p, 1).Return().EndTry(2).Bind(end);
  Mark(p, 9).Return();
  const std::uint32_t proc = b.Proc(p.Code());
  Asm m;
  Label fin = m.NewLabel(), mend = m.NewLabel();
  m.EnterTry(fin, Label{}, Label{}, mend).Call(proc);
  Mark(m, 2).EndTry(0).Bind(fin);
  Mark(m, 3).EndTry(1).Bind(mend);
  Mark(m, 4).Return();
  b.Main = b.Proc(m.Code());
  TSeExec x;
  ASSERT_TRUE(x.LoadImage(b.Image()));
  EXPECT_TRUE(x.Run()) << SeErrorCodeText(x.ExceptionCode(), x.ExceptionString());
  EXPECT_EQ(GlobalInt(x, gTrace), 1234);
  EXPECT_EQ(x.GetStatus(), isLoaded);
  ExpectNoLeak(x);
}

// Inside an except part the error stays readable (for the script's
// exception routines), and a complete try statement there neither re-raises
// it nor loses it.
TEST_F(ExecTryTest, TryInsideExceptPartDoesNotRaiseTheHandledError) {
  const std::uint32_t probe = b.ExternalProc("PROBE");
  Asm a;
  Label exc = a.NewLabel(), end = a.NewLabel(), fin2 = a.NewLabel(), end2 = a.NewLabel();
  a.EnterTry(Label{}, exc, Label{}, end).Calc(coDiv, Operand::Global(gTrace), b.ConstInt(s32, 0)).EndTry(0).Bind(exc);
  a.EnterTry(fin2, Label{}, Label{}, end2);
  Mark(a, 1).EndTry(0).Bind(fin2);
  Mark(a, 2).EndTry(1).Bind(end2).Call(probe);
  Mark(a, 3).EndTry(2).Bind(end);
  Mark(a, 4).Return();
  b.Main = b.Proc(a.Code());
  TSeExec x;
  TSeException inExcept = ErNoError;
  Native(x, "PROBE", [&](TSeExec* X, TSeList&) {
    inExcept = X->ExceptionCode();
    return true;
  });
  ASSERT_TRUE(x.LoadImage(b.Image()));
  EXPECT_TRUE(x.Run());
  EXPECT_EQ(inExcept, ErDivideByZero);
  EXPECT_EQ(GlobalInt(x, gTrace), 1234);
  EXPECT_EQ(x.ExceptionCode(), ErNoError);
  ExpectNoLeak(x);
}

// An error in a finally part's own try..except is handled there; the error
// the finally part carries is still raised again at its end.
TEST_F(ExecTryTest, FinallyPartKeepsItsErrorAcrossAnInnerHandledError) {
  Asm a;
  Label fin = a.NewLabel(), end = a.NewLabel(), exc2 = a.NewLabel(), end2 = a.NewLabel();
  a.EnterTry(fin, Label{}, Label{}, end);
  a.Calc(coDiv, Operand::Global(gTrace), b.ConstInt(s32, 0)).EndTry(0).Bind(fin);
  a.EnterTry(Label{}, exc2, Label{}, end2).Raw(std::string(1, '\x16')).EndTry(0).Bind(exc2);
  Mark(a, 1).EndTry(2).Bind(end2);
  Mark(a, 2).EndTry(1).Bind(end);
  Mark(a, 9).Return();
  b.Main = b.Proc(a.Code());
  TSeExec x;
  ASSERT_TRUE(x.LoadImage(b.Image()));
  EXPECT_FALSE(x.Run());
  EXPECT_EQ(GlobalInt(x, gTrace), 12);
  EXPECT_EQ(x.ExceptionCode(), ErDivideByZero);
  EXPECT_EQ(x.GetStatus(), isPaused);
  ExpectNoLeak(x);
}

// The combined form: finally, except and second finally parts of one frame.
TEST_F(ExecTryTest, FinallyExceptAndSecondFinallyOfOneFrame) {
  for (bool error : {false, true}) {
    ImageBuilder ib;
    const std::uint32_t t = ib.Type(btS32);
    const std::uint32_t g = ib.Var(t);
    auto mark = [&](Asm& a, int d) -> Asm& {
      return a.Calc(coMul, Operand::Global(g), ib.ConstInt(t, 10)).Calc(coAdd, Operand::Global(g), ib.ConstInt(t, d));
    };
    Asm a;
    Label fin = a.NewLabel(), exc = a.NewLabel(), fin2 = a.NewLabel(), end = a.NewLabel();
    a.EnterTry(fin, exc, fin2, end);
    mark(a, 1);
    if (error) a.Calc(coDiv, Operand::Global(g), ib.ConstInt(t, 0));
    a.EndTry(0).Bind(fin);
    mark(a, 2).EndTry(1).Bind(exc);
    mark(a, 3).EndTry(2).Bind(fin2);
    mark(a, 4).EndTry(3).Bind(end);
    mark(a, 5).Return();
    ib.Main = ib.Proc(a.Code());
    TSeExec x;
    ASSERT_TRUE(x.LoadImage(ib.Image()));
    EXPECT_TRUE(x.Run());
    EXPECT_EQ(GlobalInt(x, g), error ? 12345 : 1245) << error;
    ExpectNoLeak(x);
  }
}

// Part codes and frames that do not exist.
TEST_F(ExecTryTest, BrokenTryInstructions) {
  struct Case {
    std::string Code;
    TSeException Error;
  } cases[] = {
      {std::string("\x14\x00", 2), ErOutOfRange},           // end of a part without a frame
      {std::string("\x13\x00\x00\x00", 4), ErOutOfRange},   // short enter try
      {std::string("\x13\x40\x00\x00\x00", 5) + std::string(12, '\xFF') + "\x09", ErOutOfRange},  // part beyond the code
  };
  for (const Case& c : cases) {
    ImageBuilder ib;
    ib.Main = ib.Proc(c.Code);
    TSeExec x;
    ASSERT_TRUE(x.LoadImage(ib.Image()));
    EXPECT_FALSE(x.Run());
    EXPECT_EQ(x.ExceptionCode(), c.Error);
    ExpectNoLeak(x);
  }
  // An unknown part code does nothing.
  ImageBuilder ib;
  ib.Main = ib.Proc(std::string("\x13", 1) + std::string(16, '\xFF') + std::string("\x14\x07\x09", 3));
  TSeExec x;
  ASSERT_TRUE(x.LoadImage(ib.Image()));
  EXPECT_TRUE(x.Run());
  ExpectNoLeak(x);
}

}  // namespace
}  // namespace ny::test

namespace ny::test {
namespace {

// A second finally part entered at the end of the protected block runs once,
// also when it fails itself.
TEST_F(ExecTryTest, SecondFinallyPartRunsOnceWhenItFails) {
  Asm a;
  Label fin2 = a.NewLabel(), end = a.NewLabel();
  a.EnterTry(Label{}, Label{}, fin2, end);
  Mark(a, 1).EndTry(0).Bind(fin2);
  Mark(a, 2).Calc(coDiv, Operand::Global(gTrace), b.ConstInt(s32, 0)).EndTry(3).Bind(end);
  Mark(a, 9).Return();
  b.Main = b.Proc(a.Code());
  TSeExec x;
  ASSERT_TRUE(x.LoadImage(b.Image()));
  EXPECT_FALSE(x.Run());
  EXPECT_EQ(GlobalInt(x, gTrace), 12);
  EXPECT_EQ(x.ExceptionCode(), ErDivideByZero);
  ExpectNoLeak(x);
}

}  // namespace
}  // namespace ny::test

namespace ny::test {
namespace {

// The built-in exception routines read the error inside an except part;
// RaiseLastException raises it again to the outer frame.
TEST_F(ExecTryTest, ExceptPartReadsAndRaisesTheErrorAgain) {
  const std::uint32_t gType = b.Var(s32);
  const std::uint32_t exType = b.ExternalProc("EXCEPTIONTYPE");
  const std::uint32_t reraise = b.ExternalProc("RAISELASTEXCEPTION");
  Asm a;
  Label lo = a.NewLabel(), eo = a.NewLabel(), li = a.NewLabel(), ei = a.NewLabel();
  a.EnterTry(Label{}, lo, Label{}, eo).EnterTry(Label{}, li, Label{}, ei);
  a.Calc(coDiv, Operand::Global(gTrace), b.ConstInt(s32, 0)).EndTry(0).Bind(li);
  a.PushNew(s32).Call(exType).Assign(Operand::Global(gType), Operand::Local(0)).Pop().Call(reraise).EndTry(2).Bind(ei);
  Mark(a, 9).EndTry(0).Bind(lo);
  Mark(a, 1).EndTry(2).Bind(eo);
  Mark(a, 2).Return();
  b.Main = b.Proc(a.Code());
  TSeExec x;
  ASSERT_TRUE(x.LoadImage(b.Image()));
  EXPECT_TRUE(x.Run()) << SeErrorCodeText(x.ExceptionCode(), x.ExceptionString());
  EXPECT_EQ(GlobalInt(x, gType), ErDivideByZero);
  EXPECT_EQ(GlobalInt(x, gTrace), 12);
  ExpectNoLeak(x);
}

}  // namespace
}  // namespace ny::test
