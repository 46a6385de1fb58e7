// The data server against socat, side by side in one run, with the same
// client: 8 TNyKurimo connections on this program's main loop, each sending a
// 1 KB XML job and waiting for its answer before the next (all 8 in flight).
//   KurimoServerJobs1K  our TNyKurimoServer on 127.0.0.1 with a native echo
//                       service (the job is parsed and its text sent back)
//   SocatJobs1K         `socat TCP-LISTEN:port,fork,reuseaddr PIPE`, started
//                       here, which echoes the packet itself
// Both report jobs_per_s. Goal: the server at least 0.5x socat's jobs per
// second (bench/comms_kurimoserver_run.sh prints the ratio).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "comms/nyKurimoServers.h"
#include "comms/nyKurimos.h"
#include "common/nyCommonTrace.h"
#include "documents/nyDocuments.h"
#include "platform/loop/HeadlessLoop.h"
#include "platform/net/SocketsTcp.h"

extern char** environ;

namespace {

using namespace ny;

constexpr int kConnections = 8;

std::string Job1K() {
  std::string body(1024 - 40, 'q');
  return "<job _select=\"echo\"><d>" + body + "</d></job>";
}

// Runs the jobs of the benchmark against Port: every iteration one job per
// connection, all in flight at once.
void RunJobs(benchmark::State& State, HeadlessLoop& Loop, int Port) {
  std::vector<TNyKurimo*> clients;
  int answered = 0;
  bool bad = false;
  for (int i = 0; i < kConnections; ++i) {
    auto* k = new TNyKurimo(NyUnownedOwner);
    k->SetAddress("127.0.0.1");
    k->SetPort(std::to_string(Port));
    k->SetActive(true);
    if (!k->Connected()) {
      TObject::Free(k);
      for (TNyKurimo* c : clients) TObject::Free(c);
      return State.SkipWithError("cannot connect");
    }
    new TNyKurimoHandler(
        k, 1,
        [&](TObject*, int, bool, bool, const std::string& R, const std::string& E) {
          ++answered;
          if (!E.empty() || R.size() < 1000) bad = true;
        },
        -1);
    clients.push_back(k);
  }
  const std::string job = Job1K();
  std::int64_t jobs = 0;
  for (auto _ : State) {
    answered = 0;
    for (TNyKurimo* k : clients) k->SendPacket(1, 0, job, 0);
    Loop.runModal([&] { return answered >= kConnections; });
    jobs += kConnections;
  }
  if (bad) State.SkipWithError("a job was not echoed");
  State.counters["jobs_per_s"] = benchmark::Counter(static_cast<double>(jobs), benchmark::Counter::kIsRate);
  for (TNyKurimo* k : clients) TObject::Free(k);
}

void KurimoServerJobs1K(benchmark::State& State) {
  HeadlessLoop loop;
  SetMainEventLoop(&loop);
  SetTraceOutputHook([](const std::string&, int) {});
  loop.setIdleHook([] { ProcessAllKurimos(); });
  RegisterNyClasses({&TNyDocument::StaticClassInfo()});
  InitKurimoServers();
  auto* owner = new TNyObject(NyUnownedOwner);
  auto* server = new TNyKurimoServer(owner);
  server->Address = "127.0.0.1";
  TNyKurimoService* echo = server->AddService(owner, "echo", "", "");
  echo->Hooks.Handler = [](TNyKurimoConnection* C, std::uint32_t Id, bool, const std::string&, TNyDocument* Job) {
    C->SendPacket(Id, 0, Job->XmlString(), 0x02);
    return true;
  };
  server->SetListening(true);
  RunJobs(State, loop, server->Port());
  TObject::Free(owner);
  for (int i = 0; i < 10; ++i) loop.processPending();
  SetMainEventLoop(nullptr);
}
BENCHMARK(KurimoServerJobs1K)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

void SocatJobs1K(benchmark::State& State) {
  // A free port: bound and let go just before socat takes it.
  int port = 0;
  {
    TcpListener probe;
    port = probe.Start("127.0.0.1", 0, {});
  }
  const std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,fork,reuseaddr";
  const char* argv[] = {"socat", listen.c_str(), "PIPE", nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "socat", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    return State.SkipWithError("socat is not installed");
  HeadlessLoop loop;
  SetMainEventLoop(&loop);
  SetTraceOutputHook([](const std::string&, int) {});
  loop.setIdleHook([] { ProcessAllKurimos(); });
  // Wait until socat listens.
  for (int i = 0; i < 100; ++i) {
    TcpStream s;
    std::string error;
    if (s.Connect("127.0.0.1", port, 200, error)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  RunJobs(State, loop, port);
  for (int i = 0; i < 10; ++i) loop.processPending();
  SetMainEventLoop(nullptr);
  kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
}
BENCHMARK(SocatJobs1K)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

}  // namespace
