#include "platform/net/SocketsTcp.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace ny {

namespace asio = boost::asio;
using boost::system::error_code;

struct TcpStream::Impl {
  asio::io_context Io;
  asio::ip::tcp::socket Socket{Io};
  int WakeFd = -1;
  std::atomic<bool> Open{false};
  std::atomic<bool> ShutDown{false};
};

TcpStream::TcpStream() : I_(std::make_unique<Impl>()) {
  I_->WakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

TcpStream::~TcpStream() {
  error_code ec;
  I_->Socket.close(ec);
  if (I_->WakeFd >= 0) ::close(I_->WakeFd);
}

bool TcpStream::Connect(const std::string& Host, int Port, std::int64_t TimeoutMs, std::string& Error) {
  if (Port <= 0 || Port > 65535) {
    Error = "Invalid port " + std::to_string(Port);
    return false;
  }
  if (I_->WakeFd < 0) {
    Error = std::strerror(errno);
    return false;
  }
  auto& io = I_->Io;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs < 1 ? 1 : TimeoutMs);
  asio::ip::tcp::resolver::results_type endpoints;
  error_code ec;
  asio::ip::address numeric = asio::ip::make_address(Host, ec);
  if (!ec) {
    endpoints = asio::ip::tcp::resolver::results_type::create(asio::ip::tcp::endpoint(numeric, static_cast<unsigned short>(Port)),
                                                              Host, std::to_string(Port));
  } else {
    // The system's name lookup cannot be cancelled, so it runs on a thread
    // of its own that nobody waits for beyond the time limit.
    struct Lookup {
      std::mutex M;
      std::condition_variable Cv;
      bool Done = false;
      error_code Ec;
      asio::ip::tcp::resolver::results_type Results;
    };
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, Host, Port] {
      asio::io_context lio;
      asio::ip::tcp::resolver r(lio);
      error_code lec;
      auto res = r.resolve(Host, std::to_string(Port), lec);
      std::lock_guard g(lookup->M);
      lookup->Ec = lec;
      lookup->Results = std::move(res);
      lookup->Done = true;
      lookup->Cv.notify_all();
    }).detach();
    std::unique_lock g(lookup->M);
    if (!lookup->Cv.wait_until(g, deadline, [&] { return lookup->Done; })) {
      Error = "Connection timed out";
      return false;
    }
    if (lookup->Ec) {
      Error = lookup->Ec.message();
      return false;
    }
    endpoints = lookup->Results;
  }
  io.restart();
  std::optional<error_code> result;
  asio::async_connect(I_->Socket, endpoints,
                      [&](const error_code& ec2, const asio::ip::tcp::endpoint&) { result = ec2; });
  io.run_until(deadline);
  if (!result) {
    // Out of time: closing the socket ends the attempt at once.
    error_code ignored;
    I_->Socket.close(ignored);
    io.restart();
    io.run();
    Error = "Connection timed out";
    return false;
  }
  if (*result) {
    Error = result->message();
    error_code ignored;
    I_->Socket.close(ignored);
    return false;
  }
  I_->Socket.non_blocking(true, ec);
  if (!ec) I_->Socket.set_option(asio::ip::tcp::no_delay(true), ec);
  if (ec) {
    Error = ec.message();
    I_->Socket.close(ec);
    return false;
  }
  I_->Open = true;
  return true;
}

bool TcpStream::IsOpen() const { return I_->Open && !I_->ShutDown; }

unsigned TcpStream::Wait(bool WantWrite, int TimeoutMs) {
  pollfd fds[2] = {};
  int n = 0;
  fds[n].fd = I_->WakeFd;
  fds[n].events = POLLIN;
  ++n;
  if (I_->Socket.is_open()) {
    fds[n].fd = I_->Socket.native_handle();
    fds[n].events = static_cast<short>(POLLIN | (WantWrite ? POLLOUT : 0));
    ++n;
  }
  int r = ::poll(fds, static_cast<nfds_t>(n), TimeoutMs < 0 ? 0 : TimeoutMs);
  if (r <= 0) return 0;
  unsigned result = 0;
  if (fds[0].revents & POLLIN) {
    std::uint64_t count;
    while (::read(I_->WakeFd, &count, sizeof count) > 0) {
    }
    result |= wrWoken;
  }
  if (n > 1) {
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) result |= wrReadable;
    if (fds[1].revents & POLLOUT) result |= wrWritable;
  }
  return result;
}

