/*
 * Carries datagrams and TCP byte streams for scripts (TNyNet), finds authorities by multicast,
 * runs one-shot TCP requests and speaks a line-based key=value text protocol. Worker threads (the
 * UDP listener's callback and the TCP worker) turn what happens into TNyNetPacket records and
 * queue them on the owner under NetLock through NetChannel. The first record after a dispatch
 * posts one DispatchPackets task to the main loop, which hands the records one at a time to
 * HandleEvent with Current_ pointing at the record. SetMode always calls TearDown first, which
 * cuts the channel from its owner before anything else; Build then creates the sockets and
 * connects. The discovery and request functions create an unowned object, wait modally until its
 * HandleEvent marks it finished, and free it through its handle.
 */
#include "comms/nyNets.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "common/nyCommonConvert.h"
#include "common/nyCommonErrors.h"
#include "common/nyCommonText.h"
#include "common/nyCommonTrace.h"
#include "common/nyCommonWait.h"
#include "common/nyUpdateScope.h"
#include "documents/nyDocuments.h"
#include "platform/core/ReusedThreads.h"
#include "platform/core/StringLists.h"
#include "platform/net/SocketsTcp.h"
#include "platform/net/SocketsUdp.h"
#include "platform/text/Cp1250.h"
#include "scripting/nyModules.h"
#include "scripting/nyScripts.h"

namespace ny {

namespace {

// The names are indexed by enum value (NameOf, and RegisterScriptEnum over 0..5 and 0..6), so
// their order and count must match TNyNetMode and TNyNetEvent.
const char* const kModeNames[] = {"nmNone",       "nmUdpSender",       "nmUdpReceiver", "nmUdpMulticastSender",
                                  "nmUdpMulticastReceiver", "nmTcpClient"};
const char* const kEventNames[] = {"neNone",   "neConnect", "neDisconnect", "neTxData",
                                   "neRxData", "neTimeout", "neError"};

constexpr int kMulticastTtl = 7;
// The longest single wait of the TCP worker, so Terminated is checked at least this often even
// with no traffic or wake-up.
constexpr int kTcpReadWaitMs = 1000;
// The pause between two backlog checks while the main thread is behind.
constexpr int kBackloggedWaitMs = 10;
// The connect limit in ms when Timeout is zero or negative.
constexpr std::int64_t kDefaultConnectTimeout = 20000;

// A function-local static exists at first use whatever the static initialisation order; it stays
// empty until SetNetAffinityLookup, and nyNetKurimoRequest treats an empty lookup as "not found".
TNyNetAffinityLookup& AffinityLookup() {
  static TNyNetAffinityLookup lookup;
  return lookup;
}

// Only a real module qualifies, never the unowned-owner marker; HandleEvent runs the script
// handler only through such an owner.
bool IsModule(TComponent* C) { return C && C != NyUnownedOwner && dynamic_cast<TNyModule*>(C); }

}  // namespace

const EnumTypeInfo kNetModeType{"TNyNetMode", {std::begin(kModeNames), std::end(kModeNames)}};
const EnumTypeInfo kNetEventType{"TNyNetEvent", {std::begin(kEventNames), std::end(kEventNames)}};

std::mutex& NetLock() {
  // Never destroyed: listener threads of objects freed at exit may still
  // take it while the process ends.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// ---- channel and worker ---------------------------------------------------------

void NetChannel::Queue(TNyNetPacket&& P, bool RestartTimer, bool Droppable) {
  // Whether to post is decided under the lock, but the post itself happens after the lock is
  // released, so the loop is never called with NetLock held.
  bool post = false;
  {
    std::lock_guard g(NetLock());
    // Owner is cleared by TearDown, so records from a thread that outlived its object are dropped
    // here.
    if (!Owner) return;
    // The restart request is kept even when the record is dropped below, so a discarded datagram
    // still counts as activity.
    if (RestartTimer) Owner->RestartWanted_ = true;
    // Only droppable records (UDP datagrams) are discarded over MaxQueuedBytes; TCP records are
    // always queued and the TCP worker stops reading instead. Example: cap 1000, 900 queued, a
    // 200-byte datagram gives 1100 > 1000, so it is counted in Dropped_ and lost.
    if (Droppable && Owner->QueuedBytes_ + P.Data.size() > Owner->MaxQueuedBytes) {
      ++Owner->Dropped_;
      return;
    }
    Owner->QueuedBytes_ += P.Data.size();
    Owner->Queue_.push_back(std::move(P));
    // Only the first record since the last dispatch posts a task; DispatchPackets clears the flag
    // and drains the whole queue, so one task serves a burst.
    post = !Owner->DispatchPosted_;
    Owner->DispatchPosted_ = true;
  }
  if (post)
    Loop->post([h = OwnerHandle] {
      if (auto* n = ObjectFromHandle<TNyNet>(h); n && !n->IsDestroying()) n->DispatchPackets();
    });
}

// Answers true at or above the cap. Once the owner is gone it answers false, so the worker keeps
// reading and Queue discards what it reads.
bool NetChannel::Backlogged() {
  std::lock_guard g(NetLock());
  return Owner && Owner->QueuedBytes_ >= Owner->MaxQueuedBytes;
}

namespace {

TNyNetPacket Packet(TNyNetEvent E, std::string Address, std::string Data, std::string Port, std::int32_t Error = 0) {
  TNyNetPacket p;
  p.Event = E;
  p.Address = std::move(Address);
  p.Data = std::move(Data);
  p.Port = std::move(Port);
  p.Error = Error;
  return p;
}

// Runs on a reused thread. It connects, publishes the stream under Ch->Lock so that SendData and
// TearDown can wake or shut it down, then writes and reads until terminated or closed. Finally it
// unpublishes the stream and reports neDisconnect unless SetConnected(false) already did.
void RunTcpWorker(const std::shared_ptr<NetChannel>& Ch) {
  const std::string port = std::to_string(Ch->Port);
  auto stream = std::make_shared<TcpStream>();
  std::string error;
  if (!stream->Connect(Ch->Host, Ch->Port, Ch->ConnectTimeout, error)) {
    // A connect that failed because the object tore down reports nothing.
    if (Ch->Terminated) return;
    // Reported with the system's code, so that a request ends at once. A
    // failed name lookup has no code of its own.
    int code = SysErrorCodeOfMessage(error);
    // This makes PacketError nonzero for every failed connect, so a waiting request sees an error
    // rather than silence.
    if (code == 0) code = EHOSTUNREACH;
    Ch->Queue(Packet(TNyNetEvent::neError, Ch->Host, error, port, code), false);
    return;
  }
  {
    // Terminated is checked under the same lock TearDown takes to wake the stream. Either the
    // worker sees Terminated and never publishes, or TearDown finds the published stream and wakes
    // it.
    std::lock_guard g(Ch->Lock);
    if (Ch->Terminated) return;
    Ch->Stream = stream;
  }
  // Set only once the stream is published; GetConnected reads this flag for TCP.
  Ch->Connected = true;
  // pending holds bytes taken from SendBuffer; written is how many of them have already gone out.
  std::string pending;
  std::size_t written = 0;
  bool closed = false;
  // Takes what SendData queued and writes what the stream takes now.
  auto write = [&] {
    {
      std::lock_guard g(Ch->Lock);
      if (!Ch->SendBuffer.empty()) {
        // pending is reset only when fully written, so a partial write keeps its tail. Example:
        // pending 10 bytes with 4 written, plus 3 new, gives 13 bytes and the next write starts at
        // offset 4.
        if (written == pending.size()) {
          pending.clear();
          written = 0;
        }
        pending += Ch->SendBuffer;
        Ch->SendBuffer.clear();
      }
    }
    if (written < pending.size()) {
      std::ptrdiff_t n = stream->WriteSome(std::string_view(pending).substr(written), error);
      // A negative result is a write failure and ends the loop.
      if (n < 0) closed = true;
      else written += static_cast<std::size_t>(n);
    }
  };
  // What was queued before the connection was up goes out before the main
  // thread is told, so that the peer works on it meanwhile.
  write();
  // This record restarts the inactivity timer, as every received block does.
  Ch->Queue(Packet(TNyNetEvent::neConnect, Ch->Host, {}, port), true);
  std::string input;
  while (!Ch->Terminated && !closed) {
    write();
    if (closed) break;
    // While the main thread is behind, reading waits and the peer with it.
    if (Ch->Backlogged()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kBackloggedWaitMs));
      continue;
    }
    // Asks for writability only while unwritten bytes remain, otherwise only for readability; it
    // returns after at most kTcpReadWaitMs or when woken.
    unsigned what = stream->Wait(written < pending.size(), kTcpReadWaitMs);
    if (Ch->Terminated) break;
    if (what & TcpStream::wrReadable) {
      input.clear();
      // Errors while reading end the connection quietly.
      if (!stream->ReadAvailable(input, error, TNyNet::kTcpReadSlice)) closed = true;
      // A read that ended the connection may still have brought data; it is queued before the loop
      // ends.
      if (!input.empty()) Ch->Queue(Packet(TNyNetEvent::neRxData, Ch->Host, std::move(input), port), true);
    }
  }
  // After the shutdown the stream is unpublished under the lock, so SendData and TearDown no
  // longer reach it.
  stream->Shutdown();
  {
    std::lock_guard g(Ch->Lock);
    Ch->Stream.reset();
  }
  // The exchange makes sure neDisconnect is reported once: whichever of this thread and
  // SetConnected(false) clears the flag first reports it.
  if (Ch->Connected.exchange(false) && !Ch->Terminated)
    Ch->Queue(Packet(TNyNetEvent::neDisconnect, Ch->Host, {}, port), false);
}

}  // namespace

