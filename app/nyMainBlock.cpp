#include "app/nyMainBlock.h"

#include <algorithm>
#include <cstdio>

#include "app/nyUnits.h"
#include "calc/nyCalcs.h"
#include "common/nyCommonErrors.h"
#include "common/nyErrorChains.h"
#include "comms/nyKurimos.h"
#include "common/nyCommonConvert.h"
#include "common/nyCommonFiles.h"
#include "common/nyCommonSwitches.h"
#include "common/nyCommonSystem.h"
#include "common/nyCommonTrace.h"
#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "desktop/frames/nyDesktopPeers.h"
#include "desktop/frames/nyDesktopLinks.h"
#include "desktop/shell/nyDesktops.h"
#include "desktop/views/nyInterfaces.h"
#include "diagnostics/nyTraceFrames.h"
#include "documents/nyDocReader.h"
#include "documents/nyInternalWs.h"
#include "documents/nyZipFiles.h"
#include "platform/text/Cp1250.h"
#include "scripting/nyModules.h"
#include "scripting/nyScripts.h"

namespace ny {

TNyMainFormProc& MainFormHook() {
  static TNyMainFormProc hook;
  return hook;
}

namespace {
// The desktop document's road without a window: the desktop object applies
// the document as in the window (trace file, status panels, connections,
// volumes, the module and the interface; the window's parts are left out)
// and runs its script.
struct THeadlessDesktop {
  explicit THeadlessDesktop(TNyDesktop* D) : Seam(DefaultDesktopDocumentSeam(D)) {}
  TNyDesktopDocumentSeam Seam;

