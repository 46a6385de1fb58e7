// The program's entry: starts the units, then their Qt halves (kQtHalves),
// runs the main block on the Qt loop (offscreen when there is no display),
// and ends the Qt halves and the units in reverse order.
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/nyEndSignalWatch.h"
#include "app/nyMainBlock.h"
#include "app/nyQtLinks.h"
#include "app/nyUnits.h"
#include "common/nyCommonErrors.h"
#include "common/nyCommonQt.h"
#include "common/nyCommonSwitches.h"
#include "common/nyCommonSystem.h"
#include "common/nyCommonTrace.h"
#include "common/nyHooks.h"
#include "common/nyVersionInfo.h"
#include "comms/nyKurimos.h"
#include "comms/nyLoginDialogs.h"
#include "desktop/charts/nyGraphViewFrames.h"
#include "desktop/dialogs/nyDlgViews.h"
#include "desktop/dialogs/nyDlgs.h"
#include "desktop/forms/nyHtmlFormFrame.h"
#include "desktop/frames/nyDesktopPeers.h"
#include "desktop/frames/nyForms.h"
#include "desktop/frames/nyFrames.h"
#include "desktop/frames/nyHelpSystem.h"
#include "desktop/help/nyHelpView.h"
#include "desktop/shell/nyDesktopActions.h"
#include "desktop/shell/nyDesktopLinks.h"
#include "desktop/shell/nyDesktops.h"
#include "desktop/shell/nyFormDlgs.h"
#include "desktop/shell/nyModalWait.h"
#include "desktop/text/nyTextEdits.h"
#include "desktop/text/nyTextViewFrames.h"
#include "diagnostics/nyDebuggers.h"
#include "diagnostics/nyErrorForms.h"
#include "diagnostics/nyExeMaps.h"
#include "diagnostics/nyTraceFrames.h"
#include "diagnostics/nyTraceWindows.h"
#include "documents/nyLfs.h"
#include "platform/core/EndSignals.h"
#include "platform/core/FileSystem.h"
#include "platform/db/FbClient.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/QtApplication.h"
#ifdef NY_HAVE_WEBENGINE
#include <QKeyEvent>

#include "desktop/browser/nyDocHostUIHandler_qt.h"
#include "desktop/browser/nyHtmlExFrames.h"
#include "documents/nyInternalWs.h"
#include "platform/html/webengine/WebEnginePageView.h"
#endif
#include "platform/ui/QtLoop.h"
#include "platform/ui/UiServices.h"

namespace {
// Stands in for the trace window: shows each trace line on the console.
class ConsoleTrace final : public ny::ITraceWindow {
 public:
  void AppendTraceLines(const std::vector<std::string>& Lines) override {
    for (const auto& L : Lines) std::fprintf(stderr, "%s\n", ny::Cp1250ToUtf8(L).c_str());
  }
  void ClearTraceLines() override {}
};
}  // namespace

// A fatal error's whole chain of causes on standard error, one line each.
void TellFatalError(const std::exception_ptr& E) {
  try {
    std::rethrow_exception(E);
  } catch (const ny::NyException& e) {
    if (e.Fatal) ny::nyPrintErrorChain(e);
  } catch (...) {
  }
}

#ifdef NY_HAVE_WEBENGINE
// Every browser frame shows its page in the real browser, with the browser
// host's key filter; scripts may come only from the local server.
ny::TNyPageViewFactory BrowserViews() {
  return [](QWidget* Parent) {
    auto View = std::make_unique<ny::WebEnginePageView>(Parent);
    View->ScriptOriginSource = [] { return ny::nyInternalWsPort() > 0 ? ny::nyInternalWs() : std::string(); };
    // The page's console and the view's errors go to the trace: everything
    // when tracing is asked for (switch T or X), else the errors only.
    View->Trace = [](int Level, const std::string& Text) {
      if (Level >= 2 || ny::nySwitchDefined('T') || ny::nySwitchDefined('X')) ny::nyTrace(Text);
    };
    auto Host = std::make_shared<ny::TDocHostUIHandler>(View->Widget());
    View->KeyFilter = [Host](ny::IPageSink* Sink, const QKeyEvent& Key) {
      return Host->TranslateAccelerator(Key, Sink);
    };
    ny::TNyPageViewParts Parts;
    Parts.Widget = View->Widget();
    Parts.View = std::move(View);
    return Parts;
  };
}
#else
ny::TNyPageViewFactory BrowserViews() { return {}; }
#endif