void TNyNetThread::Start(std::shared_ptr<NetChannel> Channel) {
  // A worker's thread waits a few seconds for the next connection, so that
  // a series of requests does not start a thread each.
  static ReusedThreads* threads = new ReusedThreads(std::chrono::seconds(5));
  // The task holds its own reference to the channel, which stays alive while the worker runs even
  // after TearDown drops Channel_.
  threads->Run([ch = std::move(Channel)] { RunTcpWorker(ch); });
}

// ---- TNyNet ----------------------------------------------------------------------

namespace {
// Adapts the member SendData to the free-function form RegisterScriptMethod takes.
void SendDataFn(TNyNet& N, const std::string& S) { N.SendData(S); }
}  // namespace

const TNyClassInfo& TNyNet::StaticClassInfo() {
  // The lambda runs once, on the first call; every later call returns the same class info.
  static const TNyClassInfo& info = []() -> const TNyClassInfo& {
    static TNyClassInfo c("TNyNet", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyNet>,
                          &TNyNet::RegisterDeclarations, &TNyNet::RequiredUnits);
    using N = TNyNet;
    c.AddEnumType(kNetModeType);
    c.AddEnumType(kNetEventType);
    c.AddProperty(MakeProperty("ModeStr", "String", &N::GetModeStr));
    c.AddProperty(MakeProperty<N, const std::string&, const std::string&>("Address", "String", &N::GetAddress,
                                                                         &N::SetAddress));
    c.AddProperty(
        MakeProperty<N, const std::string&, const std::string&>("Port", "String", &N::GetPort, &N::SetPort));
    c.AddProperty(MakeProperty("Timeout", "Integer", &N::GetTimeout, &N::SetTimeout));
    c.AddProperty(MakeProperty<N, const std::string&, const std::string&>("OnEvent", "String", &N::GetOnEvent,
                                                                         &N::SetOnEvent));
    c.AddProperty(MakeProperty("Connected", "Boolean", &N::GetConnected));
    c.AddProperty(MakeProperty("PacketData", "String", &N::GetPacketData));
    c.AddProperty(MakeProperty("PacketAddress", "String", &N::GetPacketAddress));
    c.AddProperty(MakeProperty("PacketPort", "String", &N::GetPacketPort));
    c.AddProperty(MakeProperty("PacketEventStr", "String", &N::GetPacketEventStr));
    c.AddProperty(MakeProperty("PacketError", "Integer", &N::GetPacketError));
    c.AddProperty(MakeProperty("PacketErrorStr", "String", &N::GetPacketErrorStr));
    return c;
  }();
  return info;
}

