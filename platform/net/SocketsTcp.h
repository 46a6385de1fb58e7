// A plain TCP stream for one owning thread, over Boost.Asio. Nothing above
// this folder sees Asio: the data-server channel and the other clients use
// this class.
//
// The stream never blocks: reads take what is waiting, writes take what the
// system accepts now, and Wait() sleeps until the stream can read or write,
// until Wake() is called from any thread, or until a time slice ends. That
// lets one thread both read and write without ever being stuck in a write to
// a peer that stopped reading, and lets another thread hand it work at once.
//
// Connect() is bounded by its time limit, also while the name is resolved.
//
// TcpListener is the serving side: it accepts clients on one port and moves
// bytes between their sockets and its owner on one thread of its own. A
// client whose queued bytes pass its bound (SetMaxUnsent, or its own through
// SetClientMaxUnsent) is read no more until its socket has taken them back
// down to it, so a peer that does not read what it is sent cannot make the
// owner hold ever more; with a bound on the sum (SetMaxTotalUnsent), a
// client holding more than a small floor is not read either while the sum
// is over it, so that many such peers together hold no more. A client waiting for input holds no buffer of its
// own: one buffer of the listener's thread takes what any client sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/Exceptions.h"

namespace ny {

class TcpStream {
 public:
  TcpStream();
  ~TcpStream();
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  // Resolves Host and connects to Port, giving up after TimeoutMs. On failure
  // returns false with Error holding the system's message ("Connection
  // refused", "Connection timed out" ...).
  bool Connect(const std::string& Host, int Port, std::int64_t TimeoutMs, std::string& Error);
  // True between a successful Connect and Shutdown() or a failure seen by a
  // read or write.
  bool IsOpen() const;

  enum WaitResult : unsigned {
    wrReadable = 1,  // input is waiting, or the peer closed (a read tells)
    wrWritable = 2,  // a write would take bytes now (asked for with WantWrite)
    wrWoken = 4,     // Wake() was called since the last Wait()
  };
  // Waits up to TimeoutMs (0 = just look). Returns the WaitResult bits, 0
  // when the slice ended with nothing to do.
  unsigned Wait(bool WantWrite, int TimeoutMs);
  // Appends the bytes waiting now, at most MaxBytes, to Out. Returns false
  // when the peer has closed the stream or it failed; Error then holds the
  // reason ("" for an orderly close by the peer).
  bool ReadAvailable(std::string& Out, std::string& Error, std::size_t MaxBytes = kReadSlice);
  // The most one read takes, so that a fast peer cannot keep the reader from
  // handing on what it has.
  static constexpr std::size_t kReadSlice = 1 << 20;
  // Writes as much of Data as the stream takes now. Returns the number of
  // bytes written (0 when it takes none now), -1 on failure with Error set.
  std::ptrdiff_t WriteSome(std::string_view Data, std::string& Error);

  // Any thread. Ends the current Wait() at once (it reports wrWoken).
  void Wake();
  // Any thread. Shuts both directions down and wakes a waiting thread; the
  // stream stays valid (reads and writes fail) until it is destroyed.
  void Shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> I_;
};

// The port could not be bound or the listener could not start.
NY_DECLARE_EXCEPTION(ETcpListenerError, Exception);

// A TCP listener over Boost.Asio. Its one thread accepts clients, reads what
// they send and writes what the owner hands it; it only moves bytes. Every
// client has a number (never 0, never reused) by which the owner writes to it
// and closes it. The events run on the listener's thread, in order per
// client: OnConnect first, then OnData for each block read, then OnClose
// once. No event runs after Stop() has returned.
class TcpListener {
 public:
  struct Events {
    // A client was accepted (peer address and port).
    std::function<void(std::uint64_t Client, const std::string& Address, int Port)> OnConnect;
    // Bytes the client sent.
    std::function<void(std::uint64_t Client, std::string Bytes)> OnData;
    // The client is gone: Error is "" when it closed in order or the owner
    // closed it, else the system's message.
    std::function<void(std::uint64_t Client, const std::string& Error)> OnClose;
    // Accepting paused: the process has no descriptor (or memory) left for a
    // new client. The owner may close a client to make room (and then call
    // ResumeAccept); otherwise accepting is tried again after 100 ms.
    std::function<void()> OnAcceptPaused;
    // The client's unsent bytes, after passing the bound, are back within
    // it: the client is read again.
    std::function<void(std::uint64_t Client)> OnDrained;
  };

  // What a client's socket has not taken yet, and what it has taken.
  struct Backlog {
    std::size_t Unsent = 0;  // queued by Send, not yet taken by the socket
    std::uint64_t Taken = 0; // taken by the socket since the client came
    bool Held = false;       // Unsent is over the bound: the client is not read
  };

  TcpListener();
  ~TcpListener();  // stops
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Binds Address:Port (0: any free port) and starts accepting. Returns the
  // bound port; raises ETcpListenerError with the system's message. A
  // running listener is stopped first.
  int Start(const std::string& Address, int Port, Events E);
  // Closes the listening socket and every client and waits for the thread.
  // Not from an event.
  void Stop();
  bool Listening() const;
  // The bound port; 0 while not listening.
  int Port() const;
  // Clients connected now.
  int Clients() const;
  // How often accepting paused (100 ms each) because the process had no
  // descriptor or memory left for a new client.
  std::uint64_t AcceptPauses() const;

  // Before Start: while a client has more than Bytes queued and not taken by
  // its socket, nothing more is read from it (it waits, as TCP makes it);
  // 0, the default, sets no bound.
  void SetMaxUnsent(std::size_t Bytes) { MaxUnsent_ = Bytes; }
  std::size_t MaxUnsent() const { return MaxUnsent_; }
  // Before Start: while all the clients together have more than Bytes
  // queued and not taken, a client with more than kSharedUnsentFloor of
  // them is read no more either, until its own are back within that floor
  // or the sum within Bytes; 0, the default, sets no bound.
  void SetMaxTotalUnsent(std::size_t Bytes) { MaxTotalUnsent_ = Bytes; }
  std::size_t MaxTotalUnsent() const { return MaxTotalUnsent_; }
  static constexpr std::size_t kSharedUnsentFloor = 64 * 1024;
  // Any thread. What all the clients have queued and not taken.
  std::size_t TotalUnsent() const;
  // Any thread. The client's own bound in place of MaxUnsent (0: MaxUnsent
  // again), from now on; a client back within it is read again (OnDrained).
  void SetClientMaxUnsent(std::uint64_t Client, std::size_t Bytes);

  // Any thread. Queues Bytes for the client; nothing when it is gone. The
  // bytes count as unsent at once.
  void Send(std::uint64_t Client, std::string Bytes);
  // Any thread. The client's backlog; all zero when it is gone.
  Backlog BacklogOf(std::uint64_t Client) const;
  // Any thread. Closes the client once its queued bytes have been written
  // (at once with Abort); OnClose follows.
  void Close(std::uint64_t Client, bool Abort = false);
  // Any thread. When accepting has paused, accepts again now, after the
  // closes asked for before this call (nothing when it has not paused).
  void ResumeAccept();

 private:
  struct Impl;
  std::shared_ptr<Impl> I_;
  std::size_t MaxUnsent_ = 0;
  std::size_t MaxTotalUnsent_ = 0;
};

}  // namespace ny
