// The desktop document applied to the desktop object in the running window
// (nyDesktopFormRun): the units it needs, fakes for the dialogs and the
// keys, peers that record the trace file and the connections, and Run,
// which starts the window on a document and closes it after the start.
#pragma once

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <QLabel>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/nyCommonFiles.h"
#include "common/nyCommonSwitches.h"
#include "common/nyCommonSystem.h"
#include "common/nyCommonTrace.h"
#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "desktop/dialogs/nyDlgs.h"
#include "desktop/frames/nyDesktopPeers.h"
#include "desktop/frames/nyForms.h"
#include "desktop/shell/nyAbouts.h"
#include "desktop/shell/nyDesktopActions.h"
#include "desktop/shell/nyDesktops.h"
#include "desktop/views/nyInterfaces.h"
#include "desktop/views/nyViewFrames.h"
#include "documents/nyDocCache.h"
#include "documents/nyDocuments.h"
#include "documents/nyImages.h"
#include "documents/nyInternalWs.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtLoop.h"
#include "platform/ui/UiFakes.h"
#include "scripting/nyModules.h"
#include "scripting/nyProxys.h"
#include "scripting/nySeScripts.h"
#include "tests/support/TestFiles.h"

namespace ny::test {

// Lines passed to the script function Log by the desktop scripts, in call order; SetUp clears it,
// and the tests compare it after Run has returned.
inline std::vector<std::string> gLog;

// A script-visible object whose one registered function, Log, appends to gLog. The script that
// DesktopXml builds lists NyDeskTestHost in its uses clause, so every test document can call Log.
class TNyDeskTestHost : public TNyObject {
  NY_OBJECT(TNyDeskTestHost)
 public:
  explicit TNyDeskTestHost(TComponent* AOwner) : TNyObject(AOwner) {}
  static void Log(const std::string& S) { gLog.push_back(S); }
  // Registers the base declarations first and then Log with its script-side signature, so the
  // script compiler can check calls such as Log('x').
  static void RegisterDeclarations(const TNyClassInfo& Class) {
    TNyObject::RegisterDeclarations(Class);
    RegisterScriptFunction<&Log>(Class, "Log", "procedure Log(const S: String);");
  }
};
// The class info is built once, on the first call, because it is a function-local static. It links
// the name, the base class info, the factory and RegisterDeclarations. SetUp hands it to
// RegisterNyClasses.
inline const TNyClassInfo& TNyDeskTestHost::StaticClassInfo() {
  static TNyClassInfo c("TNyDeskTestHost", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyDeskTestHost>,
                        &TNyDeskTestHost::RegisterDeclarations);
  return c;
}

// Test sources are UTF-8, but the values they are compared with are in code page 1250. Expected
// non-ASCII captions and hints are converted with this.
inline std::string Cp(const char* Utf8) { return Utf8ToCp1250(Utf8); }

// A desktop document: Body, then a script whose "On_Form_Open" runs Open
// and answers True.
inline std::string DesktopXml(const std::string& Body, const std::string& Open = "", const std::string& More = "") {
  // Body comes before the script, and More comes before On_Form_Open, which is where tests put
  // extra exported handlers. Example: DesktopXml("<caption>X</caption>", "  Log('a');") gives a
  // desktop captioned X whose On_Form_Open logs "a" and answers True.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><desktop>" + Body +
         "<inlinescript><!--\nprogram D;\nuses NyDesktop, NyDocument, NyDeskTestHost;\n" + More +
         "function On_Form_Open: Boolean; export;\nbegin\n" + Open +
         "\n  Result := True;\nend;\nbegin\nend.\n--></inlinescript></desktop>";
}

class DesktopDocumentTest : public ::testing::Test {
 protected:
  // Brings up every subsystem a desktop document needs before a test runs one. TearDown releases
  // them again.
  void SetUp() override {
    gLog.clear();
    nyKeepStartingFolder();
    InitCommonWait();
    InitImages();
    InitDocCache();
    RegisterNyClasses({&TNyDocument::StaticClassInfo(), &TNyDeskTestHost::StaticClassInfo()});
    InitProxys();
    InitSeScripts();
    InitModules();
    InitInterfaces();
    InitDesktops();
    // Each trace is stored with "+" for a positive level and "-" for a negative one, and bare for
    // level 0. The tests match these prefixed strings, for example "+Loading info" and "-gui
    // loaded".
    SetHook(&NyHooks::TraceOutputHook, TNyTraceProc([this](const std::string& Text, int Level) {
              Traces.push_back((Level > 0 ? "+" : Level < 0 ? "-" : "") + Text);
            }));
    services.Dialogs = &Dialogs;
    services.Input = &Input;
    // For as long as scope lives, dialogs and key states come from the fakes. TearDown resets it.
    scope = std::make_unique<ScopedUiServices>(services);
    // These peers stand in for the real trace-file and connection handling. They only record what
    // the desktop asked for: the chosen path and whether it is temporary, the XML of each
    // connections document, and the number of drops.
    DesktopPeers().SetTraceFile = [this](const std::string& Path, bool Temporary) {
      TracePath = Path;
      TraceTemporary = Temporary;
    };
    DesktopPeers().LoadConnections = [this](TNyDocument* Doc) { Connections.push_back(Doc->XmlString()); };
    DesktopPeers().DropAllConnections = [this] { ++Drops; };
    nySetApplicationTitle("Tester");
  }
  void TearDown() override {
    // The peers are reset first, so nothing torn down after this can still reach lambdas that
    // capture this fixture.
    DesktopPeers() = TNyDesktopPeers();
    scope.reset();
    SetHook(&NyHooks::TraceOutputHook, TNyTraceProc());
    StopInternalWs();
    DoneModules();
    DoneDesktops();
    DoneInterfaces();
    DoneSeScripts();
    DoneDocCache();
    DoneImages();
    DoneCommonWait();
    nySetApplicationTitle("");
    // Leaves only the program name on the command line, so the switches of one test do not reach
    // the next one.
    nyParseCommandLine({"razorure"}, "/");
  }

