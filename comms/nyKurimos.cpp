#include "comms/nyKurimos.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "comms/nyKurimoPacket.h"
#include "common/nyCommonFiles.h"
#include "common/nyCommonSystem.h"
#include "common/nyCommonText.h"
#include "common/nyQtLinks.h"
#include "common/nyCommonTrace.h"
#include "documents/nyInternalWs.h"
#include "documents/nyZipFiles.h"
#include "platform/core/Clock.h"
#include "platform/net/SocketsTcp.h"
#include "platform/net/SocketsTls.h"
#include "platform/sys/SysSettings.h"
#include "platform/text/FormatFloat.h"

namespace ny {

namespace {

constexpr std::int64_t kTimerInterval = 150;
constexpr std::int64_t kKeepAliveAfter = 10000;
constexpr std::int64_t kNoTrafficAfter = 20000;
constexpr std::int64_t kClockSyncEvery = 4000;
constexpr std::int64_t kClockSampleWindow = 200;
constexpr int kReaderSlice = 150;
// How often a reader that may not read tries its output again.
constexpr int kBackloggedWriteSlice = 10;

std::vector<TNyKurimo*>& List() {
  static std::vector<TNyKurimo*> list;
  return list;
}

// Shift, Ctrl and Alt held together: every trace level is written.
bool TraceKeysHeld() {
  const auto& held = QtLinks().KurimoTraceKeys;
  return held && held();
}

bool Alive(Handle H) { return TObject::FromHandle(H) != nullptr; }

const char* const kStatusNames[] = {"nyeResolving",    "nyeConnecting", "nyeConnected", "nyeDisconnecting",
                                    "nyeDisconnected", "nyeStatusText", "nyeError",     "nyeRead",
                                    "nyeWrite",        "nyeTimeout"};

}  // namespace

const EnumTypeInfo kKurimoStatusType{"TNyKurimoStatus",
                                     {std::begin(kStatusNames), std::end(kStatusNames)}};

// ---- the streams ------------------------------------------------------------

// What the reader thread needs of a connection's stream, plain TCP or TLS
// alike.
struct KurimoStream {
  virtual ~KurimoStream() = default;
  virtual bool IsOpen() const = 0;
  virtual unsigned Wait(bool WantWrite, int TimeoutMs) = 0;
  // At most MaxBytes.
  virtual bool ReadAvailable(std::string& Out, std::string& Error, std::size_t MaxBytes) = 0;
  virtual std::ptrdiff_t WriteSome(std::string_view Data, std::string& Error) = 0;
  virtual void Wake() = 0;
  virtual void Shutdown() = 0;
};

namespace {

template <class S>
struct KurimoStreamOf final : KurimoStream {
  template <class... A>
  explicit KurimoStreamOf(A&&... Args) : Stream(std::forward<A>(Args)...) {}
  bool IsOpen() const override { return Stream.IsOpen(); }
  unsigned Wait(bool WantWrite, int TimeoutMs) override { return Stream.Wait(WantWrite, TimeoutMs); }
  bool ReadAvailable(std::string& Out, std::string& Error, std::size_t MaxBytes) override {
    return Stream.ReadAvailable(Out, Error, MaxBytes);
  }
  std::ptrdiff_t WriteSome(std::string_view Data, std::string& Error) override { return Stream.WriteSome(Data, Error); }
  void Wake() override { Stream.Wake(); }
  void Shutdown() override { Stream.Shutdown(); }
  S Stream;
};

constexpr const char* kTlsSection = "Tls";
// The pass phrase of the package's key while the setting holds none.
constexpr const char* kDefaultKeyPassPhrase = "pebbletoast";

std::string TlsSetting(const char* Name) {
  try {
    return nyTrim(IniSettings(nyProgramSettingsFile()).Read(kTlsSection, Name));
  } catch (...) {
    return {};
  }
}

// Where the certificate texts are: CertPath without its extension (the last
// "." after every "/", "\\" and ":"), else the package's certificates as the
// volume table maps them, read in the process.
std::string KurimoCertBase(const std::string& CertPath) {
  if (!CertPath.empty()) {
    const std::size_t sep = CertPath.find_last_of("/\\:");
    const std::size_t dot = CertPath.rfind('.');
    if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) return CertPath.substr(0, dot);
    return CertPath;
  }
  const std::string path = "/certificates/certificate";
  if (auto ws = InternalWs())
    if (auto volume = ws->FindVolume(path); volume && volume->InProcess()) return volume->MapPath(path);
  return "file:self.exe!/certificates/certificate";
}

}  // namespace

// ---- the reader thread -----------------------------------------------------

