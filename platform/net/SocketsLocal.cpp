/*
 * Owns one Unix-domain stream socket descriptor, move-only, closed on destruction or reassignment.
 * Connect turns a program path into the system form, fills sockaddr_un and connects, retrying when
 * a signal interrupts; Receive and Send retry the same way and map errno to kWouldWait or kFailed.
 * PeerUid asks the kernel for the peer's credentials.
 */
#include "platform/net/SocketsLocal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/core/FileSystem.h"

namespace ny {

// One byte of sun_path is kept for the terminating NUL; Connect refuses paths of that size or
// longer.
std::size_t LocalSocketPathMax() { return sizeof(sockaddr_un{}.sun_path) - 1; }

LocalStream& LocalStream::operator=(LocalStream&& Other) noexcept {
  if (this != &Other) {
    // Drops the current descriptor before taking over; the self-move guard keeps it from closing
    // its own.
    Close();
    Fd_ = Other.Fd_;
    Other.Fd_ = -1;
  }
  return *this;
}

void LocalStream::Close() noexcept {
  if (Fd_ >= 0) ::close(Fd_);
  Fd_ = -1;
}

bool LocalStream::Connect(std::string_view Path, bool NonBlocking) {
  Close();
  std::string native;
  if (!NativePath(Path, native)) return false;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (native.size() >= sizeof a.sun_path) return false;
  native.copy(a.sun_path, native.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (NonBlocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return false;
  int rc;
  do rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return false;
  }
  Fd_ = fd;
  return true;
}

bool LocalStream::PeerUid(std::uint32_t& Uid) const {
  ucred cred{};
  socklen_t len = sizeof cred;
  // A short credential structure counts as failure.
  if (::getsockopt(Fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  Uid = static_cast<std::uint32_t>(cred.uid);
  return true;
}

void LocalStream::SetNonBlocking(bool On) {
  if (Fd_ < 0) return;
  ::fcntl(Fd_, F_SETFD, FD_CLOEXEC);
  const int flags = ::fcntl(Fd_, F_GETFL);
  ::fcntl(Fd_, F_SETFL, On ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

long LocalStream::Receive(char* Buffer, std::size_t Size) {
  for (;;) {
    const ssize_t r = ::recv(Fd_, Buffer, Size, 0);
    if (r >= 0) return static_cast<long>(r);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldWait : kFailed;
  }
}

long LocalStream::Send(const char* Data, std::size_t Size) {
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error, reported as kFailed,
    // instead of a signal.
    const ssize_t w = ::send(Fd_, Data, Size, MSG_NOSIGNAL);
    if (w >= 0) return static_cast<long>(w);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldWait : kFailed;
  }
}

bool LocalStream::ShutdownWrite() { return Fd_ >= 0 && ::shutdown(Fd_, SHUT_WR) == 0; }

// The poll result is not reported; the caller learns readiness only by calling Receive or Send
// again.
void LocalStream::Wait(bool ForWriting, int Ms) {
  pollfd p{Fd_, static_cast<short>(ForWriting ? POLLOUT : POLLIN), 0};
  ::poll(&p, 1, Ms);
}

}  // namespace ny