void TNyNet::RegisterDeclarations(const TNyClassInfo& Class) {
  TNyObject::RegisterDeclarations(Class);
  // The bounds 0..5 and 0..6 cover every name in kModeNames and kEventNames.
  RegisterScriptEnum(Class, "TNyNetMode", kNetModeType, 0, 5);
  RegisterScriptEnum(Class, "TNyNetEvent", kNetEventType, 0, 6);
  // The discovery and the text requests name TStrings: a script that does not
  // use Classes gets the bare class, which a later import of Classes completes.
  RegisterScriptClass(Class, TStrings::StaticClassInfo());
  // The two properties of the unit's own types, declared once the types are.
  RegisterScriptProperty<&TNyNet::GetMode, &TNyNet::SetMode>(Class, "Mode", "TNyNetMode");
  RegisterScriptProperty<&TNyNet::GetPacketEvent, nullptr>(Class, "PacketEvent", "TNyNetEvent");
  RegisterScriptMethod<&SendDataFn>(Class, "procedure SendData(const S: String);");
  RegisterScriptFunction<&nyNetDiscoverAuthority>(
      Class, "nyNetDiscoverAuthority", "function nyNetDiscoverAuthority(const Keyword: String; Timeout: Integer): String;");
  RegisterScriptFunction<&nyNetDiscoverAuthorities>(
      Class, "nyNetDiscoverAuthorities",
      "procedure nyNetDiscoverAuthorities(const Keyword: String; Any: Boolean; List: TStrings; Timeout: Integer);");
  RegisterScriptFunction<&nyNetTcpRequestStr>(
      Class, "nyNetTcpRequestStr",
      "function nyNetTcpRequestStr(const Caption,Server,Port: String; Timeout: Integer; var Value: String): String;");
  RegisterScriptFunction<&nyNetKurimoRequestStr>(Class, "nyNetKurimoRequestStr",
                                                 "function nyNetKurimoRequestStr(const Caption,Server,Port,Service: "
                                                 "String; Timeout: Integer; var Value: String): String;");
  RegisterScriptFunction<&nyNetKurimoRequestStrings>(Class, "nyNetKurimoRequestStrings",
                                                     "function nyNetKurimoRequestStrings(const Caption,Server,Port,"
                                                     "Service: String; Timeout: Integer; var Values: TStrings): String;");
  RegisterScriptFunction<&nyNetKurimoRequest>(
      Class, "nyNetKurimoRequest", "function nyNetKurimoRequest(Request,Response: TNyDocument): String;");
}

// Timers and dispatch tasks run on the main loop, so an object cannot exist without it.
TNyNet::TNyNet(TComponent* AOwner) : TNyObject(AOwner) {
  Loop_ = MainEventLoop();
  if (!Loop_) throw EInvalidOperation("No main event loop");
}

TNyNet::~TNyNet() {
  try {
    // SetMode(nmNone) runs TearDown, which cuts the channel's Owner first, so no new records
    // arrive while the queue is cleared below.
    SetMode(TNyNetMode::nmNone);
  } catch (...) {
    // tearing down raises nothing that matters now
  }
  StopTimer();
  std::lock_guard g(NetLock());
  Queue_.clear();
  QueuedBytes_ = 0;
}

std::string TNyNet::GetModeStr() const { return kNetModeType.NameOf(static_cast<std::int64_t>(Mode_)); }
std::string TNyNet::GetPacketEventStr() const { return kNetEventType.NameOf(static_cast<std::int64_t>(GetPacketEvent())); }

std::string TNyNet::GetPacketErrorStr() const {
  // Outside HandleEvent there is no current record and the text is empty.
  if (!Current_) return {};
  return nySysErrorText(static_cast<std::uint32_t>(Current_->Error));
}

bool TNyNet::GetConnected() const {
  switch (Mode_) {
    case TNyNetMode::nmUdpSender:
    case TNyNetMode::nmUdpReceiver:
    case TNyNetMode::nmUdpMulticastSender:
    case TNyNetMode::nmUdpMulticastReceiver:
      return Connected_;
    case TNyNetMode::nmTcpClient:
      // For TCP the state lives in the channel's flag, which the worker thread sets; the UDP modes
      // keep it on the object.
      return Channel_ && Channel_->Connected;
    default:
      return false;
  }
}

void TNyNet::SetPort(const std::string& V) {
  // A changed port forgets the port the receiver bound, so TransportPort falls back to the
  // configured text.
  if (V != Port_) BoundPort_ = 0;
  Port_ = V;
}

int TNyNet::TransportPort() const {
  if (BoundPort_) return BoundPort_;
  // Text that is not a number gives 0.
  return nyToInteger(Port_, 0);
}

std::size_t TNyNet::DroppedCount() const {
  std::lock_guard g(NetLock());
  return Dropped_;
}

std::size_t TNyNet::QueuedCount() const {
  std::lock_guard g(NetLock());
  return Queue_.size();
}

