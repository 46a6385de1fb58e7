#include "platform/net/HttpServer.h"

#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ny {

namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
// A connection's socket and timer run on its strand, named by its own type
// (no type-erased executor on every step).
using Strand = asio::strand<asio::io_context::executor_type>;
using StrandSocket = tcp::socket::rebind_executor<Strand>::other;
using StrandTimer = asio::steady_timer::rebind_executor<Strand>::other;

// An answer ready to go: its header text (status line, fields, the blank
// line) and its body: its own text, a shared text it only refers to (a
// cached document is sent without being copied first), or an open file
// that the system copies to the connection (Session::SendFile).
struct TAnswer {
  std::string Head;
  std::string Own;
  std::shared_ptr<const std::string> Shared;
  std::shared_ptr<const THttpFileBody> File;
  bool KeepAlive = false;
  bool HeadOnly = false;  // HEAD: the header alone goes out
  std::string_view View() const { return Shared ? std::string_view(*Shared) : std::string_view(Own); }
};

bool IEquals(std::string_view A, std::string_view B) { return beast::iequals(beast::string_view(A.data(), A.size()), beast::string_view(B.data(), B.size())); }

// The header of an answer. The framing fields are the server's own: a
// Connection or Content-Length among Fields is left out. A status that
// carries no body (1xx, 204, 304) is sent with none.
void BuildHead(TAnswer& A, unsigned Version, int Status, std::string_view Reason,
               const std::vector<std::pair<std::string, std::string>>& Fields, bool KeepAlive) {
  const bool bodiless = (Status >= 100 && Status < 200) || Status == 204 || Status == 304;
  if (bodiless) {
    A.Own.clear();
    A.Shared.reset();
    A.File.reset();
  }
  const std::uint64_t length = A.File ? A.File->Size() : A.View().size();
  std::string& h = A.Head;
  h.clear();
  h.reserve(160);
  h += Version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  char num[24];
  h.append(num, static_cast<std::size_t>(std::to_chars(num, num + sizeof num, Status).ptr - num));
  h += ' ';
  if (Reason.empty()) {
    const auto standard = http::obsolete_reason(static_cast<http::status>(Status));
    h.append(standard.data(), standard.size());
  } else {
    h += Reason;
  }
  h += "\r\n";
  for (const auto& [name, value] : Fields) {
    if (IEquals(name, "Content-Length") || IEquals(name, "Connection")) continue;
    h += name;
    h += ": ";
    // Values lose line breaks like the reason does.
    const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
    if (std::none_of(value.begin(), value.end(), control))
      h += value;
    else
      for (char c : value)
        if (!control(c)) h += c;
    h += "\r\n";
  }
  if (Version == 10 && KeepAlive) h += "Connection: keep-alive\r\n";
  if (Version != 10 && !KeepAlive) h += "Connection: close\r\n";
  h += "Content-Length: ";
  h.append(num, static_cast<std::size_t>(std::to_chars(num, num + sizeof num, length).ptr - num));
  h += "\r\n\r\n";
  A.KeepAlive = KeepAlive;
}

TAnswer Answer(unsigned Version, int Status, bool KeepAlive,
               const std::vector<std::pair<std::string, std::string>>& Fields = {}) {
  TAnswer a;
  BuildHead(a, Version, Status, {}, Fields, KeepAlive);
  return a;
}

// The answer of a request that could not be read.
TAnswer ReadFailure(const beast::error_code& Ec) {
  int status = 400;
  if (Ec == http::error::header_limit) status = 431;
  if (Ec == http::error::body_limit) status = 413;
  return Answer(11, status, false);
}

