// The program's unit table gives nyscript the units NyKurimo and
// NyKurimoServer: a script sends a job to a data server (the scripted peer on
// 127.0.0.1, which echoes it) and writes the reply; another script serves a
// login and a plain service that our own client uses.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "app/nyUnits.h"
#include "comms/nyAffinities.h"
#include "comms/nyKurimoRequests.h"
#include "comms/nyKurimoServers.h"
#include "desktop/shell/nyDdeServers.h"
#include "common/md5unit.h"
#include "common/nyCommonSwitches.h"
#include "common/nyCommonSystem.h"
#include "documents/nyDocuments.h"
#include "engine/setypes.h"
#include "platform/loop/HeadlessLoop.h"
#include "platform/sys/SysSettings.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/UiFakes.h"
#include "tests/comms/KurimoPeer.h"
#include "tests/platform/net/TlsTestEnv.h"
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

// The program's units over a headless loop, with the installation's key of
// stored passwords; the script "served" serves a login and the service
// "hello" from the module "handlers", jan's ranges being Ranges.
class ServedScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(Dir);
    setenv("XDG_CONFIG_HOME", Dir.c_str(), 1);
    nyKeepStartingFolder();
    SetMainEventLoop(&Loop);
    Ui.Dialogs = &Dialogs;
    Scoped = std::make_unique<ScopedUiServices>(Ui);
    InitUnits();
  }
  void TearDown() override {
    for (TObject* o : Made) TObject::Free(o);
    if (!KurimoServerList().empty()) TObject::Free(KurimoServerList()[0]->Owner());
    EXPECT_TRUE(KurimoServerList().empty());
    DoneUnits();
    Scoped.reset();
    SetMainEventLoop(nullptr);
    std::filesystem::remove_all(Dir);
  }

  // Starts the server script; Hello is the body of "On_Service_hello_Handler".
  TNyScriptResult Serve(const std::string& Ranges, const std::string& Hello) {
    const std::string key = "Inst-Key-9";
    IniSettings(nyProgramSettingsFile()).Write(kKurimoServerSection, kKurimoServerPasswordKey, key);
    const std::string stored = nyObfuscate(Md5Crypt("Ab12Cd34", "heslo"), key);
    // The handlers live in a module of their own, made by the serving script.
    const std::string handlers =
        "program handlers;\r\nuses NyKurimoServer, NyKurimoConnection, NyDocument;\r\n"
        "function On_Service_Login_Salt(L: String): String; export; begin Result := ''Ab12Cd34''; end;\r\n"
        "procedure On_Service_Login_Ranges(L: String; R: TStrings); export;\r\n"
        "begin if L = ''jan'' then begin " + Ranges + " R.Add(''password=" + stored + "''); end; end;\r\n"
        "function On_Service_hello_Handler(C: TNyKurimoConnection; Id: Cardinal; Flag: Boolean; Req: String;"
        " Job: TNyDocument): Boolean; export;\r\n"
        "begin " + Hello + " end;\r\n"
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
    return NyRunScript(run);
  }

  // Our client's login "served" as jan to the script's server.
  TNyAffinity* Login() {
    auto* a = new TNyAffinity(NyUnownedOwner);
    Made.push_back(a);
    a->SetName("served");
    a->SetAuthority("127.0.0.1:" + std::to_string(KurimoServerList()[0]->Port()));
    a->SetLoginName("jan");
    a->SetPassword("heslo");
    a->SetAuthenticated(true);
    return a;
  }

  // The job "hello" through the login "served": its result, Reply its answer.
  std::string Hello(std::string* Reply = nullptr) {
    auto* req = new TNyDocument(NyUnownedOwner);
    Made.push_back(req);
    req->SetXmlString("<r><job _select=\"hello\"/></r>");
    auto* data = new TNyDocument(NyUnownedOwner);
    Made.push_back(data);
    data->SetXmlString("<dummy/>");
    const std::string r = nyKurimoRequest2("served", "Cap", req, data, 5000);
    if (Reply) *Reply = data->Values("/job/greeting");
    return r;
  }

  const std::string Dir =
      std::filesystem::temp_directory_path() / ("ny-served-" + std::to_string(getpid()));
  HeadlessLoop Loop;
  ScriptedDialogs Dialogs;
  UiServices Ui;
  std::unique_ptr<ScopedUiServices> Scoped;
  std::vector<TObject*> Made;
};

TEST_F(ServedScripts, ScriptsServeDataServerJobs) {
  const TNyScriptResult r =
      Serve("R.Add(''greet='');",
            "C.NeedRange(''hello'', ''greet'');\r\n"
            "  C.SendPacket(Id, 1, ''<job><greeting>Ahoj '' + C.LoginName + ''</greeting></job>'', 2); Result := True;");
  EXPECT_EQ(r.Err, "");
  ASSERT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Out, "0 login\n");
  ASSERT_EQ(KurimoServerList().size(), 1u);
  ASSERT_TRUE(KurimoServerList()[0]->Listening());

  // Our client logs in and uses the service the script serves.
  TNyAffinity* a = Login();
  EXPECT_TRUE(a->Authenticated()) << a->LastError();
  std::string reply;
  EXPECT_EQ(Hello(&reply), "");
  EXPECT_EQ(reply, "Ahoj jan");
}

