// What hostile peers cost the data-server client and the script-served server,
// each probe in-process (no sockets), with the peak memory it took:
//   KeepAliveBacklog/MB          a backlog of MB megabytes of 36-byte
//                                keep-alives read by the connection's parser
//   KeepAliveBacklogPerPacket/MB the same backlog cut packet by packet off the
//                                front of the buffer (CutPacket), as the parser
//                                read before: the cost it had
//   EndlessAnswer                64 KiB binary chunks without end under one
//                                job, until the job fails at its bound
//   ServerPartialPackets         8 connections before their login, each
//                                sending 50 MB of one packet in 64 KiB reads
//   ServerDeflateBomb            a login job of 60 MB of zeros, deflated
// and over a real socket, against bench/peers/kurimo_push.py (a process of
// its own on 127.0.0.1), the client on the headless loop:
//   PushedKeepAlives/MB          the peer writes MB megabytes of keep-alive
//                                packets as fast as the connection takes them,
//                                until every packet has arrived
//   EndlessBinaryAnswer          a binary job (time-out 5000 ms) answered by
//                                64 KiB chunks without end, until it fails
//   TricklingBinaryAnswer/KIND   a job (time-out 5000 ms; KIND 0 binary, 1
//                                XML) answered by a 1 KB binary chunk a
//                                second without end, with the whole job's
//                                bound at 60 s (the default is ten
//                                minutes), until it ends or the probe gives
//                                up at 90 s
// Counters: peak_mb (VmHWM growth; run without the sanitizers), and for the
// server probes the bytes each connection got in before it was closed; for
// the socket probes seconds (wall time) and, for the endless answer, the
// megabytes received before the job failed.
#include <benchmark/benchmark.h>


#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "comms/nyKurimoPacket.h"
#include "comms/nyKurimoRequests.h"
#include "comms/nyKurimoServers.h"
#include "comms/nyKurimos.h"
#include "common/nyCommonTrace.h"
#include "common/nyHooks.h"
#include "documents/nyDocuments.h"
#include "documents/nyZipFiles.h"
#include "platform/loop/HeadlessLoop.h"
#include "bench/PushPeer.h"

namespace {

using namespace ny;

std::int64_t StatusKb(const std::string& Field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(Field + ":", 0) == 0) return std::stoll(line.substr(Field.size() + 1));
  return -1;
}
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct FeedKurimo : TNyKurimo {
  FeedKurimo() : TNyKurimo(NyUnownedOwner) {}
  using TNyKurimo::DoStatus;
};

struct Quiet {
  Quiet() { SetTraceOutputHook([](const std::string&, int) {}); }
  ~Quiet() { SetTraceOutputHook({}); }
};

std::string KeepAlives(std::int64_t Mb) {
  PacketHeader h;
  h.Flags = pfKeepAlive;
  const std::string one = EncodePacketHeader(h);
  std::string all;
  all.reserve(static_cast<std::size_t>(Mb) << 20);
  while (all.size() + one.size() <= static_cast<std::size_t>(Mb) << 20) all += one;
  return all;
}

