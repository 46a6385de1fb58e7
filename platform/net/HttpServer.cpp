#include "platform/net/HttpServer.h"

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <list>
#include <mutex>
#include <sstream>
#include <thread>

namespace ny {

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

Response Answer(unsigned Version, int Status, bool KeepAlive) {
  Response res{static_cast<http::status>(Status), Version};
  res.keep_alive(KeepAlive);
  res.prepare_payload();
  return res;
}

// The answer of a request that could not be read.
Response ReadFailure(const beast::error_code& Ec) {
  int status = 400;
  if (Ec == http::error::header_limit) status = 431;
  if (Ec == http::error::body_limit) status = 413;
  return Answer(11, status, false);
}

Response Handle(const Request& Req, const std::string& Peer, const THttpHandler& Handler, bool KeepAlive) {
  THttpServerRequest r;
  r.Method = std::string(Req.method_string());
  r.Target = std::string(Req.target());
  const std::size_t q = r.Target.find('?');
  r.Path = r.Target.substr(0, q);
  if (q != std::string::npos) r.Query = r.Target.substr(q + 1);
  r.Host = std::string(Req[http::field::host]);
  r.ContentType = std::string(Req[http::field::content_type]);
  r.Body = Req.body();
  r.Peer = Peer;

  const auto verb = Req.method();
  if (verb != http::verb::get && verb != http::verb::head && verb != http::verb::post) {
    Response res = Answer(Req.version(), 405, KeepAlive);
    res.set(http::field::allow, "GET, HEAD, POST");
    return res;
  }
  THttpServerResponse out;
  try {
    Handler(r, out);
  } catch (...) {
    out = THttpServerResponse();
    out.Status = 500;
  }
  if (out.Status < 100 || out.Status > 999) out.Status = 500;
  Response res{static_cast<http::status>(out.Status), Req.version()};
  if (!out.Reason.empty()) res.reason(SafeReasonPhrase(out.Reason));
  for (const auto& [name, value] : out.Headers) {
    // Header values lose line breaks like the reason does.
    std::string v;
    for (char c : value)
      if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) v += c;
    res.set(name, v);
  }
  res.body() = std::move(out.Body);
  res.keep_alive(KeepAlive && Req.keep_alive());
  res.prepare_payload();
  return res;
}

std::string Serialize(const Response& Res, bool HeaderOnly) {
  std::ostringstream os;
  if (HeaderOnly)
    os << Res.base();
  else
    os << Res;
  return os.str();
}
}  // namespace

void THttpServerResponse::SetHeader(const std::string& Name, const std::string& Value) {
  for (auto& h : Headers)
    if (beast::iequals(h.first, Name)) {
      h.second = Value;
      return;
    }
  Headers.emplace_back(Name, Value);
}

std::string SafeReasonPhrase(std::string_view Reason) {
  std::string out;
  for (char c : Reason) {
    if (out.size() >= kMaxReasonLength) break;
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F) out += c;
  }
  return out;
}

std::string HttpAnswerRaw(std::string_view Bytes, const THttpHandler& Handler, const THttpServerLimits& Limits) {
  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(Limits.MaxHeaderSize));
  parser.body_limit(Limits.MaxBodySize);
  parser.eager(true);
  beast::error_code ec;
  std::size_t used = 0;
  while (!ec && !parser.is_done() && used < Bytes.size()) {
    const std::size_t n = parser.put(asio::buffer(Bytes.data() + used, Bytes.size() - used), ec);
    if (ec == http::error::need_more) {
      ec = {};
      if (n == 0) break;
    }
    used += n;
  }
  if (!ec && !parser.is_done()) parser.put_eof(ec);
  if (ec || !parser.is_done()) return Serialize(ReadFailure(ec ? ec : http::error::partial_message), false);
  const Request& req = parser.get();
  const Response res = Handle(req, "", Handler, true);
  return Serialize(res, req.method() == http::verb::head);
}

// ---- the server -----------------------------------------------------------------------------

