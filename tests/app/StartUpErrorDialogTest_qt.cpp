// Desktop documents that cannot start, through the program's own start-up
// (the units, the main block, the desktop window's first idle pass) up to
// the error dialog the loop's error handler shows: the dialog names the
// deepest cause at once under the wrapping message, with the levels
// between it and the wrapping one.
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/nyMainBlock.h"
#include "app/nyUnits.h"
#include "common/nyCommonSwitches.h"
#include "common/nyCommonSystem.h"
#include "desktop/frames/nyDesktopPeers.h"
#include "desktop/frames/nyForms.h"
#include "desktop/shell/nyDesktops.h"
#include "diagnostics/nyErrorForms.h"
#include "platform/loop/EventLoop.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtLoop.h"
#include "tests/support/TestFiles.h"

namespace ny {
namespace {

// Starts the program on the desktop document URL; the text of the error
// dialog's label as it opened ('' when none opened), which is then closed
// with OK; Code gets the program's exit code.
std::string StartUpDialogText(const std::string& URL, int& Code) {
  nyKeepStartingFolder();
  InitUnits();
  InitForms();
  InitErrorForms();
  DesktopPeers().ShowError = [](std::exception_ptr E) { ShowErrorForm(std::move(E)); };
  nyParseCommandLine({"razorure", "-D" + URL}, "/");
  std::string text;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&text] {
    if (TNyErrorForm* f = CurrentErrorForm(); f && text.empty()) {
      text = Cp1250ToUtf8(f->MessageText());
      f->OkButton()->click();
    }
  });
  poll.start();
  {
    QtLoop loop;
    SetMainEventLoop(&loop);
    MainFormHook() = [](EventLoop& L) { return nyDesktopFormRun(L); };
    Code = nyMainBlock(loop);
    MainFormHook() = nullptr;
    SetMainEventLoop(nullptr);
  }
  poll.stop();
  DesktopPeers().ShowError = nullptr;
  DoneErrorForms();
  DoneForms();
  nyParseCommandLine({"razorure"}, "/");
  DoneUnits();
  return text;
}

TEST(StartUpErrorDialog, ShowsTheDeepestCauseOfEachBrokenDocumentAtOnce) {
  test::TempFolder dir;
  test::WriteRaw(dir / "malformed.xml",
                 "<?xml version=\"1.0\"?>\n<desktop>\n  <toolbar>\n    <gadget id=\"a\">\n  </toolbar>\n</desktop>\n");
  test::WriteRaw(dir / "bad.pas", "uses NyStd;\nbegin\n  Foo := 1;\nend.\n");
  test::WriteRaw(dir / "compile.xml", "<desktop><script path=\"bad.pas\"/></desktop>\n");
  test::WriteRaw(dir / "missing.xml", "<desktop><script path=\"gone.pas\"/></desktop>\n");
  struct Case {
    std::string Document;
    // The label's lines, in this order (each a part of its line).
    std::vector<std::string> Lines;
  };
  const Case cases[] = {
      {"malformed.xml",
       {"Chyba při spouštění - program bude ukončen!", "Cannot open desktop file:" + (dir / "malformed.xml"),
        "Invalid XML document (line 5, column 13)", "Opening and ending tag mismatch: gadget line 4 and toolbar"}},
      {"compile.xml",
       {"Chyba při spouštění - program bude ukončen!", "Cannot open desktop file:" + (dir / "compile.xml"),
        "bad.pas", "Unknown identifier 'Foo'"}},
      {"missing.xml",
       {"Chyba při spouštění - program bude ukončen!", "Cannot open desktop file:" + (dir / "missing.xml"),
        "Cannot open file " + (dir / "gone.pas")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Document);
    int code = -1;
    const std::string text = StartUpDialogText("file:" + (dir / c.Document), code);
    EXPECT_EQ(code, 1);
    ASSERT_FALSE(text.empty()) << "no error dialog";
    std::size_t at = 0;
    for (const std::string& line : c.Lines) {
      const std::size_t next = text.find(line, at);
      EXPECT_NE(next, std::string::npos) << line << " in\n" << text;
      if (next != std::string::npos) at = next + line.size();
    }
  }
}

}  // namespace
}  // namespace ny
