// UDP sockets and listeners on 127.0.0.1, multicast in a network namespace
// the test makes, and the error numbers behind system messages.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/net/SocketsUdp.h"
#include "tests/support/NetNamespace.h"

namespace ny {
namespace {

using Ms = std::chrono::milliseconds;

// One datagram as the listener delivers it: the payload, the sender's address and the sender's
// port.
struct Got {
  std::string Data, From;
  int Port;
};

// Collects what a listener hands on.
struct Collector {
  // Guards Items. The handler runs on the listener's side while the test polls Size.
  std::mutex M;
  std::vector<Got> Items;
  UdpListener::Handler Handler() {
    return [this](std::string&& D, const std::string& F, int P) {
      std::lock_guard g(M);
      Items.push_back({std::move(D), F, P});
    };
  }
  std::size_t Size() {
    std::lock_guard g(M);
    return Items.size();
  }
  // Polls once per millisecond until at least N datagrams have arrived. Returns false once LimitMs
  // has passed.
  bool WaitFor(std::size_t N, int LimitMs = 5000) {
    auto until = std::chrono::steady_clock::now() + Ms(LimitMs);
    while (Size() < N)
      if (std::chrono::steady_clock::now() > until) return false;
      else std::this_thread::sleep_for(Ms(1));
    return true;
  }
};

TEST(SocketsUdp, DatagramsKeepTheirBytesAndSender) {
  auto r = std::make_unique<UdpSocket>();
  std::string e;
  // Port 0 lets the system pick a free port, which LocalPort then reports.
  ASSERT_TRUE(r->OpenReceiver(0, false, "", "", e)) << e;
  const int port = r->LocalPort();
  ASSERT_GT(port, 0);
  Collector c;
  UdpListener l(std::move(r), c.Handler());
  EXPECT_EQ(l.LocalPort(), port);
  UdpSocket s;
  ASSERT_TRUE(s.OpenSender(e)) << e;
  // The payloads cover an embedded NUL and 0xFF, an empty datagram and a 60000-byte one. Each must
  // arrive byte for byte.
  const std::string payloads[] = {std::string("a\0b\xff", 4), "", std::string(60000, 'x')};
  for (const auto& p : payloads) ASSERT_TRUE(s.SendTo(p, "127.0.0.1", port, e)) << e;
  // The host may also be given as a name to resolve.
  ASSERT_TRUE(s.SendTo("by name", "localhost", port, e)) << e;
  ASSERT_TRUE(c.WaitFor(4));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c.Items[i].Data, payloads[i]);
  EXPECT_EQ(c.Items[3].Data, "by name");
  EXPECT_EQ(c.Items[0].From, "127.0.0.1");
  // The reported sender port matches the sending socket's own local port.
  EXPECT_EQ(c.Items[0].Port, s.LocalPort());
  l.Stop();
  l.Stop();  // harmless twice
  // Nothing reaches the handler after Stop.
  s.SendTo("late", "127.0.0.1", port, e);
  // The sleep gives a late datagram time to reach the handler if Stop had let it through.
  std::this_thread::sleep_for(Ms(50));
  EXPECT_EQ(c.Size(), 4u);
}

TEST(SocketsUdp, WaitWakesAndTimesOut) {
  UdpSocket r;
  std::string e;
  ASSERT_TRUE(r.OpenReceiver(0, false, "", "", e)) << e;
  auto start = std::chrono::steady_clock::now();
  // With nothing to read, Wait returns 0 once its timeout passes. The 45 ms bound allows for timer
  // slack.
  EXPECT_EQ(r.Wait(50), 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, Ms(45));
  std::thread t([&] {
    std::this_thread::sleep_for(Ms(20));
    r.Wake();
  });
  // Wake from another thread ends the wait early with wrWoken.
  EXPECT_EQ(r.Wait(5000), unsigned(UdpSocket::wrWoken));
  t.join();
  std::string d, f;
  int p;
  // A wake delivers no datagram, so Receive finds nothing.
  EXPECT_FALSE(r.Receive(d, f, p));
}

TEST(SocketsUdp, ErrorsCarryTheSystemsNumber) {
  UdpSocket a, b;
  std::string e;
  ASSERT_TRUE(a.OpenReceiver(0, false, "", "", e));
  // Binding a port already in use fails. The error code is EADDRINUSE, the message is its strerror
  // text, and the socket is left closed.
  EXPECT_FALSE(b.OpenReceiver(a.LocalPort(), false, "", "", e));
  EXPECT_EQ(b.ErrorCode(), EADDRINUSE);
  EXPECT_EQ(e, std::strerror(EADDRINUSE));
  EXPECT_FALSE(b.IsOpen());
  EXPECT_FALSE(b.OpenReceiver(0, false, "127.0.0.1", "", e));  // not a group
  // 70000 is above the largest port number, 65535.
  EXPECT_FALSE(b.OpenReceiver(70000, false, "", "", e));
  UdpSocket s;
  EXPECT_FALSE(s.SendTo("x", "127.0.0.1", 9, e));  // not open
  EXPECT_EQ(s.ErrorCode(), ENOTCONN);
  ASSERT_TRUE(s.OpenSender(e));
  // Port 0 and a name in the .invalid domain, which never resolves, both fail.
  EXPECT_FALSE(s.SendTo("x", "127.0.0.1", 0, e));
  EXPECT_FALSE(s.SendTo("x", "no-such-host.invalid", 9, e));
  // Maps strerror text back to its errno value. Resolver text and the empty string map to 0.
  EXPECT_EQ(SysErrorCodeOfMessage("Connection refused"), ECONNREFUSED);
  EXPECT_EQ(SysErrorCodeOfMessage("Connection timed out"), ETIMEDOUT);
  EXPECT_EQ(SysErrorCodeOfMessage("Host not found (authoritative)"), 0);
  EXPECT_EQ(SysErrorCodeOfMessage(""), 0);
}

TEST(SocketsUdp, MulticastReachesEveryMemberOfTheGroup) {
  // Namespaces keep the multicast traffic off the host's real network; the test is skipped where
  // they cannot be made.
  if (auto why = test::NetNamespaces::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  test::NetNamespaces ns("ud", 1);
  ns.Enter(0);
  std::string e;
  Collector c1, c2;
  auto r1 = std::make_unique<UdpSocket>();
  auto r2 = std::make_unique<UdpSocket>();
  ASSERT_TRUE(r1->OpenReceiver(4321, true, "230.0.0.1", "", e)) << e;
  ASSERT_TRUE(r2->OpenReceiver(4321, true, "230.0.0.1", "", e)) << e;
  UdpListener l1(std::move(r1), c1.Handler()), l2(std::move(r2), c2.Handler());
  UdpSocket s;
  ASSERT_TRUE(s.OpenSender(e));
  ASSERT_TRUE(s.SetMulticast(7, true, "127.0.0.1", e)) << e;
  ASSERT_TRUE(s.SendTo("hello group", "230.0.0.1", 4321, e)) << e;
  ASSERT_TRUE(c1.WaitFor(1));
  ASSERT_TRUE(c2.WaitFor(1));
  EXPECT_EQ(c1.Items[0].Data, "hello group");
  l1.Stop();
  l2.Stop();
}

}  // namespace
}  // namespace ny
