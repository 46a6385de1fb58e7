// XML and binary jobs against the scripted data-server peer on 127.0.0.1:
// what goes on the wire (the job as root of a copy, the token on the copy
// only), where the reply goes, the texts of failures, time-outs and waits,
// binary chunks with their acknowledgements, completions of asynchronous
// jobs, temporary connections and debug editing; peers that flood, answer
// without end, or go away in the middle of an answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "KurimoPeer.h"
#include "comms/nyKurimoPacket.h"
#include "comms/nyKurimoRequests.h"
#include "comms/nyKurimos.h"
#include "common/nyCommonTrace.h"
#include "common/nyHooks.h"
#include "documents/nyDocuments.h"
#include "platform/core/Clock.h"
#include "platform/loop/HeadlessLoop.h"
#include "platform/ui/UiFakes.h"
#include "scripting/nyModules.h"
#include "scripting/nyScripts.h"
#include "scripting/nySeScripts.h"
#include "common/nyCommonWait.h"
#include "tests/support/ProcMemory.h"

namespace ny {
namespace {

using test::FromHex;
using test::KurimoPeer;
using test::PeerLine;
using test::ToHex;
using test::ChunkBytes;

class KurimoRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Loop = std::make_unique<HeadlessLoop>();
    SetMainEventLoop(Loop.get());
    SetTraceOutputHook([this](const std::string& Text, int) {
      std::lock_guard g(TraceLock_);
      Traces_.push_back(Text);
    });
  }
  void TearDown() override {
    for (auto it = Made_.rbegin(); it != Made_.rend(); ++it)
      if (auto* o = TObject::FromHandle(*it)) TObject::Free(o);
    Hooks().ModalWaitHook = nullptr;
    Hooks().DesktopProgressHook = nullptr;
    SetDefaultKurimoTimeout(20000);
    SetTraceOutputHook({});
    SetMainEventLoop(nullptr);
    Loop.reset();
  }

