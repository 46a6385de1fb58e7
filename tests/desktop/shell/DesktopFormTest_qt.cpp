// The desktop window over a recording desktop document: the start-up road's
// steps and failures, the idle pass and its re-entry guard, the pending
// command, and the close protocol.
#include <QMainWindow>
#include <QProcess>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/nyCommonSwitches.h"
#include "common/nyCommonSystem.h"
#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "desktop/frames/nyDesktopPeers.h"
#include "desktop/shell/nyDdeServers.h"
#include "desktop/shell/nyDesktopActions.h"
#include "desktop/shell/nyDesktops.h"
#include "documents/nyImages.h"
#include "documents/nyInternalWs.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/UiFakes.h"
#include "tests/desktop/DesktopTestUtil.h"

namespace ny {
namespace {

// The text that wraps every start-up failure.
const std::string kFatal = Utf8ToCp1250("Chyba při spouštění - program bude ukončen!");

class DesktopFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nyKeepStartingFolder();
    InitCommonWait();
    InitImages();
    test::Calls().clear();
    SetHook(&NyHooks::TraceOutputHook, TNyTraceProc([this](const std::string& Text, int Level) {
              Traces.push_back((Level > 0 ? "+" : Level < 0 ? "-" : "") + Text);
            }));
    services.Dialogs = &Dialogs;
    services.Input = &Input;
    scope = std::make_unique<ScopedUiServices>(services);
    DesktopPeers().FlushTrace = [this] { ++Flushes; };
    DesktopPeers().ProcessPackets = [this] {
      ++Packets;
      if (OnPackets) OnPackets();
    };
    DesktopPeers().DefaultLogout = [this] { Calls.push_back("Logout"); };
  }
  void TearDown() override {
    DesktopPeers() = TNyDesktopPeers();
    scope.reset();
    SetHook(&NyHooks::TraceOutputHook, TNyTraceProc());
    StopInternalWs();
    DoneImages();
    DoneCommonWait();
    nyParseCommandLine({"razorure"}, "/");
  }

  // A document seam that records each call; Answers decides each handler.
  TNyDesktopDocumentSeam Seam() {
    TNyDesktopDocumentSeam s;
    s.Load = [this](const std::string& URL) {
      Calls.push_back("Load " + URL);
      return Loadable.empty() || URL == Loadable;
    };
    s.Execute = [this](const std::string& Name, bool Default, const std::string* Command) {
      Calls.push_back(Name + (Command ? " " + *Command : ""));
      if (Name == "On_Form_Open" && OnOpen) OnOpen();
      if (Name == "On_Dde_Message" && OnCommand) OnCommand(*Command);
      if (Name == "On_CloseQuery") return CloseAnswer;
      if (Name == "On_Form_Open") return OpenAnswer;
      return Default;
    };
    s.Clear = [this] { Calls.push_back("Clear"); };
    return s;
  }

  int Run(std::vector<std::string> Args) {
    Args.insert(Args.begin(), "razorure");
    nyParseCommandLine(Args, "/");
    QtLoop loop;
    SetMainEventLoop(&loop);
    const int code = nyDesktopFormRun(loop, Seam());
    SetMainEventLoop(nullptr);
    return code;
  }

  static QMainWindow* Window() {
    return MainForm() ? qobject_cast<QMainWindow*>(MainForm()->Widget()) : nullptr;
  }
  // Closes the window as its close button does, once the loop is idle.
  static void CloseLater() {
    QTimer::singleShot(0, qApp, [] {
      if (Window()) Window()->close();
    });
  }

  std::vector<std::string> Traces;
  std::vector<std::string> Calls;
  std::string Loadable;  // the one URL Load accepts; empty: every URL
  bool OpenAnswer = true;
  bool CloseAnswer = true;
  std::function<void()> OnOpen;
  std::function<void(const std::string&)> OnCommand;
  std::function<void()> OnPackets;
  int Flushes = 0;
  int Packets = 0;
  ScriptedDialogs Dialogs;
  FakeInputState Input;
  UiServices services;
  std::unique_ptr<ScopedUiServices> scope;
};

// Index of the first trace beginning with Text, -1 when none.
int TraceAt(const std::vector<std::string>& Traces, const std::string& Text) {
  for (std::size_t i = 0; i < Traces.size(); ++i)
    if (Traces[i].rfind(Text, 0) == 0) return static_cast<int>(i);
  return -1;
}

