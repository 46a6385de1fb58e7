// UDP datagrams and IPv4 multicast over Boost.Asio, and a listener thread
// that hands every datagram it receives to a callback. Nothing above this
// folder sees Asio: the messaging object uses these classes.
//
// A socket never blocks: Receive takes a datagram that is waiting, and
// Wait() sleeps until one arrives, until Wake() is called from any thread,
// or until a time slice ends.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ny {

class UdpSocket {
 public:
  UdpSocket();
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // An IPv4 socket for sending, bound to an ephemeral port. On failure
  // returns false with Error holding the system's message and ErrorCode()
  // its number.
  bool OpenSender(std::string& Error);
  // Multicast settings of a sender: the time to live of its datagrams,
  // whether this host's own members receive them, and the interface by its
  // IPv4 address ('' leaves the system's choice by its routes).
  bool SetMulticast(int Ttl, bool Loopback, const std::string& Interface, std::string& Error);
  // Binds Port (0 = any free one) on every IPv4 address, with address reuse
  // when asked (several receivers of one group on one host), and joins the
  // multicast Group when one is given, on Interface ('' = the system's
  // choice). Group must be an IPv4 multicast address.
  bool OpenReceiver(int Port, bool ReuseAddress, const std::string& Group, const std::string& Interface,
                    std::string& Error);
  bool IsOpen() const;
  // The bound port, 0 when closed.
  int LocalPort() const;

  // One datagram to Host:Port (a numeric address or a name). False with
  // Error (and ErrorCode()) on failure.
  bool SendTo(std::string_view Data, const std::string& Host, int Port, std::string& Error);

  enum WaitResult : unsigned {
    wrReadable = 1,  // a datagram is waiting
    wrWoken = 4,     // Wake() was called since the last Wait()
  };
  // Waits up to TimeoutMs (0 = just look). Returns the WaitResult bits, 0 when
  // the slice ended with nothing to do.
  unsigned Wait(int TimeoutMs);
  // Takes one waiting datagram (at most kMaxDatagram bytes; a longer one is
  // cut). False when none waits or the socket failed.
  bool Receive(std::string& Data, std::string& FromAddress, int& FromPort);
  static constexpr std::size_t kMaxDatagram = 65536;

  // Any thread. Ends the current Wait() at once.
  void Wake();
  void Close();
  // The system error number of the last failure, 0 when none.
  int ErrorCode() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> I_;
};

// A thread that receives on one socket and calls OnDatagram for every
// datagram, on that thread, until it is stopped. The socket belongs to the
// listener and is closed when the listener stops.
class UdpListener {
 public:
  using Handler = std::function<void(std::string&& Data, const std::string& FromAddress, int FromPort)>;

  UdpListener(std::unique_ptr<UdpSocket> Socket, Handler OnDatagram);
  ~UdpListener();
  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;

  // Ends the thread and waits for it (at most one callback that is running
  // now finishes first), then closes the socket. Harmless twice; never from
  // inside the callback.
  void Stop();
  int LocalPort() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> I_;
};

// The system error number whose message is Text ("Connection refused" gives
// ECONNREFUSED), 0 when none has that message.
int SysErrorCodeOfMessage(std::string_view Text);

}  // namespace ny
