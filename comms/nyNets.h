// nyNets: the messaging object TNyNet (script unit NyNet), its worker and
// records, the discovery of data servers by multicast (TNyDiscoverNet), one-
// shot TCP text requests (TNyTcpRequestNet, over the text exchange
// TNyTcpExchange that the Simple-mode connection of nySimpleTcps shares) and
// the script functions built on them.
//
// One TNyNet works in one mode at a time: UDP sender or receiver, multicast
// sender or receiver, or TCP client. Whatever happens (connect, disconnect,
// data sent, data received, inactivity, a failed connect) becomes a
// TNyNetPacket. Records are made on any thread (the listener thread of a
// receiver, the TCP worker, the main thread) and appended to the object's
// queue under the process-wide NetLock; the main thread takes them off the
// queue in a task posted to the main event loop, never by a blocking call,
// makes each current in turn and calls HandleEvent.
//
// A thread never reaches a TNyNet directly: it holds a NetChannel whose
// owner link the object clears under NetLock before it lets go of its
// transport, and the posted dispatch finds the object by its handle. Every
// socket is closed (receivers' threads joined) before the object goes.
//
// The inactivity timer is a timer of the main event loop; restarts that the
// listener and worker threads ask for are carried out on the main thread.
//
// Everything here except QueueNetPacket belongs to the main thread (the
// thread of MainEventLoop(), which must exist when a TNyNet is made).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/nyObjects.h"
#include "platform/loop/EventLoop.h"

namespace ny {

class TStrings;
class TNyDocument;
class UdpSocket;
class UdpListener;
class TcpStream;

enum class TNyNetMode : std::int32_t {
  nmNone,
  nmUdpSender,
  nmUdpReceiver,
  nmUdpMulticastSender,
  nmUdpMulticastReceiver,
  nmTcpClient,
};
enum class TNyNetEvent : std::int32_t {
  neNone,
  neConnect,
  neDisconnect,
  neTxData,
  neRxData,
  neTimeout,
  neError,  // a TCP connection that could not be made; Error holds the system's code
};
extern const EnumTypeInfo kNetModeType;
extern const EnumTypeInfo kNetEventType;

struct TNyNetPacket {
  std::int32_t Error = 0;
  std::string Data;
  TNyNetEvent Event = TNyNetEvent::neNone;
  std::string Port;
  std::string Address;
};

// The lock under which records are queued and owner links cleared; it lives
// for the whole process.
std::mutex& NetLock();

class TNyNet;
struct NetChannel;

// The worker of the TCP client: connects, writes what SendData queued, reads
// and queues what arrives. It ends by itself; its owner only detaches it
// (clears the owner link) and tells it to end. Its thread then waits a few
// seconds for the next connection before it ends too, so that a series of
// requests does not start a thread each.
class TNyNetThread {
 public:
  static void Start(std::shared_ptr<NetChannel> Channel);
};

class TNyNet : public TNyObject {
  NY_OBJECT(TNyNet)
 public:
  explicit TNyNet(TComponent* AOwner);
  ~TNyNet() override;
  static void RegisterDeclarations(const TNyClassInfo& Class);
  static std::string RequiredUnits() { return "NyDocument"; }

  // ---- published properties
  TNyNetMode GetMode() const { return Mode_; }
  // Tears the old transport down first, then builds the new one. A mode
  // outside the table raises "Unimplemented mode"; a failure to build leaves
  // nmNone and raises the failure.
  void SetMode(TNyNetMode Value);
  std::string GetModeStr() const;
  const std::string& GetAddress() const { return Address_; }
  void SetAddress(const std::string& V) { Address_ = V; }
  const std::string& GetPort() const { return Port_; }
  // A receiver's bound port stands for Port only while Port keeps the value
  // it was bound with.
  void SetPort(const std::string& V);
  std::int32_t GetTimeout() const { return Timeout_; }
  // (Re)starts the inactivity timer; 0 or less removes it.
  void SetTimeout(std::int32_t V);
  const std::string& GetOnEvent() const { return OnEvent_; }
  void SetOnEvent(const std::string& V) { OnEvent_ = V; }
  bool GetConnected() const;
  std::string GetPacketData() const { return Current_ ? Current_->Data : std::string(); }
  std::string GetPacketAddress() const { return Current_ ? Current_->Address : std::string(); }
  std::string GetPacketPort() const { return Current_ ? Current_->Port : std::string(); }
  TNyNetEvent GetPacketEvent() const { return Current_ ? Current_->Event : TNyNetEvent::neNone; }
  std::string GetPacketEventStr() const;
  std::int32_t GetPacketError() const { return Current_ ? Current_->Error : 0; }
  // The system's message for PacketError, '' without a record.
  std::string GetPacketErrorStr() const;

