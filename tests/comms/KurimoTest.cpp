// The data-server connection against the scripted Python peer on 127.0.0.1:
// packet bytes on the wire, replies reaching handlers, the parsing passes,
// keep-alives and clock samples (with a manual clock), time-outs, silence,
// connect failures, traces, and freeing things while packets are dispatched.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <climits>
#include <memory>
#include <mutex>

#include "KurimoPeer.h"
#include "comms/nyKurimoPacket.h"
#include "comms/nyKurimoUnit.h"
#include "comms/nyKurimos.h"
#include "common/nyCommonTrace.h"
#include "common/nyQtLinks.h"
#include "documents/nyDocuments.h"
#include "platform/loop/HeadlessLoop.h"
#include "scripting/nyModules.h"
#include "scripting/nySeScripts.h"
#include "scripting/nyStds.h"

namespace ny {
namespace {

using test::FromHex;
using test::KurimoPeer;
using test::PeerLine;
using test::ToHex;

struct Received {
  int Id;
  bool Last, Binary;
  std::string Result, Error;
};

class KurimoTest : public ::testing::Test {
 protected:
  virtual bool Manual() const { return false; }

  void SetUp() override {
    if (Manual()) {
      Clock_ = std::make_unique<ManualClock>(50000);
      Scope_ = std::make_unique<ScopedClock>(*Clock_);
    }
    Loop = std::make_unique<HeadlessLoop>(Clock_.get());
    SetMainEventLoop(Loop.get());
    Loop->setIdleHook([] { ProcessAllKurimos(); });
    SetTraceOutputHook([this](const std::string& Text, int) {
      std::lock_guard g(TraceLock_);
      Traces_.push_back(Text);
    });
  }
  void TearDown() override {
    for (Handle h : Made_) TObject::Free(TObject::FromHandle(h));
    QtLinks().KurimoTraceKeys = nullptr;
    SetTraceOutputHook({});
    SetMainEventLoop(nullptr);
    Loop.reset();
    Scope_.reset();
  }

  TNyKurimo* Make() {
    auto* k = new TNyKurimo(NyUnownedOwner);
    Made_.push_back(k->GetHandle());
    k->SetAddress("127.0.0.1");
    k->SetPort(std::to_string(Peer.Port()));
    k->OnPacket = [this](TObject*, int Id, bool Last, bool Binary, const std::string& R, const std::string& E) {
      Got.push_back({Id, Last, Binary, R, E});
    };
    return k;
  }
  TNyKurimo* Connect() {
    TNyKurimo* k = Make();
    k->SetActive(true);
    Peer.Wait("connect");
    return k;
  }