// What the connection and its reader thread share. The thread holds its own
// reference, so it never reaches the connection: statuses go to the main
// loop as tasks that find the connection by its handle, and a connection
// that is gone drops them.
struct KurimoChannel {
  std::mutex Lock;
  std::condition_variable Cv;
  std::string SendBuffer;               // under Lock
  std::size_t Unsent = 0;               // under Lock: queued bytes the current stream has not taken
  std::condition_variable SentCv;       // Unsent fell, or the stream went
  std::shared_ptr<KurimoStream> Stream; // under Lock; null while disconnected
  std::uint64_t Generation = 0;         // under Lock; moves on every connect and disconnect
  bool Terminated = false;              // under Lock
  std::atomic<std::int64_t> LastStatusTick{0};
  std::atomic<int> Timeout{20000};
  EventLoop* Loop = nullptr;
  Handle Owner = kNilHandle;
  bool Released = false;              // under Lock: the reader thread has let go
  std::condition_variable ReleasedCv;
  // Input of the current stream that the reader has read and the main
  // thread has not yet cut into packets (or handed on), under Lock. While
  // it holds Room() bytes the reader reads no more, and TCP makes the peer
  // wait. Needed lets a packet larger than MaxPending in whole.
  std::size_t Pending = 0;
  std::size_t MaxPending = kKurimoDefaultMaxPendingInput;
  std::size_t Needed = 0;
  // Under Lock: how many more bytes the reader may read now.
  std::size_t Room() const {
    const std::size_t bound = std::max(MaxPending, Needed);
    return Pending < bound ? bound - Pending : 0;
  }
  // Main thread, under Lock: a new stream, or none; nothing of it is pending.
  void NewGeneration() {
    ++Generation;
    Pending = 0;
    Needed = 0;
  }

  void Report(std::uint64_t Gen, TNyKurimoStatus S, std::string Text);
  void CheckTimeout(std::uint64_t Gen);
  // Drops S as the current stream; false when it was not current any more
  // (the main thread disconnected it), so nothing is to be reported.
  bool Detach(const std::shared_ptr<KurimoStream>& S);
  // Bytes written, or dropped with a stream that went.
  void Sent(std::size_t Bytes);
  void Run();
  // Waits until the reader thread has left Run (the connection is going).
  void AwaitRelease();
};

namespace {

// The reader threads. A connection that goes hands its thread back, and the
// next one takes it instead of starting a thread of its own: a fresh thread
// can wait milliseconds for its first turn on a busy machine, and a request
// on a connection of its own would wait with it. A thread that has nothing
// to read for a while ends.
class KurimoReaders {
 public:
  static KurimoReaders& Get() {
    // Never destroyed: idle threads may still wait on it while the process
    // ends.
    static KurimoReaders* readers = new KurimoReaders;
    return *readers;
  }

  void Start(std::shared_ptr<KurimoChannel> Ch) {
    std::lock_guard g(Lock_);
    Work_.push_back(std::move(Ch));
    if (Idle_ >= static_cast<int>(Work_.size())) Cv_.notify_one();
    else std::thread([this] { Serve(); }).detach();
  }

 private:
  static constexpr std::chrono::seconds kIdleEnd{30};

  void Serve() {
    std::unique_lock l(Lock_);
    for (;;) {
      ++Idle_;
      const bool got = Cv_.wait_for(l, kIdleEnd, [this] { return !Work_.empty(); });
      --Idle_;
      if (!got) return;
      std::shared_ptr<KurimoChannel> ch = std::move(Work_.front());
      Work_.pop_front();
      l.unlock();
      ch->Run();
      TlsThreadDone();
      {
        std::lock_guard g(ch->Lock);
        ch->Released = true;
      }
      ch->ReleasedCv.notify_all();
      ch.reset();
      l.lock();
    }
  }

  std::mutex Lock_;
  std::condition_variable Cv_;
  std::deque<std::shared_ptr<KurimoChannel>> Work_;  // channels no thread serves yet
  int Idle_ = 0;                                     // threads waiting for work
};

}  // namespace

void KurimoChannel::AwaitRelease() {
  std::unique_lock l(Lock);
  ReleasedCv.wait(l, [this] { return Released; });
}

struct KurimoStatusTask {
  static void Deliver(Handle Owner, std::uint64_t Gen, TNyKurimoStatus S, std::string& Text) {
    auto* k = ObjectFromHandle<TNyKurimo>(Owner);
    if (!k || k->IsDestroying()) return;
    {
      std::lock_guard g(k->Channel_->Lock);
      // A status of a stream the main thread has since dropped or replaced
      // (bytes read just before a disconnect) belongs to no connection.
      if (Gen != k->Channel_->Generation) return;
    }
    k->DoStatus(S, std::move(Text));
  }
};

void KurimoChannel::Report(std::uint64_t Gen, TNyKurimoStatus S, std::string Text) {
  LastStatusTick = NowMs();
  Loop->post([owner = Owner, Gen, S, text = std::move(Text)]() mutable {
    KurimoStatusTask::Deliver(owner, Gen, S, text);
  });
}

void KurimoChannel::CheckTimeout(std::uint64_t Gen) {
  std::int64_t quiet = NowMs() - LastStatusTick.load();
  if (quiet > Timeout.load() || -quiet > Timeout.load()) Report(Gen, TNyKurimoStatus::nyeTimeout, "Timeout.");
}

bool KurimoChannel::Detach(const std::shared_ptr<KurimoStream>& S) {
  {
    std::lock_guard g(Lock);
    if (Stream != S) return false;
    Stream.reset();
  }
  SentCv.notify_all();
  return true;
}

void KurimoChannel::Sent(std::size_t Bytes) {
  if (Bytes == 0) return;
  {
    std::lock_guard g(Lock);
    Unsent -= std::min(Unsent, Bytes);
  }
  SentCv.notify_all();
}

