#include "app/nyUnits.h"

#include <algorithm>
#include <iterator>

#include "calc/nyCalcs.h"
#include "common/nyAverages.h"
#include "common/nyCommonConvert.h"
#include "common/nyCommonSwitches.h"
#include "common/nyHiResTime.h"
#include "common/nyHooks.h"
#include "common/nyInterests.h"
#include "comms/nyAffinities.h"
#include "comms/nyContributions.h"
#include "comms/nyDbObjects.h"
#include "comms/nyDbs.h"
#include "comms/nyKurimoRequests.h"
#include "comms/nyKurimoServers.h"
#include "comms/nyKurimoUnit.h"
#include "comms/nyKurimos.h"
#include "comms/nyNets.h"
#include "desktop/charts/nyGraphs.h"
#include "desktop/dialogs/nyDlgs.h"
#include "desktop/forms/nyHtmlForms.h"
#include "desktop/frames/nyDesktopPeers.h"
#include "desktop/shell/nyAbouts.h"
#include "desktop/shell/nyDdeServers.h"
#include "desktop/shell/nyDesktops.h"
#include "desktop/shell/nyDlg.h"
#include "desktop/types/nyTypes.h"
#include "desktop/views/nyInterfaces.h"
#include "diagnostics/nyDumpObjects.h"
#include "diagnostics/nyExeMaps.h"
#include "diagnostics/nyTraceFrames.h"
#include "documents/nyDocCache.h"
#include "documents/nyDocuments.h"
#include "documents/nyImages.h"
#include "documents/nyInternalWs.h"
#include "documents/nyLfs.h"
#include "scripting/nyModules.h"
#include "scripting/nyMultiEqus.h"
#include "scripting/nyProxys.h"
#include "scripting/nyRegExps.h"
#include "scripting/nySeScripts.h"
#include "scripting/nyStds.h"