void KeepAliveBacklog(benchmark::State& State) {
  Quiet quiet;
  HeadlessLoop loop;
  SetMainEventLoop(&loop);
  auto* k = new FeedKurimo;
  const std::string backlog = KeepAlives(State.range(0));
  ResetPeak();
  const std::int64_t start = StatusKb("VmRSS");
  for (auto _ : State) {
    k->DoStatus(TNyKurimoStatus::nyeRead, backlog);
    k->ProcessPackets();
    if (k->ReceiveBufferSize() != 0) State.SkipWithError("not all read");
  }
  State.counters["peak_mb"] = static_cast<double>(StatusKb("VmHWM") - start) / 1024;
  TObject::Free(k);
  SetMainEventLoop(nullptr);
}
BENCHMARK(KeepAliveBacklog)->Arg(5)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void KeepAliveBacklogPerPacket(benchmark::State& State) {
  const std::string backlog = KeepAlives(State.range(0));
  for (auto _ : State) {
    std::string buffer = backlog;
    PacketHeader h;
    std::string payload;
    while (CutPacket(buffer, 1 << 26, h, payload) == PacketCut::Packet) {
    }
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(KeepAliveBacklogPerPacket)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void EndlessAnswer(benchmark::State& State) {
  Quiet quiet;
  HeadlessLoop loop;
  SetMainEventLoop(&loop);
  std::int64_t fed = 0;
  ResetPeak();
  const std::int64_t start = StatusKb("VmRSS");
  for (auto _ : State) {
    auto* k = new FeedKurimo;
    auto* r = new TSimpleRequest(k, 1, {}, 60000);
    r->BinaryRequest = true;
    PacketHeader h;
    h.Flags = pfBinary;
    h.Id = 1;
    h.PayloadLength = h.DataLength = 65536;
    const std::string chunk = EncodePacketHeader(h) + std::string(16, '\0') + std::string(65536, 'b');
    fed = 0;
    while (!r->Done && fed < (std::int64_t{4} << 30)) {
      k->DoStatus(TNyKurimoStatus::nyeRead, chunk);
      k->ProcessPackets();
      fed += 65536;
    }
    if (!r->OverLimit) State.SkipWithError("no bound");
    TObject::Free(k);
  }
  State.counters["fed_mb"] = static_cast<double>(fed) / (1 << 20);
  State.counters["peak_mb"] = static_cast<double>(StatusKb("VmHWM") - start) / 1024;
  SetMainEventLoop(nullptr);
}
BENCHMARK(EndlessAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

struct ServerProbe {
  Quiet quiet;
  HeadlessLoop Loop;
  TNyObject* Owner;
  TNyKurimoServer* Server;
  ServerProbe() {
    SetMainEventLoop(&Loop);
    RegisterNyClasses({&TNyDocument::StaticClassInfo()});
    InitKurimoServers();
    Owner = new TNyObject(NyUnownedOwner);
    Server = new TNyKurimoServer(Owner);
    Server->PasswordKey = "probe-key1";
    Server->AddLoginService(Owner, "login", "", "");
  }
  ~ServerProbe() {
    TObject::Free(Owner);
    Loop.processPending();
    SetMainEventLoop(nullptr);
  }
};

void ServerPartialPackets(benchmark::State& State) {
  ServerProbe p;
  PacketHeader h;
  h.Id = 1;
  h.PayloadLength = h.DataLength = 50'000'000;
  const std::string piece(65536, 'p');
  std::int64_t taken = 0;
  ResetPeak();
  const std::int64_t start = StatusKb("VmRSS");
  for (auto _ : State) {
    taken = 0;
    for (int c = 0; c < 8; ++c) {
      TNyKurimoConnection* conn = p.Server->OpenLocalConnection("10.0.0." + std::to_string(c), c, [](std::string) {});
      std::int64_t sent = 0;
      bool open = p.Server->Feed(conn, EncodePacketHeader(h));
      while (open && sent < h.PayloadLength) {
        open = p.Server->Feed(conn, piece);
        sent += static_cast<std::int64_t>(piece.size());
      }
      taken = std::max(taken, sent);
      if (open) p.Server->Disconnect(conn);
    }
    p.Loop.processPending();
  }
  State.counters["taken_kb"] = static_cast<double>(taken) / 1024;
  State.counters["peak_mb"] = static_cast<double>(StatusKb("VmHWM") - start) / 1024;
}
BENCHMARK(ServerPartialPackets)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void ServerDeflateBomb(benchmark::State& State) {
  ServerProbe p;
  const std::string job = "<job _select=\"login\"><login>" + std::string(60'000'000, '\0') + "</login></job>";
  const std::string payload = CompressString(job);
  PacketHeader h;
  h.Id = 1;
  h.Compression = 1;
  h.DataLength = static_cast<std::int64_t>(job.size());
  h.PayloadLength = static_cast<std::int64_t>(payload.size());
  const std::string packet = EncodePacketHeader(h) + payload;
  ResetPeak();
  const std::int64_t start = StatusKb("VmRSS");
  for (auto _ : State) {
    TNyKurimoConnection* conn = p.Server->OpenLocalConnection("10.0.1.1", 1, [](std::string) {});
    if (p.Server->Feed(conn, packet)) p.Server->Disconnect(conn);
    p.Loop.processPending();
  }
  State.counters["payload_kb"] = static_cast<double>(payload.size()) / 1024;
  State.counters["peak_mb"] = static_cast<double>(StatusKb("VmHWM") - start) / 1024;
}
BENCHMARK(ServerDeflateBomb)->Unit(benchmark::kMillisecond)->UseRealTime();

double Since(std::chrono::steady_clock::time_point T) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - T).count();
}

// The client side of a socket probe: the headless loop (its idle pass parses
// packets) and a connection to the peer.
struct SocketProbe {
  HeadlessLoop Loop;
  TNyKurimo* K = nullptr;
  SocketProbe() {
    SetTraceOutputHook([](const std::string&, int) {});
    SetMainEventLoop(&Loop);
    Loop.setIdleHook([] { ProcessAllKurimos(); });
  }
  void Connect(int Port) {
    K = new TNyKurimo(NyUnownedOwner);
    K->SetAddress("127.0.0.1");
    K->SetPort(std::to_string(Port));
    K->SetActive(true);
  }
  ~SocketProbe() {
    if (K) TObject::Free(K);
    SetMainEventLoop(nullptr);
    SetTraceOutputHook({});
  }
};

void PushedKeepAlives(benchmark::State& State) {
  const long mb = static_cast<long>(State.range(0));
  double seconds = 0, peak = 0;
  for (auto _ : State) {
    SocketProbe p;
    PushPeer peer("push", mb);
    ResetPeak();
    const std::int64_t start = StatusKb("VmRSS");
    const auto started = std::chrono::steady_clock::now();
    p.Connect(peer.Port());
    // Whole 1 MiB blocks of 36-byte packets, as the peer writes them.
    const std::uint32_t packets = static_cast<std::uint32_t>(((mb << 20) / 1048572) * (1048572 / 36));
    p.Loop.addTimer(50, [] {});
    p.Loop.runModal([&] { return p.K->RxBytes() >= packets; });
    seconds = Since(started);
    peak = static_cast<double>(StatusKb("VmHWM") - start) / 1024;
    if (p.K->RxBytes() != packets) State.SkipWithError("not every packet arrived");
    // The peer ends when the connection goes.
    TObject::Free(p.K);
    p.K = nullptr;
  }
  State.counters["peak_mb"] = peak;
  State.counters["seconds"] = seconds;
}
BENCHMARK(PushedKeepAlives)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void EndlessBinaryAnswer(benchmark::State& State) {
  double seconds = 0, peak = 0, received = 0;
  for (auto _ : State) {
    SocketProbe p;
    PushPeer peer("endless", 65536);
    ResetPeak();
    const std::int64_t start = StatusKb("VmRSS");
    const auto started = std::chrono::steady_clock::now();
    p.Connect(peer.Port());
    auto* job = new TNyDocument(NyUnownedOwner);
    job->SetXmlString("<job _binary=\"1\" _select=\"file\"><path>x</path></job>");
    std::string data;
    const std::string error = KurimoRequestBinary(p.K, "Endless", "", job, 5000, data);
    seconds = Since(started);
    peak = static_cast<double>(StatusKb("VmHWM") - start) / 1024;
    if (error.empty()) State.SkipWithError("the job did not fail");
    received = static_cast<double>(p.K->RxBytes()) / (1 << 20);
    State.SetLabel(error.substr(0, 80));
    TObject::Free(job);
    // The peer ends when the connection goes.
    TObject::Free(p.K);
    p.K = nullptr;
  }
  State.counters["peak_mb"] = peak;
  State.counters["seconds"] = seconds;
  State.counters["received_mb"] = received;
}
BENCHMARK(EndlessBinaryAnswer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void TricklingBinaryAnswer(benchmark::State& State) {
  double seconds = 0, ended = 0;
  for (auto _ : State) {
    SocketProbe p;
    PushPeer peer("trickle", 1024);
    p.Connect(peer.Port());
    p.K->MaxJobMs = 60000;
    const auto started = std::chrono::steady_clock::now();
    // The job's wait, given up by the probe after 90 s.
    Hooks().ModalWaitHook = [&](const std::string&, bool, int, const TNyWaitPoll& Poll) {
      bool done = false, restart = false, result = false;
      while (!done) {
        p.Loop.waitForPost(50);
        p.Loop.processPending();
        Poll(Since(started) > 90, done, restart, result);
      }
      return result;
    };
    auto* job = new TNyDocument(NyUnownedOwner);
    std::string data, error;
    if (State.range(0) == 0) {
      job->SetXmlString("<job _binary=\"1\" _select=\"file\"><path>x</path></job>");
      error = KurimoRequestBinary(p.K, "Trickle", "", job, 5000, data);
    } else {
      job->SetXmlString("<job _select=\"report\"/>");
      error = KurimoRequest(p.K, "Trickle", "", job, nullptr, 5000);
    }
    seconds = Since(started);
    ended = error == "Aborted!" ? 0 : 1;
    State.SetLabel(error.substr(0, 80));
    Hooks().ModalWaitHook = nullptr;
    TObject::Free(job);
    TObject::Free(p.K);
    p.K = nullptr;
  }
  State.counters["seconds"] = seconds;
  State.counters["ended"] = ended;
}
BENCHMARK(TricklingBinaryAnswer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);


}  // namespace