// The timer is rebuilt at once with the new value; zero or negative stops it.
void TNyNet::SetTimeout(std::int32_t V) {
  Timeout_ = V;
  StartTimer();
}

void TNyNet::StartTimer() {
  StopTimer();
  if (Timeout_ <= 0) return;
  // Each expiry goes through the same queue as the workers' records, so neTimeout is handled in
  // order with them.
  Timer_ = Loop_->addTimer(Timeout_, [this] {
    QueuePacket(TNyNetEvent::neTimeout, Address_, {}, Port_);
  });
}

void TNyNet::StopTimer() {
  if (Timer_) Loop_->removeTimer(Timer_);
  Timer_ = 0;
}

void TNyNet::RestartTimer() {
  // Only a running timer with a positive Timeout is re-armed; otherwise nothing happens.
  if (Timer_ && Timeout_ > 0) Loop_->setTimerInterval(Timer_, Timeout_);
}

// The main thread's way into the queue: unlike NetChannel::Queue it needs no channel, never drops
// and never asks for a timer restart.
void TNyNet::QueuePacket(TNyNetEvent Event, const std::string& Address, const std::string& Data,
                         const std::string& Port, std::int32_t Error) {
  bool post = false;
  {
    std::lock_guard g(NetLock());
    Queue_.push_back(Packet(Event, Address, Data, Port, Error));
    QueuedBytes_ += Data.size();
    post = !DispatchPosted_;
    DispatchPosted_ = true;
  }
  if (post)
    Loop_->post([h = GetHandle()] {
      if (auto* n = ObjectFromHandle<TNyNet>(h); n && !n->IsDestroying()) n->DispatchPackets();
    });
}

void TNyNet::DispatchPackets() {
  const Handle self = GetHandle();
  bool restart;
  {
    std::lock_guard g(NetLock());
    // Cleared before draining, so a record queued during the drain posts a fresh task; at worst
    // that task finds the queue empty.
    DispatchPosted_ = false;
    // The restart requests gathered since the last task are applied once, before any record is
    // handled.
    restart = RestartWanted_;
    RestartWanted_ = false;
  }
  if (restart) RestartTimer();
  for (;;) {
    TNyNetPacket p;
    {
      std::lock_guard g(NetLock());
      if (Queue_.empty()) return;
      // One record is taken per pass and the lock is released while it is handled, so workers can
      // keep queuing and the handler can call SendData or QueuePacket, which take NetLock
      // themselves.
      p = std::move(Queue_.front());
      Queue_.pop_front();
      QueuedBytes_ -= p.Data.size();
    }
    // Current_ is saved and restored, so a dispatch nested inside a handler leaves the outer
    // record in place afterwards.
    const TNyNetPacket* saved = Current_;
    Current_ = &p;
    try {
      HandleEvent();
    } catch (const std::exception& e) {
      nyTrace("Error processing net event: " + ExceptionMessage(e));
    }
    // The handler may have freed the object.
    if (!ObjectFromHandle<TNyNet>(self)) return;
    Current_ = saved;
  }
}

void TNyNet::HandleEvent() {
  // A native callback replaces the script handler entirely.
  if (OnNativeEvent) {
    OnNativeEvent(*this);
    return;
  }
  if (OnEvent_.empty()) return;
  TComponent* owner = Owner();
  if (!IsModule(owner) || owner->IsDestroying()) return;
  try {
    const TNyVariant args[] = {ObjectRef(this)};
    // Runs the script procedure named by OnEvent_ in the owning module, with this object as its
    // one argument.
    static_cast<TNyModule*>(owner)->Execute(OnEvent_, TNyVariant::Null(), args);
  } catch (const std::exception& e) {
    nyTrace("Error processing net event: " + ExceptionMessage(e));
  }
}

void TNyNet::SendData(const std::string& S) {
  std::string error;
  switch (Mode_) {
    case TNyNetMode::nmUdpSender:
    case TNyNetMode::nmUdpMulticastSender:
      if (!Sender_) break;
      if (!Sender_->SendTo(S, Address_, TransportPort(), error)) throw Exception(error);
      // UDP sends at once; neTxData is queued only after a successful send and reports the bytes
      // sent.
      QueuePacket(TNyNetEvent::neTxData, Address_, S, std::to_string(TransportPort()));
      return;
    case TNyNetMode::nmTcpClient:
      // For TCP the bytes are appended under the channel lock and the worker is woken to write
      // them; neTxData here means queued, not delivered.
      if (!Channel_) break;
      {
        std::lock_guard g(Channel_->Lock);
        Channel_->SendBuffer += S;
        if (Channel_->Stream) Channel_->Stream->Wake();
      }
      QueuePacket(TNyNetEvent::neTxData, Address_, S, std::to_string(TransportPort()));
      return;
    default:
      break;
  }
  throw Exception("Cannot transmit data");
}

void TNyNet::SetConnected(bool Value) {
  switch (Mode_) {
    case TNyNetMode::nmUdpSender:
    case TNyNetMode::nmUdpReceiver:
    case TNyNetMode::nmUdpMulticastSender:
    case TNyNetMode::nmUdpMulticastReceiver:
      // For UDP connecting only flips the flag and queues a record; no socket is touched.
      if (Connected_ == Value) return;
      Connected_ = Value;
      QueuePacket(Value ? TNyNetEvent::neConnect : TNyNetEvent::neDisconnect, Address_, {},
                  std::to_string(TransportPort()));
      return;
    case TNyNetMode::nmTcpClient:
      if (Value) {
        // Starts a worker thread for the existing channel.
        if (Channel_) TNyNetThread::Start(Channel_);
      } else if (Channel_) {
        std::shared_ptr<TcpStream> s;
        {
          std::lock_guard g(Channel_->Lock);
          s = Channel_->Stream;
        }
        // The shutdown makes the worker's next read or write fail, which ends its loop.
        if (s) s->Shutdown();
        // The same exchange the worker does at its end, so only one of them reports neDisconnect.
        if (Channel_->Connected.exchange(false))
          QueuePacket(TNyNetEvent::neDisconnect, Channel_->Host, {}, std::to_string(Channel_->Port));
      }
      return;
    default:
      throw Exception("Cannot connect/disconnect in this mode");
  }
}

