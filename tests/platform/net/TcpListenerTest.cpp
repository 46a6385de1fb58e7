// The TCP listener: events in order per client, writes queued from another
// thread, a close after the queued bytes, an abort, a stop with clients
// still connected (no event after it), a process out of descriptors, and
// the bound of unsent bytes (the listener's and a client's own).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/SocketsTcp.h"

namespace ny {
namespace {

struct Recorder {
  std::mutex M;
  std::condition_variable Cv;
  std::vector<std::string> Events;
  std::string Data;
  std::uint64_t Last = 0;
  TcpListener::Events Make() {
    TcpListener::Events e;
    e.OnConnect = [this](std::uint64_t C, const std::string& Address, int Port) {
      std::lock_guard g(M);
      Last = C;
      Events.push_back("connect " + Address + (Port > 0 ? " port" : " noport"));
      Cv.notify_all();
    };
    e.OnData = [this](std::uint64_t, std::string B) {
      std::lock_guard g(M);
      Data += B;
      Cv.notify_all();
    };
    e.OnClose = [this](std::uint64_t, const std::string& Error) {
      std::lock_guard g(M);
      Events.push_back("close" + (Error.empty() ? std::string() : " " + Error));
      Cv.notify_all();
    };
    return e;
  }
  template <class P>
  bool WaitFor(P Pred) {
    std::unique_lock g(M);
    return Cv.wait_for(g, std::chrono::seconds(5), Pred);
  }
};

// Reads from the client stream until N bytes came or the peer closed.
std::string ReadN(TcpStream& S, std::size_t N, bool& Closed) {
  std::string out, error;
  Closed = false;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (out.size() < N && std::chrono::steady_clock::now() < until) {
    if (S.Wait(false, 50) & TcpStream::wrReadable) {
      if (!S.ReadAvailable(out, error)) {
        Closed = true;
        break;
      }
    }
  }
  return out;
}

TEST(TcpListener, MovesBytesBothWaysAndClosesAfterTheQueuedBytes) {
  Recorder r;
  TcpListener l;
  const int port = l.Start("127.0.0.1", 0, r.Make());
  ASSERT_GT(port, 0);
  EXPECT_TRUE(l.Listening());
  EXPECT_EQ(l.Port(), port);
  TcpStream s;
  std::string error;
  ASSERT_TRUE(s.Connect("127.0.0.1", port, 2000, error)) << error;
  ASSERT_TRUE(r.WaitFor([&] { return r.Last != 0; }));
  EXPECT_EQ(r.Events[0], "connect 127.0.0.1 port");
  EXPECT_EQ(l.Clients(), 1);
  ASSERT_EQ(s.WriteSome("hello", error), 5);
  ASSERT_TRUE(r.WaitFor([&] { return r.Data == "hello"; }));

  // Written from another thread, then closed after the queued bytes.
  const std::string big(300000, 'b');
  std::thread([&] {
    l.Send(r.Last, "abc");
    l.Send(r.Last, big);
    l.Close(r.Last);
    l.Send(r.Last, "late");  // after the close: dropped
  }).join();
  bool closed = false;
  std::string got = ReadN(s, 3 + big.size() + 1, closed);
  EXPECT_EQ(got.size(), 3 + big.size());
  EXPECT_TRUE(got == "abc" + big);
  EXPECT_TRUE(closed);
  ASSERT_TRUE(r.WaitFor([&] { return r.Events.size() == 2; }));
  EXPECT_EQ(r.Events[1], "close");
  EXPECT_EQ(l.Clients(), 0);
  l.Send(12345, "nobody");  // an unknown client: nothing
  l.Stop();
  EXPECT_FALSE(l.Listening());
  EXPECT_EQ(l.Port(), 0);
}

TEST(TcpStream, ALargeBlockIsReadWholeAndInOrderAndNoReadTakesMoreThanAsked) {
  Recorder r;
  TcpListener l;
  const int port = l.Start("127.0.0.1", 0, r.Make());
  ASSERT_GT(port, 0);
  TcpStream s;
  std::string error;
  ASSERT_TRUE(s.Connect("127.0.0.1", port, 2000, error)) << error;
  ASSERT_TRUE(r.WaitFor([&] { return r.Last != 0; }));
  std::string big(3 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i % 251);
  l.Send(r.Last, big);
  l.Close(r.Last);
  // Let the system gather what it takes before the first read.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  constexpr std::size_t kMost = (1 << 20) + 7;
  std::string got;
  bool open = true;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (open && std::chrono::steady_clock::now() < until) {
    if (!(s.Wait(false, 50) & TcpStream::wrReadable)) continue;
    const std::size_t before = got.size();
    open = s.ReadAvailable(got, error, kMost);
    ASSERT_LE(got.size() - before, kMost);
  }
  EXPECT_FALSE(open);
  EXPECT_EQ(error, "");
  ASSERT_EQ(got.size(), big.size());
  EXPECT_TRUE(got == big);
  l.Stop();
}

TEST(TcpListener, PeerCloseAbortAndStopWithClients) {
  Recorder r;
  TcpListener l;
  const int port = l.Start("127.0.0.1", 0, r.Make());
  std::string error;
  {
    TcpStream a;
    ASSERT_TRUE(a.Connect("127.0.0.1", port, 2000, error));
    ASSERT_TRUE(r.WaitFor([&] { return r.Events.size() == 1; }));
  }  // the client goes
  ASSERT_TRUE(r.WaitFor([&] { return r.Events.size() == 2; }));
  EXPECT_EQ(r.Events[1], "close");

  TcpStream b;
  ASSERT_TRUE(b.Connect("127.0.0.1", port, 2000, error));
  ASSERT_TRUE(r.WaitFor([&] { return r.Events.size() == 3; }));
  l.Close(r.Last, true);
  bool closed = false;
  ReadN(b, 1, closed);
  EXPECT_TRUE(closed);
  ASSERT_TRUE(r.WaitFor([&] { return r.Events.size() == 4; }));

  TcpStream c, d;
  ASSERT_TRUE(c.Connect("127.0.0.1", port, 2000, error));
  ASSERT_TRUE(d.Connect("127.0.0.1", port, 2000, error));
  ASSERT_TRUE(r.WaitFor([&] { return r.Events.size() == 6; }));
  l.Stop();  // the clients are closed, and no close event follows
  EXPECT_EQ(r.Events.size(), 6u);
  ReadN(c, 1, closed);
  EXPECT_TRUE(closed);
  // The port can be taken again.
  EXPECT_EQ(l.Start("127.0.0.1", port, r.Make()), port);
  EXPECT_THROW(TcpListener().Start("127.0.0.1", port, {}), ETcpListenerError);
  EXPECT_THROW(TcpListener().Start("127.0.0.1", 70000, {}), ETcpListenerError);
}

TEST(TcpListener, OutOfDescriptorsAcceptingPausesAndTheClientsInAreServed) {
  Recorder r;
  TcpListener l;
  const int port = l.Start("127.0.0.1", 0, r.Make());
  TcpStream in;
  std::string error;
  ASSERT_TRUE(in.Connect("127.0.0.1", port, 2000, error)) << error;
  ASSERT_TRUE(r.WaitFor([&] { return r.Events.size() == 1; }));
  const std::uint64_t first = r.Last;
  // Twenty sockets made now and connected once the process has no
  // descriptor left: the kernel takes them, the listener cannot.
  std::vector<int> waiting;
  for (int i = 0; i < 20; ++i) waiting.push_back(::socket(AF_INET, SOCK_STREAM, 0));
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit none = saved;
  none.rlim_cur = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) (void)e, ++none.rlim_cur;
  // The iterator's own descriptor is closed again.
  --none.rlim_cur;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int s : waiting) EXPECT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // A second out of descriptors: the accept loop pauses instead of
  // spinning, and the client already in is served.
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  ASSERT_GT(in.WriteSome("ping", error), 0);
  EXPECT_TRUE(r.WaitFor([&] { return r.Data == "ping"; }));
  l.Send(first, "pong");
  bool closed = false;
  EXPECT_EQ(ReadN(in, 4, closed), "pong");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  getrusage(RUSAGE_SELF, &after);
  const std::uint64_t pauses = l.AcceptPauses();
  setrlimit(RLIMIT_NOFILE, &saved);
  auto ms = [](const rusage& R) {
    return (R.ru_utime.tv_sec + R.ru_stime.tv_sec) * 1000 + (R.ru_utime.tv_usec + R.ru_stime.tv_usec) / 1000;
  };
  EXPECT_GT(pauses, 0u);
  EXPECT_LT(ms(after) - ms(before), 500) << "CPU time in a second out of descriptors";
  // Descriptors again: the waiting clients get in.
  EXPECT_TRUE(r.WaitFor([&] { return r.Events.size() == 21; })) << r.Events.size();
  for (int s : waiting) ::close(s);
  l.Stop();
}