  // ---- script methods
  // Modes 1 and 3: one datagram to Address:Port; mode 5: S onto the TCP
  // connection (sent once it is up). Others: "Cannot transmit data".
  void SendData(const std::string& S);

  // ---- for the classes built on it
  // The main-thread handler of the current record: calls the script
  // procedure OnEvent of the owning module with the object as argument.
  virtual void HandleEvent();
  // Takes the queued records one by one, each current for HandleEvent.
  void DispatchPackets();
  // Queues a record from the main thread.
  void QueuePacket(TNyNetEvent Event, const std::string& Address, const std::string& Data,
                   const std::string& Port, std::int32_t Error = 0);
  // The port the transport uses (Port read as an integer, default 0), or
  // the bound port of a receiver.
  int TransportPort() const;
  // Records waiting for the main thread.
  std::size_t QueuedCount() const;

  // Called instead of the script procedure when set (native users, tests
  // and benchmarks); HandleEvent's subclasses ignore it.
  std::function<void(TNyNet& Net)> OnNativeEvent;

  // The largest TCP read handed on at once.
  static constexpr std::size_t kTcpReadSlice = 1 << 20;
  // The most received data that waits for the main thread: above it
  // datagrams are dropped and the TCP worker stops reading (the peer waits)
  // until the main thread has taken records off the queue. Read under
  // NetLock; set it before the mode.
  std::size_t MaxQueuedBytes = kDefaultMaxQueuedBytes;
  static constexpr std::size_t kDefaultMaxQueuedBytes = 64 * 1024 * 1024;
  // Datagrams dropped because the queue was full (under NetLock).
  std::size_t DroppedCount() const;

 private:
  friend struct NetChannel;
  void TearDown();
  void Build();
  // Modes 1 to 4: the flag; mode 5: the TCP client. Others raise.
  void SetConnected(bool Value);
  void StartTimer();
  void StopTimer();
  void RestartTimer();

  TNyNetMode Mode_ = TNyNetMode::nmNone;
  std::string Address_, Port_, OnEvent_;
  std::int32_t Timeout_ = 0;
  bool Connected_ = false;  // modes 1 to 4
  const TNyNetPacket* Current_ = nullptr;

  // Under NetLock.
  std::deque<TNyNetPacket> Queue_;
  bool DispatchPosted_ = false;
  bool RestartWanted_ = false;
  std::size_t QueuedBytes_ = 0;
  std::size_t Dropped_ = 0;

  EventLoop* Loop_ = nullptr;
  EventLoop::TimerId Timer_ = 0;
  std::shared_ptr<NetChannel> Channel_;
  std::unique_ptr<UdpSocket> Sender_;
  std::unique_ptr<UdpListener> Listener_;
  int BoundPort_ = 0;
};

// What a TNyNet shares with its threads.
struct NetChannel {
  TNyNet* Owner = nullptr;  // under NetLock; nullptr once detached
  Handle OwnerHandle = kNilHandle;
  EventLoop* Loop = nullptr;
  std::atomic<bool> Terminated{false};
  std::atomic<bool> Connected{false};
  // TCP client settings, fixed when the worker starts.
  std::string Host;
  int Port = 0;
  std::int64_t ConnectTimeout = 20000;
  std::mutex Lock;
  std::string SendBuffer;  // under Lock
  std::shared_ptr<TcpStream> Stream;  // under Lock; set while connected

  // Any thread: appends a record to the owner's queue under NetLock (drops
  // it when detached, and a datagram when Droppable and the queue is full),
  // asks for the inactivity timer's restart when told, and posts one
  // dispatch to the main loop unless one is pending.
  void Queue(TNyNetPacket&& P, bool RestartTimer, bool Droppable = false);
  // True while the owner's queue holds more received data than it takes.
  bool Backlogged();
};

// Discovery of data servers: a multicast receiver collecting the replies.
class TNyDiscoverNet : public TNyNet {
  NY_OBJECT(TNyDiscoverNet)
 public:
  explicit TNyDiscoverNet(TComponent* AOwner) : TNyNet(AOwner) {}
  void HandleEvent() override;
  bool Any = false;
  TStrings* List = nullptr;
  bool Finished = false;
};

// One TCP text exchange with a data server, whatever connection carries it:
// the request goes out once connected, and the reply is everything the
// server sends until it closes, the time-out or a failure. The connection
// hands each of its events to the matching member.
struct TNyTcpExchange {
  std::string Value;  // the request, then the reply
  std::string Error;
  bool Received = false;
  bool Finished = false;
  // The largest reply taken; a longer one ends the exchange with an error.
  std::size_t MaxReply = kMaxReply;
  static constexpr std::size_t kMaxReply = 64 * 1024 * 1024;

