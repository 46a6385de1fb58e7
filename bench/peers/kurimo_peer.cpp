// A data-server peer for the channel benchmarks, written on its own from the
// packet layout (it shares no code with the client). It listens on
// 127.0.0.1, prints "port N", and serves all connections from one thread
// waiting in poll (as a server with one worker does):
//
//   kurimo_peer echo
//       sends back every byte it reads, as it reads it (what `socat PIPE`
//       does, without a process per connection)
//   kurimo_peer binary CHUNKS SIZE
//       answers every job (a packet with payload that is not an
//       acknowledgement) with CHUNKS binary chunks of SIZE bytes, each after
//       the first only once the client has acknowledged the one before, the
//       last flagged as last; byte j of chunk i is (i*SIZE+j) % 251. Other
//       packets (keep-alives, acknowledgements of no transfer) get no answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr unsigned char kMagic = 0x32;
constexpr unsigned char kLast = 0x02, kBinary = 0x08, kAck = 0x20;
constexpr std::size_t kHeader = 36, kBinaryHeader = 52;

void Put64(unsigned char* To, std::uint64_t V) {
  for (int i = 7; i >= 0; --i) {
    To[i] = static_cast<unsigned char>(V & 0xFF);
    V >>= 8;
  }
}

std::uint64_t Get64(const unsigned char* From) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | From[i];
  return v;
}

bool WriteAll(int Fd, iovec* Parts, int Count) {
  while (Count > 0) {
    ssize_t n = writev(Fd, Parts, Count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto left = static_cast<std::size_t>(n);
    while (Count > 0 && left >= Parts->iov_len) {
      left -= Parts->iov_len;
      ++Parts;
      --Count;
    }
    if (Count > 0) {
      Parts->iov_base = static_cast<char*>(Parts->iov_base) + left;
      Parts->iov_len -= left;
    }
  }
  return true;
}

// One connection: what it sent that is not yet a whole packet, and the
// binary answer under way.
struct Connection {
  int Fd = -1;
  std::string In;
  std::uint64_t Id = 0;
  long Next = -1;  // the chunk to send; -1 when no answer is under way
};

struct Peer {
  bool EchoMode = false;
  long Chunks = 0;
  std::size_t Size = 0;
  std::string Period;  // repeated 0..250, Size + 251 bytes at least

  bool SendChunk(Connection& C) const {
    unsigned char head[kBinaryHeader] = {};
    head[0] = kMagic;
    head[2] = kBinary | (C.Next == Chunks - 1 ? kLast : 0);
    Put64(head + 4, C.Id);
    Put64(head + 12, Size);
    Put64(head + 20, Size);
    const std::size_t start = (static_cast<std::size_t>(C.Next) * Size) % 251;
    iovec parts[2] = {{head, sizeof head}, {const_cast<char*>(Period.data()) + start, Size}};
    if (!WriteAll(C.Fd, parts, 2)) return false;
    if (++C.Next == Chunks) C.Next = -1;
    return true;
  }

  // Takes what one read brought; false when the connection is to go.
  bool Take(Connection& C, const char* Data, std::size_t Length) const {
    if (EchoMode) {
      iovec part{const_cast<char*>(Data), Length};
      return WriteAll(C.Fd, &part, 1);
    }
    C.In.append(Data, Length);
    std::size_t at = 0;
    while (C.In.size() - at >= kHeader) {
      const auto* h = reinterpret_cast<const unsigned char*>(C.In.data() + at);
      if (h[0] != kMagic) return false;  // not this protocol
      const unsigned char flags = h[2];
      const std::uint64_t id = Get64(h + 4);
      const std::uint64_t payload = Get64(h + 20);
      const std::size_t headSize = (flags & kBinary) ? kBinaryHeader : kHeader;
      if (payload > (std::uint64_t{1} << 30)) return false;
      if (C.In.size() - at < headSize + payload) break;
      at += headSize + payload;
      if (flags & kAck) {
        if (C.Next >= 0 && id == C.Id && !SendChunk(C)) return false;
      } else if (payload > 0) {
        C.Id = id;
        C.Next = 0;
        if (!SendChunk(C)) return false;
      }
    }
    C.In.erase(0, at);
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const bool echo = argc == 2 && std::strcmp(argv[1], "echo") == 0;
  const bool binary = argc == 4 && std::strcmp(argv[1], "binary") == 0;
  if (!echo && !binary) {
    std::fprintf(stderr, "usage: %s echo | binary CHUNKS SIZE\n", argv[0]);
    return 2;
  }
  const long chunks = binary ? std::atol(argv[2]) : 0;
  const auto size = binary ? static_cast<std::size_t>(std::atol(argv[3])) : 0;
  if (binary && (chunks <= 0 || size == 0)) return 2;
  Peer peer;
  peer.EchoMode = echo;
  peer.Chunks = chunks;
  peer.Size = size;
  // Every chunk is a slice of one buffer of repeated periods.
  while (binary && peer.Period.size() < size + 251)
    for (int i = 0; i < 251; ++i) peer.Period.push_back(static_cast<char>(i));
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 64) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("listen");
    return 1;
  }
  std::printf("port %d\n", ntohs(a.sin_port));
  std::fflush(stdout);
  std::vector<Connection> conns;
  std::vector<pollfd> fds;
  std::vector<char> buf(1 << 16);
  for (;;) {
    fds.assign(1, pollfd{listener, POLLIN, 0});
    for (const Connection& c : conns) fds.push_back(pollfd{c.Fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    std::vector<Connection> kept;
    for (std::size_t i = 0; i < conns.size(); ++i) {
      Connection& c = conns[i];
      bool keep = true;
      if (fds[i + 1].revents) {
        ssize_t n = read(c.Fd, buf.data(), buf.size());
        keep = (n > 0 && peer.Take(c, buf.data(), static_cast<std::size_t>(n))) || (n < 0 && errno == EINTR);
      }
      if (keep) kept.push_back(std::move(c));
      else close(c.Fd);
    }
    conns.swap(kept);
    if (fds[0].revents & POLLIN) {
      int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        conns.push_back(Connection{fd, {}, 0, -1});
      }
    }
  }
}
