#include "app/nyMainBlock.h"

#include <algorithm>
#include <cstdio>

#include "app/nyUnits.h"
#include "calc/nyCalcs.h"
#include "common/nyCommonErrors.h"
#include "common/nyErrorChains.h"
#include "comms/nyKurimos.h"
#include "common/nyCommonFiles.h"
#include "common/nyCommonSwitches.h"
#include "common/nyCommonSystem.h"
#include "common/nyCommonTrace.h"
#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "diagnostics/nyTraceFrames.h"
#include "platform/text/Cp1250.h"
#include "scripting/nyModules.h"

namespace ny {

TNyMainFormProc& MainFormHook() {
  static TNyMainFormProc hook;
  return hook;
}

namespace {
// Loads URL into a fresh root module; nullptr when reading or applying it
// failed: the error is traced and kept in Cause.
TNyModule* LoadDesktopDocument(const std::string& URL, std::exception_ptr& Cause) {
  nyTrace("Loading desktop " + URL);
  auto* m = new TNyModule(NyUnownedOwner);
  const Handle h = m->GetHandle();
  try {
    m->LoadFromFile(URL);
    return m;
  } catch (const std::exception& e) {
    nyTrace(ExceptionMessage(e));
    Cause = std::current_exception();
    if (auto* alive = ObjectFromHandle<TNyModule>(h)) TObject::Free(alive);
    return nullptr;
  }
}

TNyModule* StartDesktop() {
  TNyModule* desktop = nullptr;
  if (nySwitchDefined('D')) {
    const std::string value = nySwitchValue('D');
    std::exception_ptr cause;
    desktop = LoadDesktopDocument(value, cause);
    if (!desktop)
      throw nyErrorWithCauses("Cannot open desktop " + value, {{"", cause}, {nyFileUrlAdvice(value), nullptr}});
  } else {
    nyTraceBegin("Finding desktop");
    // Beside the program, else the package the program carries (read
    // through the document reader's package road until the local server's
    // volumes serve it too); a candidate that cannot be loaded is missing,
    // and its error is told when none loads.
    std::vector<TNyErrorCause> failed;
    auto attempt = [&](const std::string& URL) {
      std::exception_ptr cause;
      desktop = LoadDesktopDocument(URL, cause);
      if (!desktop) failed.push_back({"Cannot open desktop " + URL, cause});
    };
    const std::string beside = nyExtractFilePath(nySelfPath()) + "desktop.xml";
    if (nyFileExists(beside)) attempt("file:" + beside);
    for (const char* candidate : {"file:self.exe!desktop.xml", "file:self.nya!desktop.xml"})
      if (!desktop) attempt(candidate);
    nyTraceEnd("desktop found");
    if (!desktop) throw nyErrorWithCauses("No desktop file found", failed);
  }
  const Handle h = desktop->GetHandle();
  try {
    nyTraceBegin("Running desktop");
    const TNyVariant ok = TNyVariant::OfBool(true);
    TNyVariant result = ok;
    desktop->ExecuteInChain("On_Form_Open", ok, result, {});
    // A Boolean comes back as an ordinal; a text, Null or False is no True.
    const bool ordinal = result.VType == varBoolean || (result.VType >= 2 && result.VType <= 3) ||
                         (result.VType >= 16 && result.VType <= 21);
    if (!ordinal || result.Int == 0) throw Exception("Cannot open desktop");
    nyTraceEnd("desktop ready");
  } catch (...) {
    if (auto* alive = ObjectFromHandle<TNyModule>(h)) TObject::Free(alive);
    throw;
  }
  return desktop;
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
  // A script that ended the program during start-up ends it before the loop.
  const int code = nyAppTerminateRequested() ? 0 : Loop.run();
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
