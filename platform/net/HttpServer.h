// A small HTTP/1.1 server over Boost.Beast for the program's own loopback
// server: one listening socket, connections served asynchronously by a few
// threads (an idle connection costs no thread) that also run the handlers;
// while every thread is held by a waiting handler one more is added (so
// that a request that waits never holds up the others), keep-alive, and
// limits on header and body sizes, connections, the time to the first
// request and idle time. Nothing above this folder sees Asio or Beast.
//
// Requests are read strictly: a Transfer-Encoding whose last coding is not
// "chunked", one beside a Content-Length, or two Host fields answer 400 and
// close the connection. A request in absolute form ("http://host:port/p")
// is handed over with its authority as Host and its path as the target.
//
// The handler sees each request whole (header and body read) and fills the
// answer; HEAD is handed over as it came and answered without the body. An
// answer may name an open file as its body: the system then copies it to
// the connection (sendfile) without the server reading it. The
// same parsing and answering runs without a socket through HttpAnswerRaw
// (fuzzing and tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/Exceptions.h"

namespace ny {

// No port of the range could be bound, or the listener could not start.
NY_DECLARE_EXCEPTION(EHttpServerError, Exception);

struct THttpServerRequest {
  std::string Method;  // "GET", "HEAD", "POST" ...
  std::string Target;  // as sent (origin form): path and query
  std::string Path;    // the target up to "?", not decoded
  std::string Query;   // after "?", not decoded
  std::string Host;    // the Host header, or an absolute target's authority ("" when missing)
  std::string ContentType;
  std::string Body;
  std::string Peer;  // "address:port" of the client; "" without a socket
};

// An open regular file sent as an answer's body: its first Size bytes.
class THttpFileBody {
 public:
  // Takes over Fd (closed with the last body that shares it).
  THttpFileBody(int Fd, std::uint64_t Size);
  // The same open file as Other, Size bytes of it.
  THttpFileBody(const THttpFileBody& Other, std::uint64_t Size) : Fd_(Other.Fd_), Size_(Size) {}
  THttpFileBody(const THttpFileBody&) = delete;
  THttpFileBody& operator=(const THttpFileBody&) = delete;
  int Fd() const { return *Fd_; }
  std::uint64_t Size() const { return Size_; }

 private:
  std::shared_ptr<const int> Fd_;
  std::uint64_t Size_;
};

struct THttpServerResponse {
  int Status = 200;
  // The reason phrase; empty: the standard one for Status. Control
  // characters are dropped and the length capped when it is sent.
  std::string Reason;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  // When set, sent in place of Body without being copied (a cached text).
  std::shared_ptr<const std::string> SharedBody;
  // When set, sent in place of both: the file, by the system (a file that
  // turns out shorter than Size closes the connection after it).
  std::shared_ptr<const THttpFileBody> File;
  void SetHeader(std::string_view Name, std::string Value);
};

// Runs on one of the server's threads; an exception becomes a 500 answer.
using THttpHandler = std::function<void(const THttpServerRequest&, THttpServerResponse&)>;

struct THttpServerLimits {
  std::size_t MaxHeaderSize = 16 * 1024;
  std::size_t MaxBodySize = 4u << 20;
  // Connections served at once; one more is answered 503 and closed.
  int MaxConnections = 1024;
  // A new connection whose first request has not been read within this
  // long is closed (at most IdleTimeoutMs).
  int FirstRequestTimeoutMs = 10000;
  // A kept-alive connection with no new request for this long is closed;
  // so is one whose request or answer does not move for this long.
  int IdleTimeoutMs = 30000;
  // The server's threads from the start, and the most there may be while
  // handlers wait (the extra ones leave when they have had no work for a
  // while).
  int Threads = 2;
  int MaxThreads = 64;
};

// The longest reason phrase sent.
inline constexpr std::size_t kMaxReasonLength = 256;
// Reason without control characters (CR and LF would split the answer),
// capped at kMaxReasonLength bytes.
std::string SafeReasonPhrase(std::string_view Reason);

// Parses one request out of Bytes, runs Handler and answers the bytes that
// would be sent back (a 400, 413 or 431 answer for a request that cannot be
// read). No socket, no thread.
std::string HttpAnswerRaw(std::string_view Bytes, const THttpHandler& Handler, const THttpServerLimits& Limits = {});

class THttpServer {
 public:
  THttpServer();
  ~THttpServer();  // stops
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  // Binds Address on the first free port from HighPort down to LowPort and
  // starts serving with Handler. Returns the port; EHttpServerError with the
  // system's bind error when no port of the range is free.
  int Start(const std::string& Address, int LowPort, int HighPort, THttpHandler Handler,
            const THttpServerLimits& Limits = {});
  // Closes the listener and every connection and waits for the server's
  // threads (a handler still running is waited for). Not from a handler.
  void Stop();
  int Port() const;
  // Connections open now (refused ones not counted).
  int Connections() const;
  // The server's threads now (the watch that adds threads not counted).
  int Threads() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> I_;
};

}  // namespace ny
