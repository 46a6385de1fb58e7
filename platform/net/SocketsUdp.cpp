/*
 * Implements UdpSocket on an Asio socket made non-blocking when opened, with an eventfd beside it
 * that Wake() raises so that Wait() can be cut short from another thread; both are polled
 * together. Each open call first closes any earlier socket, and every failure goes through
 * Impl::Fail, which puts a message in Error and an errno value into LastError for ErrorCode().
 * UdpListener owns one socket and a thread that alternates Wait in one-second slices with Receive
 * calls that feed the callback, until Stop sets the flag, wakes the socket, joins the thread and
 * closes the socket. SysErrorCodeOfMessage maps a strerror text back to its number by trying codes
 * in turn.
 */
#include "platform/net/SocketsUdp.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace ny {

namespace asio = boost::asio;
using boost::system::error_code;
using asio::ip::udp;

// Io only lets the socket and the resolver in SendTo be built; nothing here runs it, since every
// call made on them is synchronous.
struct UdpSocket::Impl {
  asio::io_context Io;
  udp::socket Socket{Io};
  // The eventfd whose counter Wake() raises; -1 when it could not be made, in which case the open
  // calls fail and Wait() watches the socket alone.
  int WakeFd = -1;
  std::atomic<int> LastError{0};
  std::vector<char> Buffer;  // the receiving thread's

  bool Fail(const error_code& Ec, std::string& Error) {
    Error = Ec.message();
    // Only system-category codes are errno values; a code of any other category, such as Asio's
    // own, is stored as EINVAL while Error keeps that category's message.
    LastError = Ec.category() == boost::system::system_category() ? Ec.value() : EINVAL;
    return false;
  }
  bool Fail(int Code, std::string& Error) {
    Error = std::strerror(Code);
    LastError = Code;
    return false;
  }
};