void KurimoChannel::Run() {
  std::shared_ptr<KurimoStream> current;
  std::string pending;  // taken from SendBuffer, not yet written
  std::size_t written = 0;
  std::string input, error;
  for (;;) {
    std::shared_ptr<KurimoStream> s;
    std::uint64_t gen;
    std::string fresh;
    std::size_t room;
    {
      std::unique_lock l(Lock);
      // Without a stream the thread waits here; a connect wakes it.
      while (!Terminated && !Stream) {
        CheckTimeout(Generation);
        Cv.wait_for(l, std::chrono::milliseconds(kReaderSlice));
      }
      if (Terminated) return;
      s = Stream;
      gen = Generation;
      fresh.swap(SendBuffer);
      room = Room();
    }
    if (s != current) {
      current = s;
      Sent(pending.size() - written);
      pending.clear();
      written = 0;
    }
    CheckTimeout(gen);
    if (!fresh.empty()) {
      if (written == pending.size()) {
        pending.clear();
        written = 0;
      }
      if (pending.empty()) pending = fresh;
      else pending += fresh;
    }
    bool failed = false, closed = false;
    if (written < pending.size()) {
      std::ptrdiff_t n = s->WriteSome(std::string_view(pending).substr(written), error);
      if (n < 0) {
        failed = true;
      } else {
        written += static_cast<std::size_t>(n);
        Sent(static_cast<std::size_t>(n));
      }
    }
    // Reported once the first bytes are on their way, which keeps the hand-over
    // to the main thread off the path of a request.
    if (!fresh.empty()) Report(gen, TNyKurimoStatus::nyeWrite, std::move(fresh));
    if (!failed && room == 0) {
      // The main thread holds as much unhandled input as it takes: the
      // socket is left unread until it has handled some. Output still
      // waiting is tried again after a short while.
      std::unique_lock l(Lock);
      Cv.wait_for(l, std::chrono::milliseconds(written < pending.size() ? kBackloggedWriteSlice : kReaderSlice),
                  [&] { return Terminated || Stream != s || !SendBuffer.empty() || Room() > 0; });
    } else if (!failed) {
      auto started = std::chrono::steady_clock::now();
      unsigned what = s->Wait(written < pending.size(), kReaderSlice);
      auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
      if (took > 2 * kReaderSlice) nyTrace("ReadFromStack " + std::to_string(took) + " > 150");
      // The room as it is now: the main thread may have handled input, or
      // changed the bound, during the wait.
      {
        std::lock_guard g(Lock);
        room = Room();
      }
      if ((what & TcpStream::wrReadable) && room > 0) {
        input.clear();
        if (!s->ReadAvailable(input, error, std::min(room, TcpStream::kReadSlice))) {
          if (error.empty()) closed = true;
          else failed = true;
        }
        if (!input.empty()) {
          {
            std::lock_guard g(Lock);
            if (gen == Generation) Pending += input.size();
          }
          Report(gen, TNyKurimoStatus::nyeRead, std::move(input));
        }
      }
      if (!failed && !closed && (what & TcpStream::wrWritable) && written < pending.size()) {
        std::ptrdiff_t n = s->WriteSome(std::string_view(pending).substr(written), error);
        if (n < 0) {
          failed = true;
        } else {
          written += static_cast<std::size_t>(n);
          Sent(static_cast<std::size_t>(n));
        }
      }
    }
    if ((failed || closed) && Detach(s)) {
      if (failed) Report(gen, TNyKurimoStatus::nyeError, error);
      Report(gen, TNyKurimoStatus::nyeDisconnected, "Disconnected.");
    }
  }
}

// ---- TNyKurimo ---------------------------------------------------------------

TNyKurimo::TNyKurimo(TComponent* AOwner) : TNyObject(AOwner) {
  Loop_ = MainEventLoop();
  if (!Loop_) throw EInvalidOperation("No main event loop");
  std::int64_t now = NowMs();
  Channel_ = std::make_shared<KurimoChannel>();
  Channel_->Loop = Loop_;
  Channel_->Owner = GetHandle();
  Channel_->LastStatusTick = now;
  Channel_->Timeout = Timeout_;
  LastReceiveTick_ = now;
  LastSendTick_ = now;
  Timer_ = Loop_->addTimer(kTimerInterval, [this] { TimerTick(); });
  KurimoReaders::Get().Start(Channel_);
  List().push_back(this);
}

