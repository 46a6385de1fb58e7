// The debug executor: debug information, statement positions, the step
// modes, pause and stop driven from OnIdle, and the variable accessors.
#include <gtest/gtest.h>

#include "engine/sedebug.h"
#include "tests/engine/ExecTestUtil.h"

namespace ny::test {
namespace {

// main: M1 (row 1) call P; M2 (row 2) mark 3; return
// P(A): P1 (row 10) call Q; P2 (row 11) mark 2; return
// Q: Q1 (row 20) mark 1; call BREAK when asked; Q2 (row 21) return
struct DebugExecTest : ExecFixture {
  std::uint32_t brk = b.ExternalProc("BREAK");
  std::uint32_t probe = b.ExternalProc("PROBE");
  std::uint32_t q = b.Proc("");
  std::uint32_t p = b.Proc("");
  std::uint32_t main = b.Proc("");
  std::uint32_t m2 = 0, p2 = 0, q2 = 0;
  DebugInfoBuilder d;
  TSeDebugExec x;
  bool breakInQ = false;
  std::vector<std::uint32_t> paused;  // rows where OnIdle ran
  std::vector<std::uint32_t> lines;   // rows reported to OnSourceLine
  std::vector<std::function<void(TSeDebugExec*)>> idleScript;

  void SetUp() override {
    Asm aq;
    Mark(aq, 1).Call(brk).Call(probe);
    q2 = aq.Pos();
    aq.Return();
    Asm ap;
    ap.PushNew(s32).Call(q);  // local L
    p2 = ap.Pos();
    Mark(ap, 2).Return();
    Asm am;
    am.Push(b.ConstInt(s32, 7)).PushNew(s32).Call(p).Pop().Pop();
    m2 = am.Pos();
    Mark(am, 3).Return();
    b.SetCode(q, aq.Code());
    b.SetCode(p, ap.Code());
    b.SetCode(main, am.Code());
    b.Main = main;
    d.ProcNames({"BREAK", "PROBE", "Q", "P", "!MAIN"})
        .VarNames({"TRACE"})
        .Params(p, {"RESULT", "A"})
        .Locals(p, {"L"})
        .Statement(main, 0, 100, 1, 1)
        .Statement(main, m2, 120, 2, 3)
        .Statement(p, 0, 200, 10, 1)
        .Statement(p, p2, 220, 11, 1)
        .Statement(q, 0, 300, 20, 1)
        .Statement(q, q2, 320, 21, 5);
    Native(x, "BREAK", [this](TSeExec* X, TSeList&) {
      if (breakInQ) X->Pause();
      return true;
    });
    Native(x, "PROBE", [](TSeExec*, TSeList&) { return true; });
    x.OnIdle = [this](TSeDebugExec* X) {
      paused.push_back(X->CurrentRow);
      if (paused.size() > idleScript.size()) {
        ADD_FAILURE() << "paused more often than expected";
        X->SetModeRun();
        return;
      }
      idleScript[paused.size() - 1](X);
    };
    x.OnSourceLine = [this](TSeDebugExec*, std::uint32_t, std::uint32_t Row, std::uint32_t) { lines.push_back(Row); };
    ASSERT_TRUE(x.LoadImage(b.Image()));
    x.LoadDebugInfo(d.Bytes);
  }
  void TearDown() override { ExpectNoLeak(x); }
};

TEST_F(DebugExecTest, NamesAndStatementsAreRead) {
  EXPECT_EQ(x.ProcNames().GetItem(static_cast<int>(p)), "P");
  EXPECT_EQ(x.GlobalVarNames().GetItem(0), "TRACE");
  ASSERT_EQ(x.ProcDebugInfos().size(), 3u);
  EXPECT_EQ(x.CurrentParamNames(), nullptr);  // nothing has run yet
  // Debug information read before an image yields nothing.
  TSeDebugExec fresh;
  fresh.LoadDebugInfo(d.Bytes);
  EXPECT_EQ(fresh.ProcNames().Count(), 0);
  EXPECT_TRUE(fresh.ProcDebugInfos().empty());
}

TEST_F(DebugExecTest, RunReportsEveryStatement) {
  EXPECT_TRUE(x.Run());
  EXPECT_EQ(lines, (std::vector<std::uint32_t>{1, 10, 20, 21, 11, 2}));
  EXPECT_TRUE(paused.empty());
  EXPECT_EQ(GlobalInt(x, gTrace), 123);
}

TEST_F(DebugExecTest, StepIntoAndStepOver) {
  x.Pause();  // paused before the first statement
  idleScript = {
      [](TSeDebugExec* X) { X->SetModeStepInto(); },  // at M1: into P
      [](TSeDebugExec* X) { X->SetModeStepOver(); },  // at P1: over the call of Q
      [](TSeDebugExec* X) { X->SetModeStepOver(); },  // at P2: back into the caller
      [](TSeDebugExec* X) { X->SetModeRun(); },       // at M2
  };
  EXPECT_TRUE(x.Run());
  EXPECT_EQ(paused, (std::vector<std::uint32_t>{1, 10, 11, 2}));
  EXPECT_EQ(lines, (std::vector<std::uint32_t>{1, 10, 20, 21, 11, 2}));
  EXPECT_EQ(GlobalInt(x, gTrace), 123);
  EXPECT_EQ(x.DebugMode, dmRun);
}

TEST_F(DebugExecTest, StepOverInTheMainBlockStaysThere) {
  x.Pause();
  idleScript = {
      [](TSeDebugExec* X) { X->SetModeStepOver(); },  // at M1
      [](TSeDebugExec* X) { X->SetModeRun(); },       // at M2
  };
  EXPECT_TRUE(x.Run());
  EXPECT_EQ(paused, (std::vector<std::uint32_t>{1, 2}));
}

// Pause from a native routine while running: the next instruction waits in
// OnIdle (the position is that of the last statement reached); a step into
// from there pauses at the next statement.
TEST_F(DebugExecTest, PauseWaitsInOnIdle) {
  breakInQ = true;
  idleScript = {
      [](TSeDebugExec* X) {
        EXPECT_EQ(X->GetStatus(), isRunning);
        EXPECT_EQ(X->CurrentProcIndex(), 2);
        X->SetModeStepInto();
      },
      [](TSeDebugExec* X) { X->SetModeRun(); },
  };
  EXPECT_TRUE(x.Run());
  EXPECT_EQ(paused, (std::vector<std::uint32_t>{20, 21}));
}

TEST_F(DebugExecTest, PauseWithoutOnIdleDoesNotHold) {
  x.OnIdle = nullptr;
  x.Pause();
  EXPECT_TRUE(x.Run());
  EXPECT_EQ(x.DebugMode, dmPaused);
  EXPECT_EQ(GlobalInt(x, gTrace), 123);
}

TEST_F(DebugExecTest, StopFromOnIdleEndsLoaded) {
  x.Pause();
  idleScript = {
      [](TSeDebugExec* X) { X->SetModeStepInto(); },
      [](TSeDebugExec* X) { X->Stop(); },  // at P1, with a frame on the stack
  };
  EXPECT_TRUE(x.Run());
  EXPECT_EQ(paused, (std::vector<std::uint32_t>{1, 10}));
  EXPECT_EQ(x.GetStatus(), isLoaded);
  EXPECT_EQ(x.DebugMode, dmRun);
  EXPECT_EQ(x.Stack().Count(), 0);
  EXPECT_EQ(GlobalInt(x, gTrace), 0);
}

// Inside P: parameter 0 is the result, parameter 1 the argument, local 0 L.
TEST_F(DebugExecTest, VariablesOfTheRunningProcedure) {
  x.Pause();
  idleScript = {
      [](TSeDebugExec* X) { X->SetModeStepInto(); },
      [this](TSeDebugExec* X) {
        EXPECT_EQ(X->CurrentProcIndex(), static_cast<std::int32_t>(p));
        ASSERT_NE(X->CurrentParamNames(), nullptr);
        EXPECT_EQ(X->CurrentParamNames()->GetItem(1), "A");
        EXPECT_EQ(X->CurrentVarNames()->GetItem(0), "L");
        ASSERT_NE(X->GetProcParam(1), nullptr);
        EXPECT_EQ(SeValueToText(X->GetProcParam(1)), "7");
        EXPECT_EQ(X->GetProcParam(0)->Type->BaseType, btS32);
        EXPECT_EQ(X->GetProcVar(0), nullptr);  // L is pushed by the first instruction
        EXPECT_EQ(X->GetProcParam(5), nullptr);
        EXPECT_EQ(X->GetGlobalVar(0), Global(*X, gTrace));
        EXPECT_EQ(X->GetGlobalVar(1), nullptr);
        X->SetModeStepOver();
      },
      [](TSeDebugExec* X) {
        ASSERT_NE(X->GetProcVar(0), nullptr);
        EXPECT_EQ(X->GetProcVar(0)->Type->BaseType, btS32);
        X->SetModeRun();
      },
  };
  EXPECT_TRUE(x.Run());
  EXPECT_EQ(paused.size(), 3u);
}

TEST_F(DebugExecTest, WithoutDebugInformationPositionsAreZero) {
  x.ClearDebugInfo();
  x.CurrentRow = 99;
  EXPECT_TRUE(x.Run());
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(x.CurrentRow, 0u);
  EXPECT_EQ(x.CurrentSourcePos, 0u);
  // Disabled debugging leaves the position alone.
  x.LoadDebugInfo(d.Bytes);
  x.DebugEnabled = false;
  x.CurrentRow = 99;
  EXPECT_TRUE(x.Run());
  EXPECT_EQ(x.CurrentRow, 99u);
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace ny::test
