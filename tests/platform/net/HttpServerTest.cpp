// The HTTP server layer: requests parsed from raw bytes, the answers to bad
// and oversized requests, and the limits of the real server (connections,
// idle time, stopping with open connections).
#include "platform/net/HttpServer.h"

#include <gmock/gmock.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/net/HttpClient.h"
#include "platform/net/SocketsTcp.h"

namespace ny {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string StatusLine(const std::string& Answer) { return Answer.substr(0, Answer.find("\r\n")); }
std::string BodyOf(const std::string& Answer) { return Answer.substr(Answer.find("\r\n\r\n") + 4); }

TEST(HttpServerRaw, RequestsReachTheHandler) {
  std::vector<THttpServerRequest> seen;
  THttpHandler handler = [&](const THttpServerRequest& R, THttpServerResponse& A) {
    seen.push_back(R);
    A.Body = "body of " + R.Path;
    A.SetHeader("X-Test", "a\r\nInjected: yes");
  };
  const std::string get = HttpAnswerRaw("GET /a%20b?x=1&y=2 HTTP/1.1\r\nHost: h:1\r\n\r\n", handler);
  EXPECT_EQ(StatusLine(get), "HTTP/1.1 200 OK");
  EXPECT_EQ(BodyOf(get), "body of /a%20b");
  EXPECT_THAT(get, HasSubstr("X-Test: aInjected: yes\r\n"));
  EXPECT_THAT(get, Not(HasSubstr("\r\nInjected")));

  const std::string post = HttpAnswerRaw(
      "POST /f HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\n"
      "a=1&b=2",
      handler);
  EXPECT_EQ(StatusLine(post), "HTTP/1.1 200 OK");

  const std::string head = HttpAnswerRaw("HEAD /h HTTP/1.1\r\nHost: h\r\n\r\n", handler);
  EXPECT_THAT(head, HasSubstr("Content-Length: 10\r\n"));
  EXPECT_EQ(BodyOf(head), "");

  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].Method, "GET");
  EXPECT_EQ(seen[0].Path, "/a%20b");
  EXPECT_EQ(seen[0].Query, "x=1&y=2");
  EXPECT_EQ(seen[0].Host, "h:1");
  EXPECT_EQ(seen[1].Method, "POST");
  EXPECT_EQ(seen[1].Body, "a=1&b=2");
  EXPECT_EQ(seen[1].ContentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[2].Method, "HEAD");
}

TEST(HttpServerRaw, BadRequestsAndRefusals) {
  THttpServerLimits limits;
  limits.MaxHeaderSize = 256;
  limits.MaxBodySize = 10;
  int calls = 0;
  THttpHandler handler = [&](const THttpServerRequest& R, THttpServerResponse& A) {
    ++calls;
    if (R.Path == "/throw") throw std::runtime_error("boom");
    A.Status = 404;
    A.Reason = "Not \"" + R.Path + "\"\r\nSet-Cookie: x";
  };
  struct Case {
    std::string Request, Status;
  } cases[] = {
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/1.1\r\nHost", "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(400, 'x') + "\r\n\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\n01234567890", "HTTP/1.1 413 Payload Too Large"},
      {"PUT / HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
      {"GET /throw HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 500 Internal Server Error"},
      {"GET /p HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 404 Not \"/p\"Set-Cookie: x"},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusLine(HttpAnswerRaw(c.Request, handler, limits)), c.Status) << c.Request;
  EXPECT_EQ(calls, 2);  // only the last two reached the handler
  EXPECT_EQ(SafeReasonPhrase(std::string(1000, 'r')).size(), kMaxReasonLength);
}

// A server whose handler blocks until released.
struct BlockingServer {
  explicit BlockingServer(THttpServerLimits Limits) {
    Port = Server.Start("127.0.0.1", 42600, 42699, [this](const THttpServerRequest& R, THttpServerResponse& A) {
      std::unique_lock g(Lock);
      ++Waiting;
      Changed.notify_all();
      Changed.wait(g, [&] { return Released; });
      A.Body = "done " + R.Path;
    }, Limits);
  }
  void WaitFor(int N) {
    std::unique_lock g(Lock);
    Changed.wait(g, [&] { return Waiting >= N; });
  }
  void Release() {
    std::lock_guard g(Lock);
    Released = true;
    Changed.notify_all();
  }
  std::string Url(const std::string& Path) const { return "http://127.0.0.1:" + std::to_string(Port) + Path; }

  THttpServer Server;
  int Port = 0;
  std::mutex Lock;
  std::condition_variable Changed;
  int Waiting = 0;
  bool Released = false;
};

TEST(HttpServer, ConnectionCapAndWaitingRequests) {
  ::signal(SIGPIPE, SIG_IGN);
  THttpServerLimits limits;
  limits.MaxConnections = 2;
  BlockingServer s(limits);
  std::string answers[2];
  std::thread a([&] { answers[0] = HttpGet(s.Url("/a")); });
  std::thread b([&] { answers[1] = HttpGet(s.Url("/b")); });
  s.WaitFor(2);
  EXPECT_EQ(s.Server.Connections(), 2);
  try {
    HttpGet(s.Url("/c"));
    ADD_FAILURE();
  } catch (const EHttpError& e) {
    EXPECT_EQ(e.Status, 503);
  }
  s.Release();
  a.join();
  b.join();
  EXPECT_EQ(answers[0], "done /a");
  EXPECT_EQ(answers[1], "done /b");
}

TEST(HttpServer, IdleConnectionsCloseAndStopEndsOpenOnes) {
  THttpServerLimits limits;
  limits.IdleTimeoutMs = 300;
  BlockingServer s(limits);
  s.Release();
  std::string error;
  TcpStream idle;
  ASSERT_TRUE(idle.Connect("127.0.0.1", s.Port, 5000, error)) << error;
  // Nothing sent: the server closes the connection after the idle time.
  std::string got;
  bool open = true;
  for (int i = 0; i < 100 && open; ++i) {
    if (idle.Wait(false, 100) & TcpStream::wrReadable) open = idle.ReadAvailable(got, error);
  }
  EXPECT_FALSE(open);
  EXPECT_EQ(got, "");

  // A kept-alive connection that stays open does not hold Stop up.
  limits.IdleTimeoutMs = 60000;
  BlockingServer s2(limits);
  s2.Release();
  TcpStream kept;
  ASSERT_TRUE(kept.Connect("127.0.0.1", s2.Port, 5000, error)) << error;
  const std::string request = "GET /k HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(kept.WriteSome(request, error), static_cast<std::ptrdiff_t>(request.size()));
  got.clear();
  while (got.find("done /k") == std::string::npos && kept.Wait(false, 5000)) kept.ReadAvailable(got, error);
  EXPECT_THAT(got, StartsWith("HTTP/1.1 200 OK"));
  EXPECT_EQ(s2.Server.Connections(), 1);
  s2.Server.Stop();
  EXPECT_EQ(s2.Server.Port(), 0);
}

}  // namespace
}  // namespace ny