std::string Lower(std::string_view S) {
  std::string out(S);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view Trim(std::string_view S) {
  while (!S.empty() && (S.front() == ' ' || S.front() == '\t')) S.remove_prefix(1);
  while (!S.empty() && (S.back() == ' ' || S.back() == '\t')) S.remove_suffix(1);
  return S;
}

// Whether a read header must be refused (RFC 9112): a Transfer-Encoding
// whose last coding is not "chunked" or that stands beside a
// Content-Length, and more than one Host field. Such a request cannot be
// framed safely, so the connection closes after the 400.
bool HeaderFault(const http::request_parser<http::string_body>& Parser) {
  const auto& h = Parser.get().base();
  if (h.count(http::field::host) > 1) return true;
  if (h.count(http::field::transfer_encoding) > 0) {
    if (h.count(http::field::content_length) > 0) return true;
    // All Transfer-Encoding fields form one list; the last coding counts.
    std::string last;
    const auto range = h.equal_range(http::field::transfer_encoding);
    for (auto it = range.first; it != range.second; ++it) {
      std::string_view v(it->value().data(), it->value().size());
      while (!v.empty()) {
        const std::size_t comma = v.find(',');
        const std::string_view item = Trim(v.substr(0, comma));
        if (!item.empty()) last = Lower(item.substr(0, item.find(';')));
        if (comma == std::string_view::npos) break;
        v.remove_prefix(comma + 1);
      }
    }
    if (Trim(last) != "chunked") return true;
  }
  return false;
}

// The path, query and Host of a request; an absolute target
// ("http://authority/path?query") gives its authority as the Host.
void SplitTarget(const Request& Req, THttpServerRequest& R) {
  std::string target(Req.target());
  R.Host = std::string(Req[http::field::host]);
  if (Lower(target.substr(0, 7)) == "http://") {
    const std::size_t end = target.find_first_of("/?#", 7);
    R.Host = target.substr(7, end == std::string::npos ? std::string::npos : end - 7);
    target = end == std::string::npos ? std::string("/") : target.substr(end);
    if (target[0] != '/') target.insert(0, "/");
  }
  const std::size_t q = target.find('?');
  R.Path = target.substr(0, q);
  if (q != std::string::npos) R.Query = target.substr(q + 1);
  R.Target = std::move(target);
}

TAnswer Handle(const Request& Req, const std::string& Peer, const THttpHandler& Handler, bool KeepAlive) {
  const auto verb = Req.method();
  const bool keep = KeepAlive && Req.keep_alive();
  if (verb != http::verb::get && verb != http::verb::head && verb != http::verb::post)
    return Answer(Req.version(), 405, keep, {{"Allow", "GET, HEAD, POST"}});
  THttpServerRequest r;
  r.Method = std::string(Req.method_string());
  SplitTarget(Req, r);
  r.ContentType = std::string(Req[http::field::content_type]);
  r.Body = Req.body();
  r.Peer = Peer;
  THttpServerResponse out;
  try {
    Handler(r, out);
  } catch (...) {
    out = THttpServerResponse();
    out.Status = 500;
  }
  if (out.Status < 100 || out.Status > 999) out.Status = 500;
  TAnswer a;
  a.Own = std::move(out.Body);
  a.Shared = std::move(out.SharedBody);
  a.File = std::move(out.File);
  a.HeadOnly = verb == http::verb::head;
  BuildHead(a, Req.version(), out.Status, out.Reason.empty() ? std::string() : SafeReasonPhrase(out.Reason),
            out.Headers, keep);
  return a;
}

// The bytes of an answer as they would be sent.
std::string Serialize(const TAnswer& A) {
  std::string out = A.Head;
  if (A.HeadOnly) return out;
  if (!A.File) {
    out += A.View();
    return out;
  }
  // A file that turns out shorter gives what it has.
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(A.File->Size()));
  std::size_t done = 0;
  while (at + done < out.size()) {
    const ssize_t n = ::pread(A.File->Fd(), out.data() + at + done, out.size() - at - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(at + done);
  return out;
}
}  // namespace

THttpFileBody::THttpFileBody(int Fd, std::uint64_t Size)
    : Fd_(new int(Fd),
          [](const int* F) {
            if (*F >= 0) ::close(*F);
            delete F;
          }),
      Size_(Size) {}

void THttpServerResponse::SetHeader(std::string_view Name, std::string Value) {
  for (auto& h : Headers)
    if (IEquals(h.first, Name)) {
      h.second = std::move(Value);
      return;
    }
  // An answer has a few fields: room for them at once.
  if (Headers.empty()) Headers.reserve(4);
  Headers.emplace_back(Name, std::move(Value));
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
    if (!ec && parser.is_header_done() && HeaderFault(parser)) return Serialize(Answer(11, 400, false));
  }
  if (!ec && !parser.is_done()) parser.put_eof(ec);
  if (ec || !parser.is_done()) return Serialize(ReadFailure(ec ? ec : http::error::partial_message));
  return Serialize(Handle(parser.get(), "", Handler, true));
}

