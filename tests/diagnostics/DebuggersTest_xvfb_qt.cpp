// The debugger window on a real X server (Xvfb): stopped on a breakpoint,
// it is found by its caption and grabbed (NY_SCREENSHOT_DIR keeps the
// picture); its "Použít" replaces the script's source.
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>
#include <QToolBar>

#include <string>

#include "tests/diagnostics/DebuggerTestUtil.h"
#include "desktop/dialogs/nyDlgs.h"
#include "platform/ui/QtActions.h"
#include "tests/support/XvfbShot.h"

namespace ny::test {
namespace {

using DebuggerOnX = DebuggerTest;

TEST_F(DebuggerOnX, TheWindowStoppedOnABreakpointIsOnTheScreen) {
  TNySeScript* s = NewScript(kLoop);
  s->SetDebug(true);
  TNyDebuggerForm* f = FindDebugger(s);
  ASSERT_NE(f, nullptr);
  s->SetBreakpoint(7, true);
  f->OnScriptMessage(s, {5, 7}, smkTrace, "Sum begins");
  bool grabbed = false;
  AtStop = [&](TNyDebuggerForm* F) {
    if (QTest::qWaitForWindowExposed(F->Widget())) {
      for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        QTest::qWait(10);
      }
      const std::string id = XvfbFindWindow("Script: program Loops");
      EXPECT_FALSE(id.empty()) << "no window titled Script: program Loops";
      if (!id.empty()) {
        XvfbShot shot;
        XvfbGrab(id, "script-debugger", shot);
        EXPECT_FALSE(shot.Image.isNull()) << shot.Path;
        EXPECT_GE(shot.Image.width(), 400);
        EXPECT_TRUE(ManyColours(shot.Image));
        grabbed = true;
      }
    }
    // One stop is enough: the breakpoint goes, the script runs on.
    s->SetBreakpoint(7, false);
    F->DebuggerRunAction->Execute();
  };
  s->RunToEnd();
  EXPECT_EQ(Stops, 1);
  EXPECT_TRUE(grabbed);
}

// "Použít" clicked on the window's tool bar: the edited source replaces the
// module's script, its main block runs again and the exported handlers
// answer (from the new main block's state); a source that does not compile
// is refused with the compiler's message, and the handlers go on answering
// from what the script had.
TEST_F(DebuggerOnX, PouzitLeavesTheModulesHandlersAnsweringOrIsRefusedWithTheReason) {
  auto* m = new TNyModule(Owner);
  m->SetScriptSource("program M;\nvar Base: Integer;\nfunction Answer: Integer; export;\nbegin\n"
                     "  Result := Base + 1;\nend;\nbegin\n  Base := 10;\nend.");
  m->RunScript(true);
  auto answer = [m] {
    TNyVariant r = TNyVariant::OfInt(-1);
    m->ExecuteInChain("Answer", TNyVariant::OfInt(-1), r, {});
    return r.Int;
  };
  ASSERT_EQ(answer(), 11);
  TNyDebuggerForm* f = GetScriptDebugger(m->Script());
  ASSERT_NE(f, nullptr);
  f->ShowNonModal();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f->Widget()));
  QPlainTextEdit* editor = f->NySynEditFrame->Editor();
  // The user's edit: the main block sets another value.
  auto edit = [&](const char* From, const char* To) {
    QTextCursor c = editor->document()->find(QString::fromUtf8(From));
    ASSERT_FALSE(c.isNull()) << From;
    editor->setTextCursor(c);
    QTest::keyClicks(editor, QString::fromUtf8(To));
  };
  QWidget* apply = f->ToolBar1->widgetForAction(QtActionOf(f->DebuggerApplyAction));
  ASSERT_NE(apply, nullptr);

  edit("10", "20");
  f->UpdateActions();
  ASSERT_TRUE(apply->isEnabled());
  QTest::mouseClick(apply, Qt::LeftButton);
  EXPECT_FALSE(f->NotApplied());
  EXPECT_EQ(answer(), 21);

  // A source that does not compile: refused, the reason in the list, the
  // caret on the fault.
  const int messages = f->MessageMemo->count();
  edit("Base + 1", "Base +");
  f->UpdateActions();
  QTest::mouseClick(apply, Qt::LeftButton);
  EXPECT_TRUE(f->NotApplied());
  EXPECT_EQ(answer(), 21);
  ASSERT_GT(f->MessageMemo->count(), messages);
  const std::string reason = f->MessageMemo->item(f->MessageMemo->count() - 1)->text().toStdString();
  EXPECT_NE(reason.find("Cannot compile"), std::string::npos) << reason;
  EXPECT_EQ(f->NySynEditFrame->GetCaretXY().Y, 5) << reason;
  // No second window was made for the trial.
  EXPECT_EQ(DebuggerCount(), 1);
  DialogAnswer yes;
  yes.Result = dbYes;
  Dialogs.expect(DialogKind::Message, "Text skriptu byl", yes);
  f->Widget()->close();
}

}  // namespace
}  // namespace ny::test
