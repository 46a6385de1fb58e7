// The messaging object against Python peers: datagrams both ways on
// 127.0.0.1, multicast and the discovery of data servers inside network
// namespaces the test makes, TCP text requests to an asyncio server that
// answers, stays silent or closes, the records of the text protocol, the
// inactivity timer, and freeing the object while datagrams arrive.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "NetsPeer.h"
#include "comms/nyNets.h"
#include "common/nyCommonErrors.h"
#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "documents/nyDocuments.h"
#include "platform/core/StringLists.h"
#include "platform/loop/HeadlessLoop.h"
#include "platform/net/SocketsUdp.h"
#include "scripting/nyModules.h"
#include "scripting/nySeScripts.h"
#include "scripting/nyStds.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/NetNamespace.h"

namespace ny {
namespace {

using test::ErrorOf;
using test::Hex;
using test::NetPeer;
using test::Unhex;
using Ms = std::chrono::milliseconds;

std::vector<std::string> gLog;

class TNyNetTestHost : public TNyObject {
  NY_OBJECT(TNyNetTestHost)
 public:
  explicit TNyNetTestHost(TComponent* AOwner) : TNyObject(AOwner) {}
  static void NetLog(const std::string& S) { gLog.push_back(S); }
  static void RegisterDeclarations(const TNyClassInfo& Class) {
    TNyObject::RegisterDeclarations(Class);
    RegisterScriptFunction<&NetLog>(Class, "NetLog", "procedure NetLog(const S: String);");
  }
};
const TNyClassInfo& TNyNetTestHost::StaticClassInfo() {
  static TNyClassInfo c("TNyNetTestHost", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyNetTestHost>,
                        &TNyNetTestHost::RegisterDeclarations);
  return c;
}

// A free UDP port of 127.0.0.1 (bound and let go).
int FreeUdpPort() {
  UdpSocket s;
  std::string e;
  if (!s.OpenReceiver(0, false, "", "", e)) return 0;
  return s.LocalPort();
}

struct Seen {
  TNyNetEvent Event;
  std::string Data, Address, Port;
  std::int32_t Error;
};

class Nets : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog.clear();
    Traces.clear();
    RegisterNyClasses({&TNyDocument::StaticClassInfo(), &TNyNetTestHost::StaticClassInfo()});
    nyStdsInit();
    InitSeScripts();
    InitModules();
    InitCommonWait();
    InitNets();
    SetHook(&NyHooks::TraceOutputHook, TNyTraceProc([](const std::string& Text, int) { Traces.push_back(Text); }));
    Loop = std::make_unique<HeadlessLoop>();
    SetMainEventLoop(Loop.get());
  }
  void TearDown() override {
    DoneModules();
    DoneCommonWait();
    SetMainEventLoop(nullptr);
    Loop.reset();
    SetHook(&NyHooks::TraceOutputHook, TNyTraceProc());
    DoneSeScripts();
  }

  // Runs the main loop until Pred holds or LimitMs of real time pass.
  bool RunUntil(const std::function<bool()>& Pred, int LimitMs = 5000) {
    auto until = std::chrono::steady_clock::now() + Ms(LimitMs);
    while (!Pred()) {
      if (std::chrono::steady_clock::now() > until) return false;
      Loop->processPending();
      std::this_thread::sleep_for(Ms(1));
    }
    return true;
  }
  void RunFor(int Ms_) {
    RunUntil([] { return false; }, Ms_);
  }
  std::function<void()> Pump() {
    return [this] { Loop->processPending(); };
  }

  // A net whose records are collected natively.
  TNyNet* NativeNet(std::vector<Seen>& Out) {
    auto* n = new TNyNet(NyUnownedOwner);
    n->OnNativeEvent = [&Out](TNyNet& N) {
      Out.push_back({N.GetPacketEvent(), N.GetPacketData(), N.GetPacketAddress(), N.GetPacketPort(),
                     N.GetPacketError()});
    };
    return n;
  }
  static bool Has(const std::vector<Seen>& S, TNyNetEvent E) {
    for (const auto& s : S)
      if (s.Event == E) return true;
    return false;
  }
  static int Count(const std::vector<Seen>& S, TNyNetEvent E) {
    int n = 0;
    for (const auto& s : S) n += s.Event == E;
    return n;
  }
  bool Traced(const std::string& Part) const {
    for (const auto& t : Traces)
      if (t.find(Part) != std::string::npos) return true;
    return false;
  }

  TNyModule* NewModule(const std::string& Body, const std::string& MoreUnits = "") {
    auto* m = new TNyModule(NyUnownedOwner);
    m->SetScriptSource("program " + m->Name() + ";\nuses " + MoreUnits +
                       "NyNet, NyNetTestHost, NyStd;\nvar Self: TComponent;\n" + Body);
    m->RunScript(true);
    return m;
  }