// ---- the server -----------------------------------------------------------------------------

namespace {

// A write to a peer that has gone raises SIGPIPE on the writing thread, and
// by default that signal ends the whole program. Sends carry MSG_NOSIGNAL,
// but sendfile has no such flag: the server's threads keep the signal
// blocked, so a client leaving in the middle of a file is an error of its
// connection only. (A child process started from a handler gets the usual
// mask back from the process layer.)
void BlockBrokenPipeSignal() {
  sigset_t pipe;
  ::sigemptyset(&pipe);
  ::sigaddset(&pipe, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

// The threads that run the server: one io_context per thread, so that a
// connection's steps stay on one thread and no thread wakes another.
// Handlers run on them, in line: a handler that waits (a tunnel, the main
// thread) holds its thread, so a watch gives a context one more thread when
// every thread of it has been inside a handler with no handler of it
// finishing for a moment (up to a bound on all threads); a thread added so
// leaves after a while without work.
class TIoPool {
 public:
  struct Context {
    explicit Context(asio::io_context* External)
        : Own(External ? nullptr : new asio::io_context()), Ioc(External ? *External : *Own) {
      // The reactor (and its descriptors) is made now, not by the first
      // connection: what the server holds is settled once it runs.
      tcp::socket warm(Ioc);
      asio::steady_timer warmTimer(Ioc);
    }
    std::unique_ptr<asio::io_context> Own;
    asio::io_context& Ioc;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> Work;
    int Live = 0;  // threads running it (under the pool's lock)
    std::atomic<int> InHandlers{0};
    std::function<void()> Busy;  // wakes the watch: a handler started
    std::atomic<std::uint64_t> Finished{0};
    std::uint64_t Seen = 0;  // the watch's last look at Finished
    int Stuck = 0;
  };

  // The first context is First (the listener's); Count in all.
  TIoPool(asio::io_context& First, int Count, int Max) : Max_(std::max(std::max(1, Count), Max)) {
    for (int i = 0; i < std::max(1, Count); ++i) {
      Contexts_.push_back(std::make_unique<Context>(i == 0 ? &First : nullptr));
      Contexts_.back()->Work.emplace(Contexts_.back()->Ioc.get_executor());
    }
    std::lock_guard g(Lock_);
    for (auto& c : Contexts_) {
      c->Busy = [this] {
        // Only a watch that sleeps for want of handlers needs waking; while
        // it looks every 20 ms it sees the handler by itself. (The flag is
        // read before it is taken: threads that only read it share it.)
        if (!Asleep_.load() || !Asleep_.exchange(false)) return;
        { std::lock_guard w(Lock_); }  // the watch waits or looks, never in between
        Changed_.notify_all();
      };
      SpawnLocked(*c, false);
    }
    Watch_ = std::thread([this] { Watch(); });
  }
  ~TIoPool() {
    ReleaseWork();
    Join();
  }

  // The context for the next connection (round robin).
  Context& Next() { return *Contexts_[Turn_++ % Contexts_.size()]; }

  // Lets the threads end once their contexts run out of work.
  void ReleaseWork() {
    for (auto& c : Contexts_) c->Work.reset();
  }

  // Waits for every thread (after ReleaseWork and closing every socket).
  void Join() {
    {
      std::lock_guard g(Lock_);
      Stopping_ = true;
      Changed_.notify_all();
    }
    if (Watch_.joinable()) Watch_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard g(Lock_);
      threads.swap(Threads_);
      for (auto& t : Left_) threads.push_back(std::move(t));
      Left_.clear();
    }
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }

  int Live() const {
    std::lock_guard g(Lock_);
    return Live_;
  }

 private:
  void SpawnLocked(Context& C, bool Extra) {
    for (auto& t : Left_)
      if (t.joinable()) t.join();
    Left_.clear();
    try {
      Threads_.emplace_back([this, &C, Extra] {
        BlockBrokenPipeSignal();
        Extra ? RunExtra(C) : RunBase(C);
      });
      ++Live_;
      ++C.Live;
    } catch (const std::system_error&) {
      // No thread now: the watch tries again.
    }
  }

  void RunBase(Context& C) {
    C.Ioc.run();
    std::lock_guard g(Lock_);
    --Live_;
    --C.Live;
  }

  void RunExtra(Context& C) {
    for (;;) {
      const std::size_t done = C.Ioc.run_one_for(std::chrono::seconds(2));
      if (C.Ioc.stopped()) break;
      if (done == 0) {
        std::lock_guard g(Lock_);
        if (Stopping_) continue;
        // Idle for a while: the added thread leaves (joined later).
        --Live_;
        --C.Live;
        const auto me = std::this_thread::get_id();
        for (auto it = Threads_.begin(); it != Threads_.end(); ++it)
          if (it->get_id() == me) {
            Left_.push_back(std::move(*it));
            Threads_.erase(it);
            break;
          }
        return;
      }
    }
    std::lock_guard g(Lock_);
    --Live_;
    --C.Live;
  }

  // Looks every 20 ms while handlers run; sleeps while none does.
  void Watch() {
    std::unique_lock g(Lock_);
    const auto busy = [&] {
      for (auto& c : Contexts_)
        if (c->InHandlers.load() > 0) return true;
      return false;
    };
    for (;;) {
      // Asleep_ is set before the handlers are looked at and a handler is
      // counted before Asleep_ is read, so either the watch sees the handler
      // or the handler sees the sleeping watch and wakes it.
      for (;;) {
        Asleep_ = true;
        if (Stopping_ || busy()) break;
        Changed_.wait(g);
      }
      Asleep_ = false;
      if (Changed_.wait_for(g, std::chrono::milliseconds(20), [&] { return Stopping_; })) return;
      for (auto& c : Contexts_) {
        const std::uint64_t now = c->Finished.load();
        const bool allBusy = c->InHandlers.load() >= c->Live;
        c->Stuck = allBusy && now == c->Seen ? c->Stuck + 1 : 0;
        c->Seen = now;
        if (c->Stuck >= 2 && Live_ < Max_) {
          SpawnLocked(*c, true);
          c->Stuck = 0;
        }
      }
    }
  }

  const int Max_;
  std::vector<std::unique_ptr<Context>> Contexts_;
  std::atomic<std::size_t> Turn_{0};
  mutable std::mutex Lock_;
  std::condition_variable Changed_;
  std::vector<std::thread> Threads_;
  std::vector<std::thread> Left_;
  std::thread Watch_;
  int Live_ = 0;
  bool Stopping_ = false;
  std::atomic<bool> Asleep_{false};  // the watch waits for a handler to start
};

}  // namespace

struct THttpServer::Impl {
  class Session;
  class Refusal;