  // Connected: answers the request to send; from here on Value collects the
  // reply.
  std::string TakeRequest();
  // Data arrived. False when the reply would grow past MaxReply: the
  // exchange then ends with "Reply too large" and nothing received.
  bool Add(std::string_view Data);
  // The server closed the connection: the exchange ends.
  void Closed();
  // The exchange ends with the error Text (a failure, the time-out).
  void Fail(std::string Text);
};

// One TCP request over a TNyNet: sends Value once connected and collects the
// reply.
class TNyTcpRequestNet : public TNyNet, public TNyTcpExchange {
  NY_OBJECT(TNyTcpRequestNet)
 public:
  explicit TNyTcpRequestNet(TComponent* AOwner) : TNyNet(AOwner) {}
  void HandleEvent() override;
  // The request was handed to the connection before it was up (SendData
  // right after the mode), so the connect does not send it again.
  bool RequestQueued = false;
};

// ---- constants -----------------------------------------------------------------

inline constexpr const char* DiscoveryGroup = "230.0.0.1";
inline constexpr const char* DiscoveryPort = "4321";
// The largest discovery reply looked at, and the most servers one search
// lists.
inline constexpr std::size_t kDiscoveryMaxReply = 4096;
inline constexpr int kDiscoveryMaxHosts = 256;

// ---- global script functions ---------------------------------------------------

std::string nyNetDiscoverAuthority(const std::string& Keyword, std::int32_t Timeout);
void nyNetDiscoverAuthorities(const std::string& Keyword, bool Any, TStrings* List, std::int32_t Timeout);
std::string nyNetTcpRequestStr(const std::string& Caption, const std::string& Server, const std::string& Port,
                               std::int32_t Timeout, std::string& Value);
std::string nyNetKurimoRequestStr(const std::string& Caption, const std::string& Server, const std::string& Port,
                                  const std::string& Service, std::int32_t Timeout, std::string& Value);
std::string nyNetKurimoRequestStrings(const std::string& Caption, const std::string& Server,
                                      const std::string& Port, const std::string& Service, std::int32_t Timeout,
                                      TStrings*& Values);
std::string nyNetKurimoRequest(TNyDocument* Request, TNyDocument* Response);

// ---- text protocol of the data servers ----------------------------------------

// "service=" + Service + CR LF + Data + CR LF + "#EOF" + CR LF.
std::string KurimoTextRequest(const std::string& Service, const std::string& Data);
// The reply's records: the pieces between CR LF "." CR LF; pieces without
// any text but blanks and line breaks are left out.
std::vector<std::string> KurimoTextRecords(std::string_view Reply);
// The first record: the text before the first CR LF "." CR LF, or the whole
// reply.
std::string KurimoTextFirstRecord(std::string_view Reply);
// The name=value form of a request: Values (with "encoding" set to
// "Cp1250") is the request's data, Ask sends it (framed for Service) and
// answers '' or an error text with the reply in its argument; Values is then
// replaced by the lines of the reply's first record. Answers Ask's error
// text. Raises when Server or Service is empty (Values already cleared).
std::string KurimoTextRequestStrings(TStrings& Values, const std::string& Server, const std::string& Service,
                                     const std::function<std::string(std::string& Text)>& Ask);
// The lines of a record without empty lines and lines beginning with "#"
// (CR LF, or a lone LF, ends a line).
std::vector<std::string> KurimoTextLines(std::string_view Record);

// Every record of Reply as a new element named Record under Response's
// current node (appended, or before the first child element with Reversal),
// holding one element per line of name, "=" and value (names in lower case
// with LowerNames, values unescaped). Names that cannot be element names are
// left out. A record whose "error" and "error.0" values (joined by CR LF,
// trimmed) are not empty ends the processing: that text is the result, ''
// otherwise.
std::string KurimoRecordsToDocument(std::string_view Reply, TNyDocument* Response, const std::string& Record,
                                    bool LowerNames, bool Reversal);

// Line breaks (CR LF, CR, LF) written as "\n".
std::string EscapeLineBreaks(std::string_view S);
// "\n" becomes CR LF and "\t" a tab; every other byte stays.
std::string UnescapeLineBreaks(std::string_view S);

// One parsed discovery reply: the host to list ("host" or "host:tcpPort"),
// '' for a reply that names none or is malformed.
std::string ParseDiscoveryReply(std::string_view Data);

// How a request naming an affinity finds it: fills Server, Port and Token
// of the named affinity and answers true, or false when there is none. The
// login unit sets it; without it no affinity is found.
using TNyNetAffinityLookup =
    std::function<bool(const std::string& Name, std::string& Server, std::string& Port, std::string& Token)>;
void SetNetAffinityLookup(TNyNetAffinityLookup Lookup);

// The unit's start-up: registers TNyNet and makes NetLock.
void InitNets();

}  // namespace ny
