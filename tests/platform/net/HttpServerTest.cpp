// The HTTP server layer: requests parsed from raw bytes, the answers to bad
// and oversized requests, strict framing, and the limits of the real server
// (connections, idle time, a flood of idle connections, stopping with open
// connections).
#include "platform/net/HttpServer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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
  // A refused method answers as the request asks: closing when it says so.
  const std::string closing = HttpAnswerRaw("PUT / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", handler, limits);
  EXPECT_EQ(StatusLine(closing), "HTTP/1.1 405 Method Not Allowed");
  EXPECT_THAT(closing, HasSubstr("\r\nConnection: close\r\n"));
  EXPECT_THAT(HttpAnswerRaw("PUT / HTTP/1.1\r\nHost: h\r\n\r\n", handler, limits), Not(HasSubstr("Connection: close")));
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

TEST(HttpServerRaw, FramingIsReadStrictly) {
  std::vector<THttpServerRequest> seen;
  THttpHandler handler = [&](const THttpServerRequest& R, THttpServerResponse& A) {
    seen.push_back(R);
    A.Body = "ok";
  };
  struct Case {
    std::string Request, Status;
  } cases[] = {
      // The body of a request whose framing is not chunked would be read as
      // a second request.
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\nGET /smuggled HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 200 OK"},
      {"POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 200 OK"},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusLine(HttpAnswerRaw(c.Request, handler)), c.Status) << c.Request;
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].Body, "abc");

  // An absolute target: its authority is the Host, its path the target.
  seen.clear();
  EXPECT_EQ(StatusLine(HttpAnswerRaw("GET http://127.0.0.1:9/a/b?x=1 HTTP/1.1\r\nHost: 127.0.0.1:9\r\n\r\n", handler)),
            "HTTP/1.1 200 OK");
  EXPECT_EQ(StatusLine(HttpAnswerRaw("GET HTTP://other:1 HTTP/1.1\r\nHost: 127.0.0.1:9\r\n\r\n", handler)),
            "HTTP/1.1 200 OK");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Host, "127.0.0.1:9");
  EXPECT_EQ(seen[0].Path, "/a/b");
  EXPECT_EQ(seen[0].Query, "x=1");
  EXPECT_EQ(seen[0].Target, "/a/b?x=1");
  EXPECT_EQ(seen[1].Host, "other:1");
  EXPECT_EQ(seen[1].Path, "/");
}

// Everything the peer sends until it closes (or Ms pass without a byte).
std::string ReadToClose(TcpStream& S, int Ms, bool& Closed) {
  std::string got, error;
  Closed = false;
  while (S.Wait(false, Ms) & TcpStream::wrReadable) {
    if (!S.ReadAvailable(got, error)) {
      Closed = true;
      break;
    }
  }
  return got;
}

TEST(HttpServer, AMisframedRequestIsAnsweredAndTheConnectionCloses) {
  ::signal(SIGPIPE, SIG_IGN);
  BlockingServer s({});
  s.Release();
  const std::string requests[] = {
      "POST /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n",
      "GET /a HTTP/1.1\r\nHost: h\r\nHost: i\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n",
  };
  for (const std::string& r : requests) {
    TcpStream c;
    std::string error;
    ASSERT_TRUE(c.Connect("127.0.0.1", s.Port, 5000, error)) << error;
    ASSERT_EQ(c.WriteSome(r, error), static_cast<std::ptrdiff_t>(r.size()));
    bool closed = false;
    const std::string got = ReadToClose(c, 10000, closed);
    EXPECT_THAT(got, StartsWith("HTTP/1.1 400 Bad Request\r\n"));
    EXPECT_THAT(got, Not(HasSubstr("smuggled")));
    EXPECT_TRUE(closed);
  }
}