  // One turn of the main loop: posted statuses and due timers, and with a
  // real clock the idle pass's packet parsing as well.
  void Pump() {
    Loop->processPending();
    if (!Manual()) ProcessAllKurimos();
  }
  std::function<void()> Pumper() {
    return [this] { Pump(); };
  }
  bool WaitFor(const std::function<bool()>& Pred) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Pred()) {
      if (std::chrono::steady_clock::now() > until) return false;
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // The next packet the peer reports with Id, skipping others (keep-alives).
  PeerLine PeerPacket(long long Id) {
    for (;;) {
      PeerLine p = Peer.Wait("packet", Pumper());
      if (p.Num("id") == Id) return p;
    }
  }
  bool Traced(const std::string& Part) {
    std::lock_guard g(TraceLock_);
    for (auto& t : Traces_)
      if (t.find(Part) != std::string::npos) return true;
    return false;
  }
  int TraceCount(const std::string& Part) {
    std::lock_guard g(TraceLock_);
    int n = 0;
    for (auto& t : Traces_)
      if (t.find(Part) != std::string::npos) ++n;
    return n;
  }
  std::vector<std::string> TraceLines() {
    std::lock_guard g(TraceLock_);
    return Traces_;
  }

  std::unique_ptr<ManualClock> Clock_;
  std::unique_ptr<ScopedClock> Scope_;
  std::unique_ptr<HeadlessLoop> Loop;
  KurimoPeer Peer;
  std::vector<Received> Got;

 private:
  std::vector<Handle> Made_;
  std::mutex TraceLock_;
  std::vector<std::string> Traces_;
};

class KurimoManualTest : public KurimoTest {
 protected:
  bool Manual() const override { return true; }
  void Advance(std::int64_t Ms) {
    Clock_->advance(Ms);
    Loop->processPending();
  }
};

std::string Hex64(std::int64_t V) {
  char b[8];
  PutBigEndian64(b, static_cast<std::uint64_t>(V));
  return ToHex(std::string_view(b, 8));
}

TEST_F(KurimoTest, SendPacketWritesTheHeaderAndADeflatedPayloadAndAnErrorReplyReachesTheHandler) {
  TNyKurimo* k = Connect();
  std::string data;
  for (int i = 0; i < 50; ++i) data += "<job _select=\"patients\"><bed>" + std::to_string(i) + "</bed></job>";
  std::vector<Received> handled;
  new TNyKurimoHandler(
      k, 7,
      [&](TObject* S, int Id, bool Last, bool Binary, const std::string& R, const std::string& E) {
        handled.push_back({Id, Last, Binary, R, E});
      },
      -1);
  k->SendPacket(7, 1, data, 0);
  PeerLine p = Peer.Wait("packet", Pumper());
  long long paylen = p.Num("paylen");
  EXPECT_LT(paylen, static_cast<long long>(data.size()));
  EXPECT_EQ(p.F["header"], "32000001" + Hex64(7) + Hex64(static_cast<std::int64_t>(data.size())) + Hex64(paylen) +
                               Hex64(0));
  EXPECT_EQ(FromHex(p.F["data"]), data);
  EXPECT_EQ(k->TxBytes(), data.size() + 1);

  Peer.Command("send id=7 flags=66 data=" + ToHex("Unknown service"));  // pfLast + pfError
  ASSERT_TRUE(WaitFor([&] { return !handled.empty(); }));
  EXPECT_EQ(handled[0].Id, 7);
  EXPECT_TRUE(handled[0].Last);
  EXPECT_FALSE(handled[0].Binary);
  EXPECT_EQ(handled[0].Result, "");
  EXPECT_EQ(handled[0].Error, "Unknown service");
  ASSERT_EQ(Got.size(), 1u);  // OnPacket saw it first
  EXPECT_EQ(k->RxBytes(), std::string("Unknown service").size() + 1);
}

TEST_F(KurimoTest, PacketsWithOtherCompressionsTravelAsTheyAre) {
  TNyKurimo* k = Connect();
  k->SendPacket(1, 2, "dropped", 0);  // no payload, DataLength still the data's
  PeerLine p = Peer.Wait("packet", Pumper());
  EXPECT_EQ(p.Num("compression"), 2);
  EXPECT_EQ(p.Num("datalen"), 7);
  EXPECT_EQ(p.Num("paylen"), 0);
  // A reply whose compression byte is 2 is taken as plain.
  Peer.Command("raw " + ToHex(std::string("\x32\x00\x02\x02", 4)) + Hex64(3) + Hex64(5) + Hex64(5) + Hex64(0) +
               ToHex("plain"));
  ASSERT_TRUE(WaitFor([&] { return !Got.empty(); }));
  EXPECT_EQ(Got[0].Result, "plain");
}

TEST_F(KurimoTest, EchoedPacketMeetsItsOwnHandlerThroughTheIdlePass) {
  TNyKurimo* k = Connect();
  Peer.Command("echo 1");
  std::string reply;
  int id = k->NewId();
  new TNyKurimoHandler(
      k, id, [&](TObject*, int, bool, bool, const std::string& R, const std::string&) { reply = R; }, 5000);
  k->SendPacket(static_cast<std::uint32_t>(id), 1, "ping", 0);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  EXPECT_TRUE(Loop->runModal([&] { return !reply.empty() || std::chrono::steady_clock::now() > until; }));
  EXPECT_EQ(reply, "ping");
}

TEST_F(KurimoManualTest, StrayBytesEndAPassAndTheNextPassParses) {
  TNyKurimo* k = Connect();
  Peer.Command("raw 0102");
  Peer.Command("send id=3 flags=2 data=" + ToHex("hi"));
  ASSERT_TRUE(WaitFor([&] { return k->ReceiveBufferSize() == 2 + 36 + 2; }));
  k->ProcessPackets();
  EXPECT_TRUE(Got.empty());
  EXPECT_EQ(k->ReceiveBufferSize(), 36u + 2u);
  k->ProcessPackets();
  ASSERT_EQ(Got.size(), 1u);
  EXPECT_EQ(Got[0].Result, "hi");
}

TEST_F(KurimoManualTest, BinaryPacketWaitsFor52BytesOfHeaderAndItsPayload) {
  TNyKurimo* k = Connect();
  // 36 + 16 header bytes + 4 payload bytes; the peer holds the last 6 back.
  Peer.Command("send id=4 flags=10 extra=" + ToHex(std::string(16, '\x77')) + " data=" + ToHex("DATA") + " cut=50");
  ASSERT_TRUE(WaitFor([&] { return k->ReceiveBufferSize() == 50; }));
  k->ProcessPackets();
  EXPECT_TRUE(Got.empty());
  Peer.Command("rest");
  ASSERT_TRUE(WaitFor([&] { return k->ReceiveBufferSize() == 56; }));
  k->ProcessPackets();
  ASSERT_EQ(Got.size(), 1u);
  EXPECT_EQ(Got[0].Result, "DATA");
  EXPECT_TRUE(Got[0].Binary);
  EXPECT_TRUE(Got[0].Last);
}

TEST_F(KurimoManualTest, KeepAlivesAskForTheClockEvery4SecondsAndSamplesSetTimeDelta) {
  TNyKurimo* k = Connect();
  EXPECT_EQ(k->TimeDelta(), kKurimoNoTimeDelta);
  Advance(10001);  // the timer's keep-alive
  PeerLine first = Peer.Wait("packet", Pumper());
  EXPECT_EQ(first.Num("flags"), pfKeepAlive | pfClockSync);
  EXPECT_EQ(first.Num("id"), 0);
  EXPECT_EQ(first.Num("paylen"), 0);
  EXPECT_EQ(first.Num("ts"), 0);
  k->SendNullPacket();
  EXPECT_EQ(Peer.Wait("packet", Pumper()).Num("flags"), pfKeepAlive);

  // Answers the next clock request Delay ms later with the server clock
  // Ahead ms in front of ours.
  auto sample = [&](std::int64_t Delay, std::int64_t Ahead) {
    Advance(4001);
    k->SendNullPacket();
    EXPECT_EQ(Peer.Wait("packet", Pumper()).Num("flags"), pfKeepAlive | pfClockSync);
    Clock_->advance(Delay);  // the timer may parse the answer too
    std::uint32_t before = k->RxBytes();
    Peer.Command("send id=0 flags=17 ts=" + std::to_string(KurimoUnixMs() + Ahead));
    ASSERT_TRUE(WaitFor([&] {
      k->ProcessPackets();
      return k->RxBytes() == before + 1;
    }));
  };
  sample(100, 5050);
  EXPECT_EQ(k->TimeDelta(), 5000);
  sample(100, 6050);
  EXPECT_EQ(k->TimeDelta(), 5500);
  sample(250, 60000);  // too late to count
  EXPECT_EQ(k->TimeDelta(), 5500);
  EXPECT_TRUE(Got.empty());  // null packets are never dispatched
  EXPECT_EQ(k->ReceiveBufferSize(), 0u);

  k->SendPacket(8, 0, "x", 0);
  EXPECT_EQ(PeerPacket(8).Num("ts"), KurimoUnixMs() + 5500);
}

TEST_F(KurimoManualTest, TimedOutHandlerHearsTheTimeoutOnce) {
  TNyKurimo* k = Make();
  std::vector<Received> heard;
  auto* h = new TNyKurimoHandler(
      k, 5, [&](TObject*, int Id, bool L, bool B, const std::string& R, const std::string& E) {
        heard.push_back({Id, L, B, R, E});
      },
      300);
  EXPECT_EQ(h->Deadline(), Clock_->now() + 300);
  Advance(299);
  Advance(2);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].Id, 5);
  EXPECT_TRUE(heard[0].Last);
  EXPECT_EQ(heard[0].Result, "");
  EXPECT_EQ(heard[0].Error, "Timeout on kurimo request");
  EXPECT_EQ(h->Deadline(), 0);
  Advance(1000);
  EXPECT_EQ(heard.size(), 1u);
  // A negative time-out sets no deadline.
  auto* none = new TNyKurimoHandler(k, 6, nullptr, -1);
  EXPECT_EQ(none->Deadline(), 0);
}