  static inline std::vector<std::string> Traces;
  std::unique_ptr<HeadlessLoop> Loop;
};

// ---- datagrams -------------------------------------------------------------------

TEST_F(Nets, ScriptReceiverGetsADatagramAndCannotSend) {
  const int port = FreeUdpPort();
  ASSERT_NE(port, 0);
  TNyModule* m = NewModule(
      "var N: TNyNet;\n"
      "procedure OnNet(Sender: TObject); export;\n"
      "begin NetLog(N.PacketEventStr + '|' + N.PacketData + '|' + N.PacketAddress + '|' + N.PacketPort); end;\n"
      "function Start(P: String): String; export;\n"
      "begin N := TNyNet.Create(Self); N.OnEvent := 'OnNet'; N.Port := P; N.Mode := nmUdpReceiver;\n"
      "  Result := N.ModeStr;\n"
      "  try N.SendData('x'); Result := Result + '|sent'; except Result := Result + '|refused'; end;\n"
      "end;\n"
      "function Stop: String; export; begin N.Mode := nmNone; Result := N.ModeStr; end;\n"
      "begin end.");
  const TNyVariant args[] = {TNyVariant::OfString(std::to_string(port))};
  EXPECT_EQ(m->Execute("Start", TNyVariant::OfString(""), args).Str, "nmUdpReceiver|refused");
  ASSERT_TRUE(RunUntil([] { return gLog.size() >= 1; }));
  EXPECT_EQ(gLog[0], "neConnect|||" + std::to_string(port));

  NetPeer sender({"udp-send", "127.0.0.1", std::to_string(port), Hex("hello\x9a")});
  const std::string from = sender.Wait("from", Pump())[1];
  ASSERT_TRUE(RunUntil([] { return gLog.size() >= 2; }));
  EXPECT_EQ(gLog[1], "neRxData|hello\x9a|127.0.0.1|" + from);

  EXPECT_EQ(m->Execute("Stop", TNyVariant::OfString(""), {}).Str, "nmNone");
  ASSERT_TRUE(RunUntil([] { return gLog.size() >= 3; }));
  EXPECT_EQ(gLog[2].substr(0, 13), "neDisconnect|");
  TObject::Free(m);
}

TEST_F(Nets, HandlerErrorsAreTracedAndGoNoFurther) {
  const int port = FreeUdpPort();
  TNyModule* m = NewModule(
      "var N: TNyNet;\n"
      "procedure OnNet(Sender: TObject); export; begin NetLog('in'); nyError('broken'); end;\n"
      "function Start(P: String): Boolean; export;\n"
      "begin N := TNyNet.Create(Self); N.OnEvent := 'OnNet'; N.Port := P; N.Mode := nmUdpReceiver; end;\n"
      "begin end.");
  const TNyVariant args[] = {TNyVariant::OfString(std::to_string(port))};
  m->Execute("Start", TNyVariant::OfInt(0), args);
  ASSERT_TRUE(RunUntil([] { return !gLog.empty(); }));
  EXPECT_TRUE(Traced("Error processing net event: ")) << (Traces.empty() ? "" : Traces.back());
  EXPECT_TRUE(Traced("broken"));
  TObject::Free(m);
}

TEST_F(Nets, UdpSenderReachesAPythonReceiver) {
  NetPeer receiver({"udp-recv"});
  const std::string port = receiver.Wait("port")[1];
  std::vector<Seen> seen;
  TNyNet* n = NativeNet(seen);
  n->SetAddress("127.0.0.1");
  n->SetPort(port);
  n->SetMode(TNyNetMode::nmUdpSender);
  EXPECT_TRUE(n->GetConnected());
  const std::string payload("bytes\0\xff\r\n", 9);
  n->SendData(payload);
  auto got = receiver.Wait("got", Pump());
  EXPECT_EQ(Unhex(got[1]), payload);
  EXPECT_EQ(got[2], "127.0.0.1");
  ASSERT_TRUE(RunUntil([&] { return seen.size() >= 2; }));
  EXPECT_EQ(seen[0].Event, TNyNetEvent::neConnect);
  EXPECT_EQ(seen[1].Event, TNyNetEvent::neTxData);
  EXPECT_EQ(seen[1].Data, payload);
  EXPECT_EQ(seen[1].Port, port);
  EXPECT_EQ(seen[1].Address, "127.0.0.1");
  TObject::Free(n);
}

