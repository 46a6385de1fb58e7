// nyKurimos: the client connection to a data server (TNyKurimo), its packet
// handlers (TNyKurimoHandler) and the list of live connections.
//
// A connection carries framed packets (comms/nyKurimoPacket.h) over TCP, or
// over TLS when its port is negative (see MakeTlsContext and the [Tls]
// settings: KeyPassPhrase, AllowTls10=1, CheckHostName=0). One
// reader thread per connection (threads of connections that went are used
// again) owns the socket: it writes what the main
// thread queued and reads what arrives, and hands every status and every
// received block to the main thread with EventLoop::post, in order, never by
// a blocking call. It reads no more while the connection holds
// MaxPendingInput() bytes that the main thread has not yet cut into packets,
// so a peer that sends faster than the main thread handles waits (TCP), and
// what is held stays bounded. On the main thread the packets are cut out of the receive
// buffer and dispatched to OnPacket and to the handlers registered for the
// packet's Id. A 150 ms timer on the main loop expires overdue handlers,
// parses packets, sends keep-alives (with a clock sample every 4 s at most)
// and drops a connection that has been silent for 20 s.
//
// In Simple mode the connection is a plain TCP exchange: no packets, no
// keep-alive, received bytes go to OnEvent with the status nyeRead.
//
// Everything here belongs to the main thread (the thread of MainEventLoop(),
// which must exist when a connection is created).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/nyObjects.h"
#include "platform/core/Classes.h"
#include "platform/core/Event.h"
#include "platform/loop/EventLoop.h"
#include "platform/core/StringLists.h"

namespace ny {

// The last status the reader thread reported (0..5 are the TCP client's own
// statuses).
enum class TNyKurimoStatus {
  nyeResolving,
  nyeConnecting,
  nyeConnected,
  nyeDisconnecting,
  nyeDisconnected,
  nyeStatusText,
  nyeError,    // text: the failure's message
  nyeRead,     // text: the bytes received
  nyeWrite,    // text: the bytes sent
  nyeTimeout,  // no status for Timeout ms
};
extern const EnumTypeInfo kKurimoStatusType;

// (Sender, Id, Last, Binary, ResultValue, ErrorValue)
using TNyOnPacket = Event<void(TObject* Sender, int Id, bool Last, bool Binary, const std::string& ResultValue,
                               const std::string& ErrorValue)>;

class TNyKurimoHandler;
class TlsClientContext;
struct KurimoChannel;

// The largest payload, and the largest inflated payload, a connection takes
// by default; a packet above it is a protocol error.
constexpr std::int64_t kKurimoDefaultMaxPacket = 64 * 1024 * 1024;
// The most bytes read and not yet handled a connection holds by default; the
// reader stops reading at that many (a packet larger than that is read in
// whole, up to MaxPacketSize).
constexpr std::size_t kKurimoDefaultMaxPendingInput = 4 * 1024 * 1024;
// The most bytes a job's whole answer (all its packets) may hold by default.
constexpr std::int64_t kKurimoDefaultMaxAnswer = 256 * 1024 * 1024;
// The longest a job may take by default, XML or binary, from its sending to
// its answer's end, however its packets come (each binary chunk only re-arms
// the time-out between two of them): ten minutes, in which a whole answer of
// the default limit needs about 450 KB/s.
constexpr std::int64_t kKurimoDefaultMaxJobMs = 10 * 60 * 1000;
// The start of the error a waiting handler gets when its connection closes
// (the cause follows: the system's message, "closed by the server", "no
// traffic", a protocol error, or "disconnected" when the program closed it).
inline constexpr const char* kKurimoLostError = "Kurimo connection lost: ";
// The value of TimeDelta while no clock sample has been taken.
constexpr int kKurimoNoTimeDelta = 0x7FFFFFFF;

// The script unit NyKurimo. AOwner: the owner, or NyUnownedOwner for a
// connection its creator frees.
class TNyKurimo : public TNyObject {
  NY_OBJECT(TNyKurimo)
 public:
  explicit TNyKurimo(TComponent* AOwner);
  ~TNyKurimo() override;
  // The methods of KurimoDeclarations() and the request functions (the
  // script unit NyKurimo, registered by comms/nyKurimoUnit.cpp).
  static void RegisterDeclarations(const TNyClassInfo& Class);
  // The request functions take documents.
  static std::string RequiredUnits() { return "NyDocument"; }