TNyKurimo::~TNyKurimo() {
  Destroying();
  Halt();
  while (!Handlers_.empty()) TObject::Free(Handlers_.back());
  auto& list = List();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void TNyKurimo::Halt() {
  if (Halted_) return;
  Halted_ = true;
  // A loop that is gone has left MainEventLoop, and its timers went with it.
  if (Timer_ && Loop_ == MainEventLoop()) Loop_->removeTimer(Timer_);
  Timer_ = 0;
  // The socket is shut down before the join, so the thread leaves any wait
  // at once; once released it posts nothing more to the loop.
  std::shared_ptr<KurimoStream> s;
  {
    std::lock_guard g(Channel_->Lock);
    Channel_->Terminated = true;
    s = std::move(Channel_->Stream);
    Channel_->NewGeneration();
  }
  if (s) s->Shutdown();
  Channel_->Cv.notify_all();
  Channel_->AwaitRelease();
  Active_ = false;
}

bool TNyKurimo::Active() const { return Active_ && !IsDestroying(); }

void TNyKurimo::SetActive(bool Value) {
  if (Value == Active_) return;
  Active_ = Value;
  SetConnected(Value);
}

void TNyKurimo::SetAddress(const std::string& Value) {
  SetActive(false);
  Address_ = Value;
}

void TNyKurimo::SetPort(const std::string& Value) {
  SetActive(false);
  Port_ = Value;
}

void TNyKurimo::SetTimeout(int Value) {
  SetActive(false);
  Timeout_ = std::max(Value, 100);
  Channel_->Timeout = Timeout_;
  ResetTimeout();
}

void TNyKurimo::SetTrace(int Value) { Trace_ = Value; }

int TNyKurimo::NewId() {
  IdCounter_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(IdCounter_) + 1u);
  return IdCounter_;
}

bool TNyKurimo::Connected() const {
  std::lock_guard g(Channel_->Lock);
  return Channel_->Stream && Channel_->Stream->IsOpen();
}

void TNyKurimo::SetConnected(bool Value) {
  if (Value == Connected()) return;
  if (Value) Connect();
  else Disconnect();
}

std::shared_ptr<TlsClientContext> TNyKurimo::MakeTlsContext() const {
  const std::string base = KurimoCertBase(CertPath_);
  TlsClientOptions o;
  o.RootPem = nyLoadDocument(base + ".root.pem", true);
  o.CertPem = nyLoadDocument(base + ".cert.pem", true);
  // The key stays out of the document cache, and the options wipe it (and
  // the pass phrase) when they go.
  o.KeyPem = nyLoadDocument(base + ".key.pem", false);
  o.KeyPassword = CertPassword_;
  if (o.KeyPassword.empty()) {
    std::string phrase = TlsSetting("KeyPassPhrase");
    o.KeyPassword = phrase.empty() ? kDefaultKeyPassPhrase : phrase;
    TlsWipe(phrase);
  }
  o.AllowTls10 = TlsSetting("AllowTls10") == "1";
  o.CheckHostName = TlsSetting("CheckHostName") != "0";
  return TlsClientContext::Make(o);
}

void TNyKurimo::Connect() {
  if (Halted_) throw Exception("Kurimo connection halted");
  Handle self = GetHandle();
  nyTrace("Connecting...");
  std::int32_t port = 0;
  if (!TryStrToInt(Port_, port)) port = 0;
  // A negative port asks for TLS on its absolute value.
  const bool tls = port < 0;
  const int realPort = tls ? (port == INT32_MIN ? 0 : -port) : port;
  auto fail = [&](const std::string& Reason) {
    LastReceiveTick_ = NowMs();
    ConnectError_ = "Error connecting " + Address_ + ":" + std::to_string(realPort) + ":\r\n" + Reason;
    nyAnimate("Error connecting " + Address_ + ":\r\n" + Reason, 0);
    throw Exception(tls ? "SSL connection error" : "Connection error");
  };
  std::shared_ptr<TlsClientContext> context;
  if (tls) {
    std::string reason;
    try {
      context = MakeTlsContext();
    } catch (const std::exception& e) {
      reason = ExceptionMessage(e);
    }
    if (!Alive(self)) return;
    if (!context) fail(reason);
  }
  DoStatus(TNyKurimoStatus::nyeResolving, "Resolving hostname " + Address_ + ".");
  if (!Alive(self)) return;
  DoStatus(TNyKurimoStatus::nyeConnecting, "Connecting to " + Address_ + ".");
  if (!Alive(self)) return;
  std::shared_ptr<KurimoStream> stream;
  std::string error, description;
  bool connected;
  if (tls) {
    auto s = std::make_shared<KurimoStreamOf<TlsStream>>(context);
    connected = s->Stream.Connect(Address_, realPort, Timeout_, error);
    description = s->Stream.Description();
    stream = std::move(s);
  } else {
    auto s = std::make_shared<KurimoStreamOf<TcpStream>>();
    connected = s->Stream.Connect(Address_, realPort, Timeout_, error);
    stream = std::move(s);
  }
  // The context (and the key in it) lives on in the stream only.
  context.reset();
  if (!connected) fail(error);
  std::uint64_t gen;
  {
    std::lock_guard g(Channel_->Lock);
    Channel_->Stream = stream;
    Channel_->NewGeneration();
    gen = Channel_->Generation;
  }
  Channel_->LastStatusTick = NowMs();
  Channel_->Cv.notify_all();
  ConnectError_.clear();
  DoStatus(TNyKurimoStatus::nyeConnected, "Connected.");
  if (!Alive(self)) return;
  // What the handshake agreed on, by the road of every other status.
  if (tls) Channel_->Report(gen, TNyKurimoStatus::nyeStatusText, "TLS connection: " + description);
  LastReceiveTick_ = NowMs();
}

