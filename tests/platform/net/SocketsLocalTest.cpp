// Local stream sockets against a listening socket the test makes itself:
// nothing to connect to, the peer's user, a whole exchange with the peer's
// end of writing, and a full queue refusing a non-blocking caller at once.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/core/FileSystem.h"
#include "platform/net/SocketsLocal.h"
#include "tests/support/TestFiles.h"

namespace ny {
namespace {

class LocalSockets : public ::testing::Test {
 protected:
  void TearDown() override {
    if (Listener >= 0) ::close(Listener);
  }
  void Listen(int Backlog) {
    Listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(Listener, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    Path.copy(a.sun_path, Path.size());
    ASSERT_EQ(::bind(Listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(Listener, Backlog), 0);
  }
  test::TempFolder Folder{"nylocal"};
  std::string Path = Folder / "s";
  int Listener = -1;
};

TEST_F(LocalSockets, NothingThereRefusesAtOnce) {
  LocalStream s;
  EXPECT_FALSE(s.Connect(Path, true));
  EXPECT_FALSE(s.Connect(Path, false));
  EXPECT_FALSE(s.IsOpen());
  EXPECT_FALSE(s.Connect(std::string(LocalSocketPathMax() + 1, 'a'), false));  // too long for an address
}

TEST_F(LocalSockets, AnExchangeEndsWithThePeersEndOfWriting) {
  Listen(4);
  LocalStream client;
  ASSERT_TRUE(client.Connect(Path, true));
  LocalStream server(::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(server.IsOpen());
  std::uint32_t uid = 1;
  ASSERT_TRUE(server.PeerUid(uid));
  EXPECT_EQ(uid, FsUserId());
  server.SetNonBlocking(true);
  char buf[16];
  EXPECT_EQ(server.Receive(buf, sizeof buf), LocalStream::kWouldWait);
  EXPECT_EQ(client.Send("open\xE8", 5), 5);
  ASSERT_TRUE(client.ShutdownWrite());
  server.Wait(false, 1000);
  ASSERT_EQ(server.Receive(buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "open\xE8");
  EXPECT_EQ(server.Receive(buf, sizeof buf), 0);
  server.SetNonBlocking(false);
  EXPECT_EQ(server.Send("1", 1), 1);
  server.Close();
  client.Wait(false, 1000);
  ASSERT_EQ(client.Receive(buf, sizeof buf), 1);
  EXPECT_EQ(buf[0], '1');
  EXPECT_EQ(client.Receive(buf, sizeof buf), 0);
  // Writing to a peer that is gone fails; it does not end the process.
  EXPECT_EQ(client.Send("x", 1), LocalStream::kFailed);
}

TEST_F(LocalSockets, AFullQueueRefusesANonBlockingCaller) {
  Listen(0);
  // Fill the queue: a non-blocking connect fails at once once it is full,
  // where a blocking one would wait for the server to accept.
  std::vector<LocalStream> queued;
  for (int i = 0; i < 64; ++i) {
    LocalStream s;
    if (!s.Connect(Path, true)) break;
    queued.push_back(std::move(s));
  }
  ASSERT_LT(queued.size(), 64u);
  LocalStream late;
  EXPECT_FALSE(late.Connect(Path, true));
}

}  // namespace
}  // namespace ny
