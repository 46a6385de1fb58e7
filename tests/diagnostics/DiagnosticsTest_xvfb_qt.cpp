// The trace window and the error dialog on a real X server (Xvfb): each is
// found by its caption and grabbed; NY_SCREENSHOT_DIR keeps the pictures.
// The trace window keeps its view at the left edge as long lines come.
#include <QApplication>
#include <QDialog>
#include <QPlainTextEdit>
#include <QScrollBar>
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

// Long lines do not carry the view sideways: the newest line is shown at
// the left edge, where the time stamps are; once the user has scrolled
// sideways, new lines leave the view where the user put it.
TEST_F(DiagnosticsOnX, NewLinesKeepTheTraceWindowAtTheLeftEdgeUnlessTheUserScrolled) {
  FlushTraceFile();
  nyShowTraceAt("[100,100,500,400]");
  TTraceFrame* trace = GetTraceFrame();
  ASSERT_NE(trace, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(trace->Widget()));
  QPlainTextEdit* area = trace->TextArea();
  QScrollBar* sideways = area->horizontalScrollBar();
  const std::string wide(400, 'x');
  for (int i = 0; i < 3; ++i) {
    nyTrace("line " + std::to_string(i) + " " + wide);
    FlushTraceFile();
    Settle();
    ASSERT_GT(sideways->maximum(), 0) << "the line is not wider than the window";
    EXPECT_EQ(sideways->value(), 0) << "after line " << i;
  }
  // The newest line is in sight.
  EXPECT_EQ(area->verticalScrollBar()->value(), area->verticalScrollBar()->maximum());

  // The user drags the bar to the middle: new lines keep it there.
  QTest::mouseClick(sideways, Qt::LeftButton, {}, QPoint(sideways->width() * 3 / 4, sideways->height() / 2));
  Settle();
  const int scrolled = sideways->value();
  ASSERT_GT(scrolled, 0);
  nyTrace("one more " + wide);
  FlushTraceFile();
  Settle();
  EXPECT_EQ(sideways->value(), scrolled);
  CloseFrame(trace);
}

}  // namespace
}  // namespace ny::test