  asio::io_context Ioc;
  tcp::acceptor Acceptor{Ioc};
  asio::steady_timer Retry{Ioc};
  std::unique_ptr<TIoPool> Pool;
  THttpHandler Handler;
  THttpServerLimits Limits;
  int BoundPort = 0;
  std::atomic<bool> Stopping{false};

  mutable std::mutex Lock;
  std::unordered_map<Session*, std::weak_ptr<Session>> Sessions;
  int Refusals = 0;
  // Order in which connections began to wait for a request.
  std::atomic<std::uint64_t> WaitCounter{0};

  void Accept();
  void Refuse(tcp::socket Socket);
  // Lock held: closes the connection that has waited longest for a request
  // (idle or still sending its header) and answers it; nullptr when every
  // one is busy. The caller lets the answer go after releasing Lock.
  std::shared_ptr<Session> EvictWaitingLocked();
};

// One connection: reads a request, runs the handler, writes the answer, and
// so on while it is kept alive. Everything of it runs on its strand. The
// bytes read are handed to the parser as they come; an answer goes out at
// once in one gather write (or its header and then its file), and only
// what the socket cannot take at once waits for the reactor.
//
// Time limits: each step sets a deadline (the first request, a request's
// rest, an answer, an idle kept-alive connection); one timer looks at it
// when it falls due and closes the connection when the deadline has
// passed, else waits for the deadline now set. Deadlines only move later,
// so the timer never needs to be moved ahead.
class THttpServer::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& Server, TIoPool::Context& Ctx, StrandSocket Socket)
      : S_(Server), Ctx_(Ctx), Socket_(std::move(Socket)), Timer_(Socket_.get_executor()) {
    beast::error_code ignored;
    const auto ep = Socket_.remote_endpoint(ignored);
    if (!ignored) Peer_ = ep.address().to_string() + ":" + std::to_string(ep.port());
    Socket_.native_non_blocking(true, ignored);
  }
  ~Session() {
    std::lock_guard g(S_.Lock);
    S_.Sessions.erase(this);
  }

  void Start() { asio::dispatch(Socket_.get_executor(), [self = shared_from_this()] { self->ReadHeader(); }); }

  // The moment (WaitCounter) it began to wait for a request; 0 while a
  // request is handled or answered, or once it is being closed.
  std::atomic<std::uint64_t> WaitingSince{0};

  // From any thread: closes the socket on the strand.
  void Close() {
    asio::post(Socket_.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      self->Socket_.shutdown(tcp::socket::shutdown_both, ignored);
      self->Socket_.close(ignored);
    });
  }

 private:
  using Clock = std::chrono::steady_clock;

  void Deadline(int Ms) {
    Deadline_ = Clock::now() + std::chrono::milliseconds(std::max(1, Ms));
    ArmTimer();
  }
  // While the handler runs no limit holds.
  void NoDeadline() { Deadline_ = Clock::time_point::max(); }

  void ArmTimer() {
    if (TimerArmed_ || Closed_) return;
    TimerArmed_ = true;
    Timer_.expires_at(Deadline_ == Clock::time_point::max()
                          ? Clock::now() + std::chrono::milliseconds(std::max(1, S_.Limits.IdleTimeoutMs))
                          : Deadline_);
    Timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      if (auto self = weak.lock()) self->OnTimer(ec);
    });
  }

  void OnTimer(beast::error_code Ec) {
    TimerArmed_ = false;
    if (Ec || Closed_) return;
    if (Clock::now() < Deadline_) return ArmTimer();
    // Time is up: the step waiting on the socket ends with an error and
    // the connection closes.
    beast::error_code ignored;
    Socket_.shutdown(tcp::socket::shutdown_both, ignored);
    Socket_.close(ignored);
  }

  void ReadHeader() {
    if (S_.Stopping.load()) return Shutdown();
    Parser_.emplace();
    Parser_->header_limit(static_cast<std::uint32_t>(S_.Limits.MaxHeaderSize));
    Parser_->body_limit(S_.Limits.MaxBodySize);
    Parser_->eager(true);
    HeaderSeen_ = false;
    WaitingSince = ++S_.WaitCounter;
    Deadline(First_ ? std::min(S_.Limits.FirstRequestTimeoutMs, S_.Limits.IdleTimeoutMs) : S_.Limits.IdleTimeoutMs);
    Parse();
  }

  // Hands what has been read to the parser; reads more while the request
  // is not whole.
  void Parse() {
    while (Buffer_.size() > 0) {
      beast::error_code ec;
      const std::size_t n = Parser_->put(Buffer_.data(), ec);
      Buffer_.consume(n);
      const bool more = ec == http::error::need_more;
      if (ec && !more) return ReadFailed(ec);
      if (!HeaderSeen_ && Parser_->is_header_done()) {
        HeaderSeen_ = true;
        WaitingSince = 0;
        if (HeaderFault(*Parser_)) return Write(Answer(11, 400, false));
        if (!Parser_->is_done()) Deadline(S_.Limits.IdleTimeoutMs);
      }
      if (Parser_->is_done()) return OnRequest();
      if (more || n == 0) break;
    }
    std::size_t room = Buffer_.capacity() - Buffer_.size();
    if (room < 1024) room = 8192;
    Socket_.async_read_some(Buffer_.prepare(room), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) return self->Shutdown();
      self->Buffer_.commit(n);
      self->Parse();
    });
  }

  void ReadFailed(beast::error_code Ec) {
    if (Ec == http::error::header_limit || Ec == http::error::body_limit || Ec == http::error::bad_target ||
        Ec == http::error::bad_method || Ec == http::error::bad_version || Ec == http::error::bad_field ||
        Ec == http::error::bad_value || Ec == http::error::bad_line_ending || Ec == http::error::bad_content_length ||
        Ec == http::error::bad_chunk || Ec == http::error::bad_transfer_encoding ||
        Ec == http::error::bad_chunk_extension || Ec == http::error::bad_obs_fold)
      return Write(ReadFailure(Ec));
    Shutdown();
  }

  void OnRequest() {
    First_ = false;
    NoDeadline();
    // The handler runs here; the pool adds a thread when handlers wait.
    if (Ctx_.InHandlers++ == 0) Ctx_.Busy();
    TAnswer answer = Handle(Parser_->get(), Peer_, S_.Handler, !S_.Stopping.load());
    --Ctx_.InHandlers;
    ++Ctx_.Finished;
    Write(std::move(answer));
  }

  void Write(TAnswer A) {
    Ans_ = std::move(A);
    Deadline(S_.Limits.IdleTimeoutMs);
    if (Ans_.File && !Ans_.HeadOnly) return SendHeaderAndFile();
    const std::string_view body = Ans_.HeadOnly ? std::string_view() : Ans_.View();
    iovec iov[2] = {{Ans_.Head.data(), Ans_.Head.size()}, {const_cast<char*>(body.data()), body.size()}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = body.empty() ? 1 : 2;
    ssize_t n;
    do n = ::sendmsg(Socket_.native_handle(), &msg, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    const std::size_t total = Ans_.Head.size() + body.size();
    if (n == static_cast<ssize_t>(total)) return OnWritten({});
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      return OnWritten(beast::error_code(errno, beast::system_category()));
    // The socket is full: the rest goes when it takes more.
    const std::size_t sent = n > 0 ? static_cast<std::size_t>(n) : 0;
    auto done = [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnWritten(ec); };
    if (sent < Ans_.Head.size())
      asio::async_write(Socket_,
                        std::array<asio::const_buffer, 2>{asio::buffer(Ans_.Head) + sent, asio::buffer(body.data(), body.size())},
                        std::move(done));
    else
      asio::async_write(Socket_, asio::buffer(body.data(), body.size()) + (sent - Ans_.Head.size()), std::move(done));
  }

  // An answer with a file: the header is handed to the socket marked as
  // having more to come, so that it leaves with the file's first bytes (not
  // alone, which would wait for the peer's delayed ack), then the system
  // sends the file.
  void SendHeaderAndFile() {
    Sent_ = 0;
    const int more = Ans_.File->Size() > 0 ? MSG_MORE : 0;
    ssize_t n;
    do n = ::send(Socket_.native_handle(), Ans_.Head.data(), Ans_.Head.size(), more | MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(Ans_.Head.size())) return SendFile();
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      return OnWritten(beast::error_code(errno, beast::system_category()));
    // The socket is full (requests came in a row): the rest of the header
    // goes the usual way.
    const std::size_t sent = n > 0 ? static_cast<std::size_t>(n) : 0;
    asio::async_write(Socket_, asio::buffer(Ans_.Head) + sent, [self = shared_from_this()](beast::error_code e, std::size_t) {
      if (e) return self->OnWritten(e);
      self->SendFile();
    });
  }

  // Sends the rest of the answer's file; waits (up to the idle time without
  // progress) while the socket's buffer is full.
  void SendFile() {
    const THttpFileBody& file = *Ans_.File;
    beast::error_code ec;
    while (Sent_ < file.Size()) {
      off_t offset = static_cast<off_t>(Sent_);
      const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(file.Size() - Sent_, 1u << 30));
      const ssize_t n = ::sendfile(Socket_.native_handle(), file.Fd(), &offset, count);
      if (n > 0) {
        Sent_ += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        Deadline(S_.Limits.IdleTimeoutMs);
        Socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code e) {
          if (e) return self->OnWritten(e);
          self->SendFile();
        });
        return;
      }
      // An error, or the file ended before its length: the connection
      // cannot carry on.
      ec = n < 0 ? beast::error_code(errno, beast::system_category()) : beast::error_code(http::error::short_read);
      break;
    }
    OnWritten(ec);
  }

  void OnWritten(beast::error_code Ec) {
    const bool keep = Ans_.KeepAlive;
    Ans_ = TAnswer();
    if (Ec || !keep || S_.Stopping.load()) return Shutdown();
    // The next request is looked for after the other work ready now: by
    // then the client has mostly sent it, and reading at once would mostly
    // find nothing (a system call for nothing). Requests sent in a row are
    // so taken one per turn of the loop, not nested here.
    asio::post(Socket_.get_executor(), [self = shared_from_this()] { self->ReadHeader(); });
  }

  void Shutdown() {
    if (Closed_) return;
    Closed_ = true;
    beast::error_code ignored;
    Timer_.cancel();
    Socket_.shutdown(tcp::socket::shutdown_send, ignored);
    Socket_.close(ignored);
  }

  Impl& S_;
  TIoPool::Context& Ctx_;
  StrandSocket Socket_;
  StrandTimer Timer_;
  Clock::time_point Deadline_ = Clock::time_point::max();
  bool TimerArmed_ = false;
  bool Closed_ = false;
  beast::flat_buffer Buffer_;
  std::optional<http::request_parser<http::string_body>> Parser_;
  bool HeaderSeen_ = false;
  TAnswer Ans_;
  std::uint64_t Sent_ = 0;  // of the answer's file
  std::string Peer_;
  bool First_ = true;
};

