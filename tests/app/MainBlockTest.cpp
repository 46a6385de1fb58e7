// The headless host: a desktop document from switch D runs its script, its
// timers and its completions until nyAppTerminate; an "On_Form_Open" that
// answers False, or a desktop that cannot be read, ends start-up with the
// fatal start-up error and exit code 1.
#include <gtest/gtest.h>

#include "app/nyMainBlock.h"
#include "app/nyUnits.h"
#include "common/nyCommonSwitches.h"
#include "comms/nyKurimos.h"
#include "diagnostics/nyTraceFrames.h"
#include "documents/nyLfs.h"
#include "documents/nyZipFiles.h"
#include "platform/core/Clock.h"
#include "platform/loop/HeadlessLoop.h"
#include "scripting/nyModules.h"
#include "tests/comms/KurimoPeer.h"
#include "tests/support/TestFiles.h"

namespace ny {
namespace {

const char* kDesktop =
    "<desktop><timers><timer id=\"t\"><interval>10</interval></timer></timers>"
    "<inlinescript><!--\nprogram D;\nuses NyModule, NyStd;\nvar N: Integer;\n"
    "function On_Form_Open: Boolean; export; begin Module('self').InitCompletion('c', 'Done', '', 0); "
    "Result := %s; end;\n"
    "function On_t_Tick: Boolean; export; begin N := N + 1; "
    "if N = 2 then Module('self').CloseCompletion('c', False, 'ok', ''); Result := True; end;\n"
    "procedure Done(Id: String; B: Boolean; C: TNyContext; X: TNyCompletion); export;\n"
    "begin nyTrace('done ' + Id + ' ' + X.ResultValue); nyAppTerminate; end;\n"
    "begin end.\n--></inlinescript></desktop>";

// Runs the main block with the switches Args; the exit code and what went to
// standard error.
std::pair<int, std::string> RunMain(const std::vector<std::string>& Args) {
  nyKeepStartingFolder();
  InitUnits();
  std::vector<std::string> line{"razorure"};
  line.insert(line.end(), Args.begin(), Args.end());
  nyParseCommandLine(line, "/");
  int code = -1;
  testing::internal::CaptureStderr();
  {
    HeadlessLoop loop;
    SetMainEventLoop(&loop);
    code = nyMainBlock(loop);
    EXPECT_TRUE(nyModuleList().empty());
    SetMainEventLoop(nullptr);
  }
  std::string err = testing::internal::GetCapturedStderr();
  nyParseCommandLine({"razorure"}, "/");
  DoneUnits();
  return {code, err};
}

// Runs the main block on a desktop document read from DesktopUrl.
std::pair<int, std::string> RunDesktop(const std::string& DesktopUrl) { return RunMain({"-D" + DesktopUrl}); }

std::string DesktopText(const char* Answer) {
  char buf[2048];
  std::snprintf(buf, sizeof buf, kDesktop, Answer);
  return buf;
}

TEST(MainBlock, RunsTheDesktopUntilTerminated) {
  test::TempFolder dir;
  test::WriteRaw(dir / "desktop.xml", DesktopText("True"));
  const auto [code, err] = RunDesktop("file:" + (dir / "desktop.xml"));
  EXPECT_EQ(code, 0) << err;
}

TEST(MainBlock, StartUpErrorsEndWithCodeOne) {
  test::TempFolder dir;
  test::WriteRaw(dir / "desktop.xml", DesktopText("False"));
  {
    const auto [code, err] = RunDesktop("file:" + (dir / "desktop.xml"));
    EXPECT_EQ(code, 1);
    EXPECT_NE(err.find("Chyba při spouštění - program bude ukončen!\nCannot open desktop\n"), std::string::npos) << err;
  }
  {
    const auto [code, err] = RunDesktop("file:" + (dir / "missing.xml"));
    EXPECT_EQ(code, 1);
    EXPECT_NE(err.find("Cannot open desktop file:" + (dir / "missing.xml")), std::string::npos) << err;
  }
}

// A desktop document that cannot start: the terminal gets the fatal
// start-up error and every cause below it, down to the parser's or the
// compiler's message with its place; the status is 1.
TEST(MainBlock, StartUpErrorsTellTheirCauses) {
  test::TempFolder dir;
  test::WriteRaw(dir / "malformed.xml",
                 "<?xml version=\"1.0\"?>\n<desktop>\n  <toolbar>\n    <gadget id=\"a\">\n  </toolbar>\n</desktop>\n");
  test::WriteRaw(dir / "compile.xml",
                 "<desktop>\n<inlinescript><!--\nprogram Bad;\nbegin\n  X := 1;\nend.\n--></inlinescript>\n</desktop>\n");
  test::WriteRaw(dir / "module.xml", "<desktop><modules><module id=\"m\" path=\"missing.xml\"/></modules></desktop>");
  struct Case {
    std::string Value;
    std::vector<std::string> Lines;
  };
  const Case cases[] = {
      {"file:" + (dir / "malformed.xml"),
       {"Cannot open desktop file:" + (dir / "malformed.xml"), "Invalid XML document (line 5, column 13)",
        "Opening and ending tag mismatch: gadget line 4 and toolbar"}},
      {"file:" + (dir / "compile.xml"),
       // The script's row, then the file and the line an editor shows.
       {"Cannot open desktop file:" + (dir / "compile.xml"), "Cannot compile program Bad",
        "program Bad(4/3) file:" + (dir / "compile.xml") + "(5):",
        "Unknown identifier 'X'"}},
      {"file:" + (dir / "module.xml"),
       {"Cannot open desktop file:" + (dir / "module.xml"), "Cannot open file " + (dir / "missing.xml")}},
      {dir / "compile.xml",
       {"Cannot open desktop " + (dir / "compile.xml"),
        "A file on disk is named with \"file:\" in front of its path: file:" + (dir / "compile.xml")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    const auto [code, err] = RunDesktop(c.Value);
    EXPECT_EQ(code, 1);
    // The fatal error first, then its causes in order.
    std::size_t at = err.find("Chyba při spouštění - program bude ukončen!\n");
    ASSERT_NE(at, std::string::npos) << err;
    for (const std::string& line : c.Lines) {
      const std::size_t next = err.find(line + "\n", at);
      EXPECT_NE(next, std::string::npos) << line << " in\n" << err;
      if (next != std::string::npos) at = next;
    }
  }
}

// Switch E rewrites its file encoded, unless a backup of an earlier
// replacement that did not finish lies beside it (the file's name + ".$$$"):
// then start-up ends with "Cannot rename" and the file, and the backup,
// stay as they were.
TEST(MainBlock, SwitchEEncodesItsFileUnlessABackupLiesBesideIt) {
  test::TempFolder dir;
  test::WriteRaw(dir / "desktop.xml", DesktopText("True"));
  const std::string text = "<form>" + std::string(300, 'x') + "</form>";
  test::WriteRaw(dir / "form.htm", text);
  test::WriteRaw(dir / "kept.htm", text);
  test::WriteRaw(dir / "kept.htm.$$$", "backup");
  {
    const auto [code, err] = RunMain({"-E" + (dir / "form.htm"), "-Dfile:" + (dir / "desktop.xml")});
    EXPECT_EQ(code, 0) << err;
    EXPECT_EQ(DecodeDocument(test::ReadRaw(dir / "form.htm")), text);
  }
  {
    const auto [code, err] = RunMain({"-E" + (dir / "kept.htm"), "-Dfile:" + (dir / "desktop.xml")});
    EXPECT_EQ(code, 1);
    EXPECT_NE(err.find("Chyba při spouštění - program bude ukončen!\nCannot rename " + (dir / "kept.htm") + "\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(test::ReadRaw(dir / "kept.htm"), text);
    EXPECT_EQ(test::ReadRaw(dir / "kept.htm.$$$"), "backup");
  }
}

// A start file whose package is damaged: the program does not take it for
// an empty package ("not found") but says what is wrong with it and where.
TEST(MainBlock, ADamagedPackageIsToldAtStartUp) {
  test::TempFolder dir;
  std::string start = "IMAGE";
  start += AppendedBlockBytes(start.size(), kPackageArchiveBlock, CompressString("[desktop.xml|10|<desktop/>]"));
  const std::size_t end = start.size();
  for (int i = 0; i < 4; ++i) start += static_cast<char>((end >> (8 * i)) & 0xFF);
  start += "nyZip";  // a block that starts at its own trailer
  test::WriteRaw(dir / "start.exe", start);
  ResetPackage();
  const auto [code, err] = RunMain({"-S" + (dir / "start.exe")});
  ResetPackage();
  EXPECT_EQ(code, 1);
  const std::string why = "The package of " + (dir / "start.exe") + " is damaged: the block whose trailer is at offset " +
                          std::to_string(end) + " starts at offset " + std::to_string(end) + ", not before its trailer";
  std::size_t at = err.find("No desktop file found\nCannot open desktop file:self.exe!desktop.xml\n");
  ASSERT_NE(at, std::string::npos) << err;
  EXPECT_NE(err.find(why + "\n", at), std::string::npos) << err;
  EXPECT_EQ(err.find("not found\n"), std::string::npos) << err;
}

// Headless, the package is the same: the desktop document's volumes map
// "/" to the package's folder and a path without a scheme reads through
// them (the local server runs); a path that no volume maps says so instead
// of reading as an empty document.
TEST(MainBlock, HeadlessThePackagesVolumesMapItsPaths) {
  test::TempFolder dir;
  test::WriteRaw(dir / "pkg/data/order.xml", "<order><id>42</id></order>");
  const std::string script =
      "<inlinescript><!--\nprogram D;\nuses NyStd, NyDocument;\n"
      "function On_Form_Open: Boolean; export;\nvar Owner: TComponent; d: TNyDocument;\n"
      "begin Owner := TComponent.Create(nil);\n"
      "  try d := nyDocumentLoad(Owner, '/data/order.xml', False); Result := d.Values['id'] = '42';\n"
      "  finally Owner.Free; end;\n  nyAppTerminate; end;\n"
      "begin end.\n--></inlinescript>";
  test::WriteRaw(dir / "pkg/desktop.xml", "<desktop><volumes><volume><alias>/</alias><path>file:" + (dir / "pkg/") +
                                              "</path></volume></volumes>" + script + "</desktop>");
  test::WriteRaw(dir / "other.xml", "<desktop><volumes><volume><alias>/help</alias><path>file:" + (dir / "pkg") +
                                        "</path></volume></volumes>" + script + "</desktop>");
  {
    const auto [code, err] = RunDesktop("file:" + (dir / "pkg/desktop.xml"));
    EXPECT_EQ(code, 0) << err;
  }
  {
    const auto [code, err] = RunDesktop("file:" + (dir / "other.xml"));
    EXPECT_EQ(code, 1);
    EXPECT_NE(err.find("No volume maps /data/order.xml"), std::string::npos) << err;
    EXPECT_EQ(err.find("Document is empty"), std::string::npos) << err;
  }
}

// The trace lines the flushes hand over.
struct TraceCapture final : ITraceWindow {
  void AppendTraceLines(const std::vector<std::string>& Lines) override {
    for (const std::string& L : Lines) Text += L + "\n";
  }
  void ClearTraceLines() override {}
  std::size_t Count(const std::string& Part) const {
    std::size_t n = 0;
    for (std::size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1)) ++n;
    return n;
  }
  std::string Text;
};

// Headless, the desktop script meets the same desktop object as in the
// window: "Desktop" is the object the document was applied to, its status
// panels and caption live in memory, what only a window can do does nothing
// and the trace says so once, Minimized answers True (nothing is on the
// screen), and Desktop.Close ends the run when "On_CloseQuery" agrees.
TEST(MainBlock, HeadlessTheDesktopIsTheObjectTheDocumentWasAppliedTo) {
  test::TempFolder dir;
  test::WriteRaw(dir / "desktop.xml",
                 "<desktop><caption>Bez okna</caption>"
                 "<statusbar><panel id=\"msg\"/><panel id=\"bar\"><type>progress</type></panel></statusbar>"
                 "<timers><timer id=\"t\"><interval>10</interval></timer></timers>"
                 "<inlinescript><!--\nprogram D;\nuses NyModule, NyStd, NyDesktop;\nvar N: Integer;\n"
                 "function On_Form_Open: Boolean; export;\nbegin\n"
                 "  Desktop.StatusBars['msg'] := 'start';\n  Desktop.StatusBars['bar'] := '40';\n"
                 "  Desktop.Maximize;\n  Desktop.Maximize;\n  Desktop.BringToFront;\n  Desktop.RefreshInfo;\n"
                 "  Result := (Desktop.StatusBars['msg'] = 'start') and (Desktop.Caption = 'Bez okna') and\n"
                 "    (Desktop.StatusBars['none'] = '') and Desktop.Minimized;\n"
                 "  nyTrace('desktop ' + Desktop.StatusBars['msg'] + ' ' + Desktop.StatusBars['bar']);\nend;\n"
                 "function On_t_Tick: Boolean; export;\nbegin\n  N := N + 1;\n"
                 "  Desktop.StatusBars['msg'] := 'tick ' + IntToStr(N);\n  if N = 2 then Desktop.Close;\n"
                 "  Result := True;\nend;\n"
                 "function On_CloseQuery: Boolean; export;\nbegin\n"
                 "  nyTrace('close query at ' + Desktop.StatusBars['msg']);\n  Result := N >= 2;\nend;\n"
                 "begin end.\n--></inlinescript></desktop>");
  TraceCapture trace;
  SetTraceWindow(&trace);
  const auto [code, err] = RunDesktop("file:" + (dir / "desktop.xml"));
  SetTraceWindow(nullptr);
  EXPECT_EQ(code, 0) << err << trace.Text;
  EXPECT_EQ(trace.Count("desktop start 40"), 1u) << trace.Text;
  EXPECT_EQ(trace.Count("close query at tick 2"), 1u) << trace.Text;
  // Each operation that needs the window is told once, however often asked.
  for (const char* op : {"Maximize", "BringToFront", "RefreshInfo", "Minimized"})
    EXPECT_EQ(trace.Count(std::string("Desktop.") + op + ": no desktop window"), 1u) << op << "\n" << trace.Text;
  EXPECT_EQ(trace.Count("Desktop.Maximize: no desktop window, nothing done"), 1u) << trace.Text;
  EXPECT_EQ(trace.Count("Desktop.Minimized: no desktop window, answers True"), 1u) << trace.Text;
}

// A headless loop that keeps the idle hook the host installs.
class IdleHookRecorder final : public EventLoop {
 public:
  explicit IdleHookRecorder(Clock* C) : Inner(C) {}
  void post(Task T) override { Inner.post(std::move(T)); }
  TimerId addTimer(std::int64_t IntervalMs, Task OnTick) override { return Inner.addTimer(IntervalMs, std::move(OnTick)); }
  void removeTimer(TimerId Id) override { Inner.removeTimer(Id); }
  void setTimerInterval(TimerId Id, std::int64_t IntervalMs) override { Inner.setTimerInterval(Id, IntervalMs); }
  void setTimerQuiet(TimerId Id) override { Inner.setTimerQuiet(Id); }
  void setIdleHook(Task Idle) override {
    if (Idle && !Installed) Installed = Idle;
    Inner.setIdleHook(std::move(Idle));
  }
  void setExceptionHandler(std::function<void(std::exception_ptr)> H) override { Inner.setExceptionHandler(std::move(H)); }
  void processPending() override { Inner.processPending(); }
  bool runModal(const std::function<bool()>& Pred) override { return Inner.runModal(Pred); }
  int run() override { return Inner.run(); }
  void quit(int Code) override { Inner.quit(Code); }
  bool quitRequested() const override { return Inner.quitRequested(); }
  bool isLoopThread() const override { return Inner.isLoopThread(); }
  Clock& clock() const override { return Inner.clock(); }

  HeadlessLoop Inner;
  Task Installed;
};

TEST(MainBlock, TheIdleHookDispatchesReceivedPacketsWithoutATimerTick) {
  test::TempFolder dir;
  test::WriteRaw(dir / "desktop.xml",
                 "<desktop><inlinescript><!--\nprogram D;\nuses NyStd;\n"
                 "function On_Form_Open: Boolean; export; begin nyAppTerminate; Result := True; end;\n"
                 "begin end.\n--></inlinescript></desktop>");
  nyKeepStartingFolder();
  InitUnits();
  nyParseCommandLine({"razorure", "-Dfile:" + (dir / "desktop.xml")}, "/");
  {
    // The loop's clock stands still: no timer of the connection comes due.
    ManualClock clock(100000);
    IdleHookRecorder loop(&clock);
    SetMainEventLoop(&loop);
    EXPECT_EQ(nyMainBlock(loop), 0);
    // The desktop ended the program during its start-up: the hook goes on
    // in a fresh loop.
    HeadlessLoop after(&clock);
    SetMainEventLoop(&after);
    test::KurimoPeer peer;
    auto* k = new TNyKurimo(NyUnownedOwner);
    k->SetAddress("127.0.0.1");
    k->SetPort(std::to_string(peer.Port()));
    std::vector<std::string> got;
    k->OnPacket = [&](TObject*, int Id, bool, bool, const std::string& R, const std::string&) {
      got.push_back(std::to_string(Id) + ":" + R);
    };
    k->SetActive(true);
    peer.Wait("connect");
    peer.Command("send id=5 flags=2 data=" + test::ToHex("hello"));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (k->ReceiveBufferSize() == 0 && std::chrono::steady_clock::now() < until) {
      after.processPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(k->ReceiveBufferSize(), 0u);
    EXPECT_TRUE(got.empty());
    if (loop.Installed) loop.Installed();
    EXPECT_EQ(got, std::vector<std::string>{"5:hello"});
    TObject::Free(k);
    SetMainEventLoop(nullptr);
  }
  nyParseCommandLine({"razorure"}, "/");
  DoneUnits();
}

// A connection a script opened and never freed is closed by the main block
// before it returns, so that its reader thread hands nothing to the loop
// that goes next: bytes that arrive afterwards meet no freed loop, and the
// units end cleanly.
TEST(MainBlock, ConnectionsLeftOpenAreHaltedBeforeTheLoopGoes) {
  test::KurimoPeer peer;
  test::TempFolder dir;
  test::WriteRaw(dir / "desktop.xml",
                 "<desktop><inlinescript><!--\nprogram D;\nuses NyStd, NyKurimo;\n"
                 "function On_Form_Open: Boolean; export;\nvar K: TNyKurimo;\n"
                 "begin K := TNyKurimo.Create(TComponent.Create(nil)); K.Address := '127.0.0.1'; K.Port := '" +
                     std::to_string(peer.Port()) +
                     "';\n  K.Active := True; K.SendPacket(K.NewId, 0, 'bye', 0);\n"
                     "  nyAppTerminate; Result := True; end;\n"
                     "begin end.\n--></inlinescript></desktop>");
  nyKeepStartingFolder();
  InitUnits();
  nyParseCommandLine({"razorure", "-Dfile:" + (dir / "desktop.xml")}, "/");
  {
    auto loop = std::make_unique<HeadlessLoop>();
    SetMainEventLoop(loop.get());
    EXPECT_EQ(nyMainBlock(*loop), 0);
    peer.Wait("connect");
    // Closed by the main block, not by the units' ending.
    peer.Wait("close");
    SetMainEventLoop(nullptr);
    loop.reset();
  }
  ASSERT_EQ(KurimoList().size(), 1u);
  TNyKurimo* k = KurimoList()[0];
  EXPECT_TRUE(k->Halted());
  EXPECT_FALSE(k->Connected());
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  nyParseCommandLine({"razorure"}, "/");
  DoneUnits();
  TObject::Free(k->Owner());
}

}  // namespace
}  // namespace ny