bool TcpStream::ReadAvailable(std::string& Out, std::string& Error, std::size_t MaxBytes) {
  Error.clear();
  if (!I_->Socket.is_open() || I_->ShutDown) {
    I_->Open = false;
    return false;
  }
  constexpr std::size_t kChunk = 65536;
  std::size_t taken = 0;
  while (taken < MaxBytes) {
    // After a full first read, all that the system holds in one more: a
    // large block then takes one allocation and one call instead of growing
    // 64 KB at a time.
    std::size_t room = kChunk;
    if (taken > 0) {
      error_code held;
      const std::size_t ready = I_->Socket.available(held);
      if (!held) room = std::max(room, ready);
    }
    room = std::min(room, MaxBytes - taken);
    std::size_t at = Out.size();
    Out.resize(at + room);
    error_code ec;
    std::size_t got = I_->Socket.read_some(asio::buffer(Out.data() + at, room), ec);
    Out.resize(at + got);
    taken += got;
    if (!ec) {
      if (got < room) return true;  // most likely drained; the next wait tells
      continue;
    }
    if (ec == asio::error::would_block || ec == asio::error::try_again) return true;
    if (ec == asio::error::interrupted) continue;
    I_->Open = false;
    if (ec != asio::error::eof) Error = ec.message();
    return false;
  }
  return true;
}

std::ptrdiff_t TcpStream::WriteSome(std::string_view Data, std::string& Error) {
  Error.clear();
  if (!I_->Socket.is_open() || I_->ShutDown) {
    Error = "Not connected";
    return -1;
  }
  if (Data.empty()) return 0;
  error_code ec;
  std::size_t put = I_->Socket.write_some(asio::buffer(Data.data(), Data.size()), ec);
  if (!ec) return static_cast<std::ptrdiff_t>(put);
  if (ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::interrupted) return 0;
  I_->Open = false;
  Error = ec.message();
  return -1;
}

void TcpStream::Wake() {
  if (I_->WakeFd < 0) return;
  std::uint64_t one = 1;
  [[maybe_unused]] auto r = ::write(I_->WakeFd, &one, sizeof one);
}

void TcpStream::Shutdown() {
  I_->ShutDown = true;
  I_->Open = false;
  // Only the system call: the socket object belongs to the owning thread and
  // is closed when the stream is destroyed, so its descriptor cannot be
  // reused under a thread still waiting on it.
  if (I_->Socket.is_open()) ::shutdown(I_->Socket.native_handle(), SHUT_RDWR);
  Wake();
}

// ---- TcpListener --------------------------------------------------------------

namespace {
constexpr std::size_t kListenerReadChunk = 64 * 1024;
constexpr int kAcceptPauseMs = 100;
}

struct TcpListener::Impl : std::enable_shared_from_this<TcpListener::Impl> {
  struct Client {
    std::uint64_t Id = 0;
    asio::ip::tcp::socket Socket;
    std::deque<std::string> Queue;
    std::size_t FrontDone = 0;  // the bytes of Queue.front() written already
    bool Writing = false;
    bool CloseAfterWrite = false;
    bool Closed = false;
    bool ReadPaused = false;    // not read until they are back within it
    explicit Client(asio::io_context& Io) : Socket(Io) {}
  };

  asio::io_context Io;
  std::optional<asio::ip::tcp::acceptor> Acceptor;
  asio::steady_timer PauseTimer{Io};
  std::atomic<std::uint64_t> AcceptPauses{0};
  bool Paused = false;  // listener thread only
  std::thread Thread;
  Events Ev;
  std::map<std::uint64_t, std::shared_ptr<Client>> ClientMap;  // listener thread only
  std::atomic<int> ClientCount{0};
  std::atomic<int> BoundPort{0};
  std::atomic<bool> Running{false};
  std::uint64_t NextId = 0;
  // What a read takes, for every client in turn (listener thread only): a
  // client that sends nothing holds no buffer.
  std::string ReadBuf = std::string(kListenerReadChunk, '\0');
  // The clients' backlogs, for any thread: Send counts its bytes at once,
  // the listener's thread what the sockets take.
  mutable std::mutex BacklogLock;
  // A client's backlog, and whether it is over the bound until its socket
  // has taken it back within: set by the Send that passes the bound, under
  // the same lock, so that whoever saw it over is told when it is back
  // (OnDrained), whichever thread counts first.
  struct Pending {
    Backlog B;
    bool Over = false;
    std::size_t Max = 0;  // the client's own bound; 0: MaxUnsent
  };
  std::map<std::uint64_t, Pending> Backlogs;  // under BacklogLock
  std::size_t MaxUnsent = 0;                  // 0: no bound
  std::size_t MaxTotalUnsent = 0;             // 0: no bound
  std::size_t TotalUnsent = 0;                // under BacklogLock