void TNyNet::TearDown() {
  StopTimer();
  // The threads lose their way to this object first, so that nothing they
  // still report reaches it.
  if (Channel_) {
    std::lock_guard g(NetLock());
    Channel_->Owner = nullptr;
  }
  // Must run before Mode_ becomes nmNone, because SetConnected chooses its action by Mode_.
  if (Mode_ != TNyNetMode::nmNone) SetConnected(false);
  Mode_ = TNyNetMode::nmNone;
  if (Channel_) {
    // Terminated is set before the stream is woken under the lock, which pairs with the worker's
    // check before it publishes the stream.
    Channel_->Terminated = true;
    std::lock_guard g(Channel_->Lock);
    if (Channel_->Stream) Channel_->Stream->Wake();
  }
  // Only this object's reference goes; a running worker keeps its own.
  Channel_.reset();
  // The listener is stopped before its socket's owner is released.
  if (Listener_) Listener_->Stop();
  Listener_.reset();
  Sender_.reset();
  BoundPort_ = 0;
}

void TNyNet::SetMode(TNyNetMode Value) {
  const auto v = static_cast<std::int32_t>(Value);
  // TearDown runs even for a value out of range, which leaves nmNone before the raise below.
  TearDown();
  if (v < 0 || v > static_cast<std::int32_t>(TNyNetMode::nmTcpClient)) throw Exception("Unimplemented mode");
  if (Value == TNyNetMode::nmNone) return;
  Mode_ = Value;
  // A failed Build undoes what it had set up and leaves nmNone before re-raising.
  try {
    Build();
  } catch (...) {
    TearDown();
    Mode_ = TNyNetMode::nmNone;
    throw;
  }
}

void TNyNet::Build() {
  // Every mode gets a channel; for the UDP receiver it is the listener callback's way into the
  // queue.
  auto ch = std::make_shared<NetChannel>();
  ch->Owner = this;
  ch->OwnerHandle = GetHandle();
  ch->Loop = Loop_;
  Channel_ = ch;
  const int port = nyToInteger(Port_, 0);
  std::string error;
  switch (Mode_) {
    case TNyNetMode::nmUdpSender:
    case TNyNetMode::nmUdpMulticastSender: {
      auto s = std::make_unique<UdpSocket>();
      if (!s->OpenSender(error)) throw Exception(error);
      if (Mode_ == TNyNetMode::nmUdpMulticastSender && !s->SetMulticast(kMulticastTtl, false, "", error))
        throw Exception(error);
      Sender_ = std::move(s);
      break;
    }
    case TNyNetMode::nmUdpReceiver:
    case TNyNetMode::nmUdpMulticastReceiver: {
      const bool multicast = Mode_ == TNyNetMode::nmUdpMulticastReceiver;
      auto s = std::make_unique<UdpSocket>();
      // A multicast receiver joins the group in Address_; a plain receiver passes an empty group.
      if (!s->OpenReceiver(port, multicast, multicast ? Address_ : std::string(), "", error)) throw Exception(error);
      BoundPort_ = s->LocalPort();
      // Every datagram restarts the inactivity timer and becomes a record.
      Listener_ = std::make_unique<UdpListener>(
          std::move(s), [ch](std::string&& Data, const std::string& From, int FromPort) {
            // The two flags ask for a timer restart and allow the datagram to be dropped when the
            // queue is full.
            ch->Queue(Packet(TNyNetEvent::neRxData, From, std::move(Data), std::to_string(FromPort)), true, true);
          });
      break;
    }
    case TNyNetMode::nmTcpClient:
      ch->Host = Address_;
      ch->Port = port;
      ch->ConnectTimeout = Timeout_ > 0 ? Timeout_ : kDefaultConnectTimeout;
      break;
    default:
      throw Exception("Unimplemented mode");
  }
  // SetConnected(true) queues neConnect for UDP, or starts the worker for TCP.
  StartTimer();
  SetConnected(true);
}

// ---- discovery ---------------------------------------------------------------------

namespace {

bool HostChar(unsigned char C) { return std::isalnum(C) || C == '.' || C == '-' || C == '_'; }

}  // namespace

// Later lines override earlier ones. For example, "host=srv1" with tcpPort equal to DiscoveryPort
// gives "srv1", while a different tcpPort gives "srv1:" plus that port. An oversized reply, a
// missing or invalid host, or a bad port gives "".
std::string ParseDiscoveryReply(std::string_view Data) {
  if (Data.size() > kDiscoveryMaxReply) return {};
  std::string host, tcpPort;
  for (const std::string& line : KurimoTextLines(Data)) {
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    if (name == "host") host = value;
    else if (name == "tcpPort") tcpPort = value;
  }
  if (host.empty() || host.size() > 253) return {};
  for (unsigned char c : host)
    if (!HostChar(c)) return {};
  if (!tcpPort.empty()) {
    // At most five digits, so stoi cannot overflow; 0 and values above 65535 are rejected.
    if (tcpPort.size() > 5 || tcpPort.find_first_not_of("0123456789") != std::string::npos) return {};
    const int p = std::stoi(tcpPort);
    if (p < 1 || p > 65535) return {};
    // The comparison is textual, so only the exact text of DiscoveryPort leaves the port off.
    if (tcpPort != DiscoveryPort) host += ":" + tcpPort;
  }
  return host;
}