namespace ny {

namespace {
struct UnitEntry {
  void (*Init)();
  void (*Done)();
};

void NoDone() {}

// The data-server logins start, and the desktop reaches them through its
// peer table.
void InitAffinityUnit() {
  InitAffinities();
  TNyDesktopPeers& p = DesktopPeers();
  p.AffinityKeyword = &nyAffinityKeyword;
  p.DefaultLogin = &nyDefaultAffinityLogin;
  p.DefaultLogout = &nyDefaultAffinityLogout;
  p.ChangePassword = &nyDefaultAffinityChangePassword;
  p.PendingPasswordChange = &nyDefaultAffinityPendingPasswordChange;
  p.LinkState = &nyDefaultAffinityLinkState;
  // The desktop window's indicator, caption, rights box and re-login.
  p.AffinityState = [] {
    TNyAffinityState s;
    TNyAffinity* a = nyDesktopAffinity();
    if (!a) return s;
    s.Exists = true;
    s.Active = a->Active();
    s.Connected = a->Connected();
    s.Authenticated = a->Authenticated();
    s.Expirating = a->Expirating();
    s.TxBytes = a->Kurimo()->TxBytes();
    s.RxBytes = a->Kurimo()->RxBytes();
    s.FullName = a->FullName();
    s.LoginName = a->LoginName();
    s.Server = a->Server() + (a->Port().empty() ? "" : ":" + a->Port());
    for (const auto& [name, value] : a->Keywords()) {
      std::string comment;
      for (const auto& [n, c] : a->KeywordComments())
        if (n == name) comment = c;
      s.Keywords.push_back({name, value, comment});
    }
    return s;
  };
  p.AppInfo = [] {
    TNyAffinity* a = nyFindAffinity("default", false);
    TNyDocument* info = a ? a->AppInfo() : nullptr;
    return info ? info->XmlString() : std::string();
  };
  p.DropDefaultLogin = [] {
    if (TNyAffinity* a = nyFindAffinity("default", false)) TObject::Free(a);
  };
  p.TraceLevel = [] {
    TNyAffinity* a = nyFindAffinity("default", false);
    return a ? a->Kurimo()->Trace() : -1;
  };
  p.SetTraceLevel = [](int Level) {
    if (TNyAffinity* a = nyFindAffinity("default", false)) a->Kurimo()->SetTrace(Level);
  };
  p.KurimoRequest = [](const std::string& RequestText, std::string& ReplyText) {
    auto* request = new TNyDocument(NyUnownedOwner);
    auto* reply = new TNyDocument(NyUnownedOwner);
    std::string result;
    try {
      request->SetXmlString(RequestText);
      result = nyKurimoRequest(request, reply);
      ReplyText = reply->XmlIndentString();
    } catch (...) {
      TObject::Free(request);
      TObject::Free(reply);
      throw;
    }
    TObject::Free(request);
    TObject::Free(reply);
    return result;
  };
}
void DoneAffinityUnit() {
  TNyDesktopPeers& p = DesktopPeers();
  p.AffinityKeyword = nullptr;
  p.DefaultLogin = nullptr;
  p.DefaultLogout = nullptr;
  p.ChangePassword = nullptr;
  p.PendingPasswordChange = nullptr;
  p.LinkState = nullptr;
  p.AffinityState = nullptr;
  p.AppInfo = nullptr;
  p.DropDefaultLogin = nullptr;
  p.TraceLevel = nullptr;
  p.SetTraceLevel = nullptr;
  p.KurimoRequest = nullptr;
  DoneAffinities();
}

// The desktop document's peers: the trace file, the database connections,
// the data-server log and switch M (the default login's information is the
// affinity unit's).
void InitDesktopDocumentPeers() {
  TNyDesktopPeers& p = DesktopPeers();
  p.SetTraceFile = [](const std::string& Path, bool Temporary) {
    SetTemporaryTraceFile(Temporary);
    SetTraceFileName(Path);
  };
  p.LoadConnections = [](TNyDocument* Doc) { DbEngine().LoadConnections(Doc); };
  p.DropAllConnections = [] { DbEngine().DropAllConnections(); };
  p.LogEvent = [](const std::string& Type, const std::string& Event, const std::string& Message,
                  const std::string& ClassName) {
    const double now = nyNow();
    nyAffinityLog("default", Type, Event, now, now, Message, ClassName, nyApplicationTitle(), "", nullptr);
  };
  p.SetRequestTimeout = [](int TimeoutMs) { SetDefaultKurimoTimeout(static_cast<std::uint32_t>(std::max(TimeoutMs, 0))); };
  // The error report opens with the desktop document's "info" texts as
  // they are when it is made.
  SetErrorReportInfoSource([] {
    const TNyAppInfo& a = AppInfo();
    return TErrorReportInfo{a.Project, a.Module, a.Description, a.Version, a.Copyright, a.Company, a.User};
  });
}
void DoneDesktopDocumentPeers() {
  TNyDesktopPeers& p = DesktopPeers();
  p.SetTraceFile = nullptr;
  p.LoadConnections = nullptr;
  p.DropAllConnections = nullptr;
  p.LogEvent = nullptr;
  p.SetRequestTimeout = nullptr;
  SetErrorReportInfoSource(nullptr);
}

// Every served listener stops: its thread is joined and its clients go.
void StopKurimoServers() {
  std::vector<Handle> servers;
  for (TNyKurimoServer* s : KurimoServerList()) servers.push_back(s->GetHandle());
  for (Handle h : servers)
    if (auto* s = ObjectFromHandle<TNyKurimoServer>(h)) {
      try {
        s->SetListening(false);
      } catch (const std::exception&) {
      }
    }
}

// Lowest unit first.
constexpr UnitEntry kUnits[] = {
    {nyCommonInit, nyCommonDone},
    {InitHiResTime, NoDone},
    {InitTraceFrames, DoneTraceFrames},
    {InitExeMaps, DoneExeMaps},
    // Script classes: the name-value list before the documents' class.
    {InitMultiEqus, NoDone},
    {InitDocuments, DoneDocuments},
    {InitDocCache, DoneDocCache},
    // The image server: the built-in icons; files are read on first use.
    {InitImages, DoneImages},
    // The package is loaded on first use; at exit its archive text goes.
    {[] {}, ResetPackage},
    // The local server is started by the desktop's start-up; it stops at exit.
    {[] {}, StopInternalWs},
    // TNyProxy enters TNyModule before the script class; the modules' unit
    // comes after the engine class is set and frees every module at exit.
    {InitProxys, NoDone},
    {InitSeScripts, DoneSeScripts},
    {InitModules, DoneModules},
    // Views: TNyInterface, view modules for "modules/module", the idle
    // action update.
    {InitInterfaces, DoneInterfaces},
    // The HTML form view's class and nyViewForm (its frames come with the
    // desktop's Qt start).
    {InitHtmlForms, DoneHtmlForms},
    // The desktop object's script unit (NyDesktop); headless, Desktop is the
    // host's desktop object without a window.
    {InitDesktops, DoneDesktops},
    {nyStdsInit, NoDone},
    {InitRegExps, DoneRegExps},
    {InitInterests, NoDone},
    {InitAverages, NoDone},
    // Calendars and calculations, over the documents and the script class.
    {InitCalcs, NoDone},
    // The database engine and its script class.
    {InitDbs, DoneDbs},
    // Data sets (NyDataSet) and the reader's "db://" URLs.
    {InitDataSets, DoneDataSets},
    // The object and sheet stores (NyDbObject, NySheetObject) and the
    // contributions document (NyContributions), over the data sets.
    {InitDbObjects, NoDone},
    {InitContributions, NoDone},
    // The data-server connection and its jobs (the script unit NyKurimo).
    {InitKurimos, HaltAllKurimos},
    // Named data-server logins (NyAffinity) and the affinity road of the jobs.
    {InitAffinityUnit, DoneAffinityUnit},
    // The data server served by scripts (NyKurimoServer) and KurimoServerList.
    {InitKurimoServers, [] { StopKurimoServers(); DoneKurimoServers(); }},
    {InitDesktopDocumentPeers, DoneDesktopDocumentPeers},
    // The script API reference writer behind nyDumpReference and switch z.
    {InitDumpObjects, DoneDumpObjects},
    // Charts: the graph object (its renderer comes with the desktop's Qt start).
    {InitGraphs, DoneGraphs},
    // The messaging object's script class and NetLock.
    {InitNets, NoDone},
    // The script dialogs (NyDlg); their views come with the desktop's Qt start.
    {InitDlgs, DoneDlgs},
    // nyDdeClientCall: the command socket of another program needs no window.
    {[] { Hooks().DdeClientCallHook = nyDdeClientCall; }, [] { Hooks().DdeClientCallHook = nullptr; }},
    // Typed values of the form fields: the nine built-in types.
    {InitTypes, DoneTypes},
};

int gStarted = 0;

}  // namespace

void StopLoopThreads() {
  StopKurimoServers();
  HaltAllKurimos();
}

void InitUnits() {
  for (; gStarted < static_cast<int>(std::size(kUnits)); ++gStarted) kUnits[gStarted].Init();
}

void DoneUnits() {
  while (gStarted > 0) kUnits[--gStarted].Done();
}

}  // namespace ny
