// The program's unit table gives nyscript the units NyKurimo and
// NyKurimoServer: a script sends a job to a data server (the scripted peer on
// 127.0.0.1, which echoes it) and writes the reply; another script serves a
// login and a plain service that our own client uses.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "app/nyUnits.h"
#include "comms/nyAffinities.h"
#include "comms/nyKurimoRequests.h"
#include "comms/nyKurimoServers.h"
#include "common/md5unit.h"
#include "common/nyCommonSwitches.h"
#include "common/nyCommonSystem.h"
#include "documents/nyDocuments.h"
#include "platform/loop/HeadlessLoop.h"
#include "platform/sys/SysSettings.h"
#include "platform/ui/UiFakes.h"
#include "tests/comms/KurimoPeer.h"
#include "tools/nyscript_lib.h"

namespace ny {
namespace {

TEST(ProgramUnits, ScriptsSendDataServerJobs) {
  test::KurimoPeer peer;
  peer.Command("echo 1");
  nyKeepStartingFolder();
  HeadlessLoop loop;
  SetMainEventLoop(&loop);
  InitUnits();
  const std::string source =
      "program P;\r\nuses NyKurimo;\r\nvar O: TComponent; Q, D: TNyDocument; E: String; B: String;\r\n"
      "begin\r\n"
      "  O := TComponent.Create(nil);\r\n"
      "  Q := TNyDocument.Create(O); D := TNyDocument.Create(O);\r\n"
      "  Q.XmlString := '<request><server>127.0.0.1</server><port>" + std::to_string(peer.Port()) +
      "</port><timeout>5000</timeout><job _select=\"echo\"><text>Dobr\xFD den</text></job></request>';\r\n"
      "  E := nyKurimoRequest(Q, D);\r\n"
      "  WriteLn('[' + E + '] ' + D.XXmlString);\r\n"
      "  E := nyKurimoRequest2('nobody', 'C', Q, D, 0);\r\n"
      "  WriteLn(E);\r\n"
      "  E := nyKurimoRequestBinary('nobody', 'C', Q, 0, B);\r\n"
      "  WriteLn(E + '|' + B + '|' + IntToStr(DefaultKurimoTimeout));\r\n"
      "  O.Free;\r\n"
      "end.";
  TNyScriptRun run;
  run.Source = source;
  run.ModuleName = "job";
  const TNyScriptResult r = NyRunScript(run);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Out,
            "[] <job _select=\"echo\"><text>Dobr\xFD den</text></job>\n"
            "Unknown kurimo affinity \"nobody\"\n"
            "Cannot find affinity nobody||20000\n");
  DoneUnits();
  SetMainEventLoop(nullptr);
}

TEST(ProgramUnits, ScriptsServeDataServerJobs) {
  const std::string dir = std::filesystem::temp_directory_path() / ("ny-served-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  nyKeepStartingFolder();
  HeadlessLoop loop;
  SetMainEventLoop(&loop);
  ScriptedDialogs dialogs;
  UiServices ui;
  ui.Dialogs = &dialogs;
  ScopedUiServices scoped(ui);
  InitUnits();
  // The installation's key of stored passwords, and jan's stored password.
  const std::string key = "Inst-Key-9";
  IniSettings(nyProgramSettingsFile()).Write(kKurimoServerSection, kKurimoServerPasswordKey, key);
  const std::string stored = nyObfuscate(Md5Crypt("Ab12Cd34", "heslo"), key);
  // The handlers live in a module of their own, made by the serving script.
  const std::string handlers =
      "program handlers;\r\nuses NyKurimoServer, NyKurimoConnection, NyDocument;\r\n"
      "function On_Service_Login_Salt(L: String): String; export; begin Result := ''Ab12Cd34''; end;\r\n"
      "procedure On_Service_Login_Ranges(L: String; R: TStrings); export;\r\n"
      "begin if L = ''jan'' then begin R.Add(''greet=''); R.Add(''password=" + stored + "''); end; end;\r\n"
      "function On_Service_hello_Handler(C: TNyKurimoConnection; Id: Cardinal; Flag: Boolean; Req: String;"
      " Job: TNyDocument): Boolean; export;\r\n"
      "begin C.NeedRange(''hello'', ''greet'');\r\n"
      "  C.SendPacket(Id, 1, ''<job><greeting>Ahoj '' + C.LoginName + ''</greeting></job>'', 2); Result := True; end;\r\n"
      "begin end.";
  // The text as a Pascal literal: its line breaks as #13#10.
  std::string literal;
  for (std::size_t i = 0; i < handlers.size(); ++i) {
    if (handlers.compare(i, 2, "\r\n") == 0) {
      literal += "'#13#10'";
      ++i;
    } else {
      literal += handlers[i];
    }
  }
  const std::string source =
      "program served;\r\nuses NyKurimoServer, NyModule;\r\n"
      "var O: TComponent; M: TNyModule; S: TNyKurimoServer;\r\n"
      "begin\r\n"
      "  O := TComponent.Create(nil);\r\n"
      "  M := TNyModule.Create(O); M.SetName('handlers');\r\n"
      "  M.ScriptSource := '" + literal + "';\r\n"
      "  M.RunScript(True);\r\n"
      "  S := TNyKurimoServer.Create(O);\r\n"
      "  S.AddLoginService(O, 'login', '', 'handlers');\r\n"
      "  S.AddService(O, 'hello', '', 'handlers');\r\n"
      "  S.Listening := True;\r\n"
      "  if S.Listening then WriteLn(IntToStr(S.Count) + ' ' + S.LoginService.Service);\r\n"
      "end.";
  TNyScriptRun run;
  run.Source = source;
  run.ModuleName = "served";
  const TNyScriptResult r = NyRunScript(run);
  EXPECT_EQ(r.Err, "");
  ASSERT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Out, "0 login\n");
  ASSERT_EQ(KurimoServerList().size(), 1u);
  TNyKurimoServer* server = KurimoServerList()[0];
  ASSERT_TRUE(server->Listening());

  // Our client logs in and uses the service the script serves.
  auto* a = new TNyAffinity(NyUnownedOwner);
  a->SetName("served");
  a->SetAuthority("127.0.0.1:" + std::to_string(server->Port()));
  a->SetLoginName("jan");
  a->SetPassword("heslo");
  a->SetAuthenticated(true);
  EXPECT_TRUE(a->Authenticated()) << a->LastError();
  auto* req = new TNyDocument(NyUnownedOwner);
  req->SetXmlString("<r><job _select=\"hello\"/></r>");
  auto* data = new TNyDocument(NyUnownedOwner);
  data->SetXmlString("<dummy/>");
  EXPECT_EQ(nyKurimoRequest2("served", "Cap", req, data, 5000), "");
  EXPECT_EQ(data->Values("/job/greeting"), "Ahoj jan");
  TObject::Free(req);
  TObject::Free(data);
  TObject::Free(a);
  TObject::Free(server->Owner());
  EXPECT_TRUE(KurimoServerList().empty());
  DoneUnits();
  SetMainEventLoop(nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ny