const TNyClassInfo& TNyDiscoverNet::StaticClassInfo() {
  static TNyClassInfo c("TNyDiscoverNet", TNyNet::StaticClassInfo(), &NyObjectFactory<TNyDiscoverNet>);
  return c;
}

void TNyDiscoverNet::HandleEvent() {
  switch (GetPacketEvent()) {
    case TNyNetEvent::neRxData: {
      // After the search ends, or with no list, further replies are ignored.
      if (Finished || !List) return;
      const std::string host = ParseDiscoveryReply(GetPacketData());
      // Replies beyond kDiscoveryMaxHosts are ignored.
      if (host.empty() || List->GetCount() >= kDiscoveryMaxHosts) return;
      List->Add(host);
      nyAnimate(host + " found", 0);
      // With Any the first host ends the search. Otherwise each reply sets the timer to 200 ms, so
      // the search ends 200 ms after the last reply, when neTimeout sets Finished.
      if (Any) Finished = true;
      else SetTimeout(200);
      return;
    }
    case TNyNetEvent::neDisconnect:
    case TNyNetEvent::neTimeout:
    case TNyNetEvent::neError:
      Finished = true;
      return;
    default:
      return;
  }
}

void nyNetDiscoverAuthorities(const std::string& Keyword, bool Any, TStrings* List, std::int32_t Timeout) {
  if (!List) throw Exception("List not specified");
  TNyWaitCursorScope wait;
  TNyUpdateScope update(*List);
  List->Clear();
  // Freed through its handle by FreeReceiver on every exit, including a raise, and not freed twice
  // if something else already freed it.
  auto* receiver = new TNyDiscoverNet(NyUnownedOwner);
  const Handle rh = receiver->GetHandle();
  struct FreeReceiver {
    Handle H;
    ~FreeReceiver() {
      if (auto* r = ObjectFromHandle<TNyDiscoverNet>(H)) TObject::Free(r);
    }
  } freeReceiver{rh};
  receiver->SetAddress(DiscoveryGroup);
  receiver->SetPort(DiscoveryPort);
  receiver->SetTimeout(Timeout);
  receiver->Any = Any;
  receiver->List = List;
  // The receiver listens before the query goes out, so early replies are not missed.
  receiver->SetMode(TNyNetMode::nmUdpMulticastReceiver);
  {
    // The sender is freed as soon as the query is sent, on both paths.
    auto* sender = new TNyDiscoverNet(NyUnownedOwner);
    try {
      sender->SetAddress(DiscoveryGroup);
      sender->SetPort(DiscoveryPort);
      sender->SetMode(TNyNetMode::nmUdpMulticastSender);
      sender->SendData("type=discovery\r\nkeyword=" + Keyword);
    } catch (...) {
      TObject::Free(sender);
      throw;
    }
    TObject::Free(sender);
  }
  // The wait lasts 100 ms longer than the receiver's timer, so the receiver normally finishes
  // first. It ends on abort, when the receiver is gone, or when it is finished, and its result is
  // whether any host was found.
  nyModalWait(std::string("Hledání autority"_cp), true, Timeout + 100,
              [rh, List](bool Abort, bool& Done, bool&, bool& Result) {
                auto* r = ObjectFromHandle<TNyDiscoverNet>(rh);
                Done = Abort || !r || r->Finished;
                Result = List->GetCount() > 0;
              });
}

std::string nyNetDiscoverAuthority(const std::string& Keyword, std::int32_t Timeout) {
  TStringList list;
  nyNetDiscoverAuthorities(Keyword, true, &list, Timeout);
  // The first host found, or "" when none.
  return list.GetCount() > 0 ? list.Get(0) : std::string();
}

// ---- TCP requests ------------------------------------------------------------------

const TNyClassInfo& TNyTcpRequestNet::StaticClassInfo() {
  static TNyClassInfo c("TNyTcpRequestNet", TNyNet::StaticClassInfo(), &NyObjectFactory<TNyTcpRequestNet>);
  return c;
}

std::string TNyTcpExchange::TakeRequest() {
  // The request is moved out and Value is left empty, ready to collect the reply.
  std::string request = std::move(Value);
  Value.clear();
  return request;
}

bool TNyTcpExchange::Add(std::string_view Data) {
  // Example: with MaxReply 1000, 900 bytes held and a block of 200, the reply fails as too large
  // and Received is cleared even though data had arrived.
  if (Value.size() + Data.size() > MaxReply) {
    Fail("Reply too large");
    Received = false;
    return false;
  }
  Value += Data;
  Received = true;
  return true;
}

void TNyTcpExchange::Closed() { Finished = true; }

void TNyTcpExchange::Fail(std::string Text) {
  Error = std::move(Text);
  Finished = true;
}

void TNyTcpRequestNet::HandleEvent() {
  // Once finished, later records change nothing.
  if (Finished) return;
  switch (GetPacketEvent()) {
    case TNyNetEvent::neConnect: {
      // The request goes out now, unless it was handed to the connection
      // before it was up.
      const std::string request = TakeRequest();
      // A request already handed to the connection goes out from the worker; it is not sent twice.
      if (!RequestQueued) SendData(request);
      return;
    }
    case TNyNetEvent::neRxData:
      // A reply over MaxReply tears the connection down.
      if (!Add(GetPacketData())) SetMode(TNyNetMode::nmNone);
      return;
    case TNyNetEvent::neDisconnect:
      Closed();
      return;
    case TNyNetEvent::neTimeout:
      Fail("Timeout");
      return;
    case TNyNetEvent::neError:
      Fail(GetPacketErrorStr());
      return;
    default:
      return;
  }
}

