// What a hostile peer on a real socket costs the data-server client (the
// peer is bench/peers/kurimo_push.py on 127.0.0.1, a process of its own):
//   PushedKeepAlives/MB  the peer writes MB megabytes of keep-alive packets
//                        as fast as the connection takes them; the client
//                        reads them on the headless loop (the idle pass
//                        parses) until every packet has arrived
//   EndlessBinaryAnswer  a binary job (time-out 5000 ms) whose answer is 64
//                        KiB chunks without end, until the job fails
// Counters: peak_mb (VmHWM growth of this process; run without the
// sanitizers), seconds (wall time of the probe), and for the endless answer
// the megabytes collected before the job failed.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "comms/nyKurimoRequests.h"
#include "comms/nyKurimos.h"
#include "common/nyCommonTrace.h"
#include "documents/nyDocuments.h"
#include "platform/loop/HeadlessLoop.h"

extern char** environ;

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

// The peer process: its port, and its last line once it has ended.
class PushPeer {
 public:
  PushPeer(const std::string& Mode, long Arg) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const std::string script = std::string(NY_SOURCE_DIR) + "/bench/peers/kurimo_push.py";
    const std::string arg = std::to_string(Arg);
    const char* argv[] = {"python3", "-I", script.c_str(), Mode.c_str(), arg.c_str(), nullptr};
    if (posix_spawnp(&Pid_, "python3", &fa, nullptr, const_cast<char**>(argv), environ) != 0)
      throw std::runtime_error("cannot start the peer");
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    Out_ = fdopen(out[0], "r");
    Port_ = std::stoi(Line().substr(5));
  }
  // The peer ends once the client has gone.
  ~PushPeer() {
    int status;
    waitpid(Pid_, &status, 0);
    fclose(Out_);
  }
  int Port() const { return Port_; }
  std::string Line() {
    char buf[256];
    if (!fgets(buf, sizeof buf, Out_)) return {};
    std::string s = buf;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

 private:
  pid_t Pid_ = 0;
  FILE* Out_ = nullptr;
  int Port_ = 0;
};

double Since(std::chrono::steady_clock::time_point T) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - T).count();
}

void PushedKeepAlives(benchmark::State& State) {
  SetTraceOutputHook([](const std::string&, int) {});
  const long mb = static_cast<long>(State.range(0));
  double seconds = 0, peak = 0;
  for (auto _ : State) {
    HeadlessLoop loop;
    SetMainEventLoop(&loop);
    loop.setIdleHook([] { ProcessAllKurimos(); });
    PushPeer peer("push", mb);
    ResetPeak();
    const std::int64_t start = StatusKb("VmRSS");
    const auto started = std::chrono::steady_clock::now();
    auto* k = new TNyKurimo(NyUnownedOwner);
    k->SetAddress("127.0.0.1");
    k->SetPort(std::to_string(peer.Port()));
    k->SetActive(true);
    const std::uint32_t packets = static_cast<std::uint32_t>(((mb << 20) / 1048572) * (1048572 / 36));
    loop.addTimer(50, [] {});
    loop.runModal([&] { return k->RxBytes() >= packets; });
    seconds = Since(started);
    peak = static_cast<double>(StatusKb("VmHWM") - start) / 1024;
    if (k->RxBytes() != packets) State.SkipWithError("not every packet arrived");
    TObject::Free(k);
    SetMainEventLoop(nullptr);
  }
  State.counters["peak_mb"] = peak;
  State.counters["seconds"] = seconds;
  SetTraceOutputHook({});
}
BENCHMARK(PushedKeepAlives)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void EndlessBinaryAnswer(benchmark::State& State) {
  SetTraceOutputHook([](const std::string&, int) {});
  double seconds = 0, peak = 0, collected = 0;
  for (auto _ : State) {
    HeadlessLoop loop;
    SetMainEventLoop(&loop);
    loop.setIdleHook([] { ProcessAllKurimos(); });
    PushPeer peer("endless", 65536);
    ResetPeak();
    const std::int64_t start = StatusKb("VmRSS");
    const auto started = std::chrono::steady_clock::now();
    auto* k = new TNyKurimo(NyUnownedOwner);
    k->SetAddress("127.0.0.1");
    k->SetPort(std::to_string(peer.Port()));
    k->SetActive(true);
    auto* job = new TNyDocument(NyUnownedOwner);
    job->SetXmlString("<job _binary=\"1\" _select=\"file\"><path>x</path></job>");
    std::string data;
    const std::string error = KurimoRequestBinary(k, "Endless", "", job, 5000, data);
    seconds = Since(started);
    peak = static_cast<double>(StatusKb("VmHWM") - start) / 1024;
    if (error.empty()) State.SkipWithError("the job did not fail");
    collected = static_cast<double>(k->RxBytes()) / (1 << 20);
    State.SetLabel(error.substr(0, 80));
    TObject::Free(job);
    TObject::Free(k);
    SetMainEventLoop(nullptr);
  }
  State.counters["peak_mb"] = peak;
  State.counters["seconds"] = seconds;
  State.counters["received_mb"] = collected;
  SetTraceOutputHook({});
}
BENCHMARK(EndlessBinaryAnswer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