namespace {
using namespace ny;

// The desktop window is left out (--headless, or no display at all).
bool gHeadless = false;

// The desktop's peers that the program's Qt half gives: the diagnostics'
// windows, the exception addresses, the trace file's flush and the
// data-server packets. At the end the whole table is emptied, the units'
// peers too: nothing the windows' ending does reaches a login, a connection
// or a dialog any more.
void BindProgramPeers() {
  TNyDesktopPeers& p = DesktopPeers();
  // A fatal error (a start that failed) is told on the terminal too, with
  // all its causes.
  p.ShowError = [](std::exception_ptr E) {
    TellFatalError(E);
    ShowErrorForm(std::move(E));
  };
  p.TraceWindowOpen = [] { return GetTraceFrame() != nullptr; };
  p.ExceptAddress = [](const void* Object) { return ExceptAddressOf(Object); };
  p.DebuggerWindows = [](bool ShowAll) {
    if (ShowAll) ShowAllDebuggers();
    return DebuggerCount();
  };
  p.FlushTrace = [] { FlushTraceFile(); };
  p.ProcessPackets = [] { ProcessAllKurimos(); };
}
void UnbindProgramPeers() { DesktopPeers() = TNyDesktopPeers(); }

// The frames still open go while Qt is there: a browser view's page must go
// before the browser's profile, which ends with Qt.
void FreeOpenFrames() {
  std::vector<Handle> frames;
  for (TNyFrame* f : FrameList()) frames.push_back(f->GetHandle());
  for (Handle h : frames)
    if (auto* f = ObjectFromHandle<TNyFrame>(h)) TObject::Free(f);
}

void NoInit() {}
void NoDone() {}

struct QtHalfEntry {
  void (*Init)();
  void (*Done)();
};

// The Qt halves of the units, started once Qt is there and ended in the
// reverse order while it still is.
constexpr QtHalfEntry kQtHalves[] = {
    {nyInstallQtHooks, nyRemoveQtHooks},
    {InitForms, DoneForms},
    {InitGraphViews, NoDone},
    {InitTextViews, DoneTextViews},
    {InitHelpSystem, DoneHelpSystem},
    {InitHelpView, DoneHelpView},
    {InitLoginDialogs, DoneLoginDialogs},
    {InstallDlgViews, RemoveDlgViews},
    {NoInit, FreeOpenFrames},
    {InstallTextEditView, RemoveTextEditView},
    // Every link inside the desktop; headless, the browser frames keep the
    // page model's own view.
    {[] { BindDesktopLinks(gHeadless ? TNyPageViewFactory() : BrowserViews()); }, UnbindDesktopLinks},
    // The splash, the client call and the modal wait window of the desktop.
    {InitDesktopAccessories, DoneDesktopAccessories},
    {InitTraceWindow, DoneTraceWindow},
    // The error report opens in the desktop's text dialog, maximised.
    {[] {
       InitErrorForms();
       SetErrorReportViewer([](const std::string& Caption, const std::string& Text) {
         dlgViewString(Caption, Text, ".txt", nyefMaximized);
       });
     },
     DoneErrorForms},
    // The debugger windows open on demand; those still open go at the end.
    {NoInit, DoneDebuggers},
    // Every link from the plain half up to the windows.
    {BindQtLinks, UnbindQtLinks},
    {BindProgramPeers, UnbindProgramPeers},
};

}  // namespace

int main(int, char** argv) {
  using namespace ny;
  // First of all: a signal that comes during the start waits for the loop;
  // an orderly end that has not finished 10 s after it (the main thread
  // blocked in a call) ends the process anyway, with the signal's code.
  InstallEndSignals();
  BoundEndSignals(10);
  InitUnits();
  std::string version;
  try {
    version = nyVersion();
  } catch (const Exception& e) {
    version = e.Message;
  }
  ConsoleTrace console;
  SetTraceWindow(&console);
  // The platform comes from QT_QPA_PLATFORM; with no display at all the
  // program runs offscreen rather than failing inside Qt.
  // Without a display, or with --headless, the headless host runs instead
  // of the desktop window; a caller's QT_QPA_PLATFORM=offscreen runs the
  // window offscreen.
  bool headless = false;
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    headless = true;
  }
  if (nySwitchDefined('-') && nySwitchValue('-') == "headless") headless = true;
  gHeadless = headless;
#ifdef NY_HAVE_WEBENGINE
  // The browser cannot sandbox its page processes for root: run as root, the
  // program's pages (its own package, scripts from the local server only)
  // are shown without that sandbox rather than not at all.
  if (!headless && FsUserId() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX"))
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
#endif
  int code = 0;
  {
    QtApplication qt(argv[0]);
    // Qt's own dialogs and menus speak the program's language.
    if (!QtInstallCzechTranslations()) nyTrace("Qt's Czech translations not found (package qt6-translations-l10n)");
    for (const QtHalfEntry& half : kQtHalves) half.Init();
    QtLoop loop;
    // An error that reaches the loop is shown in the error dialog.
    loop.setExceptionHandler([](std::exception_ptr E) {
      if (DesktopPeers().ShowError) DesktopPeers().ShowError(std::move(E));
    });
    // The units reach the loop through MainEventLoop (modal waits, timers,
    // completions); the loop clears it when it goes.
    SetMainEventLoop(&loop);
    // SIGTERM, SIGINT and SIGHUP end the program through the loop.
    auto ending = std::make_unique<TNyEndSignalWatch>(loop);
    // Ending the program with an exit code (nyUpgrade's 747) ends the loop,
    // so the units are finalised on the way out as on any other ending.
    Hooks().HaltHook = [&loop](int ExitCode) { loop.quit(ExitCode); };
    if (!headless) MainFormHook() = [](EventLoop& L) { return nyDesktopFormRun(L); };
    nyTrace("Starting raZorure " + version + " (package of " + PackageStartFile() + ")");
    // Switch T, or Shift held at the start, opens the trace window.
    if ((nySwitchDefined('T') || Ui().Input->isDown(InputKey::Shift)) && Hooks().ShowTraceHook) Hooks().ShowTraceHook();
    code = nyMainBlock(loop);
    MainFormHook() = nullptr;
    Hooks().HaltHook = nullptr;
    ending.reset();
    for (std::size_t i = std::size(kQtHalves); i > 0; --i) kQtHalves[i - 1].Done();
  }
  FlushTraceFile();
  SetTraceWindow(nullptr);
  DoneUnits();
  // A connect to a database server that does not answer cannot be
  // cancelled, and the client library's exit handlers wait for it up to its
  // limit: with everything of the program's own ended, the process ends
  // without them.
  if (FbConnectsRunning() > 0) {
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}