// A connection past the cap: the 503 is written, what the client sent is
// read and dropped for a moment (so that closing sends no reset that could
// overtake the answer), and the socket closes.
class THttpServer::Impl::Refusal : public std::enable_shared_from_this<Refusal> {
 public:
  Refusal(Impl& Server, tcp::socket Socket) : S_(Server), Stream_(std::move(Socket)) {
    Text_ = Serialize(Answer(11, 503, false));
  }
  ~Refusal() {
    std::lock_guard g(S_.Lock);
    --S_.Refusals;
  }
  void Start() {
    Stream_.expires_after(std::chrono::seconds(2));
    asio::async_write(Stream_, asio::buffer(Text_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      beast::error_code ignored;
      self->Stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      self->Drain();
    });
  }

 private:
  void Drain() {
    Stream_.async_read_some(asio::buffer(Scratch_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (!ec && !self->S_.Stopping.load()) self->Drain();
    });
  }
  Impl& S_;
  beast::tcp_stream Stream_;
  std::string Text_;
  char Scratch_[4096];
};

void THttpServer::Impl::Refuse(tcp::socket Socket) {
  {
    std::lock_guard g(Lock);
    // Refusals are bounded too: past that the socket just closes.
    if (Refusals >= Limits.MaxConnections) {
      beast::error_code ignored;
      Socket.close(ignored);
      return;
    }
    ++Refusals;
  }
  std::make_shared<Refusal>(*this, std::move(Socket))->Start();
}