// A listener with a bound on unsent bytes and one client connected to it
// over a socket with a small receive buffer; counts how often the listener
// told that the client is back within its bound.
struct BoundedClient {
  std::mutex M;
  std::condition_variable Cv;
  int Drained = 0;
  std::uint64_t Id = 0;
  int Fd = -1;
  TcpListener L;
  // Starts the listener and connects; false when either failed.
  bool Open(std::size_t MaxUnsent, int ReceiveBuffer) {
    L.SetMaxUnsent(MaxUnsent);
    TcpListener::Events e;
    e.OnConnect = [this](std::uint64_t C, const std::string&, int) {
      std::lock_guard g(M);
      Id = C;
      Cv.notify_all();
    };
    e.OnDrained = [this](std::uint64_t) {
      std::lock_guard g(M);
      ++Drained;
      Cv.notify_all();
    };
    const int port = L.Start("127.0.0.1", 0, e);
    Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (port <= 0 || Fd < 0) return false;
    ::setsockopt(Fd, SOL_SOCKET, SO_RCVBUF, &ReceiveBuffer, sizeof ReceiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    std::unique_lock g(M);
    return Cv.wait_for(g, std::chrono::seconds(30), [&] { return Id != 0; });
  }
  int DrainedNow() {
    std::lock_guard g(M);
    return Drained;
  }
  // Whether the listener tells that the client is back within its bound,
  // after it had told Before times. The socket takes the backlog at the
  // kernel's pace (seconds when other programs hold much socket memory), so
  // the wait is first for the backlog to be back within; from then on the
  // telling is due at once.
  bool ToldAfter(int Before) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::unique_lock g(M);
    while (Drained == Before && std::chrono::steady_clock::now() < end) {
      g.unlock();
      const bool within = !L.BacklogOf(Id).Held;
      g.lock();
      if (within) break;
      Cv.wait_for(g, std::chrono::milliseconds(10), [&] { return Drained != Before; });
    }
    return Cv.wait_for(g, std::chrono::seconds(5), [&] { return Drained != Before; });
  }
  ~BoundedClient() {
    if (Fd >= 0) ::close(Fd);
    L.Stop();
  }
};