  bool OverBound(const Pending& P) const {
    const std::size_t bound = P.Max > 0 ? P.Max : MaxUnsent;
    if (bound > 0 && P.B.Unsent > bound) return true;
    return MaxTotalUnsent > 0 && TotalUnsent > MaxTotalUnsent && P.B.Unsent > kSharedUnsentFloor;
  }
  // Whether the client is over the bound, until it is told back within.
  bool Held(std::uint64_t Id) const {
    std::lock_guard g(BacklogLock);
    const auto it = Backlogs.find(Id);
    return it != Backlogs.end() && it->second.Over;
  }

  void Accept() {
    auto c = std::make_shared<Client>(Io);
    Acceptor->async_accept(c->Socket, [self = shared_from_this(), c](const error_code& ec) {
      if (!self->Acceptor || !self->Acceptor->is_open()) return;
      if (!ec) {
        self->Admit(c);
      } else if (OutOfResources(ec)) {
        // No descriptor (or memory) for a new client: accepting again at
        // once would only spin. The clients already in are served meanwhile.
        ++self->AcceptPauses;
        self->Paused = true;
        if (self->Ev.OnAcceptPaused) self->Ev.OnAcceptPaused();
        self->PauseTimer.expires_after(std::chrono::milliseconds(kAcceptPauseMs));
        self->PauseTimer.async_wait([self](const error_code& e) {
          if (!e) self->Resume();
        });
        return;
      }
      self->Accept();
    });
  }

  // Accepting again after a pause (once, whichever comes first: the pause's
  // end or the owner's ResumeAccept).
  void Resume() {
    if (!Paused) return;
    Paused = false;
    PauseTimer.cancel();
    if (Acceptor && Acceptor->is_open()) Accept();
  }

  static bool OutOfResources(const error_code& ec) {
    return ec == asio::error::no_descriptors || ec == std::errc::too_many_files_open_in_system ||
           ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
  }

  void Admit(const std::shared_ptr<Client>& c) {
    error_code ec;
    c->Socket.set_option(asio::ip::tcp::no_delay(true), ec);
    // Reads take what is there now, into the listener's one buffer.
    if (!ec) c->Socket.non_blocking(true, ec);
    auto remote = c->Socket.remote_endpoint(ec);
    if (ec) {
      c->Socket.close(ec);
      return;
    }
    c->Id = ++NextId;
    ClientMap[c->Id] = c;
    {
      std::lock_guard g(BacklogLock);
      Backlogs[c->Id] = {};
    }
    ++ClientCount;
    if (Ev.OnConnect) Ev.OnConnect(c->Id, remote.address().to_string(), remote.port());
    Read(c);
  }

  // Waits until the client has sent something, then reads it into the
  // listener's buffer: a client that sends nothing holds no buffer.
  void Read(const std::shared_ptr<Client>& c) {
    c->Socket.async_wait(asio::ip::tcp::socket::wait_read, [self = shared_from_this(), c](const error_code& ec) {
      if (c->Closed) return;
      if (ec) {
        self->Drop(c, ec.message());
        return;
      }
      error_code rec;
      const std::size_t n = c->Socket.read_some(asio::buffer(self->ReadBuf.data(), self->ReadBuf.size()), rec);
      if (rec == asio::error::would_block || rec == asio::error::try_again || rec == asio::error::interrupted) {
        self->Read(c);
        return;
      }
      if (rec) {
        self->Drop(c, rec == asio::error::eof ? std::string() : rec.message());
        return;
      }
      if (self->Ev.OnData) self->Ev.OnData(c->Id, self->ReadBuf.substr(0, n));
      if (c->Closed) return;
      // A client that leaves its answers unread is read again once its
      // socket has taken them.
      if (self->Held(c->Id)) c->ReadPaused = true;
      else self->Read(c);
    });
  }