  // ---- published properties
  // Reading gives false while the connection is being destroyed. Setting a
  // new value connects or disconnects (a failed connect raises).
  bool Active() const;
  void SetActive(bool Value);
  const std::string& Address() const { return Address_; }
  void SetAddress(const std::string& Value);
  // Decimal port; a negative one asks for TLS on its absolute value.
  const std::string& Port() const { return Port_; }
  void SetPort(const std::string& Value);
  // Ms without any status before nyeTimeout is reported; also the limit of
  // a connect. Stored as at least 100.
  int Timeout() const { return Timeout_; }
  void SetTimeout(int Value);
  int Trace() const { return Trace_; }
  void SetTrace(int Value);
  bool Simple() const { return Simple_; }
  void SetSimple(bool Value) { Simple_ = Value; }
  const std::string& CertPath() const { return CertPath_; }
  void SetCertPath(const std::string& Value) { CertPath_ = Value; }
  // Write-only: a pass phrase is never read back.
  void SetCertPassword(const std::string& Value) { CertPassword_ = Value; }
  // Server clock minus local clock in ms, kKurimoNoTimeDelta while unset.
  int TimeDelta() const { return TimeDelta_; }
  // Each read gives the next request Id (the first is 1).
  int NewId();
  bool Connected() const;
  void SetConnected(bool Value);
  std::uint32_t TxBytes() const { return TxBytes_; }
  void SetTxBytes(std::uint32_t V) { TxBytes_ = V; }
  std::uint32_t RxBytes() const { return RxBytes_; }
  void SetRxBytes(std::uint32_t V) { RxBytes_ = V; }
  std::uint32_t RxRealBytes() const { return RxRealBytes_; }
  void SetRxRealBytes(std::uint32_t V) { RxRealBytes_ = V; }
  TNyKurimoStatus Status() const { return Status_; }
  const std::string& StatusText() const { return StatusText_; }
  // Why the last connect failed: "Error connecting " + host + ":" + port +
  // ":" CR LF + the cause; '' once a connect succeeded.
  const std::string& ConnectError() const { return ConnectError_; }

  TNotifyEvent OnEvent;
  TNyOnPacket OnPacket;
  const TNotifyEvent& GetOnEvent() const { return OnEvent; }
  void SetOnEvent(const TNotifyEvent& E) { OnEvent = E; }
  const TNyOnPacket& GetOnPacket() const { return OnPacket; }
  void SetOnPacket(const TNyOnPacket& E) { OnPacket = E; }

  // ---- script methods
  // Queues raw bytes for the reader thread; it is woken at once.
  void SendData(const std::string& S);
  // Waits up to TimeoutMs until the reader thread has written every byte
  // queued so far, or the connection went; answers whether all were written.
  bool WaitSent(int TimeoutMs);
  // Writes one packet (see nyKurimoPacket.h). With Active set and no
  // connection, connects first (a failure raises). Compression 1 deflates
  // Data; any value other than 0 and 1 sends no payload.
  void SendPacket(std::uint32_t Id, std::uint8_t Compression, const std::string& Data, std::uint8_t Flags);
  // Restarts the clock after which nyeTimeout is reported.
  void ResetTimeout();