int CountEntries(const char* Dir) {
  int n = 0;
  if (DIR* d = ::opendir(Dir)) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

// Opens a socket to Port on 127.0.0.1 without waiting for the handshake.
int OpenIdle(int Port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(Port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(HttpServer, AFloodOfIdleConnectionsLocksNoOneOut) {
  ::signal(SIGPIPE, SIG_IGN);
  constexpr int kIdle = 2000;
  BlockingServer s({});
  s.Release();
  // Counted once the server runs: its own threads are part of the start.
  const int threads0 = CountEntries("/proc/self/task");
  const int fds0 = CountEntries("/proc/self/fd");

  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) {
    const int fd = OpenIdle(s.Port);
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  // The server takes them in up to its cap, the newest in place of the
  // oldest, and never holds more: one evicted in the newest's place does not
  // count beside it (bounded wait: a guard, not a timing).
  const int cap = THttpServerLimits().MaxConnections;
  int most = 0;
  for (int i = 0; i < 1000 && s.Server.Connections() != cap; ++i) {
    most = std::max(most, s.Server.Connections());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_LE(most, cap);
  EXPECT_EQ(s.Server.Connections(), cap);
  // Idle sockets hold no thread.
  EXPECT_EQ(CountEntries("/proc/self/task"), threads0);

  // A new client is still served.
  {
  TcpStream c;
  std::string error;
  ASSERT_TRUE(c.Connect("127.0.0.1", s.Port, 10000, error)) << error;
  const std::string request = "GET /new HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(c.WriteSome(request, error), static_cast<std::ptrdiff_t>(request.size()));
  bool closed = false;
  const std::string got = ReadToClose(c, 10000, closed);
  EXPECT_THAT(got, StartsWith("HTTP/1.1 200 OK"));
  EXPECT_THAT(got, HasSubstr("done /new"));
  }

  // Closed with a reset: 2,000 sockets left waiting in TIME_WAIT would hold
  // local ports that other tests on this machine bind.
  for (int fd : idle) {
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
  }
  // Threads and descriptors come back to where they were.
  // (A thread the server added while the machine was slow leaves after 2 s.)
  for (int i = 0; i < 1000 && (s.Server.Connections() > 0 || CountEntries("/proc/self/fd") > fds0 ||
                               CountEntries("/proc/self/task") > threads0);
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(s.Server.Connections(), 0);
  EXPECT_EQ(CountEntries("/proc/self/fd"), fds0);
  EXPECT_EQ(CountEntries("/proc/self/task"), threads0);
}

TEST(HttpServer, PastTheCapEveryRefusedClientReads503) {
  ::signal(SIGPIPE, SIG_IGN);
  THttpServerLimits limits;
  limits.MaxConnections = 4;
  BlockingServer s(limits);
  // Four connections whose requests are being handled: none of them can
  // make room.
  std::vector<std::unique_ptr<TcpStream>> busy;
  for (int i = 0; i < 4; ++i) {
    busy.push_back(std::make_unique<TcpStream>());
    std::string error;
    ASSERT_TRUE(busy.back()->Connect("127.0.0.1", s.Port, 10000, error)) << error;
    busy.back()->WriteSome("GET /busy HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", error);
  }
  s.WaitFor(4);
  // Each refused client has sent its request, and still reads the 503
  // rather than a reset.
  for (int i = 0; i < 20; ++i) {
    TcpStream c;
    std::string error;
    ASSERT_TRUE(c.Connect("127.0.0.1", s.Port, 10000, error)) << error;
    c.WriteSome("GET /x HTTP/1.1\r\nHost: h\r\n\r\n", error);
    bool closed = false;
    EXPECT_THAT(ReadToClose(c, 10000, closed), StartsWith("HTTP/1.1 503 Service Unavailable\r\n")) << i;
  }
  s.Release();
  for (auto& b : busy) {
    bool closed = false;
    EXPECT_THAT(ReadToClose(*b, 10000, closed), HasSubstr("done /busy"));
  }
}

// The framing fields are the server's own, whatever the handler sets.
TEST(HttpServerRaw, TheServerFramesEveryAnswer) {
  THttpHandler handler = [](const THttpServerRequest& R, THttpServerResponse& A) {
    A.Body = "ok";
    A.SetHeader("Content-Length", "999");
    A.SetHeader("Connection", "upgrade");
    if (R.Path == "/empty") A.Status = 204;
  };
  struct Case {
    std::string Request, StatusLine, Connection, Body;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 200 OK", "", "ok"},
      {"GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK", "close", "ok"},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "HTTP/1.0 200 OK", "keep-alive", "ok"},
      {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "", "ok"},
      // A status that carries no body goes out without one.
      {"GET /empty HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 204 No Content", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Request);
    const std::string answer = HttpAnswerRaw(c.Request, handler);
    EXPECT_EQ(StatusLine(answer), c.StatusLine);
    const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
    EXPECT_THAT(head, HasSubstr("\r\nContent-Length: " + std::to_string(c.Body.size()) + "\r\n"));
    EXPECT_THAT(head, Not(HasSubstr("999")));
    EXPECT_THAT(head, Not(HasSubstr("upgrade")));
    if (c.Connection.empty())
      EXPECT_THAT(head, Not(HasSubstr("Connection:")));
    else
      EXPECT_THAT(head, HasSubstr("\r\nConnection: " + c.Connection + "\r\n"));
    EXPECT_EQ(BodyOf(answer), c.Body);
  }
}

// Reads from Stream until Count answers of BodySize bytes each have come
// (or the connection ends or goes quiet for TimeoutMs).
std::string ReadAnswers(TcpStream& Stream, int Count, std::size_t BodySize, int TimeoutMs = 5000) {
  std::string got, error;
  const auto whole = [&] {
    std::size_t at = 0;
    for (int i = 0; i < Count; ++i) {
      const std::size_t head = got.find("\r\n\r\n", at);
      if (head == std::string::npos || got.size() < head + 4 + BodySize) return false;
      at = head + 4 + BodySize;
    }
    return true;
  };
  while (!whole() && (Stream.Wait(false, TimeoutMs) & TcpStream::wrReadable))
    if (!Stream.ReadAvailable(got, error)) break;
  return got;
}

TEST(HttpServer, RequestsInARowAreAnsweredInTurnAndBigAnswersWhole) {
  // Answers larger than a socket takes at once, to a client that reads
  // only after sending all its requests.
  const std::size_t size = 3u << 20;
  THttpServer server;
  const int port = server.Start("127.0.0.1", 42600, 42699, [&](const THttpServerRequest& R, THttpServerResponse& A) {
    A.Body.assign(size, R.Path.back());
  });
  std::string error;
  TcpStream stream;
  ASSERT_TRUE(stream.Connect("127.0.0.1", port, 5000, error)) << error;
  std::string requests;
  for (const char* path : {"/a", "/b", "/c"}) requests += std::string("GET ") + path + " HTTP/1.1\r\nHost: h\r\n\r\n";
  ASSERT_EQ(stream.WriteSome(requests, error), static_cast<std::ptrdiff_t>(requests.size()));
  const std::string got = ReadAnswers(stream, 3, size);
  std::size_t at = 0;
  for (char c : {'a', 'b', 'c'}) {
    SCOPED_TRACE(c);
    const std::size_t head = got.find("\r\n\r\n", at);
    ASSERT_NE(head, std::string::npos);
    EXPECT_THAT(got.substr(at, head - at), StartsWith("HTTP/1.1 200 OK"));
    ASSERT_GE(got.size(), head + 4 + size);
    EXPECT_EQ(got.find_first_not_of(c, head + 4), head + 4 + size == got.size() ? std::string::npos : head + 4 + size);
    at = head + 4 + size;
  }
  EXPECT_EQ(at, got.size());
}

// The time limits count from a connection's last step: a client that asks
// again and again within the idle time keeps its connection, a handler
// slower than the idle time still gets its answer out, and a quiet client
// is closed after the idle time.
TEST(HttpServer, TimeLimitsCountFromTheLastStep) {
  THttpServerLimits limits;
  limits.IdleTimeoutMs = 300;
  THttpServer server;
  const int port = server.Start("127.0.0.1", 42600, 42699, [](const THttpServerRequest& R, THttpServerResponse& A) {
    if (R.Path == "/slow") std::this_thread::sleep_for(std::chrono::milliseconds(900));
    A.Body = R.Path.substr(1, 4);
  }, limits);
  std::string error;
  TcpStream stream;
  ASSERT_TRUE(stream.Connect("127.0.0.1", port, 5000, error)) << error;
  auto ask = [&](const std::string& Path) {
    const std::string request = "GET " + Path + " HTTP/1.1\r\nHost: h\r\n\r\n";
    if (stream.WriteSome(request, error) != static_cast<std::ptrdiff_t>(request.size())) return std::string();
    return ReadAnswers(stream, 1, 4);
  };
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const std::string got = ask("/fast");
    EXPECT_THAT(got, StartsWith("HTTP/1.1 200 OK"));
    EXPECT_EQ(BodyOf(got), "fast");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const std::string late = ask("/slow");
  EXPECT_THAT(late, StartsWith("HTTP/1.1 200 OK"));
  EXPECT_EQ(BodyOf(late), "slow");
  // Then the connection waits for a next request and is closed after the
  // idle time.
  const auto start = std::chrono::steady_clock::now();
  std::string more;
  bool open = true;
  while (open && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
    if (stream.Wait(false, 100) & TcpStream::wrReadable) open = stream.ReadAvailable(more, error);
  EXPECT_FALSE(open);
  EXPECT_EQ(more, "");
}

// A file of the given bytes, open for reading (the name is gone already).
int TempFileOf(const std::string& Bytes) {
  char name[] = "/tmp/ny-http-file-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) return fd;
  ::unlink(name);
  if (::write(fd, Bytes.data(), Bytes.size()) != static_cast<ssize_t>(Bytes.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Files small and large go out whole, requests on one connection in a row;
// a file that turns out shorter than announced goes out as far as it goes
// and the connection closes after it, whatever its size.
TEST(HttpServer, FilesGoOutWholeAndAShortFileEndsTheConnection) {
  std::string bytes(300000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  const int fd = TempFileOf(bytes);
  ASSERT_GE(fd, 0);
  THttpServer server;
  const int port = server.Start("127.0.0.1", 42600, 42699, [&](const THttpServerRequest& R, THttpServerResponse& A) {
    const bool shorter = R.Path.rfind("/short/", 0) == 0;
    const std::uint64_t size = std::stoull(R.Path.substr(shorter ? 7 : 1));
    if (!shorter) return void(A.File = std::make_shared<THttpFileBody>(::dup(fd), size));
    // Announced ten bytes longer than it is.
    A.File = std::make_shared<THttpFileBody>(TempFileOf(bytes.substr(0, size)), size + 10);
  });
  for (std::size_t size : {0u, 1u, 1000u, 8192u, 8193u, 300000u}) {
    SCOPED_TRACE(size);
    std::string error;
    TcpStream stream;
    ASSERT_TRUE(stream.Connect("127.0.0.1", port, 5000, error)) << error;
    const std::string one = "GET /" + std::to_string(size) + " HTTP/1.1\r\nHost: h\r\n\r\n";
    ASSERT_EQ(stream.WriteSome(one + one, error), static_cast<std::ptrdiff_t>(2 * one.size()));
    const std::string got = ReadAnswers(stream, 2, size);
    const std::string answer = "HTTP/1.1 200 OK";
    const std::size_t second = got.find("HTTP/1.1", got.find("\r\n\r\n") + 4 + size);
    ASSERT_NE(second, std::string::npos);
    for (const std::string& a : {got.substr(0, second), got.substr(second)}) {
      EXPECT_THAT(a, StartsWith(answer));
      EXPECT_THAT(a, HasSubstr("\r\nContent-Length: " + std::to_string(size) + "\r\n"));
      EXPECT_TRUE(BodyOf(a) == bytes.substr(0, size));
    }

    TcpStream cut;
    ASSERT_TRUE(cut.Connect("127.0.0.1", port, 5000, error)) << error;
    const std::string request = "GET /short/" + std::to_string(size) + " HTTP/1.1\r\nHost: h\r\n\r\n";
    ASSERT_EQ(cut.WriteSome(request, error), static_cast<std::ptrdiff_t>(request.size()));
    std::string cutGot;
    bool closed = false;
    while (!closed && (cut.Wait(false, 5000) & TcpStream::wrReadable)) closed = !cut.ReadAvailable(cutGot, error);
    EXPECT_TRUE(closed);
    EXPECT_THAT(cutGot, HasSubstr("\r\nContent-Length: " + std::to_string(size + 10) + "\r\n"));
    EXPECT_TRUE(BodyOf(cutGot) == bytes.substr(0, size));
  }
  ::close(fd);
}

// A client that goes away while a file is still being sent to it does not
// take the program down with it: the broken pipe is an error of that
// connection only, and the server answers the next client.
TEST(HttpServer, AClientLeavingDuringAFileLeavesTheServerRunning) {
  ::signal(SIGPIPE, SIG_DFL);  // as in a program that did not ask to ignore it
  const std::uint64_t size = 16u << 20;
  const int fd = TempFileOf(std::string(size, 'f'));
  ASSERT_GE(fd, 0);
  THttpServer server;
  const int port = server.Start("127.0.0.1", 42600, 42699, [&](const THttpServerRequest& R, THttpServerResponse& A) {
    if (R.Path == "/small") return void(A.Body = "still here");
    A.File = std::make_shared<THttpFileBody>(::dup(fd), size);
  });
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string request = "GET /big HTTP/1.1\r\nHost: h\r\n\r\n";
    ASSERT_EQ(::send(s, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    char some[4096];
    ASSERT_GT(::recv(s, some, sizeof some, 0), 0);
    // Gone with a reset, the rest of the file unread.
    const linger hard{1, 0};
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(HttpGet("http://127.0.0.1:" + std::to_string(port) + "/small"), "still here");
  ::close(fd);
}

}  // namespace
}  // namespace ny