std::shared_ptr<THttpServer::Impl::Session> THttpServer::Impl::EvictWaitingLocked() {
  // Raw pointers only while scanning: a session whose last owner went is
  // blocked in its destructor on Lock, and is still whole meanwhile.
  Session* oldest = nullptr;
  std::uint64_t since = 0;
  for (auto& [raw, weak] : Sessions) {
    const std::uint64_t w = raw->WaitingSince.load();
    if (w != 0 && (since == 0 || w < since)) {
      oldest = raw;
      since = w;
    }
  }
  if (!oldest) return nullptr;
  std::shared_ptr<Session> victim = Sessions[oldest].lock();
  // Only once. It leaves the table now, so that the connection taking its
  // place does not count beside it while its strand closes it.
  std::uint64_t expected = since;
  if (!victim || !victim->WaitingSince.compare_exchange_strong(expected, 0)) return nullptr;
  Sessions.erase(oldest);
  victim->Close();
  return victim;
}

void THttpServer::Impl::Accept() {
  TIoPool::Context& ctx = Pool->Next();
  Acceptor.async_accept(asio::make_strand(ctx.Ioc), [this, &ctx](beast::error_code ec, StrandSocket socket) {
    if (Stopping.load() || ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors or the like: try again a little later.
      Retry.expires_after(std::chrono::milliseconds(100));
      Retry.async_wait([this](beast::error_code e) {
        if (!e && !Stopping.load()) Accept();
      });
      return;
    }
    std::shared_ptr<Session> session, evicted;
    {
      std::lock_guard g(Lock);
      // At the cap a connection that only waits (an idle one, or one that
      // never sent its request) makes room for the new one, so that idle
      // sockets cannot lock clients out.
      if (static_cast<int>(Sessions.size()) < Limits.MaxConnections || (evicted = EvictWaitingLocked())) {
        session = std::make_shared<Session>(*this, ctx, std::move(socket));
        Sessions.emplace(session.get(), session);
      }
    }
    if (session)
      session->Start();
    else
      Refuse(tcp::socket(std::move(socket)));
    Accept();
  });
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
  impl->Pool = std::make_unique<TIoPool>(impl->Ioc, Limits.Threads, Limits.MaxThreads);
  impl->Accept();
  I_ = std::move(impl);
  return I_->BoundPort;
}

