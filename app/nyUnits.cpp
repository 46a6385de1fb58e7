#include "app/nyUnits.h"

#include "app/nyStandIns.h"

#include <iterator>

#include "common/nyCommonSwitches.h"
#include "common/nyHiResTime.h"
#include "common/nyHooks.h"
#include "diagnostics/nyExeMaps.h"
#include "diagnostics/nyTraceFrames.h"
#include "documents/nyDocuments.h"
#include "documents/nyLfs.h"
#include "scripting/nyModules.h"
#include "scripting/nyProxys.h"
#include "scripting/nySeScripts.h"

namespace ny {

namespace {
struct UnitEntry {
  void (*Init)();
  void (*Done)();
};

void NoDone() {}

// The documents' hooks of the common unit.
void InitDocumentHooks() { SetHook(&NyHooks::ResolveUriHook, TNyResolveUriProc(nyResolveUri)); }
void DoneDocumentHooks() { SetHook(&NyHooks::ResolveUriHook, TNyResolveUriProc()); }

bool gDiskReader = false;
void InitDiskReader() {
  gDiskReader = !ReadHook(&NyHooks::DocLoadFromURL);
  if (gDiskReader) SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL(nyDiskDocLoadFromURL));
}
void DoneDiskReader() {
  if (gDiskReader) SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL());
  gDiskReader = false;
}

// Lowest unit first.
constexpr UnitEntry kUnits[] = {
    {nyCommonInit, nyCommonDone},
    {InitHiResTime, NoDone},
    {InitDocumentHooks, DoneDocumentHooks},
    {InitTraceFrames, DoneTraceFrames},
    {InitExeMaps, DoneExeMaps},
    {InitDocuments, DoneDocuments},
    // The package is loaded on first use; at exit its archive text goes.
    {[] {}, ResetPackage},
    // TNyProxy enters TNyModule before the script class; the modules' unit
    // comes after the engine class is set and frees every module at exit.
    {InitProxys, NoDone},
    {InitSeScripts, DoneSeScripts},
    {InitModules, DoneModules},
    {InitStdStandIn, NoDone},
    // Until the document reader exists, documents come from the disk only.
    {InitDiskReader, DoneDiskReader},
};

int gStarted = 0;
}  // namespace

void InitUnits() {
  for (; gStarted < static_cast<int>(std::size(kUnits)); ++gStarted) kUnits[gStarted].Init();
}

void DoneUnits() {
  while (gStarted > 0) kUnits[--gStarted].Done();
}

}  // namespace ny
