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
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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

}  // namespace ny