TEST_F(KurimoManualTest, SilenceDisconnectsAndTheNextPacketReconnects) {
  TNyKurimo* k = Connect();
  k->SetTrace(2);
  Advance(20001);
  EXPECT_FALSE(k->Connected());
  EXPECT_TRUE(Traced("2 - No traffic"));
  Peer.Wait("close", Pumper());
  EXPECT_TRUE(k->Active());
  k->SendPacket(2, 0, "again", 0);
  EXPECT_TRUE(k->Connected());
  Peer.Wait("connect", Pumper());
  EXPECT_EQ(FromHex(PeerPacket(2).F["data"]), "again");
}

TEST_F(KurimoTest, ClosedPortRaisesConnectionErrorAfterTheProgressText) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);  // nobody listens there now
  TNyKurimo* k = Make();
  k->SetPort(std::to_string(ntohs(a.sin_port)));
  try {
    k->SetActive(true);
    FAIL() << "connected to a closed port";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Connection error");
  }
  EXPECT_TRUE(Traced("Error connecting 127.0.0.1:\r\nConnection refused"));
  EXPECT_TRUE(k->Active());
  EXPECT_FALSE(k->Connected());
  EXPECT_THROW(k->SendPacket(1, 0, "x", 0), Exception);
}

TEST_F(KurimoTest, HostNamesAreLookedUp) {
  TNyKurimo* k = Make();
  k->SetAddress("localhost");
  k->SetConnected(true);
  Peer.Wait("connect");
  k->SendPacket(1, 0, "by name", 0);
  EXPECT_EQ(FromHex(PeerPacket(1).F["data"]), "by name");
}

