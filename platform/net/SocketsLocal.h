// Local (Unix-domain) stream sockets: one end of a connection, made by
// connecting to a socket's path or taken over from a server that accepted
// it. Paths are program paths (Windows-1250), turned into the system's form
// here. Nothing here raises; a connection never raises SIGPIPE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ny {

// The longest system path (UTF-8 bytes) a local socket's address holds.
std::size_t LocalSocketPathMax();

class LocalStream {
 public:
  LocalStream() = default;
  // Takes over a connected descriptor (one a server accepted).
  explicit LocalStream(int Fd) : Fd_(Fd) {}
  ~LocalStream() { Close(); }
  LocalStream(LocalStream&& Other) noexcept : Fd_(Other.Fd_) { Other.Fd_ = -1; }
  LocalStream& operator=(LocalStream&& Other) noexcept;
  LocalStream(const LocalStream&) = delete;
  LocalStream& operator=(const LocalStream&) = delete;

  // Connects to the socket at Path, blocking or not (a server whose queue
  // of connections is full then refuses at once instead of holding the
  // caller); false when nothing accepts there.
  bool Connect(std::string_view Path, bool NonBlocking);
  bool IsOpen() const { return Fd_ >= 0; }
  int Fd() const { return Fd_; }
  void Close() noexcept;

  // The user id of the peer by its kernel credentials; false when it
  // cannot be told.
  bool PeerUid(std::uint32_t& Uid) const;
  // Whether reads and writes wait; the descriptor is also kept from child
  // processes.
  void SetNonBlocking(bool On);

  // What Receive and Send did: bytes moved (Receive: 0 at the peer's end of
  // writing), or one of these.
  static constexpr long kWouldWait = -1;  // nothing now on a non-blocking socket
  static constexpr long kFailed = -2;
  long Receive(char* Buffer, std::size_t Size);
  long Send(const char* Data, std::size_t Size);
  // Ends this side's writing (the peer reads its end); false when refused.
  bool ShutdownWrite();
  // Waits up to Ms for the socket to be ready for reading (or for writing).
  void Wait(bool ForWriting, int Ms);

 private:
  int Fd_ = -1;
};

}  // namespace ny
