// The command server against a bare QLocalServer, side by side in one run:
// 10 000 commands, each on its own connection (a client thread connects,
// writes "OPEN 123\r\n", shuts its write side and reads the answer "1").
// The command server checks the peer's uid, bounds the size and answers
// once the handler has the command; the bare server answers "1" at once.
// The goal is at most 1.5 times the bare server's time.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "desktop/shell/nyDdeServers.h"
#include "platform/core/FileSystem.h"
#include "platform/ui/QtApplication.h"
#include "platform/ui/QtLoop.h"

namespace {

// One exchange; true when "1" came back.
bool Exchange(const std::string& Path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  Path.copy(a.sun_path, sizeof a.sun_path - 1);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    static const char kCommand[] = "OPEN 123\r\n";
    ::send(fd, kCommand, sizeof kCommand - 1, MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char c = 0;
    ok = ::recv(fd, &c, 1, 0) == 1 && c == '1';
  }
  ::close(fd);
  return ok;
}

// Runs N exchanges on a thread while the loop serves.
int RunClients(ny::QtLoop& Loop, const std::string& Path, int N) {
  std::atomic<int> answered{0};
  std::atomic<bool> done{false};
  std::thread t([&] {
    for (int i = 0; i < N; ++i)
      if (Exchange(Path)) ++answered;
    done = true;
    Loop.post([] {});  // wakes the loop to see it
  });
  Loop.runModal([&] { return done.load(); });
  t.join();
  return answered;
}

std::string gRuntime;

void BM_CommandServer(benchmark::State& State) {
  ny::QtLoop loop;
  int delivered = 0;
  ny::DdeServerInit("bench", [&](const std::string&) { ++delivered; });
  const std::string path = gRuntime + "/razorure/bench";
  const int n = static_cast<int>(State.range(0));
  for (auto _ : State) {
    if (RunClients(loop, path, n) != n) State.SkipWithError("an exchange failed");
  }
  ny::DdeServerDone();
  State.SetItemsProcessed(State.iterations() * n);
  benchmark::DoNotOptimize(delivered);
}
BENCHMARK(BM_CommandServer)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_BareLocalServer(benchmark::State& State) {
  ny::QtLoop loop;
  QLocalServer server;
  const std::string path = gRuntime + "/bare";
  QLocalServer::removeServer(QString::fromStdString(path));
  server.listen(QString::fromStdString(path));
  QObject::connect(&server, &QLocalServer::newConnection, [&] {
    while (QLocalSocket* s = server.nextPendingConnection()) {
      s->write("1", 1);
      s->flush();
      s->disconnectFromServer();
      QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    }
  });
  const int n = static_cast<int>(State.range(0));
  for (auto _ : State) {
    if (RunClients(loop, path, n) != n) State.SkipWithError("an exchange failed");
  }
  server.close();
  State.SetItemsProcessed(State.iterations() * n);
}
BENCHMARK(BM_BareLocalServer)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  gRuntime = ny::FsMakeUniqueDir("/tmp/ny-dde-bench-");
  setenv("XDG_RUNTIME_DIR", gRuntime.c_str(), 1);
  ny::QtApplication app(argv[0]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