  // Ends the connection for good: its timer leaves the main loop, its socket
  // closes and its reader thread lets go of it, so nothing of it reaches the
  // loop any more. Waiting handlers are not called; a later connect raises
  // "Kurimo connection halted". The program halts every connection before
  // its loop goes (HaltAllKurimos); the destructor halts too.
  void Halt();
  bool Halted() const { return Halted_; }

  // ---- for the classes built on it
  virtual void DispatchPacket(int Id, bool Last, bool Binary, const std::string& ResultValue,
                              const std::string& ErrorValue);
  virtual void ProcessPackets();
  // A keep-alive: pfKeepAlive, with pfClockSync when the last clock request
  // is more than 4000 ms ago.
  void SendNullPacket();
  // Writes Level + " - " + Text to the trace when Level <= Trace, or while
  // Shift, Ctrl and Alt are all held.
  void KurimoTrace(int Level, const std::string& Text) const;

  // A peer that broke the protocol: traces Text, drops what was received and
  // disconnects; the waiting handlers hear kKurimoLostError + Text.
  void ProtocolError(const std::string& Text);

  // The largest payload and inflated payload taken (protocol error above).
  std::int64_t MaxPacketSize = kKurimoDefaultMaxPacket;
  // The most bytes a job's whole answer may hold (binary jobs that announce
  // their expected size take that instead).
  std::int64_t MaxAnswerSize = kKurimoDefaultMaxAnswer;
  // The longest a job takes (XML or binary, waited for or with a
  // completion), or its own time-out when that is longer; 0: no bound. A job
  // past it fails with "Answer to kurimo request " + Id + " not complete
  // within " + N + " s", and the connection goes.
  std::int64_t MaxJobMs = kKurimoDefaultMaxJobMs;

  // The registered handlers, oldest first (they do not belong to the list).
  const std::vector<TNyKurimoHandler*>& Handlers() const { return Handlers_; }
  // Bytes received and not yet cut into packets.
  std::size_t ReceiveBufferSize() const { return ReceiveBuffer_.size() - ReadOffset_; }
  // Bytes the reader thread has read from the current stream that the main
  // thread has not yet cut into packets (or, in Simple mode, handed on),
  // including those still on their way to it.
  std::size_t PendingInput() const;
  // While PendingInput holds this many bytes (at least 1), the reader reads
  // no more and the peer waits; kKurimoDefaultMaxPendingInput by default.
  std::size_t MaxPendingInput() const;
  void SetMaxPendingInput(std::size_t Bytes);

 protected:
  // The status hand-over on the main thread: traces it, appends received
  // bytes to the receive buffer (packet mode) or fires OnEvent.
  void DoStatus(TNyKurimoStatus S, std::string Text);

 private:
  friend class TNyKurimoHandler;
  friend struct KurimoChannel;
  friend struct KurimoStatusTask;

  void QueueBytes(std::string&& S);
  // The trace of one parsing pass: the keys are asked once, when a line
  // first needs them.
  struct TraceKeys {
    const TNyKurimo& Of;
    int Held = -1;  // -1: not asked yet
    bool Wanted(int Level);
    void Line(int Level, const std::string& Text);
  };
  void ParsePackets();
  // Drops the parsed bytes; Needed: the size of the packet whose header is
  // at the front, 0 when none.
  void DropReadBytes(std::size_t Needed);
  // Bytes of the current stream handled (cut into packets, dropped or handed
  // on): the reader may read as much again.
  void InputHandled(std::size_t Bytes, std::size_t Needed);
  void TimerTick();
  void ClockSample(std::int64_t ServerTime);
  void Connect();
  void Disconnect();
  // The TLS context of a connection: the root, certificate and key texts at
  // CertPath's base (or the package's), the pass phrase and the [Tls]
  // settings. Raises with the reason.
  std::shared_ptr<TlsClientContext> MakeTlsContext() const;
  // Ends every handler with a deadline with Error (Last, no result).
  void FailWaiting(const std::string& Error);
  // Dispatch with its exceptions traced; false when the connection was freed.
  bool SafeDispatch(std::uint64_t IdRaw, bool Last, bool Binary, const std::string& Result,
                    const std::string& Error);