  // Writes Text unchanged under the temporary folder and returns the full path. Callers prefix
  // that path with "file:" to make a URL.
  std::string Write(const std::string& Name, const std::string& Text) {
    const std::string path = Dir.Path + "/" + Name;
    test::WriteRaw(path, Text);
    return path;
  }

  // Runs the window with Xml as the desktop document (switch D); OnOpen
  // runs after "On_Form_Open", AfterStart once the start is over (then the
  // window closes).
  int Run(const std::string& Xml, std::vector<std::string> Args = {}) {
    const std::string path = Write("desktop.xml", Xml);
    // After the next insert the list reads "razorure", "-Dfile:<path>", then the caller's own
    // Args.
    Args.insert(Args.begin(), "-Dfile:" + path);
    Args.insert(Args.begin(), "razorure");
    nyParseCommandLine(Args, "/");
    QtLoop loop;
    SetMainEventLoop(&loop);
    TNyDesktopDocumentSeam s = DefaultDesktopDocumentSeam();
    // A test's Load, when set, replaces only the loading of the document; Execute is still wrapped
    // below.
    if (Load) s.Load = Load;
    auto execute = s.Execute;
    // The real handler runs first. Only after On_Form_Open, OnOpen is called and AfterStart is
    // queued on a zero timer, so it runs once the loop is idle again, after the start. The desktop
    // is then closed, which lets nyDesktopFormRun return.
    s.Execute = [this, execute](const std::string& Name, bool Default, const std::string* Command) {
      const bool r = execute(Name, Default, Command);
      if (Name == "On_Form_Open") {
        if (OnOpen) OnOpen();
        QTimer::singleShot(0, qApp, [this] {
          if (AfterStart) AfterStart();
          if (Desktop()) Desktop()->Close();
        });
      }
      return r;
    };
    const int code = nyDesktopFormRun(loop, s);
    // The pointer is cleared because loop is destroyed when Run returns.
    SetMainEventLoop(nullptr);
    return code;
  }

  // Null when there is no main form, for example after Run has returned.
  static QMainWindow* Window() {
    return MainForm() ? qobject_cast<QMainWindow*>(MainForm()->Widget()) : nullptr;
  }
  // The menu root is the container of the desktop view's "menu" gadget parent. It is null when
  // there is no desktop view or when that container is not a menu item.
  static TMenuItem* MainMenuRoot() {
    TNyViewFrame* v = TNyViewFrame::DesktopView();
    return v ? dynamic_cast<TMenuItem*>(v->FindGadgetParent("menu").Container) : nullptr;
  }
  // True when any recorded trace contains Part anywhere, the "+" or "-" prefix included.
  bool Traced(const std::string& Part) const {
    for (const std::string& t : Traces)
      if (t.find(Part) != std::string::npos) return true;
    return false;
  }

  test::TempFolder Dir{"nydesk"};
  std::vector<std::string> Traces;
  std::string TracePath;
  bool TraceTemporary = false;
  // The XML of each document passed to LoadConnections, in order.
  std::vector<std::string> Connections;
  int Drops = 0;
  // OnOpen runs inside the On_Form_Open call. AfterStart runs after the start, just before the
  // window is closed.
  std::function<void()> OnOpen, AfterStart;
  // When set, this replaces the seam's Load for the next Run.
  std::function<bool(const std::string&)> Load;
  ScriptedDialogs Dialogs;
  FakeInputState Input;
  UiServices services;
  std::unique_ptr<ScopedUiServices> scope;
};

}  // namespace ny::test
