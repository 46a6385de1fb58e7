// The messaging object against plain peers (bench/comms_net_run.sh starts
// them and measures socat beside it):
//   NetUdpReceive100K   100 000 datagrams of 1 KB from one Python sender
//                       (NY_BENCH_NET_PEER: the peer script) into an
//                       nmUdpReceiver with a native handler; counters: the
//                       datagrams handled per second of the sender's run and
//                       the drops
//   NetTcpRequest1K     nyNetTcpRequestStr of 1 KB to a Python server that
//                       answers 1 KB and closes (NY_BENCH_TCP_PORT)
//   PlainTcpRequest1K   the anchor: the same exchange with plain blocking
//                       sockets in this process (connect, send 1 KB, read
//                       the answer up to the server's close), so that both
//                       sides are timed per request in one long-lived
//                       process and no process start is counted
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "comms/nyNets.h"
#include "common/nyCommonWait.h"
#include "platform/loop/HeadlessLoop.h"

extern char** environ;

namespace {

using namespace ny;
using Clock = std::chrono::steady_clock;

constexpr int kDatagrams = 100000;
constexpr int kSize = 1024;

int EnvPort(const char* Name) {
  const char* v = std::getenv(Name);
  return v ? std::atoi(v) : 0;
}

void NetUdpReceive100K(benchmark::State& State) {
  const char* peer = std::getenv("NY_BENCH_NET_PEER");
  if (!peer) return State.SkipWithError("NY_BENCH_NET_PEER is not set (bench/comms_net_run.sh sets it)");
  HeadlessLoop loop;
  SetMainEventLoop(&loop);
  double rate = 0, drops = 0;
  for (auto _ : State) {
    long handled = 0;
    auto* n = new TNyNet(NyUnownedOwner);
    n->OnNativeEvent = [&handled](TNyNet& N) { handled += N.GetPacketEvent() == TNyNetEvent::neRxData; };
    n->SetPort("0");
    n->SetMode(TNyNetMode::nmUdpReceiver);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return State.SkipWithError("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const std::string port = std::to_string(n->TransportPort()), size = std::to_string(kSize),
                      count = std::to_string(kDatagrams);
    const char* argv[] = {"/usr/bin/python3", "-I",        peer,          "udp-flood",
                          "127.0.0.1",        port.c_str(), size.c_str(), count.c_str(), nullptr};
    pid_t pid;
    posix_spawn(&pid, argv[0], &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    std::string said;
    auto start = Clock::now(), last = start;
    bool senderDone = false;
    long before = 0;
    for (;;) {
      loop.processPending();
      if (handled != before) {
        before = handled;
        last = Clock::now();
      }
      if (!senderDone) {
        pollfd p{out[0], POLLIN, 0};
        while (poll(&p, 1, 0) > 0) {
          char buf[256];
          ssize_t r = read(out[0], buf, sizeof buf);
          if (r <= 0) {
            senderDone = true;
            break;
          }
          said.append(buf, static_cast<std::size_t>(r));
        }
      }
      if (senderDone && Clock::now() - last > std::chrono::milliseconds(300)) break;
      if (Clock::now() - start > std::chrono::seconds(60)) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    close(out[0]);
    int status;
    waitpid(pid, &status, 0);
    // "sent COUNT SECONDS": the sender's own time bounds the rate.
    std::istringstream words(said);
    std::string w;
    long sent = 0;
    double seconds = 0;
    words >> w >> sent >> seconds;
    double took = std::chrono::duration<double>(last - start).count();
    if (seconds > took) took = seconds;
    State.SetIterationTime(took);
    rate = handled / took;
    drops = static_cast<double>(kDatagrams - handled);
    TObject::Free(n);
  }
  State.counters["datagrams_per_s"] = rate;
  State.counters["drops"] = drops;
  SetMainEventLoop(nullptr);
}
BENCHMARK(NetUdpReceive100K)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void NetTcpRequest1K(benchmark::State& State) {
  const int port = EnvPort("NY_BENCH_TCP_PORT");
  if (!port) return State.SkipWithError("NY_BENCH_TCP_PORT is not set (bench/comms_net_run.sh sets it)");
  HeadlessLoop loop;
  SetMainEventLoop(&loop);
  InitCommonWait();
  const std::string request(kSize, 'q');
  for (auto _ : State) {
    std::string value = request;
    std::string error = nyNetTcpRequestStr("bench", "127.0.0.1", std::to_string(port), 5000, value);
    if (!error.empty() || value.size() != static_cast<std::size_t>(kSize)) {
      State.SkipWithError(("request failed: " + error + " (" + std::to_string(value.size()) + " bytes)").c_str());
      break;
    }
  }
  DoneCommonWait();
  SetMainEventLoop(nullptr);
}
BENCHMARK(NetTcpRequest1K)->Unit(benchmark::kMicrosecond);

// One request of the anchor: the answer's size, or -1 when the exchange
// failed (the reason in Error).
long PlainTcpRequest(const sockaddr_in& Peer, const std::string& Request, std::string& Error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Error = "socket";
    return -1;
  }
  const timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  long got = -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&Peer), sizeof Peer) != 0) {
    Error = "connect";
  } else {
    std::size_t sent = 0;
    while (sent < Request.size()) {
      const ssize_t n = ::send(fd, Request.data() + sent, Request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    if (sent < Request.size()) {
      Error = "send";
    } else {
      char buf[4096];
      got = 0;
      for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0) break;
        if (n < 0) {
          Error = "receive";
          got = -1;
          break;
        }
        got += n;
      }
    }
  }
  ::close(fd);
  return got;
}

void PlainTcpRequest1K(benchmark::State& State) {
  const int port = EnvPort("NY_BENCH_TCP_PORT");
  if (!port) return State.SkipWithError("NY_BENCH_TCP_PORT is not set (bench/comms_net_run.sh sets it)");
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<std::uint16_t>(port));
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request(kSize, 'q');
  for (auto _ : State) {
    std::string error;
    const long got = PlainTcpRequest(peer, request, error);
    if (got != kSize) {
      State.SkipWithError(("request failed: " + (error.empty() ? "short answer" : error) + " (" +
                           std::to_string(got) + " bytes)")
                              .c_str());
      break;
    }
  }
}
BENCHMARK(PlainTcpRequest1K)->Unit(benchmark::kMicrosecond);

}  // namespace