  std::string Address_;
  std::string Port_;
  int Timeout_ = 20000;
  int Trace_ = 0;
  bool Simple_ = false;
  std::string CertPath_;
  std::string CertPassword_;
  int TimeDelta_ = kKurimoNoTimeDelta;
  std::int32_t IdCounter_ = 0;
  bool Active_ = false;
  bool Halted_ = false;
  std::uint32_t TxBytes_ = 0;
  std::uint32_t RxBytes_ = 0;
  std::uint32_t RxRealBytes_ = 0;
  TNyKurimoStatus Status_ = TNyKurimoStatus::nyeDisconnected;
  std::string StatusText_;

  std::string ReceiveBuffer_;  // main thread only
  std::size_t ReadOffset_ = 0;  // the bytes of ReceiveBuffer_ parsed already
  std::vector<TNyKurimoHandler*> Handlers_;
  std::int64_t LastSendTick_ = 0;
  std::int64_t LastReceiveTick_ = 0;
  std::int64_t ClockSyncTick_ = 0;
  bool ClockSyncAsked_ = false;
  // Why the connection is closing, for the handlers still waiting.
  std::string LostCause_;
  std::string ConnectError_;
  EventLoop* Loop_ = nullptr;
  EventLoop::TimerId Timer_ = 0;
  // What the reader thread shares with the connection; the thread never
  // touches the connection itself.
  std::shared_ptr<KurimoChannel> Channel_;
};

// A receiver of the packets with one Id. Removes itself from its connection
// when freed, and frees itself when the object whose method it calls is
// freed.
class TNyKurimoHandler : public TComponent {
  NY_CLASS(TNyKurimoHandler)
 public:
  // Raises "Kurimo handler is not component" when the method's object is not
  // a component and "Kurimo handler already registered" for the same Id and
  // method twice. A negative Timeout sets no deadline.
  TNyKurimoHandler(TNyKurimo* Kurimo, int Id, TNyOnPacket OnPacket, int Timeout);
  ~TNyKurimoHandler() override;

  TNyKurimo* Kurimo() const { return Kurimo_; }
  int Id() const { return Id_; }
  // Ms of the main loop's clock when the request times out; 0 = none.
  std::int64_t Deadline() const { return Deadline_; }
  int Timeout() const { return Timeout_; }
  // T <> 0: Timeout := T and Deadline := now + T; 0 clears both.
  void SetTimeout(int T);
  // Moves the deadline alone (ms of the main loop's clock; 0 = none).
  void SetDeadline(std::int64_t Ms) { Deadline_ = Ms; }

  virtual void HandlePacket(TNyKurimo* Sender, int Id, bool Last, bool Binary, const std::string& ResultValue,
                            const std::string& ErrorValue);

  TNyOnPacket OnPacket;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  friend class TNyKurimo;
  TNyKurimo* Kurimo_;
  // The component whose method OnPacket calls, watched for its freeing.
  TComponent* Target_ = nullptr;
  int Id_;
  std::int64_t Deadline_ = 0;
  int Timeout_ = 0;
};

// Every live connection, in creation order.
const std::vector<TNyKurimo*>& KurimoList();
// Runs ProcessPackets of every connection, in list order (the idle pass and
// request waits call it).
void ProcessAllKurimos();
// Halts every live connection. Called while the main loop still exists,
// before it goes (a connection a script never freed stays, inert).
void HaltAllKurimos();


// Text with the values of secret elements and attributes (token, challenge,
// salt, password, new-password, auth-code) blanked, as payload traces show it.
std::string KurimoMaskSecrets(std::string_view Text);

// The local clock in Unix milliseconds (local time, as the packets carry it).
std::int64_t KurimoUnixMs();

}  // namespace ny