TEST_F(Nets, ModesAndTheirErrors) {
  std::vector<Seen> seen;
  TNyNet* n = NativeNet(seen);
  EXPECT_EQ(n->GetModeStr(), "nmNone");
  EXPECT_FALSE(n->GetConnected());
  EXPECT_EQ(ErrorOf([&] { n->SendData("x"); }), "Cannot transmit data");
  EXPECT_EQ(ErrorOf([&] { n->SetMode(static_cast<TNyNetMode>(9)); }), "Unimplemented mode");
  EXPECT_EQ(n->GetMode(), TNyNetMode::nmNone);
  // A port that cannot be bound leaves nmNone.
  n->SetPort("70000");
  EXPECT_NE(ErrorOf([&] { n->SetMode(TNyNetMode::nmUdpReceiver); }), "");
  EXPECT_EQ(n->GetMode(), TNyNetMode::nmNone);
  // A multicast receiver needs a group.
  n->SetPort("0");
  n->SetAddress("127.0.0.1");
  EXPECT_NE(ErrorOf([&] { n->SetMode(TNyNetMode::nmUdpMulticastReceiver); }), "");
  // Each mode change tears the old transport down first.
  n->SetMode(TNyNetMode::nmUdpSender);
  n->SetMode(TNyNetMode::nmUdpReceiver);
  EXPECT_EQ(n->GetModeStr(), "nmUdpReceiver");
  EXPECT_EQ(ErrorOf([&] { n->SendData("x"); }), "Cannot transmit data");
  ASSERT_TRUE(RunUntil([&] { return seen.size() >= 3; }));
  EXPECT_EQ(seen[0].Event, TNyNetEvent::neConnect);
  EXPECT_EQ(seen[1].Event, TNyNetEvent::neDisconnect);
  EXPECT_EQ(seen[2].Event, TNyNetEvent::neConnect);
  TObject::Free(n);
}

TEST_F(Nets, ConnectAndDisconnectCarryTheAddressAndPortOfTheirMoment) {
  std::vector<Seen> seen;
  TNyNet* n = NativeNet(seen);
  n->SetPort("0");
  n->SetMode(TNyNetMode::nmUdpReceiver);
  ASSERT_TRUE(RunUntil([&] { return seen.size() >= 1; }));
  const std::string bound = seen[0].Port;
  EXPECT_NE(bound, "0") << "a receiver's record names the port it bound";
  // A receiver turned into a sender after Address and Port changed: both
  // records name the new address and port.
  n->SetAddress("127.0.0.1");
  n->SetPort("9");
  n->SetMode(TNyNetMode::nmUdpSender);
  ASSERT_TRUE(RunUntil([&] { return seen.size() >= 3; }));
  EXPECT_EQ(seen[1].Event, TNyNetEvent::neDisconnect);
  EXPECT_EQ(seen[1].Address + ":" + seen[1].Port, "127.0.0.1:9");
  EXPECT_EQ(seen[2].Event, TNyNetEvent::neConnect);
  EXPECT_EQ(seen[2].Address + ":" + seen[2].Port, "127.0.0.1:9");
  TObject::Free(n);
}

TEST_F(Nets, TimeoutZeroRemovesTheInactivityTimer) {
  std::vector<Seen> seen;
  TNyNet* n = NativeNet(seen);
  n->SetPort("0");
  n->SetTimeout(40);
  n->SetMode(TNyNetMode::nmUdpReceiver);
  ASSERT_TRUE(RunUntil([&] { return Count(seen, TNyNetEvent::neTimeout) >= 2; }));
  n->SetTimeout(0);
  // A tick that came before the removal, in the pass that handed the last
  // record over (a slow pass on a loaded machine), is handed over now.
  Loop->processPending();
  const int before = Count(seen, TNyNetEvent::neTimeout);
  RunFor(300);
  EXPECT_EQ(Count(seen, TNyNetEvent::neTimeout), before);
  TObject::Free(n);
}

TEST_F(Nets, DatagramsRestartTheInactivityTimer) {
  std::vector<Seen> seen;
  TNyNet* n = NativeNet(seen);
  n->SetPort("0");
  n->SetTimeout(500);
  n->SetMode(TNyNetMode::nmUdpReceiver);
  UdpSocket s;
  std::string e;
  ASSERT_TRUE(s.OpenSender(e));
  // A datagram every 100 ms for a second keeps a 500 ms timer from firing.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(s.SendTo("tick", "127.0.0.1", n->TransportPort(), e)) << e;
    RunFor(100);
  }
  // The receiver thread may hand the last of them over later on a loaded
  // machine.
  EXPECT_TRUE(RunUntil([&] { return Count(seen, TNyNetEvent::neRxData) == 10; }))
      << Count(seen, TNyNetEvent::neRxData);
  EXPECT_EQ(Count(seen, TNyNetEvent::neTimeout), 0);
  ASSERT_TRUE(RunUntil([&] { return Has(seen, TNyNetEvent::neTimeout); }, 2000));
  TObject::Free(n);
}