// The owner's sends (any thread) race with the socket taking the bytes on
// the listener's thread: whoever saw a client over the bound is told
// (OnDrained) once it is back within, whichever thread counted first. The
// peer reads all the time; the owner sends small answers and, each time it
// sees the client held, waits to be told. Bounded: 2000 times held, at most
// 1,000,000 sends.
TEST(TcpListener, AClientSeenOverTheBoundIsAlwaysToldWhenItIsBackWithin) {
  BoundedClient c;
  ASSERT_TRUE(c.Open(64 * 1024, 8 * 1024));
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    char buf[4096];
    while (!stop)
      if (::recv(c.Fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) std::this_thread::yield();
  });
  int held = 0;
  bool told = true;
  for (int i = 0; i < 1000000 && held < 2000 && told; ++i) {
    const int before = c.DrainedNow();
    c.L.Send(c.Id, std::string(512, 'x'));
    if (!c.L.BacklogOf(c.Id).Held) continue;
    ++held;
    // The peer reads on: being told takes microseconds; on the fault's
    // side nothing ever comes.
    told = c.ToldAfter(before);
  }
  stop = true;
  reader.join();
  EXPECT_TRUE(told) << "held " << held << " times; the last time the client came back within the bound untold ("
                    << c.L.BacklogOf(c.Id).Unsent << " bytes unsent)";
  EXPECT_GT(held, 0);
}

// A client's own bound holds in place of the listener's: a client that
// reads nothing is held at its small bound, and raising the bound tells the
// owner at once that it is back within it (it is read again).
TEST(TcpListener, AClientsOwnBoundHoldsItAndRaisingItLetsItGo) {
  BoundedClient c;
  ASSERT_TRUE(c.Open(std::size_t{64} << 20, 4 * 1024));
  c.L.SetClientMaxUnsent(c.Id, 4096);
  // Until the socket takes no more and the backlog passes the client's bound.
  for (int i = 0; i < 200000 && !c.L.BacklogOf(c.Id).Held; ++i) {
    c.L.Send(c.Id, std::string(512, 'x'));
    if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(c.L.BacklogOf(c.Id).Held);
  const int before = c.DrainedNow();
  c.L.SetClientMaxUnsent(c.Id, 0);
  EXPECT_FALSE(c.L.BacklogOf(c.Id).Held);
  EXPECT_TRUE(c.ToldAfter(before));
}

}  // namespace
}  // namespace ny