void TNyKurimo::Disconnect() {
  Handle self = GetHandle();
  nyTrace("Disconnecting...");
  if (LostCause_.empty()) LostCause_ = "disconnected";
  std::shared_ptr<KurimoStream> s;
  {
    std::lock_guard g(Channel_->Lock);
    s = std::move(Channel_->Stream);
    Channel_->NewGeneration();
  }
  if (s) s->Shutdown();
  DoStatus(TNyKurimoStatus::nyeDisconnected, "Disconnected.");
  if (!Alive(self)) return;
  LastReceiveTick_ = NowMs();
}

void TNyKurimo::ResetTimeout() { Channel_->LastStatusTick = NowMs(); }

void TNyKurimo::SendData(const std::string& S) { QueueBytes(std::string(S)); }

void TNyKurimo::QueueBytes(std::string&& S) {
  std::shared_ptr<KurimoStream> s;
  {
    std::lock_guard g(Channel_->Lock);
    Channel_->Unsent += S.size();
    if (Channel_->SendBuffer.empty()) Channel_->SendBuffer = std::move(S);
    else Channel_->SendBuffer += S;
    s = Channel_->Stream;
  }
  if (s) s->Wake();
}

bool TNyKurimo::WaitSent(int TimeoutMs) {
  std::unique_lock l(Channel_->Lock);
  Channel_->SentCv.wait_for(l, std::chrono::milliseconds(std::max(TimeoutMs, 0)),
                            [this] { return Channel_->Unsent == 0 || !Channel_->Stream; });
  return Channel_->Unsent == 0;
}

void TNyKurimo::SendPacket(std::uint32_t Id, std::uint8_t Compression, const std::string& Data, std::uint8_t Flags) {
  if (Active() && !Connected()) {
    Handle self = GetHandle();
    SetConnected(true);
    if (!Alive(self)) return;
  }
  PacketHeader h;
  h.Flags = Flags;
  h.Compression = Compression;
  TxBytes_ += static_cast<std::uint32_t>(Data.size() + 1);
  h.Id = Id;
  h.DataLength = static_cast<std::int64_t>(Data.size());
  if (TimeDelta_ != kKurimoNoTimeDelta) h.TimeStamp = KurimoUnixMs() + TimeDelta_;
  std::string packet;
  if (Compression == 0) {
    h.PayloadLength = h.DataLength;
    packet.reserve(kPacketHeaderSize + Data.size());
    packet = EncodePacketHeader(h);
    packet += Data;
  } else if (Compression == 1) {
    std::string payload = CompressString(Data);
    h.PayloadLength = static_cast<std::int64_t>(payload.size());
    packet = EncodePacketHeader(h) + payload;
  } else {
    packet = EncodePacketHeader(h);
  }
  QueueBytes(std::move(packet));
  LastSendTick_ = NowMs();
}

void TNyKurimo::SendNullPacket() {
  std::int64_t now = NowMs();
  std::int64_t since = now - ClockSyncTick_;
  // The first keep-alive always asks for the clock, whatever the clock's
  // start value.
  if (!ClockSyncAsked_ || since > kClockSyncEvery || -since > kClockSyncEvery) {
    ClockSyncAsked_ = true;
    ClockSyncTick_ = now;
    SendPacket(0, 0, std::string(), pfKeepAlive | pfClockSync);
  } else {
    SendPacket(0, 0, std::string(), pfKeepAlive);
  }
}

void TNyKurimo::KurimoTrace(int Level, const std::string& Text) const {
  if (Level <= Trace_ || TraceKeysHeld()) nyTrace(std::to_string(Level) + " - " + Text);
}

bool TNyKurimo::TraceKeys::Wanted(int Level) {
  if (Level <= Of.Trace_) return true;
  if (Held < 0) Held = TraceKeysHeld() ? 1 : 0;
  return Held == 1;
}

void TNyKurimo::TraceKeys::Line(int Level, const std::string& Text) {
  if (Wanted(Level)) nyTrace(std::to_string(Level) + " - " + Text);
}

void TNyKurimo::DoStatus(TNyKurimoStatus S, std::string Text) {
  if (IsDestroying()) return;
  Status_ = S;
  StatusText_ = std::move(Text);
  int index = static_cast<int>(S);
  if (Trace_ > 0) {
    // Read and written bytes show their count only: they carry the payloads,
    // and with them tokens and passwords.
    std::string line = kStatusNames[index];
    if (S == TNyKurimoStatus::nyeRead || S == TNyKurimoStatus::nyeWrite) {
      line += "[" + std::to_string(StatusText_.size()) + "]";
    } else {
      std::string preview = nyStringPreview(StatusText_, 256);
      std::string shown;
      for (char ch : preview) {
        if (ch == '\xB6') shown += "\r\n\t\t+ ";
        else shown += ch;
      }
      line += ": " + shown;
    }
    KurimoTrace(3, line);
  }
  Handle self = GetHandle();
  if (!Simple_ && S == TNyKurimoStatus::nyeRead) {
    ReceiveBuffer_ += StatusText_;
    LastReceiveTick_ = NowMs();
  } else {
    // Handed on whole: the reader may read as much again.
    if (S == TNyKurimoStatus::nyeRead) InputHandled(StatusText_.size(), 0);
    if (OnEvent) {
      TNotifyEvent ev = OnEvent;
      ev(this);
      if (!Alive(self)) return;
    }
  }
  if (S == TNyKurimoStatus::nyeError) LostCause_ = StatusText_;
  if (S == TNyKurimoStatus::nyeDisconnected) {
    std::string cause = LostCause_.empty() ? std::string("closed by the server") : LostCause_;
    LostCause_.clear();
    FailWaiting(kKurimoLostError + cause);
    if (!Alive(self)) return;
  }
  if (S == TNyKurimoStatus::nyeWrite) KurimoTrace(4, "TX " + std::to_string(StatusText_.size()));
  if (S == TNyKurimoStatus::nyeConnected) {
    ReceiveBuffer_.clear();
    ReadOffset_ = 0;
    LastSendTick_ = NowMs();
  }
}