UdpSocket::UdpSocket() : I_(std::make_unique<Impl>()) {
  // Made once per object and kept across Close(), so a Wake() between a close and a reopen is
  // still seen by the next Wait().
  I_->WakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

UdpSocket::~UdpSocket() {
  Close();
  if (I_->WakeFd >= 0) ::close(I_->WakeFd);
}

bool UdpSocket::OpenSender(std::string& Error) {
  Close();
  // The eventfd from the constructor is missing: errno is reported when set, EMFILE otherwise.
  if (I_->WakeFd < 0) return I_->Fail(errno ? errno : EMFILE, Error);
  error_code ec;
  I_->Socket.open(udp::v4(), ec);
  // Port 0 lets the system pick an ephemeral port, which LocalPort() then reports.
  if (!ec) I_->Socket.bind(udp::endpoint(udp::v4(), 0), ec);
  if (!ec) I_->Socket.non_blocking(true, ec);
  if (ec) {
    Close();
    return I_->Fail(ec, Error);
  }
  return true;
}

bool UdpSocket::SetMulticast(int Ttl, bool Loopback, const std::string& Interface, std::string& Error) {
  error_code ec;
  I_->Socket.set_option(asio::ip::multicast::hops(Ttl), ec);
  if (!ec) I_->Socket.set_option(asio::ip::multicast::enable_loopback(Loopback), ec);
  if (!ec && !Interface.empty()) {
    asio::ip::address_v4 itf = asio::ip::make_address_v4(Interface, ec);
    if (!ec) I_->Socket.set_option(asio::ip::multicast::outbound_interface(itf), ec);
  }
  if (ec) return I_->Fail(ec, Error);
  return true;
}

bool UdpSocket::OpenReceiver(int Port, bool ReuseAddress, const std::string& Group, const std::string& Interface,
                             std::string& Error) {
  Close();
  // Checked before the cast below, which would otherwise wrap: 65536 would become port 0.
  if (Port < 0 || Port > 65535) return I_->Fail(EINVAL, Error);
  if (I_->WakeFd < 0) return I_->Fail(errno ? errno : EMFILE, Error);
  error_code ec;
  asio::ip::address_v4 group, itf;
  if (!Group.empty()) {
    group = asio::ip::make_address_v4(Group, ec);
    if (!ec && !group.is_multicast()) ec = asio::error::invalid_argument;
    if (ec) return I_->Fail(ec, Error);
  }
  if (!Interface.empty()) {
    itf = asio::ip::make_address_v4(Interface, ec);
    if (ec) return I_->Fail(ec, Error);
  }
  I_->Socket.open(udp::v4(), ec);
  // Reuse is set before bind, where it lets a second receiver bind the same port.
  if (!ec && ReuseAddress) I_->Socket.set_option(udp::socket::reuse_address(true), ec);
  if (!ec) I_->Socket.bind(udp::endpoint(udp::v4(), static_cast<unsigned short>(Port)), ec);
  if (!ec && !Group.empty()) I_->Socket.set_option(asio::ip::multicast::join_group(group, itf), ec);
  if (!ec) I_->Socket.non_blocking(true, ec);
  if (ec) {
    Close();
    return I_->Fail(ec, Error);
  }
  return true;
}

bool UdpSocket::IsOpen() const { return I_->Socket.is_open(); }

int UdpSocket::LocalPort() const {
  error_code ec;
  if (!I_->Socket.is_open()) return 0;
  udp::endpoint e = I_->Socket.local_endpoint(ec);
  return ec ? 0 : e.port();
}

bool UdpSocket::SendTo(std::string_view Data, const std::string& Host, int Port, std::string& Error) {
  if (!I_->Socket.is_open()) return I_->Fail(ENOTCONN, Error);
  if (Port <= 0 || Port > 65535) return I_->Fail(EINVAL, Error);
  error_code ec;
  // A numeric IPv4 address is used as it is; anything else goes through the resolver, restricted
  // to IPv4, and its first result is taken.
  asio::ip::address_v4 addr = asio::ip::make_address_v4(Host, ec);
  udp::endpoint to;
  if (!ec) {
    to = udp::endpoint(addr, static_cast<unsigned short>(Port));
  } else {
    udp::resolver r(I_->Io);
    auto results = r.resolve(udp::v4(), Host, std::to_string(Port), ec);
    if (ec || results.empty()) {
      if (!ec) ec = asio::error::host_not_found;
      Error = ec.message();
      // Every resolution failure is stored as EHOSTUNREACH, whatever Asio's code was.
      I_->LastError = EHOSTUNREACH;
      return false;
    }
    to = results.begin()->endpoint();
  }
  for (;;) {
    I_->Socket.send_to(asio::buffer(Data.data(), Data.size()), to, 0, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::interrupted) {
      // A full send queue: wait for room, briefly.
      pollfd p{I_->Socket.native_handle(), POLLOUT, 0};
      // Each wait for room lasts up to a second; a poll that times out or fails ends the send with
      // ETIMEDOUT.
      if (::poll(&p, 1, 1000) <= 0) return I_->Fail(ETIMEDOUT, Error);
      continue;
    }
    break;
  }
  if (ec) return I_->Fail(ec, Error);
  return true;
}

unsigned UdpSocket::Wait(int TimeoutMs) {
  pollfd fds[2] = {};
  nfds_t n = 0;
  if (I_->WakeFd >= 0) {
    fds[n].fd = I_->WakeFd;
    fds[n].events = POLLIN;
    ++n;
  }
  const nfds_t sock = n;
  if (I_->Socket.is_open()) {
    fds[n].fd = I_->Socket.native_handle();
    fds[n].events = POLLIN;
    ++n;
  }
  if (n == 0) return 0;
  // A negative timeout is treated as 0, so Wait never blocks without limit.
  int r = ::poll(fds, n, TimeoutMs < 0 ? 0 : TimeoutMs);
  if (r <= 0) return 0;
  unsigned result = 0;
  // sock is 1 only when the eventfd took slot 0, so the wake slot is read only when it exists.
  if (sock == 1 && (fds[0].revents & POLLIN)) {
    std::uint64_t count;
    // Reading an eventfd returns its whole counter and resets it, so several Wake() calls give one
    // wrWoken; the loop ends at EAGAIN because the fd is non-blocking.
    while (::read(I_->WakeFd, &count, sizeof count) > 0) {
    }
    result |= wrWoken;
  }
  // POLLERR counts as readable so that the next Receive collects the pending socket error instead
  // of the caller waiting again.
  if (n > sock && (fds[sock].revents & (POLLIN | POLLERR))) result |= wrReadable;
  return result;
}

bool UdpSocket::Receive(std::string& Data, std::string& FromAddress, int& FromPort) {
  if (!I_->Socket.is_open()) return false;
  // One buffer of the largest size per socket: a datagram costs one copy of
  // its own length, not an allocation of the largest.
  if (I_->Buffer.size() < kMaxDatagram) I_->Buffer.resize(kMaxDatagram);
  udp::endpoint from;
  error_code ec;
  for (;;) {
    std::size_t got = I_->Socket.receive_from(asio::buffer(I_->Buffer.data(), I_->Buffer.size()), from, 0, ec);
    // A signal during the call is retried rather than reported.
    if (ec == asio::error::interrupted) continue;
    if (ec) {
      Data.clear();
      // An ICMP error queued for an earlier send is no datagram.
      if (ec != asio::error::would_block && ec != asio::error::try_again)
        I_->LastError = ec.category() == boost::system::system_category() ? ec.value() : EIO;
      return false;
    }
    Data.assign(I_->Buffer.data(), got);
    break;
  }
  FromAddress = from.address().to_string();
  FromPort = from.port();
  return true;
}

void UdpSocket::Wake() {
  if (I_->WakeFd < 0) return;
  std::uint64_t one = 1;
  // A write fails only when the counter is near its maximum, and then a wake is already pending,
  // so the result is not needed.
  [[maybe_unused]] auto n = ::write(I_->WakeFd, &one, sizeof one);
}

void UdpSocket::Close() {
  error_code ec;
  // Only the socket is closed; the eventfd stays so the object can be reopened.
  if (I_->Socket.is_open()) I_->Socket.close(ec);
}

int UdpSocket::ErrorCode() const { return I_->LastError; }

// ---- listener ---------------------------------------------------------------

struct UdpListener::Impl {
  std::unique_ptr<UdpSocket> Socket;
  Handler OnDatagram;
  // Set by Stop() and checked between every step of Run, so the thread ends after at most the
  // callback now running.
  std::atomic<bool> Stopping{false};
  std::thread Thread;
  // Serializes Stop() calls, so a second caller waits until the first has joined the thread.
  std::mutex StopLock;
  int Port = 0;

  void Run() {
    std::string data, from;
    int port = 0;
    while (!Stopping.load()) {
      // A one-second slice, so Stopping is looked at again at least once a second even without a
      // Wake().
      unsigned what = Socket->Wait(1000);
      if (Stopping.load()) break;
      if (!(what & UdpSocket::wrReadable)) continue;
      // Everything waiting now, each datagram handed on by itself.
      while (!Stopping.load() && Socket->Receive(data, from, port)) {
        OnDatagram(std::move(data), from, port);
        // A moved-from string is valid but unspecified, so it is put back to empty before Receive
        // reuses it.
        data.clear();
      }
    }
  }
};

UdpListener::UdpListener(std::unique_ptr<UdpSocket> Socket, Handler OnDatagram) : I_(std::make_unique<Impl>()) {
  I_->Socket = std::move(Socket);
  I_->OnDatagram = std::move(OnDatagram);
  // Taken before the thread starts: once Stop() closes the socket, the socket's own LocalPort()
  // gives 0, while this value stays.
  I_->Port = I_->Socket->LocalPort();
  // The thread holds the Impl, not the listener, and Stop() joins it before the Impl is destroyed.
  I_->Thread = std::thread([impl = I_.get()] { impl->Run(); });
}

UdpListener::~UdpListener() { Stop(); }

void UdpListener::Stop() {
  std::lock_guard g(I_->StopLock);
  I_->Stopping = true;
  I_->Socket->Wake();
  // On a second call the thread is no longer joinable and closing a closed socket does nothing, so
  // Stop() may run twice.
  if (I_->Thread.joinable()) I_->Thread.join();
  I_->Socket->Close();
}

int UdpListener::LocalPort() const { return I_->Port; }

// ---- error numbers ----------------------------------------------------------

int SysErrorCodeOfMessage(std::string_view Text) {
  if (Text.empty()) return 0;
  // Tries each code from 1 to 199 and returns the first whose message equals Text exactly; a text
  // carried only by a code outside that range gives 0.
  for (int code = 1; code < 200; ++code) {
    char buf[256];
    // The GNU form of strerror_r returns a pointer that may be a static string rather than buf, so
    // m is compared, not buf.
    const char* m = strerror_r(code, buf, sizeof buf);
    if (m && Text == m) return code;
  }
  return 0;
}

}  // namespace ny