std::string nyNetTcpRequestStr(const std::string& Caption, const std::string& Server, const std::string& Port,
                               std::int32_t Timeout, std::string& Value) {
  auto* r = new TNyTcpRequestNet(NyUnownedOwner);
  const Handle rh = r->GetHandle();
  struct FreeRequest {
    Handle H;
    ~FreeRequest() {
      if (auto* x = ObjectFromHandle<TNyTcpRequestNet>(H)) TObject::Free(x);
    }
  } freeRequest{rh};
  r->SetAddress(Server);
  r->SetPort(Port);
  r->SetTimeout(Timeout);
  // Kept on the object so that neConnect could send it if it had not been queued.
  r->Value = Value;
  r->SetMode(TNyNetMode::nmTcpClient);
  // Written by the worker as soon as it is connected, without a round
  // through the main thread.
  r->SendData(Value);
  r->RequestQueued = true;
  // The wait lasts 150 ms longer than the object's timer, so its own neTimeout normally ends the
  // request first.
  const bool received = nyModalWait(Caption, false, Timeout + 150, [rh](bool Abort, bool& Done, bool&, bool& Result) {
    auto* x = ObjectFromHandle<TNyTcpRequestNet>(rh);
    if (!x) {
      Done = true;
      return;
    }
    // Abort tears the connection down, and the object's state is read afterwards.
    if (Abort) x->SetMode(TNyNetMode::nmNone);
    Done = x->Finished || Abort;
    Result = x->Received;
  });
  auto* x = ObjectFromHandle<TNyTcpRequestNet>(rh);
  // The object was freed during the wait.
  if (!x) return "Request freed";
  // The reply is whatever the server sent in time, and no more arrives.
  x->SetMode(TNyNetMode::nmNone);
  Value = x->Value;
  return received && x->Error.empty() ? std::string() : x->Error;
}

std::string nyNetKurimoRequestStr(const std::string& Caption, const std::string& Server, const std::string& Port,
                                  const std::string& Service, std::int32_t Timeout, std::string& Value) {
  // The caller's values are wrapped as a service request, and the reply comes back in Value.
  Value = KurimoTextRequest(Service, Value);
  TNyWaitCursorScope wait;
  return nyNetTcpRequestStr(Caption, Server, Port, Timeout, Value);
}

std::string nyNetKurimoRequestStrings(const std::string& Caption, const std::string& Server,
                                      const std::string& Port, const std::string& Service, std::int32_t Timeout,
                                      TStrings*& Values) {
  if (!Values) throw Exception("Values not specified");
  // Ask sends the prepared text and replaces it with the reply.
  return KurimoTextRequestStrings(*Values, Server, Service, [&](std::string& Text) {
    return nyNetKurimoRequestStr(Caption, Server, Port, Service, Timeout, Text);
  });
}

namespace {

// A name that can stand as an element name and addresses nothing else (the
// server's names become elements of the response).
bool ElementName(std::string_view N) {
  // For example, "row_1" passes, while "1a" (leading digit), "_12" (only "_" and digits) and names
  // over 128 characters are rejected.
  if (N.empty() || N.size() > 128) return false;
  auto first = static_cast<unsigned char>(N[0]);
  if (!(std::isalpha(first) || first == '_')) return false;
  for (unsigned char c : N)
    if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.')) return false;
  // "_" and digits alone address an element by its position.
  return N.find_first_not_of("_0123456789") != std::string_view::npos;
}

// A value from the network as element text: control characters that XML
// cannot hold become "?", so that the response can be written and read back.
std::string XmlSafeText(std::string V) {
  // Tab, LF and CR stay as they are.
  for (char& c : V)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') c = '?';
  return V;
}

}  // namespace

// Each record of the reply becomes one element named Record. An "error" or "error.0" value in a
// record stops the conversion and returns that text; records before it stay in Response.
std::string KurimoRecordsToDocument(std::string_view Reply, TNyDocument* Response, const std::string& Record,
                                    bool LowerNames, bool Reversal) {
  if (!ElementName(Record)) return "Invalid record name " + Record;
  TNyUpdateScope endUpdate(*Response);
  for (const std::string& rec : KurimoTextRecords(Reply)) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string err, err0;
    for (const std::string& line : KurimoTextLines(rec)) {
      std::size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string name = line.substr(0, eq);
      // Names are lowered before the error check, which compares without regard to case anyway.
      if (LowerNames) name = nyLowerCase(name);
      std::string v = UnescapeLineBreaks(std::string_view(line).substr(eq + 1));
      if (AnsiSameText(name, "error")) err = v;
      else if (AnsiSameText(name, "error.0")) err0 = v;
      // The pairs are gathered first, so a record carrying an error adds no partial element.
      pairs.emplace_back(std::move(name), std::move(v));
    }
    std::string failure = nyTrim(err + "\r\n" + err0);
    if (!failure.empty()) return failure;
    // Reversal enters each record with Insert instead of New.
    TNyCursorScope record(Response, Reversal ? TNyCursorEntry::Insert : TNyCursorEntry::New, Record);
    for (const auto& [name, v] : pairs)
      if (ElementName(name)) Response->SetValues(name, XmlSafeText(v));
  }
  return {};
}