void TNyKurimo::FailWaiting(const std::string& Error) {
  // A reply can only come on the connection that carried the job: every
  // handler still waiting hears the cause now instead of its time-out later.
  Handle self = GetHandle();
  std::vector<Handle> snapshot;
  for (auto it = Handlers_.rbegin(); it != Handlers_.rend(); ++it) snapshot.push_back((*it)->GetHandle());
  for (Handle hh : snapshot) {
    auto* h = ObjectFromHandle<TNyKurimoHandler>(hh);
    if (!h || h->IsDestroying() || h->Kurimo_ != this || h->Deadline_ == 0) continue;
    h->Deadline_ = 0;
    try {
      h->HandlePacket(this, h->Id_, true, false, std::string(), Error);
    } catch (const std::exception& e) {
      nyTrace("Error on kurimo packet handler: " + ExceptionMessage(e));
    }
    if (!Alive(self)) return;
  }
}

void TNyKurimo::ProtocolError(const std::string& Text) {
  nyTrace(Text);
  Handle self = GetHandle();
  LostCause_ = Text;
  ReceiveBuffer_.clear();
  ReadOffset_ = 0;
  SetConnected(false);
  // Not connected any more: no disconnection took the cause.
  if (Alive(self)) LostCause_.clear();
}

void TNyKurimo::ClockSample(std::int64_t ServerTime) {
  if (!ClockSyncAsked_) return;
  std::int64_t d = NowMs() - ClockSyncTick_;
  if (d < 0 || d >= kClockSampleWindow) return;
  std::int64_t sample;
  if (__builtin_sub_overflow(ServerTime, KurimoUnixMs(), &sample)) return;
  sample -= d / 2;
  if (sample < INT32_MIN || sample > INT32_MAX) return;
  if (TimeDelta_ == kKurimoNoTimeDelta) TimeDelta_ = static_cast<int>(sample);
  else TimeDelta_ = static_cast<int>((static_cast<std::int64_t>(TimeDelta_) + sample) / 2);
}

void TNyKurimo::ProcessPackets() { ParsePackets(); }

void TNyKurimo::DropReadBytes(std::size_t Needed) {
  InputHandled(ReadOffset_, Needed);
  ReceiveBuffer_.erase(0, ReadOffset_);
  ReadOffset_ = 0;
}

void TNyKurimo::InputHandled(std::size_t Bytes, std::size_t Needed) {
  bool wake;
  {
    std::lock_guard g(Channel_->Lock);
    const bool stopped = Channel_->Room() == 0;
    Channel_->Pending -= std::min(Channel_->Pending, Bytes);
    Channel_->Needed = Needed;
    wake = stopped && Channel_->Room() > 0;
  }
  if (wake) Channel_->Cv.notify_all();
}

std::size_t TNyKurimo::PendingInput() const {
  std::lock_guard g(Channel_->Lock);
  return Channel_->Pending;
}

std::size_t TNyKurimo::MaxPendingInput() const {
  std::lock_guard g(Channel_->Lock);
  return Channel_->MaxPending;
}

void TNyKurimo::SetMaxPendingInput(std::size_t Bytes) {
  {
    std::lock_guard g(Channel_->Lock);
    Channel_->MaxPending = std::max<std::size_t>(Bytes, 1);
  }
  Channel_->Cv.notify_all();
}

