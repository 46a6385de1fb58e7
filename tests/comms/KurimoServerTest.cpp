// The data server served by scripts: an independent Python client
// (peers/kurimo_client.py) and our own client against a server on a free
// 127.0.0.1 port. The login gate, ranges, service order, file jobs, rights,
// silent re-logins, script handlers, and what a bad peer gets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "KurimoPeer.h"
#include "KurimoRawClient.h"
#include "comms/nyAffinities.h"
#include "comms/nyKurimoPacket.h"
#include "comms/nyKurimoRequests.h"
#include "comms/nyKurimoServers.h"
#include "comms/nyKurimoUnit.h"
#include "common/md5unit.h"
#include "common/nyCommonErrors.h"
#include "common/nyCommonFiles.h"
#include "common/nyCommonSystem.h"
#include "common/nyCommonTrace.h"
#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "documents/nyDocuments.h"
#include "documents/nyZipFiles.h"
#include "platform/loop/HeadlessLoop.h"
#include "platform/net/SocketsTcp.h"
#include "platform/sys/SysSettings.h"
#include "platform/text/Cp1250.h"
#include "platform/ui/UiFakes.h"
#include "scripting/nyModules.h"
#include "scripting/nySeScripts.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/ProcMemory.h"

namespace ny {
namespace {

using test::ConnectFrom;
using test::FromHex;
using test::HelloOf;
using test::KurimoPeer;
using test::LocalPort;
using test::OpenDescriptors;
using test::ProofOf;
using test::RawClient;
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
  // The login service with native handlers: the users jan and eva (password
  // kPw, salt Salt) with the rights read and write=a;b.
  TNyKurimoService* AddLogin(const std::string& Salt = "") {
    TNyKurimoService* l = Server->AddLoginService(Owner, "login", "", "");
    l->Hooks.LoginSalt = [Salt](const std::string&) { return Salt; };
    l->Hooks.LoginRanges = [Salt](const std::string& Name, TStrings* R) {
      if (Name != "jan" && Name != "eva") return;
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
  // The client gives up after 300 ms; on a loaded machine the server may
  // come to the job only after that.
  for (int i = 0; i < 10000 && Calls.size() < 2; ++i) {
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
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

// A user mistypes the password and pauses past the server's login deadline
// before the next try: the server has closed the connection meanwhile, and
// the next try logs in (the client opens a new connection, as for a job),
// whether or not the client has seen the close yet.
TEST_F(KurimoServerTest, AfterATypoAndAPausePastTheLoginDeadlineTheNextTryLogsIn) {
  InitAffinities();
  AddLogin();
  Server->LoginDeadlineMs = 2000;
  for (const bool clientSawTheClose : {true, false}) {
    SCOPED_TRACE(clientSawTheClose);
    Traces.clear();
    TNyAffinity* a = Affinity(clientSawTheClose ? "typo1" : "typo2");
    a->SetPassword("");  // the dialog asks
    struct User final : IDialogs {
      std::function<void()> Pause;
      std::string At;
      std::vector<std::string> Captions;
      DialogAnswer show(const DialogRequest& R) override {
        Captions.push_back(R.Text);
        DialogAnswer answer;
        answer.Result = mrOk;
        if (Captions.size() > 2) {
          answer.Result = mrCancel;
          return answer;
        }
        if (Captions.size() == 2) Pause();
        answer.Fields = {{"user", "jan"}, {"password", Captions.size() == 1 ? "typo" : kPw}, {"server", At}};
        return answer;
      }
    } user;
    user.At = "127.0.0.1:" + std::to_string(Server->Port());
    user.Pause = [&] {
      for (int i = 0; i < 4000 && !Traced("closed: no login within"); ++i) {
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_TRUE(Traced("closed: no login within"));
      if (!clientSawTheClose) return;
      for (int i = 0; i < 4000 && a->Kurimo()->Connected(); ++i) {
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_FALSE(a->Kurimo()->Connected());
    };
    UiServices withUser = ui;
    withUser.Dialogs = &user;
    ScopedUiServices scope(withUser);
    AffinityLoginDialog(a, "");
    EXPECT_TRUE(a->Authenticated()) << a->LastError();
    ASSERT_EQ(user.Captions.size(), 2u) << user.Captions.back();
    EXPECT_NE(user.Captions[1].find("Unknown/invalid account/password"), std::string::npos) << user.Captions[1];
  }
}

// Our client tells a password the server did not check apart from a wrong
// one: the next login dialog says, in a red header, that the server is busy
// and asks to try again; the next try logs in, and nothing was counted
// against the user.
TEST_F(KurimoServerTest, OurClientSaysTheServerIsBusyWhenItDidNotCheckThePassword) {
  InitAffinities();
  TNyKurimoService* login = AddLogin();
  const auto ranges = login->Hooks.LoginRanges;
  // No proof can be checked while the accounts cannot be read.
  login->Hooks.LoginRanges = [](const std::string&, TStrings*) { throw NyException("accounts gone"); };
  TNyAffinity* a = Affinity("busy");
  a->SetPassword("");  // the dialog asks
  struct User final : IDialogs {
    std::function<void()> Mend;
    std::string At;
    std::vector<std::string> Headings, Alerts;
    DialogAnswer show(const DialogRequest& R) override {
      Headings.push_back(R.Fields.count("heading") ? R.Fields.at("heading") : R.Text);
      Alerts.push_back(R.Fields.count("alert") ? R.Fields.at("alert") : "");
      DialogAnswer answer;
      answer.Result = Headings.size() > 2 ? mrCancel : mrOk;
      if (Headings.size() == 2) Mend();
      answer.Fields = {{"user", "jan"}, {"password", kPw}, {"server", At}};
      return answer;
    }
  } user;
  user.At = "127.0.0.1:" + std::to_string(Server->Port());
  user.Mend = [&] { login->Hooks.LoginRanges = ranges; };
  UiServices withUser = ui;
  withUser.Dialogs = &user;
  ScopedUiServices scope(withUser);
  AffinityLoginDialog(a, "");
  EXPECT_TRUE(a->Authenticated()) << a->LastError();
  ASSERT_EQ(user.Headings.size(), 2u);
  EXPECT_EQ(user.Headings[1], std::string(kLoginNotCheckedMessage.substr(1)));
  EXPECT_EQ(user.Alerts[1], "1");
  EXPECT_EQ(Logs, std::vector<std::string>{"ok jan"});
}

// Many connections that go at once (a guesser's, each closed right after its
// proof) are freed by the loop's next passes all together: none waits for
// an idle pass of its own, so under a flood they cannot pile up.
TEST_F(KurimoServerTest, ConnectionsThatGoAtOnceAreFreedTogether) {
  AddLogin();
  const int port = Server->Port();
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 40; ++i) {
    clients.push_back(std::make_unique<RawClient>("127.1.6." + std::to_string(i + 1), port));
    ASSERT_TRUE(clients.back()->Send(1, HelloOf("x" + std::to_string(i))));
  }
  for (int i = 0; i < 5000 && Server->Count() < 40; ++i) {
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(Server->Count(), 40);
  std::vector<Handle> handles;
  for (TNyKurimoConnection* c : Server->Connections()) handles.push_back(c->GetHandle());
  clients.clear();
  auto alive = [&] {
    return std::count_if(handles.begin(), handles.end(),
                         [](Handle H) { return ObjectFromHandle<TNyKurimoConnection>(H) != nullptr; });
  };
  for (int i = 0; i < 5000 && alive() > 0; ++i) {
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(Server->Count(), 0);
  EXPECT_EQ(alive(), 0);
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
  // The connection object is freed by the loop's next pass, not inside the
  // call that closed it.
  EXPECT_NE(ObjectFromHandle<TNyKurimoConnection>(ch), nullptr);
  Pump();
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

TEST_F(KurimoServerTest, HostileClientsBeforeTheirLoginAreClosedAndTheServerKeepsLittle) {
  AddLogin();
  AddEcho();
  Py();
  test::ResetPeakMemory();
  const std::int64_t start = test::ProcStatusKb("VmRSS");
  // Eight clients each sending a packet of 50 MB, and a login job of 15 MB
  // deflated to 15 KB: each is closed at its first bytes.
  Py().Command("partial conns=8 size=50000000", false);
  test::PeerLine partial = Py().Wait("partial", [this] { Pump(); });
  Py().Wait("done", [this] { Pump(); });
  EXPECT_EQ(partial.F["closed"], "8");
  Py().Command("bomb size=15000000", false);
  test::PeerLine bomb = Py().Wait("bomb", [this] { Pump(); });
  Py().Wait("done", [this] { Pump(); });
  EXPECT_EQ(bomb.F["closed"], "1");
  EXPECT_LT(bomb.Num("paylen"), 16384);
  EXPECT_TRUE(Traced("refused: the limit is 16384 bytes"));
  EXPECT_TRUE(Traced("cannot be inflated"));
  EXPECT_LT((test::ProcStatusKb("VmHWM") - start) / 1024, 32 + test::kAllocatorSlackMb);
  for (int i = 0; i < 50 && Server->Count() > 1; ++i) {
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Server->Count(), 1);
  EXPECT_EQ(Server->BufferedInput(), 0);
  // The first client was never in the way.
  EXPECT_EQ(PyDo("login name=jan pw=" + ToHex(kPw), "login").F["ok"], "1");
}

// Connections that never log in hold no room for long: one address holds a
// few of them (a new one takes the place of the oldest), and when the process
// has no descriptor left for a new client the oldest of them goes so that
// the new one is taken.
TEST_F(KurimoServerTest, ConnectionsWithoutALoginAreCappedPerAddressAndMakeRoomWhenDescriptorsRunShort) {
  AddLogin();
  Server->MaxUnauthenticatedPerAddress = 3;
  const int port = Server->Port();
  const int idleDescriptors = OpenDescriptors();
  auto settle = [&](auto Done) {
    for (int i = 0; i < 500 && !Done(); ++i) {
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Done();
  };
  std::vector<int> fds;
  for (int i = 0; i < 4; ++i) fds.push_back(ConnectFrom("127.1.0.1", port));
  fds.push_back(ConnectFrom("127.1.0.2", port));
  EXPECT_TRUE(settle([&] {
    return Traced("Too many connections from 127.1.0.1 before their login: closing 127.1.0.1:" +
                  std::to_string(LocalPort(fds[0])));
  }));
  EXPECT_TRUE(settle([&] { return Server->Count() == 4; }));
  for (TNyKurimoConnection* c : Server->Connections()) EXPECT_NE(c->Port(), LocalPort(fds[0]));
  for (int fd : fds) ::close(fd);
  ASSERT_TRUE(settle([&] { return Server->Count() == 0; }));
  // A connection leaves the count before the server's end of it is closed:
  // the limit below is reckoned from a process that holds no client.
  ASSERT_TRUE(settle([&] { return OpenDescriptors() == idleDescriptors; })) << OpenDescriptors();
  fds.clear();

  // Descriptors: every client takes two here (its end and the server's).
  // Without a grace the oldest goes at once (the process stays at its limit
  // no longer than it must: a sanitizer's checks need descriptors too).
  Server->MaxUnauthenticatedPerAddress = 16;
  Server->ShortageGraceMs = 0;
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int clients = 12;
  struct rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(idleDescriptors + 2 * clients + 1);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  for (int i = 0; i < clients; ++i) {
    fds.push_back(ConnectFrom("127.1.1." + std::to_string(i + 1), port));
    settle([&] { return Server->Count() == i + 1; });
  }
  const int firstPort = fds.empty() || fds[0] < 0 ? -1 : LocalPort(fds[0]);
  const int countBefore = Server->Count();
  // The last descriptor is the new client's end; the server has none left.
  const int user = ConnectFrom("127.0.0.1", port);
  const int userPort = user < 0 ? -1 : LocalPort(user);
  const bool taken = settle([&] {
    for (TNyKurimoConnection* c : Server->Connections())
      if (c->Port() == userPort) return true;
    return false;
  });
  setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_EQ(countBefore, clients);
  ASSERT_GE(user, 0);
  EXPECT_TRUE(taken);
  EXPECT_TRUE(Traced("No descriptor for a new client: closing 127.1.1.1:" + std::to_string(firstPort)));
  for (TNyKurimoConnection* c : Server->Connections()) EXPECT_NE(c->Port(), firstPort);
  ::close(user);
  for (int fd : fds) ::close(fd);
  settle([&] { return Server->Count() == 0; });
}

// Sixteen connections from the user's own address (one network behind one
// address) hold their places without a word, renewed as each is closed: the
// user's new connection from that address is taken, the oldest of them
// goes, and the user logs in and stays.
TEST_F(KurimoServerTest, HeldConnectionsOfTheUsersOwnAddressDoNotKeepTheUserOut) {
  AddLogin();
  const int port = Server->Port();
  auto settle = [&](auto Done) {
    for (int i = 0; i < 2000 && !Done(); ++i) {
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Done();
  };
  std::vector<int> held;
  for (int i = 0; i < 16; ++i) held.push_back(ConnectFrom("127.1.4.1", port));
  ASSERT_TRUE(settle([&] { return Server->Count() == 16; }));
  RawClient user("127.1.4.1", port);
  ASSERT_GE(user.Fd, 0);
  ASSERT_TRUE(user.Send(1, HelloOf("jan")));
  ASSERT_TRUE(settle([&] {
    user.Read();
    return !user.Replies.empty() || user.Closed;
  }));
  ASSERT_FALSE(user.Closed) << "the user's connection was refused";
  auto [challenge, token] = user.Hello();
  ASSERT_TRUE(user.Send(2, ProofOf("jan", challenge, token, kPw)));
  ASSERT_TRUE(settle([&] {
    user.Read();
    return user.Replies.size() == 2 || user.Closed;
  }));
  EXPECT_EQ(user.Outcome(1), "ok");
  EXPECT_TRUE(Traced("Too many connections from 127.1.4.1 before their login: closing 127.1.4.1:" +
                     std::to_string(LocalPort(held[0]))));
  // The one closed comes back, and one more: another of the held ones goes,
  // not the user.
  ::close(held[0]);
  held[0] = ConnectFrom("127.1.4.1", port);
  held.push_back(ConnectFrom("127.1.4.1", port));
  EXPECT_TRUE(settle([&] {
    return Traced("Too many connections from 127.1.4.1 before their login: closing 127.1.4.1:" +
                  std::to_string(LocalPort(held[1])));
  }));
  user.Read();
  EXPECT_FALSE(user.Closed);
  for (int fd : held) ::close(fd);
}

// The process is short of descriptors, and connections from as many
// addresses hold every place without a word, each opened again as soon as it
// is closed (another process); forty more wait in the accept queue before a
// new user. The user's connection is taken before its client gives up on
// the hello (3 s) and logs in: the places turn over at the pace of the
// grace, where one place a pause of the accepting (100 ms) kept the user
// waiting for the whole queue.
TEST_F(KurimoServerTest, WithDescriptorsShortANewUserGetsInWhileHeldConnectionsReconnect) {
  AddLogin();
  const int port = Server->Port();
  test::KurimoPeer churn({std::to_string(port)}, "kurimo_client.py");
  auto settle = [&](auto Done, int Ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    while (!Done() && std::chrono::steady_clock::now() < end) {
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return Done();
  };
  // Everything the server does below runs once before the process is short
  // of descriptors (a sanitizer's first check of a kind needs descriptors of
  // its own): a login, held connections, one closed to make room.
  EXPECT_EQ(PyDo("login name=jan pw=" + ToHex(kPw), "login").F["ok"], "1");
  Py().Command("close", true, [this] { Pump(); });
  churn.Command("churn conns=20 net=127.2", true, [this] { Pump(); });
  churn.Take("churn");
  Server->MaxUnauthenticatedPerAddress = 1;
  {
    RawClient first("127.2.0.1", port), second("127.2.0.1", port);
    settle([&] { return Traced("Too many connections from 127.2.0.1"); }, 5000);
  }
  Server->MaxUnauthenticatedPerAddress = 16;
  churn.Command("churnstop", true, [this] { Pump(); });
  churn.Take("churn");
  ASSERT_TRUE(settle([&] { return Server->Count() == 0; }, 10000));

  // The places: the server's ends of the clients (the clients are other
  // processes).
  constexpr int kPlaces = 24;
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(OpenDescriptors() + kPlaces);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  churn.Command("churn conns=" + std::to_string(kPlaces + 40) + " net=127.3", true, [this] { Pump(); });
  churn.Take("churn");
  Py().Command("connect", true, [this] { Pump(); });
  Py().Command("login name=jan pw=" + ToHex(kPw), false);
  const bool taken = settle([&] {
    for (TNyKurimoConnection* c : Server->Connections())
      if (c->Address() == "127.0.0.1") return true;
    return false;
  }, 15000);
  setrlimit(RLIMIT_NOFILE, &saved);
  const test::PeerLine login = Py().Wait("login", [this] { Pump(); });
  Py().Wait("done", [this] { Pump(); });
  churn.Command("churnstop", false);
  const test::PeerLine stopped = churn.Wait("churn", [this] { Pump(); });
  churn.Wait("done", [this] { Pump(); });
  EXPECT_TRUE(taken);
  EXPECT_EQ(login.F.count("hello"), 0u) << "no answer to the hello within 3 s";
  EXPECT_EQ(login.F.at("ok"), "1");
  EXPECT_TRUE(Traced("No descriptor for a new client: closing 127.3."));
  // The held connections came back all the while.
  EXPECT_GT(stopped.Num("reopened"), 0);
}

// The cap on all unserved input holds for bytes that come over real sockets
// (the listener's thread counts them): a client whose bytes would pass it is
// closed, what it held is given back, and the others are served.
TEST_F(KurimoServerTest, TheInputCapClosesTheSocketClientThatWouldPassIt) {
  AddLogin();
  AddEcho();
  // The cap is taken when listening starts; the login limit is raised, so
  // that the cap, not the packet size, stops these clients.
  Server->SetListening(false);
  Server->MaxBufferedInput = 1 << 20;
  Server->MaxLoginPacketSize = 64 << 20;
  Server->SetListening(true);
  Py();
  // Two clients, one after the other, each sending a packet of 30 MB.
  Py().Command("partial conns=2 size=30000000", false);
  test::PeerLine partial = Py().Wait("partial", [this] { Pump(); });
  Py().Wait("done", [this] { Pump(); });
  EXPECT_EQ(partial.F["closed"], "2");
  EXPECT_LT(partial.Num("sent"), 30000000);
  for (int i = 0; i < 100 && (Server->Count() > 1 || Server->BufferedInput() != 0); ++i) {
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(Traced("Input buffers over the limit: closing 127.0.0.1:"));
  EXPECT_EQ(Server->Count(), 1);
  EXPECT_EQ(Server->BufferedInput(), 0);
  EXPECT_EQ(PyDo("login name=jan pw=" + ToHex(kPw), "login").F["ok"], "1");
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

// Without a key the server says so when it starts listening (on standard
// error and in the trace), and answers every proof that it has no key, not
// that it is busy nor that the password is wrong.
TEST_F(KurimoServerTest, AServerWithoutAKeySaysSoAtTheStartAndToEveryLogin) {
  Server->SetListening(false);
  Server->PasswordKey.clear();
  AddLogin();
  IniSettings(nyProgramSettingsFile()).Write(kKurimoServerSection, kKurimoServerPasswordKey, "");
  testing::internal::CaptureStderr();
  Server->SetListening(true);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("the server has no password key"), std::string::npos) << said;
  EXPECT_TRUE(Traced("the server has no password key"));
  RawClient user("127.0.0.1", Server->Port());
  ASSERT_TRUE(user.Send(1, HelloOf("jan")));
  auto wait = [&](std::size_t N) {
    for (int i = 0; i < 5000 && user.Replies.size() < N && !user.Closed; ++i) {
      Pump();
      user.Read();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  wait(1);
  auto [challenge, token] = user.Hello();
  ASSERT_TRUE(user.Send(2, ProofOf("jan", challenge, token, kPw)));
  wait(2);
  ASSERT_EQ(user.Replies.size(), 2u);
  EXPECT_NE(user.Replies[1].find(kLoginNoKey), std::string::npos) << user.Replies[1];
  EXPECT_EQ(user.Replies[1].find(kLoginNotChecked), std::string::npos);
  EXPECT_EQ(Logs, std::vector<std::string>{}) << "counted as a login";
}

// A key that cannot be used starts no server: the trace says why. A key that
// is not set only refuses every login (above).
TEST_F(KurimoServerTest, AnUnreadableOrBrokenPasswordKeyStartsNoServer) {
  Server->SetListening(false);
  Server->PasswordKey.clear();
  AddLogin();
  const std::string file = nyProgramSettingsFile();
  struct Case {
    const char* Name;
    std::string Key;  // written to the setting
    bool Unreadable;
    const char* Why;  // empty: the server starts
    bool TooLarge = false;  // the file passes the bound of settings files
  };
  const Case cases[] = {
      {"usable", kKey, false, ""},
      {"short", "k3y", false, "is not a usable key"},
      {"control characters", "K3y-0f-10\x01x", false, "is not a usable key"},
      {"blank inside", "K3y 0f 10 !", false, "is not a usable key"},
      {"beyond ASCII", "K3y-0f-10\xE9", false, "is not a usable key"},
      {"unreadable file", kKey, true, "cannot be read"},
      {"file too large", kKey, false, "is too large (over 1048576 bytes)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Traces.clear();
    IniSettings(file).Write(kKurimoServerSection, kKurimoServerPasswordKey, c.Key);
    // A folder in the settings file's place cannot be read, by root neither.
    if (c.Unreadable) {
      std::filesystem::remove(file);
      std::filesystem::create_directory(file);
    }
    if (c.TooLarge) std::filesystem::resize_file(file, kMaxSettingsBytes + 1);
    const std::string error = test::ErrorOf([&] { Server->SetListening(true); });
    if (c.Unreadable || c.TooLarge) std::filesystem::remove(file);
    if (!*c.Why) {
      EXPECT_EQ(error, "");
      EXPECT_TRUE(Server->Listening());
      Server->SetListening(false);
      continue;
    }
    EXPECT_NE(error.find(std::string("Data server not started: ")), std::string::npos) << error;
    EXPECT_NE(error.find(c.Why), std::string::npos) << error;
    EXPECT_FALSE(Server->Listening());
    EXPECT_TRUE(Traced("Data server not started")) << c.Name;
    EXPECT_FALSE(Traced(c.Key)) << "the key reached the trace";
  }
  IniSettings(file).Write(kKurimoServerSection, kKurimoServerPasswordKey, "");
}

TEST_F(KurimoServerTest, AuthenticateLoginComparesTheCryptText) {
  EXPECT_FALSE(Server->AuthenticateLogin("jan", kPw, nullptr));
  AddLogin("Ab12Cd34");
  TStringList ranges;
  EXPECT_TRUE(Server->AuthenticateLogin("jan", kPw, &ranges));
  EXPECT_EQ(ranges.GetValue("write"), "a;b");
  EXPECT_FALSE(Server->AuthenticateLogin("jan", "wrong", &ranges));
  EXPECT_FALSE(Server->AuthenticateLogin("ola", kPw, &ranges));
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

// ---- what a hostile client can make the server do ---------------------------

namespace ny {
namespace {

// Local connections fed by hand, time on a manual clock through a headless
// main loop (the server's timer runs in it).
class KurimoServerGuardTest : public KurimoServerTest {
 protected:
  void SetUp() override {
    Scoped = std::make_unique<ScopedClock>(Clock);
    KurimoServerTest::SetUp();
    // The fixture's loop on the manual clock; the server stops listening
    // (its timer stays with the loop it started in, so a new server is made).
    Server->SetListening(false);
    TObject::Free(Server);
    Loop = std::make_unique<HeadlessLoop>(&Clock);
    SetMainEventLoop(Loop.get());
    Server = new TNyKurimoServer(Owner);
    Server->PasswordKey = kKey;
    AddLogin();
    AddEcho();
  }
  void TearDown() override {
    KurimoServerTest::TearDown();
    Scoped.reset();
  }
  void Pass(std::int64_t Ms) {
    const std::int64_t until = Clock.now() + Ms;
    Loop->runModal([&] { return Clock.now() >= until; });
    Loop->processPending();
  }
  struct Peer {
    Handle C;
    std::string Sent;
  };
  Peer* Open(const std::string& Address) {
    Peers_.push_back(std::make_unique<Peer>());
    Peer* p = Peers_.back().get();
    p->C = Server->OpenLocalConnection(Address, static_cast<int>(Peers_.size()), [p](std::string B) { p->Sent += B; })
               ->GetHandle();
    return p;
  }
  static std::string Packet(std::uint32_t Id, const std::string& Xml, std::uint8_t Compression = 0) {
    PacketHeader h;
    h.Id = Id;
    h.Compression = Compression;
    const std::string payload = Compression == 1 ? CompressString(Xml) : Xml;
    h.DataLength = static_cast<std::int64_t>(Xml.size());
    h.PayloadLength = static_cast<std::int64_t>(payload.size());
    return EncodePacketHeader(h) + payload;
  }
  bool Feed(Peer* P, const std::string& Bytes) {
    auto* c = ObjectFromHandle<TNyKurimoConnection>(P->C);
    return c && c->Server() == Server && Server->Feed(c, Bytes);
  }
  bool Alive(Peer* P) {
    auto* c = ObjectFromHandle<TNyKurimoConnection>(P->C);
    return c && c->Server() == Server;
  }
  // The replies the peer got since the last call (inflated payloads).
  std::vector<std::string> Replies(Peer* P) {
    std::vector<std::string> out;
    PacketHeader h;
    std::string payload;
    while (CutPacket(P->Sent, 1 << 30, h, payload) == PacketCut::Packet)
      if (!payload.empty()) out.push_back(h.Compression == 1 ? DecompressString(payload) : payload);
    return out;
  }
  // A hello; answers the challenge and the token.
  std::pair<std::string, std::string> Hello(Peer* P) {
    Feed(P, Packet(1, "<job _select=\"login\"><login>jan</login></job>"));
    auto r = Replies(P);
    if (r.size() != 1) return {};
    auto* d = Doc(r[0]);
    return {d->Values("/bimbo/challenge"), d->Values("/bimbo/token")};
  }
  static std::string Proof(const std::string& Challenge, const std::string& Token, const std::string& Pw) {
    const std::string h1 = Md5Hex(Challenge + "jan" + Pw + Token);
    return "<job _select=\"login\"><token>" + Token + "</token><password>" + Md5Hex(h1 + Pw) + "</password></job>";
  }
  // A connection from Address that has logged in (nil when it could not).
  Peer* LogIn(const std::string& Address) {
    Peer* p = Open(Address);
    auto [challenge, token] = Hello(p);
    Feed(p, Packet(2, Proof(challenge, token, kPw)));
    return Outcome(p) == "ok" ? p : nullptr;
  }
  // A hello for Name on P, then a wrong proof for it.
  void WrongProof(Peer* P, const std::string& Name) {
    Feed(P, Packet(1, HelloOf(Name)));
    auto r = Replies(P);
    ASSERT_EQ(r.size(), 1u);
    auto* d = Doc(r[0]);
    Feed(P, Packet(2, ProofOf(Name, d->Values("/bimbo/challenge"), d->Values("/bimbo/token"), "guess")));
  }
  // The outcome of the replies: "ok", "fail" (wrong), "busy" (not checked)
  // or "" (none yet).
  std::string Outcome(Peer* P) {
    auto r = Replies(P);
    return r.empty() ? "" : test::OutcomeOf(r.back());
  }

  ManualClock Clock;
  std::unique_ptr<ScopedClock> Scoped;
  std::vector<std::unique_ptr<Peer>> Peers_;
};

TEST_F(KurimoServerGuardTest, AChallengeAnswersOneProofAndWrongProofsSlowTheirAddressDown) {
  Peer* a = Open("10.0.0.1");
  auto [challenge, token] = Hello(a);
  ASSERT_FALSE(challenge.empty());
  // A wrong proof is answered at once; from then on the address waits 500 ms.
  Feed(a, Packet(2, Proof(challenge, token, "wrong")));
  EXPECT_EQ(Outcome(a), "fail");
  // The right proof on the same challenge waits, then fails: the challenge
  // was used up.
  Feed(a, Packet(3, Proof(challenge, token, kPw)));
  EXPECT_EQ(Server->HeldLoginCount(), 1u);
  Pass(250);
  EXPECT_EQ(Outcome(a), "");
  Pass(250);
  EXPECT_EQ(Outcome(a), "fail");
  EXPECT_EQ(Server->HeldLoginCount(), 0u);
  // Another address is not slowed down.
  Peer* b = Open("10.0.0.2");
  auto [c2, t2] = Hello(b);
  Feed(b, Packet(2, Proof(c2, t2, kPw)));
  EXPECT_EQ(Outcome(b), "ok");
  // The second failure doubled the wait: a new challenge with the right
  // proof waits 1000 ms, then logs in, which forgets the address.
  auto [c3, t3] = Hello(a);
  Feed(a, Packet(4, Proof(c3, t3, kPw)));
  Pass(500);
  EXPECT_EQ(Outcome(a), "");
  Pass(500);
  EXPECT_EQ(Outcome(a), "ok");
  auto* conn = ObjectFromHandle<TNyKurimoConnection>(a->C);
  ASSERT_NE(conn, nullptr);
  EXPECT_TRUE(conn->Authentized());
  auto [c4, t4] = Hello(a);
  Feed(a, Packet(5, Proof(c4, t4, "wrong")));
  EXPECT_EQ(Outcome(a), "fail");
  EXPECT_EQ(Logs, (std::vector<std::string>{"fail jan", "fail jan", "ok jan", "ok jan", "fail jan"}));
}

TEST_F(KurimoServerGuardTest, WrongProofsWaitLongerUpToTheCapAndTooManyHeldCloseTheConnection) {
  Peer* a = Open("10.0.0.1");
  // Six failures in a row: waits of 0.5, 1, 2, 4 and 8 s.
  std::vector<std::int64_t> waits;
  for (int i = 0; i < 6; ++i) {
    auto [c, t] = Hello(a);
    const std::int64_t started = Clock.now();
    Feed(a, Packet(2, Proof(c, t, "wrong")));
    while (Outcome(a).empty()) Pass(250);
    waits.push_back(Clock.now() - started);
  }
  EXPECT_EQ(waits[0], 0);
  for (std::size_t i = 1; i < waits.size(); ++i) {
    const std::int64_t expected = 500LL << (i - 1);
    EXPECT_GE(waits[i], expected) << i;
    EXPECT_LT(waits[i], expected + 500) << i;
  }
  // The next wait (16 s) would pass what a client waits for its answer: a
  // proof meanwhile is answered "not checked" at once (it counts against
  // nothing), and the first after the wait is checked. The wait doubles up
  // to the cap (30 s).
  auto [c1, t1] = Hello(a);
  Feed(a, Packet(2, Proof(c1, t1, "wrong")));
  EXPECT_EQ(Outcome(a), "busy");
  Pass(16000);
  auto [c2, t2] = Hello(a);
  Feed(a, Packet(2, Proof(c2, t2, "wrong")));
  EXPECT_EQ(Outcome(a), "fail");
  auto [c3, t3] = Hello(a);
  Feed(a, Packet(2, Proof(c3, t3, "wrong")));
  EXPECT_EQ(Outcome(a), "busy");
  // 14 s before its end a proof waits for it (on a new connection: the
  // first is past its login's deadline by then; the delay is the address's
  // and the name's, not the connection's).
  Pass(16000);
  a = Open("10.0.0.1");
  auto [c4, t4] = Hello(a);
  Feed(a, Packet(2, Proof(c4, t4, "wrong")));
  EXPECT_EQ(Outcome(a), "");
  Pass(13750);
  EXPECT_EQ(Outcome(a), "");
  Pass(500);
  EXPECT_EQ(Outcome(a), "fail");
  // Eight proofs may wait for a name at an address; the ninth closes its
  // connection.
  Peer* b = Open("10.0.0.2");
  auto [c, t] = Hello(b);
  Feed(b, Packet(2, Proof(c, t, "wrong")));
  ASSERT_EQ(Outcome(b), "fail");
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(Feed(b, Packet(10 + i, Proof(c, t, "wrong"))));
  EXPECT_EQ(Server->HeldLoginCount(), 8u);
  EXPECT_FALSE(Feed(b, Packet(20, Proof(c, t, "wrong"))));
  EXPECT_TRUE(Traced("Too many login attempts from 10.0.0.2"));
  EXPECT_EQ(Server->HeldLoginCount(), 0u);
}

// Guessers' held proofs fill the room: a user who mistyped once and at once
// sends the right password finds room all the same, for the address holding
// the most held proofs gives up its latest (answered "not checked", which
// counts against nothing); so does a user who has logged in from its address
// before. After the first delay both are checked and log in.
TEST_F(KurimoServerGuardTest, AFullQueueOfHeldProofsMakesRoomFromTheAddressHoldingTheMost) {
  Server->MaxHeldLogins = 16;
  Peer* known = Open("10.0.4.1");
  auto [k1, kt1] = Hello(known);
  Feed(known, Packet(2, Proof(k1, kt1, kPw)));
  ASSERT_EQ(Outcome(known), "ok");
  std::vector<Peer*> guessers;
  for (int i = 0; i < 2; ++i) {
    Peer* p = Open("10.0.2." + std::to_string(i));
    guessers.push_back(p);
    auto [c, t] = Hello(p);
    Feed(p, Packet(2, Proof(c, t, "wrong")));
    ASSERT_EQ(Outcome(p), "fail");
    for (int k = 0; k < 8; ++k) ASSERT_TRUE(Feed(p, Packet(10 + k, Proof(c, t, "wrong"))));
  }
  EXPECT_EQ(Server->HeldLoginCount(), 16u);
  Peer* user = Open("10.0.3.1");
  auto [c1, t1] = Hello(user);
  Feed(user, Packet(2, Proof(c1, t1, "mistyped")));
  ASSERT_EQ(Outcome(user), "fail");
  auto [c2, t2] = Hello(user);
  EXPECT_TRUE(Feed(user, Packet(3, Proof(c2, t2, kPw))));
  EXPECT_TRUE(Alive(user));
  EXPECT_EQ(Outcome(user), "");
  EXPECT_EQ(Server->HeldLoginCount(), 16u);
  EXPECT_TRUE(Traced("Login attempt from 10.0.2.0:2 refused: too many attempts are waiting"));
  EXPECT_EQ(Outcome(guessers[0]), "busy");
  // The known user mistypes, then sends the right password at once.
  auto [k2, kt2] = Hello(known);
  Feed(known, Packet(3, Proof(k2, kt2, "mistyped")));
  ASSERT_EQ(Outcome(known), "fail");
  auto [k3, kt3] = Hello(known);
  Feed(known, Packet(4, Proof(k3, kt3, kPw)));
  EXPECT_EQ(Server->HeldLoginCount(), 16u);
  EXPECT_EQ(Outcome(guessers[1]), "busy");
  Pass(500);
  EXPECT_EQ(Outcome(known), "ok");
  EXPECT_EQ(Outcome(user), "ok");
}

// The password key comes from the settings file, read once and again only
// when the file changes: with no descriptor left in the process a right
// password still logs in (a check opens no file), and a new key in the file
// is used at the next proof.
TEST_F(KurimoServerGuardTest, ThePasswordKeyIsReadOnceAndAgainOnlyWhenTheSettingsFileChanges) {
  const std::string file = nyProgramSettingsFile();
  IniSettings(file).Write(kKurimoServerSection, kKurimoServerPasswordKey, kKey);
  Server->PasswordKey.clear();
  ASSERT_NE(LogIn("10.0.9.1"), nullptr);
  Peer* p = Open("10.0.9.2");
  auto [challenge, token] = Hello(p);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(OpenDescriptors());
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  Feed(p, Packet(2, Proof(challenge, token, kPw)));
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(Outcome(p), "ok");
  // Another key (of another length): the stored passwords no longer match.
  IniSettings(file).Write(kKurimoServerSection, kKurimoServerPasswordKey, "N3w-k3y-0f-14!");
  EXPECT_EQ(LogIn("10.0.9.3"), nullptr);
  IniSettings(file).Write(kKurimoServerSection, kKurimoServerPasswordKey, kKey);
  EXPECT_NE(LogIn("10.0.9.4"), nullptr);
  IniSettings(file).Write(kKurimoServerSection, kKurimoServerPasswordKey, "");
}

// A proof the server cannot check is answered as not checked, never as a
// wrong one, and counts against nothing: the next proof from that address,
// once the server can check again, is checked at once and logs in.
TEST_F(KurimoServerGuardTest, AProofTheServerCannotCheckIsNeverAnsweredAsWrongNorCounted) {
  const std::string file = nyProgramSettingsFile();
  TNyKurimoService* login = Server->LoginService();
  const auto ranges = login->Hooks.LoginRanges;
  struct Case {
    const char* Name;
    std::function<void()> Break, Mend;
    const char* Traced;
    const char* Outcome = "busy";
  } cases[] = {
      {"no key", [&] { Server->PasswordKey.clear(); }, [&] { Server->PasswordKey = kKey; },
       "PasswordKey is not set", "nokey"},
      {"an unreadable settings file",
       [&] {
         Server->PasswordKey.clear();
         IniSettings(file).Write(kKurimoServerSection, kKurimoServerPasswordKey, kKey);
         ASSERT_NE(LogIn("10.0.10.9"), nullptr);
         // A folder in the settings file's place cannot be read, by root
         // neither.
         std::filesystem::remove(file);
         std::filesystem::create_directory(file);
       },
       [&] {
         std::filesystem::remove(file);
         IniSettings(file).Write(kKurimoServerSection, kKurimoServerPasswordKey, kKey);
       },
       "cannot be read"},
      {"a failing handler",
       [&] { login->Hooks.LoginRanges = [](const std::string&, TStrings*) { throw NyException("accounts gone"); }; },
       [&] { login->Hooks.LoginRanges = ranges; }, "the login service's handler failed: accounts gone"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Traces.clear();
    Logs.clear();
    const std::string address = "10.0.10." + std::to_string(++n);
    c.Break();
    Peer* p = Open(address);
    auto [c1, t1] = Hello(p);
    Feed(p, Packet(2, Proof(c1, t1, kPw)));
    EXPECT_EQ(Outcome(p), c.Outcome);
    EXPECT_TRUE(Traced(c.Traced));
    c.Mend();
    EXPECT_TRUE(std::none_of(Logs.begin(), Logs.end(), [](const std::string& L) { return L == "fail jan"; }));
    auto [c2, t2] = Hello(p);
    Feed(p, Packet(3, Proof(c2, t2, kPw)));
    EXPECT_EQ(Outcome(p), "ok");
  }
  IniSettings(file).Write(kKurimoServerSection, kKurimoServerPasswordKey, "");
}

// A guesser from ever new addresses against one name, over real sockets:
// after the first wrong proof the name is suspect, and the server checks no
// more of its proofs a second than half its bound; the others wait in order
// (16 at most for a name, the rest are refused unchecked). A right proof
// among them waits its turn like a wrong one and is answered with its
// neighbours, so the time of an answer tells nothing. A user of another
// name logs in at once meanwhile. The clock stands still between the steps.
TEST_F(KurimoServerGuardTest, GuessesAtOneNameAreCheckedAtTheBoundAndTheirAnswersTellNothingByTheirTime) {
  Server->Address = "127.0.0.1";
  Server->SetListening(true);
  const int port = Server->Port();
  constexpr int kGuessers = 40;
  std::vector<std::unique_ptr<RawClient>> guessers;
  auto settle = [&](auto Done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Done() && std::chrono::steady_clock::now() < end) {
      Loop->processPending();
      for (auto& g : guessers) g->Read();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return Done();
  };
  for (int i = 0; i < kGuessers; ++i) {
    guessers.push_back(std::make_unique<RawClient>("127.3.0." + std::to_string(i + 1), port));
    ASSERT_TRUE(guessers.back()->Send(1, HelloOf("jan")));
  }
  ASSERT_TRUE(settle([&] {
    return std::all_of(guessers.begin(), guessers.end(), [](const auto& G) { return G->Replies.size() == 1; });
  }));
  std::vector<std::pair<std::string, std::string>> hellos;
  for (auto& g : guessers) hellos.push_back(g->Hello());
  auto checks = [&] { return static_cast<int>(Logs.size()); };
  auto refused = [&] {
    return static_cast<int>(std::count_if(Traces.begin(), Traces.end(), [](const std::string& T) {
      return T.find("refused: too many attempts are waiting") != std::string::npos;
    }));
  };
  auto answered = [&](int I) { return guessers[static_cast<std::size_t>(I)]->Outcome(1); };

  // Thirty wrong guesses at once: the first (the name is not yet suspect)
  // and ten more are checked, sixteen wait, three are refused unchecked.
  for (int i = 0; i < 30; ++i)
    ASSERT_TRUE(guessers[static_cast<std::size_t>(i)]->Send(2, ProofOf("jan", hellos[i].first, hellos[i].second, "guess" + std::to_string(i))));
  ASSERT_TRUE(settle([&] { return checks() + static_cast<int>(Server->HeldCheckCount()) + refused() == 30; }))
      << checks() << " checked";
  EXPECT_EQ(checks(), 11);
  EXPECT_LE(checks(), Server->MaxProofChecksPerSecond);
  EXPECT_EQ(Server->HeldCheckCount(), 16u);
  EXPECT_EQ(refused(), 3);

  // A user of another name logs in at once.
  RawClient user("127.4.0.1", port);
  ASSERT_TRUE(user.Send(1, HelloOf("eva")));
  ASSERT_TRUE(settle([&] {
    user.Read();
    return !user.Replies.empty();
  }));
  auto [c, t] = user.Hello();
  ASSERT_TRUE(user.Send(2, ProofOf("eva", c, t, kPw)));
  ASSERT_TRUE(settle([&] {
    user.Read();
    return user.Replies.size() == 2;
  }));
  EXPECT_EQ(user.Outcome(1), "ok");

  // A second: ten more checks.
  int before = checks() - 1;  // without eva's
  Pass(1000);
  settle([&] { return true; });
  EXPECT_EQ(checks() - 1 - before, 10);
  EXPECT_EQ(Server->HeldCheckCount(), 6u);

  // The right password, then a wrong guess behind it: neither is answered
  // before its turn.
  ASSERT_TRUE(guessers[30]->Send(2, ProofOf("jan", hellos[30].first, hellos[30].second, kPw)));
  ASSERT_TRUE(settle([&] { return Server->HeldCheckCount() == 7u || !answered(30).empty(); }));
  ASSERT_TRUE(guessers[31]->Send(2, ProofOf("jan", hellos[31].first, hellos[31].second, "guess31")));
  ASSERT_TRUE(settle([&] { return Server->HeldCheckCount() == 8u || !answered(31).empty(); }));
  EXPECT_EQ(answered(30), "") << "the right proof was answered before its turn";
  EXPECT_EQ(answered(31), "");
  // Their turn: both are answered in the same step, with the six before them.
  before = checks() - 1;
  Pass(1000);
  ASSERT_TRUE(settle([&] { return !answered(30).empty() && !answered(31).empty(); }));
  EXPECT_EQ(answered(30), "ok");
  EXPECT_EQ(answered(31), "fail");
  EXPECT_EQ(checks() - 1 - before, 8);
  EXPECT_EQ(Server->HeldCheckCount(), 0u);
}

// Guesses spread over many names, one each from ever new addresses: the
// server's bound holds for them as well (no more checks in any second).
TEST_F(KurimoServerGuardTest, TheServersBoundHoldsForGuessesSpreadOverManyNames) {
  std::vector<Peer*> peers;
  for (int i = 0; i < 50; ++i) {
    Peer* p = Open("127.5.0." + std::to_string(i + 1));
    Feed(p, Packet(1, HelloOf("user" + std::to_string(i))));
    auto r = Replies(p);
    ASSERT_EQ(r.size(), 1u);
    auto* d = Doc(r[0]);
    peers.push_back(p);
    Feed(p, Packet(2, ProofOf("user" + std::to_string(i), d->Values("/bimbo/challenge"), d->Values("/bimbo/token"), "guess")));
  }
  std::vector<std::size_t> perSecond{Logs.size()};
  for (int second = 0; second < 3; ++second) {
    Pass(1000);
    perSecond.push_back(Logs.size());
  }
  EXPECT_EQ(perSecond, (std::vector<std::size_t>{20, 40, 50, 50}));
}

// A flood of wrong proofs for new names, each from a new address: a proof
// waits for its check only when its turn comes within 15 s at the server's
// pace; past that the last in the order is answered at once as not checked.
// A user who has logged in from its address before goes before all that
// wait; a user from a new address goes before the guessers that press on
// with more proofs while the server is busy, and is checked in time.
TEST_F(KurimoServerGuardTest, AFloodOfNewNamesKeepsNoProofPastItsTurnAndLetsUsersGoFirst) {
  Server->MaxProofChecksPerSecond = 2;  // 15 s: 30 checks
  Peer* known = LogIn("10.1.0.1");
  ASSERT_NE(known, nullptr);
  // A wrong proof for a new name on a new hello.
  auto guess = [&](Peer* P, const std::string& Name) { WrongProof(P, Name); };
  std::vector<Peer*> flood;
  std::map<Peer*, std::string> last;  // each one's latest answer
  auto sweep = [&] {
    for (Peer* p : flood)
      if (const std::string o = Outcome(p); !o.empty()) last[p] = o;
  };
  auto tally = [&] {
    std::map<std::string, int> t;
    for (Peer* p : flood) ++t[last.count(p) ? last[p] : ""];
    return t;
  };
  for (int i = 0; i < 40; ++i) {
    flood.push_back(Open("10.2.0." + std::to_string(i)));
    guess(flood.back(), "x" + std::to_string(i));
  }
  sweep();
  // One check was left in this second; 30 wait, the rest are not checked.
  EXPECT_EQ(tally(), (std::map<std::string, int>{{"", 30}, {"busy", 9}, {"fail", 1}}));
  std::vector<Peer*> refused;
  for (Peer* p : flood)
    if (last.count(p) && last[p] == "busy") refused.push_back(p);
  // The known user comes first: the last that waits makes room.
  auto [c, t] = Hello(known);
  Feed(known, Packet(3, Proof(c, t, kPw)));
  EXPECT_EQ(Outcome(known), "");
  last[flood[30]] = Outcome(flood[30]);
  EXPECT_EQ(last[flood[30]], "busy");
  Pass(1000);
  EXPECT_EQ(Outcome(known), "ok");
  sweep();
  // Those not checked press on: two find room, the others do not.
  int again = 0;
  std::vector<Peer*> in;
  for (Peer* p : refused) {
    guess(p, "y" + std::to_string(++again));
    if (Outcome(p).empty()) in.push_back(p);
  }
  ASSERT_EQ(in.size(), 2u);
  // A user from a new address comes before them.
  Peer* user = Open("10.3.0.1");
  auto [c2, t2] = Hello(user);
  Feed(user, Packet(2, Proof(c2, t2, kPw)));
  EXPECT_EQ(Outcome(user), "");
  last[in[1]] = Outcome(in[1]);
  EXPECT_EQ(last[in[1]], "busy");
  // Every one that waits is answered within 15 s, the user among them.
  Pass(15000);
  EXPECT_EQ(Outcome(user), "ok");
  sweep();
  EXPECT_EQ(tally(), (std::map<std::string, int>{{"busy", 9}, {"fail", 31}}));
}

// Proofs for new names pour in from many addresses, several connections
// each: a proof's turn comes by its address, one address after the other, so
// a user from an address new to the server is checked within (addresses in
// the flood / checks a second) seconds whatever number of connections each
// holds; once the guessers' addresses have wrong proofs, the new user goes
// before all of them.
TEST_F(KurimoServerGuardTest, ProofsTakeTheirTurnsByAddressSoANewUserIsCheckedInTime) {
  Server->MaxProofChecksPerSecond = 4;  // 15 s: 60 wait at most
  int names = 0;
  auto guess = [&](Peer* P) { WrongProof(P, "g" + std::to_string(++names)); };
  // 12 addresses, 5 connections each: 60 proofs wait, the first four checked.
  std::vector<Peer*> flood;
  for (int a = 0; a < 12; ++a)
    for (int k = 0; k < 5; ++k) flood.push_back(Open("10.6.0." + std::to_string(a + 1)));
  for (Peer* p : flood) guess(p);
  // The guessers press on: whoever is answered guesses again at once.
  auto pressOn = [&] {
    for (Peer* p : flood)
      if (!Outcome(p).empty()) guess(p);
  };
  pressOn();
  Peer* user = Open("10.7.0.1");
  auto [c, t] = Hello(user);
  Feed(user, Packet(2, Proof(c, t, kPw)));
  // 12 addresses at 4 checks a second: its turn within 3 s (and a tick).
  std::int64_t waited = 0;
  std::string first;
  while ((first = Outcome(user)).empty() && waited < 20000) {
    Pass(250);
    waited += 250;
    pressOn();
  }
  EXPECT_EQ(first, "ok");
  EXPECT_LE(waited, 3250);
  // Every guesser's address has wrong proofs now: a user from another new
  // address is checked first, within the second.
  Peer* second = Open("10.7.0.2");
  auto [c2, t2] = Hello(second);
  Feed(second, Packet(2, Proof(c2, t2, kPw)));
  waited = 0;
  std::string outcome;
  while ((outcome = Outcome(second)).empty() && waited < 20000) {
    Pass(250);
    waited += 250;
    pressOn();
  }
  EXPECT_EQ(outcome, "ok");
  EXPECT_LE(waited, 1000);
}

// No proof waits past what a client waits for its answer (20 s), whatever
// holds it: a name's delay at an address that would pass 15 s is answered
// "not checked" at once, and a proof whose delay and then its turn together
// would pass 15 s is answered "not checked" when the 15 s are up.
TEST_F(KurimoServerGuardTest, NoProofWaitsPastTheClientsPatience) {
  Peer* a = Open("10.8.0.1");
  // Five typos: the next proof waits 8 s.
  for (int i = 0; i < 5; ++i) {
    auto [c, t] = Hello(a);
    Feed(a, Packet(2, Proof(c, t, "typo")));
    for (int k = 0; k < 80 && Outcome(a).empty(); ++k) Pass(250);
  }
  Server->MaxProofChecksPerSecond = 1;
  auto [c, t] = Hello(a);
  Feed(a, Packet(2, Proof(c, t, kPw)));
  EXPECT_EQ(Server->HeldLoginCount(), 1u);
  // Just before its delay ends, 12 proofs from new addresses wait for their
  // turn, which comes before an address with wrong proofs.
  Pass(7750);
  std::vector<Peer*> others;
  for (int i = 0; i < 12; ++i) {
    others.push_back(Open("10.8.1." + std::to_string(i + 1)));
    Feed(others.back(), Packet(1, HelloOf("o" + std::to_string(i))));
    auto r = Replies(others.back());
    ASSERT_EQ(r.size(), 1u);
    auto* d = Doc(r[0]);
    Feed(others.back(),
         Packet(2, ProofOf("o" + std::to_string(i), d->Values("/bimbo/challenge"), d->Values("/bimbo/token"), "x")));
  }
  std::int64_t waited = 7750;
  std::string outcome;
  while ((outcome = Outcome(a)).empty() && waited < 25000) {
    Pass(250);
    waited += 250;
  }
  EXPECT_EQ(outcome, "busy");
  EXPECT_LE(waited, 15250);
  EXPECT_TRUE(Alive(a));
  // One more typo: the delay (16 s) alone passes 15 s, and the next proof
  // is told so at once.
  Server->MaxProofChecksPerSecond = 20;
  auto [c1, t1] = Hello(a);
  Feed(a, Packet(2, Proof(c1, t1, "typo")));
  for (int k = 0; k < 80 && Outcome(a).empty(); ++k) Pass(250);
  auto [c2, t2] = Hello(a);
  Feed(a, Packet(2, Proof(c2, t2, kPw)));
  EXPECT_EQ(Outcome(a), "busy");
  EXPECT_EQ(Server->HeldLoginCount(), 0u);
  // After the delay the right password logs in.
  Pass(16000);
  auto [c3, t3] = Hello(a);
  Feed(a, Packet(2, Proof(c3, t3, kPw)));
  EXPECT_EQ(Outcome(a), "ok");
}

// A slow guesser at the user's address (one network behind one address)
// slows its own name only: the user of another name at that address logs in
// at once, and the guesser's queue of proofs closes no connection of the
// user's.
TEST_F(KurimoServerGuardTest, WrongProofsForOneNameDoNotSlowAnotherNameAtTheSameAddress) {
  // One wrong proof every 3 s, each on a connection of its own.
  std::vector<std::string> outcomes;
  for (int i = 0; i < 8; ++i) {
    Peer* guesser = Open("10.9.0.1");
    Feed(guesser, Packet(1, HelloOf("x")));
    auto r = Replies(guesser);
    ASSERT_EQ(r.size(), 1u);
    auto* d = Doc(r[0]);
    Feed(guesser, Packet(2, ProofOf("x", d->Values("/bimbo/challenge"), d->Values("/bimbo/token"), "guess")));
    Pass(3000);
    outcomes.push_back(Outcome(guesser));
  }
  EXPECT_EQ(outcomes[0], "fail");
  Peer* user = Open("10.9.0.1");
  auto [c, t] = Hello(user);
  Feed(user, Packet(2, Proof(c, t, kPw)));
  EXPECT_EQ(Outcome(user), "ok");
  EXPECT_TRUE(Alive(user));
}

// Past the cap of the connections before their login, the one closed is the
// oldest of the address holding the most of them, never one still within its
// first hello's time: a user's new connection, reconnecting churners all
// around, keeps its place and logs in.
TEST_F(KurimoServerGuardTest, PastTheCapTheAddressHoldingTheMostGivesWayAndANewConnectionKeepsItsPlace) {
  Server->MaxUnauthenticated = 20;
  std::vector<Peer*> churn;
  // 16 from one address, 4 from another, each with a hello.
  for (int i = 0; i < 20; ++i) {
    churn.push_back(Open(i < 16 ? "10.10.0.1" : "10.10.0.2"));
    Feed(churn.back(), Packet(1, HelloOf("c" + std::to_string(i))));
  }
  Pass(2000);
  Peer* user = Open("10.10.0.9");
  EXPECT_TRUE(Alive(user));
  EXPECT_FALSE(Alive(churn[0])) << "the oldest of the address holding the most stays";
  // The churners reconnect, each new one past the cap.
  for (int i = 0; i < 10; ++i) {
    Peer* again = Open(i % 2 ? "10.10.0.1" : "10.10.0.2");
    Feed(again, Packet(1, HelloOf("r" + std::to_string(i))));
    EXPECT_TRUE(Alive(user)) << i;
  }
  EXPECT_TRUE(Alive(churn[19])) << "the address holding fewer gave way";
  auto [c, t] = Hello(user);
  Feed(user, Packet(2, Proof(c, t, kPw)));
  EXPECT_EQ(Outcome(user), "ok");
  // Silent ones within their first hello's time go only when no other may:
  // 20 new silent connections, then one more, and the oldest of them goes.
  Server->MaxUnauthenticated = 40;
  std::vector<Peer*> silent;
  for (int i = 0; i < 20; ++i) silent.push_back(Open("10.11.0." + std::to_string(i + 1)));
  Server->MaxUnauthenticated = Server->Count() - 1;
  Peer* late = Open("10.11.1.1");
  EXPECT_TRUE(Alive(late));
  int gone = 0;
  for (Peer* p : churn)
    gone += !Alive(p);
  for (Peer* p : silent) EXPECT_TRUE(Alive(p)) << "one within its hello's time went before one that spoke";
  EXPECT_GT(gone, 1);
}

// A name logs in on at most MaxConnectionsPerLogin connections: the next
// login closes the oldest of them.
TEST_F(KurimoServerGuardTest, OneNameHoldsABoundedNumberOfConnections) {
  EXPECT_EQ(Server->MaxConnectionsPerLogin, 32);
  std::vector<Peer*> in;
  for (int i = 0; i < 33; ++i) {
    if (i > 0) Pass(1000);  // within the checks of a second
    in.push_back(LogIn("10.12.0." + std::to_string(i + 1)));
    ASSERT_NE(in.back(), nullptr) << i;
  }
  EXPECT_FALSE(Alive(in[0]));
  for (std::size_t i = 1; i < in.size(); ++i) EXPECT_TRUE(Alive(in[i])) << i;
  EXPECT_TRUE(Traced("Too many connections logged in as jan: closing"));
}

// A name the login service knows no password of (no account) gets no login
// with the empty password.
TEST_F(KurimoServerGuardTest, ANameWithoutAStoredPasswordNeverLogsIn) {
  Peer* p = Open("10.0.5.1");
  Feed(p, Packet(1, HelloOf("nobody")));
  auto r = Replies(p);
  ASSERT_EQ(r.size(), 1u);
  auto* d = Doc(r[0]);
  Feed(p, Packet(2, ProofOf("nobody", d->Values("/bimbo/challenge"), d->Values("/bimbo/token"), "")));
  EXPECT_EQ(Outcome(p), "fail");
  EXPECT_TRUE(Traced("Login refused: no stored password for the login name"));
}

// One byte now and then keeps a connection from the idle close, not from its
// login deadline; a connection that has logged in is not bound by it, also
// while it logs in again.
TEST_F(KurimoServerGuardTest, AConnectionThatDoesNotLogInWithinAMinuteIsClosed) {
  Peer* slow = Open("10.0.4.1");
  Peer* user = Open("10.0.4.2");
  auto [c, t] = Hello(user);
  Feed(user, Packet(2, Proof(c, t, kPw)));
  ASSERT_EQ(Outcome(user), "ok");
  PacketHeader k;
  k.Flags = pfKeepAlive;
  for (int i = 0; i < 2; ++i) {
    Pass(29000);
    EXPECT_TRUE(Feed(slow, EncodePacketHeader(k)));
    EXPECT_TRUE(Feed(user, EncodePacketHeader(k)));
  }
  EXPECT_TRUE(Alive(slow));
  Pass(2500);
  EXPECT_FALSE(Alive(slow));
  EXPECT_TRUE(Traced("Connection 10.0.4.1:1 closed: no login within 60 s"));
  Hello(user);
  Pass(1000);
  EXPECT_TRUE(Alive(user));
  // A shorter deadline holds for the connections there are.
  Server->LoginDeadlineMs = 5000;
  Peer* other = Open("10.0.4.3");
  Pass(4500);
  EXPECT_TRUE(Alive(other));
  Pass(1000);
  EXPECT_FALSE(Alive(other));
}

TEST_F(KurimoServerGuardTest, BeforeTheLoginOnlySmallJobsAreReadAndNothingLargeIsInflated) {
  const std::string big = "<job _select=\"echo\"><n>" + std::string(100000, '7') + "</n></job>";
  struct Case {
    const char* Name;
    std::string Bytes;
    const char* Trace;
  } cases[] = {
      {"a header announcing more than 16 KiB", Packet(1, big), "refused: the limit is 16384 bytes"},
      {"a job inflating past 16 KiB",
       Packet(1, "<job _select=\"login\"><login>" + std::string(10 << 20, 'a') + "</login></job>", 1),
       "cannot be inflated"},
      {"bytes without a packet", std::string(100, 'x'), "Bad packet header"},
  };
  test::ResetPeakMemory();
  const std::int64_t start = test::ProcStatusKb("VmRSS");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Traces.clear();
    Peer* p = Open("10.0.0.3");
    EXPECT_FALSE(Feed(p, c.Bytes));
    EXPECT_FALSE(Alive(p));
    EXPECT_TRUE(Traced(c.Trace));
  }
  EXPECT_TRUE(Calls.empty());
  EXPECT_EQ(Server->BufferedInput(), 0);
  // The 20 MB job above was never inflated whole.
  EXPECT_LT((test::ProcStatusKb("VmHWM") - start) / 1024, 16 + test::kAllocatorSlackMb);
  // Logged in, the connection takes the large job.
  Peer* p = Open("10.0.0.4");
  auto [challenge, token] = Hello(p);
  Feed(p, Packet(2, Proof(challenge, token, kPw)));
  ASSERT_EQ(Outcome(p), "ok");
  const std::string job = "<job _select=\"echo\"><token>" + token + "</token><n>" + std::string(100000, '7') + "</n></job>";
  EXPECT_TRUE(Feed(p, Packet(3, job, 1)));
  EXPECT_EQ(Calls, std::vector<std::string>{"echo:echo"});
}

namespace {

// A raw client of a listening server on the manual clock: a small receive
// buffer, so that answers it does not read stay with the server.
struct RawPeer {
  int Fd = -1;
  std::string In;
  ~RawPeer() {
    if (Fd >= 0) ::close(Fd);
  }
  bool Open(int Port) {
    Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(Fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(Port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::connect(Fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return false;
    ::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) | O_NONBLOCK);
    return true;
  }
  // Bytes the socket took (0 when it takes none now, -1 when it failed).
  long SendSome(const std::string& Bytes) {
    const long n = ::send(Fd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL);
    return n < 0 ? (errno == EAGAIN ? 0 : -1) : n;
  }
  // Reads what is there; false once the server has closed.
  bool ReadSome() {
    char b[65536];
    for (;;) {
      const long n = ::recv(Fd, b, sizeof b, 0);
      if (n > 0) {
        In.append(b, static_cast<std::size_t>(n));
        continue;
      }
      return n < 0 && errno == EAGAIN;
    }
  }
};

}  // namespace

// A peer that does not read its answers: past the bound its connection is
// read and served no more (before its login, past the small bound of such
// connections), and it is closed once its peer has taken nothing for the
// stated time (manual clock); a peer that reads, however slowly, gets every
// answer and stays.
TEST_F(KurimoServerGuardTest, APeerThatReadsNoAnswersIsReadNoMoreAndClosedInTime) {
  EXPECT_EQ(Server->MaxPendingOutput, 4 * 1024 * 1024);
  EXPECT_EQ(Server->PendingOutputCloseMs, 60000);
  const std::int64_t bound = 256 * 1024;
  Server->MaxPendingOutput = bound;
  Server->PendingOutputCloseMs = 30000;
  Server->Address = "127.0.0.1";
  Server->SetListening(true);
  auto pump = [&] {
    Loop->processPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  // Logs the peer in over its socket; answers its connection.
  auto login = [&](RawPeer& P) -> TNyKurimoConnection* {
    auto reply = [&]() -> std::string {
      for (int i = 0; i < 5000; ++i) {
        pump();
        P.ReadSome();
        PacketHeader h;
        std::string payload;
        if (CutPacket(P.In, 1 << 20, h, payload) == PacketCut::Packet) return DecompressString(payload);
      }
      return {};
    };
    P.SendSome(Packet(1, "<job _select=\"login\"><login>jan</login></job>"));
    auto* hello = Doc(reply());
    P.SendSome(Packet(2, Proof(hello->Values("/bimbo/challenge"), hello->Values("/bimbo/token"), kPw)));
    if (reply().find("<error") != std::string::npos) return nullptr;
    return Server->Count() > 0 ? Server->GetConnection(Server->Count() - 1) : nullptr;
  };
  PacketHeader k;
  k.Flags = pfKeepAlive;
  std::string keepAlives;
  for (int i = 0; i < 1000; ++i) keepAlives += EncodePacketHeader(k);
  // Keep-alives as fast as the socket takes them, none of the answers read,
  // until the server holds the connection and its socket has taken nothing
  // for a while; answers the bytes sent.
  auto flood = [&](RawPeer& P, TNyKurimoConnection* C) -> std::int64_t {
    std::int64_t sent = 0;
    int still = 0;
    while (!(still >= 100 && C->OutputHeld()) && sent < (64 << 20)) {
      const long n = P.SendSome(keepAlives.substr(static_cast<std::size_t>(sent % static_cast<std::int64_t>(keepAlives.size()))));
      if (n < 0) break;
      sent += n;
      still = n == 0 ? still + 1 : 0;
      pump();
    }
    return sent;
  };

  // Before its login a connection is held at its small bound (or closed,
  // when what it sent meanwhile passes the small bound of its input).
  {
    RawPeer early;
    ASSERT_TRUE(early.Open(Server->Port()));
    for (int i = 0; i < 5000 && Server->Count() == 0; ++i) pump();
    ASSERT_EQ(Server->Count(), 1);
    const Handle eh = Server->GetConnection(0)->GetHandle();
    std::size_t most = 0;
    std::int64_t sent = 0;
    int still = 0;
    for (;;) {
      auto* e = ObjectFromHandle<TNyKurimoConnection>(eh);
      if (!e || (still >= 100 && e->OutputHeld())) break;
      most = std::max(most, e->PendingOutput());
      const long n = early.SendSome(keepAlives);
      if (n < 0) break;
      sent += n;
      still = n == 0 ? still + 1 : 0;
      pump();
    }
    EXPECT_GT(sent, Server->MaxLoginPacketSize);
    EXPECT_LE(most, static_cast<std::size_t>(Server->MaxLoginPacketSize) + kPacketHeaderSize);
  }
  for (int i = 0; i < 5000 && Server->Count() > 0; ++i) pump();
  ASSERT_EQ(Server->Count(), 0);

  RawPeer quiet;
  ASSERT_TRUE(quiet.Open(Server->Port()));
  TNyKurimoConnection* c = login(quiet);
  ASSERT_NE(c, nullptr);
  const Handle ch = c->GetHandle();
  quiet.In.clear();
  const std::int64_t flooded = flood(quiet, c);
  EXPECT_LT(flooded, 32 << 20) << "the server kept reading a peer that reads nothing";
  ASSERT_TRUE(ObjectFromHandle<TNyKurimoConnection>(ch));
  EXPECT_TRUE(c->OutputHeld());
  EXPECT_GT(c->PendingOutput(), static_cast<std::size_t>(bound));
  // Served up to the bound: one keep-alive's answer past it at most.
  EXPECT_LE(c->PendingOutput(), static_cast<std::size_t>(bound) + kPacketHeaderSize);
  Pass(29000);
  EXPECT_TRUE(ObjectFromHandle<TNyKurimoConnection>(ch)) << "closed before its time";
  Pass(2000);
  EXPECT_FALSE(ObjectFromHandle<TNyKurimoConnection>(ch) && c->Server() == Server);
  EXPECT_TRUE(Traced("closed: its peer took none of"));
  EXPECT_EQ(Server->Count(), 0);

  // A peer that reads now and then, 20 s apart on the server's clock: each
  // time it reads the server serves what waited, and it gets every answer.
  // Like a client, it sends a keep-alive now and then once its flood is all
  // sent, so that a slow read (a loaded machine) does not leave it idle.
  RawPeer slow;
  ASSERT_TRUE(slow.Open(Server->Port()));
  c = login(slow);
  ASSERT_NE(c, nullptr);
  const Handle sh = c->GetHandle();
  slow.In.clear();
  std::int64_t sent = flood(slow, c);
  EXPECT_TRUE(c->OutputHeld());
  // Whole keep-alives are answered: the last one goes whole.
  std::int64_t asked = (sent + kPacketHeaderSize - 1) / kPacketHeaderSize * kPacketHeaderSize;
  for (int round = 0; round < 200000 && static_cast<std::int64_t>(slow.In.size()) < asked; ++round) {
    if (round % 50 == 0) {
      Pass(20000);
      if (sent == asked) asked += kPacketHeaderSize;
    }
    if (sent < asked)
      sent += std::max(0L, slow.SendSome(keepAlives.substr(static_cast<std::size_t>(sent) % kPacketHeaderSize,
                                                           static_cast<std::size_t>(asked - sent))));
    ASSERT_TRUE(slow.ReadSome()) << "closed while its peer read";
    pump();
  }
  EXPECT_EQ(static_cast<std::int64_t>(slow.In.size()), asked);
  EXPECT_TRUE(ObjectFromHandle<TNyKurimoConnection>(sh));
  EXPECT_FALSE(c->OutputHeld());
  EXPECT_EQ(c->PendingOutput(), 0u);
}

TEST_F(KurimoServerGuardTest, IdleConnectionsCloseAfterAMinuteAndTheWholeInputHasACap) {
  Server->LoginDeadlineMs = 0;  // the idle close alone
  Peer* quiet = Open("10.0.0.5");
  Peer* alive = Open("10.0.0.6");
  PacketHeader k;
  k.Flags = pfKeepAlive;
  for (int i = 0; i < 7; ++i) {
    Pass(10000);
    EXPECT_TRUE(Feed(alive, EncodePacketHeader(k)));
  }
  EXPECT_FALSE(Alive(quiet));
  EXPECT_TRUE(Alive(alive));
  EXPECT_TRUE(Traced("Idle connection 10.0.0.5:1 closed"));
  // Partial packets of many logged-in connections: the one that would pass
  // the cap goes, and what it held with it.
  Server->MaxBufferedInput = 60000;
  PacketHeader h;
  h.Id = 1;
  h.PayloadLength = 16000;
  const std::string part = EncodePacketHeader(h) + std::string(15000, 'x');
  std::vector<Peer*> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(LogIn("10.0.1." + std::to_string(i)));
    ASSERT_NE(held.back(), nullptr);
    EXPECT_TRUE(Feed(held.back(), part));
  }
  Peer* over = LogIn("10.0.1.9");
  ASSERT_NE(over, nullptr);
  EXPECT_FALSE(Feed(over, part));
  EXPECT_FALSE(Alive(over));
  EXPECT_TRUE(Traced("Input buffers over the limit: closing 10.0.1.9"));
  EXPECT_EQ(Server->BufferedInput(), 3 * static_cast<std::int64_t>(part.size()));
  for (Peer* p : held) Server->Disconnect(ObjectFromHandle<TNyKurimoConnection>(p->C));
  EXPECT_EQ(Server->BufferedInput(), 0);
}

// Connections that have not logged in share an eighth of the input cap and
// are at most MaxUnauthenticated: however many come with unfinished packets,
// the first to go of them makes room for each new one, the one whose bytes
// would pass their share goes, a new login gets in, and a logged-in
// connection's large job still finds the rest of the cap.
TEST_F(KurimoServerGuardTest, ConnectionsBeforeTheirLoginShareASmallPartOfTheInputAndTheirNumberIsBounded) {
  Server->MaxBufferedInput = 400000;  // theirs: 50,000
  Server->MaxUnauthenticated = 4;
  Peer* user = LogIn("10.0.6.1");
  ASSERT_NE(user, nullptr);
  PacketHeader h;
  h.Id = 1;
  h.PayloadLength = 16000;
  const std::string part = EncodePacketHeader(h) + std::string(12000 - kPacketHeaderSize, 'x');
  std::vector<Peer*> early;
  for (int i = 0; i < 6; ++i) {
    early.push_back(Open("10.0.7." + std::to_string(i)));
    Feed(early.back(), part);
  }
  EXPECT_FALSE(Alive(early[0]));
  EXPECT_FALSE(Alive(early[1]));
  for (int i = 2; i < 6; ++i) EXPECT_TRUE(Alive(early[static_cast<std::size_t>(i)])) << i;
  EXPECT_TRUE(Traced("Too many connections before their login: closing 10.0.7.0:"));
  EXPECT_EQ(Server->BufferedEarlyInput(), 4 * 12000);
  // 3,000 more would pass their share.
  EXPECT_FALSE(Feed(early[5], std::string(3000, 'x')));
  EXPECT_TRUE(Traced("Input buffers over the limit: closing 10.0.7.5"));
  EXPECT_EQ(Server->BufferedEarlyInput(), 3 * 12000);
  // A new login meanwhile.
  EXPECT_NE(LogIn("10.0.8.1"), nullptr);
  // The logged-in user's large job: what they hold is no hindrance.
  PacketHeader big;
  big.Id = 5;
  big.PayloadLength = 350000;
  EXPECT_TRUE(Feed(user, EncodePacketHeader(big) + std::string(300000, 'y')));
  EXPECT_EQ(Server->BufferedInput(), 300000 + kPacketHeaderSize + 3 * 12000);
  for (Peer* p : early) Server->Disconnect(ObjectFromHandle<TNyKurimoConnection>(p->C));
  EXPECT_EQ(Server->BufferedEarlyInput(), 0);
  // A server without a login has no connections before their login.
  TObject::Free(Server->LoginService());
  Peer* plain = Open("10.0.9.9");
  EXPECT_TRUE(Feed(plain, EncodePacketHeader(big) + std::string(60000, 'z')));
  EXPECT_EQ(Server->BufferedEarlyInput(), 0);
}

// Logged-in peers that read none of their answers: past the bound of all the
// answers not taken (over every connection), each that holds more than a
// small part of them is read and served no more, so that together they hold
// little more than the bound; a peer that reads is served meanwhile.
TEST_F(KurimoServerGuardTest, AllTheAnswersNotTakenHaveOneBound) {
  const std::int64_t bound = 256 * 1024;
  Server->MaxTotalPendingOutput = bound;
  Server->Address = "127.0.0.1";
  Server->SetListening(true);
  auto pump = [&] {
    Loop->processPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  auto reply = [&](RawPeer& P) -> std::string {
    for (int i = 0; i < 5000; ++i) {
      pump();
      P.ReadSome();
      PacketHeader h;
      std::string payload;
      if (CutPacket(P.In, 1 << 20, h, payload) == PacketCut::Packet) return DecompressString(payload);
    }
    return {};
  };
  auto login = [&](RawPeer& P) -> TNyKurimoConnection* {
    P.SendSome(Packet(1, "<job _select=\"login\"><login>jan</login></job>"));
    auto* hello = Doc(reply(P));
    P.SendSome(Packet(2, Proof(hello->Values("/bimbo/challenge"), hello->Values("/bimbo/token"), kPw)));
    if (reply(P).find("<error") != std::string::npos) return nullptr;
    return Server->Count() > 0 ? Server->GetConnection(Server->Count() - 1) : nullptr;
  };
  PacketHeader k;
  k.Flags = pfKeepAlive;
  std::string keepAlives;
  for (int i = 0; i < 1000; ++i) keepAlives += EncodePacketHeader(k);
  std::vector<std::unique_ptr<RawPeer>> peers;
  std::vector<Handle> held;
  for (int p = 0; p < 4; ++p) {
    peers.push_back(std::make_unique<RawPeer>());
    RawPeer& peer = *peers.back();
    ASSERT_TRUE(peer.Open(Server->Port()));
    TNyKurimoConnection* c = login(peer);
    ASSERT_NE(c, nullptr);
    held.push_back(c->GetHandle());
    std::int64_t sent = 0;
    int still = 0;
    while (!(still >= 100 && c->OutputHeld()) && sent < (16 << 20)) {
      const long n = peer.SendSome(keepAlives);
      if (n < 0) break;
      sent += n;
      still = n == 0 ? still + 1 : 0;
      pump();
    }
    EXPECT_TRUE(c->OutputHeld()) << p;
  }
  std::size_t all = 0;
  for (Handle h : held) {
    auto* c = ObjectFromHandle<TNyKurimoConnection>(h);
    ASSERT_NE(c, nullptr);
    all += c->PendingOutput();
  }
  // The first up to the bound, the others up to the small part each, and
  // one keep-alive's answer past it.
  EXPECT_LE(all, static_cast<std::size_t>(bound) + 3 * TcpListener::kSharedUnsentFloor + 4 * kPacketHeaderSize);
  // A peer that reads is served all the same.
  RawPeer reader;
  ASSERT_TRUE(reader.Open(Server->Port()));
  EXPECT_NE(login(reader), nullptr);
}

}  // namespace
}  // namespace ny
