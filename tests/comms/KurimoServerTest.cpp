// The data server served by scripts: an independent Python client
// (peers/kurimo_client.py) and our own client against a server on a free
// 127.0.0.1 port. The login gate, ranges, service order, file jobs, rights,
// silent re-logins, script handlers, and what a bad peer gets.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "KurimoPeer.h"
#include "comms/nyAffinities.h"
#include "comms/nyKurimoPacket.h"
#include "comms/nyKurimoRequests.h"
#include "comms/nyKurimoServers.h"
#include "common/md5unit.h"
#include "common/nyCommonFiles.h"
#include "common/nyCommonSystem.h"
#include "common/nyCommonTrace.h"
#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "documents/nyDocuments.h"
#include "platform/loop/HeadlessLoop.h"
#include "platform/net/SocketsTcp.h"
#include "platform/sys/SysSettings.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/UiFakes.h"
#include "scripting/nyModules.h"
#include "scripting/nySeScripts.h"
#include "tests/support/ErrorOf.h"

namespace ny {
namespace {

using test::FromHex;
using test::KurimoPeer;
using test::ToHex;

const std::string kKey = "K3y-0f-10!";
const std::string kPw = "s3cret-pw";

class KurimoServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static std::string dir = std::filesystem::temp_directory_path() / ("ny-ksrv-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    RegisterNyClasses({&TNyDocument::StaticClassInfo()});
    InitSeScripts();
    InitModules();
    InitCommonWait();
    InitKurimos();
    InitAffinities();
    InitKurimoServers();
  }
  void SetUp() override {
    Loop = std::make_unique<HeadlessLoop>();
    SetMainEventLoop(Loop.get());
    ui.Dialogs = &dialogs;
    scoped = std::make_unique<ScopedUiServices>(ui);
    SetHook(&NyHooks::TraceOutputHook, TNyTraceProc([this](const std::string& Text, int) { Traces.push_back(Text); }));
    Owner = new TNyObject(NyUnownedOwner);
    Server = new TNyKurimoServer(Owner);
    Server->Address = "127.0.0.1";
    Server->PasswordKey = kKey;
    Server->SetListening(true);
  }
  void TearDown() override {
    Client.reset();
    for (auto it = Made_.rbegin(); it != Made_.rend(); ++it)
      if (auto* o = TObject::FromHandle(*it)) TObject::Free(o);
    TObject::Free(Owner);
    for (int i = 0; i < 20; ++i) Loop->processPending();
    while (DeferredFreeList() && DeferredFreeList()->Count() > 0) nyFreeDeferred();
    EXPECT_EQ(dialogs.problems(), "");
    SetHook(&NyHooks::TraceOutputHook, TNyTraceProc());
    scoped.reset();
    SetMainEventLoop(nullptr);
    Loop.reset();
  }
  void Pump() { Loop->processPending(); }
  KurimoPeer& Py() {
    if (!Client) {
      Client = std::make_unique<KurimoPeer>(std::vector<std::string>{std::to_string(Server->Port())},
                                            "kurimo_client.py");
      Client->Command("connect", true, [this] { Pump(); });
    }
    return *Client;
  }
  test::PeerLine PyDo(const std::string& Line, const std::string& Kind) {
    Py().Command(Line, false);
    test::PeerLine l = Py().Wait(Kind, [this] { Pump(); });
    Py().Wait("done", [this] { Pump(); });
    return l;
  }
  test::PeerLine PyJob(int Id, const std::string& Xml, bool Token = true, int WaitMs = 3000) {
    Py().Command("job id=" + std::to_string(Id) + " xml=" + ToHex(Xml) + (Token ? " token=1" : "") +
                     " wait=" + std::to_string(WaitMs),
                 false);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      if (std::chrono::steady_clock::now() > until) throw std::runtime_error("the client did not answer");
      Pump();
      if (auto l = Py().Take("packet")) {
        Py().Wait("done", [this] { Pump(); });
        return *l;
      }
      for (const char* other : {"none", "fail"})
        if (auto l = Py().Take(other)) {
          Py().Wait("done", [this] { Pump(); });
          return *l;
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The login service with native handlers: the user jan (password kPw,
  // salt Salt) with the rights read and write=a;b.
  TNyKurimoService* AddLogin(const std::string& Salt = "") {
    TNyKurimoService* l = Server->AddLoginService(Owner, "login", "", "");
    l->Hooks.LoginSalt = [Salt](const std::string&) { return Salt; };
    l->Hooks.LoginRanges = [Salt](const std::string& Name, TStrings* R) {
      if (Name != "jan") return;
      R->Add("read=");
      R->Add("write=a;b");
      R->Add("password=" + nyObfuscate(Salt.empty() ? kPw : Md5Crypt(Salt, kPw), kKey));
    };
    l->Hooks.LoginLog = [this](bool Ok, const std::string&, const std::string& Name, TStrings*) {
      Logs.push_back(std::string(Ok ? "ok " : "fail ") + Name);
    };
    return l;
  }
  TNyKurimoService* AddEcho(const std::string& Name = "echo", const std::string& Filter = "") {
    TNyKurimoService* s = Server->AddService(Owner, Name, Filter, "");
    s->Hooks.Handler = [this, Name](TNyKurimoConnection* C, std::uint32_t Id, bool, const std::string& Req,
                                    TNyDocument* Job) {
      Calls.push_back(Name + ":" + Req);
      if (Job->Values("/job/decline") == "1") return false;
      if (!Job->Values("/job/need").empty()) C->NeedRange("Report", Job->Values("/job/need"));
      C->SendPacket(Id, 1, "<reply><by>" + Name + "</by><n>" + Job->Values("/job/n") + "</n></reply>", pfLast);
      return true;
    };
    return s;
  }
  TNyDocument* Doc(const std::string& Xml) {
    auto* d = new TNyDocument(NyUnownedOwner);
    Made_.push_back(d->GetHandle());
    d->SetXmlString(Xml);
    return d;
  }
  TNyAffinity* Affinity(const std::string& Name) {
    auto* a = new TNyAffinity(NyUnownedOwner);
    Made_.push_back(a->GetHandle());
    a->SetName(Name);
    a->SetAuthority("127.0.0.1:" + std::to_string(Server->Port()));
    a->SetLoginName("jan");
    a->SetPassword(kPw);
    return a;
  }
  bool Traced(const std::string& Part) const {
    for (const auto& t : Traces)
      if (t.find(Part) != std::string::npos) return true;
    return false;
  }

  std::unique_ptr<HeadlessLoop> Loop;
  ScriptedDialogs dialogs;
  UiServices ui;
  std::unique_ptr<ScopedUiServices> scoped;
  TNyObject* Owner = nullptr;
  TNyKurimoServer* Server = nullptr;
  std::unique_ptr<KurimoPeer> Client;
  std::vector<std::string> Calls, Logs, Traces;
  std::vector<Handle> Made_;
};

TEST_F(KurimoServerTest, PythonClientLogsInAndGetsRanges) {
  for (const std::string salt : {"", "Ab12Cd34"}) {
    SCOPED_TRACE(salt);
    if (TNyKurimoService* old = Server->LoginService()) TObject::Free(old);
    AddLogin(salt);
    auto ok = PyDo("login name=jan pw=" + ToHex(kPw), "login");
    EXPECT_EQ(ok.F["ok"], "1");
    EXPECT_EQ(ok.F["ranges"], "read:true|write:a,b");
    auto bad = PyDo("login name=jan pw=" + ToHex("wrong"), "login");
    EXPECT_EQ(bad.F["ok"], "0");
    EXPECT_EQ(FromHex(bad.F["error"]), "Unknown/invalid account/password");
  }
  EXPECT_EQ(Logs, (std::vector<std::string>{"ok jan", "fail jan", "ok jan", "fail jan"}));
  // A hello without a login name gets no reply at all.
  auto none = PyJob(9, "<job _select=\"login\"><version>1</version></job>", false, 400);
  EXPECT_EQ(none.Kind, "none");
  // Secrets never reach the trace.
  for (const std::string& t : Traces) {
    EXPECT_EQ(t.find(kPw), std::string::npos) << t;
    EXPECT_EQ(t.find(nyObfuscate(kPw, kKey)), std::string::npos) << t;
  }
  EXPECT_TRUE(Traced("login jan@127.0.0.1:"));
  EXPECT_TRUE(Traced("login error jan@127.0.0.1:"));
}

TEST_F(KurimoServerTest, GateAnswersJobsWithoutLoginWhateverTheOrder) {
  AddLogin();
  AddEcho("echo", "-");  // after the login service is not needed: the gate comes first anyway
  AddEcho("first");      // in front of the login service
  auto refused = PyJob(5, "<job _select=\"echo\"><n>1</n></job>", false);
  ASSERT_EQ(refused.Kind, "packet");
  EXPECT_EQ(refused.Num("flags"), 0x40);
  EXPECT_EQ(FromHex(refused.F["data"]), "Missing login information processing request");
  EXPECT_TRUE(Calls.empty());
  // A login job goes to the login service only.
  auto ok = PyDo("login name=jan pw=" + ToHex(kPw), "login");
  ASSERT_EQ(ok.F["ok"], "1");
  EXPECT_TRUE(Calls.empty());
  // With the token the job goes on to the services; without it it stops.
  auto served = PyJob(6, "<job _select=\"echo\"><n>2</n></job>");
  ASSERT_EQ(served.Kind, "packet");
  EXPECT_EQ(served.Num("flags"), pfLast);
  EXPECT_NE(FromHex(served.F["data"]).find("<by>first</by><n>2</n>"), std::string::npos);
  auto tokenless = PyJob(7, "<job _select=\"echo\"><n>3</n></job>", false);
  EXPECT_EQ(tokenless.Num("flags"), 0x40);
  auto forged = PyJob(8, "<job _select=\"echo\"><token>123</token><n>3</n></job>", false);
  EXPECT_EQ(forged.Num("flags"), 0x40);
  EXPECT_EQ(Calls, (std::vector<std::string>{"first:echo"}));
}

TEST_F(KurimoServerTest, ServicesAreTriedNewestFirstUnlessTheFilterStartsWithMinus) {
  TNyKurimoService* x = AddEcho("x", "x");
  TNyKurimoService* y = AddEcho("y", "y");
  EXPECT_EQ(Server->Services(), (std::vector<TNyKurimoService*>{y, x}));
  TNyKurimoService* z = AddEcho("z", "-z");
  EXPECT_EQ(Server->Services(), (std::vector<TNyKurimoService*>{y, x, z}));
  EXPECT_EQ(z->Filter(), "z");
  TObject::Free(y);
  EXPECT_EQ(Server->Services(), (std::vector<TNyKurimoService*>{x, z}));

  // Masks: a job goes to every matching service in order until one answers.
  TNyKurimoService* any = AddEcho("any", "-*");
  TNyKurimoService* rep = AddEcho("rep", "rep*;x");
  (void)any;
  (void)rep;
  auto r = PyJob(1, "<job _select=\"REPORT\"><decline>1</decline></job>", false, 300);
  EXPECT_EQ(r.Kind, "none");
  EXPECT_EQ(Calls, (std::vector<std::string>{"rep:REPORT", "any:REPORT"}));
  Calls.clear();
  r = PyJob(2, "<job _select=\"x\"><n>1</n></job>", false);
  EXPECT_NE(FromHex(r.F["data"]).find("<by>rep</by>"), std::string::npos);
  EXPECT_EQ(Calls, (std::vector<std::string>{"rep:x"}));

  // Scripts cannot make services of their own.
  EXPECT_EQ(test::ErrorOf([&] { TNyKurimoService::StaticClassInfo().Factory()(Owner); }), "Only AddService allowed");
}

TEST_F(KurimoServerTest, FileJobsExpandPathsAndRefuseWaysOut) {
  AddLogin();
  TNyKurimoService* f = Server->AddFileService(Owner, "file", "file", "");
  std::vector<std::string> got;
  f->Hooks.FileGet = [&](const std::string& Path, bool Has, TStrings* P) {
    got.push_back(Path + "|" + (Has ? "T" : "F") + "|" + P->GetTextStr());
    return std::string("\x00\x01binary\xFF", 9);
  };
  ASSERT_EQ(PyDo("login name=jan pw=" + ToHex(kPw), "login").F["ok"], "1");
  auto r = PyJob(3, "<job _select=\"file\" _binary=\"1\"><path>$(AppData)/x.bin?a=1&amp;b=2</path></job>");
  ASSERT_EQ(r.Kind, "packet");
  EXPECT_EQ(r.Num("flags"), pfBinary | pfLast);
  EXPECT_EQ(r.Num("hdr"), 52);
  EXPECT_EQ(FromHex(r.F["data"]), std::string("\x00\x01binary\xFF", 9));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], nyBackslashPath(nyResolvePath("$(AppData)/x.bin")) + "|T|a=1\r\nb=2\r\n");

  struct Case {
    const char* Job;
    const char* Message;
  } cases[] = {
      {"<job _select=\"file\"/>", "Missing path for binary file read"},
      {"<job _select=\"file\"><path>$(AppData)/../etc/passwd</path></job>", "Invalid path for binary file read"},
      {"<job _select=\"file\"><path>a\\..\\b</path></job>", "Invalid path for binary file read"},
      {"<job _select=\"file\"><path>..</path></job>", "Invalid path for binary file read"},
  };
  int id = 10;
  for (const Case& c : cases) {
    auto e = PyJob(id++, c.Job);
    ASSERT_EQ(e.Kind, "packet") << c.Job;
    EXPECT_EQ(e.Num("flags"), pfError | pfLast) << c.Job;
    EXPECT_EQ(FromHex(e.F["data"]), std::string("Service file error:\r\n") + c.Message) << c.Job;
  }
  EXPECT_EQ(got.size(), 1u);
  // A NUL byte cannot come through the job's XML: the character reference
  // makes the job unreadable.
  auto nul = PyJob(20, "<job _select=\"file\"><path>a&#0;b</path></job>", false);
  EXPECT_EQ(nul.Num("flags"), pfError | pfLast);
  EXPECT_EQ(FromHex(nul.F["data"]).rfind("Invalid job:", 0), 0u) << FromHex(nul.F["data"]);
  EXPECT_EQ(got.size(), 1u);
}

TEST_F(KurimoServerTest, OurClientLogsInAgainSilentlyAndReadsFilesAndRights) {
  InitAffinities();
  AddLogin("Ab12Cd34");
  AddEcho("echo");
  TNyKurimoService* f = Server->AddFileService(Owner, "file", "file", "");
  f->Hooks.FileGet = [](const std::string&, bool, TStrings*) { return std::string("file-bytes"); };
  TNyAffinity* a = Affinity("srv");
  a->SetAuthenticated(true);
  ASSERT_TRUE(a->Authenticated()) << a->LastError();
  EXPECT_EQ(a->KeywordValue("write"), "a;b");
  EXPECT_EQ(a->KeywordValue("read"), "true");
  for (int i = 0; i < 50 && Server->Count() == 0; ++i) Pump();
  ASSERT_EQ(Server->Count(), 1);

  // The server forgets the login: the job is refused once, the client logs
  // in again without a dialog, and the job goes through.
  Server->GetConnection(0)->SetAuthentized(false);
  TNyDocument* data = Doc("<dummy/>");
  EXPECT_EQ(nyKurimoRequest2("srv", "Cap", Doc("<r><job _select=\"echo\"><n>7</n></job></r>"), data, 3000), "");
  EXPECT_NE(data->XmlString().find("<n>7</n>"), std::string::npos) << data->XmlString();
  EXPECT_EQ(std::count(Logs.begin(), Logs.end(), "ok jan"), 2);

  // Binary read: the 52-byte header as our client reads it.
  std::string bytes;
  EXPECT_EQ(nyKurimoRequestBinary("srv", "Cap", Doc("<r><job _select=\"file\" _binary=\"1\"><path>p</path></job></r>"),
                                  3000, bytes),
            "");
  EXPECT_EQ(bytes, "file-bytes");

  // A right the user lacks.
  const std::string r =
      nyKurimoRequest2("srv", "Cap", Doc("<r><job _select=\"echo\"><need>reports</need></job></r>"), Doc("<dummy/>"), 3000);
  EXPECT_EQ(r.rfind(std::string("K této funkci je třeba právo \"reports\""_cp), 0), 0u) << r;
  EXPECT_EQ(nyKurimoRequest2("srv", "Cap", Doc("<r><job _select=\"echo\"><need>write</need><n>8</n></job></r>"),
                             Doc("<dummy/>"), 3000),
            "");
  EXPECT_EQ(nyKurimoFindConnection(Server->GetConnection(0)->ThreadId()), Server->GetConnection(0));
  EXPECT_EQ(nyKurimoFindConnection(0), nullptr);
}

TEST_F(KurimoServerTest, BadHeadersAndOversizedPacketsDisconnect) {
  Server->MaxPacketSize = 1000;
  std::string sent;
  TNyKurimoConnection* c = Server->OpenLocalConnection("10.0.0.1", 7, [&](std::string B) { sent += B; });
  const Handle ch = c->GetHandle();
  EXPECT_TRUE(Server->Feed(c, std::string(10, 'x')));  // not a whole header yet
  EXPECT_FALSE(Server->Feed(c, std::string(30, 'x')));
  EXPECT_EQ(Server->Count(), 0);
  EXPECT_TRUE(Traced("Bad packet header from 10.0.0.1:7"));
  // The connection object goes through the deferred-free list.
  EXPECT_NE(ObjectFromHandle<TNyKurimoConnection>(ch), nullptr);
  while (DeferredFreeList()->Count() > 0) nyFreeDeferred();
  EXPECT_EQ(ObjectFromHandle<TNyKurimoConnection>(ch), nullptr);

  c = Server->OpenLocalConnection("10.0.0.1", 8, [&](std::string B) { sent += B; });
  PacketHeader h;
  h.Id = 1;
  h.PayloadLength = 1001;
  EXPECT_FALSE(Server->Feed(c, EncodePacketHeader(h)));
  EXPECT_TRUE(Traced("refused: the limit is 1000 bytes"));

  // A keep-alive is answered, a null packet with the clock when asked.
  c = Server->OpenLocalConnection("10.0.0.1", 9, [&](std::string B) { sent += B; });
  sent.clear();
  PacketHeader k;
  k.Flags = pfKeepAlive | pfClockSync;
  EXPECT_TRUE(Server->Feed(c, EncodePacketHeader(k)));
  ASSERT_EQ(sent.size(), kPacketHeaderSize);
  PacketHeader back = DecodePacketHeader(sent);
  EXPECT_EQ(back.Flags, pfKeepAlive | pfClockSync);
  EXPECT_NE(back.TimeStamp, 0);
}

TEST_F(KurimoServerTest, WithoutThePasswordKeyEveryLoginIsRefused) {
  Server->PasswordKey.clear();
  AddLogin();
  auto bad = PyDo("login name=jan pw=" + ToHex(kPw), "login");
  EXPECT_EQ(bad.F["ok"], "0");
  EXPECT_TRUE(Traced("PasswordKey is not set"));
  TStringList ranges;
  EXPECT_FALSE(Server->AuthenticateLogin("jan", kPw, &ranges));
  // The setting gives the key.
  IniSettings(nyProgramSettingsFile()).Write(kKurimoServerSection, kKurimoServerPasswordKey, kKey);
  EXPECT_EQ(PyDo("login name=jan pw=" + ToHex(kPw), "login").F["ok"], "1");
  IniSettings(nyProgramSettingsFile()).Write(kKurimoServerSection, kKurimoServerPasswordKey, "");
}

TEST_F(KurimoServerTest, AuthenticateLoginComparesTheCryptText) {
  EXPECT_FALSE(Server->AuthenticateLogin("jan", kPw, nullptr));
  AddLogin("Ab12Cd34");
  TStringList ranges;
  EXPECT_TRUE(Server->AuthenticateLogin("jan", kPw, &ranges));
  EXPECT_EQ(ranges.GetValue("write"), "a;b");
  EXPECT_FALSE(Server->AuthenticateLogin("jan", "wrong", &ranges));
  EXPECT_FALSE(Server->AuthenticateLogin("eva", kPw, &ranges));
}

TEST_F(KurimoServerTest, ScriptHandlersServeTheLoginAndAPlainService) {
  const std::string stored = nyObfuscate(kPw, kKey);
  auto* m = new TNyModule(Owner);
  m->SetName("srvmod");
  m->SetScriptSource(
      "program srvmod;\nuses NyKurimoServer, NyKurimoConnection, NyDocument;\n"
      "function On_Service_Login_Salt(L: String): String; export; begin Result := ''; end;\n"
      "procedure On_Service_Login_Ranges(L: String; R: TStrings); export;\n"
      "begin if L = 'jan' then begin R.Add('read='); R.Add('password=" + stored + "'); end; end;\n"
      "procedure On_Service_Login_Log(Ok: Boolean; A, L: String; R: TStrings); export; begin end;\n"
      "function On_Service_hi_Handler(C: TNyKurimoConnection; Id: Cardinal; Flag: Boolean; Req: String;"
      " Job: TNyDocument): Boolean; export;\n"
      "begin C.SendPacket(Id, 1, '<hi>' + Req + ' ' + C.LoginName + ' ' + Job.Values['/job/n'] + '</hi>', 2);"
      " Result := True; end;\n"
      "begin end.");
  m->RunScript(true);
  Server->AddLoginService(Owner, "login", "", "srvmod.x");
  Server->AddService(Owner, "hi", "", "srvmod");
  ASSERT_EQ(PyDo("login name=jan pw=" + ToHex(kPw), "login").F["ok"], "1");
  auto r = PyJob(2, "<job _select=\"hi\"><n>5</n></job>");
  ASSERT_EQ(r.Kind, "packet");
  EXPECT_NE(FromHex(r.F["data"]).find("<hi>hi jan 5</hi>"), std::string::npos) << FromHex(r.F["data"]);
  EXPECT_TRUE(Traced("service: srvmod.hi"));
}

}  // namespace
}  // namespace ny