TEST_F(DesktopFormTest, StartsInOrderServesThePortAndClosesByItsProtocol) {
  int port = 0;
  OnOpen = [&] {
    port = nyInternalWsPort();
    EXPECT_NE(Window(), nullptr);
    EXPECT_FALSE(Window()->isVisible());  // made hidden: shown after the start
    EXPECT_EQ(FromQt(Window()->windowTitle()), "raZorure");
    CloseLater();
  };
  EXPECT_EQ(Run({}), 0);
  EXPECT_GE(port, 10900);
  EXPECT_LE(port, 10999);
  // Each step nested inside "Initializing desktop", in order.
  const std::vector<std::string> steps = {"+Initializing desktop", "+Running ", "+Running VevavoVazove",
                                          "-vevavovazove run " + std::to_string(port), "+Processing switches",
                                          "-switches processed", "+Finding desktop", "-desktop found",
                                          "+Running desktop", "-desktop ready", "-done ", "-desktop initialized"};
  int last = -1;
  for (const auto& s : steps) {
    const int at = TraceAt(Traces, s);
    EXPECT_GT(at, last) << s;
    last = at;
  }
  // The packaged candidate (nothing lies beside the test program), the
  // opening, then the close query, the logout and the script's end.
  const std::vector<std::string> expected = {"Load file:self.exe!desktop.xml", "On_Form_Open", "On_CloseQuery",
                                             "Logout", "Clear"};
  EXPECT_EQ(Calls, expected);
  EXPECT_EQ(Window(), nullptr);
  EXPECT_EQ(Desktop(), nullptr);
  EXPECT_EQ(Hooks().DesktopProgressHook, nullptr);
  EXPECT_EQ(Dialogs.problems(), "");
}

TEST_F(DesktopFormTest, TheStatusTextGoesIntoTheOneBarsLastPanel) {
  OnOpen = [&] {
    ASSERT_NE(Window(), nullptr);
    ASSERT_NE(Desktop(), nullptr);
    ASSERT_NE(DesktopActions(), nullptr);
    // The built-in actions draw the desktop's own panel list.
    EXPECT_EQ(&DesktopActions()->StatusPanelList(), &Desktop()->StatusPanels());
    EXPECT_EQ(Window()->findChildren<QWidget*>("StatusBar1").size(), 1);
    ASSERT_TRUE(Hooks().DesktopProgressHook);
    Hooks().DesktopProgressHook("Hotovo", 40);
    EXPECT_EQ(Desktop()->StatusPanels().StatusText().Text, "Hotovo");
    EXPECT_EQ(Window()->statusBar()->currentMessage(), "");
    CloseLater();
  };
  EXPECT_EQ(Run({}), 0);
}

// A second instance whose command-socket name another instance serves
// starts without the socket and says so where the user sees it: the status
// bar, once the start-up has finished.
TEST_F(DesktopFormTest, ACommandSocketNameServedElsewhereIsSaidInTheStatusBar) {
  const std::string service = "nyform-" + std::to_string(QCoreApplication::applicationPid());
  std::string error;
  const std::string socket = DdeSocketPath(service, error);
  ASSERT_FALSE(socket.empty()) << error;
  QProcess other;
  other.start(NY_DDE_TEST_SERVER, {QString::fromStdString(service), QString::fromStdString(socket + ".out")});
  ASSERT_TRUE(other.waitForStarted(30000));
  for (int i = 0; i < 3000 && !std::filesystem::exists(socket); ++i) QTest::qWait(10);
  ASSERT_TRUE(std::filesystem::exists(socket));
  std::string status;
  OnOpen = [&] {
    QTimer::singleShot(0, qApp, [&] {
      if (Desktop()) status = Desktop()->StatusPanels().StatusText().Text;
      if (Window()) Window()->close();
    });
  };
  EXPECT_EQ(Run({"-@" + service}), 0);
  EXPECT_EQ(status, "DDE server not started: another instance serves " + service);
  EXPECT_EQ(DdeServerService(), "");
  nyDdeClientCall(service, "", "", "QUIT", false);
  if (!other.waitForFinished(30000)) other.kill();
  std::filesystem::remove(socket + ".out");
}

