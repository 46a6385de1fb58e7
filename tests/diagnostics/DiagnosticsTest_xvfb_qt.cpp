// The trace window and the error dialog on a real X server (Xvfb): each is
// found by its caption and grabbed; NY_SCREENSHOT_DIR keeps the pictures.
#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>

#include <string>

#include "common/nyCommonErrors.h"
#include "common/nyCommonTrace.h"
#include "platform/text/Cp1250.h"
#include "tests/diagnostics/DiagnosticsQtTestUtil.h"
#include "tests/support/XvfbShot.h"

namespace ny::test {
namespace {

void Settle() {
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    QTest::qWait(10);
  }
}

using DiagnosticsOnX = DiagnosticsWidgetTest;

TEST_F(DiagnosticsOnX, TheTraceWindowWithLinesAndTheErrorDialogAreOnTheScreen) {
  FlushTraceFile();  // no trace file: the window alone shows the lines
  nyShowTraceAt("[100,100,700,420]");
  TTraceFrame* trace = GetTraceFrame();
  ASSERT_NE(trace, nullptr);
  nyTrace("+Loading desktop.xml");
  nyTrace(Utf8ToCp1250("Připojení k serveru localhost:3050"));
  nyTrace(Utf8ToCp1250("Načteno 12 pohledů"));
  nyTrace("-Loading desktop.xml");
  trace->MarkAction()->trigger();
  nyTrace("Idle");
  FlushTraceFile();
  Settle();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(trace->Widget()));
  {
    const std::string id = XvfbFindWindow("Trasovací okno");
    ASSERT_FALSE(id.empty()) << "no window titled Trasovací okno";
    XvfbShot shot;
    XvfbGrab(id, "trace-window", shot);
    ASSERT_FALSE(shot.Image.isNull()) << shot.Path;
    EXPECT_GE(shot.Image.width(), 300);
    EXPECT_TRUE(ManyColours(shot.Image));
  }

  NyException e(Utf8ToCp1250("Dokument nelze uložit"));
  e.AddLevel("EConvertError", Utf8ToCp1250("'abc' není platné celé číslo"));
  e.AddLevel("EFOpenError", Utf8ToCp1250("Soubor <data.xml> nelze otevřít"));
  bool grabbed = false;
  QTimer::singleShot(0, [&] {
    TNyErrorForm* f = CurrentErrorForm();
    ASSERT_NE(f, nullptr);
    auto* dialog = static_cast<QDialog*>(f->Widget());
    if (QTest::qWaitForWindowExposed(dialog)) {
      Settle();
      const std::string id = XvfbFindWindow("raZorure");
      EXPECT_FALSE(id.empty()) << "no window titled raZorure";
      if (!id.empty()) {
        XvfbShot shot;
        XvfbGrab(id, "error-dialog", shot);
        EXPECT_FALSE(shot.Image.isNull()) << shot.Path;
        EXPECT_GE(shot.Image.width(), 700);
        EXPECT_TRUE(ManyColours(shot.Image));
        grabbed = true;
      }
    }
    dialog->done(kErrorFormOk);
  });
  ShowErrorForm(std::make_exception_ptr(e));
  EXPECT_TRUE(grabbed);
  CloseFrame(trace);
}

}  // namespace
}  // namespace ny::test