TEST_F(KurimoTest, ConnectToAnUnansweringAddressIsBoundByTimeout) {
  // A listener whose queue of connections not yet accepted is full drops
  // further SYNs: the connect is never answered, and only the time-out ends
  // it (the system's own would take minutes).
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  TNyKurimo* k = Make();
  k->SetPort(std::to_string(ntohs(a.sin_port)));
  k->SetTimeout(300);
  EXPECT_THROW(k->SetConnected(true), Exception);
  EXPECT_TRUE(Traced("\r\nConnection timed out")) << ::testing::PrintToString(TraceLines());
  close(filler);
  close(listener);
}

// ---- freeing things during dispatch --------------------------------------

TEST_F(KurimoTest, HandlersFreeingThemselvesOrOthersDuringDispatch) {
  TNyKurimo* k = Connect();
  std::vector<std::string> calls;
  TNyKurimoHandler* older = new TNyKurimoHandler(
      k, 1, [&](TObject*, int, bool, bool, const std::string&, const std::string&) { calls.push_back("older"); }, -1);
  TNyKurimoHandler* self = nullptr;
  self = new TNyKurimoHandler(
      k, 1,
      [&](TObject*, int, bool, bool, const std::string&, const std::string&) {
        calls.push_back("self");
        TObject::Free(self);   // leaves the list while handling
        TObject::Free(older);  // the next one in the walk
      },
      -1);
  Peer.Command("send id=1 flags=2 data=" + ToHex("a"));
  ASSERT_TRUE(WaitFor([&] { return !Got.empty(); }));
  EXPECT_EQ(calls, std::vector<std::string>{"self"});
  EXPECT_TRUE(k->Handlers().empty());
  EXPECT_FALSE(Traced("missed all handlers"));
}

TEST_F(KurimoTest, HandlerFreeingTheConnectionStopsTheParse) {
  TNyKurimo* k = Connect();
  int calls = 0;
  new TNyKurimoHandler(
      k, 1,
      [&](TObject*, int, bool, bool, const std::string&, const std::string&) {
        ++calls;
        TObject::Free(k);
      },
      -1);
  // Two packets in one write: the second must not be touched after the free.
  std::string two = ToHex(std::string("\x32\x00\x02\x00", 4)) + Hex64(1) + Hex64(1) + Hex64(1) + Hex64(0) + "61";
  Peer.Command("raw " + two + two);
  ASSERT_TRUE(WaitFor([&] { return calls > 0; }));
  for (int i = 0; i < 20; ++i) Pump();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(KurimoList().empty());
  Peer.Wait("close");
}