struct THttpServer::Impl {
  struct Connection {
    asio::io_context Ioc;
    std::thread Thread;
    std::atomic<bool> Done{false};
    // Used on Ioc only (the connection thread): the socket while it is
    // served, and whether Stop() asked for it to be closed.
    tcp::socket* Socket = nullptr;
    bool CloseAsked = false;
  };

  asio::io_context AcceptIoc;
  tcp::acceptor Acceptor{AcceptIoc};
  asio::steady_timer Retry{AcceptIoc};
  std::thread AcceptThread;
  THttpHandler Handler;
  THttpServerLimits Limits;
  int BoundPort = 0;
  std::atomic<bool> Stopping{false};
  mutable std::mutex Lock;
  std::list<std::shared_ptr<Connection>> Connections;

  void Accept();
  void Serve(const std::shared_ptr<Connection>& C, tcp::socket Socket);
  void Reap(bool All);
};

namespace {
// Runs one asynchronous step on Ioc to its end; answers its error.
template <class Start>
beast::error_code RunStep(asio::io_context& Ioc, Start&& S) {
  beast::error_code result;
  S([&result](beast::error_code ec, std::size_t) { result = ec; });
  Ioc.restart();
  Ioc.run();
  return result;
}
}  // namespace

void THttpServer::Impl::Reap(bool All) {
  std::list<std::shared_ptr<Connection>> gone;
  {
    std::lock_guard g(Lock);
    for (auto it = Connections.begin(); it != Connections.end();) {
      if (All || (*it)->Done.load()) {
        gone.push_back(*it);
        it = Connections.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : gone)
    if (c->Thread.joinable()) c->Thread.join();
}

void THttpServer::Impl::Accept() {
  auto c = std::make_shared<Connection>();
  Acceptor.async_accept(c->Ioc, [this, c](beast::error_code ec, tcp::socket socket) {
    if (Stopping.load() || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors or the like: try again a little later.
      Retry.expires_after(std::chrono::milliseconds(100));
      Retry.async_wait([this](beast::error_code e) {
        if (!e && !Stopping.load()) Accept();
      });
      return;
    }
    Reap(false);
    bool full;
    {
      std::lock_guard g(Lock);
      full = static_cast<int>(Connections.size()) >= Limits.MaxConnections;
      if (!full) Connections.push_back(c);
    }
    if (full) {
      // Refused at once; the short answer fits in the socket's buffer.
      beast::error_code ignored;
      socket.non_blocking(true, ignored);
      Response res = Answer(11, 503, false);
      const std::string text = Serialize(res, false);
      socket.write_some(asio::buffer(text), ignored);
      socket.close(ignored);
    } else {
      auto self = this;
      try {
        c->Thread = std::thread([self, c, s = std::move(socket)]() mutable {
          self->Serve(c, std::move(s));
          c->Done = true;
        });
      } catch (const std::system_error&) {
        // No thread for it: the connection is dropped (its socket went
        // with the failed thread's arguments).
        c->Done = true;
      }
    }
    Accept();
  });
}

void THttpServer::Impl::Serve(const std::shared_ptr<Connection>& C, tcp::socket Socket) {
  beast::error_code ignored;
  std::string peer;
  {
    const auto ep = Socket.remote_endpoint(ignored);
    if (!ignored) peer = ep.address().to_string() + ":" + std::to_string(ep.port());
  }
  beast::tcp_stream stream(std::move(Socket));
  // Stop() closes the socket through Ioc, so this thread never races it.
  asio::post(C->Ioc, [&] {
    C->Socket = &stream.socket();
    if (C->CloseAsked) C->Socket->close(ignored);
  });
  const auto idle = std::chrono::milliseconds(Limits.IdleTimeoutMs);
  beast::flat_buffer buffer;
  while (!Stopping.load()) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(Limits.MaxHeaderSize));
    parser.body_limit(Limits.MaxBodySize);
    stream.expires_after(idle);
    beast::error_code ec =
        RunStep(C->Ioc, [&](auto&& done) { http::async_read(stream, buffer, parser, std::move(done)); });
    if (ec) {
      if (ec == http::error::header_limit || ec == http::error::body_limit || ec == http::error::bad_target ||
          ec == http::error::bad_method || ec == http::error::bad_version || ec == http::error::bad_field ||
          ec == http::error::bad_value || ec == http::error::bad_line_ending || ec == http::error::bad_content_length ||
          ec == http::error::bad_chunk || ec == http::error::bad_transfer_encoding) {
        auto res = std::make_shared<Response>(ReadFailure(ec));
        stream.expires_after(idle);
        RunStep(C->Ioc, [&](auto&& done) { http::async_write(stream, *res, std::move(done)); });
      }
      break;
    }
    const Request& req = parser.get();
    Response res = Handle(req, peer, Handler, !Stopping.load());
    const bool keep = res.keep_alive();
    stream.expires_after(idle);
    if (req.method() == http::verb::head) {
      http::response_serializer<http::string_body> sr(res);
      ec = RunStep(C->Ioc, [&](auto&& done) { http::async_write_header(stream, sr, std::move(done)); });
    } else {
      ec = RunStep(C->Ioc, [&](auto&& done) { http::async_write(stream, res, std::move(done)); });
    }
    if (ec || !keep) break;
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  // Anything Stop() posted runs before the stream goes.
  asio::post(C->Ioc, [&] { C->Socket = nullptr; });
  C->Ioc.restart();
  C->Ioc.poll();
}

THttpServer::THttpServer() = default;

THttpServer::~THttpServer() { Stop(); }

int THttpServer::Start(const std::string& Address, int LowPort, int HighPort, THttpHandler Handler,
                       const THttpServerLimits& Limits) {
  Stop();
  auto impl = std::make_shared<Impl>();
  impl->Handler = std::move(Handler);
  impl->Limits = Limits;
  beast::error_code ec;
  const auto address = asio::ip::make_address(Address, ec);
  if (ec) throw EHttpServerError("Cannot bind " + Address + ": " + ec.message());
  std::string lastError = "empty port range";
  for (int port = HighPort; port >= LowPort; --port) {
    beast::error_code e;
    impl->Acceptor.open(address.is_v6() ? tcp::v6() : tcp::v4(), e);
    if (!e) impl->Acceptor.bind(tcp::endpoint(address, static_cast<unsigned short>(port)), e);
    if (!e) impl->Acceptor.listen(asio::socket_base::max_listen_connections, e);
    if (!e) {
      impl->BoundPort = impl->Acceptor.local_endpoint().port();
      break;
    }
    lastError = e.message();
    beast::error_code ignored;
    impl->Acceptor.close(ignored);
  }
  if (impl->BoundPort == 0)
    throw EHttpServerError("Could not bind socket. " + lastError + " (" + Address + ":" + std::to_string(LowPort) +
                           ".." + std::to_string(HighPort) + ")");
  impl->Accept();
  Impl* raw = impl.get();
  impl->AcceptThread = std::thread([raw] { raw->AcceptIoc.run(); });
  I_ = std::move(impl);
  return I_->BoundPort;
}

void THttpServer::Stop() {
  if (!I_) return;
  std::shared_ptr<Impl> impl = std::move(I_);
  impl->Stopping = true;
  asio::post(impl->AcceptIoc, [raw = impl.get()] {
    beast::error_code ignored;
    raw->Acceptor.close(ignored);
    raw->Retry.cancel();
  });
  if (impl->AcceptThread.joinable()) impl->AcceptThread.join();
  {
    std::lock_guard g(impl->Lock);
    for (auto& c : impl->Connections)
      // A plain pointer: the connection outlives its Ioc's handlers.
      asio::post(c->Ioc, [raw = c.get()] {
        beast::error_code ignored;
        raw->CloseAsked = true;
        if (raw->Socket) raw->Socket->close(ignored);
      });
  }
  impl->Reap(true);
}

int THttpServer::Port() const { return I_ ? I_->BoundPort : 0; }

int THttpServer::Connections() const {
  if (!I_) return 0;
  std::lock_guard g(I_->Lock);
  int n = 0;
  for (const auto& c : I_->Connections) n += c->Done.load() ? 0 : 1;
  return n;
}

}  // namespace ny