void THttpServer::Stop() {
  if (!I_) return;
  std::shared_ptr<Impl> impl = std::move(I_);
  impl->Stopping = true;
  asio::post(impl->Ioc, [raw = impl.get()] {
    beast::error_code ignored;
    raw->Acceptor.close(ignored);
    raw->Retry.cancel();
  });
  // Sessions are closed outside the lock: this list may hold a session's
  // last owner, and a session's end takes the lock.
  std::vector<std::shared_ptr<Impl::Session>> open;
  {
    std::lock_guard g(impl->Lock);
    for (auto& [raw, weak] : impl->Sessions)
      if (auto s = weak.lock()) open.push_back(std::move(s));
  }
  for (const auto& s : open) s->Close();
  open.clear();
  // With every socket closed the threads run out of work and end (a
  // handler still running finishes first; its answer finds a closed socket).
  impl->Pool->ReleaseWork();
  impl->Pool->Join();
  impl->Pool.reset();
}

int THttpServer::Port() const { return I_ ? I_->BoundPort : 0; }

int THttpServer::Connections() const {
  if (!I_) return 0;
  std::lock_guard g(I_->Lock);
  return static_cast<int>(I_->Sessions.size());
}

int THttpServer::Threads() const {
  if (!I_) return 0;
  return I_->Pool ? I_->Pool->Live() : 0;
}

}  // namespace ny