TEST_F(KurimoTest, DestroyingAConnectionWhosePeerStoppedReadingIsPrompt) {
  TNyKurimo* k = Connect();
  Peer.Command("stopread");
  k->SendData(std::string(16 << 20, 'x'));  // far more than the socket buffers take
  for (int i = 0; i < 50; ++i) {
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  TObject::Free(k);
  EXPECT_TRUE(KurimoList().empty());
}

// A halted connection (what the program does with every connection before
// its loop goes) has closed its socket and let go of its reader thread and
// timer: the loop may go first, and the connection is freed after it.
TEST_F(KurimoTest, AHaltedConnectionOutlivesItsLoop) {
  TNyKurimo* k = Connect();
  k->SendPacket(static_cast<std::uint32_t>(k->NewId()), 0, "x", 0);
  PeerPacket(1);
  HaltAllKurimos();
  EXPECT_TRUE(k->Halted());
  EXPECT_FALSE(k->Connected());
  Peer.Wait("close");
  SetMainEventLoop(nullptr);
  Loop.reset();
  // A reader thread still at work would post to the freed loop now.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  try {
    k->SetConnected(true);
    ADD_FAILURE() << "a halted connection connected again";
  } catch (const Exception& e) {
    EXPECT_EQ(ExceptionMessage(e), "Kurimo connection halted");
  }
  EXPECT_FALSE(k->Connected());
}