void TNyKurimo::ParsePackets() {
  Handle self = GetHandle();
  // A pass asks the window system for Shift, Ctrl and Alt once at most, and
  // only for a line above the trace level: a flood of small packets never
  // waits on it packet by packet.
  TraceKeys trace{*this};
  // The parsed bytes are dropped once per pass, not packet by packet: a
  // backlog of many small packets costs time in proportion to its size.
  // ReadOffset_ moves on before every dispatch, so a pass started inside a
  // handler (a nested wait) goes on where this one stands.
  for (;;) {
    PacketHeader h;
    std::string_view view;
    std::size_t used = 0;
    const std::string_view unread = std::string_view(ReceiveBuffer_).substr(ReadOffset_);
    PacketCut cut = ReadPacket(unread, MaxPacketSize, h, view, used);
    ReadOffset_ += used;
    if (cut == PacketCut::NeedMore || cut == PacketCut::Resynced) {
      // A packet whose header has come lets the reader read all of it.
      std::size_t needed = 0;
      if (cut == PacketCut::NeedMore && unread.size() >= kPacketHeaderSize)
        needed = h.Size() + static_cast<std::size_t>(h.PayloadLength);
      DropReadBytes(needed);
      return;
    }
    std::string id = std::to_string(static_cast<std::int64_t>(h.Id));
    if (cut == PacketCut::Oversized) {
      ProtocolError("Packet[" + id + "] of " + std::to_string(h.PayloadLength) + " bytes refused: the limit is " +
                    std::to_string(MaxPacketSize) + " bytes");
      return;
    }
    if (h.IsNull()) trace.Line(2, "NullPacket[" + id + "]");
    else trace.Line(2, "Packet[" + id + "] of " + std::to_string(h.PayloadLength) + " bytes received...");
    RxBytes_ += static_cast<std::uint32_t>(h.PayloadLength + 1);
    if (h.Flags & pfClockSync) ClockSample(h.TimeStamp);
    if (h.PayloadLength == 0) continue;
    std::string payload(view);
    if (h.Compression == 1) {
      try {
        payload = DecompressString(payload, static_cast<std::size_t>(std::max<std::int64_t>(MaxPacketSize, 0)));
      } catch (const std::exception& e) {
        ProtocolError("Packet[" + id + "] cannot be inflated: " + ExceptionMessage(e));
        return;
      }
    }
    if (trace.Wanted(4)) trace.Line(4, KurimoMaskSecrets(payload));
    bool last = (h.Flags & pfLast) != 0, binary = (h.Flags & pfBinary) != 0;
    std::string none;
    bool alive = (h.Flags & pfError) ? SafeDispatch(h.Id, last, binary, none, payload)
                                     : SafeDispatch(h.Id, last, binary, payload, none);
    if (!alive || !Alive(self)) return;
  }
}

bool TNyKurimo::SafeDispatch(std::uint64_t IdRaw, bool Last, bool Binary, const std::string& Result,
                             const std::string& Error) {
  Handle self = GetHandle();
  try {
    std::int64_t id = static_cast<std::int64_t>(IdRaw);
    if (id < INT32_MIN || id > INT32_MAX) throw ERangeError("Range check error");
    DispatchPacket(static_cast<int>(id), Last, Binary, Result, Error);
  } catch (const std::exception& e) {
    nyTrace(ExceptionMessage(e));
  }
  return Alive(self);
}

void TNyKurimo::DispatchPacket(int Id, bool Last, bool Binary, const std::string& ResultValue,
                               const std::string& ErrorValue) {
  Handle self = GetHandle();
  if (OnPacket) {
    TNyOnPacket ev = OnPacket;
    ev(this, Id, Last, Binary, ResultValue, ErrorValue);
    if (!Alive(self)) return;
  }
  // A handler may free itself, other handlers or the connection: walk a
  // snapshot, newest first, and skip what is gone.
  std::vector<Handle> snapshot;
  snapshot.reserve(Handlers_.size());
  for (auto it = Handlers_.rbegin(); it != Handlers_.rend(); ++it) snapshot.push_back((*it)->GetHandle());
  bool taken = false;
  for (Handle hh : snapshot) {
    auto* h = ObjectFromHandle<TNyKurimoHandler>(hh);
    if (!h || h->IsDestroying() || h->Kurimo_ != this || h->Id_ != Id) continue;
    try {
      h->HandlePacket(this, Id, Last, Binary, ResultValue, ErrorValue);
      taken = true;
    } catch (const std::exception& e) {
      nyTrace("Error on kurimo packet handler: " + ExceptionMessage(e));
    }
    if (!Alive(self)) return;
  }
  if (!taken) {
    std::size_t n = ErrorValue.empty() ? ResultValue.size() : ErrorValue.size();
    nyTrace(std::to_string(n) + " bytes missed all handlers");
  }
}

void TNyKurimo::TimerTick() {
  if (IsDestroying()) return;
  Handle self = GetHandle();
  std::int64_t now = NowMs();
  std::vector<Handle> snapshot;
  for (auto it = Handlers_.rbegin(); it != Handlers_.rend(); ++it) snapshot.push_back((*it)->GetHandle());
  for (Handle hh : snapshot) {
    auto* h = ObjectFromHandle<TNyKurimoHandler>(hh);
    if (!h || h->IsDestroying() || h->Kurimo_ != this) continue;
    if (h->Deadline_ == 0 || h->Deadline_ >= now) continue;
    h->Deadline_ = 0;
    try {
      h->HandlePacket(this, h->Id_, true, false, std::string(), "Timeout on kurimo request");
    } catch (const std::exception& e) {
      nyTrace("Error on kurimo packet handler: " + ExceptionMessage(e));
    }
    if (!Alive(self)) return;
  }
  ParsePackets();
  if (!Alive(self) || Simple_) return;
  now = NowMs();
  if (std::llabs(LastSendTick_ - now) > kKeepAliveAfter) {
    if (Connected()) {
      KurimoTrace(2, "sending null packet");
      SendNullPacket();
      if (!Alive(self)) return;
    } else {
      LastSendTick_ = now;
    }
  }
  if (std::llabs(LastReceiveTick_ - now) > kNoTrafficAfter) {
    KurimoTrace(2, "No traffic");
    LostCause_ = "no traffic";
    SetConnected(false);
    if (!Alive(self)) return;
    LostCause_.clear();
    LastReceiveTick_ = now;
  }
}