  void Write(const std::shared_ptr<Client>& c) {
    if (c->Closed || c->Writing) return;
    if (c->Queue.empty()) {
      if (c->CloseAfterWrite) Drop(c, {});
      return;
    }
    c->Writing = true;
    const std::string& front = c->Queue.front();
    c->Socket.async_write_some(asio::buffer(front.data() + c->FrontDone, front.size() - c->FrontDone),
                               [self = shared_from_this(), c](const error_code& ec, std::size_t n) {
                                 c->Writing = false;
                                 if (c->Closed) return;
                                 if (ec) {
                                   self->Drop(c, ec.message());
                                   return;
                                 }
                                 c->FrontDone += n;
                                 if (c->FrontDone == c->Queue.front().size()) {
                                   c->Queue.pop_front();
                                   c->FrontDone = 0;
                                 }
                                 self->Taken(c, n);
                                 if (!c->Closed) self->Write(c);
                               });
  }

  // N bytes of the client's queue went into its socket.
  void Taken(const std::shared_ptr<Client>& c, std::size_t N) {
    {
      std::lock_guard g(BacklogLock);
      Pending& p = Backlogs[c->Id];
      const std::size_t n = std::min(p.B.Unsent, N);
      p.B.Unsent -= n;
      TotalUnsent -= std::min(TotalUnsent, n);
      p.B.Taken += N;
      if (!p.Over || OverBound(p)) return;
      p.Over = false;
    }
    Drained(c);
  }

  // The client is back within its bound: it is read again.
  void Drained(const std::shared_ptr<Client>& c) {
    if (c->ReadPaused) {
      c->ReadPaused = false;
      Read(c);
    }
    if (Ev.OnDrained) Ev.OnDrained(c->Id);
  }

  // Closes the client's socket and reports it once.
  void Drop(const std::shared_ptr<Client>& c, const std::string& Error) {
    if (c->Closed) return;
    c->Closed = true;
    error_code ignored;
    c->Socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    c->Socket.close(ignored);
    c->Queue.clear();
    ClientMap.erase(c->Id);
    {
      std::lock_guard g(BacklogLock);
      if (const auto it = Backlogs.find(c->Id); it != Backlogs.end()) {
        TotalUnsent -= std::min(TotalUnsent, it->second.B.Unsent);
        Backlogs.erase(it);
      }
    }
    --ClientCount;
    if (Ev.OnClose) Ev.OnClose(c->Id, Error);
  }
};

TcpListener::TcpListener() = default;

TcpListener::~TcpListener() { Stop(); }

int TcpListener::Start(const std::string& Address, int Port, Events E) {
  Stop();
  if (Port < 0 || Port > 65535) throw ETcpListenerError("Invalid port " + std::to_string(Port));
  auto impl = std::make_shared<Impl>();
  impl->Ev = std::move(E);
  impl->MaxUnsent = MaxUnsent_;
  impl->MaxTotalUnsent = MaxTotalUnsent_;
  error_code ec;
  asio::ip::address addr = asio::ip::make_address(Address.empty() ? "0.0.0.0" : Address, ec);
  if (ec) throw ETcpListenerError("Invalid address " + Address + ": " + ec.message());
  asio::ip::tcp::endpoint ep(addr, static_cast<unsigned short>(Port));
  impl->Acceptor.emplace(impl->Io);
  impl->Acceptor->open(ep.protocol(), ec);
  if (!ec) impl->Acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->Acceptor->bind(ep, ec);
  if (!ec) impl->Acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw ETcpListenerError("Cannot listen on port " + std::to_string(Port) + ": " + ec.message());
  impl->BoundPort = impl->Acceptor->local_endpoint(ec).port();
  impl->Accept();
  impl->Running = true;
  impl->Thread = std::thread([raw = impl.get()] { raw->Io.run(); });
  I_ = std::move(impl);
  return I_->BoundPort;
}

void TcpListener::Stop() {
  if (!I_) return;
  auto impl = std::move(I_);
  if (impl->Thread.joinable()) {
    asio::post(impl->Io, [raw = impl.get()] {
      error_code ignored;
      raw->Acceptor->close(ignored);
      raw->PauseTimer.cancel();
      // Owner-driven closes report nothing: the owner is going away.
      raw->Ev = {};
      auto clients = raw->ClientMap;
      for (auto& [id, c] : clients) raw->Drop(c, {});
      // The aborted operations finish without starting new ones, and then
      // the thread runs out of work.
    });
    impl->Thread.join();
  }
  impl->Running = false;
  // Handlers still queued hold the state: running them down drops them.
  impl->Io.restart();
  impl->Io.poll();
  impl->ClientMap.clear();
  impl->Acceptor.reset();
}

