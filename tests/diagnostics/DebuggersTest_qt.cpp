// The script debugger window on real scripts: stops in a nested modal loop
// (run, step, close box), the execution line, messages, animation on the
// manual clock, the variable views and watches, the profile, editing with
// the close question, saving, the shortcuts and the hooks.
#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/nyCommonFiles.h"
#include "common/nyCommonWait.h"
#include "desktop/dialogs/nyDlgs.h"
#include "desktop/frames/nyForms.h"
#include "desktop/text/nySynEditFrames.h"
#include "diagnostics/nyDebuggers.h"
#include "documents/nyDocuments.h"
#include "platform/core/Clock.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/Actions.h"
#include "platform/ui/QtLoop.h"
#include "platform/ui/UiFakes.h"
#include "scripting/nyModules.h"
#include "scripting/nySeScripts.h"
#include "tests/diagnostics/DebuggerTestUtil.h"
#include "tests/support/TestFiles.h"

namespace ny::test {
namespace {

using Debuggers = DebuggerTest;

namespace fs = std::filesystem;

bool Contains(const std::vector<std::string>& Lines, const std::string& S) {
  for (const auto& l : Lines)
    if (l == S) return true;
  return false;
}

TEST_F(Debuggers, ABreakpointInALoopStopsEveryPassModallyOnItsRow) {
  TNySeScript* s = NewScript(kLoop);
  TNyDebuggerForm* f = Attach(s, 7);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Caption(), "Script: program Loops");
  EXPECT_EQ(DebuggerCount(), 1);
  std::vector<std::string> locals;
  AtStop = [&](TNyDebuggerForm* F) {
    EXPECT_EQ(F->Widget()->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(F->Widget()->isVisible());
    EXPECT_GE(ModalHost::count(), 1);
    // The row is the execution line: maroon with white text.
    EXPECT_EQ(F->NySynEditFrame->GetExecutionLine(), 7);
    EXPECT_EQ(F->NySynEditFrame->GetCaretXY().Y, 7);
    std::uint32_t colour = 0;
    bool white = false;
    EXPECT_TRUE(F->NySynEditFrame->LineBackground(7, colour, white));
    EXPECT_EQ(colour, kExecutionLineColor);
    EXPECT_TRUE(white);
    EXPECT_TRUE(F->DebuggerRunAction->GetEnabled());
    EXPECT_FALSE(F->DebuggerHideAction->GetEnabled());
    F->SelectTab(1);
    for (const auto& l : F->ShowLines())
      if (l.rfind("I=", 0) == 0) locals.push_back(l);
    // F9, as the key would.
    EXPECT_TRUE(F->DebuggerRunAction->Execute());
  };
  s->RunToEnd();
  EXPECT_EQ(Stops, 3);
  EXPECT_EQ(locals, (std::vector<std::string>{"I=1", "I=2", "I=3"}));
  EXPECT_FALSE(f->IsModal());
  EXPECT_FALSE(f->Widget()->isVisible());
  EXPECT_FALSE(f->DebuggerRunAction->GetEnabled());

  // The close box answers 0 as well: the script runs on to the next pass.
  Stops = 0;
  AtStop = [&](TNyDebuggerForm* F) { F->Widget()->close(); };
  s->Reset();
  s->RunToEnd();
  EXPECT_EQ(Stops, 3);
  EXPECT_EQ(FindDebugger(s), f);  // a modal window is only hidden
}

TEST_F(Debuggers, StepGoesToTheNextStatementAndTheLineAndCaretFollow) {
  TNySeScript* s = NewScript(kLoop);
  TNyDebuggerForm* f = Attach(s, 10);
  ASSERT_NE(f, nullptr);
  std::vector<int> lines, carets;
  AtStop = [&](TNyDebuggerForm* F) {
    lines.push_back(F->NySynEditFrame->GetExecutionLine());
    carets.push_back(F->NySynEditFrame->GetCaretXY().Y);
    if (lines.size() < 3) EXPECT_TRUE(F->DebuggerStepIntoAction->Execute());
    else EXPECT_TRUE(F->DebuggerRunAction->Execute());
  };
  s->RunToEnd();
  // Row 10 calls Sum: the step enters it at the loop (6), then the body (7).
  EXPECT_EQ(lines, (std::vector<int>{10, 6, 7}));
  EXPECT_EQ(carets, lines);
}

TEST_F(Debuggers, AStopInsideAStopNests) {
  TNySeScript* a = NewScript(kLoop);
  TNySeScript* b = NewScript("program Inner;\nvar X: Integer;\nfunction Go(N: Integer): Integer; export;\n"
                             "begin\n  Result := N * 2;\nend;\nbegin\nend.");
  b->RunToEnd();
  TNyDebuggerForm* fa = Attach(a, 10);
  TNyDebuggerForm* fb = Attach(b, 5);
  ASSERT_TRUE(fa && fb);
  std::vector<int> depths;
  TNyVariant r = TNyVariant::OfInt(0);
  AtStop = [&](TNyDebuggerForm* F) {
    depths.push_back(ModalHost::count());
    if (F == fa && !fb->IsModal()) {
      // While A is stopped, a timer of the program calls into B, which
      // stops in a loop of its own; A stays stopped meanwhile.
      // (A timer does not fire again while its own slot runs: a second
      // hand meets B's stop.)
      QTimer inner;
      inner.setInterval(5);
      QObject::connect(&inner, &QTimer::timeout, [&] {
        if (!fb->IsModal()) return;
        depths.push_back(ModalHost::count());
        EXPECT_TRUE(fb->DebuggerRunAction->Execute());
      });
      inner.start();
      const TNyVariant args[] = {TNyVariant::OfInt(21)};
      b->CallFunction("Go", r, args);
      EXPECT_TRUE(fa->IsModal());
      EXPECT_TRUE(F->DebuggerRunAction->Execute());
    } else {
      EXPECT_TRUE(F->DebuggerRunAction->Execute());
    }
  };
  a->RunToEnd();
  EXPECT_EQ(depths, (std::vector<int>{1, 2}));
  EXPECT_EQ(r.Int, 42);
}

TEST_F(Debuggers, MessagesKeepTheirPlaceAndSelectingOneMovesTheCaret) {
  TNySeScript* s = NewScript(kLoop);
  TNyDebuggerForm* f = GetScriptDebugger(s);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(GetScriptDebugger(s), f);
  f->OnScriptMessage(s, {7, 3}, smkTrace, "hello");
  ASSERT_EQ(f->MessageCount(), 1);
  EXPECT_EQ(f->MessageText(0), "Trace: hello");
  EXPECT_EQ(f->MessagePos(0), 3u * 65536 + 7);
  f->OnScriptMessage(s, {2, 5}, smkCompiler, "Unknown identifier");
  EXPECT_EQ(f->MessageText(1), "Compiler: Unknown identifier");
  EXPECT_EQ(f->NySynEditFrame->GetExecutionLine(), 5);  // a compiler message moves there
  f->OnScriptMessage(s, {0, 6}, smkRuntimeError, "Division by zero");
  EXPECT_EQ(f->MessageText(2), "Error: Division by zero");
  EXPECT_EQ(f->SelectedMessage(), 2);

  f->SelectMessage(0);
  EXPECT_EQ(f->NySynEditFrame->GetCaretXY(), (TNyCaretXY{7, 3}));
  EXPECT_EQ(f->NySynEditFrame->GetExecutionLine(), 3);
  f->UpdateActions();
  EXPECT_FALSE(f->PriorMessageAction->GetEnabled());
  EXPECT_TRUE(f->NextMessageAction->Execute());
  EXPECT_EQ(f->SelectedMessage(), 1);
  EXPECT_TRUE(f->PriorMessageAction->Execute());
  EXPECT_EQ(f->SelectedMessage(), 0);

  // A trace step with empty text adds no line; with Animate on it moves
  // the execution line.
  f->OnScriptMessage(s, {1, 9}, smkTrace, "");
  EXPECT_EQ(f->MessageCount(), 3);
  EXPECT_EQ(f->NySynEditFrame->GetExecutionLine(), 3);
  EXPECT_TRUE(f->DebuggerAnimateAction->Execute());
  f->OnScriptMessage(s, {1, 9}, smkTrace, "");
  EXPECT_EQ(f->MessageCount(), 3);
  EXPECT_EQ(f->NySynEditFrame->GetExecutionLine(), 9);

  EXPECT_TRUE(f->ClearMessagesAction->Execute());
  EXPECT_EQ(f->MessageCount(), 0);
  EXPECT_FALSE(f->ClearMessagesAction->GetEnabled());

  // Positions beyond 16 bits are clamped, never spilled into the line.
  EXPECT_EQ(DebuggerPackPos(70000, -1), 0xFFFF0000u);
  EXPECT_EQ(DebuggerPackPos(3, 70000), 3u * 65536 + 0xFFFF);
}

TEST_F(Debuggers, AnimatedStepsWaitOnTheClockByTheKeysHeld) {
  ManualClock clock;
  ScopedClock scoped(clock);
  TNySeScript* s = NewScript(kLoop);
  TNyDebuggerForm* f = GetScriptDebugger(s);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->DebuggerAnimateAction->Execute());
  EXPECT_TRUE(f->Animate());
  struct Case {
    bool Ctrl, Shift;
    std::int64_t Wait;
  } cases[] = {{true, true, 1000}, {true, false, 300}, {false, true, 100}, {false, false, 0}};
  for (const Case& c : cases) {
    Keys.release(InputKey::Control);
    Keys.release(InputKey::Shift);
    if (c.Ctrl) Keys.press(InputKey::Control);
    if (c.Shift) Keys.press(InputKey::Shift);
    const std::int64_t before = clock.now();
    f->OnScriptMessage(s, {1, 7}, smkTrace, "");
    f->OnScriptMessage(s, {1, 8}, smkTrace, "");
    EXPECT_EQ(clock.now() - before, 2 * c.Wait) << c.Ctrl << c.Shift;
  }
  // Without Animate a trace step never waits.
  Keys.press(InputKey::Control);
  EXPECT_TRUE(f->DebuggerAnimateAction->Execute());
  const std::int64_t before = clock.now();
  f->OnScriptMessage(s, {1, 7}, smkTrace, "");
  EXPECT_EQ(clock.now(), before);
}

TEST_F(Debuggers, ViewsShowTheTabsListAndWatchesComeAndGoByDoubleClicks) {
  TNySeScript* s = NewScript(kLoop);
  TNyDebuggerForm* f = GetScriptDebugger(s);
  ASSERT_NE(f, nullptr);
  s->RunToEnd();
  f->SelectTab(0);
  EXPECT_EQ(f->ViewFlags(), dvGlobals);
  ASSERT_TRUE(Contains(f->ShowLines(), "TOTAL=6")) << ::testing::PrintToString(f->ShowLines());
  int row = 0;
  for (const auto& l : f->ShowLines()) {
    if (l == "TOTAL=6") break;
    ++row;
  }
  f->ShowListDoubleClicked(row);
  f->ShowListDoubleClicked(row);  // a name is added once
  EXPECT_EQ(f->WatchNames(), (std::vector<std::string>{"TOTAL"}));
  EXPECT_EQ(f->WatchLines(), (std::vector<std::string>{"TOTAL=6"}));
  f->WatchValuesDoubleClicked(0);
  EXPECT_TRUE(f->WatchNames().empty());
  EXPECT_TRUE(f->WatchLines().empty());

  // The procedure tab lists Sum with its first row; a double click goes
  // there. The stack tab adds no watch.
  f->SelectTab(2);
  EXPECT_EQ(f->ViewFlags(), dvProcs);
  const auto procs = f->ShowLines();
  auto it = std::find(procs.begin(), procs.end(), "SUM");
  ASSERT_NE(it, procs.end());
  f->ShowListDoubleClicked(static_cast<int>(it - procs.begin()));
  EXPECT_EQ(f->NySynEditFrame->GetCaretXY().Y, 6);
  EXPECT_TRUE(f->WatchNames().empty());
  f->SelectTab(4);
  EXPECT_EQ(f->ViewFlags(), dvStack);
  if (f->ShowLines().size() > 0) f->ShowListDoubleClicked(0);
  EXPECT_TRUE(f->WatchNames().empty());
}

TEST_F(Debuggers, TheProfileFollowsItsFormulasAndAModuleRestartsIt) {
  // The plain rules first.
  EXPECT_EQ(DebuggerLinePercent({1.0, 3.0}, 4.0, 1), 50);
  EXPECT_EQ(DebuggerLinePercent({1e-12, 3.0}, 4.0, 1), 1);  // at least 1
  EXPECT_EQ(DebuggerLinePercent({1.0}, 4.0, 2), 0);
  EXPECT_EQ(DebuggerLinePercent({1.0}, 0.0, 1), 0);
  const double ms = 1.0 / (24 * 60 * 60 * 1000);
  EXPECT_EQ(DebuggerFormatMs(0.5 * ms), "0,500 ms");
  EXPECT_EQ(DebuggerFormatPercent(0, 4), "0,000 %");
  EXPECT_EQ(DebuggerFormatPercent(1, 4), "25,000 %");
  EXPECT_EQ(DebuggerProcTimesList({"fast", "None", "Slow", "alpha", "Zero"}, {0.5 * ms, 0, 2 * ms, 0.5 * ms}),
            (std::vector<std::string>{"Slow    2,000 ms", "alpha    0,500 ms", "fast    0,500 ms", "None", "Zero"}));

  auto* m = new TNyModule(Owner);
  m->SetScriptSource(kLoop);
  TNyScript* s = m->Script();
  ASSERT_NE(s, nullptr);
  TNyDebuggerForm* f = GetScriptDebugger(s);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->DebuggerProfilAction->Execute());
  EXPECT_TRUE(f->Profiling());
  EXPECT_TRUE(s->GetProfiled());
  EXPECT_TRUE(f->NySynEditFrame->GetProfiled());
  EXPECT_FALSE(f->ProfilePanel->isHidden());
  f->OnScriptProfile(s, 0, 1, 1.0);
  f->OnScriptProfile(s, 2, 2, 3.0);
  f->OnScriptProfile(s, -1, 0, 9.0);  // outside every procedure: no entry
  f->ProfileTick();
  EXPECT_EQ(f->TotalTime(), 4.0);
  EXPECT_EQ(f->ProcTimes().size(), 3u);
  int percent = 0;
  f->NySynEditFrame->OnLineProfile(f, 1, percent);
  EXPECT_EQ(percent, 50);
  f->NySynEditFrame->SetCaretXY({1, 5});  // a line without time
  f->RefreshProfileFigures();
  EXPECT_EQ(f->TimeText(), "0,000 ms");
  EXPECT_EQ(f->FactorText(), "0,000 %");