  // Reads and applies URL; false with the error that stopped it in Cause.
  bool Load(const std::string& URL, std::exception_ptr& Cause) {
    try {
      if (Seam.Load(URL)) return true;
    } catch (const std::exception&) {
      Cause = std::current_exception();
    }
    return false;
  }
};

// The switches that make sense without a window, in their order (the
// package's "switches" file first): A the access keywords, E a file
// rewritten encoded, G every script debugged, M the data-server time-out;
// O, o and H are the document reader's. D is the desktop document (below);
// F (the login dialog) and T (the trace window) need the window.
void ProcessSwitches(TNyDesktop* Desktop) {
  nyTraceBegin("Processing switches");
  {
    TReaderSwitchesMergeScope scope;
    LoadSwitchesFile();
  }
  ApplyReaderSwitches();
  for (int i = 0; i < nySwitchCount(); ++i) {
    const char letter = nySwitchLetterAt(i);
    const std::string value = nySwitchValueAt(i);
    switch (letter >= 'a' && letter <= 'z' && letter != 'o' ? letter - 32 : letter) {
      case 'A':
        nyTrace(std::string("Processing switch ") + letter);
        Desktop->ApplyAccessSwitch(value);
        break;
      case 'E':
        nyTrace(std::string("Processing switch ") + letter);
        EncodeFileInPlace(value);
        break;
      case 'G':
        nyTrace(std::string("Processing switch ") + letter);
        nySetGlobalDebug(true);
        break;
      case 'M':
        nyTrace(std::string("Processing switch ") + letter);
        if (DesktopPeers().SetRequestTimeout) DesktopPeers().SetRequestTimeout(nyToInteger(value, 0));
        break;
      default: break;
    }
  }
  nyTraceEnd("switches processed");
}

void StartDesktop() {
  // The local server and its volumes serve the package as in the window:
  // paths without a scheme read through them.
  nyTraceBegin("Running VevavoVazove");
  const int port = StartInternalWs(10900, 10999);
  nyTraceEnd("vevavovazove run " + std::to_string(port));
  // The desktop object without a window: scripts read it as Desktop, and
  // the access keywords "desktop.…" are its own, as in the window.
  auto* desktop = new TNyDesktop(NyUnownedOwner);
  const Handle h = desktop->GetHandle();
  SetDesktop(desktop);
  SetDesktopInterface(desktop);
  ProcessSwitches(desktop);
  THeadlessDesktop road(desktop);
  try {
    if (nySwitchDefined('D')) {
      const std::string value = nySwitchValue('D');
      std::exception_ptr cause;
      if (!road.Load(value, cause))
        throw nyErrorWithCauses("Cannot open desktop " + value, {{"", cause}, {nyFileUrlAdvice(value), nullptr}});
    } else {
      nyTraceBegin("Finding desktop");
      // Beside the program, else the package the program carries; a
      // candidate that cannot be loaded is missing, and its error is told
      // when none loads.
      std::vector<TNyErrorCause> failed;
      bool found = false;
      auto attempt = [&](const std::string& URL) {
        std::exception_ptr cause;
        found = road.Load(URL, cause);
        if (!found) failed.push_back({"Cannot open desktop " + URL, cause});
      };
      const std::string beside = nyExtractFilePath(nySelfPath()) + "desktop.xml";
      if (nyFileExists(beside)) attempt("file:" + beside);
      for (const char* candidate : {"file:self.exe!desktop.xml", "file:self.nya!desktop.xml"})
        if (!found) attempt(candidate);
      nyTraceEnd("desktop found");
      if (!found) throw nyErrorWithCauses("No desktop file found", failed);
    }
    nyTraceBegin("Running desktop");
    if (!road.Seam.Execute("On_Form_Open", true, nullptr)) throw Exception("Cannot open desktop");
    nyTraceEnd("desktop ready");
  } catch (...) {
    SetDesktop(nullptr);
    SetDesktopInterface(nullptr);
    if (auto* alive = ObjectFromHandle<TNyDesktop>(h)) TObject::Free(alive);
    throw;
  }
}

// Switch z: the script API reference written to the switch's value; true
// when it was written.
bool WriteReference() {
  nyTrace("Processing reference (-z switch)");
  const auto& hook = Hooks().DumpReferenceHook;
  if (!hook) throw Exception("Method nyDumpReference not implemented/linked");
  return hook(nySwitchValue('z'));
}
}  // namespace

void nyPrintErrorChain(const std::exception& E) {
  std::string text = nyErrorChainText(E);
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  std::fprintf(stderr, "%s\n", Cp1250ToUtf8(text).c_str());
}

void nyIdlePass() {
  FlushTraceFile();
  nyFreeDeferred();
  IdleAllCalcs();
  // Packets already received reach their handlers without a timer tick.
  ProcessAllKurimos();
  ProcessModulesIdle();
}

int nyHeadlessHost(EventLoop& Loop) {
  Loop.setIdleHook(nyIdlePass);
  // With switch z the program writes the script API reference and ends,
  // with exit code 1 when the reference could not be written.
  const bool referenceOnly = nySwitchDefined('z');
  bool referenceWritten = false;
  try {
    try {
      if (referenceOnly)
        referenceWritten = WriteReference();
      else
        StartDesktop();
    } catch (const std::exception& e) {
      nyTrace(ExceptionMessage(e));
      throw NyException::CreateWrapped(Utf8ToCp1250("Chyba při spouštění - program bude ukončen!"), &e, true);
    }
  } catch (const std::exception& e) {
    FlushTraceFile();
    // Every level of the error, outermost first, down to the first cause.
    nyPrintErrorChain(e);
    return 1;
  }
  if (referenceOnly) {
    FlushTraceFile();
    return referenceWritten ? 0 : 1;
  }
  // A script that ended the program during start-up ends it before the loop;
  // an ending that quit the loop meanwhile (a signal's) keeps its code.
  const int code = nyAppTerminateRequested() && !Loop.quitRequested() ? 0 : Loop.run();
  // One end for every run, as the window's: the views close first, each
  // "On_Form_Close" once, then the desktop frees what it owns.
  if (DesktopLinks().CloseViews) DesktopLinks().CloseViews();
  TNyDesktop* desktop = Desktop();
  SetDesktop(nullptr);
  SetDesktopInterface(nullptr);
  if (desktop) TObject::Free(desktop);
  FlushTraceFile();
  return code;
}

int nyMainBlock(EventLoop& Loop) {
  const int code = MainFormHook() ? MainFormHook()(Loop) : nyHeadlessHost(Loop);
  while (!nyModuleList().empty()) TObject::Free(nyModuleList().back());
  // The loop goes soon after: nothing that a script left open may still
  // hand it work from a thread of its own.
  StopLoopThreads();
  Loop.setIdleHook({});
  return code;
}

}  // namespace ny
