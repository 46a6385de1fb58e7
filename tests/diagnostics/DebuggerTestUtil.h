// The fixture of the debugger window's tests: the units it needs, fakes
// for the screen, the keys and the dialogs, and a hand that meets every
// stop from a timer, as a user would.
#pragma once

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/nyQtLinks.h"
#include "common/nyCommonWait.h"
#include "desktop/frames/nyForms.h"
#include "desktop/text/nySynEditFrames.h"
#include "diagnostics/nyDebuggers.h"
#include "documents/nyDocuments.h"
#include "platform/ui/Actions.h"
#include "platform/ui/QtLoop.h"
#include "platform/ui/UiFakes.h"
#include "scripting/nyModules.h"
#include "scripting/nySeScripts.h"

namespace ny::test {

inline void Settle() {
  for (int i = 0; i < 100 && DeferredFreeList() && DeferredFreeList()->Count() > 0; ++i) nyFreeDeferred();
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// Rows:            1             2                     3
inline const char* kLoop =
    "program Loops;\nvar Total: Integer;\nprocedure Sum;\n"
    // 4              5        6                      7
    "var I: Integer;\nbegin\n  for I := 1 to 3 do\n    Total := Total + I;\n"
    // 8     9        10      11
    "end;\nbegin\n  Sum;\nend.";

struct DebuggerTest : ::testing::Test {
  DebuggerTest() {
    InitCommonWait();
    InitForms();
    RegisterNyClasses({&TNyDocument::StaticClassInfo()});
    InitSeScripts();
    InitModules();
    BindQtLinks();
    Owner = new TComponent(nullptr);
    // Every stop is met by the test's hand, from a timer, like a user's.
    Hand.setInterval(5);
    QObject::connect(&Hand, &QTimer::timeout, [this] {
      for (int i = 0; i < DebuggerCount(); ++i) {
        TNyDebuggerForm* f = GetDebugger(i);
        if (f->IsModal() && AtStop) {
          ++Stops;
          AtStop(f);
          return;
        }
      }
    });
    Hand.start();
  }
  ~DebuggerTest() override {
    Hand.stop();
    TObject::Free(Owner);
    Settle();
    EXPECT_EQ(DebuggerCount(), 0);
    UnbindQtLinks();
    DoneDebuggers();
    DoneModules();
    DoneSeScripts();
    DoneForms();
    DoneCommonWait();
    EXPECT_EQ(Dialogs.problems(), "");
  }
  TNySeScript* NewScript(const std::string& Source) {
    auto* s = static_cast<TNySeScript*>(nyNewScript(Owner));
    s->SetSource(Source);
    return s;
  }
  // The script's window, attached by Debug := True, with a breakpoint on
  // Row set by the caret and F5.
  TNyDebuggerForm* Attach(TNyScript* S, int Row) {
    S->SetDebug(true);
    TNyDebuggerForm* f = FindDebugger(S);
    EXPECT_NE(f, nullptr);
    if (!f) return nullptr;
    if (Row > 0) {
      f->NySynEditFrame->SetCaretXY({1, Row});
      EXPECT_TRUE(f->DebuggerBreakpointAction->Execute());
      EXPECT_TRUE(S->IsBreakpoint(Row));
    }
    return f;
  }

  FakeScreen Screen;
  FakeInputState Keys;
  ScriptedDialogs Dialogs;
  ScopedUiServices Services{UiServices{&Screen, &Keys, &Dialogs, nullptr, nullptr}};
  QtLoop Loop;
  TComponent* Owner = nullptr;
  QTimer Hand;
  int Stops = 0;
  std::function<void(TNyDebuggerForm*)> AtStop;
};

}  // namespace ny::test