  // A real profiled run fills the lines it ran.
  s->RunToEnd();
  f->ProfileTick();
  ASSERT_GE(f->LineTimes().size(), 7u);
  EXPECT_GT(f->LineTimes()[6], 0.0);

  // The module's ProfileStart empties the figures; profiling stays on.
  m->ProfileStart();
  EXPECT_TRUE(f->LineTimes().empty());
  EXPECT_TRUE(f->ProcTimes().empty());
  EXPECT_EQ(f->TotalTime(), 0.001);
  EXPECT_TRUE(f->Profiling());
  EXPECT_TRUE(f->DebuggerProfilAction->Execute());
  EXPECT_FALSE(s->GetProfiled());
  EXPECT_TRUE(f->ProfilePanel->isHidden());

  // ProfileEnd shows the window modally.
  AtStop = [](TNyDebuggerForm* F) { F->Widget()->close(); };
  m->ProfileEnd();
  EXPECT_EQ(Stops, 1);
}

TEST_F(Debuggers, EditingAppliesSavesAndAsksBeforeClosing) {
  TempFolder dir;
  TNySeScript* s = NewScript(kLoop);
  TNyDebuggerForm* f = GetScriptDebugger(s);
  ASSERT_NE(f, nullptr);
  f->ShowNonModal();
  EXPECT_FALSE(f->Changed());
  f->UpdateActions();
  EXPECT_FALSE(f->DebuggerApplyAction->GetEnabled());
  QTextCursor c = f->NySynEditFrame->Editor()->textCursor();
  c.movePosition(QTextCursor::Start);
  f->NySynEditFrame->Editor()->setTextCursor(c);
  f->NySynEditFrame->Editor()->insertPlainText("// first\n");
  EXPECT_TRUE(f->Changed());
  EXPECT_TRUE(f->NotApplied());

  // Saving writes what was applied, not the editor's text.
  const std::string path = dir / "loops.nys";
  DialogAnswer save;
  save.Result = mrOk;
  save.Fields["filename.0"] = path;
  Dialogs.expect(DialogKind::SaveFile, "", save);
  EXPECT_TRUE(f->DebuggerSaveToFileAction->Execute());
  EXPECT_EQ(nyFileToString(path).find("// first"), std::string::npos);
  EXPECT_EQ(f->SaveFileName(), path);

  EXPECT_TRUE(f->DebuggerApplyAction->Execute());
  EXPECT_FALSE(f->NotApplied());
  EXPECT_EQ(s->GetSource().rfind("// first", 0), 0u);
  EXPECT_TRUE(f->Changed());  // "Použít" leaves it

  // Ctrl+S is the window's "Uložit...", not the editor frame's "Uložit".
  f->Widget()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(f->Widget()));
  f->NySynEditFrame->Editor()->setFocus();
  Dialogs.expect(DialogKind::SaveFile, "", save);
  QTest::keyClick(f->NySynEditFrame->Editor(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(nyFileToString(path).rfind("// first", 0), 0u);
  f->NySynEditFrame->Editor()->insertPlainText("x");
  // Ctrl+A is "Animovat"'s, even in the editor.
  QTest::keyClick(f->NySynEditFrame->Editor(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_TRUE(f->Animate());
  EXPECT_EQ(f->DebuggerApplyAction->GetShortCut(), 0);

  // The close question: No keeps the window, Yes closes and detaches it.
  DialogAnswer no, yes;
  no.Result = dbNo;
  yes.Result = dbYes;
  Dialogs.expect(DialogKind::Message, "Text skriptu byl", no);
  f->Widget()->close();
  Settle();
  EXPECT_EQ(FindDebugger(s), f);
  Dialogs.expect(DialogKind::Message, "Text skriptu byl", yes);
  f->Widget()->close();
  Settle();
  EXPECT_EQ(FindDebugger(s), nullptr);
  EXPECT_EQ(s->Debugger(), nullptr);
  EXPECT_FALSE(s->GetDebug());
  EXPECT_FALSE(static_cast<bool>(s->OnDebug));
  ASSERT_GE(Dialogs.shown().size(), 3u);
  EXPECT_EQ(Dialogs.shown()[2].Text, Utf8ToCp1250("Text skriptu byl změněn, opravdu skončit?"));
}

TEST_F(Debuggers, ApplyWaitsWhileTheScriptIsStopped) {
  TNySeScript* s = NewScript(kLoop);
  TNyDebuggerForm* f = Attach(s, 7);
  ASSERT_NE(f, nullptr);
  f->NySynEditFrame->Editor()->insertPlainText("// x\n");
  AtStop = [&](TNyDebuggerForm* F) {
    F->UpdateActions();
    EXPECT_FALSE(F->DebuggerApplyAction->GetEnabled());
    F->Apply();  // refused: the stop is inside the script's run
    EXPECT_TRUE(F->NotApplied());
    F->DebuggerRunAction->Execute();
  };
  s->RunToEnd();
  EXPECT_EQ(Stops, 3);
  f->UpdateActions();
  EXPECT_TRUE(f->DebuggerApplyAction->GetEnabled());
}

TEST_F(Debuggers, LaditOffDuringAStopRunsOnAndThenDetaches) {
  TNySeScript* s = NewScript(kLoop);
  TNyDebuggerForm* f = Attach(s, 7);
  ASSERT_NE(f, nullptr);
  AtStop = [](TNyDebuggerForm* F) { EXPECT_TRUE(F->DebuggerDebugAction->Execute()); };
  s->RunToEnd();
  EXPECT_EQ(Stops, 1);  // no window, no more stops
  Settle();
  EXPECT_EQ(FindDebugger(s), nullptr);
  EXPECT_EQ(s->Debugger(), nullptr);
}

TEST_F(Debuggers, TheHookOpensWindowsAndTheUnitListsThem) {
  TNySeScript* a = NewScript(kLoop);
  TNySeScript* b = NewScript("program B;\nbegin\nend.");
  ASSERT_TRUE(static_cast<bool>(QtLinks().ShowDebugger));
  ASSERT_TRUE(static_cast<bool>(QtLinks().RestartProfile));
  a->ConnectDebugger(true, false);
  b->SetDebug(true);
  EXPECT_EQ(DebuggerCount(), 2);
  EXPECT_EQ(GetDebugger(0), FindDebugger(a));
  EXPECT_EQ(GetDebugger(1), FindDebugger(b));
  EXPECT_EQ(GetDebugger(2), nullptr);
  EXPECT_TRUE(FindDebugger(a)->Widget()->isVisible());
  EXPECT_FALSE(FindDebugger(b)->Widget()->isVisible());
  ShowAllDebuggers();
  EXPECT_TRUE(FindDebugger(b)->Widget()->isVisible());
  // Another kind of debugger object gives no window.
  TNySeScript* c = NewScript("begin end.");
  c->SetDebugger(new TComponent(c));
  EXPECT_EQ(GetScriptDebugger(c), nullptr);
  EXPECT_EQ(GetScriptDebugger(nullptr), nullptr);
  // Freeing a script frees its window.
  TObject::Free(a);
  EXPECT_EQ(DebuggerCount(), 1);
  // Hide is the non-modal window's.
  TNyDebuggerForm* fb = FindDebugger(b);
  EXPECT_TRUE(fb->DebuggerHideAction->Execute());
  EXPECT_FALSE(fb->Widget()->isVisible());
}

}  // namespace
}  // namespace ny::test
