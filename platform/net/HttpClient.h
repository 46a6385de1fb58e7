// A small synchronous HTTP/1.1 client for "http:" and "https:" URLs: one GET per
// call, bounded in time (connect and read time-outs) and in size (a body
// cap). The document reader and the text requests use it.
//
// "https:" trusts the system's store of roots (OpenSSL's default paths, so
// SSL_CERT_FILE names another), checks the server's name or address, sends
// SNI and speaks TLS 1.2 at least; a server that fails the check raises
// EHttpError with the verifier's reason.
#pragma once

#include <cstddef>
#include <string>

#include "platform/core/Exceptions.h"

namespace ny {

// A failed request: no connection, a time-out, a body over the cap, a
// malformed answer, or a status outside 2xx (then Status holds it and the
// message is the status line, e.g. "HTTP/1.1 404 Not Found").
class EHttpError : public Exception {
 public:
  explicit EHttpError(const std::string& Message, int Status = 0) : Exception(Message), Status(Status) {}
  static constexpr const char* kClassName = "EHttpError";
  const char* ClassName() const noexcept override { return kClassName; }
  const char* ParentClassName() const noexcept override { return Exception::kClassName; }
  [[noreturn]] void Raise() const override { throw *this; }
  int Status;
};

struct THttpGetOptions {
  // The value of the Accept-Charset header; empty sends none.
  std::string AcceptCharset = "windows-1250";
  int ConnectTimeoutMs = 15000;
  // Limit for the whole exchange after the connection stands.
  int ReadTimeoutMs = 60000;
  std::size_t MaxBodySize = std::size_t{64} << 20;
};

// The body of a GET of URL ("http[s]://" host [":" port] [path]); EHttpError on
// every failure. Any thread.
std::string HttpGet(const std::string& URL, const THttpGetOptions& Options = {});

}  // namespace ny