// A peer that pushes faster than the main thread handles: the reader stops
// reading once the connection holds its bound of unhandled input, so the
// peer waits (its writes stay in the sockets), and reads on as the main
// thread cuts packets. Nothing parses here until the test says so: the
// clock stands still, so no timer comes due.
TEST_F(KurimoManualTest, TheReaderStopsAtTheBoundOfUnhandledInput) {
  TNyKurimo* k = Connect();
  EXPECT_EQ(k->MaxPendingInput(), kKurimoDefaultMaxPendingInput);
  struct Case {
    std::size_t Bound;
    int KeepAlives;
  };
  // The default bound, and a small one (one keep-alive is 36 bytes).
  for (const Case& c : {Case{kKurimoDefaultMaxPendingInput, 400000}, Case{64 * 1024, 20000}}) {
    SCOPED_TRACE(c.Bound);
    k->SetMaxPendingInput(c.Bound);
    const std::uint32_t before = k->RxBytes();
    Peer.Command("flood n=" + std::to_string(c.KeepAlives), false);
    // The bound is reached, and stays: the reader reads no more. (The reader
    // counts what it reads before it hands it over: the wait is for the
    // bytes the main thread holds.)
    ASSERT_TRUE(WaitFor([&] {
      Loop->processPending();
      return k->ReceiveBufferSize() >= c.Bound;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Loop->processPending();
    EXPECT_EQ(k->PendingInput(), c.Bound);
    EXPECT_EQ(k->ReceiveBufferSize(), c.Bound);
    // Cutting packets lets the rest in, and all of it arrives.
    ASSERT_TRUE(WaitFor([&] {
      Loop->processPending();
      ProcessAllKurimos();
      return k->RxBytes() - before == static_cast<std::uint32_t>(c.KeepAlives);
    }));
    Peer.Wait("done", Pumper());
    EXPECT_EQ(k->PendingInput(), 0u);
  }
}

// Shift, Ctrl and Alt are asked of the window system once per parsing pass,
// and only when a line above the trace level would need them: a flood of
// keep-alives costs one question, not one a packet; held, every line of the
// pass is written.
TEST_F(KurimoManualTest, AParsingPassAsksForTheTraceKeysOnceAtMost) {
  TNyKurimo* k = Connect();
  int asked = 0;
  bool held = false;
  QtLinks().KurimoTraceKeys = [&] {
    ++asked;
    return held;
  };
  constexpr int kKeepAlives = 20000;
  for (bool keys : {false, true}) {
    SCOPED_TRACE(keys);
    held = keys;
    asked = 0;
    const int lines = TraceCount("2 - NullPacket[0]");
    const std::uint32_t before = k->RxBytes();
    Peer.Command("flood n=" + std::to_string(kKeepAlives), false);
    // Every byte handed over to the main thread, so that one pass parses all.
    ASSERT_TRUE(WaitFor([&] {
      Loop->processPending();
      return k->ReceiveBufferSize() == kKeepAlives * kPacketHeaderSize;
    }));
    Peer.Wait("done", Pumper());
    ProcessAllKurimos();
    EXPECT_EQ(k->RxBytes() - before, static_cast<std::uint32_t>(kKeepAlives));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(TraceCount("2 - NullPacket[0]") - lines, keys ? kKeepAlives : 0);
  }
  // At the highest trace level the keys are not asked at all.
  k->SetTrace(4);
  asked = 0;
  Peer.Command("flood n=10", false);
  ASSERT_TRUE(WaitFor([&] {
    Loop->processPending();
    return k->ReceiveBufferSize() == 10 * kPacketHeaderSize;
  }));
  Peer.Wait("done", Pumper());
  ProcessAllKurimos();
  EXPECT_EQ(asked, 0);
}

// A packet larger than the bound is read in whole.
TEST_F(KurimoManualTest, APacketLargerThanTheBoundIsReadInWhole) {
  TNyKurimo* k = Connect();
  k->SetMaxPendingInput(1024);
  Peer.Command("send id=3 flags=2 data=" + ToHex(std::string(300000, 'p')));
  ASSERT_TRUE(WaitFor([&] {
    Loop->processPending();
    ProcessAllKurimos();
    return !Got.empty();
  }));
  EXPECT_EQ(Got[0].Result.size(), 300000u);
  EXPECT_EQ(k->PendingInput(), 0u);
}

TEST_F(KurimoTest, HandlerRegistrationRules) {
  struct Receiver : TComponent {
    std::vector<std::string>* Log;
    void A(TObject*, int, bool, bool, const std::string&, const std::string&) { Log->push_back("A"); }
    void B(TObject*, int, bool, bool, const std::string&, const std::string&) { Log->push_back("B"); }
  };
  struct Plain : TPersistent {
    void M(TObject*, int, bool, bool, const std::string&, const std::string&) {}
  };
  TNyKurimo* k = Connect();
  std::vector<std::string> log;
  auto* r = new Receiver;
  r->Log = &log;
  new TNyKurimoHandler(k, 9, TNyOnPacket::Bind(r, &Receiver::A), -1);
  new TNyKurimoHandler(k, 9, TNyOnPacket::Bind(r, &Receiver::B), -1);
  try {
    new TNyKurimoHandler(k, 9, TNyOnPacket::Bind(r, &Receiver::A), -1);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Kurimo handler already registered");
  }
  new TNyKurimoHandler(k, 10, TNyOnPacket::Bind(r, &Receiver::A), -1);  // another Id is fine
  Plain p;
  try {
    new TNyKurimoHandler(k, 9, TNyOnPacket::Bind(&p, &Plain::M), -1);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Kurimo handler is not component");
  }
  EXPECT_EQ(k->Handlers().size(), 3u);

  Peer.Command("send id=9 flags=2 data=" + ToHex("x"));
  ASSERT_TRUE(WaitFor([&] { return log.size() == 2; }));
  EXPECT_EQ(log, (std::vector<std::string>{"B", "A"}));  // newest first

  TObject::Free(r);  // its handlers go with it
  EXPECT_TRUE(k->Handlers().empty());
  Peer.Command("send id=9 flags=2 data=" + ToHex("xyz"));
  ASSERT_TRUE(WaitFor([&] { return Got.size() == 2; }));
  EXPECT_TRUE(Traced("3 bytes missed all handlers"));
}

TEST_F(KurimoTest, ExceptionsInHandlersAreTracedAndParsingGoesOn) {
  TNyKurimo* k = Connect();
  int fine = 0;
  new TNyKurimoHandler(k, 1, [&](TObject*, int, bool, bool, const std::string&, const std::string&) { ++fine; }, -1);
  new TNyKurimoHandler(
      k, 1, [&](TObject*, int, bool, bool, const std::string&, const std::string&) { throw Exception("broken"); }, -1);
  // An Id outside the signed 32-bit range, then a good packet.
  std::string bad = ToHex(std::string("\x32\x00\x02\x00", 4)) + Hex64(0x80000000LL) + Hex64(1) + Hex64(1) +
                    Hex64(0) + "61";
  std::string good = ToHex(std::string("\x32\x00\x02\x00", 4)) + Hex64(1) + Hex64(1) + Hex64(1) + Hex64(0) + "62";
  Peer.Command("raw " + bad + good);
  ASSERT_TRUE(WaitFor([&] { return fine == 1; }));
  EXPECT_TRUE(Traced("Error on kurimo packet handler: broken"));
  EXPECT_TRUE(Traced("Range check error"));
  EXPECT_FALSE(Traced("missed all handlers"));  // the healthy handler took it
}

// ---- limits ---------------------------------------------------------------

TEST_F(KurimoTest, OversizedOrOverInflatingPacketsAreProtocolErrors) {
  struct Case {
    std::string Command, Trace;
  } cases[] = {
      {"send id=1 flags=2 paylen=1000000000000", "bytes refused"},
      {"send id=1 flags=2 paylen=-5", "bytes refused"},
      {"send id=1 flags=2 compression=1 data=" + ToHex(std::string(5000, 'a')), "cannot be inflated"},
  };
  for (auto& c : cases) {
    TNyKurimo* k = Connect();
    k->MaxPacketSize = 1000;
    Peer.Command(c.Command);
    ASSERT_TRUE(WaitFor([&] { return !k->Connected(); })) << c.Command;
    EXPECT_TRUE(Traced(c.Trace)) << c.Command;
    EXPECT_EQ(k->ReceiveBufferSize(), 0u);
    EXPECT_TRUE(Got.empty());
    Peer.Wait("close", Pumper());
    TObject::Free(k);
  }
}

// ---- traces ---------------------------------------------------------------

TEST_F(KurimoTest, TracesHideSecretsAndShowByteCountsOnly) {
  TNyKurimo* k = Connect();
  k->SetTrace(4);
  std::string reply = "<job><token>T0KEN</token><password>pa55</password><x salt=\"S4LT\" auth-code='C0DE'>ok</x></job>";
  Peer.Command("send id=1 flags=2 data=" + ToHex(reply));
  ASSERT_TRUE(WaitFor([&] { return !Got.empty(); }));
  EXPECT_EQ(Got[0].Result, reply);  // the handler sees everything
  EXPECT_TRUE(Traced("4 - <job><token></token><password></password><x salt=\"\" auth-code=''>ok</x></job>"));
  EXPECT_TRUE(Traced("3 - nyeRead[" + std::to_string(36 + reply.size()) + "]"));
  EXPECT_TRUE(Traced("2 - Packet[1] of " + std::to_string(reply.size()) + " bytes received..."));
  k->SendPacket(2, 0, "<job><new-password>n3w</new-password><challenge>CH</challenge></job>", 0);
  PeerPacket(2);
  ASSERT_TRUE(WaitFor([&] { return Traced("4 - TX "); }));
  EXPECT_TRUE(Traced("3 - nyeWrite["));
  for (auto& line : TraceLines())
    for (const char* secret : {"T0KEN", "pa55", "S4LT", "C0DE", "n3w", "CH<"})
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST_F(KurimoTest, ShiftCtrlAltWritesEveryLevel) {
  TNyKurimo* k = Make();
  bool held = false;
  QtLinks().KurimoTraceKeys = [&] { return held; };
  k->KurimoTrace(4, "quiet");
  held = true;
  k->KurimoTrace(4, "loud");
  EXPECT_FALSE(Traced("quiet"));
  EXPECT_TRUE(Traced("4 - loud"));
  EXPECT_EQ(KurimoMaskSecrets("<salt a=\"1\">x</salt><tokens>y</tokens><q token = \"z\"/>"),
            "<salt a=\"1\"></salt><tokens>y</tokens><q token = \"\"/>");
}

// ---- simple mode and properties -------------------------------------------

TEST_F(KurimoTest, SimpleModeHandsReceivedBytesToOnEventInOrder) {
  TNyKurimo* k = Make();
  k->SetSimple(true);
  std::vector<TNyKurimoStatus> statuses;
  std::string text;
  k->OnEvent = [&](TObject* S) {
    statuses.push_back(k->Status());
    if (k->Status() == TNyKurimoStatus::nyeRead) text += k->StatusText();
  };
  k->SetConnected(true);
  Peer.Wait("connect");
  Peer.Command("raw " + ToHex("hello "));
  Peer.Command("raw " + ToHex("world"));
  ASSERT_TRUE(WaitFor([&] { return text == "hello world"; }));
  EXPECT_EQ(k->ReceiveBufferSize(), 0u);
  Peer.Command("close");
  ASSERT_TRUE(WaitFor([&] { return statuses.back() == TNyKurimoStatus::nyeDisconnected; }));
  EXPECT_EQ(statuses.front(), TNyKurimoStatus::nyeResolving);
  EXPECT_FALSE(k->Connected());
}

TEST_F(KurimoTest, PropertiesAsScriptsSeeThem) {
  TNyKurimo* k = Connect();
  EXPECT_TRUE(k->Connected());
  k->SetTimeout(50);
  EXPECT_EQ(k->Timeout(), 100);
  EXPECT_FALSE(k->Active());  // setting Timeout dropped the connection
  EXPECT_FALSE(k->Connected());
  EXPECT_EQ(std::get<std::int64_t>(GetPublishedProp(*k, "NewId")), 1);
  EXPECT_EQ(k->NewId(), 2);
  EXPECT_EQ(std::get<std::int64_t>(GetPublishedProp(*k, "TimeDelta")), INT_MAX);
  EXPECT_THROW(GetPublishedProp(*k, "CertPassword"), EPropertyError);
  SetPublishedProp(*k, "CertPassword", std::string("secret"));
  EXPECT_EQ(std::get<std::int64_t>(GetPublishedProp(*k, "Status")),
            static_cast<std::int64_t>(TNyKurimoStatus::nyeDisconnected));
  SetPublishedProp(*k, "Active", std::int64_t{1});
  Peer.Wait("connect", Pumper());
  SetPublishedProp(*k, "Port", std::string("1"));
  EXPECT_FALSE(k->Active());
  Peer.Wait("close", Pumper());
  ASSERT_EQ(KurimoDeclarations().size(), 3u);
  EXPECT_STREQ(KurimoDeclarations()[1].Declaration,
               "procedure SendPacket(Id: Cardinal; Compression: Byte; const Data: String; Flags: Byte);");
}

TEST_F(KurimoTest, ScriptsAssignTheEventsAndReadTheStatus) {
  RegisterNyClasses({&TNyDocument::StaticClassInfo()});
  nyStdsInit();
  InitSeScripts();
  InitModules();
  InitKurimos();
  struct Done {
    ~Done() {
      DoneModules();
      DoneSeScripts();
    }
  } done;
  Peer.Command("echo 1");
  auto* m = new TNyModule(NyUnownedOwner);
  m->SetScriptSource(
      "program " + m->Name() +
      ";\nuses NyKurimo, NyStd;\nvar Self: TComponent; K: TNyKurimo; Log: String;\n"
      "procedure OnEv(Sender: TObject);\n"
      "begin if K.Status = nyeConnected then Log := Log + 'connected ' + K.StatusText + ';'; end;\n"
      "procedure OnPk(Sender: TObject; Id: Integer; Last: Boolean; Binary: Boolean; ResultValue: string;\n"
      "  ErrorValue: string);\n"
      "begin Log := Log + 'packet ' + IntToStr(Id) + ' ' + ResultValue + ';'; end;\n"
      "function Start(P: String): String; export;\n"
      "begin K := TNyKurimo.Create(Self); K.Address := '127.0.0.1'; K.Port := P;\n"
      "  K.OnEvent := @OnEv; K.OnPacket := @OnPk; K.Active := True; K.SendPacket(7, 1, 'ping', 0);\n"
      "  if K.Status = nyeConnected then Result := 'sent' else Result := 'not connected';\n"
      "end;\n"
      "function GetLog: String; export; begin Result := Log; end;\n"
      "begin end.");
  m->RunScript(true);
  const TNyVariant args[] = {TNyVariant::OfString(std::to_string(Peer.Port()))};
  EXPECT_EQ(m->Execute("Start", TNyVariant::OfString(""), args).Str, "sent");
  std::string log;
  ASSERT_TRUE(WaitFor([&] {
    log = m->Execute("GetLog", TNyVariant::OfString(""), {}).Str;
    return log.find("packet") != std::string::npos;
  })) << log;
  EXPECT_EQ(log, "connected Connected.;packet 7 ping;");
  TObject::Free(m);
}

}  // namespace
}  // namespace ny