std::string nyNetKurimoRequest(TNyDocument* Request, TNyDocument* Response) {
  if (!Request) throw Exception("Request not specified");
  if (!Response) throw Exception("Response not specified");
  TStringList lines;
  // The encoding line always comes first, before the request's values.
  lines.Add("encoding=Cp1250");
  {
    TNyCursorScope values(Request, "values/*");
    // Every child of "values" becomes a line "id=text", with its line breaks escaped so each value
    // stays on one line.
    for (; !Request->EoF(); Request->Next()) lines.Add(Request->XId() + "=" + EscapeLineBreaks(Request->XText()));
  }
  const bool lowerNames = nyToBoolean(Request->Values("lowercasenames"), true);
  std::string server, port, token, service;
  const std::string affinity = Request->Values("affinity");
  if (!affinity.empty()) {
    // An affinity supplies server, port and token; an explicit server or port in the request
    // overrides them below.
    if (!AffinityLookup() || !AffinityLookup()(affinity, server, port, token))
      return "Affinity " + affinity + " not found";
  }
  if (std::string v = Request->Values("server"); !v.empty()) server = v;
  if (std::string v = Request->Values("port"); !v.empty()) port = v;
  service = Request->Values("service");
  std::string record = Request->Values("record");
  if (record.empty()) record = service;
  const bool reversal = nyToBoolean(Request->Values("reversal"), false);
  // Defaults: a 5000 ms timeout, and port "4321" when none is given.
  const std::int32_t timeout = nyToInteger(Request->Values("timeout"), 5000);
  std::string caption = Request->Values("caption");
  if (caption.empty()) caption = "Dotaz na server";
  if (service.empty()) throw Exception("Service not specified");
  if (server.empty()) throw Exception("Server not specified");
  if (port.empty()) port = "4321";
  // The token goes after the request's own values.
  if (!token.empty()) lines.Add("token=" + token);
  nyTrace("kurimo: " + server + ":" + port + "/" + service);
  std::string value = lines.GetTextStr();
  // On success value holds the reply, which is then parsed into records.
  std::string error = nyNetKurimoRequestStr(caption, server, port, service, timeout, value);
  if (!error.empty()) {
    nyTrace("kurimoError: " + error);
    return error;
  }
  if (std::string failure = KurimoRecordsToDocument(value, Response, record, lowerNames, reversal); !failure.empty()) {
    nyTrace("kurimo: " + failure);
    return failure;
  }
  nyTrace("kurimo: OK");
  return {};
}

// ---- text protocol -----------------------------------------------------------------

std::string KurimoTextRequest(const std::string& Service, const std::string& Data) {
  // Example: service "s" with data "a=1" gives "service=s\r\na=1\r\n#EOF\r\n"; the "#EOF" line is
  // a comment line that KurimoTextLines skips.
  return "service=" + Service + "\r\n" + Data + "\r\n#EOF\r\n";
}

namespace {
constexpr std::string_view kRecordEnd = "\r\n.\r\n";
}

std::vector<std::string> KurimoTextRecords(std::string_view Reply) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (;;) {
    std::size_t end = Reply.find(kRecordEnd, at);
    std::string_view piece = Reply.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // Pieces that are only whitespace are skipped; "a=1\r\n.\r\nb=2" gives "a=1" and "b=2".
    if (piece.find_first_not_of(" \t\r\n") != std::string_view::npos) out.emplace_back(piece);
    if (end == std::string_view::npos) break;
    at = end + kRecordEnd.size();
  }
  return out;
}

std::string KurimoTextFirstRecord(std::string_view Reply) {
  std::size_t end = Reply.find(kRecordEnd);
  // Everything up to the first end marker, or the whole reply when there is none.
  return std::string(Reply.substr(0, end));
}

std::string KurimoTextRequestStrings(TStrings& Values, const std::string& Server, const std::string& Service,
                                     const std::function<std::string(std::string& Text)>& Ask) {
  Values.SetValue("encoding", "Cp1250");
  std::string text = Values.GetTextStr();
  // Values is cleared before the checks, so it is empty after a raise or a failed request.
  Values.Clear();
  if (Server.empty()) throw Exception("Server not specified");
  if (Service.empty()) throw Exception("Service not specified");
  std::string result = Ask(text);
  if (!result.empty()) return result;
  // Only the first record of the reply becomes the new Values.
  for (const std::string& line : KurimoTextLines(KurimoTextFirstRecord(text))) Values.Add(line);
  return {};
}

std::vector<std::string> KurimoTextLines(std::string_view Record) {
  std::vector<std::string> out;
  std::size_t at = 0;
  // Using "<=" lets a last line without a newline be read; the loop leaves at the break when no
  // newline follows.
  while (at <= Record.size()) {
    std::size_t nl = Record.find('\n', at);
    std::string_view line = Record.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Empty lines and lines starting with '#' are dropped; a trailing CR is removed first.
    if (!line.empty() && line[0] != '#') out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return out;
}

std::string EscapeLineBreaks(std::string_view S) {
  std::string out;
  out.reserve(S.size());
  for (std::size_t i = 0; i < S.size(); ++i) {
    char c = S[i];
    if (c == '\r') {
      // CRLF counts as one break: "a\r\nb" becomes "a\nb" with a literal backslash-n.
      if (i + 1 < S.size() && S[i + 1] == '\n') ++i;
      out += "\\n";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string UnescapeLineBreaks(std::string_view S) {
  std::string out;
  out.reserve(S.size());
  for (std::size_t i = 0; i < S.size(); ++i) {
    // A literal backslash-n becomes CRLF and backslash-t becomes a tab; any other backslash is
    // kept. So LF in EscapeLineBreaks comes back as CRLF.
    if (S[i] == '\\' && i + 1 < S.size() && (S[i + 1] == 'n' || S[i + 1] == 't')) {
      out += S[i + 1] == 'n' ? "\r\n" : "\t";
      ++i;
    } else {
      out += S[i];
    }
  }
  return out;
}

void SetNetAffinityLookup(TNyNetAffinityLookup Lookup) { AffinityLookup() = std::move(Lookup); }

// ---- unit ----------------------------------------------------------------------------

void InitNets() {
  // Creates the shared mutex at start-up, before any worker thread can take it.
  NetLock();
  RegisterNyClasses({&TNyNet::StaticClassInfo()});
}

}  // namespace ny