TEST_F(DesktopFormTest, AStartFailureShowsTheFatalErrorAndEndsTheProgram) {
  struct Case {
    std::vector<std::string> Args;
    std::string Loadable;
    bool OpenAnswer;
    std::string Inner;
  };
  const Case cases[] = {
      {{"-Dnowhere.xml"}, "file:x", true, "Cannot open desktop nowhere.xml"},
      {{}, "file:x", true, "No desktop file found"},
      {{}, "", false, "Cannot open desktop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Inner);
    ScriptedDialogs dialogs;
    dialogs.expect(DialogKind::Error, kFatal + "\n" + c.Inner, {});
    UiServices s = services;
    s.Dialogs = &dialogs;
    ScopedUiServices scoped(s);
    Loadable = c.Loadable;
    OpenAnswer = c.OpenAnswer;
    Calls.clear();
    EXPECT_EQ(Run(c.Args), 1);
    EXPECT_EQ(dialogs.problems(), "");
    EXPECT_EQ(dialogs.shown().size(), 1u);
    // The program ended without a close query.
    for (const auto& call : Calls) EXPECT_NE(call, "On_CloseQuery");
  }
}

TEST_F(DesktopFormTest, TheErrorPeerReplacesTheMessageBox) {
  std::string shown;
  DesktopPeers().ShowError = [&](std::exception_ptr E) {
    try {
      std::rethrow_exception(E);
    } catch (const std::exception& e) {
      shown = DesktopErrorText(e);
    }
  };
  Loadable = "file:x";
  EXPECT_EQ(Run({}), 1);
  // The candidates that were tried follow, each one that did not load.
  EXPECT_EQ(shown, kFatal + "\nNo desktop file found\nCannot open desktop file:self.exe!desktop.xml\n"
                            "Cannot open desktop file:self.nya!desktop.xml");
  EXPECT_TRUE(Dialogs.shown().empty());
}

TEST_F(DesktopFormTest, ARefusingFrameKeepsTheCloseQueryUncalledAndFalseKeepsTheWindow) {
  test::TestFrame* frame = nullptr;
  std::vector<bool> closedAfter;
  OnOpen = [&] {
    frame = new test::TestFrame(nullptr, "A");
    frame->MayClose = false;
    QTimer::singleShot(0, qApp, [&] {
      Window()->close();  // the frame refuses
      closedAfter.push_back(Window() != nullptr);
      frame->MayClose = true;
      CloseAnswer = false;
      Window()->close();  // the script refuses
      closedAfter.push_back(Window() != nullptr);
      CloseAnswer = true;
      Window()->close();
    });
  };
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(closedAfter, (std::vector<bool>{true, true}));
  const std::vector<std::string> expected = {"Load file:self.exe!desktop.xml", "On_Form_Open", "On_CloseQuery",
                                             "On_CloseQuery", "Logout", "Clear"};
  EXPECT_EQ(Calls, expected);
  // Every close asks the frame first; the last one closes it.
  EXPECT_EQ(test::Calls(), (std::vector<std::string>{"CanClose A app", "CanClose A app", "CanClose A app", "Closed A"}));
  TObject::Free(frame);
}

TEST_F(DesktopFormTest, NestedPassesOnlyFlushAndACommandArrivingInItsHandlerComesNextPass) {
  // A command whose handler runs a nested loop (as a modal dialog does)
  // and receives another command meanwhile.
  int packetsInNested = -1;
  int flushesBefore = 0;
  OnOpen = [] { DesktopPostCommand("  first \r\n"); };
  OnCommand = [&](const std::string& C) {
    if (C == "first") {
      DesktopPostCommand("second");
      const int packets = Packets;
      flushesBefore = Flushes;
      int spins = 0;
      MainEventLoop()->runModal([&] {
        QTimer::singleShot(1, qApp, [] {});
        return ++spins > 20;
      });
      packetsInNested = Packets - packets;
      EXPECT_GT(Flushes, flushesBefore);
    } else {
      CloseLater();
    }
  };
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(packetsInNested, 0);
  const std::vector<std::string> expected = {"Load file:self.exe!desktop.xml", "On_Form_Open",
                                             "On_Dde_Message first", "On_Dde_Message second", "On_CloseQuery",
                                             "Logout", "Clear"};
  EXPECT_EQ(Calls, expected);
}

TEST_F(DesktopFormTest, AModalWindowAfterTheStartIsCounted) {
  std::vector<int> counts;
  OnOpen = [&] {
    QTimer::singleShot(0, qApp, [&] {
      ModalHost::run([&] {
        counts.push_back(Desktop()->ModalCount);
        return 0;
      });
      counts.push_back(Desktop()->ModalCount);
      Window()->close();
    });
  };
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(counts, (std::vector<int>{1, 0}));
}

TEST_F(DesktopFormTest, AFailingLoginEndsTheProgramAfterOneTryWithTheLastValue) {
  std::vector<std::string> logins;
  DesktopPeers().DefaultLogin = [&](const std::string& List) {
    logins.push_back(List);
    return false;
  };
  EXPECT_EQ(Run({"-Fone", "-Ftwo"}), 0);
  EXPECT_EQ(logins, (std::vector<std::string>{"two"}));
  // No desktop was looked for.
  EXPECT_EQ(Calls, (std::vector<std::string>{"Clear"}));
  // Without the login peer the login counts as cancelled too.
  DesktopPeers().DefaultLogin = nullptr;
  Calls.clear();
  EXPECT_EQ(Run({"-Fone"}), 0);
  EXPECT_EQ(Calls, (std::vector<std::string>{"Clear"}));
}

}  // namespace
}  // namespace ny