// A script handler that NeedRange stops answers the job with the refusal,
// which our client turns into its message about the missing right.
TEST_F(ServedScripts, NeedRangeInAScriptHandlerReachesTheClientAsTheMissingRight) {
  const TNyScriptResult r =
      Serve("R.Add(''read='');",
            "C.NeedRange(''hello'', ''greet'');\r\n"
            "  C.SendPacket(Id, 1, ''<job><greeting>Ahoj</greeting></job>'', 2); Result := True;");
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  TNyAffinity* a = Login();
  ASSERT_TRUE(a->Authenticated()) << a->LastError();
  const std::string refusal = Utf8ToCp1250("Funkce hello vyžaduje oprávnění (grant=)greet");
  EXPECT_EQ(Hello(), Utf8ToCp1250("K této funkci je třeba právo \"greet\"") + "\r\n\r\nService hello error:\r\n" +
                         refusal);
  // The connection serves on: the next job is refused the same way.
  EXPECT_NE(Hello().find(refusal), std::string::npos);
}


// Every published property of a login reaches a script with its own type:
// the token and the proof's digest too, though the debugger never shows them.
TEST_F(ServedScripts, AScriptReadsEveryPropertyOfALogin) {
  ASSERT_EQ(Serve("R.Add(''greet=''); R.Add(''roles=a;b'');", "Result := False;").ExitCode, 0);
  TNyAffinity* a = Login();
  ASSERT_TRUE(a->Authenticated()) << a->LastError();
  ASSERT_FALSE(a->Token().empty());
  ASSERT_FALSE(a->Challenge().empty());
  TNyScriptRun run;
  run.Source =
      "program props;\r\nuses NyAffinity;\r\n"
      "var A: TNyAffinity; W: String; L: TStrings;\r\n"
      "begin\r\n"
      "  A := nyFindAffinity('served', True);\r\n"
      "  WriteLn(A.Token); WriteLn(A.Challenge);\r\n"
      "  L := A.Keywords; WriteLn(IntToStr(L.Count) + ' ' + L.Values['roles'] + ' ' + A.Keywords.Values['greet']);\r\n"
      "  WriteLn(IntToStr(A.KeywordComments.Count) + ' [' + A.KeywordComments.Values['greet'] + ']');\r\n"
      "  W := A.WantChangePassword; WriteLn('[' + W + ']');\r\n"
      "  A.WantChangePassword := 'stare';\r\n"
      "end.";
  run.ModuleName = "props";
  const TNyScriptResult r = NyRunScript(run);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out, a->Token() + "\n" + a->Challenge() + "\n2 a;b true\n2 []\n[]\n");
  EXPECT_EQ(AffinityPasswordForChange(a), "stare");
  EXPECT_EQ(a->WantChangePassword(), "");
  // What the debugger shows of the login: no secret.
  EXPECT_EQ(SeObjectPropertyText(a, "LoginName"), "'jan'");
  for (const char* secret : {"Token", "Challenge", "WantChangePassword", "Password"})
    EXPECT_EQ(SeObjectPropertyText(a, secret), "Unknown Identifier") << secret;
}

// The script runner has the command socket's client: a script sends a command
// to another program's socket (a peer of our own standing in for it).
TEST(ProgramUnits, AScriptSendsACommandToAnotherProgram) {
  nyKeepStartingFolder();
  HeadlessLoop loop;
  SetMainEventLoop(&loop);
  InitUnits();
  const std::string service = "nyscript-dde-" + std::to_string(getpid());
  std::string error;
  const std::string socket = DdeSocketPath(service, error);
  ASSERT_NE(socket, "") << error;
  const char* kServer =
      "import os, socket, sys\n"
      "s = socket.socket(socket.AF_UNIX)\n"
      "s.bind(sys.argv[1]); os.chmod(sys.argv[1], 0o600); s.listen(1)\n"
      "print('ready', flush=True)\n"
      "c, _ = s.accept(); data = b''\n"
      "while True:\n"
      "    b = c.recv(4096)\n"
      "    if not b: break\n"
      "    data += b\n"
      "c.sendall(b'1'); c.close(); os.unlink(sys.argv[1])\n"
      "print('got ' + data.hex(), flush=True)\n";
  test::ChildPeer peer({test::Python(), "-c", kServer, socket});
  peer.WaitLine("ready");
  const std::string source =
      "uses NyStd; begin WriteLn(nyBooleanToStr(nyDdeClientCall('" + service + "', '', '', 'GOTO 7', True))); end.";
  TNyScriptRun run;
  run.Source = source;
  run.ModuleName = "dde";
  const TNyScriptResult r = NyRunScript(run);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out, "1\n");
  EXPECT_EQ(peer.WaitLine("got "), "got 474f544f2037");  // "GOTO 7"
  DoneUnits();
  SetMainEventLoop(nullptr);
}

}  // namespace
}  // namespace ny
