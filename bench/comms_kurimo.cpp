// The data-server channel against plain peers (bench/comms_run.sh starts them
// and compares with curl against nginx):
//   KurimoRoundTrip1K    a 1 KB packet sent to `socat ... PIPE` and its echo
//                        dispatched to the request's own handler, through
//                        the main loop's idle pass (NY_BENCH_ECHO_PORT)
//   KurimoQueueToSocket  from SendPacket on the main thread until the bytes
//                        are readable at the peer (a socket of this program)
//   KurimoReceive100MB   100 packets of 1 MB served by socat from a file,
//                        each dispatched to its handler (NY_BENCH_STREAM_PORT)
//   KurimoTlsRoundTrip1K the 1 KB round trip over TLS with a client
//                        certificate, against `socat OPENSSL-LISTEN:...,verify=1
//                        PIPE` (NY_BENCH_TLS_ECHO_PORT; the certificate texts
//                        at NY_BENCH_TLS_CERTS + ".root.pem" ...)
//   KurimoTlsConnect     connect and handshake with the client certificate
//                        (NY_BENCH_TLS_CONNECT_PORT, else the echo peer)
//   HttpsGet1K           HttpGet of 1 KB over https, a new connection each
//                        (NY_BENCH_HTTPS_URL; SSL_CERT_FILE names the root)
//   KurimoJob1K          sequential synchronous 1 KB XML jobs through
//                        nyKurimoRequest2 without a login (a temporary
//                        connection each) against the echo peer
//   KurimoJobOnConnection1K  the same jobs through KurimoRequest on one
//                        connection, as a login's jobs go
//   KurimoBinaryJob100MB a binary job answered by 100 chunks of 1 MB, each
//                        acknowledged before the next comes (bench/peers/
//                        kurimo_peer binary, NY_BENCH_BINARY_PORT)
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "bench/KurimoJobs.h"
#include "comms/nyKurimoRequests.h"
#include "comms/nyKurimos.h"
#include "documents/nyDocuments.h"
#include "common/nyHooks.h"
#include "platform/loop/HeadlessLoop.h"
#include "platform/net/HttpClient.h"

namespace {

using namespace ny;

struct Session {
  HeadlessLoop Loop;
  TNyKurimo* K = nullptr;
  // A negative Port: TLS with the certificate texts at CertBase.
  explicit Session(int Port, const std::string& CertBase = {}) {
    SetMainEventLoop(&Loop);
    Loop.setIdleHook([] { ProcessAllKurimos(); });
    K = new TNyKurimo(NyUnownedOwner);
    K->SetAddress("127.0.0.1");
    K->SetPort(std::to_string(Port));
    if (!CertBase.empty()) K->SetCertPath(CertBase + ".pem");
    K->SetActive(true);
  }
  ~Session() {
    TObject::Free(K);
    SetMainEventLoop(nullptr);
  }
};

int EnvPort(const char* Name) {
  const char* v = std::getenv(Name);
  return v ? std::atoi(v) : 0;
}

void KurimoRoundTrip1K(benchmark::State& State) {
  int port = EnvPort("NY_BENCH_ECHO_PORT");
  if (!port) return State.SkipWithError("NY_BENCH_ECHO_PORT is not set (bench/comms_run.sh sets it)");
  Session s(port);
  std::string data(1024, 'q');
  bool got = false;
  int id = s.K->NewId();
  new TNyKurimoHandler(
      s.K, id, [&](TObject*, int, bool, bool, const std::string& R, const std::string&) { got = R.size() == 1024; }, -1);
  for (auto _ : State) {
    got = false;
    s.K->SendPacket(static_cast<std::uint32_t>(id), 0, data, 0);
    s.Loop.runModal([&] { return got; });
  }
}
BENCHMARK(KurimoRoundTrip1K)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void KurimoQueueToSocket(benchmark::State& State) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  listen(listener, 1);
  Session s(ntohs(a.sin_port));
  int peer = accept(listener, nullptr, nullptr);
  std::string data(1024, 'q');
  char buf[4096];
  double worst = 0;
  for (auto _ : State) {
    auto t0 = std::chrono::steady_clock::now();
    s.K->SendPacket(1, 0, data, 0);
    std::size_t want = 36 + data.size(), got = 0;
    while (got < want) {
      ssize_t n = recv(peer, buf, sizeof buf, 0);
      if (n <= 0) return State.SkipWithError("the peer lost the connection");
      got += static_cast<std::size_t>(n);
    }
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    State.SetIterationTime(us / 1e6);
    if (us > worst) worst = us;
    s.Loop.processPending();  // the write statuses
  }
  State.counters["worst_us"] = worst;
  close(peer);
  close(listener);
}
BENCHMARK(KurimoQueueToSocket)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void KurimoReceive100MB(benchmark::State& State) {
  int port = EnvPort("NY_BENCH_STREAM_PORT");
  if (!port) return State.SkipWithError("NY_BENCH_STREAM_PORT is not set (bench/comms_run.sh sets it)");
  std::int64_t bytes = 0;
  for (auto _ : State) {
    Session s(port);
    int packets = 0;
    new TNyKurimoHandler(
        s.K, 1,
        [&](TObject*, int, bool, bool, const std::string& R, const std::string&) {
          ++packets;
          bytes += static_cast<std::int64_t>(R.size());
        },
        -1);
    s.Loop.runModal([&] { return packets == 100; });
  }
  State.SetBytesProcessed(bytes);
}
BENCHMARK(KurimoReceive100MB)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// The certificate texts from disk, as the document reader would give them.
bool TlsSetUp(benchmark::State& State, int& Port, std::string& Base) {
  Port = EnvPort("NY_BENCH_TLS_ECHO_PORT");
  const char* base = std::getenv("NY_BENCH_TLS_CERTS");
  if (!Port || !base) {
    State.SkipWithError("NY_BENCH_TLS_ECHO_PORT or NY_BENCH_TLS_CERTS is not set (bench/comms_run.sh sets them)");
    return false;
  }
  Base = base;
  SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL([](const std::string& URL, bool) {
            std::ifstream f(URL, std::ios::binary);
            std::ostringstream text;
            text << f.rdbuf();
            return text.str();
          }));
  return true;
}

