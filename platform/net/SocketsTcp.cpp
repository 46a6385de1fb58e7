#include "platform/net/SocketsTcp.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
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
    std::size_t room = std::min(kChunk, MaxBytes - taken);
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

}  // namespace ny
