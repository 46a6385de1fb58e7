/*
 * Performs one blocking GET over http or https. ParseHttpUrl splits and checks the URL and
 * percent-encodes the target. HttpGet then runs resolve, connect, an optional TLS handshake,
 * write, header read and body read as a chain of asynchronous steps on a private io_context. The
 * shared failure code and stage string record where the chain stopped, and after the run they
 * become an EHttpError; a status outside 2xx also raises, carrying the status line. For https the
 * context with the system roots comes from SystemTrustContext, cached across calls and threads.
 */
#include "platform/net/HttpClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <openssl/ssl.h>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/net/SocketsTls.h"
#include "platform/net/SocketsTlsNative.h"

namespace ny {

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct ParsedUrl {
  bool Secure = false;
  std::string Host;
  std::string Port = "80";
  std::string Target = "/";
};

bool HasPrefix(const std::string& URL, std::string_view Prefix) {
  if (URL.size() < Prefix.size()) return false;
  for (std::size_t i = 0; i < Prefix.size(); ++i)
    if (static_cast<char>(std::tolower(static_cast<unsigned char>(URL[i]))) != Prefix[i]) return false;
  return true;
}

ParsedUrl ParseHttpUrl(const std::string& URL) {
  ParsedUrl u;
  std::size_t skip = 0;
  if (HasPrefix(URL, "http://")) {
    skip = 7;
  } else if (HasPrefix(URL, "https://")) {
    skip = 8;
    u.Secure = true;
    u.Port = "443";
  } else {
    throw EHttpError("Not an HTTP URL: " + URL);
  }
  std::string rest = URL.substr(skip);
  // The authority ends at the first '/', '?' or '#'; with none of them the whole rest is the
  // authority and Target stays "/".
  const std::size_t slash = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, slash);
  if (slash != std::string::npos) {
    u.Target = rest.substr(slash);
    if (u.Target[0] != '/') u.Target.insert(0, "/");
  }
  // The fragment stays with the client and is never sent.
  if (const std::size_t hash = u.Target.find('#'); hash != std::string::npos) u.Target.resize(hash);
  // Anything up to the last '@' is user information and is dropped.
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  // A bracketed address keeps its colons; the port follows only "]:", so "[::1]:8080" gives host
  // "::1" and port "8080".
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) throw EHttpError("Bad host in " + URL);
    u.Host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') u.Port = authority.substr(close + 2);
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string::npos) {
    u.Host = authority.substr(0, colon);
    u.Port = authority.substr(colon + 1);
  } else {
    u.Host = authority;
  }
  if (u.Host.empty()) throw EHttpError("Bad host in " + URL);
  // An empty port, as in "h:", falls back to the scheme's default.
  if (u.Port.empty()) u.Port = u.Secure ? "443" : "80";
  for (char c : u.Port)
    if (c < '0' || c > '9') throw EHttpError("Bad port in " + URL);
  // Request-target bytes that HTTP does not allow go percent-encoded.
  std::string target;
  for (unsigned char c : u.Target) {
    // Control bytes, space, bytes from 0x7F up and these punctuation marks become %XX in
    // upper-case hex: a space (0x20) becomes "%20". A '%' passes unchanged, so existing escapes
    // survive.
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
        c == '{' || c == '|' || c == '}') {
      static const char* kHex = "0123456789ABCDEF";
      target += '%';
      target += kHex[c >> 4];
      target += kHex[c & 15];
    } else {
      target += static_cast<char>(c);
    }
  }
  u.Target = std::move(target);
  return u;
}

// The context of https requests: the system's roots, built once for each
// value of the variables that name them (reading the store is the slow part
// of a request) and shared by every thread.
std::shared_ptr<TlsClientContext> SystemTrustContext() {
  static std::mutex lock;
  static std::string key;
  static std::shared_ptr<TlsClientContext> context;
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  // The key joins both variables with a newline; a change in either rebuilds the context, and
  // callers that hold the old one keep it through their shared_ptr.
  std::string now = std::string(file ? file : "") + '\n' + (dir ? dir : "");
  std::lock_guard g(lock);
  if (!context || now != key) {
    TlsClientOptions options;
    options.SystemTrust = true;
    context = TlsClientContext::Make(options);
    key = std::move(now);
  }
  return context;
}

// Every Beast deadline error gets this text, whichever step the deadline cut.
std::string ErrorText(const beast::error_code& ec) {
  if (ec == beast::error::timeout) return "Read timed out";
  return ec.message();
}
}  // namespace