TEST_F(Nets, FreeingTheObjectWhileDatagramsArriveLeavesNothingBehind) {
  for (int round = 0; round < 5; ++round) {
    std::atomic<int> handled{0};
    auto* n = new TNyNet(NyUnownedOwner);
    n->OnNativeEvent = [&handled](TNyNet&) { ++handled; };
    n->SetPort("0");
    n->SetMode(TNyNetMode::nmUdpReceiver);
    const int port = n->TransportPort();
    std::atomic<bool> stop{false};
    std::thread flood([&] {
      UdpSocket s;
      std::string e;
      s.OpenSender(e);
      auto until = std::chrono::steady_clock::now() + Ms(2000);
      while (!stop && std::chrono::steady_clock::now() < until) s.SendTo("flood", "127.0.0.1", port, e);
    });
    RunUntil([&] { return handled > 20; });
    // Records are queued and a dispatch is posted while the object goes.
    std::this_thread::sleep_for(Ms(5));
    TObject::Free(n);
    const int after = handled;
    RunFor(50);
    stop = true;
    flood.join();
    RunFor(20);
    EXPECT_EQ(handled, after);
  }
}

TEST_F(Nets, AFullQueueDropsDatagramsAndHoldsTcpReadsBack) {
  // Datagrams beyond the limit are dropped while the main thread is away.
  std::vector<Seen> seen;
  TNyNet* n = NativeNet(seen);
  n->MaxQueuedBytes = 10 * 1024;
  n->SetPort("0");
  n->SetMode(TNyNetMode::nmUdpReceiver);
  UdpSocket s;
  std::string e;
  ASSERT_TRUE(s.OpenSender(e));
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(s.SendTo(std::string(1024, 'd'), "127.0.0.1", n->TransportPort(), e));
  // The receiver thread reads all of them before the main thread comes back
  // (however long that takes on a loaded machine): 10 KiB are queued, the
  // rest dropped.
  const auto until = std::chrono::steady_clock::now() + Ms(10000);
  while (n->DroppedCount() < 40 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(Ms(1));
  RunFor(100);
  EXPECT_EQ(Count(seen, TNyNetEvent::neRxData), 10);
  EXPECT_EQ(n->DroppedCount(), 40u);
  TObject::Free(n);

  // A TCP peer waits instead: nothing is lost.
  const std::string big(3 << 20, 'b');
  NetPeer server({"tcp-server", "answer", Hex("b") + "*" + std::to_string(big.size())});
  const std::string port = server.Wait("port")[1];
  seen.clear();
  n = NativeNet(seen);
  n->MaxQueuedBytes = 4 * 1024;
  n->SetAddress("127.0.0.1");
  n->SetPort(port);
  n->SetMode(TNyNetMode::nmTcpClient);
  n->SendData("x\r\n#EOF\r\n");
  ASSERT_TRUE(RunUntil([&] { return Has(seen, TNyNetEvent::neConnect); }));
  std::this_thread::sleep_for(Ms(300));
  // Held back: the connect and one read of at most 1 MiB wait, the rest
  // stays with the peer.
  EXPECT_LE(n->QueuedCount(), 2u);
  ASSERT_TRUE(RunUntil([&] { return Has(seen, TNyNetEvent::neDisconnect); }));
  std::string got;
  for (const auto& x : seen)
    if (x.Event == TNyNetEvent::neRxData) got += x.Data;
  EXPECT_EQ(got, big);
  EXPECT_EQ(n->DroppedCount(), 0u);
  TObject::Free(n);
}

// ---- multicast and discovery in namespaces ----------------------------------------

TEST_F(Nets, MulticastReceiverJoinsItsGroup) {
  if (auto why = test::NetNamespaces::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  test::NetNamespaces ns("mc", 1);
  ns.Enter(0);
  std::vector<Seen> seen;
  TNyNet* n = NativeNet(seen);
  n->SetAddress("230.0.0.7");
  n->SetPort("4321");
  n->SetMode(TNyNetMode::nmUdpMulticastReceiver);
  // A second receiver of the group on the same port (address reuse).
  std::vector<Seen> seen2;
  TNyNet* n2 = NativeNet(seen2);
  n2->SetAddress("230.0.0.7");
  n2->SetPort("4321");
  n2->SetMode(TNyNetMode::nmUdpMulticastReceiver);
  NetPeer sender({"mcast-send", "230.0.0.7", "4321", Hex("to the group")}, ns.Exec(0));
  ASSERT_TRUE(RunUntil([&] { return Has(seen, TNyNetEvent::neRxData) && Has(seen2, TNyNetEvent::neRxData); }));
  for (const auto& s : seen)
    if (s.Event == TNyNetEvent::neRxData) EXPECT_EQ(s.Data, "to the group");
  TObject::Free(n);
  TObject::Free(n2);
}

struct DiscoveryCase {
  const char* Name;
  std::vector<std::pair<std::string, int>> Responders;  // tcpPort, delay ms
  bool Any;
  int Timeout;
  std::vector<std::string> Expected;
  int MinMs;  // the search waits at least this long
};

TEST_F(Nets, DiscoveryAcrossTwoNamespaces) {
  if (auto why = test::NetNamespaces::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  test::NetNamespaces ns("dc", 2);
  ns.Join("10.200.75.1", "10.200.75.2");
  ns.Enter(0);
  // What ends a search is seen in what it found: a reply that comes after
  // the end is not in the list.
  const DiscoveryCase cases[] = {
      // Any: the first reply ends the search, a later one is not taken.
      {"default port", {{"4321", 0}, {"4500", 1000}}, true, 3000, {"srv1"}, 0},
      {"other port", {{"4400", 0}, {"4500", 1000}}, true, 3000, {"srv1:4400"}, 0},
      // Two replies 50 ms apart: the search ends 200 ms after the second,
      // long before a third.
      {"two, not any", {{"4321", 0}, {"4400", 50}, {"4500", 1500}}, false, 3000, {"srv1", "srv1:4400"}, 230},
      // A reply that comes more than 200 ms after the last one is too late.
      {"late second", {{"4321", 0}, {"4400", 1500}}, false, 3000, {"srv1"}, 180},
      {"none", {}, false, 600, {}, 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::unique_ptr<NetPeer>> responders;
    for (const auto& [tcpPort, delay] : c.Responders) {
      responders.push_back(std::make_unique<NetPeer>(
          std::vector<std::string>{"discovery", DiscoveryGroup, DiscoveryPort, "srv1", tcpPort, std::to_string(delay)},
          ns.Exec(1)));
      responders.back()->Wait("ready");
    }
    TStringList list;
    list.Add("stale");
    auto start = std::chrono::steady_clock::now();
    nyNetDiscoverAuthorities("kw", c.Any, &list, c.Timeout);
    auto took = std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start).count();
    std::vector<std::string> got;
    for (int i = 0; i < list.GetCount(); ++i) got.push_back(list.Get(i));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.Expected);
    EXPECT_GE(took, c.MinMs);
    for (auto& r : responders) {
      auto asked = r->Wait("asked");
      EXPECT_EQ(Unhex(asked[1]), "type=discovery\r\nkeyword=kw");
      EXPECT_EQ(asked[2], "10.200.75.1");
    }
  }
  // The single-answer form.
  NetPeer one({"discovery", DiscoveryGroup, DiscoveryPort, "srv9", "4321", "0"}, ns.Exec(1));
  one.Wait("ready");
  EXPECT_EQ(nyNetDiscoverAuthority("kw", 3000), "srv9");
}

TEST(NetsText, DiscoveryRepliesAreParsedStrictly) {
  const struct {
    std::string Reply, Host;
  } cases[] = {
      {"host=srv1\r\ntcpPort=4321\r\n", "srv1"},
      {"host=srv1\r\ntcpPort=4400", "srv1:4400"},
      {"host=srv1.example-x", "srv1.example-x"},
      {"tcpPort=4400\r\n", ""},
      {"host=\r\n", ""},
      {"host=a b\r\n", ""},
      {"host=srv1\r\ntcpPort=99999\r\n", ""},
      {"host=srv1\r\ntcpPort=44x\r\n", ""},
      {"host=srv1/../x\r\n", ""},
      {"host=" + std::string(300, 'a'), ""},
      {"host=srv1\r\n" + std::string(kDiscoveryMaxReply, '#'), ""},
      {"#host=srv2\r\nhost=srv1", "srv1"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDiscoveryReply(c.Reply), c.Host) << c.Reply;
}

// ---- TCP requests ---------------------------------------------------------------

TEST_F(Nets, TcpRequestAgainstServers) {
  // Server that answers, stays silent, closes; and a refused port.
  {
    NetPeer server({"tcp-server", "answer", Hex("reply\r\nbytes\x9a")});
    const std::string port = server.Wait("port")[1];
    std::string value = "ping";
    EXPECT_EQ(nyNetTcpRequestStr("c", "127.0.0.1", port, 3000, value), "");
    EXPECT_EQ(value, "reply\r\nbytes\x9a");
    EXPECT_EQ(Unhex(server.Wait("request")[1]), "ping");
  }
  {
    // Above 1000 ms: the worker's read passes do not hold the time-out off,
    // so the inactivity timer ends the request ("Timeout"), not the wait's
    // own limit.
    NetPeer server({"tcp-server", "silent"});
    const std::string port = server.Wait("port")[1];
    std::string value = "ping";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(nyNetTcpRequestStr("c", "127.0.0.1", port, 1500, value), "Timeout");
    auto took = std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(took, 1450);
    EXPECT_EQ(value, "");
  }
  {
    NetPeer server({"tcp-server", "close"});
    const std::string port = server.Wait("port")[1];
    std::string value = "ping";
    EXPECT_EQ(nyNetTcpRequestStr("c", "127.0.0.1", port, 3000, value), "");
    EXPECT_EQ(value, "");
  }
  {
    // The refusal itself ends the request (a wait for the time-out would
    // answer "Timeout").
    const int port = FreeUdpPort();  // nobody listens on it over TCP
    std::string value = "ping";
    EXPECT_EQ(nyNetTcpRequestStr("c", "127.0.0.1", std::to_string(port), 5000, value),
              nySysErrorText(ECONNREFUSED));
    EXPECT_EQ(value, "ping");
  }
}

TEST_F(Nets, TcpWorkersServeOneConnectionAfterAnother) {
  // A worker whose connection ended serves the next one: each request is
  // made once, with its own bytes, and gets its own reply.
  NetPeer server({"tcp-server", "answer", Hex("pong")});
  const std::string port = server.Wait("port")[1];
  auto request = [](const std::string& Name) { return Name + "\r\n#EOF\r\n"; };
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    std::string value = request("ping" + std::to_string(i));
    EXPECT_EQ(nyNetTcpRequestStr("c", "127.0.0.1", port, 3000, value), "");
    EXPECT_EQ(value, "pong");
    EXPECT_EQ(Unhex(server.Wait("request")[1]), request("ping" + std::to_string(i)));
  }
  // While a connection holds its worker (a silent server), a request is
  // still served at once and not left for a worker to come free.
  NetPeer silent({"tcp-server", "silent"});
  std::vector<Seen> seen;
  TNyNet* held = NativeNet(seen);
  held->SetAddress("127.0.0.1");
  held->SetPort(silent.Wait("port")[1]);
  held->SetMode(TNyNetMode::nmTcpClient);
  ASSERT_TRUE(RunUntil([&] { return Has(seen, TNyNetEvent::neConnect); }));
  std::string value = request("again");
  EXPECT_EQ(nyNetTcpRequestStr("c", "127.0.0.1", port, 3000, value), "");
  EXPECT_EQ(value, "pong");
  EXPECT_EQ(Unhex(server.Wait("request")[1]), request("again"));
  EXPECT_TRUE(held->GetConnected());
  TObject::Free(held);
}

TEST_F(Nets, ScriptsCallTheRequestFunctions) {
  NetPeer server({"tcp-server", "first", Hex("a=1\r\n#x\r\nb=2\r\n.\r\nc=3\r\n")});
  const std::string port = server.Wait("port")[1];
  TNyModule* m = NewModule(
      "function Ask(P: String): String; export;\n"
      "var V: String; begin V := 'ping'; Result := nyNetTcpRequestStr('c', '127.0.0.1', P, 3000, V) + '|' + V; end;\n"
      "function AskStrings(P: String): String; export;\n"
      "var L: TStrings; begin L := TStringList.Create; L.Add('q=1');\n"
      "  Result := nyNetKurimoRequestStrings('c', '127.0.0.1', P, 'svc', 3000, L) + '|' + L.Text; L.Free; end;\n"
      "begin end.",
      "Classes, ");
  const TNyVariant args[] = {TNyVariant::OfString(port)};
  EXPECT_EQ(m->Execute("Ask", TNyVariant::OfString(""), args).Str, "|a=1\r\n#x\r\nb=2\r\n.\r\nc=3\r\n");
  EXPECT_EQ(m->Execute("AskStrings", TNyVariant::OfString(""), args).Str, "|a=1\r\nb=2\r\n");
  TObject::Free(m);
}

TEST_F(Nets, TcpReplyIsBounded) {
  NetPeer server({"tcp-server", "answer", Hex(std::string(5000, 'z'))});
  const std::string port = server.Wait("port")[1];
  auto* r = new TNyTcpRequestNet(NyUnownedOwner);
  r->MaxReply = 1000;
  r->SetAddress("127.0.0.1");
  r->SetPort(port);
  r->SetTimeout(3000);
  r->Value = "ping";
  r->SetMode(TNyNetMode::nmTcpClient);
  ASSERT_TRUE(RunUntil([&] { return r->Finished; }));
  EXPECT_EQ(r->Error, "Reply too large");
  EXPECT_LE(r->Value.size(), 1000u);
  TObject::Free(r);
}

// Both connections of a text exchange (TNyTcpRequestNet, TSimpleTcp) run
// it through TNyTcpExchange: the reply limit holds to the byte, and an
// overlong reply ends it as a failure with nothing received.
TEST(NetsText, TcpExchangeCollectsTheReplyUpToItsLimit) {
  TNyTcpExchange x;
  x.MaxReply = 5;
  x.Value = "ping";
  EXPECT_EQ(x.TakeRequest(), "ping");
  EXPECT_EQ(x.Value, "");
  EXPECT_TRUE(x.Add("abc"));
  EXPECT_TRUE(x.Add("de"));
  EXPECT_TRUE(x.Received);
  EXPECT_EQ(x.Value, "abcde");
  EXPECT_FALSE(x.Finished);
  EXPECT_FALSE(x.Add("f"));
  EXPECT_EQ(x.Error, "Reply too large");
  EXPECT_FALSE(x.Received);
  EXPECT_TRUE(x.Finished);
  EXPECT_EQ(x.Value, "abcde");

  TNyTcpExchange closed;
  closed.TakeRequest();
  EXPECT_TRUE(closed.Add("reply"));
  closed.Closed();
  EXPECT_TRUE(closed.Finished);
  EXPECT_EQ(closed.Error, "");
  EXPECT_EQ(closed.Value, "reply");

  TNyTcpExchange failed;
  failed.Fail("Timeout");
  EXPECT_TRUE(failed.Finished);
  EXPECT_EQ(failed.Error, "Timeout");
}

TEST_F(Nets, KurimoRequestStrFramesTheRequest) {
  NetPeer server({"tcp-server", "answer", Hex("a=1\r\n.\r\n")});
  const std::string port = server.Wait("port")[1];
  std::string value = "id=7";
  EXPECT_EQ(nyNetKurimoRequestStr("c", "127.0.0.1", port, "patients", 3000, value), "");
  EXPECT_EQ(value, "a=1\r\n.\r\n");
  EXPECT_EQ(Unhex(server.Wait("request")[1]), "service=patients\r\nid=7\r\n#EOF\r\n");
}

TEST_F(Nets, KurimoRequestStringsKeepsTheFirstRecordsPairs) {
  NetPeer server({"tcp-server", "answer", Hex("a=1\r\n#x\r\n\r\nb=2\r\n.\r\nc=3\r\n")});
  const std::string port = server.Wait("port")[1];
  TStringList values;
  values.Add("q=1");
  TStrings* v = &values;
  EXPECT_EQ(nyNetKurimoRequestStrings("c", "127.0.0.1", port, "svc", 3000, v), "");
  EXPECT_EQ(values.GetTextStr(), "a=1\r\nb=2\r\n");
  EXPECT_EQ(Unhex(server.Wait("request")[1]), "service=svc\r\nq=1\r\nencoding=Cp1250\r\n\r\n#EOF\r\n");
  TStringList none;
  TStrings* n = &none;
  EXPECT_EQ(ErrorOf([&] { nyNetKurimoRequestStrings("c", "", port, "svc", 100, n); }), "Server not specified");
  EXPECT_EQ(ErrorOf([&] { nyNetKurimoRequestStrings("c", "h", port, "", 100, n); }), "Service not specified");
}

class KurimoRequest : public Nets {
 protected:
  std::string Run(const std::string& Reply, const std::string& Extra, std::string* Sent = nullptr) {
    NetPeer server({"tcp-server", "answer", Hex(Reply)});
    const std::string port = server.Wait("port")[1];
    Request = std::make_unique<TNyDocument>(NyUnownedOwner);
    Request->SetXmlString("<r><service>pat</service><server>127.0.0.1</server><port>" + port +
                          "</port><values><id>7</id><note>a\nb</note></values>" + Extra + "</r>");
    Response = std::make_unique<TNyDocument>(NyUnownedOwner);
    Response->SetXmlString("<out><first/></out>");
    std::string r = nyNetKurimoRequest(Request.get(), Response.get());
    if (Sent) *Sent = Unhex(server.Wait("request")[1]);
    return r;
  }
  std::unique_ptr<TNyDocument> Request, Response;
};

TEST_F(KurimoRequest, RecordsBecomeElements) {
  std::string sent;
  const std::string reply = "Name=A\r\nNote=x\\ny\\tz\r\n#c\r\n\r\n.\r\nName=B\r\n.\r\n";
  EXPECT_EQ(Run(reply, "", &sent), "");
  EXPECT_EQ(sent, "service=pat\r\nencoding=Cp1250\r\nid=7\r\nnote=a\\nb\r\n\r\n#EOF\r\n");
  const std::string x = Response->XmlString();
  EXPECT_NE(x.find("<out><first/><pat><name>A</name><note>"), std::string::npos) << x;
  EXPECT_NE(x.find("</note></pat><pat><name>B</name></pat></out>"), std::string::npos) << x;
  // The document keeps line breaks as LF.
  EXPECT_EQ(Response->Values("pat/note"), "x\ny\tz");
  EXPECT_TRUE(Traced("kurimo: 127.0.0.1:"));
  EXPECT_TRUE(Traced("kurimo: OK"));
}

TEST_F(KurimoRequest, ReversalNamesAndRecordName) {
  EXPECT_EQ(Run("Name=A\r\n.\r\nName=B\r\n.\r\n",
                "<reversal>1</reversal><lowercasenames>0</lowercasenames><record>row</record>"),
            "");
  const std::string x = Response->XmlString();
  EXPECT_NE(x.find("<out><row><Name>B</Name></row><row><Name>A</Name></row><first/></out>"), std::string::npos) << x;
}

TEST_F(KurimoRequest, AnErrorRecordEndsTheProcessing) {
  EXPECT_EQ(Run("a=1\r\n.\r\nerror=bad thing\r\nerror.0=more \r\n.\r\na=3\r\n.\r\n", ""), "bad thing\r\nmore");
  const std::string x = Response->XmlString();
  EXPECT_NE(x.find("<pat><a>1</a></pat></out>"), std::string::npos) << x;
  EXPECT_TRUE(Traced("kurimo: bad thing"));
}

TEST_F(KurimoRequest, NamesThatCannotBeElementsAreLeftOut) {
  EXPECT_EQ(Run("a b=1\r\nx/y=2\r\n@z=3\r\n_1=5\r\n_=6\r\nok=4\x02\x1b\r\n.\r\n", ""), "");
  const std::string x = Response->XmlString();
  // Control characters that XML cannot hold arrive as "?".
  EXPECT_NE(x.find("<pat><ok>4??</ok></pat>"), std::string::npos) << x;
  TNyDocument again(NyUnownedOwner);
  again.SetXmlString(x);
}

TEST_F(Nets, KurimoRequestArguments) {
  TNyDocument req(NyUnownedOwner), resp(NyUnownedOwner);
  req.SetXmlString("<r><server>h</server></r>");
  EXPECT_EQ(ErrorOf([&] { nyNetKurimoRequest(&req, &resp); }), "Service not specified");
  req.SetXmlString("<r><service>s</service></r>");
  EXPECT_EQ(ErrorOf([&] { nyNetKurimoRequest(&req, &resp); }), "Server not specified");
  // An affinity comes through the login unit's look-up.
  req.SetXmlString("<r><service>s</service><affinity>main</affinity></r>");
  EXPECT_EQ(nyNetKurimoRequest(&req, &resp), "Affinity main not found");
  NetPeer server({"tcp-server", "answer", Hex("a=1\r\n.\r\n")});
  const std::string port = server.Wait("port")[1];
  SetNetAffinityLookup([&](const std::string& Name, std::string& Server, std::string& Port, std::string& Token) {
    if (Name != "main") return false;
    Server = "127.0.0.1";
    Port = port;
    Token = "tok";
    return true;
  });
  EXPECT_EQ(nyNetKurimoRequest(&req, &resp), "");
  EXPECT_EQ(Unhex(server.Wait("request")[1]), "service=s\r\nencoding=Cp1250\r\ntoken=tok\r\n\r\n#EOF\r\n");
  SetNetAffinityLookup(nullptr);
}

TEST(NetsText, LineBreaksAndRecords) {
  EXPECT_EQ(EscapeLineBreaks("a\r\nb\nc\rd\te"), "a\\nb\\nc\\nd\te");
  EXPECT_EQ(UnescapeLineBreaks("a\\nb\\tc\\x\\"), "a\r\nb\tc\\x\\");
  EXPECT_EQ(UnescapeLineBreaks(EscapeLineBreaks("x\r\ny")), "x\r\ny");
  EXPECT_EQ(KurimoTextRequest("s", "d"), "service=s\r\nd\r\n#EOF\r\n");
  EXPECT_EQ(KurimoTextRecords("a=1\r\n.\r\n\r\n.\r\nb=2"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(KurimoTextFirstRecord("a=1\r\n.\r\nb=2"), "a=1");
  EXPECT_EQ(KurimoTextFirstRecord("a=1"), "a=1");
  EXPECT_EQ(KurimoTextLines("a=1\r\n#x\r\n\r\nb=2\nc"), (std::vector<std::string>{"a=1", "b=2", "c"}));
}

}  // namespace
}  // namespace ny