bool TcpListener::Listening() const { return I_ && I_->Running; }

int TcpListener::Port() const { return I_ ? I_->BoundPort.load() : 0; }

int TcpListener::Clients() const { return I_ ? I_->ClientCount.load() : 0; }

std::uint64_t TcpListener::AcceptPauses() const { return I_ ? I_->AcceptPauses.load() : 0; }

namespace {
// Small blocks join the last queued one up to this size: a backlog of many
// small packets costs its bytes, not a block each.
constexpr std::size_t kJoinedBlock = 64 * 1024;
}  // namespace

void TcpListener::Send(std::uint64_t ClientId, std::string Bytes) {
  if (!I_ || Bytes.empty()) return;
  {
    std::lock_guard g(I_->BacklogLock);
    const auto it = I_->Backlogs.find(ClientId);
    if (it == I_->Backlogs.end()) return;
    it->second.B.Unsent += Bytes.size();
    I_->TotalUnsent += Bytes.size();
    if (I_->OverBound(it->second)) it->second.Over = true;
  }
  asio::post(I_->Io, [w = std::weak_ptr<Impl>(I_), ClientId, b = std::move(Bytes)]() mutable {
    auto self = w.lock();
    if (!self) return;
    auto it = self->ClientMap.find(ClientId);
    // Nothing goes after a close was asked for.
    if (it == self->ClientMap.end() || it->second->CloseAfterWrite) return;
    auto& c = it->second;
    // The front block may be on its way: only a later one takes more bytes.
    if (c->Queue.size() >= 2 && c->Queue.back().size() < kJoinedBlock && b.size() < kJoinedBlock)
      c->Queue.back() += b;
    else
      c->Queue.push_back(std::move(b));
    self->Write(c);
  });
}

void TcpListener::ResumeAccept() {
  if (!I_) return;
  asio::post(I_->Io, [w = std::weak_ptr<Impl>(I_)] {
    if (auto self = w.lock()) self->Resume();
  });
}

std::size_t TcpListener::TotalUnsent() const {
  if (!I_) return 0;
  std::lock_guard g(I_->BacklogLock);
  return I_->TotalUnsent;
}

TcpListener::Backlog TcpListener::BacklogOf(std::uint64_t ClientId) const {
  if (!I_) return {};
  std::lock_guard g(I_->BacklogLock);
  const auto it = I_->Backlogs.find(ClientId);
  if (it == I_->Backlogs.end()) return {};
  Backlog b = it->second.B;
  b.Held = I_->OverBound(it->second);
  return b;
}

void TcpListener::SetClientMaxUnsent(std::uint64_t ClientId, std::size_t Bytes) {
  if (!I_) return;
  {
    std::lock_guard g(I_->BacklogLock);
    const auto it = I_->Backlogs.find(ClientId);
    if (it == I_->Backlogs.end()) return;
    Impl::Pending& p = it->second;
    p.Max = Bytes;
    if (I_->OverBound(p)) {
      p.Over = true;
      return;
    }
    if (!p.Over) return;
    p.Over = false;
  }
  // Back within the new bound: read again, on the listener's thread.
  asio::post(I_->Io, [w = std::weak_ptr<Impl>(I_), ClientId] {
    auto self = w.lock();
    if (!self) return;
    const auto it = self->ClientMap.find(ClientId);
    if (it != self->ClientMap.end() && !it->second->Closed) self->Drained(it->second);
  });
}

void TcpListener::Close(std::uint64_t ClientId, bool Abort) {
  if (!I_) return;
  asio::post(I_->Io, [w = std::weak_ptr<Impl>(I_), ClientId, Abort] {
    auto self = w.lock();
    if (!self) return;
    auto it = self->ClientMap.find(ClientId);
    if (it == self->ClientMap.end()) return;
    auto c = it->second;
    if (Abort || (!c->Writing && c->Queue.empty())) self->Drop(c, {});
    else c->CloseAfterWrite = true;
  });
}

}  // namespace ny