std::string HttpGet(const std::string& URL, const THttpGetOptions& Options) {
  const ParsedUrl u = ParseHttpUrl(URL);
  asio::io_context ioc;
  tcp::resolver resolver(ioc);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // The parser enforces the body cap while reading; the header is capped at 64 KiB.
  parser.body_limit(Options.MaxBodySize);
  parser.header_limit(64 * 1024);

  http::request<http::empty_body> req{http::verb::get, u.Target, 11};
  // The Host field names the port only when it is not the scheme's default, and brackets a host
  // that contains a colon: host "::1" on port 8080 gives "[::1]:8080".
  const bool defaultPort = u.Port == (u.Secure ? "443" : "80");
  const bool v6 = u.Host.find(':') != std::string::npos;
  req.set(http::field::host, (v6 ? "[" + u.Host + "]" : u.Host) + (defaultPort ? "" : ":" + u.Port));
  req.set(http::field::user_agent, "raZorure");
  req.set(http::field::accept, "*/*");
  if (!Options.AcceptCharset.empty()) req.set(http::field::accept_charset, Options.AcceptCharset);
  req.set(http::field::connection, "close");

  beast::error_code failure;
  // stage moves from "connect" to "handshake" to "read" as the chain advances, and picks the
  // message when a step fails.
  std::string stage = "connect";
  const auto connectLimit = std::chrono::milliseconds(Options.ConnectTimeoutMs);
  const auto readLimit = std::chrono::milliseconds(Options.ReadTimeoutMs);

  // Every step runs asynchronously so that the stream's deadline bounds it;
  // the io_context runs on this thread only. Handshake(Next) is the TLS
  // handshake (or nothing) between the connection and the request.
  auto exchange = [&](auto& stream, auto handshake) {
    auto& lowest = beast::get_lowest_layer(stream);
    // The connect limit covers connect and, for https, the handshake; it is replaced by the read
    // limit just before the request is written.
    lowest.expires_after(connectLimit);
    resolver.async_resolve(u.Host, u.Port, [&, handshake](beast::error_code ec, tcp::resolver::results_type results) {
      if (ec) {
        failure = ec;
        return;
      }
      lowest.async_connect(results, [&, handshake](beast::error_code ec2, const tcp::endpoint&) {
        if (ec2) {
          failure = ec2;
          return;
        }
        // handshake calls its argument only on success, which continues the chain with the
        // request.
        handshake([&] {
          stage = "read";
          lowest.expires_after(readLimit);
          http::async_write(stream, req, [&](beast::error_code ec3, std::size_t) {
            if (ec3) {
              failure = ec3;
              return;
            }
            // The header first: a declared length over the cap ends the read
            // before any of the body is taken.
            http::async_read_header(stream, buffer, parser, [&](beast::error_code ec4, std::size_t) {
              if (ec4) {
                failure = ec4;
                return;
              }
              const auto declared = parser.content_length();
              if (declared && *declared > Options.MaxBodySize) {
                failure = http::error::body_limit;
                return;
              }
              http::async_read(stream, buffer, parser, [&](beast::error_code ec5, std::size_t) {
                if (ec5) failure = ec5;
              });
            });
          });
        });
      });
    });
    // The resolver has no deadline of its own: bound the whole run as well.
    ioc.run_for(connectLimit + readLimit + std::chrono::milliseconds(1000));
    // A run that used up its bound with handlers still pending leaves the io_context running;
    // stopping it abandons them and the request fails as timed out. A chain that ended, well or
    // not, leaves it stopped because it ran out of work.
    if (!ioc.stopped()) {
      ioc.stop();
      throw EHttpError("Request timed out: " + URL);
    }
    beast::error_code ignored;
    // Errors from shutting down are ignored; the outcome is already in failure and the parser.
    lowest.socket().shutdown(tcp::socket::shutdown_both, ignored);
  };

  std::string tlsReason;
  if (u.Secure) {
    // The system's store of roots, the host checked, TLS 1.2 at least.
    std::shared_ptr<TlsClientContext> context;
    try {
      context = SystemTrustContext();
    } catch (const ETlsError& e) {
      throw EHttpError(e.Message);
    }
    // Asio's context takes a reference of its own.
    auto* native = static_cast<SSL_CTX*>(context->Native());
    // The asio context releases the handle when it is destroyed, so this extra reference leaves
    // the cached TlsClientContext its own.
    SSL_CTX_up_ref(native);
    asio::ssl::context sslContext(native);
    beast::ssl_stream<beast::tcp_stream> stream(ioc, sslContext);
    // Prepares this connection's SSL object for u.Host, with the context's setting for checking
    // the host name, before the handshake.
    TlsPrepareClient(stream.native_handle(), u.Host, context->CheckHostName());
    exchange(stream, [&](auto next) {
      stage = "handshake";
      stream.async_handshake(asio::ssl::stream_base::client, [&, next](beast::error_code ec) {
        if (ec) {
          failure = ec;
          // The verifier's reason is read from the SSL object now, for the handshake error
          // message.
          tlsReason = TlsFailureReason(stream.native_handle(), ec.message());
          return;
        }
        next();
      });
    });
  } else {
    beast::tcp_stream stream(ioc);
    // Plain http has no handshake: the chain goes straight from the connection to the request.
    exchange(stream, [](auto next) { next(); });
  }
  if (failure) {
    // A body over the cap, from the parser's limit or the declared length, is reported whatever
    // the stage.
    if (failure == http::error::body_limit) throw EHttpError("Response too large: " + URL);
    // A stage still at "connect" means resolving or connecting failed.
    if (stage == "connect")
      throw EHttpError("Cannot connect to " + u.Host + ":" + u.Port + ": " + ErrorText(failure));
    if (stage == "handshake") throw EHttpError("TLS connection to " + u.Host + ":" + u.Port + " failed: " + tlsReason);
    // A TLS peer that closes without the closing alert has ended the
    // answer all the same when the answer said how long it is.
    if (!(failure == asio::ssl::error::stream_truncated && parser.is_done())) throw EHttpError(ErrorText(failure));
  }
  const auto& res = parser.get();
  // The body is checked once more against the cap after the whole read.
  if (res.body().size() > Options.MaxBodySize) throw EHttpError("Response too large: " + URL);
  const unsigned status = res.result_int();
  if (status < 200 || status > 299) {
    // Beast stores the version as major times ten plus minor, so 11 prints as "1.1"; with status
    // 404 and reason "Not Found" the message is "HTTP/1.1 404 Not Found".
    std::string line = "HTTP/" + std::to_string(res.version() / 10) + "." + std::to_string(res.version() % 10) + " " +
                       std::to_string(status);
    const auto reason = res.reason();
    if (!reason.empty()) line += " " + std::string(reason);
    throw EHttpError(line, static_cast<int>(status));
  }
  return res.body();
}

}  // namespace ny
