// Jobs and requests as the program waits for them: on the Qt event loop,
// through the modal wait window (/Window) or, as a wait nested inside that
// window does, through the polling loop (/Polling). bench/comms_run.sh
// starts the peers and compares with curl:
//   ModalJobOnConnection1K  a synchronous 1 KB XML job through KurimoRequest
//                           on one connection (NY_BENCH_ECHO_PORT, an echo
//                           peer)
//   ModalJob1K              the same job through nyKurimoRequest2 without a
//                           login: a temporary connection each
//   ModalTcpRequest1K       nyNetTcpRequestStr of 1 KB to a server that
//                           answers 1 KB and closes (NY_BENCH_TCP_PORT)
//   ModalBinaryJob100MB     a binary job of 100 chunks of 1 MB, each
//                           acknowledged (NY_BENCH_BINARY_PORT)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/KurimoJobs.h"
#include "common/nyCommonQt.h"
#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "comms/nyKurimoRequests.h"
#include "comms/nyKurimos.h"
#include "comms/nyNets.h"
#include "desktop/frames/nyForms.h"
#include "desktop/shell/nyModalWait.h"
#include "documents/nyDocuments.h"
#include "platform/ui/QtApplication.h"
#include "platform/ui/QtLoop.h"
#include "platform/ui/QtUiServices.h"

namespace {

using namespace ny;

int EnvPort(const char* Name) {
  const char* v = std::getenv(Name);
  return v ? std::atoi(v) : 0;
}

// The program's waiting set-up on a Qt loop: the window's hook, or none.
struct Waiting {
  QtLoop Loop;
  explicit Waiting(bool Window) {
    SetMainEventLoop(&Loop);
    Loop.setIdleHook([] { ProcessAllKurimos(); });
    if (!Window) Hooks().ModalWaitHook = nullptr;
  }
  ~Waiting() {
    Hooks().ModalWaitHook = ShowModalWait;
    SetMainEventLoop(nullptr);
  }
};

void ModalJobOnConnection1K(benchmark::State& State) {
  const int port = EnvPort("NY_BENCH_ECHO_PORT");
  if (!port) return State.SkipWithError("NY_BENCH_ECHO_PORT is not set (bench/comms_run.sh sets it)");
  Waiting w(State.range(0) != 0);
  TNyKurimo* k = bench::ConnectKurimo(port);
  auto* req = new TNyDocument(NyUnownedOwner);
  auto* data = new TNyDocument(NyUnownedOwner);
  req->SetXmlString(bench::Job1K());
  req->DocAccessPath("job");
  for (auto _ : State) {
    std::string r = KurimoRequest(k, "Echo", "", req, data, 5000);
    if (!r.empty()) {
      State.SkipWithError(r.c_str());
      break;
    }
  }
  req->DocRelease();
  TObject::Free(req);
  TObject::Free(data);
  TObject::Free(k);
}
BENCHMARK(ModalJobOnConnection1K)->ArgName("Window")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

void ModalJob1K(benchmark::State& State) {
  const int port = EnvPort("NY_BENCH_ECHO_PORT");
  if (!port) return State.SkipWithError("NY_BENCH_ECHO_PORT is not set (bench/comms_run.sh sets it)");
  Waiting w(State.range(0) != 0);
  auto* req = new TNyDocument(NyUnownedOwner);
  auto* data = new TNyDocument(NyUnownedOwner);
  req->SetXmlString(bench::NoLoginJob1K(port));
  for (auto _ : State) {
    std::string r = nyKurimoRequest2("", "Echo", req, data, 5000);
    if (!r.empty()) {
      State.SkipWithError(r.c_str());
      break;
    }
  }
  TObject::Free(req);
  TObject::Free(data);
}
BENCHMARK(ModalJob1K)->ArgName("Window")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

void ModalTcpRequest1K(benchmark::State& State) {
  const int port = EnvPort("NY_BENCH_TCP_PORT");
  if (!port) return State.SkipWithError("NY_BENCH_TCP_PORT is not set (bench/comms_run.sh sets it)");
  Waiting w(State.range(0) != 0);
  const std::string request(1024, 'q');
  for (auto _ : State) {
    std::string value = request;
    std::string error = nyNetTcpRequestStr("bench", "127.0.0.1", std::to_string(port), 5000, value);
    if (!error.empty() || value.size() != request.size()) {
      State.SkipWithError(("request failed: " + error + " (" + std::to_string(value.size()) + " bytes)").c_str());
      break;
    }
  }
}
BENCHMARK(ModalTcpRequest1K)->ArgName("Window")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

void ModalBinaryJob100MB(benchmark::State& State) {
  const int port = EnvPort("NY_BENCH_BINARY_PORT");
  if (!port) return State.SkipWithError("NY_BENCH_BINARY_PORT is not set (bench/comms_run.sh sets it)");
  Waiting w(State.range(0) != 0);
  TNyKurimo* k = bench::ConnectKurimo(port);
  bench::RunBinaryJobs(State, k);
  TObject::Free(k);
}
BENCHMARK(ModalBinaryJob100MB)->ArgName("Window")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ny::QtApplication app(argv[0]);
  ny::InstallQtUiServices();
  ny::InitCommonWait();
  ny::nyInstallQtHooks();
  ny::InitForms();
  ny::InitDesktopAccessories();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ny::DoneDesktopAccessories();
  ny::DoneForms();
  ny::nyRemoveQtHooks();
  ny::DoneCommonWait();
  ny::RemoveQtUiServices();
  return 0;
}
