// The error dialog offscreen: its levels and messages, its buttons, the
// report through the viewer, and that neither reading the error nor an
// error during a report opens a second dialog or leaves it unable to open.
#include <QComboBox>
#include <QDialog>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/nyCommonErrors.h"
#include "common/nyCommonSystem.h"
#include "common/nyCommonWait.h"
#include "diagnostics/nyExeMaps.h"
#include "platform/core/Exceptions.h"
#include "platform/text/Cp1250.h"
#include "tests/diagnostics/DiagnosticsQtTestUtil.h"
#include "tools/nymap_lib.h"

namespace ny::test {
namespace {

// Builds the linker-map text of the running test program on first call only, from /proc/self/exe;
// the fixture hands it to the map reader so that reports can name this file's functions.
const std::string& OwnMap() {
  static const std::string map = NyMapText(std::filesystem::read_symlink("/proc/self/exe").string());
  return map;
}

// The wrapping message gets the highest level number and the last added level gets 1, as the first
// test shows: "3 - NyException", "2 - EConvertError", "1 - EFOpenError".
NyException ThreeLevels() {
  NyException e(Utf8ToCp1250("Nelze uložit dokument"));
  e.AddLevel("EConvertError", "'x' is not a valid integer value");
  e.AddLevel("EFOpenError", "Cannot open file <a.xml>");
  return e;
}

// noinline keeps this a frame of its own, so the report's position line can name
// ThrowThreeLevelsHere, as the report test checks.
[[gnu::noinline]] void ThrowThreeLevelsHere() {
  throw ThreeLevels();
}

// Answers the exception Throw raised, or null if Throw returned normally; a real throw, unlike
// make_exception_ptr, passes the watcher, which the watcher-count test relies on.
std::exception_ptr Caught(const std::function<void()>& Throw) {
  try {
    Throw();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Runs Act on the dialog once it is up (from inside its modal loop), then
// ends it with Result unless Act did.
void WhenShown(std::function<void(TNyErrorForm&)> Act, int Result = kErrorFormOk) {
  // A zero-delay single shot runs only once an event loop spins, here the modal loop of
  // ShowErrorForm, so WhenShown must be called before ShowErrorForm; a failed ASSERT returns from
  // this lambda only.
  QTimer::singleShot(0, [Act = std::move(Act), Result] {
    TNyErrorForm* f = CurrentErrorForm();
    ASSERT_NE(f, nullptr);
    Act(*f);
    // Act may have closed the dialog already, for example through the terminate button, or another
    // form may be current; done is then skipped.
    if (CurrentErrorForm() == f && f->Widget()->isVisible()) static_cast<QDialog*>(f->Widget())->done(Result);
  });
}

// Each test starts with the watcher running and its stacks cleared, so exceptions from earlier
// tests do not show up; the reader answers this program's own map.
struct ErrorForm : DiagnosticsWidgetTest {
  ErrorForm() {
    InitExeMaps();
    StartExceptWatcher();
    ClearExceptStacks();
    SetExeMapReader([] { return OwnMap(); });
    // Reports go into Viewed instead of a window; InViewer runs inside the viewer call, so a test
    // can raise or show another error while a report is active.
    SetErrorReportViewer([this](const std::string& Caption, const std::string& Text) {
      Viewed.push_back({Caption, Text});
      if (InViewer) InViewer();
    });
  }
  // The viewer and reader hooks are removed before DoneExeMaps, so no hook still points into this
  // fixture after it is destroyed.
  ~ErrorForm() override {
    SetErrorReportViewer(nullptr);
    SetExeMapReader(nullptr);
    DoneExeMaps();
  }
  struct View {
    std::string Caption, Text;
  };
  std::vector<View> Viewed;
  std::function<void()> InViewer;
};

TEST_F(ErrorForm, ListsTheLevelsOfANyExceptionAndShowsTheSelectedMessage) {
  TNyErrorForm form(nullptr, std::make_exception_ptr(ThreeLevels()), 46000.5, "raZorure");
  EXPECT_EQ(form.LevelTexts(),
            (std::vector<std::string>{"3 - NyException", "2 - EConvertError", "1 - EFOpenError"}));
  ASSERT_EQ(form.LevelBox()->count(), 3);
  EXPECT_EQ(form.LevelBox()->itemText(0).toStdString(), "3 - NyException");
  EXPECT_EQ(form.LevelBox()->currentIndex(), 0);
  // The causes show at once under the wrapping message, the deepest last.
  EXPECT_EQ(form.MessageText(), Utf8ToCp1250("Nelze uložit dokument\n'x' is not a valid integer value\n"
                                             "Cannot open file <a.xml>"));
  // A selected level shows its own message and every deeper one: index 2 shows only the deepest,
  // index 1 (below) shows two lines.
  form.LevelBox()->setCurrentIndex(2);
  EXPECT_EQ(form.MessageText(), "Cannot open file <a.xml>");
  // Markup-like text stays text.
  EXPECT_EQ(form.MessageLabel()->textFormat(), Qt::PlainText);
  // SelectLevel moves the combo box as well, and MessageText follows it.
  form.SelectLevel(1);
  EXPECT_EQ(form.LevelBox()->currentIndex(), 1);
  EXPECT_EQ(form.MessageText(), "'x' is not a valid integer value\nCannot open file <a.xml>");
  // Messages ignores the selection and joins all levels with CRLF, where the label joins them with
  // LF.
  EXPECT_EQ(form.Messages(), Utf8ToCp1250("Nelze uložit dokument\r\n'x' is not a valid integer value\r\n"
                                          "Cannot open file <a.xml>"));

  // The dialog itself: size, caption, buttons and their hints, the timer.
  EXPECT_EQ(form.Widget()->size(), QSize(740, 220));
  EXPECT_EQ(form.Caption(), "raZorure");
  EXPECT_TRUE(form.OkButton()->isDefault());
  EXPECT_EQ(form.TerminateButton()->text(), QString::fromUtf8("Ukončit"));
  EXPECT_EQ(form.TerminateButton()->toolTip(), QString::fromUtf8("Ukončit program"));
  EXPECT_EQ(form.ReportButton()->text(), QStringLiteral("Report"));
  EXPECT_EQ(form.ReportButton()->toolTip(), QString::fromUtf8("Vytvořit Email s potřebnými údaji"));
  EXPECT_EQ(form.MessageLabel()->toolTip(), QString::fromUtf8("Text chybového hlášení"));
  EXPECT_TRUE(form.MessageLabel()->wordWrap());
  EXPECT_EQ(form.FrontTimer()->interval(), 1000);
  EXPECT_TRUE(form.FrontTimer()->isActive());
  // The title bar offers no close button, so the dialog is left through its buttons.
  EXPECT_FALSE(form.Widget()->windowFlags() & Qt::WindowCloseButtonHint);
}

// A start that failed on a script error: the dialog shows at once where
// (file and line) and why, under the wrapping message.
TEST_F(ErrorForm, AStartUpErrorShowsItsScriptCauseAtOnce) {
  // The cause's CRLF comes out as LF in the message text below.
  const Exception cause("program Desktop(473/20) /desktop.xml(594):\r\nUnknown identifier 'X'");
  const NyException start =
      NyException::CreateWrapped(Utf8ToCp1250("Chyba při spouštění - program bude ukončen!"), &cause, true);
  TNyErrorForm form(nullptr, std::make_exception_ptr(start), 0, "raZorure");
  EXPECT_EQ(form.LevelBox()->currentIndex(), 0);
  EXPECT_EQ(form.MessageText(), Utf8ToCp1250("Chyba při spouštění - program bude ukončen!\n"
                                             "program Desktop(473/20) /desktop.xml(594):\n"
                                             "Unknown identifier 'X'"));
}

TEST_F(ErrorForm, OtherExceptionsShowOneEntryWithTheirClassName) {
  struct Case {
    std::exception_ptr E;
    std::string Level, Message;
  };
  // A non-Ny std exception is listed as "Exception"; a thrown value that is no std::exception,
  // such as 42, gets "Unknown exception"; EConvertError keeps its own class name.
  const std::vector<Case> cases = {
      {std::make_exception_ptr(EConvertError("bad number")), "EConvertError", "bad number"},
      {std::make_exception_ptr(std::runtime_error("<b>std</b>")), "Exception", "<b>std</b>"},
      {std::make_exception_ptr(42), "Exception", "Unknown exception"},
  };
  for (const Case& c : cases) {
    TNyErrorForm form(nullptr, c.E, 0, "raZorure");
    EXPECT_EQ(form.LevelTexts(), std::vector<std::string>{c.Level});
    EXPECT_EQ(form.MessageText(), c.Message);
    // The label holds exactly the message, so "<b>std</b>" appears as its characters and is not
    // rendered.
    EXPECT_EQ(form.MessageLabel()->text().toStdString(), c.Message);
  }
}

TEST_F(ErrorForm, ReadingTheErrorAddsNoWatcherEntryAndOkReturns) {
  std::exception_ptr e = Caught([] { throw ThreeLevels(); });
  // The throw in Caught already passed the watcher, so before is at least 1; showing the dialog
  // must leave this count unchanged.
  const std::size_t before = ExceptTitles().size();
  ASSERT_GE(before, 1u);
  bool shown = false;
  WhenShown([&](TNyErrorForm& f) {
    shown = true;
    EXPECT_TRUE(f.Widget()->isModal() || static_cast<QDialog*>(f.Widget())->isModal());
    EXPECT_EQ(f.LevelTexts().size(), 3u);
  });
  ShowErrorForm(e);
  EXPECT_TRUE(shown);
  EXPECT_EQ(ExceptTitles().size(), before) << "the dialog recorded an exception of its own";
  // Once ShowErrorForm returns, no form is current any more.
  EXPECT_EQ(CurrentErrorForm(), nullptr);
  EXPECT_FALSE(nyAppTerminateRequested());
  // An empty error shows nothing.
  ShowErrorForm(nullptr);
}

TEST_F(ErrorForm, TheReportHoldsTheMessagesAndNamesTheThrowingFunction) {
  std::exception_ptr e = Caught([] { ThrowThreeLevelsHere(); });
  // The click runs the fixture's viewer, which stores the report in Viewed; WhenShown then closes
  // the dialog with Ok.
  WhenShown([](TNyErrorForm& f) { f.ReportButton()->click(); });
  ShowErrorForm(e);
  ASSERT_EQ(Viewed.size(), 1u);
  EXPECT_EQ(Viewed[0].Caption, Utf8ToCp1250("Informace o chybě [raZorure]"));
  const std::string& r = Viewed[0].Text;
  // rfind at position 0 tests for a prefix.
  EXPECT_EQ(r.rfind("ERROR REPORT ", 0), 0u) << r.substr(0, 200);
  for (const char* m : {"Nelze ulo", "'x' is not a valid integer value", "Cannot open file <a.xml>"})
    EXPECT_NE(r.find(m), std::string::npos) << m;
  const std::size_t position = r.find("Position");
  ASSERT_NE(position, std::string::npos) << r;
  // The heading line ends at the first CRLF after "Position"; the position line runs from there to
  // the next CRLF, and must name this unit and the throwing function.
  const std::string line = r.substr(r.find("\r\n", position) + 2, r.find("\r\n", r.find("\r\n", position) + 2) -
                                                                       r.find("\r\n", position) - 2);
  EXPECT_NE(line.find("ErrorFormTest_qt("), std::string::npos) << line;
  EXPECT_NE(line.find("ThrowThreeLevelsHere"), std::string::npos) << line;
  EXPECT_FALSE(ErrorReportActive());
  EXPECT_EQ(nyWaitCursorCurrent(), TNyCursor::crDefault) << "the busy cursor is off again";
}

TEST_F(ErrorForm, WithoutARecordedAddressTheReportHasThePositionHeadingOnly) {
  // With address 0 nothing is recorded, so the heading is followed directly by CRLF and the next
  // section.
  WriteErrorReport(0, 16, "only", 46000.5);
  ASSERT_EQ(Viewed.size(), 1u);
  const std::string heading = std::string(10, '=') + "Position" + std::string(53, '=') + "\r\n";
  const std::size_t at = Viewed[0].Text.find(heading);
  ASSERT_NE(at, std::string::npos);
  // What follows the heading is the next section, not a position line.
  EXPECT_EQ(Viewed[0].Text.compare(at + heading.size(), 2, "\r\n"), 0) << Viewed[0].Text.substr(at, 200);
}

TEST_F(ErrorForm, AnErrorDuringTheReportOpensNoSecondDialogAndTheNextErrorShowsIt) {
  std::exception_ptr e = Caught([] { throw ThreeLevels(); });
  int dialogs = 0;
  // While the viewer is open, another error reaches the application.
  InViewer = [&] {
    EXPECT_TRUE(ErrorReportActive());
    ShowErrorForm(std::make_exception_ptr(Exception("second")));
  };
  WhenShown([&](TNyErrorForm& f) {
    ++dialogs;
    // Report is called directly rather than through the button, so an exception from the viewer
    // reaches the caller.
    f.Report();
  });
  ShowErrorForm(e);
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(Viewed.size(), 1u);
  EXPECT_FALSE(ErrorReportActive());

  // A viewer that raises leaves the flag cleared all the same.
  InViewer = [] { throw Exception("viewer failed"); };
  WhenShown([&](TNyErrorForm& f) {
    ++dialogs;
    EXPECT_THROW(f.Report(), Exception);
    // The active flag is cleared even though the viewer threw.
    EXPECT_FALSE(ErrorReportActive());
    f.ReportButton()->click();  // the button swallows it
  });
  ShowErrorForm(e);
  EXPECT_EQ(dialogs, 2);
  EXPECT_FALSE(ErrorReportActive());
  EXPECT_EQ(nyWaitCursorCurrent(), TNyCursor::crDefault);

  // The next error shows its dialog.
  InViewer = nullptr;
  WhenShown([&](TNyErrorForm&) { ++dialogs; });
  // After both reports the next error still opens its dialog, so the active flag did not stay set.
  ShowErrorForm(e);
  EXPECT_EQ(dialogs, 3);
}

TEST_F(ErrorForm, UkoncitTellsTheApplicationToTerminate) {
  std::exception_ptr e = Caught([] { throw Exception("fatal"); });
  WhenShown([](TNyErrorForm& f) { f.TerminateButton()->click(); });
  ShowErrorForm(e);
  EXPECT_TRUE(nyAppTerminateRequested());
}

TEST_F(ErrorForm, TheBuiltInViewerShowsTheReportReadOnlyAndModal) {
  QString title, text;
  bool readOnly = false, maximized = false;
  int modalCount = 0;
  // Queued before ViewReportText, which runs its own modal dialog; the lambda reads the active
  // modal widget and rejects it, which ends that call.
  QTimer::singleShot(0, [&] {
    QWidget* w = QApplication::activeModalWidget();
    ASSERT_NE(w, nullptr);
    title = w->windowTitle();
    maximized = w->windowState() & Qt::WindowMaximized;
    modalCount = ModalHost::count();
    if (auto* area = w->findChild<QPlainTextEdit*>()) {
      text = area->toPlainText();
      readOnly = area->isReadOnly();
    }
    static_cast<QDialog*>(w)->reject();
  });
  // Input in Cp1250 comes out as UTF-8 text, CRLF becomes LF, and "<tag>" stays plain text.
  ViewReportText(Utf8ToCp1250("Informace o chybě [raZorure]"), Utf8ToCp1250("ERROR REPORT řádek\r\n<tag>"));
  EXPECT_EQ(title, QString::fromUtf8("Informace o chybě [raZorure]"));
  EXPECT_EQ(text, QString::fromUtf8("ERROR REPORT řádek\n<tag>"));
  EXPECT_TRUE(readOnly);
  EXPECT_TRUE(maximized);
  EXPECT_EQ(modalCount, 1);
  // Exactly one modal host while the viewer is open, and none once it has returned.
  EXPECT_EQ(ModalHost::count(), 0);
}

TEST(ExceptionObject, ReadsTheThrownObjectInPlace) {
  // Null, an int and a std::string all give null: only a std::exception is answered.
  EXPECT_EQ(ExceptionObjectOf(nullptr), nullptr);
  EXPECT_EQ(ExceptionObjectOf(std::make_exception_ptr(7)), nullptr);
  EXPECT_EQ(ExceptionObjectOf(std::make_exception_ptr(std::string("s"))), nullptr);
  const std::exception_ptr range = std::make_exception_ptr(std::out_of_range("range"));
  const std::exception* x = ExceptionObjectOf(range);
  ASSERT_NE(x, nullptr);
  EXPECT_STREQ(x->what(), "range");
  // The object itself, as a catch by reference sees it.
  std::exception_ptr p = std::make_exception_ptr(ThreeLevels());
  const std::exception* seen = nullptr;
  try {
    std::rethrow_exception(p);
  } catch (const std::exception& c) {
    seen = &c;
  }
  // The address equals what a catch by reference sees, so the object is read in place, not copied.
  EXPECT_EQ(ExceptionObjectOf(p), seen);
  // The dynamic type survives, so the pointer can be cast back to NyException.
  EXPECT_NE(dynamic_cast<const NyException*>(ExceptionObjectOf(p)), nullptr);
}

}  // namespace
}  // namespace ny::test