  template <class T>
  T* Keep(T* O) {
    Made_.push_back(O->GetHandle());
    return O;
  }
  TNyKurimo* Connect(TComponent* Owner = NyUnownedOwner, KurimoPeer* To = nullptr) {
    KurimoPeer& peer = To ? *To : Peer;
    auto* k = Keep(new TNyKurimo(Owner));
    k->SetAddress("127.0.0.1");
    k->SetPort(std::to_string(peer.Port()));
    k->SetActive(true);
    peer.Wait("connect");
    return k;
  }
  TNyDocument* Doc(const std::string& Xml = "") {
    auto* d = Keep(new TNyDocument(NyUnownedOwner));
    if (!Xml.empty()) d->SetXmlString(Xml);
    return d;
  }
  // A request for a temporary connection to the peer.
  TNyDocument* PeerRequest(const std::string& Inner) {
    return Doc("<request><server>127.0.0.1</server><port>" + std::to_string(Peer.Port()) + "</port>" + Inner +
               "</request>");
  }
  // KurimoRequest with Job's `job` element selected.
  std::string Job(TNyKurimo* K, TNyDocument* Request, TNyDocument* Data, int Timeout, const std::string& Token = "",
                  const std::string& Caption = "X") {
    Request->DocAccessPath("job");
    std::string r = KurimoRequest(K, Caption, Token, Request, Data, Timeout);
    Request->DocRelease();
    return r;
  }
  std::string Binary(TNyKurimo* K, TNyDocument* Request, int Timeout, std::string& Data) {
    Request->DocAccessPath("job");
    std::string r = KurimoRequestBinary(K, "B", "", Request, Timeout, Data);
    Request->DocRelease();
    return r;
  }
  // The payload of the next job packet the peer received (keep-alives and
  // acknowledgements skipped).
  std::string PeerJob() {
    for (;;) {
      PeerLine p = Peer.Wait("packet", [this] { Pump(); });
      if (p.Num("paylen") > 0) return FromHex(p.F.at("data"));
    }
  }
  void Pump() {
    Loop->processPending();
    ProcessAllKurimos();
  }
  bool PumpUntil(const std::function<bool()>& Pred) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Pred()) {
      if (std::chrono::steady_clock::now() > until) return false;
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  bool Traced(const std::string& Part) {
    std::lock_guard g(TraceLock_);
    for (auto& t : Traces_)
      if (t.find(Part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> TraceLines() {
    std::lock_guard g(TraceLock_);
    return Traces_;
  }
  // Jobs wait by polling until done, running Between at every poll (no
  // limit of their own: the job's deadline or its cause ends them).
  void WaitDoing(std::function<void()> Between) {
    Hooks().ModalWaitHook = [this, Between](const std::string&, bool, int, const TNyWaitPoll& Poll) {
      bool done = false, restart = false, result = false;
      while (!done) {
        Pump();
        Between();
        Poll(false, done, restart, result);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      return result;
    };
  }
  void Reply(const std::string& Data, int Flags = pfLast) {
    Peer.Command("reply flags=" + std::to_string(Flags) + " data=" + ToHex(Data));
  }

  std::unique_ptr<HeadlessLoop> Loop;
  KurimoPeer Peer;

 private:
  std::vector<Handle> Made_;
  std::mutex TraceLock_;
  std::vector<std::string> Traces_;
};


TEST_F(KurimoRequestTest, TheJobTravelsAsRootOfACopyWithTheTokenAndTheReplyReplacesAFreshDocument) {
  TNyKurimo* k = Connect();
  k->SetTrace(4);
  Peer.Command("echo 1");
  TNyDocument* req = Doc("<request><job _select=\"echo\"><a>1</a></job></request>");
  TNyDocument* data = Doc();
  EXPECT_EQ(Job(k, req, data, 3000, "s3cr3t-token"), "");
  // On the wire: the job as the root, deflated, with the token added.
  const std::string sent = PeerJob();
  EXPECT_NE(sent.find("<job _select=\"echo\"><a>1</a><token>s3cr3t-token</token></job>"), std::string::npos) << sent;
  // The request itself is left without the token.
  EXPECT_EQ(req->XmlString().find("token"), std::string::npos);
  // The fresh Data became the reply.
  data->DocAccessPath("/job/a");
  EXPECT_EQ(data->XText(), "1");
  data->DocRelease();
  // Traces show the payload with the secret blanked.
  for (const std::string& t : TraceLines()) EXPECT_EQ(t.find("s3cr3t"), std::string::npos) << t;
  EXPECT_TRUE(Traced("KRM :X"));
  EXPECT_TRUE(Traced("krm("));
  EXPECT_TRUE(k->Handlers().empty());
}

TEST_F(KurimoRequestTest, APositionedDocumentGetsTheReplyAsChildrenOfItsCurrentNode) {
  TNyKurimo* k = Connect();
  Reply("<result><x>1</x><y>2</y></result>");
  TNyDocument* data = Doc("<root><keep/><slot><old/></slot></root>");
  data->DocAccessPath("slot");
  EXPECT_EQ(Job(k, Doc("<r><job _select=\"s\"/></r>"), data, 3000), "");
  data->DocRelease();
  EXPECT_EQ(data->Count("/root/keep"), 1);
  EXPECT_EQ(data->Count("/root/slot/old"), 0);
  EXPECT_EQ(data->Values("/root/slot/x"), "1");
  EXPECT_EQ(data->Values("/root/slot/y"), "2");
}

TEST_F(KurimoRequestTest, RepliesMapToTheirResults) {
  struct Case {
    const char* Name;
    std::string Command;
    std::string Expected;
  };
  const std::vector<Case> cases = {
      {"errors after the caption", "reply data=" + ToHex("<result><error>A</error><x/><error>B</error></result>"),
       "X\r\nA\r\nB"},
      {"an error text packet unchanged", "reply flags=66 data=" + ToHex("  Missing login (code 7)  "),
       "  Missing login (code 7)  "},
      {"binary to an XML job", "binary chunks=1 size=10", "Binary output"},
      {"a reply without errors", "reply data=" + ToHex("<result><error/></result>"), ""},
      {"the texts are Windows-1250", "reply data=" + ToHex("<?xml version=\"1.0\" encoding=\"windows-1250\"?>"
                                                           "<r><error>P\xF8\xEDli\x9A</error></r>"),
       "X\r\nP\xF8\xEDli\x9A"},
  };
  TNyKurimo* k = Connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Peer.Command(c.Command);
    EXPECT_EQ(Job(k, Doc("<r><job _select=\"s\"/></r>"), Doc(), 3000), c.Expected);
  }
}

TEST_F(KurimoRequestTest, AReplyThatIsNotWellFormedAnswersTheCaptionAndTheParsersMessage) {
  TNyKurimo* k = Connect();
  Reply("<result><open></result>");
  TNyDocument* data = Doc("<keep/>");
  const std::string r = Job(k, Doc("<r><job _select=\"s\"/></r>"), data, 3000, "", "Cap");
  ASSERT_EQ(r.rfind("Cap\r\n", 0), 0u) << r;
  EXPECT_GT(r.size(), 5u);
  EXPECT_NE(data->XmlString().find("<keep/>"), std::string::npos);
  // The binary job too, when its plain answer announces an error.
  Reply("<result><error>x</result>");
  std::string bytes = "left";
  const std::string b = Binary(k, Doc("<r><job _select=\"f\" _binary=\"1\"/></r>"), 3000, bytes);
  EXPECT_EQ(b, "x");  // the handler's own cut finds the text
  EXPECT_EQ(bytes, "");
}

TEST_F(KurimoRequestTest, TheTimeoutComesFromTheArgumentTheRequestOrTheDefault) {
  struct Case {
    const char* Name;
    std::string Inner;
    int Timeout;
    int HandlerTimeout;
  };
  const std::vector<Case> cases = {
      {"request value", "<timeout>5000</timeout>", 0, 5000},
      {"default", "", 0, 1234},
      {"argument", "<timeout>5000</timeout>", 700, 700},
  };
  SetDefaultKurimoTimeout(1234);
  Peer.Command("echo 1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    int waitLimit = -1, handlerTimeout = -1;
    Hooks().ModalWaitHook = [&](const std::string&, bool, int Timeout, const TNyWaitPoll& Poll) {
      waitLimit = Timeout;
      for (TNyKurimo* k : KurimoList())
        for (TNyKurimoHandler* h : k->Handlers()) handlerTimeout = h->Timeout();
      for (;;) {
        bool done = false, restart = false, result = false;
        Poll(false, done, restart, result);
        if (done) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Loop->processPending();
      }
    };
    EXPECT_EQ(nyKurimoRequest2("", "T", PeerRequest(c.Inner + "<job _select=\"e\"/>"), nullptr, c.Timeout), "");
    EXPECT_EQ(handlerTimeout, c.HandlerTimeout);
    EXPECT_EQ(waitLimit, c.HandlerTimeout + 2000);
  }
  EXPECT_EQ(DefaultKurimoTimeout(), 1234u);
}

TEST_F(KurimoRequestTest, ABinaryJobCollectsAcknowledgedChunksEvenWhenTheTransferOutlastsTheTimeout) {
  TNyKurimo* k = Connect();
  int lastPercent = -1;
  Hooks().DesktopProgressHook = [&](const std::string&, int Percent) { lastPercent = Percent; };
  constexpr int kChunk = 64 * 1024, kChunks = 20, kTimeout = 700;
  // Twenty chunks, each 100 ms after the previous acknowledgement: about
  // 1.9 s in all, well over the time-out, while a gap between two chunks
  // stays far below it (7 times), also on a loaded machine.
  Peer.Command("binary chunks=" + std::to_string(kChunks) + " size=" + std::to_string(kChunk) + " delay=100");
  std::string data;
  const auto started = std::chrono::steady_clock::now();
  const std::string r = Binary(
      k, Doc("<r><job _select=\"file\" _binary=\"1\"><expected-size>" + std::to_string(kChunks * kChunk) +
             "</expected-size></job></r>"),
      kTimeout, data);
  EXPECT_EQ(r, "");
  EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2 * kTimeout));
  ASSERT_EQ(data.size(), static_cast<std::size_t>(kChunks) * kChunk);
  EXPECT_TRUE(data == ChunkBytes(kChunks, kChunk));
  EXPECT_EQ(lastPercent, 100);
  // Every chunk but the last was acknowledged, with an empty pfAck packet.
  int acks = 0;
  while (auto p = Peer.Take("packet"))
    if (p->Num("flags") == pfAck) {
      ++acks;
      EXPECT_EQ(p->Num("paylen"), 0);
    }
  EXPECT_EQ(acks, kChunks - 1);
  EXPECT_TRUE(Traced("65536 received on binary channel 1 of total of 1310720/1310720"));
}

TEST_F(KurimoRequestTest, ALargeAnnouncedAnswerArrivesWholeAndInOrder) {
  // Large enough for the room of the announced size to be reserved in huge
  // pages, and announced a little larger than it comes.
  TNyKurimo* k = Connect();
  constexpr int kChunk = 1 << 20, kChunks = 12;
  Peer.Command("binary chunks=" + std::to_string(kChunks) + " size=" + std::to_string(kChunk));
  std::string data;
  EXPECT_EQ(Binary(k, Doc("<r><job _select=\"file\" _binary=\"1\"><expected-size>" +
                          std::to_string(kChunks * kChunk + 4096) + "</expected-size></job></r>"),
                   3000, data),
            "");
  ASSERT_EQ(data.size(), std::size_t{kChunks} * kChunk);
  EXPECT_TRUE(data == ChunkBytes(kChunks, kChunk));
}

TEST_F(KurimoRequestTest, ALargeAnswerCutShortOrAbortedEndsItsJobWithItsCauseAndNoMoreAcknowledgements) {
  // The peer sends the next chunk only once the one before is acknowledged.
  constexpr int kChunk = 1 << 20, kChunks = 12;
  const std::string job = "<r><job _select=\"file\" _binary=\"1\"><expected-size>" +
                          std::to_string(kChunks * kChunk) + "</expected-size></job></r>";
  auto acks = [this] {
    int n = 0;
    while (auto p = Peer.Take("packet"))
      if (p->Num("flags") == pfAck) ++n;
    return n;
  };
  auto received = [this] {
    int n = 0;
    for (const std::string& t : TraceLines())
      if (t.find("received on binary channel") != std::string::npos) ++n;
    return n;
  };
  {
    SCOPED_TRACE("the peer closes after the fourth chunk");
    TNyKurimo* k = Connect();
    Peer.Command("binary chunks=" + std::to_string(kChunks) + " size=" + std::to_string(kChunk));
    bool closed = false;
    WaitDoing([&] {
      if (closed) return;
      while (auto c = Peer.Take("chunk"))
        if (c->Num("index") == 3) {
          closed = true;
          Peer.Command("close");
        }
    });
    std::string data;
    // A peer that closes with our last acknowledgement still unread resets
    // the connection (TCP sends a reset, not an end): either is its cause.
    const std::string r = Binary(k, Doc(job), 600000, data);
    EXPECT_TRUE(r == "Kurimo connection lost: closed by the server" ||
                r == "Kurimo connection lost: Connection reset by peer")
        << r;
    EXPECT_EQ(data, "");
    EXPECT_TRUE(k->Handlers().empty());
    EXPECT_LT(received(), kChunks);
    // The acknowledgement of the chunk that came with the close may be lost
    // with the connection.
    EXPECT_LE(acks(), received());
    EXPECT_FALSE(k->Connected());
    TObject::Free(k);
  }
  {
    SCOPED_TRACE("the wait is aborted after the third chunk");
    TNyKurimo* k = Connect();
    const int before = received();
    Peer.Command("binary chunks=" + std::to_string(kChunks) + " size=" + std::to_string(kChunk));
    Hooks().ModalWaitHook = [&](const std::string&, bool, int, const TNyWaitPoll& Poll) {
      bool done = false, restart = false, result = true;
      while (!done) {
        Pump();
        Poll(received() - before >= 3, done, restart, result);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return result;
    };
    std::string data;
    EXPECT_EQ(Binary(k, Doc(job), 600000, data), "Aborted!");
    EXPECT_EQ(data, "");
    EXPECT_TRUE(k->Handlers().empty());
    // The chunk the last acknowledgement asked for finds no job, and none
    // more is acknowledged.
    EXPECT_TRUE(PumpUntil([&] { return Traced("1048576 bytes missed all handlers"); }));
    const int got = received() - before;
    EXPECT_GE(got, 3);
    EXPECT_LT(got, kChunks);
    EXPECT_EQ(acks(), got);
    EXPECT_TRUE(k->Connected());
  }
}

// Peak memory of the process, in MiB, grown since the last ResetPeakMemory.
std::int64_t PeakGrowthMb(std::int64_t StartKb) { return (test::ProcStatusKb("VmHWM") - StartKb) / 1024; }

TEST_F(KurimoRequestTest, AFloodOfKeepAlivesIsReadAndTheJobBehindItIsAnswered) {
  TNyKurimo* k = Connect();
  test::ResetPeakMemory();
  const std::int64_t start = test::ProcStatusKb("VmRSS");
  // 150000 keep-alives (5.4 MB) in one write, then the reply to the job.
  constexpr int kPackets = 150000;
  Peer.Command("flood n=" + std::to_string(kPackets));
  Reply("<ok/>");
  const std::uint32_t before = k->RxBytes();
  EXPECT_EQ(Job(k, Doc("<r><job _select=\"s\"/></r>"), Doc(), 600000), "");
  EXPECT_GE(k->RxBytes() - before, static_cast<std::uint32_t>(kPackets));
  EXPECT_EQ(k->ReceiveBufferSize(), 0u);
  // The backlog is held once (a few copies at most), never per packet.
  EXPECT_LT(PeakGrowthMb(start), 64 + test::kAllocatorSlackMb);
}

TEST_F(KurimoRequestTest, AnAnswerWithoutEndFailsItsJobAtTheBoundAndTheConnectionGoes) {
  TNyKurimo* k = Connect();
  k->MaxAnswerSize = 8 << 20;
  test::ResetPeakMemory();
  const std::int64_t start = test::ProcStatusKb("VmRSS");
  // Chunks of 64 KiB without end, whatever the acknowledgements say.
  Peer.Command("endless size=65536");
  std::string data;
  EXPECT_EQ(Binary(k, Doc("<r><job _select=\"file\" _binary=\"1\"/></r>"), 60000, data),
            "Answer to kurimo request 1 over the limit of 8388608 bytes");
  EXPECT_EQ(data, "");
  EXPECT_LT(PeakGrowthMb(start), 96 + test::kAllocatorSlackMb);
  Peer.Wait("close", [this] { Pump(); });
  EXPECT_TRUE(k->Handlers().empty());
  // A binary job that announces its size takes that as its bound; an XML job
  // takes the connection's.
  Peer.Command("endless size=65536");
  EXPECT_EQ(Binary(k, Doc("<r><job _select=\"file\" _binary=\"1\"><expected-size>100000</expected-size></job></r>"),
                   60000, data),
            "Answer to kurimo request 2 over the limit of 100000 bytes");
  Peer.Wait("close", [this] { Pump(); });
  Peer.Command("endless size=65536");
  EXPECT_EQ(Job(k, Doc("<r><job _select=\"s\"/></r>"), Doc(), 60000),
            "Answer to kurimo request 3 over the limit of 8388608 bytes");
  EXPECT_LT(PeakGrowthMb(start), 96 + test::kAllocatorSlackMb);
}

// A fixture of these tests on the manual clock: the jobs' deadlines and
// bounds follow it, the peer's bytes come in real time.
template <class Base>
class OnManualClock : public Base {
 protected:
  void SetUp() override {
    Scoped = std::make_unique<ScopedClock>(Clock);
    Base::SetUp();
    auto manual = std::make_unique<HeadlessLoop>(&Clock);
    SetMainEventLoop(manual.get());
    this->Loop = std::move(manual);
  }
  void TearDown() override {
    Base::TearDown();
    Scoped.reset();
  }
  // The chunks of 1 KB traced since the last call; the clock moves a second
  // for each (a trickle of 1 KB a second on the job's clock).
  int KilobyteChunksSeen() {
    int chunks = 0;
    const auto lines = this->TraceLines();
    for (; Seen < lines.size(); ++Seen)
      if (lines[Seen].find("1024 received on binary channel") != std::string::npos) {
        ++chunks;
        Clock.advance(1000);
      }
    return chunks;
  }
  ManualClock Clock{50000};
  std::unique_ptr<ScopedClock> Scoped;
  std::size_t Seen = 0;
};

using KurimoRequestManualTest = OnManualClock<KurimoRequestTest>;

// A binary answer that trickles: a chunk of 1 KB a second on the job's
// clock, each well within the 5 s time-out, without end. Each chunk re-arms
// the time-out, but the whole job ends at its bound, and the connection with
// it; a job with a time-out longer than the bound takes its time-out. An XML
// job answered so has the same bound.
TEST_F(KurimoRequestManualTest, ATricklingBinaryAnswerEndsAtTheWholeJobsBound) {
  TNyKurimo* k = Connect();
  EXPECT_EQ(k->MaxJobMs, 10 * 60 * 1000);
  struct Case {
    bool Xml;
    std::int64_t Bound;
    int Timeout;
    const char* Error;
    int Chunks;  // a second each
  } cases[] = {
      {false, 60000, 5000, "Answer to kurimo request 1 not complete within 60 s", 60},
      {false, 60000, 90000, "Answer to kurimo request 2 not complete within 90 s", 90},
      {true, 60000, 5000, "Answer to kurimo request 3 not complete within 60 s", 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Error);
    if (&c != cases) {
      k->SetConnected(true);
      Peer.Wait("connect", [this] { Pump(); });
    }
    k->MaxJobMs = c.Bound;
    Peer.Command("binary chunks=100000 size=1024");
    int chunks = 0;
    Seen = TraceLines().size();
    Hooks().ModalWaitHook = [&](const std::string&, bool, int, const TNyWaitPoll& Poll) {
      bool done = false, restart = false, result = false;
      while (!done) {
        Pump();
        chunks += KilobyteChunksSeen();
        // Five times the bound: without it the job would never end.
        Poll(chunks > 5 * c.Chunks, done, restart, result);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return result;
    };
    std::string data;
    if (c.Xml)
      EXPECT_EQ(Job(k, Doc("<r><job _select=\"s\"/></r>"), Doc(), c.Timeout), c.Error);
    else
      EXPECT_EQ(Binary(k, Doc("<r><job _select=\"file\" _binary=\"1\"/></r>"), c.Timeout, data), c.Error);
    EXPECT_EQ(data, "");
    EXPECT_GE(chunks, c.Chunks - 1);
    EXPECT_LE(chunks, c.Chunks + 1);
    Peer.Wait("close", [this] { Pump(); });
    EXPECT_TRUE(k->Handlers().empty());
  }
}

TEST_F(KurimoRequestTest, AConnectionThatGoesFailsTheWaitingJobAtOnceWithTheCause) {
  struct Case {
    const char* Name;
    std::vector<std::string> Peer;  // what the peer does once it has the job
    const char* Error;              // the start of the job's result
  } cases[] = {
      {"closed", {"close"}, "Kurimo connection lost: closed by the server"},
      {"closed mid-frame", {"send id=1 flags=2 data=3c6f6b2f3e cut=20", "close"},
       "Kurimo connection lost: closed by the server"},
      {"reset mid-frame", {"send id=1 flags=2 data=3c6f6b2f3e cut=20", "reset"}, "Kurimo connection lost: "},
      {"a garbled frame", {"send id=1 flags=2 paylen=-5"}, "Kurimo connection lost: Packet[1] of -5 bytes refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TNyKurimo* k = Connect();
    bool sent = false;
    WaitDoing([&] {
      if (!sent && Peer.Has("packet")) {
        sent = true;
        for (const std::string& cmd : c.Peer) Peer.Command(cmd);
      }
    });
    // A time-out that the test would not outlive: only the cause ends the job.
    const std::string r = Job(k, Doc("<r><job _select=\"s\"/></r>"), Doc(), 600000);
    EXPECT_EQ(r.rfind(c.Error, 0), 0u) << r;
    EXPECT_EQ(r.find(kKurimoTimeoutError), std::string::npos);
    EXPECT_TRUE(k->Handlers().empty());
    EXPECT_FALSE(k->Connected());
    Hooks().ModalWaitHook = nullptr;
    while (Peer.Take("packet")) {
    }
    TObject::Free(k);
  }
}

TEST_F(KurimoRequestTest, AChunkOfAConnectionThatWentIsNotAcknowledgedNorReconnects) {
  TNyKurimo* k = Connect();
  // One chunk that is not the last, then the peer is gone.
  Peer.Command("binary chunks=2 size=100 delay=600000");
  bool closed = false;
  WaitDoing([&] {
    if (!closed && Peer.Has("chunk")) {
      closed = true;
      Peer.Command("close");
    }
  });
  std::string data;
  // The peer may close with the chunk's acknowledgement still unread, which
  // its system answers with a reset: either way the connection is lost.
  EXPECT_THAT(Binary(k, Doc("<r><job _select=\"file\" _binary=\"1\"/></r>"), 600000, data),
              ::testing::AnyOf("Kurimo connection lost: closed by the server",
                               "Kurimo connection lost: Connection reset by peer"));
  EXPECT_EQ(data, "");
  // Whatever of the chunk was read before the close: nothing reopens the
  // connection (a new job would).
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < until) {
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(Peer.Has("connect"));
  EXPECT_FALSE(k->Connected());
  EXPECT_TRUE(k->Active());
}

TEST_F(KurimoRequestTest, PlainAnswersToABinaryJob) {
  TNyKurimo* k = Connect();
  std::string data;
  // An error announced in a plain reply.
  Reply("<result><error>No file</error></result>");
  EXPECT_EQ(Binary(k, Doc("<r><job _select=\"file\" _binary=\"1\"/></r>"), 3000, data), "No file");
  // A plain reply without an error is dropped; the chunks still come.
  Peer.Command("binary chunks=2 size=100 pre=" + ToHex("<result><ok/></result>"));
  EXPECT_EQ(Binary(k, Doc("<r><job _select=\"file\" _binary=\"1\"/></r>"), 3000, data), "");
  EXPECT_TRUE(data == ChunkBytes(2, 100));
  // An error text packet.
  Reply("Access denied", pfError | pfLast);
  EXPECT_EQ(Binary(k, Doc("<r><job _select=\"file\" _binary=\"1\"/></r>"), 3000, data), "Access denied");
  EXPECT_EQ(data, "");
  // Only a plain reply without an error, then silence: the time-out.
  Reply("<result/>");
  EXPECT_EQ(Binary(k, Doc("<r><job _select=\"file\" _binary=\"1\"/></r>"), 300, data), kKurimoTimeoutError);
}

TEST_F(KurimoRequestTest, WithoutWaitingTheReplyIsMissedAndSilenceTimesOut) {
  TNyKurimo* k = Connect();
  Reply("<late/>");
  // The call does not wait: its handler is gone at once, so the reply that
  // comes later misses every handler.
  EXPECT_EQ(Job(k, Doc("<r><job _select=\"s\"/></r>"), Doc(), -1), "");
  EXPECT_TRUE(k->Handlers().empty());
  EXPECT_TRUE(PumpUntil([&] { return Traced("bytes missed all handlers"); }));
  // Silence: the handler's deadline answers, before the wait's own limit.
  EXPECT_EQ(Job(k, Doc("<r><job _select=\"s\"/></r>"), Doc(), 300), kKurimoTimeoutError);
  EXPECT_TRUE(k->Handlers().empty());
}

TEST_F(KurimoRequestTest, WithoutWaitingATemporaryConnectionWritesTheJobBeforeItGoes) {
  // A job of some megabytes takes many writes; the connection made for the
  // request is freed when the call returns.
  std::string big(2 << 20, 'a');
  std::uint32_t x = 12345;
  for (char& c : big) c = static_cast<char>('a' + (x = x * 1103515245u + 12345u) % 26);
  EXPECT_EQ(nyKurimoRequest2("", "X", PeerRequest("<job _select=\"big\"><v>" + big + "</v></job>"), nullptr, -1), "");
  const std::string job = PeerJob();
  EXPECT_NE(job.find("<v>" + big + "</v>"), std::string::npos) << job.size() << " bytes arrived";
}

TEST_F(KurimoRequestTest, AbortingTheWaitAnswersAborted) {
  TNyKurimo* k = Connect();
  Hooks().ModalWaitHook = [](const std::string& Text, bool Abortable, int, const TNyWaitPoll& Poll) {
    EXPECT_EQ(Text, "X");
    EXPECT_TRUE(Abortable);
    bool done = false, restart = false, result = true;
    Poll(true, done, restart, result);
    EXPECT_TRUE(done);
    return result;
  };
  EXPECT_EQ(Job(k, Doc("<r><job _select=\"s\"/></r>"), Doc(), 3000), "Aborted!");
  EXPECT_TRUE(k->Handlers().empty());
}

TEST_F(KurimoRequestTest, FailuresAnswerTheirTexts) {
  TNyKurimo* idle = Keep(new TNyKurimo(NyUnownedOwner));
  EXPECT_EQ(Job(idle, Doc("<r><job _select=\"s\"/></r>"), Doc(), 300), "Kurimo connection not active");
  std::string data = "x";
  EXPECT_EQ(Binary(idle, Doc("<r><job _select=\"s\"/></r>"), 300, data), "Kurimo connection not active");
  EXPECT_EQ(data, "");
  TNyDocument* req = Doc("<r><job _select=\"s\"/></r>");
  EXPECT_EQ(nyKurimoRequest2("nobody", "C", req, nullptr, 0), "Unknown kurimo affinity \"nobody\"");
  EXPECT_EQ(nyKurimoRequest2("", "C", Doc("<r><affinity>other</affinity><job/></r>"), nullptr, 0),
            "Unknown kurimo affinity \"other\"");
  data = "x";
  EXPECT_EQ(nyKurimoRequestBinary("nobody", "C", req, 0, data), "Cannot find affinity nobody");
  EXPECT_EQ(data, "");
  EXPECT_EQ(nyKurimoRequest2("", "C", PeerRequest("<nojob/>"), nullptr, 0), "C\r\nMissing <job/> section");
  // A server that is not there: the connect failure after the caption.
  TNyDocument* nowhere = Doc("<r><server>127.0.0.1</server><port>1</port><job/></r>");
  EXPECT_EQ(nyKurimoRequest2("", "C", nowhere, nullptr, 0), "C: \r\nConnection error");
  EXPECT_THROW(nyKurimoRequest(nullptr, nullptr), Exception);
}

TEST_F(KurimoRequestTest, ARequestWithoutAffinityUsesATemporaryConnection) {
  const std::size_t before = KurimoList().size();
  Peer.Command("echo 1");
  TNyDocument* data = Doc();
  TNyDocument* req = PeerRequest("<caption>Echo</caption><job _select=\"e\"><v>7</v></job>");
  EXPECT_EQ(nyKurimoRequest(req, data), "");
  EXPECT_EQ(data->Values("/job/v"), "7");
  EXPECT_EQ(KurimoList().size(), before);
  Peer.Wait("close", [this] { Pump(); });
  // The caption from the service when there is none; the default port.
  EXPECT_EQ(nyKurimoRequest(Doc("<r><service>svc</service><server>127.0.0.1</server><port>1</port><job/></r>"),
                            nullptr),
            "Kurimo request svc: \r\nConnection error");
  // With a handler: its temporary connection belongs to no module.
  EXPECT_EQ(nyKurimoRequestC(PeerRequest("<caption>Async</caption><job _select=\"e\"/>"), nullptr, "OnDone", ""),
            "Async: \r\nCompletion allowed only under kurimo of modules own");
  EXPECT_EQ(KurimoList().size(), before);
}

std::vector<std::string> gDelivered;

// What the completion handler of the test module calls.
class TNyKurimoTestHost : public TNyObject {
  NY_OBJECT(TNyKurimoTestHost)
 public:
  explicit TNyKurimoTestHost(TComponent* AOwner) : TNyObject(AOwner) {}
  static void Log(const std::string& S) { gDelivered.push_back(S); }
  static void RegisterDeclarations(const TNyClassInfo& Class) {
    TNyObject::RegisterDeclarations(Class);
    RegisterScriptFunction<&Log>(Class, "Log", "procedure Log(const S: String);");
  }
};
const TNyClassInfo& TNyKurimoTestHost::StaticClassInfo() {
  static TNyClassInfo c("TNyKurimoTestHost", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyKurimoTestHost>,
                        &TNyKurimoTestHost::RegisterDeclarations);
  return c;
}

class KurimoCompletionTest : public KurimoRequestTest {
 protected:
  void SetUp() override {
    KurimoRequestTest::SetUp();
    gDelivered.clear();
    RegisterNyClasses({&TNyDocument::StaticClassInfo(), &TNyKurimoTestHost::StaticClassInfo()});
    InitSeScripts();
    InitModules();
    InitCommonWait();
  }
  void TearDown() override {
    KurimoRequestTest::TearDown();
    DoneModules();
    DoneCommonWait();
    DoneSeScripts();
  }
  // A module whose handler OnDone logs "Id=Result/Error" of each completion.
  TNyModule* LoggingModule() {
    auto* m = new TNyModule(NyUnownedOwner);
    m->SetScriptSource("program " + m->Name() + ";\nuses NyModule, NyKurimoTestHost;\n"
                       "procedure OnDone(Id: String; Binary: Boolean; Context: TNyContext; Completion: TNyCompletion); "
                       "export;\nbegin Log(Id + '=' + Completion.ResultValue + '/' + Completion.ErrorValue + '/' + "
                       "Completion.ContextString); end;\nbegin end.");
    m->RunScript(true);
    return m;
  }
};

TEST_F(KurimoCompletionTest, AnAsynchronousJobClosesItsCompletionOnceAndLetsItsHandlerGo) {
  TNyModule* module = LoggingModule();
  TNyKurimo* k = Connect(module);
  Reply("<result><v>1</v></result>");
  TNyDocument* req = Doc("<r><job _select=\"a\"/></r>");
  req->DocAccessPath("job");
  // The first has time for its answer also on a loaded machine.
  EXPECT_EQ(KurimoRequestC(k, "A", "tok", req, nullptr, 20000, "OnDone", "ctx"), "");
  EXPECT_EQ(KurimoRequestC(k, "A", "tok", req, nullptr, 300, "OnDone", "ctx"), "");
  req->DocRelease();
  EXPECT_TRUE(Traced("New completion on binary channel 1"));
  EXPECT_NE(PeerJob().find("<token>tok</token>"), std::string::npos);
  // The first is answered; the second meets silence and its deadline
  // (whichever comes first).
  ASSERT_TRUE(PumpUntil([&] { return gDelivered.size() >= 2; }));
  EXPECT_TRUE(k->Handlers().empty());
  // Nothing closes either of them a second time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < until) Pump();
  ASSERT_EQ(gDelivered.size(), 2u);
  std::sort(gDelivered.begin(), gDelivered.end());
  EXPECT_EQ(gDelivered[0].rfind("KurimoRequestC-1=", 0), 0u) << gDelivered[0];
  EXPECT_NE(gDelivered[0].find("<v>1</v>"), std::string::npos) << gDelivered[0];
  EXPECT_EQ(gDelivered[0].substr(gDelivered[0].size() - 5), "//ctx");
  EXPECT_EQ(gDelivered[1], "KurimoRequestC-2=/Timeout on kurimo request/ctx");
  // Ids count per connection.
  TNyKurimo* other = Connect(module);
  EXPECT_EQ(other->NewId(), 1);
}

TEST_F(KurimoCompletionTest, TwoConnectionsOfAModuleCloseOnlyTheirOwnCompletions) {
  TNyModule* module = LoggingModule();
  // The first connection's peer stays silent; the second's answers.
  TNyKurimo* silent = Connect(module);
  KurimoPeer other;
  TNyKurimo* answering = Connect(module, &other);
  other.Command("reply flags=" + std::to_string(pfLast) + " data=" + ToHex("<result><v>2</v></result>"));
  TNyDocument* req = Doc("<r><job _select=\"a\"/></r>");
  req->DocAccessPath("job");
  EXPECT_EQ(KurimoRequestC(silent, "A", "", req, nullptr, 300, "OnDone", "silent"), "");
  EXPECT_EQ(KurimoRequestC(answering, "A", "", req, nullptr, 5000, "OnDone", "answering"), "");
  req->DocRelease();
  ASSERT_TRUE(PumpUntil([&] { return gDelivered.size() >= 2; }));
  // Both completions are "KurimoRequestC-1"; each got its own connection's
  // answer.
  EXPECT_THAT(gDelivered, ::testing::UnorderedElementsAre("KurimoRequestC-1=<result><v>2</v></result>//answering",
                                                          "KurimoRequestC-1=/Timeout on kurimo request/silent"));
}

// An asynchronous job answered by binary chunks of 1 KB a second without
// end (manual clock): its handler acknowledges each, each re-arms its time-
// out, but the job ends at the whole bound: its handler goes, and the
// connection with it.
using KurimoCompletionManualTest = OnManualClock<KurimoCompletionTest>;

TEST_F(KurimoCompletionManualTest, AnAsynchronousJobAnsweredWithoutEndEndsAtTheWholeBound) {
  TNyModule* module = LoggingModule();
  TNyKurimo* k = Connect(module);
  k->MaxJobMs = 60000;
  Peer.Command("binary chunks=100000 size=1024");
  TNyDocument* req = Doc("<r><job _select=\"a\"/></r>");
  req->DocAccessPath("job");
  EXPECT_EQ(KurimoRequestC(k, "A", "", req, nullptr, 5000, "OnDone", "ctx"), "");
  req->DocRelease();
  int chunks = 0;
  // Five times the bound: without it the job would never end.
  while (!k->Handlers().empty() && chunks < 300) {
    Pump();
    chunks += KilobyteChunksSeen();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(k->Handlers().empty());
  EXPECT_GE(chunks, 59);
  EXPECT_LE(chunks, 61);
  Peer.Wait("close", [this] { Pump(); });
}

TEST_F(KurimoCompletionTest, AConnectionThatNoModuleOwnsRefusesAsynchronousJobs) {
  TNyKurimo* k = Connect();
  TNyDocument* req = Doc("<r><job _select=\"a\"/></r>");
  req->DocAccessPath("job");
  EXPECT_THROW(KurimoRequestC(k, "A", "", req, nullptr, 300, "OnDone", ""), Exception);
  req->DocRelease();
  EXPECT_TRUE(k->Handlers().empty());
}

// Shift, Alt and Ctrl held: with the global debug switch, debug editing.
struct DebugKeysHeld {
  DebugKeysHeld() {
    Keys.press(InputKey::Shift);
    Keys.press(InputKey::Alt);
    Keys.press(InputKey::Control);
  }
  FakeInputState Keys;
  ScopedUiServices Scoped{[this] {
    UiServices ui;
    ui.Input = &Keys;
    return ui;
  }()};
};

TEST_F(KurimoRequestTest, DebugEditingShowsTheJobWithoutItsTokenAndSendsTheEdit) {
  DebugKeysHeld keys;
  // The desktop's text dialog, played by a fake that edits the job.
  struct Shown {
    std::string Caption, Text, Syntax;
    bool Editable;
  };
  std::vector<Shown> shown;
  struct HookReset {
    ~HookReset() { Hooks().EditTextDialogHook = nullptr; }
  } reset;
  Hooks().EditTextDialogHook = [&](const std::string& Caption, std::string& Text, const std::string& Syntax,
                                   bool Editable) {
    shown.push_back({Caption, Text, Syntax, Editable});
    if (!Editable) return false;
    Text = "<job _select=\"edited\"><p>2</p></job>";
    return true;
  };
  nySetGlobalDebug(true);
  TNyKurimo* k = Connect();
  Peer.Command("echo 1");
  TNyDocument* data = Doc();
  const std::string r = Job(k, Doc("<r><job _select=\"orig\"><p>1</p></job></r>"), data, 3000, "tok-42");
  nySetGlobalDebug(false);
  EXPECT_EQ(r, "");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].Caption, "Kurimo");
  EXPECT_EQ(shown[0].Syntax, "xml");
  EXPECT_TRUE(shown[0].Editable);
  EXPECT_NE(shown[0].Text.find("orig"), std::string::npos);
  EXPECT_EQ(shown[0].Text.find("tok-42"), std::string::npos);
  EXPECT_EQ(shown[1].Caption, "Kurimo-result");
  EXPECT_EQ(shown[1].Syntax, "xml");
  EXPECT_FALSE(shown[1].Editable);
  EXPECT_NE(shown[1].Text.find("edited"), std::string::npos);
  const std::string sent = PeerJob();
  EXPECT_NE(sent.find("<job _select=\"edited\"><p>2</p><token>tok-42</token></job>"), std::string::npos) << sent;
}

TEST_F(KurimoRequestTest, WithoutTheDesktopDebugEditingSendsTheJobUnchanged) {
  DebugKeysHeld keys;
  ASSERT_FALSE(Hooks().EditTextDialogHook);
  nySetGlobalDebug(true);
  TNyKurimo* k = Connect();
  Peer.Command("echo 1");
  const std::string r = Job(k, Doc("<r><job _select=\"orig\"><p>1</p></job></r>"), Doc(), 3000, "tok-42");
  nySetGlobalDebug(false);
  EXPECT_EQ(r, "");
  const std::string sent = PeerJob();
  EXPECT_NE(sent.find("<job _select=\"orig\"><p>1</p><token>tok-42</token></job>"), std::string::npos) << sent;
}

TEST_F(KurimoRequestTest, TheRequestPollParsesPacketsAndReportsTheHandler) {
  TNyKurimo* k = Connect();
  auto* r = new TSimpleRequest(k, 9, {}, -1);
  const Handle h = r->GetHandle();
  bool done = true, restart = true, result = true;
  RequestPoll(h, false, done, restart, result);
  EXPECT_FALSE(done);
  EXPECT_FALSE(restart);
  EXPECT_FALSE(result);
  Peer.Command("send id=9 flags=" + std::to_string(pfBinary) + " extra=" + std::string(32, '0') + " data=" +
               ToHex("abc"));
  // Received, and handed to the handler by the poll.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (k->ReceiveBufferSize() == 0 && !r->GotData && std::chrono::steady_clock::now() < until) {
    Loop->processPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  RequestPoll(h, false, done, restart, result);
  EXPECT_FALSE(done);
  EXPECT_TRUE(restart);
  EXPECT_TRUE(result);
  RequestPoll(h, false, done, restart, result);
  EXPECT_FALSE(restart);  // cleared by the previous poll
  RequestPoll(h, true, done, restart, result);
  EXPECT_TRUE(done);
  EXPECT_FALSE(result);
  EXPECT_EQ(r->Error, "Aborted!");
  TObject::Free(r);
  RequestPoll(h, false, done, restart, result);
  EXPECT_TRUE(done);
  EXPECT_FALSE(result);
}

}  // namespace
}  // namespace ny