// ---- TNyKurimoHandler --------------------------------------------------------

const ClassInfo& TNyKurimoHandler::StaticClassInfo() {
  static const ClassInfo info("TNyKurimoHandler", &TComponent::StaticClassInfo());
  return info;
}

TNyKurimoHandler::TNyKurimoHandler(TNyKurimo* Kurimo, int Id, TNyOnPacket Method, int Timeout)
    : TComponent(nullptr), Kurimo_(Kurimo), Id_(Id) {
  TComponent* target = nullptr;
  if (Method.TargetHandle() != kNilHandle) {
    target = dynamic_cast<TComponent*>(TObject::FromHandle(Method.TargetHandle()));
    if (!target) throw Exception("Kurimo handler is not component");
  }
  for (TNyKurimoHandler* h : Kurimo_->Handlers_)
    if (h->Id_ == Id && h->OnPacket.SameMethod(Method)) throw Exception("Kurimo handler already registered");
  OnPacket = std::move(Method);
  if (Timeout >= 0) SetTimeout(Timeout);
  if (target) {
    Target_ = target;
    FreeNotification(target);
  }
  Kurimo_->Handlers_.push_back(this);
}

TNyKurimoHandler::~TNyKurimoHandler() {
  if (!Kurimo_) return;
  auto& list = Kurimo_->Handlers_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void TNyKurimoHandler::SetTimeout(int T) {
  if (T != 0) {
    Timeout_ = T;
    Deadline_ = NowMs() + T;
  } else {
    Timeout_ = 0;
    Deadline_ = 0;
  }
}

void TNyKurimoHandler::HandlePacket(TNyKurimo* Sender, int Id, bool Last, bool Binary,
                                    const std::string& ResultValue, const std::string& ErrorValue) {
  if (!OnPacket) return;
  // A copy: the call may free this handler.
  TNyOnPacket ev = OnPacket;
  ev(Sender, Id, Last, Binary, ResultValue, ErrorValue);
}

void TNyKurimoHandler::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove && AComponent && AComponent == Target_ && !IsDestroying()) {
    Target_ = nullptr;
    TObject::Free(this);
  }
}

// ---- unit-wide ---------------------------------------------------------------

const std::vector<TNyKurimo*>& KurimoList() { return List(); }

void HaltAllKurimos() {
  for (TNyKurimo* k : List()) k->Halt();
}

void ProcessAllKurimos() {
  std::vector<Handle> snapshot;
  for (TNyKurimo* k : List()) snapshot.push_back(k->GetHandle());
  for (Handle h : snapshot)
    if (auto* k = ObjectFromHandle<TNyKurimo>(h)) k->ProcessPackets();
}

std::string KurimoMaskSecrets(std::string_view Text) {
  static const char* const kSecrets[] = {"token", "challenge", "salt", "password", "new-password", "auth-code"};
  auto isNameChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == ':' || c == '.';
  };
  auto isSecret = [&](std::string_view name) {
    for (const char* s : kSecrets)
      if (name == s) return true;
    return false;
  };
  std::string out;
  out.reserve(Text.size());
  std::size_t i = 0;
  while (i < Text.size()) {
    char c = Text[i];
    // An element <secret ...>text</secret>: the text goes.
    if (c == '<' && i + 1 < Text.size() && Text[i + 1] != '/') {
      std::size_t n = i + 1;
      while (n < Text.size() && isNameChar(Text[n])) ++n;
      std::string_view name = Text.substr(i + 1, n - i - 1);
      std::size_t close = Text.find('>', n);
      if (close != std::string_view::npos && Text[close - 1] != '/' && isSecret(name)) {
        out.append(Text.substr(i, close + 1 - i));
        std::string endTag = "</" + std::string(name);
        std::size_t end = Text.find(endTag, close + 1);
        i = end == std::string_view::npos ? Text.size() : end;
        continue;
      }
    }
    // An attribute secret="value" or secret='value': the value goes.
    if (isNameChar(c) && (i == 0 || !isNameChar(Text[i - 1]))) {
      std::size_t n = i;
      while (n < Text.size() && isNameChar(Text[n])) ++n;
      std::string_view name = Text.substr(i, n - i);
      std::size_t k = n;
      while (k < Text.size() && Text[k] == ' ') ++k;
      if (isSecret(name) && k + 1 < Text.size() && Text[k] == '=') {
        std::size_t q = k + 1;
        while (q < Text.size() && Text[q] == ' ') ++q;
        if (q < Text.size() && (Text[q] == '"' || Text[q] == '\'')) {
          std::size_t end = Text.find(Text[q], q + 1);
          out.append(Text.substr(i, q + 1 - i));
          i = end == std::string_view::npos ? Text.size() : end;
          continue;
        }
      }
      out.append(name);
      i = n;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

std::int64_t KurimoUnixMs() {
  LocalDateTime t = CurrentClock().localNow();
  std::int64_t days = DaysFromCivil(t.Year, t.Month, t.Day);
  return ((days * 24 + t.Hour) * 60 + t.Minute) * 60000 + t.Second * 1000 + t.Millisecond;
}

}  // namespace ny