void KurimoTlsRoundTrip1K(benchmark::State& State) {
  int port;
  std::string base;
  if (!TlsSetUp(State, port, base)) return;
  Session s(-port, base);
  std::string data(1024, 'q');
  bool got = false;
  int id = s.K->NewId();
  new TNyKurimoHandler(
      s.K, id, [&](TObject*, int, bool, bool, const std::string& R, const std::string&) { got = R.size() == 1024; }, -1);
  for (auto _ : State) {
    got = false;
    s.K->SendPacket(static_cast<std::uint32_t>(id), 0, data, 0);
    s.Loop.runModal([&] { return got; });
  }
}
BENCHMARK(KurimoTlsRoundTrip1K)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void KurimoTlsConnect(benchmark::State& State) {
  int port;
  std::string base;
  if (!TlsSetUp(State, port, base)) return;
  // The handshake with nginx, which curl's time is taken against too.
  if (int other = EnvPort("NY_BENCH_TLS_CONNECT_PORT")) port = other;
  for (auto _ : State) {
    auto t0 = std::chrono::steady_clock::now();
    auto s = std::make_unique<Session>(-port, base);
    State.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!s->K->Connected()) return State.SkipWithError("not connected");
  }
}
BENCHMARK(KurimoTlsConnect)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void HttpsGet1K(benchmark::State& State) {
  const char* url = std::getenv("NY_BENCH_HTTPS_URL");
  if (!url) return State.SkipWithError("NY_BENCH_HTTPS_URL is not set (bench/comms_run.sh sets it)");
  for (auto _ : State)
    if (HttpGet(url).size() != 1024) return State.SkipWithError("not 1 KB");
}
BENCHMARK(HttpsGet1K)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void KurimoJob1K(benchmark::State& State) {
  int port = EnvPort("NY_BENCH_ECHO_PORT");
  if (!port) return State.SkipWithError("NY_BENCH_ECHO_PORT is not set (bench/comms_run.sh sets it)");
  HeadlessLoop loop;
  SetMainEventLoop(&loop);
  auto* req = new TNyDocument(NyUnownedOwner);
  auto* data = new TNyDocument(NyUnownedOwner);
  req->SetXmlString(bench::NoLoginJob1K(port));
  for (auto _ : State) {
    std::string r = nyKurimoRequest2("", "Echo", req, data, 5000);
    if (!r.empty()) return State.SkipWithError(r.c_str());
  }
  TObject::Free(req);
  TObject::Free(data);
  SetMainEventLoop(nullptr);
}
BENCHMARK(KurimoJob1K)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

void KurimoJobOnConnection1K(benchmark::State& State) {
  int port = EnvPort("NY_BENCH_ECHO_PORT");
  if (!port) return State.SkipWithError("NY_BENCH_ECHO_PORT is not set (bench/comms_run.sh sets it)");
  Session s(port);
  auto* req = new TNyDocument(NyUnownedOwner);
  auto* data = new TNyDocument(NyUnownedOwner);
  req->SetXmlString(bench::Job1K());
  req->DocAccessPath("job");
  for (auto _ : State) {
    std::string r = KurimoRequest(s.K, "Echo", "", req, data, 5000);
    if (!r.empty()) return State.SkipWithError(r.c_str());
  }
  req->DocRelease();
  TObject::Free(req);
  TObject::Free(data);
}
BENCHMARK(KurimoJobOnConnection1K)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

void KurimoBinaryJob100MB(benchmark::State& State) {
  int port = EnvPort("NY_BENCH_BINARY_PORT");
  if (!port) return State.SkipWithError("NY_BENCH_BINARY_PORT is not set (bench/comms_run.sh sets it)");
  Session s(port);
  bench::RunBinaryJobs(State, s.K);
}
BENCHMARK(KurimoBinaryJob100MB)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace
