// Every script unit the program registers imports: its declarations compile
// and every routine fits its declaration, at compile and at load time.
#include <gtest/gtest.h>

#include "app/nyUnits.h"
#include "common/nyCommonSwitches.h"
#include "common/nyObjects.h"
#include "common/nyQtLinks.h"
#include "comms/nyDbs.h"
#include "comms/nyKurimoRequests.h"
#include "desktop/frames/nyDesktopPeers.h"
#include "desktop/shell/nyAbouts.h"
#include "desktop/shell/nyDesktops.h"
#include "diagnostics/nyExeMaps.h"
#include "desktop/views/nyInterfaces.h"
#include "documents/nyDocuments.h"
#include "platform/text/Cp1250.h"
#include "scripting/nyModules.h"
#include "tools/nyscript_lib.h"

namespace ny {
namespace {

TEST(ProgramUnits, EveryRegisteredUnitImports) {
  nyKeepStartingFolder();
  InitUnits();
  ASSERT_FALSE(nyRegistry().empty());
  EXPECT_NE(nyFindRegisteredClass("TNyNet"), nullptr);
  EXPECT_NE(nyFindRegisteredClass("TNyKurimoServer"), nullptr);
  for (const auto& [name, cls] : nyRegistry()) {
    SCOPED_TRACE(name);
    const std::string source = "uses " + cls->UnitName() + "; begin end.";
    TNyScriptRun run;
    run.Source = source;
    run.ModuleName = "units";
    const TNyScriptResult r = NyRunScript(run);
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.ExitCode, 0);
  }
  DoneUnits();
}

// The views' unit makes "modules/module" sub-modules views while it runs.
TEST(ProgramUnits, ViewModulesWhileTheViewsUnitRuns) {
  nyKeepStartingFolder();
  InitUnits();
  ASSERT_TRUE(QtLinks().ViewModule);
  auto* host = new TNyModule(NyUnownedOwner);
  TNyModule* m = QtLinks().ViewModule(host);
  EXPECT_NE(dynamic_cast<TNyInterface*>(m), nullptr);
  EXPECT_EQ(m->GetParent(), host);
  TObject::Free(host);
  DoneUnits();
  EXPECT_FALSE(QtLinks().ViewModule);
}

// The error report opens with the desktop document's "info" texts as they
// are when the report is made.
TEST(ProgramUnits, TheErrorReportIsHeadedByTheDesktopsInfo) {
  nyKeepStartingFolder();
  InitUnits();
  TNyAppInfo info;
  info.Project = "Sklad";
  info.Module = Utf8ToCp1250("Příjem");
  info.Description = Utf8ToCp1250("Příjemky");
  info.Version = "2.1";
  info.Copyright = "(c) Firma";
  info.Company = "Firma s.r.o.";
  info.User = Utf8ToCp1250("Novák");
  SetAppInfoTexts(info);
  const std::string report = ErrorReportText(0, 16, "boom", 0, ErrorReportInfoNow());
  EXPECT_NE(report.find(Utf8ToCp1250("\r\nSklad Příjem Příjemky 2.1 (c) Firma\r\nFirma s.r.o. Novák\r\n")),
            std::string::npos)
      << report.substr(0, 200);
  SetAppInfoTexts({});
  EXPECT_EQ(ErrorReportInfoNow().Project, "");
  DoneUnits();
  EXPECT_EQ(ErrorReportInfoNow().Module, "");
}

}  // namespace
}  // namespace ny

namespace ny {
namespace {

// The desktop document reaches the database engine and the data-server
// request time-out through the peer table the program binds.
TEST(ProgramUnits, TheDesktopDocumentsPeersReachTheEngineAndTheTimeOut) {
  nyKeepStartingFolder();
  InitUnits();
  auto* desktop = new TNyDesktop(NyUnownedOwner);
  auto* doc = new TNyDocument(NyUnownedOwner);
  doc->SetXmlString(
      "<desktop><connections><connection><id>demo_db</id><path>/nowhere/demo.fdb</path>"
      "<password>secret</password></connection></connections></desktop>");
  desktop->SetParams(doc);
  EXPECT_NE(DbEngine().FindConnection("demo_db"), nullptr);
  // "Zavřít".
  desktop->ClearScript();
  EXPECT_EQ(DbEngine().FindConnection("demo_db"), nullptr);
  ASSERT_TRUE(DesktopPeers().SetRequestTimeout);
  const std::uint32_t before = DefaultKurimoTimeout();
  DesktopPeers().SetRequestTimeout(1234);
  EXPECT_EQ(DefaultKurimoTimeout(), 1234u);
  SetDefaultKurimoTimeout(before);
  EXPECT_TRUE(DesktopPeers().LogEvent);
  EXPECT_EQ(DesktopPeers().AppInfo(), "");  // no default login
  TObject::Free(doc);
  TObject::Free(desktop);
  DoneUnits();
  EXPECT_FALSE(DesktopPeers().LoadConnections);
}

}  // namespace
}  // namespace ny
