/*
 * Runs a data server: a TCP listener whose own thread only counts each client's incoming bytes
 * against shared input caps and posts everything else to the main event loop. On the main thread
 * every client is a TNyKurimoConnection whose buffer Serve cuts into packets; ServeJob parses each
 * payload as an XML `job`, and Dispatch passes it first through the login service (the gate), then
 * through the other services in list order until one takes it. The login service runs a challenge,
 * salt and MD5 proof exchange against a stored password that the server's PasswordKey unlocks. A
 * 250 ms timer closes idle, late and stalled connections, releases held and throttled proofs, and
 * forgets old failures. Scripts may free the server, a connection or a module during any call, so
 * objects are kept as handles and looked up again after each such call.
 */
#include "comms/nyKurimoServers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unordered_map>

#include "comms/nyAffinities.h"
#include "comms/nyKurimoPacket.h"
#include "comms/nyKurimos.h"
#include "common/md5unit.h"
#include "common/nyCommonConvert.h"
#include "common/nyCommonErrors.h"
#include "common/nyCommonFiles.h"
#include "common/nyCommonSystem.h"
#include "common/nyCommonText.h"
#include "common/nyCommonTrace.h"
#include "common/nyCommonWait.h"
#include "documents/nyDocReader.h"
#include "documents/nyDocuments.h"
#include "documents/nyZipFiles.h"
#include "engine/seclassrt.h"
#include "platform/core/Clock.h"
#include "platform/core/FileSystem.h"
#include "platform/core/ProcessMemory.h"
#include "platform/core/SecureRandom.h"
#include "platform/loop/EventLoop.h"
#include "platform/net/SocketsTcp.h"
#include "platform/text/Markup.h"
#include "platform/sys/SysSettings.h"
#include "platform/text/Cp1250.h"
#include "scripting/nyModules.h"
#include "scripting/nyScripts.h"

namespace ny {

namespace {

constexpr const char* kCrLf = "\r\n";

// The registry of live servers: each constructor adds itself, the destructor removes it, and
// nyKurimoFindConnection walks it. A function-local static exists before the first server is
// built.
std::vector<TNyKurimoServer*>& ServerList() {
  static std::vector<TNyKurimoServer*> list;
  return list;
}

// A login job's reply before its outcome.
constexpr const char* kLoginReply = "<bimbo><user-info><ranges/></user-info></bimbo>";

// Numbers connections as they are built; after 2^32 connections it wraps, and the constructor
// skips 0.
std::uint32_t gThreadIds = 0;
// Set while TNyKurimoServer::Add creates a service.
int gAdding = 0;

// Builds a varLongWord variant so that script handlers receive the packet Id typed as Cardinal
// rather than as a signed integer.
TNyVariant Cardinal(std::uint32_t V) {
  TNyVariant v;
  v.VType = varLongWord;
  v.Int = V;
  return v;
}

// A string result goes through nyToBoolean with false as its fallback; any other variant counts as
// true when its Int or Real part is non-zero.
bool AsBool(const TNyVariant& V) {
  if (V.VType == varString) return nyToBoolean(V.Str, false);
  return V.Int != 0 || V.Real != 0;
}

// A number in 0..2147483646 from the system's secure random source.
std::uint32_t SecureNumber() {
  // Masking the top bit gives 0..2^31-1; the one value 2^31-1 is drawn again, so the result lies
  // in 0..2147483646. A failing random source throws rather than yielding a weaker number.
  for (;;) {
    std::uint32_t v = 0;
    if (!SecureRandomBytes(&v, sizeof v)) throw NyException("No secure random source");
    v &= 0x7FFFFFFFu;
    if (v != 0x7FFFFFFFu) return v;
  }
}

// Reads a child of the job root by name, e.g. "token" reads the path "/job/token".
std::string JobValue(TNyDocument* Job, const char* Name) { return Job->Values(std::string("/job/") + Name); }

// Holds a document with no owner for one scope and frees it on every exit, a throw included;
// copying is deleted so it is freed exactly once.
struct OwnedDoc {
  TNyDocument* D;
  OwnedDoc() : D(new TNyDocument(NyUnownedOwner)) {}
  ~OwnedDoc() { TObject::Free(D); }
  OwnedDoc(const OwnedDoc&) = delete;
  OwnedDoc& operator=(const OwnedDoc&) = delete;
  TNyDocument* operator->() const { return D; }
};

// Whether a path holds a ".." segment (either separator).
bool HasParentSegment(std::string_view Path) {
  // Splits on both separators and compares each segment, the empty ones and the one after the last
  // separator included (hence i <= size). "a\\..\\b" yields a, .., b and answers true; "a..b" and
  // "...x" answer false.
  std::size_t i = 0;
  while (i <= Path.size()) {
    std::size_t e = Path.find_first_of("\\/", i);
    if (e == std::string_view::npos) e = Path.size();
    if (Path.substr(i, e - i) == "..") return true;
    i = e + 1;
  }
  return false;
}

// Counts N more bytes in Counter, or, when they would pass Cap, counts
// nothing and answers false.
bool Count(std::atomic<std::int64_t>& Counter, std::int64_t N, std::int64_t Cap) {
  // Adds first and checks afterwards, undoing on refusal. Counter 90, N 20, Cap 100: 110 > 100, so
  // it goes back to 90 and answers false. A concurrent caller may see the passing 110 and be
  // refused as well.
  if (Counter.fetch_add(N) + N <= Cap) return true;
  Counter.fetch_sub(N);
  return false;
}
// The share of the input cap the connections before their login hold.
std::int64_t EarlyShare(std::int64_t Cap) { return Cap / 8; }
// The prefix of the trace line; the peer of the closed connection is appended to it.
constexpr const char* kInputOverLimit = "Input buffers over the limit: closing ";
// Bytes that gone connections held (input not served, answers not taken)
// after which the heap gives its free pages back.
constexpr std::size_t kFreedBytesTrim = 32 * 1024 * 1024;

// nyDeferFree, or a free posted to the main loop where there is no list.
void DeferFree(TComponent* C) {
  // Prefers the deferred-free list; without one it posts the free to the main loop by handle, so
  // an object already freed by then is skipped; with neither it frees at once.
  if (DeferredFreeList()) return nyDeferFree(C);
  if (EventLoop* loop = MainEventLoop()) {
    const Handle h = C->GetHandle();
    loop->post([h] {
      if (auto* c = ObjectFromHandle<TComponent>(h)) TObject::Free(c);
    });
    return;
  }
  TObject::Free(C);
}

}  // namespace

// The one check of the server's input caps, on the listener's thread and for
// fed bytes alike: counts N more unserved bytes of a connection (Early:
// before its login, which counts in their share too), or, when they would
// pass a cap, counts nothing and answers false (the connection is to close).
bool AdmitInput(TNyKurimoServer::InputBudget& Input, std::int64_t N, bool Early, std::int64_t Cap) {
  // Checks the overall cap first and the early share second, and undoes the overall count when the
  // early share refuses. With Cap 800 the share is 100: an early client holding 90 early bytes
  // that sends 20 passes All but reaches 110 in Early, so All is lowered by 20 again and the
  // answer is false.
  if (!Count(Input.All, N, Cap)) return false;
  if (!Early || Count(Input.Early, N, EarlyShare(Cap))) return true;
  Input.All.fetch_sub(N);
  return false;
}

// ---- TNyKurimoConnection -------------------------------------------------------

const TNyClassInfo& TNyKurimoConnection::StaticClassInfo() {
  // Built once on first use; the property table is what scripts see of a connection. Password,
  // Challenge and Token are registered with setters only, so scripts can set them but cannot read
  // them back.
  static const TNyClassInfo& info = []() -> const TNyClassInfo& {
    using C = TNyKurimoConnection;
    static TNyClassInfo c("TNyKurimoConnection", TNyObject::StaticClassInfo(), &NyObjectFactory<C>,
                          &C::RegisterDeclarations, &C::RequiredUnits);
    c.AddProperty(MakeProperty<C, TNyKurimoServer*>("Server", "TNyKurimoServer", &C::Server));
    c.AddProperty(MakeProperty<C, const std::string&>("Address", "String", &C::Address));
    c.AddProperty(MakeProperty<C, int>("Port", "Integer", &C::Port));
    c.AddProperty(MakeProperty<C, std::string>("Peer", "String", &C::Peer));
    c.AddProperty(MakeProperty<C, std::uint32_t>("ThreadId", "Cardinal", &C::ThreadId));
    c.AddProperty(MakeProperty<C, double>("StartTime", "Double", &C::StartTime));
    c.AddProperty(MakeProperty<C, const std::string&, const std::string&>("LoginName", "String", &C::LoginName,
                                                                         &C::SetLoginName));
    c.AddProperty(MakeSecretProperty("Password", "String", &C::SetPassword));
    c.AddProperty(MakeProperty<C, const std::string&, const std::string&>("Salt", "String", &C::Salt, &C::SetSalt));
    c.AddProperty(MakeSecretProperty("Challenge", "String", &C::SetChallenge));
    c.AddProperty(MakeSecretProperty("Token", "String", &C::SetToken));
    c.AddProperty(MakeProperty("Authentized", "Boolean", &C::Authentized, &C::SetAuthentized));
    c.AddProperty(MakeProperty<C, TStrings*>("Ranges", "TStrings", &C::Ranges));
    return c;
  }();
  return info;
}

// Ids come from gThreadIds; when the increment wraps to 0 it is taken again, so no connection has
// ThreadId 0.
TNyKurimoConnection::TNyKurimoConnection(TComponent* AOwner)
    : TNyObject(AOwner), Ranges_(std::make_unique<TStringList>()) {
  // Ids come from gThreadIds; when the increment wraps to 0 it is taken again, so no connection
  // has ThreadId 0.
  ThreadId_ = ++gThreadIds;
  if (ThreadId_ == 0) ThreadId_ = ++gThreadIds;
  StartTime_ = nyNow();
}

TNyKurimoConnection::~TNyKurimoConnection() {
  // The server is found by handle: when it still knows the connection, Forget releases the
  // connection's input counts and its held proofs before the object goes.
  if (auto* s = Server()) s->Forget(this);
}

TNyKurimoServer* TNyKurimoConnection::Server() const { return ObjectFromHandle<TNyKurimoServer>(Server_); }

// Only the first change to true reports the login to the server. LoggedInOnce_ stays set even when
// a later proof fails, so the connection never counts as one before its login again.
void TNyKurimoConnection::SetAuthentized(bool V) {
  Authentized_ = V;
  if (!V || LoggedInOnce_) return;
  LoggedInOnce_ = true;
  if (TNyKurimoServer* s = Server()) s->LoggedIn(this);
}

std::size_t TNyKurimoConnection::PendingOutput() const {
  const TNyKurimoServer* s = Server();
  // The bytes the listener still holds for this client; 0 without a server or without a listener.
  return s && s->Listener_ ? s->Listener_->BacklogOf(Client_).Unsent : 0;
}

bool TNyKurimoConnection::OutputHeld() const {
  const TNyKurimoServer* s = Server();
  return s && s->Listener_ && s->Listener_->BacklogOf(Client_).Held;
}

// DataLength carries the size before compression and PayloadLength the size on the wire;
// Compression 1 deflates the data through CompressString, 0 sends it as it is.
void TNyKurimoConnection::SendPacket(std::uint32_t Id, std::uint8_t Compression, const std::string& Data,
                                     std::uint8_t Flags) {
  TNyKurimoServer* s = Server();
  if (!s) return;
  PacketHeader h;
  h.Flags = Flags;
  h.Compression = Compression;
  h.Id = Id;
  h.DataLength = static_cast<std::int64_t>(Data.size());
  std::string payload;
  if (Compression == 0) payload = Data;
  else if (Compression == 1) payload = CompressString(Data);
  h.PayloadLength = static_cast<std::int64_t>(payload.size());
  std::string packet = EncodePacketHeader(h);
  // Readers take 52 header bytes for a binary packet: the 16 further bytes
  // carry nothing and go as zeros.
  if (Flags & pfBinary) packet.append(kBinaryPacketHeaderSize - kPacketHeaderSize, '\0');
  packet += payload;
  // Write sends the packet to a local sink when the client has one, otherwise through the
  // listener.
  s->Write(this, std::move(packet));
}

// A header-only packet with Id 0 and the keep-alive flag, which Serve also sends back for a
// keep-alive the client sends.
void TNyKurimoConnection::SendNullPacket() { SendPacket(0, 0, std::string(), pfKeepAlive); }

void TNyKurimoConnection::NeedRange(const std::string& FuncName, const std::string& Range) {
  // A right is held when Ranges_ has an entry of that name. Otherwise the refusal text is kept in
  // Refusal_ before the throw, so that Process can recognise its own exception when it leaves the
  // script.
  if (Ranges_->IndexOfName(Range) >= 0) return;
  Refusal_ = "Funkce " + FuncName + std::string(" vyžaduje oprávnění (grant="_cp) + ")" + Range;
  throw NyException(Refusal_);
}

namespace {
// A plain function wrapping nyKurimoFindConnection, so that the script registration can bind it.
TNyKurimoConnection* FindConnectionFn(std::uint32_t Id) { return nyKurimoFindConnection(Id); }
}  // namespace

void TNyKurimoConnection::RegisterDeclarations(const TNyClassInfo& Class) {
  TNyObject::RegisterDeclarations(Class);
  RegisterScriptMethod<&TNyKurimoConnection::SendPacket>(
      Class, "procedure SendPacket(Id: Cardinal; Compression: Byte; const Data: String; Flags: Byte);");
  RegisterScriptMethod<&TNyKurimoConnection::SendNullPacket>(Class, "procedure SendNullPacket;");
  RegisterScriptMethod<&TNyKurimoConnection::NeedRange>(Class,
                                                        "procedure NeedRange(const FuncName,Range: String);");
  // Registers nyKurimoFindConnection as a script function on this class, so scripts find a
  // connection by its ThreadId.
  RegisterScriptFunction<&FindConnectionFn>(Class, "nyKurimoFindConnection",
                                            "function nyKurimoFindConnection(Id: Cardinal): TNyKurimoConnection;");
}

// ---- TNyKurimoService ----------------------------------------------------------

const TNyClassInfo& TNyKurimoService::StaticClassInfo() {
  static const TNyClassInfo& info = []() -> const TNyClassInfo& {
    using S = TNyKurimoService;
    static TNyClassInfo c("TNyKurimoService", TNyObject::StaticClassInfo(), &NyObjectFactory<S>,
                          &S::RegisterDeclarations, &S::RequiredUnits);
    c.AddProperty(MakeProperty<S, TNyKurimoServer*>("Server", "TNyKurimoServer", &S::Server));
    c.AddProperty(MakeProperty<S, const std::string&, const std::string&>("Service", "String", &S::Service,
                                                                         &S::SetService));
    c.AddProperty(
        MakeProperty<S, const std::string&, const std::string&>("Filter", "String", &S::Filter, &S::SetFilter));
    c.AddProperty(MakeProperty<S, const std::string&, const std::string&>("Processor", "String", &S::Processor,
                                                                         &S::SetProcessor));
    return c;
  }();
  return info;
}

TNyKurimoService::TNyKurimoService(TComponent* AOwner) : TNyObject(AOwner) {
  // gAdding is above zero only inside TNyKurimoServer::Add, so creating a service any other way,
  // from a script included, throws.
  if (gAdding == 0) throw Exception("Only AddService allowed");
}

TNyKurimoService::~TNyKurimoService() {
  // Leaving the server's list also clears its login-service handle when this service was the gate.
  if (auto* s = Server()) s->RemoveService(this);
}

void TNyKurimoService::RegisterDeclarations(const TNyClassInfo& Class) { TNyObject::RegisterDeclarations(Class); }

TNyKurimoServer* TNyKurimoService::Server() const { return ObjectFromHandle<TNyKurimoServer>(Server_); }

// An empty filter takes every request. Otherwise the masks are the ';'-separated parts, trimmed,
// with empty ones skipped: " a ; ;b" gives the masks a and b, and the service matches when
// nyMatchesMask accepts any of them.
bool TNyKurimoService::Matches(const std::string& Requested) const {
  if (Filter_.empty()) return true;
  std::size_t i = 0;
  while (i <= Filter_.size()) {
    std::size_t e = Filter_.find(';', i);
    if (e == std::string::npos) e = Filter_.size();
    const std::string mask = nyTrim(std::string_view(Filter_).substr(i, e - i));
    if (!mask.empty() && nyMatchesMask(Requested, mask)) return true;
    i = e + 1;
  }
  return false;
}

TNyModule* TNyKurimoService::HandlerModule() const {
  // The trimmed text before the first dot names the module: "Orders.Handle" gives "Orders", and a
  // processor without a dot is taken whole.
  const std::size_t dot = Processor_.find('.');
  return Module(nyTrim(dot == std::string::npos ? Processor_ : Processor_.substr(0, dot)));
}

bool TNyKurimoService::Process(TNyKurimoConnection* Connection, std::uint32_t Id, bool Flag,
                               const std::string& Requested, const std::string& Name, TNyDocument* Job) {
  // A native hook replaces the script path entirely. Answering false tells Dispatch that the job
  // was not taken, so the next service is tried.
  if (Hooks.Handler) return Hooks.Handler(Connection, Id, Flag, Requested, Job);
  // The processor names the module; a "module.handler" text (services read
  // from a document) names it before the ".".
  TNyModule* m = Module(Processor_);
  // Module() is tried with the whole processor first, then with the part before the dot; with
  // neither there is no handler and the job passes on.
  if (!m) m = HandlerModule();
  if (!m) return false;
  // The handler is chosen by the service's own name (Name), not by the requested text; the trace
  // label shows "requested=>name" only when they differ.
  const std::string label = AnsiSameText(Requested, Name) ? Requested : Requested + "=>" + Name;
  nyTraceBegin("service: " + Processor_ + "." + label);
  const auto started = std::chrono::steady_clock::now();
  const Handle mh = m->GetHandle();
  // Runs on every exit, a throw included: it clears CurrentConnection on the module, looked up by
  // handle because the script may have freed it, and closes the trace with the elapsed
  // milliseconds.
  struct EndTrace {
    Handle M;
    std::chrono::steady_clock::time_point T0;
    ~EndTrace() {
      if (auto* mod = ObjectFromHandle<TNyModule>(M)) mod->SetObjects("CurrentConnection", nullptr);
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - T0).count();
      nyTraceEnd("ends " + std::to_string(ms) + "ms");
    }
  } end{mh, started};
  m->SetObjects("CurrentConnection", Connection);
  const TNyVariant args[] = {ObjectRef(Connection), Cardinal(Id), TNyVariant::OfBool(Flag),
                             TNyVariant::OfString(Requested), ObjectRef(Job)};
  const Handle ch = Connection->GetHandle();
  // Clears any refusal left by an earlier job, so that only a NeedRange of this handler can match
  // below.
  Connection->TakeRefusal();
  try {
    // The handler is called with false as its default result, so a handler that returns nothing
    // leaves the job to the next service.
    return AsBool(m->Execute("On_Service_" + Name + "_Handler", TNyVariant::OfBool(false), args));
  } catch (const std::exception&) {
    // A handler that NeedRange stopped: the job's error is the refusal
    // itself, which the client turns into its message about the right.
    auto* c = ObjectFromHandle<TNyKurimoConnection>(ch);
    const std::string refusal = c ? c->TakeRefusal() : std::string();
    // Only when the refusal is the very message that left the script is it rethrown as a plain
    // NyException; any other error passes unchanged, and Dispatch turns either into the job's
    // error packet.
    if (!refusal.empty() && refusal == SeLastNativeExceptionMessage()) throw NyException(refusal);
    throw;
  }
}

// ---- TNyKurimoLoginService -----------------------------------------------------

const TNyClassInfo& TNyKurimoLoginService::StaticClassInfo() {
  static TNyClassInfo c("TNyKurimoLoginService", TNyKurimoService::StaticClassInfo(),
                        &NyObjectFactory<TNyKurimoLoginService>, &TNyKurimoLoginService::RegisterDeclarations);
  return c;
}

TNyKurimoLoginService::TNyKurimoLoginService(TComponent* AOwner) : TNyKurimoService(AOwner) {}

TNyKurimoLoginService::~TNyKurimoLoginService() = default;

void TNyKurimoLoginService::RegisterDeclarations(const TNyClassInfo& Class) {
  TNyKurimoService::RegisterDeclarations(Class);
}

void TNyKurimoLoginService::GetRanges(const std::string& LoginName, TStrings* Ranges) {
  if (Hooks.LoginRanges) return Hooks.LoginRanges(LoginName, Ranges);
  if (TNyModule* m = HandlerModule()) {
    const TNyVariant args[] = {TNyVariant::OfString(LoginName), ObjectRef(Ranges)};
    m->Execute("On_Service_Login_Ranges", TNyVariant::Null(), args);
  }
}

std::string TNyKurimoLoginService::GetSalt(const std::string& LoginName) {
  // A result that is not a string, or a missing module, gives an empty salt.
  if (Hooks.LoginSalt) return Hooks.LoginSalt(LoginName);
  TNyModule* m = HandlerModule();
  if (!m) return {};
  const TNyVariant args[] = {TNyVariant::OfString(LoginName)};
  TNyVariant r = m->Execute("On_Service_Login_Salt", TNyVariant::OfString(""), args);
  return r.VType == varString ? r.Str : std::string();
}

void TNyKurimoLoginService::Log(bool Success, const std::string& Address, const std::string& LoginName,
                                TStrings* Ranges) {
  // A native hook replaces the script log; otherwise the script log goes through ExecuteSafe.
  if (Hooks.LoginLog) return Hooks.LoginLog(Success, Address, LoginName, Ranges);
  if (TNyModule* m = HandlerModule()) {
    const TNyVariant args[] = {TNyVariant::OfBool(Success), TNyVariant::OfString(Address),
                               TNyVariant::OfString(LoginName), ObjectRef(Ranges)};
    // A log that fails (or is missing) leaves the login as it was.
    m->ExecuteSafe("On_Service_Login_Log", TNyVariant::Null(), args);
  }
}

// Checkable tells Process whether the outcome counts. An empty stored password leaves it true, so
// the login fails as a wrong proof. A key problem, a missing key or an unreadable entry set it to
// false, so the login is answered "not checked" and records no failure.
std::optional<std::string> TNyKurimoLoginService::StoredPassword(TStrings* Ranges, bool* Checkable) const {
  if (Checkable) *Checkable = true;
  // A name without an account (or with an empty password) would log in
  // with the empty password.
  if (Ranges->GetValue("password").empty()) {
    nyTrace("Login refused: no stored password for the login name");
    return std::nullopt;
  }
  if (Checkable) *Checkable = false;
  TNyKurimoServer* s = Server();
  std::string problem;
  const std::string key = s ? s->EffectivePasswordKey(&problem) : std::string();
  if (!problem.empty()) {
    nyTrace("Login not checked: " + problem);
    return std::nullopt;
  }
  if (key.empty()) {
    nyTrace("Login not checked: the setting [KurimoServer] PasswordKey is not set");
    return std::nullopt;
  }
  try {
    // The entry is turned back into the plain password with the server's effective key; any
    // exception there makes the login unchecked rather than wrong.
    std::string stored = nyUnObfuscate(Ranges->GetValue("password"), key);
    if (Checkable) *Checkable = true;
    return stored;
  } catch (const std::exception&) {
    nyTrace("Login not checked: the stored password cannot be read");
    return std::nullopt;
  }
}

bool TNyKurimoLoginService::Process(TNyKurimoConnection* Connection, std::uint32_t Id, bool, const std::string& Requested,
                                    const std::string&, TNyDocument* Job) {
  // Every job except "login" reaches here first. Answering false lets Dispatch go on to the other
  // services, which happens only for an authenticated connection whose non-empty token equals the
  // job's token; any other job gets an error packet and counts as taken.
  if (!AnsiSameText(Requested, "login")) {
    // The gate: a logged-in connection whose job carries its token goes on.
    if (Connection->Authentized() && !Connection->Token().empty() && JobValue(Job, "token") == Connection->Token())
      return false;
    Connection->SendPacket(Id, 1, "Missing login information processing request", pfError);
    return true;
  }
  const Handle ch = Connection->GetHandle();
  // Any login job first withdraws the authentication, so a connection that logs in again carries
  // no rights until its new proof succeeds.
  Connection->SetAuthentized(false);
  OwnedDoc reply;
  reply->SetXmlString(kLoginReply);
  const std::string token = JobValue(Job, "token");
  // A job without a token is the hello: it starts a new challenge and token. A job with a token is
  // the proof.
  if (token.empty()) {
    const std::string login = JobValue(Job, "login");
    // A hello without a login name answers false; Dispatch still stops there, because a login job
    // never goes past the login service.
    if (login.empty()) return false;
    Connection->SetLoginName(login);
    TNyKurimoServer* s = Server();
    // Three secure numbers make the challenge. The token appends the server's NextToken count, so
    // two connections never share a token even if their challenges were equal.
    const std::string challenge =
        std::to_string(SecureNumber()) + std::to_string(SecureNumber()) + std::to_string(SecureNumber());
    Connection->SetChallenge(challenge);
    Connection->SetToken(challenge + std::to_string(s ? s->NextToken() : 0));
    Connection->SetPassword(std::string());
    const std::string salt = GetSalt(login);
    // GetSalt runs script code that may free the connection, so it is found again by handle before
    // it is touched.
    Connection = ObjectFromHandle<TNyKurimoConnection>(ch);
    if (!Connection) return true;
    Connection->SetSalt(salt);
    reply->SetValues("/bimbo/challenge", Connection->Challenge());
    reply->SetValues("/bimbo/salt", salt);
    reply->SetValues("/bimbo/token", Connection->Token());
  } else {
    // A challenge answers one proof: the next try needs a new hello.
    const std::string challenge = Connection->Challenge();
    // Cleared before anything else: a second proof against the same challenge finds it empty and
    // fails the ok test below.
    Connection->SetChallenge(std::string());
    TStrings* ranges = Connection->Ranges();
    ranges->Clear();
    bool checked = true;
    try {
      // A failing ranges handler makes the proof unchecked, not wrong, so it neither fails the
      // name nor slows the address.
      GetRanges(Connection->LoginName(), ranges);
    } catch (const std::exception& e) {
      nyTrace("Login not checked: the login service's handler failed: " + ExceptionMessage(e));
      checked = false;
    }
    Connection = ObjectFromHandle<TNyKurimoConnection>(ch);
    if (!Connection) return true;
    ranges = Connection->Ranges();
    bool ok = false;
    if (checked) {
      nyTrace("getting " + std::to_string(ranges->GetCount()) + " range(s)");
      if (std::optional<std::string> stored = StoredPassword(ranges, &checked)) {
        // The expected proof is MD5hex(MD5hex(challenge + login + stored + token) + stored),
        // compared as text with the job's "password"; the job's token must also equal the
        // connection's token, and the challenge must not have been empty.
        const std::string h1 = Md5Hex(challenge + Connection->LoginName() + *stored + Connection->Token());
        const std::string expected = Md5Hex(h1 + *stored);
        const std::string proof = JobValue(Job, "password");
        ok = !challenge.empty() && token == Connection->Token() && expected == proof;
      }
    }
    if (!checked) {
      // Not checked: neither right nor wrong, and it counts against nothing.
      // Without a key the client is told so, not that the server is busy.
      ranges->Clear();
      if (TNyKurimoServer* server = Server()) {
        std::string problem;
        const bool noKey = server->EffectivePasswordKey(&problem).empty() && problem.empty();
        server->RefuseProof(Connection, Id, noKey ? kLoginNoKey : kLoginNotChecked);
      }
      return true;
    }
    // A wrong proof also drops the token, so the gate refuses every later job until a new hello.
    if (!ok) Connection->SetToken(std::string());
    Connection->SetAuthentized(ok);
    if (TNyKurimoServer* server = Server()) {
      // Feeds the throttling tables: a failure marks the name as suspect and delays the
      // address-and-name pair, a success clears that pair and makes the address known.
      if (ok) server->LoginSucceeded(Connection->Address(), Connection->LoginName());
      else server->LoginFailed(Connection->Address(), Connection->LoginName());
    }
    // Copied before Log runs script code that may free the connection.
    const std::string login = Connection->LoginName();
    const std::string address = Connection->Address();
    if (ok) {
      std::string xml;
      // Each range but "password" becomes one element; a range without a value gets a single
      // <value>true</value>, and a value is split on ';'. "docs=read;write" gives <range
      // name="docs"><value>read</value><value>write</value></range>.
      for (std::int32_t i = 0; i < ranges->GetCount(); ++i) {
        const std::string name = ranges->GetName(i);
        if (AnsiSameText(name, "password")) continue;
        const std::string line = ranges->Get(i);
        // The value starts after "name=", hence the +1; a line no longer than its name has no
        // value.
        const std::string value = line.size() > name.size() ? line.substr(name.size() + 1) : std::string();
        xml += "<range name=\"" + MarkupEscape(name) + "\">";
        if (value.empty()) {
          xml += "<value>true</value>";
        } else {
          std::size_t at = 0;
          while (at <= value.size()) {
            std::size_t e = value.find(';', at);
            if (e == std::string::npos) e = value.size();
            xml += "<value>" + MarkupEscape(value.substr(at, e - at)) + "</value>";
            at = e + 1;
          }
        }
        xml += "</range>";
      }
      // On success the whole reply is replaced, so the declared encoding applies to the ranges'
      // text.
      reply->SetXmlString("<?xml version=\"1.0\" encoding=\"windows-1250\"?><bimbo><user-info><ranges>" + xml +
                          "</ranges></user-info></bimbo>");
      nyTrace("login " + login + "@" + Connection->Peer());
    } else {
      reply->SetValues("/bimbo/error", kLoginWrongProof);
      nyTrace("login error " + login + "@" + Connection->Peer());
    }
    // The log runs on success and failure alike; the connection is looked up again afterwards
    // because the script may have freed it.
    Log(ok, address, login, ranges);
    Connection = ObjectFromHandle<TNyKurimoConnection>(ch);
    if (!Connection) return true;
    if (ok)
      if (TNyKurimoServer* server = Server()) server->LimitLogins(Connection);
  }
  // The hello reply and the proof reply both go back deflated, under the job's Id, without the
  // last flag.
  Connection->SendPacket(Id, 1, reply->XmlString(), 0);
  return true;
}

// ---- TNyKurimoFileService ------------------------------------------------------

const TNyClassInfo& TNyKurimoFileService::StaticClassInfo() {
  static TNyClassInfo c("TNyKurimoFileService", TNyKurimoService::StaticClassInfo(),
                        &NyObjectFactory<TNyKurimoFileService>);
  return c;
}

TNyKurimoFileService::TNyKurimoFileService(TComponent* AOwner) : TNyKurimoService(AOwner) {}

bool TNyKurimoFileService::Process(TNyKurimoConnection* Connection, std::uint32_t Id, bool, const std::string& Requested,
                                   const std::string&, TNyDocument* Job) {
  // Kept as a handle: a hook or script may free the connection, and each answer below looks it up
  // again first.
  const Handle ch = Connection->GetHandle();
  std::string data;
  try {
    const std::string raw = JobValue(Job, "path");
    // An empty path stays empty, so the missing-path error is raised instead of resolving nothing.
    std::string path = raw.empty() ? std::string() : nyBackslashPath(nyResolvePath(raw));
    if (path.empty()) throw NyException("Missing path for binary file read");
    TStringList params;
    // The part after the first '?' becomes the parameters, split on '&': "docs\\a.pdf?page=2&x"
    // leaves the path docs\a.pdf with the parameters "page=2" and "x". An empty query still adds
    // one empty parameter.
    if (const std::size_t q = path.find('?'); q != std::string::npos) {
      const std::string query = path.substr(q + 1);
      path.erase(q);
      std::size_t at = 0;
      while (at <= query.size()) {
        std::size_t e = query.find('&', at);
        if (e == std::string::npos) e = query.size();
        params.Add(query.substr(at, e - at));
        at = e + 1;
      }
    }
    // The path comes from the client: no NUL byte, no way up.
    if (path.find('\0') != std::string::npos || raw.find('\0') != std::string::npos || HasParentSegment(path))
      throw NyException("Invalid path for binary file read");
    if (Hooks.FileGet) {
      // The second argument says whether any parameters came; a script result that is not a string
      // sends an empty file.
      data = Hooks.FileGet(path, params.GetCount() > 0, &params);
    } else if (TNyModule* m = HandlerModule()) {
      const TNyVariant args[] = {TNyVariant::OfString(path), TNyVariant::OfBool(params.GetCount() > 0),
                                 ObjectRef(&params)};
      TNyVariant r = m->Execute("On_Service_File_Get", TNyVariant::OfString(""), args);
      data = r.VType == varString ? r.Str : std::string();
    }
  } catch (const std::exception& e) {
    // Every error, the path checks included, goes back as one last error packet, and the job
    // counts as taken.
    if (auto* c = ObjectFromHandle<TNyKurimoConnection>(ch))
      c->SendPacket(Id, 1, "Service " + Requested + " error:" + kCrLf + ExceptionMessage(e), pfError | pfLast);
    return true;
  }
  // The whole file goes in one deflated binary packet marked last; the service always answers
  // true, so no later service sees a job it matched.
  if (auto* c = ObjectFromHandle<TNyKurimoConnection>(ch)) c->SendPacket(Id, 1, data, pfBinary | pfLast);
  return true;
}

// ---- TNyKurimoServer -----------------------------------------------------------

namespace {
// The getter behind the indexed Connections property of scripts; GetConnection checks the range.
TNyKurimoConnection* ConnectionAt(TNyKurimoServer& S, std::int32_t Index) { return S.GetConnection(Index); }
}  // namespace

const TNyClassInfo& TNyKurimoServer::StaticClassInfo() {
  static const TNyClassInfo& info = []() -> const TNyClassInfo& {
    using S = TNyKurimoServer;
    static TNyClassInfo c("TNyKurimoServer", TNyObject::StaticClassInfo(), &NyObjectFactory<S>,
                          &S::RegisterDeclarations, &S::RequiredUnits);
    c.AddProperty(MakeProperty("Port", "Integer", &S::Port, &S::SetPort));
    c.AddProperty(MakeProperty<S, std::string, const std::string&>("Address", "String", &S::GetAddress, &S::SetAddress));
    c.AddProperty(MakeProperty("Listening", "Boolean", &S::Listening, &S::SetListening));
    c.AddProperty(MakeProperty("Ssl", "Boolean", &S::Ssl, &S::SetSsl));
    c.AddProperty(MakeProperty<S, int>("Count", "Integer", &S::Count));
    c.AddProperty(MakeProperty<S, TNyKurimoService*>("LoginService", "TNyKurimoService", &S::LoginService));
    return c;
  }();
  return info;
}

void TNyKurimoServer::RegisterDeclarations(const TNyClassInfo& Class) {
  TNyObject::RegisterDeclarations(Class);
  // Exposes the connections to scripts as an indexed property, read only.
  RegisterScriptProperty<&ConnectionAt, nullptr>(Class, "Connections", "TNyKurimoConnection Integer");
  RegisterScriptMethod<&TNyKurimoServer::AddService>(
      Class, "function AddService(Owner: TComponent; const Service,Filter,Processor: String): TNyKurimoService;");
  RegisterScriptMethod<&TNyKurimoServer::AddLoginService>(
      Class,
      "function AddLoginService(Owner: TComponent; const Service,Filter,Processor: String): TNyKurimoService;");
  RegisterScriptMethod<&TNyKurimoServer::AddFileService>(
      Class, "function AddFileService(Owner: TComponent; const Service,Filter,Processor: String): TNyKurimoService;");
  RegisterScriptMethod<&TNyKurimoServer::LoadFromDoc>(Class, "procedure LoadFromDoc(d: TNyDocument);");
  RegisterScriptMethod<&TNyKurimoServer::RegisterModuleServices>(Class,
                                                                 "procedure RegisterModuleServices(Module: TNyModule);");
  RegisterScriptMethod<&TNyKurimoServer::RegisterModulesServices>(
      Class, "procedure RegisterModulesServices(Module: TNyModule);");
  RegisterScriptMethod<&TNyKurimoServer::AuthenticateLogin>(
      Class, "function AuthenticateLogin(const LoginName,Password: String; Ranges: TStrings): Boolean;");
}

// Each server joins the registry at birth, so nyKurimoFindConnection sees its connections.
TNyKurimoServer::TNyKurimoServer(TComponent* AOwner) : TNyObject(AOwner) { ServerList().push_back(this); }

TNyKurimoServer::~TNyKurimoServer() {
  // The timer and the listener stop first, so no tick and no new event reaches a server being
  // destroyed.
  StopTimer();
  if (Listener_) Listener_->Stop();
  Listener_.reset();
  auto connections = Connections_;
  Connections_.clear();
  for (TNyKurimoConnection* c : connections) {
    // Server_ is cleared before the free, so the connection's destructor does not call Forget on
    // this half-destroyed server; the services are cut off the same way.
    c->Server_ = kNilHandle;
    TObject::Free(c);
  }
  for (TNyKurimoService* s : Services_) s->Server_ = kNilHandle;
  Services_.clear();
  std::erase(ServerList(), this);
}

int TNyKurimoServer::Port() const {
  // With Port_ 0 the listener picked a port; while it listens that port is reported.
  if (Port_ == 0 && Listener_ && Listener_->Listening()) return Listener_->Port();
  return Port_;
}

void TNyKurimoServer::SetPort(int Value) {
  if (Value == Port_) return;
  // Any change stops listening first; a negative value is kept as its absolute value, so -8080
  // sets 8080.
  SetListening(false);
  Port_ = Value < 0 ? -Value : Value;
}

bool TNyKurimoServer::Listening() const { return Listener_ && Listener_->Listening(); }

void TNyKurimoServer::SetListening(bool Value) {
  if (Value == Listening()) return;
  if (!Value) {
    // Only reached while listening, so Listener_ is set; with it the sockets of every client
    // close, and each connection is forgotten and freed later.
    Listener_->Stop();
    Listener_.reset();
    // The clients went with the listener.
    auto connections = Connections_;
    for (TNyKurimoConnection* c : connections) {
      nyTrace("Disconnecting " + c->Peer());
      Forget(c);
      FreeLater(c);
    }
    return;
  }
  // Only a server with a login service needs the key: a broken key setting refuses the start,
  // while a missing one starts with a warning on stderr as well as the trace.
  if (LoginService_ != kNilHandle) {
    // A server whose stored passwords cannot be read would refuse everyone.
    std::string problem;
    const std::string key = EffectivePasswordKey(&problem);
    if (!problem.empty()) {
      nyTrace("Data server not started: " + problem);
      throw NyException("Data server not started: " + problem);
    }
    if (key.empty()) {
      // It listens, but can check no password: whoever starts it is told.
      const std::string why = "Data server: the server has no password key (the setting [" +
                              std::string(kKurimoServerSection) + "] " + kKurimoServerPasswordKey + " of " +
                              nyProgramSettingsFile() + "): no login can be checked";
      nyTrace(why);
      std::fprintf(stderr, "%s\n", why.c_str());
      std::fflush(stderr);
    }
  }
  EventLoop* loop = MainEventLoop();
  if (!loop) throw NyException("Kurimo server needs the main event loop");
  auto listener = std::make_unique<TcpListener>();
  // Negative limits are passed as 0.
  listener->SetMaxUnsent(static_cast<std::size_t>(std::max<std::int64_t>(MaxPendingOutput, 0)));
  listener->SetMaxTotalUnsent(static_cast<std::size_t>(std::max<std::int64_t>(MaxTotalPendingOutput, 0)));
  const Handle self = GetHandle();
  TcpListener::Events ev;
  // The listener's thread only hands the bytes over; everything else runs
  // on the main thread, and finds nothing once the server has gone.
  ev.OnConnect = [loop, self](std::uint64_t Client, const std::string& Address, int Port) {
    loop->post([self, Client, Address, Port] {
      if (auto* s = ObjectFromHandle<TNyKurimoServer>(self)) s->ClientConnected(Client, Address, Port);
    });
  };
  TcpListener* raw = listener.get();
  // The budget pointer is captured by value, so the listener thread counts without the server. A
  // client counts as early until LoggedIn or NewConnection puts it in Input_->Trusted, checked
  // under its lock.
  ev.OnData = [loop, self, raw, input = Input_, cap = MaxBufferedInput](std::uint64_t Client, std::string Bytes) {
    const auto n = static_cast<std::int64_t>(Bytes.size());
    bool early;
    {
      std::lock_guard g(input->Lock);
      early = !input->Trusted.count(Client);
    }
    if (!AdmitInput(*input, n, early, cap)) {
      // The server holds as much unserved input as it takes: this client's
      // bytes go, and the client with them.
      raw->Close(Client, true);
      loop->post([self, Client] {
        if (auto* s = ObjectFromHandle<TNyKurimoServer>(self))
          if (TNyKurimoConnection* c = s->FindConnection(Client)) nyTrace(kInputOverLimit + c->Peer());
      });
      return;
    }
    // When the server has gone by the time this runs, the closure gives back the counts it took
    // itself, since nothing else would.
    loop->post([self, Client, input, n, early, b = std::move(Bytes)]() mutable {
      if (auto* s = ObjectFromHandle<TNyKurimoServer>(self)) {
        s->ClientData(Client, std::move(b), early);
      } else {
        input->All.fetch_sub(n);
        if (early) input->Early.fetch_sub(n);
      }
    });
  };
  ev.OnClose = [loop, self](std::uint64_t Client, const std::string& Error) {
    loop->post([self, Client, Error] {
      if (auto* s = ObjectFromHandle<TNyKurimoServer>(self)) s->ClientClosed(Client, Error);
    });
  };
  ev.OnDrained = [loop, self](std::uint64_t Client) {
    loop->post([self, Client] {
      if (auto* s = ObjectFromHandle<TNyKurimoServer>(self)) s->ClientDrained(Client);
    });
  };
  ev.OnAcceptPaused = [loop, self] {
    loop->post([self] {
      if (auto* s = ObjectFromHandle<TNyKurimoServer>(self)) s->DescriptorsShort();
    });
  };
  try {
    listener->Start(Address, Port_, std::move(ev));
  } catch (const std::exception& e) {
    // Rethrown with the same message as the engine's own exception type.
    throw NyException(ExceptionMessage(e));
  }
  // The listener is kept and the timer started only after a successful start.
  Listener_ = std::move(listener);
  StartTimer();
}

TNyKurimoConnection* TNyKurimoServer::GetConnection(int Index) const {
  // Mirrors a list index error for scripts that index past Count.
  if (Index < 0 || Index >= Count()) throw ERangeError("List index out of bounds (" + std::to_string(Index) + ")");
  return Connections_[static_cast<std::size_t>(Index)];
}

TNyKurimoService* TNyKurimoServer::LoginService() const { return ObjectFromHandle<TNyKurimoService>(LoginService_); }

// PasswordKey set on the object wins; otherwise the key comes from the [KurimoServer] section of
// the program's settings file.
std::string TNyKurimoServer::EffectivePasswordKey(std::string* Problem) const {
  std::string key = PasswordKey;
  std::string problem;
  if (key.empty()) {
    // Read once, and again when the file's facts change: a check asks the
    // file system for them, which needs no descriptor.
    const std::string file = nyProgramSettingsFile();
    FsInfo info;
    const bool exists = FsStat(file, info);
    KeyRead& k = KeyRead_;
    // The cached read stays valid while the path, its existence and, for an existing file, its
    // kind, size and modification time are unchanged; any difference reads the file again.
    const bool same = k.Valid && k.File == file && k.Exists == exists &&
                      (!exists || (k.Regular == info.IsRegular && k.Size == info.Size &&
                                   k.MtimeSec == info.MtimeSec && k.MtimeNsec == info.MtimeNsec));
    if (same) {
      key = k.Key;
    } else {
      k.Valid = false;
      // The settings read refuses a file it cannot read whole (no regular
      // file, over its bound) instead of taking it for an empty one.
      try {
        key = IniSettings(file).Read(kKurimoServerSection, kKurimoServerPasswordKey);
        k = {true, file, exists, info.IsRegular, info.Size, info.MtimeSec, info.MtimeNsec, key};
      } catch (const std::exception&) {
        key.clear();
        // A read failure yields no key and a problem: "too large" when the file is regular and
        // over kMaxSettingsBytes, "cannot be read" otherwise.
        problem = exists && info.IsRegular && info.Size > kMaxSettingsBytes
                      ? "the settings file " + file + " is too large (over " + std::to_string(kMaxSettingsBytes) +
                            " bytes)"
                      : "the settings file " + file + " cannot be read";
      }
    }
  }
  // Usable means at least 10 characters, each between '!' and '~'; "abc def ghij" fails because of
  // its spaces. Problem is always written when given, empty on success, and a key with a problem
  // is never returned.
  const bool printable =
      std::all_of(key.begin(), key.end(), [](char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x7F; });
  if (!key.empty() && (key.size() < 10 || !printable))
    problem = "the setting [KurimoServer] PasswordKey is not a usable key (at least 10 printable characters)";
  if (Problem) *Problem = problem;
  return problem.empty() ? key : std::string();
}

TNyKurimoService* TNyKurimoServer::Add(const ClassInfo& Class, TComponent* Owner, const std::string& Service,
                                       const std::string& Filter, const std::string& Processor) {
  std::string filter = Filter;
  // A leading '-' appends the service at the end; otherwise it goes in front, so the service added
  // last is tried first. "-doc*" adds a service with the filter "doc*" behind all others.
  const bool append = !filter.empty() && filter[0] == '-';
  if (append) filter.erase(0, 1);
  // The counter opens the constructor's gate for this one creation and is lowered again on a
  // throw, so a failed Add leaves no open gate.
  ++gAdding;
  TNyKurimoService* s = nullptr;
  try {
    if (!Owner) throw NyException("nil owned object " + Class.ClassName());
    s = static_cast<TNyKurimoService*>(Class.Factory()(Owner));
  } catch (...) {
    --gAdding;
    throw;
  }
  --gAdding;
  s->Server_ = GetHandle();
  s->Service_ = Service;
  s->Filter_ = filter;
  const std::string processor = nyTrim(Processor);
  // An empty processor means "Self"; while a script runs, "self" is replaced by that module's Id,
  // so the service keeps naming it after the script ends.
  s->Processor_ = processor.empty() ? "Self" : processor;
  if (AnsiSameText(s->Processor_, "self") && nyCurrentScript()) {
    if (TNyModule* m = Module("self")) s->Processor_ = m->GetId();
  }
  if (append) Services_.push_back(s);
  else Services_.insert(Services_.begin(), s);
  nyTrace("Service " + Service + " added...");
  return s;
}

TNyKurimoService* TNyKurimoServer::AddService(TComponent* Owner, const std::string& Service, const std::string& Filter,
                                              const std::string& Processor) {
  return Add(TNyKurimoService::StaticClassInfo(), Owner, Service, Filter, Processor);
}

TNyKurimoService* TNyKurimoServer::AddLoginService(TComponent* Owner, const std::string& Service,
                                                   const std::string& Filter, const std::string& Processor) {
  TNyKurimoService* s = Add(TNyKurimoLoginService::StaticClassInfo(), Owner, Service, Filter, Processor);
  // The login service added last becomes the gate.
  LoginService_ = s->GetHandle();
  return s;
}

TNyKurimoService* TNyKurimoServer::AddFileService(TComponent* Owner, const std::string& Service,
                                                  const std::string& Filter, const std::string& Processor) {
  return Add(TNyKurimoFileService::StaticClassInfo(), Owner, Service, Filter, Processor);
}

void TNyKurimoServer::RemoveService(TNyKurimoService* S) {
  std::erase(Services_, S);
  // Going, the service may have given up its handle already: the server's
  // note of it goes when it names S or names nothing any more.
  if (TNyKurimoService* login = LoginService(); !login || login == S) LoginService_ = kNilHandle;
}

void TNyKurimoServer::LoadFromDoc(TNyDocument* d) {
  if (!d) return;
  struct Entry {
    std::string Id, Filter, Module, Handler;
  };
  std::vector<Entry> entries;
  {
    // Every entry is read under the cursor scope before any service is added, so freeing modules
    // and adding services cannot disturb the cursor.
    TNyCursorScope services(d, "service");
    for (bool more = d->First(); more && !d->EoF(); more = d->Next())
      entries.push_back({d->Attrs("", "id"), d->Values("filter"), d->Values("module"), d->Values("handler")});
  }
  for (const Entry& e : entries) {
    // A module named like the service gives way; it may be running now, so
    // it is freed later.
    for (TNyModule* m : nyModuleList())
      if (m->GetId() == e.Id) {
        // A module whose Id equals the service's id is freed later, as it may be running now; only
        // the first such module goes.
        DeferFree(m);
        break;
      }
    // The server owns these services, and the processor text is "module.handler", which
    // HandlerModule and Process split at the dot.
    AddService(this, e.Id, e.Filter, e.Module + "." + e.Handler);
  }
}

void TNyKurimoServer::RegisterModuleServices(TNyModule* M) {
  if (!M) return;
  const TNyVariant args[] = {ObjectRef(this)};
  // The module registers its services from On_Service_Register; it runs through ExecuteSafe, as
  // the login log does.
  M->ExecuteSafe("On_Service_Register", TNyVariant::Null(), args);
}

void TNyKurimoServer::RegisterModulesServices(TNyModule* M) {
  if (!M) return;
  std::vector<Handle> modules;
  // Handles are collected first, since registering may create or free components of M while the
  // list is walked.
  for (int i = 0; i < M->ComponentCount(); ++i)
    if (auto* m = dynamic_cast<TNyModule*>(M->Components(i))) modules.push_back(m->GetHandle());
  for (Handle h : modules)
    if (auto* m = ObjectFromHandle<TNyModule>(h)) RegisterModuleServices(m);
}

// Checks a name and a plain password outside the proof exchange: Md5Crypt(salt, Password) must
// equal the stored password. It answers false without a login service, without Ranges, or when
// StoredPassword gives nothing; Ranges is filled by the handler as it goes.
bool TNyKurimoServer::AuthenticateLogin(const std::string& LoginName, const std::string& Password, TStrings* Ranges) {
  auto* login = dynamic_cast<TNyKurimoLoginService*>(LoginService());
  if (!login || !Ranges) return false;
  Ranges->Clear();
  login->GetRanges(LoginName, Ranges);
  std::optional<std::string> stored = login->StoredPassword(Ranges);
  if (!stored) return false;
  const std::string salt = login->GetSalt(LoginName);
  return Md5Crypt(salt, Password) == *stored;
}

// ---- connections on the main thread --------------------------------------------

TNyKurimoConnection* TNyKurimoServer::FindConnection(std::uint64_t Client) const {
  // A linear search over the connections by the listener's client number.
  for (TNyKurimoConnection* c : Connections_)
    if (c->Client_ == Client) return c;
  return nullptr;
}

TNyKurimoConnection* TNyKurimoServer::NewConnection(std::uint64_t Client, const std::string& Address, int Port) {
  // The connection has no owner: the server frees it through Forget and FreeLater.
  auto* c = new TNyKurimoConnection(NyUnownedOwner);
  c->Server_ = GetHandle();
  c->Client_ = Client;
  c->Address_ = Address;
  c->Port_ = Port;
  c->LastInputMs_ = NowMs();
  c->ConnectedMs_ = c->LastInputMs_;
  Connections_.push_back(c);
  // Every new connection counts as one before its login, per address and in all, until LoggedIn or
  // Forget takes it off.
  ++EarlyByAddress_[Address];
  ++EarlyCount_;
  if (LoginService_ == kNilHandle) {
    // No login: the limits of a connection before its login never hold.
    std::lock_guard g(Input_->Lock);
    // Without a login service no connection ever logs in, so its input counts only against the
    // overall cap from the start.
    Input_->Trusted.insert(Client);
  } else if (Listener_) {
    // Before its login the answers its peer has not taken are bounded as
    // its input is.
    Listener_->SetClientMaxUnsent(Client, static_cast<std::size_t>(std::max<std::int64_t>(MaxLoginPacketSize, 1)));
  }
  return c;
}

bool TNyKurimoServer::BeforeLogin(const TNyKurimoConnection* C) const {
  // A connection is early only while a login service exists and it has never logged in; a later
  // failed proof does not make it early again.
  return LoginService_ != kNilHandle && !C->LoggedInOnce_;
}

void TNyKurimoServer::NotEarly(const TNyKurimoConnection* C) {
  const auto it = EarlyByAddress_.find(C->Address_);
  // The entry goes when its count reaches zero, so the table holds only addresses with early
  // connections.
  if (it != EarlyByAddress_.end() && --it->second <= 0) EarlyByAddress_.erase(it);
  --EarlyCount_;
}

void TNyKurimoServer::LoggedIn(TNyKurimoConnection* C) {
  NotEarly(C);
  {
    std::lock_guard g(Input_->Lock);
    // From now on the listener counts this client's bytes in the overall cap only.
    Input_->Trusted.insert(C->Client_);
  }
  if (Listener_) Listener_->SetClientMaxUnsent(C->Client_, 0);
}

void TNyKurimoServer::ReleaseInput(TNyKurimoConnection* C, std::size_t N) {
  // Early bytes lie at the front of the buffer, so they are released first: EarlyBytes_ 30 and N
  // 50 give 30 back to Early, 50 to All, and leave EarlyBytes_ at 0.
  const std::size_t early = std::min(N, C->EarlyBytes_);
  C->EarlyBytes_ -= early;
  Input_->All.fetch_sub(static_cast<std::int64_t>(N));
  Input_->Early.fetch_sub(static_cast<std::int64_t>(early));
}

void TNyKurimoServer::Forget(TNyKurimoConnection* C) {
  // The unserved bytes are given back to the caps and counted towards the next heap trim; swap
  // releases the buffer's storage, not just its contents.
  FreedBytes_ += C->Buffer_.size();
  ReleaseInput(C, C->Buffer_.size());
  std::string().swap(C->Buffer_);
  C->ReadOffset_ = 0;
  // Proofs held or waiting for a check of this connection are dropped without an answer, and its
  // wait count is reset.
  std::erase_if(Held_, [h = C->GetHandle()](const HeldLogin& H) { return H.Connection == h; });
  std::erase_if(Checks_, [h = C->GetHandle()](const HeldCheck& H) { return H.Connection == h; });
  C->WaitingChecks_ = 0;
  if (std::find(Connections_.begin(), Connections_.end(), C) != Connections_.end()) {
    // NotEarly runs only while the connection is still in the list, so a second Forget does not
    // lower the early counts again.
    if (!C->LoggedInOnce_) NotEarly(C);
    std::erase(Connections_, C);
  }
  // What its peer had not taken goes with it.
  std::size_t unsent = C->LastUnsent_;
  // The larger of the last seen backlog and the current one counts as freed.
  if (Listener_) unsent = std::max(unsent, Listener_->BacklogOf(C->Client_).Unsent);
  FreedBytes_ += unsent;
  std::erase_if(LocalSinks_, [C](const auto& p) { return p.first == C->Client_; });
  {
    std::lock_guard g(Input_->Lock);
    Input_->Trusted.erase(C->Client_);
  }
  // A cleared server handle makes the destructor skip Forget and makes later checks of C->Server()
  // == this fail.
  C->Server_ = kNilHandle;
  ++GoneSinceTrim_;
}

void TNyKurimoServer::FreeLater(TNyKurimoConnection* C) {
  // Not through the deferred-free list, which frees one object a pass: a
  // burst of connections that go would outrun it.
  if (EventLoop* loop = MainEventLoop()) {
    // Each connection gets its own post by handle, so one already freed by then is skipped.
    loop->post([h = C->GetHandle()] {
      if (auto* c = ObjectFromHandle<TNyKurimoConnection>(h)) TObject::Free(c);
    });
    return;
  }
  DeferFree(C);
}

void TNyKurimoServer::ReturnMemory(std::int64_t Now) {
  // Many connections gone, at most once a second: the pages they held are
  // free, but the heap would keep them.
  if ((GoneSinceTrim_ < 1000 && FreedBytes_ < kFreedBytesTrim) || Now - TrimmedMs_ < 1000) return;
  GoneSinceTrim_ = 0;
  FreedBytes_ = 0;
  TrimmedMs_ = Now;
  ReturnFreeHeapPages();
}

void TNyKurimoServer::ClientConnected(std::uint64_t Client, const std::string& Address, int Port) {
  // A second connect event for a known client number is ignored.
  if (FindConnection(Client)) {
    nyTrace("Connection on existing connection");
    return;
  }
  TNyKurimoConnection* c = NewConnection(Client, Address, Port);
  nyTrace("Connecting " + c->Peer());
  // Runs after NewConnection counted the new one, so the limits below see it included.
  MakeRoomBeforeLogin(c);
}

void TNyKurimoServer::MakeRoomBeforeLogin(TNyKurimoConnection* C) {
  if (LoginService_ == kNilHandle) return;
  // The new one is taken: held connections that never log in keep no one
  // out for long, from its own address nor from any.
  const auto from = EarlyByAddress_.find(C->Address_);
  const int fromAddress = from == EarlyByAddress_.end() ? 0 : from->second;
  // With MaxUnauthenticatedPerAddress 4, the fifth early connection from one address closes the
  // first to go of the other four; the new one is never chosen.
  if (MaxUnauthenticatedPerAddress > 0 && fromAddress > MaxUnauthenticatedPerAddress) {
    if (TNyKurimoConnection* old = FirstToGo(&C->Address_, 0, C)) {
      nyTrace("Too many connections from " + C->Address_ + " before their login: closing " + old->Peer() +
              ", the first to go");
      Disconnect(old);
    }
  }
  // The same rule over all addresses with MaxUnauthenticated; both rules may close one connection
  // each for the same arrival.
  if (MaxUnauthenticated > 0 && EarlyCount_ > MaxUnauthenticated) {
    if (TNyKurimoConnection* old = FirstToGo(nullptr, 0, C)) {
      nyTrace("Too many connections before their login: closing " + old->Peer() + ", the first to go");
      Disconnect(old);
    }
  }
}

TNyKurimoConnection* TNyKurimoServer::FirstToGo(const std::string* Address, std::int64_t MinAgeMs,
                                                const TNyKurimoConnection* Except) const {
  const std::int64_t now = NowMs();
  TNyKurimoConnection* first = nullptr;
  int firstClass = 0, firstHeld = 0;
  // The connections are in the order they came. Those silent past their
  // first hello's time go first, then those that have spoken, and one still
  // within its first hello's time only when no other may; of each, the
  // oldest of the address holding the most.
  for (TNyKurimoConnection* c : Connections_) {
    if (c->LoggedInOnce_ || c == Except || (Address && c->Address_ != *Address) || now - c->ConnectedMs_ < MinAgeMs)
      continue;
    // Class 2: silent for FirstHelloMs or more; class 1: has sent a well-formed job; class 0:
    // silent and younger. The highest class goes first.
    const int cls = c->Spoke_ ? 1 : now - c->ConnectedMs_ >= FirstHelloMs ? 2 : 0;
    int held = 0;
    // Only when all addresses compete does the address's early count break ties; the strict
    // comparisons leave the earliest connection in the list, the oldest, among equals.
    if (!Address) {
      const auto it = EarlyByAddress_.find(c->Address_);
      held = it == EarlyByAddress_.end() ? 0 : it->second;
    }
    if (!first || cls > firstClass || (cls == firstClass && held > firstHeld)) {
      first = c;
      firstClass = cls;
      firstHeld = held;
    }
  }
  return first;
}

void TNyKurimoServer::DescriptorsShort() {
  if (LoginService_ == kNilHandle) return;
  // One goes per refused accept, and accepting goes on at once: a backlog of
  // clients that reconnect as soon as they are closed passes at the pace the
  // grace allows, not one per pause.
  TNyKurimoConnection* c = FirstToGo(nullptr, ShortageGraceMs, nullptr);
  if (!c) return;
  nyTrace("No descriptor for a new client: closing " + c->Peer() + ", the first to go of those not logged in");
  Disconnect(c);
  // Accepting resumes at once after one close, so the next refused accept closes the next one.
  if (Listener_) Listener_->ResumeAccept();
}

void TNyKurimoServer::ClientData(std::uint64_t Client, std::string Bytes, bool Early) {
  TNyKurimoConnection* c = FindConnection(Client);
  if (!c) {
    // The counts taken on the listener's thread are given back, since no buffer took the bytes.
    Input_->All.fetch_sub(static_cast<std::int64_t>(Bytes.size()));
    if (Early) Input_->Early.fetch_sub(static_cast<std::int64_t>(Bytes.size()));
    nyTrace("Packet on unknown connection");
    if (Listener_) Listener_->Close(Client, true);
    return;
  }
  Take(c, std::move(Bytes), Early);
}

void TNyKurimoServer::ClientDrained(std::uint64_t Client) {
  if (TNyKurimoConnection* c = FindConnection(Client)) {
    // The peer took the held answers: this counts as activity, and Serve reads what was held back
    // while the output waited.
    c->LastInputMs_ = NowMs();
    Serve(c);
  }
}

void TNyKurimoServer::CloseStalledOutput(std::int64_t Now) {
  if (!Listener_) return;
  std::vector<Handle> stalled;
  for (TNyKurimoConnection* c : Connections_) {
    const TcpListener::Backlog b = Listener_->BacklogOf(c->Client_);
    // LastUnsent_ keeps the backlog for Forget, which adds it to the freed bytes.
    c->LastUnsent_ = b.Unsent;
    // OutputMovedMs_ restarts whenever the output is not held or the peer took more bytes, so only
    // an unchanged held backlog ages.
    if (!b.Held || b.Taken != c->OutputTaken_) {
      c->OutputTaken_ = b.Taken;
      c->OutputMovedMs_ = Now;
    }
    if (!b.Held) continue;
    // Not read by the server's choice: its silence is not idleness.
    c->LastInputMs_ = Now;
    // With PendingOutputCloseMs 30000 a backlog held and untaken for over 30 s closes the
    // connection, and the trace says "30 s"; handles are collected first because Disconnect
    // changes Connections_.
    if (PendingOutputCloseMs > 0 && Now - c->OutputMovedMs_ > PendingOutputCloseMs) stalled.push_back(c->GetHandle());
  }
  for (Handle h : stalled)
    if (auto* c = ObjectFromHandle<TNyKurimoConnection>(h); c && c->Server() == this) {
      nyTrace("Connection " + c->Peer() + " closed: its peer took none of " + std::to_string(c->PendingOutput()) +
              " bytes of answers for " + std::to_string(PendingOutputCloseMs / 1000) + " s");
      Disconnect(c);
    }
}

void TNyKurimoServer::ClientClosed(std::uint64_t Client, const std::string& Error) {
  TNyKurimoConnection* c = FindConnection(Client);
  if (!c) {
    nyTrace("Diconnecting unknown connection");
    return;
  }
  if (!Error.empty()) nyTrace("Exception on " + c->Peer() + " - " + Error);
  nyTrace("Disconnecting " + c->Peer());
  // The listener has already closed the socket, so the connection is only forgotten and freed, not
  // closed again.
  Forget(c);
  FreeLater(c);
}

void TNyKurimoServer::Write(TNyKurimoConnection* C, std::string Bytes) {
  // Nothing is sent for empty bytes.
  if (Bytes.empty()) return;
  for (auto& [client, sink] : LocalSinks_)
    if (client == C->Client_) {
      // The sink is copied before the call: if it leads to Forget, LocalSinks_ loses its entry
      // while this copy is still running.
      auto keep = sink;
      keep(std::move(Bytes));
      return;
    }
  if (Listener_) Listener_->Send(C->Client_, std::move(Bytes));
}

void TNyKurimoServer::Disconnect(TNyKurimoConnection* C) {
  // Ignores a connection of another server and one already forgotten.
  if (!C || C->Server() != this) return;
  const std::uint64_t client = C->Client_;
  // Whether the client is local is found before Forget removes its sink; a local one has no socket
  // for the listener to close.
  const bool local = std::any_of(LocalSinks_.begin(), LocalSinks_.end(), [&](const auto& p) { return p.first == client; });
  nyTrace("Disconnecting " + C->Peer());
  Forget(C);
  if (!local && Listener_) Listener_->Close(client, true);
  FreeLater(C);
}

TNyKurimoConnection* TNyKurimoServer::OpenLocalConnection(const std::string& Address, int Port,
                                                          std::function<void(std::string Bytes)> Sink) {
  // Local clients count down from the top, apart from the listener's.
  const std::uint64_t client = ~std::uint64_t{0} - LocalClients_++;
  TNyKurimoConnection* c = NewConnection(client, Address, Port);
  LocalSinks_.emplace_back(client, std::move(Sink));
  // The timer starts here too, since a server fed only locally may never listen.
  StartTimer();
  MakeRoomBeforeLogin(c);
  return c;
}

bool TNyKurimoServer::Feed(TNyKurimoConnection* C, std::string Bytes) {
  if (!C || C->Server() != this) return false;
  const auto n = static_cast<std::int64_t>(Bytes.size());
  // Local input is early by the connection's own login state rather than by the Trusted set the
  // listener uses.
  const bool early = BeforeLogin(C);
  if (!AdmitInput(*Input_, n, early, MaxBufferedInput)) {
    nyTrace(kInputOverLimit + C->Peer());
    Disconnect(C);
    return false;
  }
  // Answers false when the connection went while its bytes were served.
  return Take(C, std::move(Bytes), early);
}

bool TNyKurimoServer::Take(TNyKurimoConnection* C, std::string Bytes, bool Early) {
  C->LastInputMs_ = NowMs();
  // The bytes before the login come first in the buffer: they go first.
  if (Early) C->EarlyBytes_ += Bytes.size();
  // An empty buffer takes the new string whole, without a copy.
  if (C->Buffer_.empty()) C->Buffer_ = std::move(Bytes);
  else C->Buffer_ += Bytes;
  return Serve(C);
}

std::int64_t TNyKurimoServer::BufferedInput() const { return Input_->All.load(); }
std::int64_t TNyKurimoServer::BufferedEarlyInput() const { return Input_->Early.load(); }


std::int64_t TNyKurimoServer::PacketLimit(const TNyKurimoConnection* C) const {
  // Follows Authentized_, not LoggedInOnce_: after a failed re-login the smaller login limit
  // applies again.
  if (LoginService_ != kNilHandle && !C->Authentized_) return std::min(MaxLoginPacketSize, MaxPacketSize);
  return MaxPacketSize;
}

void TNyKurimoServer::DropServed(TNyKurimoConnection* C) {
  ReleaseInput(C, C->ReadOffset_);
  C->Buffer_.erase(0, C->ReadOffset_);
  C->ReadOffset_ = 0;
  // A buffer that held a large packet does not keep its room.
  if (C->Buffer_.capacity() > (std::size_t{1} << 20) && C->Buffer_.size() < C->Buffer_.capacity() / 4)
    C->Buffer_.shrink_to_fit();
}

bool TNyKurimoServer::Serve(TNyKurimoConnection* C) {
  const Handle self = GetHandle();
  const Handle ch = C->GetHandle();
  // As the client reads: the served bytes go once per pass, and a pass
  // started inside a service (a nested wait) goes on where this one stands.
  for (;;) {
    // Read each pass, because a login during the previous job changes the limit.
    const std::int64_t limit = PacketLimit(C);
    // Until more comes (or, while a proof of C waits for its check, until it
    // has been checked), a header announcing no more than the limit, waiting
    // for its payload, is all the buffer may hold.
    auto keep = [&] {
      // Served bytes are dropped only when a pass stops, so a nested Serve inside a service
      // continues from ReadOffset_ instead of losing its place.
      DropServed(C);
      // Between passes the buffer may hold one pending packet: limit bytes plus the 52-byte binary
      // header; anything more closes the connection.
      if (C->Buffer_.size() > static_cast<std::uint64_t>(limit) + kBinaryPacketHeaderSize) {
        nyTrace("Receive buffer of " + C->Peer() + " over the limit");
        Disconnect(C);
        return false;
      }
      return true;
    };
    // A proof waits for its check, or its peer has not taken its answers:
    // nothing more is served until then.
    if (C->WaitingChecks_ > 0 || (Listener_ && Listener_->BacklogOf(C->Client_).Held)) return keep();
    PacketHeader h;
    std::string_view view;
    std::size_t used = 0;
    const PacketCut cut =
        ReadPacket(std::string_view(C->Buffer_).substr(C->ReadOffset_), limit, h, view, used);
    // ReadOffset_ advances by what ReadPacket consumed for each outcome, before any outcome is
    // acted on.
    C->ReadOffset_ += used;
    if (cut == PacketCut::NeedMore) return keep();
    if (cut == PacketCut::Resynced) {
      nyTrace("Bad packet header from " + C->Peer());
      Disconnect(C);
      return false;
    }
    if (cut == PacketCut::Oversized) {
      nyTrace("Packet of " + std::to_string(h.PayloadLength) + " bytes from " + C->Peer() + " refused: the limit is " +
              std::to_string(limit) + " bytes");
      Disconnect(C);
      return false;
    }
    if (h.Flags & pfKeepAlive) {
      // A keep-alive is answered so that the client sees traffic; asked for
      // the clock, the answer carries it.
      if (h.Flags & pfClockSync) {
        PacketHeader r;
        r.Flags = pfKeepAlive | pfClockSync;
        r.TimeStamp = KurimoUnixMs();
        Write(C, EncodePacketHeader(r));
      } else {
        C->SendNullPacket();
      }
      continue;
    }
    // Empty payloads and acknowledgements carry no job and are skipped.
    if (h.PayloadLength == 0 || (h.Flags & pfAck)) continue;
    // Replies carry a 32-bit Id, so a larger one cannot be answered and closes the connection.
    if (h.Id > 0xFFFFFFFFu) {
      nyTrace("Packet with a bad Id from " + C->Peer());
      Disconnect(C);
      return false;
    }
    std::string payload(view);
    if (h.Compression == 1) {
      try {
        // Inflating stops at the same limit as the packet, so a small payload cannot grow past it.
        payload = DecompressString(payload, static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));
      } catch (const std::exception& e) {
        nyTrace("Packet from " + C->Peer() + " cannot be inflated: " + ExceptionMessage(e));
        Disconnect(C);
        return false;
      }
    }
    ServeJob(C, static_cast<std::uint32_t>(h.Id), payload);
    // The job ran script code that may have freed the server or the connection, so both are looked
    // up again before the loop goes on.
    if (!ObjectFromHandle<TNyKurimoServer>(self)) return false;
    C = ObjectFromHandle<TNyKurimoConnection>(ch);
    if (!C || C->Server() != this) return false;
  }
}

void TNyKurimoServer::ServeJob(TNyKurimoConnection* C, std::uint32_t Id, const std::string& Payload) {
  OwnedDoc job;
  std::string requested;
  try {
    // A payload that is not well-formed XML gets an error packet and is not dispatched.
    job->SetXmlString(Payload);
    requested = job->Attrs("/job", "_select");
  } catch (const std::exception& e) {
    C->SendPacket(Id, 1, "Invalid job:" + std::string(kCrLf) + ExceptionMessage(e), pfError | pfLast);
    return;
  }
  const bool flag = job->Attrs("/job", "_binary") == "1";
  // Only a well-formed job marks the connection as having spoken, which moves it to class 1 in
  // FirstToGo.
  C->Spoke_ = true;
  Dispatch(C, Id, flag, requested, job.D);
}

void TNyKurimoServer::Dispatch(TNyKurimoConnection* C, std::uint32_t Id, bool Flag, const std::string& Requested,
                               TNyDocument* Job) {
  const Handle self = GetHandle();
  const Handle ch = C->GetHandle();
  // Refreshes C by handle and answers whether the server and the connection are still there and
  // still joined.
  auto alive = [&] {
    C = ObjectFromHandle<TNyKurimoConnection>(ch);
    return ObjectFromHandle<TNyKurimoServer>(self) && C && C->Server() == this;
  };
  // Any exception from a service becomes its error packet, sent only when the connection still
  // exists, and the job counts as taken.
  auto guarded = [&](TNyKurimoService* S) {
    try {
      return S->Process(C, Id, Flag, Requested, S->Service(), Job);
    } catch (const std::exception& e) {
      if (alive())
        C->SendPacket(Id, 1, "Service " + Requested + " error:" + kCrLf + ExceptionMessage(e), pfError | pfLast);
      return true;
    }
  };
  // The login service is the gate whatever the order of the services: a
  // login job goes to it alone, every other job passes it first.
  if (TNyKurimoService* login = LoginService()) {
    const bool isLogin = AnsiSameText(Requested, "login");
    // Passed_ tells a released proof which stages it has passed: 0 for a fresh one, 1 after
    // HoldLogin released it, 2 after HoldCheck did; a stage returns early when it holds or answers
    // the proof.
    if (isLogin && !JobValue(Job, "token").empty()) {
      // A proof waits for its address's delay, then for its check's turn.
      if (Passed_ < 1 && HoldLogin(C, Id, Job)) return;
      if (Passed_ < 2 && HoldCheck(C, Id, Job)) return;
    }
    // The gate answering true took the job; a login job stops here whatever the answer.
    if (guarded(login) || isLogin) return;
    if (!alive()) return;
  }
  // The other services are snapshotted by handle, so services freed or added by a handler do not
  // disturb the loop.
  std::vector<Handle> services;
  for (TNyKurimoService* s : Services_)
    if (s->GetHandle() != LoginService_) services.push_back(s->GetHandle());
  for (Handle sh : services) {
    auto* s = ObjectFromHandle<TNyKurimoService>(sh);
    if (!s || !s->Matches(Requested)) continue;
    if (guarded(s)) return;
    if (!alive()) return;
  }
  // A job no service takes gets no answer.
  nyTrace("No service took the job " + Requested);
}

// ---- the server's timer: idle connections and held proofs ----------------------

namespace {
constexpr std::int64_t kServerTickMs = 250;
// Counted per address-and-name key in HoldLogin: a proof arriving with eight already queued for
// its key closes the connection.
constexpr std::size_t kHeldPerAddress = 8;
// HoldCheck counts the waiting checks of one name from addresses not yet known against it.
constexpr std::size_t kHeldPerName = 16;
// Throttles, wrong addresses and suspect names are forgotten after ten minutes.
constexpr std::int64_t kForgetFailuresMs = 10 * 60 * 1000;
// Each table is bounded; MakeRoom evicts its oldest entry when a new key would pass the bound.
constexpr std::size_t kThrottledAddresses = 4096;
constexpr std::size_t kSuspectNames = 4096;
constexpr std::size_t kKnownAddresses = 4096;
constexpr std::size_t kPressedAddresses = 4096;
constexpr std::size_t kTurnAddresses = 4096;
// The longest a proof waits (for its delay and its check) before it is
// answered: below the 20 s a client waits for the answer, so that it is
// told "not checked" rather than left to its time-out.
constexpr std::int64_t kProofWaitMs = 15000;
// How long an address's proofs answered "not checked" put its next ones later.
constexpr std::int64_t kPressedMs = 60000;

// Makes room for one more entry in a table bounded to Max entries: the one
// with the least value goes (the oldest).
template <class Map, class Value>
void MakeRoom(Map& M, const typename Map::key_type& Key, std::size_t Max, Value&& Of) {
  // An existing key never evicts; the search for the least value scans the whole table.
  if (M.size() < Max || M.count(Key)) return;
  M.erase(std::min_element(M.begin(), M.end(), [&](const auto& A, const auto& B) { return Of(A) < Of(B); }));
}

// The key of a login name in the rule of suspect names: the script may look
// names up without regard to case or outer blanks.
std::string NameKey(const std::string& LoginName) { return AnsiLowerCase(nyTrim(LoginName)); }
// The delay of wrong proofs counts for a name at an address: another name
// at that address (a shared one) is not slowed.
std::string PairKey(const std::string& Address, const std::string& LoginName) {
  return Address + '\n' + NameKey(LoginName);
}
}  // namespace

void TNyKurimoServer::StartTimer() {
  EventLoop* loop = MainEventLoop();
  // Starts once, and never without a main loop; the loop is remembered for StopTimer.
  if (Timer_ || !loop) return;
  TimerLoop_ = loop;
  Timer_ = loop->addTimer(kServerTickMs, [h = GetHandle()] {
    if (auto* s = ObjectFromHandle<TNyKurimoServer>(h)) s->Tick();
  });
}

void TNyKurimoServer::StopTimer() {
  // A loop that is gone has left MainEventLoop, and its timers went with it.
  if (Timer_ && TimerLoop_ && TimerLoop_ == MainEventLoop()) TimerLoop_->removeTimer(Timer_);
  Timer_ = 0;
  TimerLoop_ = nullptr;
}

bool TNyKurimoServer::HoldLogin(TNyKurimoConnection* C, std::uint32_t Id, TNyDocument* Job) {
  // Answering false lets the proof go on to its check.
  if (!Timer_) return false;  // nothing would release it: checked at once
  const std::int64_t now = NowMs();
  std::string key = PairKey(C->Address_, C->LoginName_);
  const auto t = Throttles_.find(key);
  const bool waiting = t != Throttles_.end() && now < t->second.NotBefore;
  const std::size_t queued = static_cast<std::size_t>(
      std::count_if(Held_.begin(), Held_.end(), [&](const HeldLogin& H) { return H.Key == key; }));
  // A proof is held when its pair's delay is running or an earlier proof of the pair is already
  // queued, so proofs of one pair keep their order.
  if (!waiting && queued == 0) return false;
  if (queued >= kHeldPerAddress) {
    nyTrace("Too many login attempts from " + C->Peer());
    Disconnect(C);
    return true;
  }
  // A delay still longer than 15000 ms cannot end within the client's wait, so the proof is
  // answered "not checked" now.
  if (waiting && t->second.NotBefore - now > kProofWaitMs) {
    // Its delay alone outlasts the client's wait: it is told so now, and
    // the next try after the delay is checked.
    nyTrace("Login attempt from " + C->Peer() + " refused: wrong proofs for its name wait longer");
    NotChecked(C, Id);
    return true;
  }
  if (!RoomToWait(C->Address_)) {
    // Others fill the queue: this one proof is refused unchecked, and its
    // connection stays for the next try.
    nyTrace("Login attempt from " + C->Peer() + " refused: too many attempts are waiting");
    NotChecked(C, Id);
    return true;
  }
  // The job is kept as XML text because its document is freed when Dispatch returns; DispatchHeld
  // parses it again.
  Held_.push_back({C->GetHandle(), Id, Job->XmlString(), C->Address_, std::move(key), now});
  return true;
}

void TNyKurimoServer::RefuseProof(TNyKurimoConnection* C, std::uint32_t Id, const char* Why) {
  // Clearing the challenge and the token makes the client start again with a hello.
  C->SetChallenge(std::string());
  C->SetToken(std::string());
  C->SetAuthentized(false);
  OwnedDoc reply;
  reply->SetXmlString(kLoginReply);
  reply->SetValues("/bimbo/error", Why ? Why : kLoginNotChecked);
  C->SendPacket(Id, 1, reply->XmlString(), 0);
}

int TNyKurimoServer::Standing(const std::string& Address) const {
  // 0 for an address that has logged in, 2 for one that sent a wrong proof and has not, 1 for any
  // other; Known_ is tested first, so a success outranks failures.
  if (Known_.count(Address)) return 0;
  return WrongFrom_.count(Address) ? 2 : 1;
}

TNyKurimoServer::CheckOrder TNyKurimoServer::OrderOf(const std::string& Address, std::int64_t Now) const {
  const auto turn = Turns_.find(Address);
  // The standing, then the address's last turn (0 when never checked), then its recent "not
  // checked" count.
  return {Standing(Address), turn == Turns_.end() ? 0 : turn->second, Pressed(Address, Now)};
}

void TNyKurimoServer::Checking(const std::string& Address) {
  MakeRoom(Turns_, Address, kTurnAddresses, [](const auto& E) { return E.second; });
  // Each admitted check stamps its address with a rising count, so addresses checked long ago or
  // never come first.
  Turns_[Address] = ++TurnCount_;
}

bool TNyKurimoServer::RoomToWait(const std::string& Address) {
  // Below MaxHeldLogins, counting held and waiting proofs together, there is room.
  if (Held_.size() + Checks_.size() < MaxHeldLogins) return true;
  // Full: the address holding the most of them (of a standing no better
  // than this one's) gives up its latest, when it holds more than this one.
  std::unordered_map<std::string, std::size_t> held;
  for (const HeldLogin& h : Held_) ++held[h.Address];
  for (const HeldCheck& h : Checks_) ++held[h.Address];
  const int standing = Standing(Address);
  const std::string* most = nullptr;
  std::size_t mostCount = 0;
  int mostStanding = 0;
  // Of the addresses as far in their standing, the one that came first.
  auto weigh = [&](const std::string& A) {
    const int s = Standing(A);
    const std::size_t n = held[A];
    if (s < standing) return;
    // Only addresses of a standing no better than this one's can give up a proof; the worst
    // standing wins, and within it the address holding the most.
    if (!most || s > mostStanding || (s == mostStanding && n > mostCount)) {
      most = &A;
      mostCount = n;
      mostStanding = s;
    }
  };
  for (const HeldLogin& h : Held_) weigh(h.Address);
  for (const HeldCheck& h : Checks_) weigh(h.Address);
  if (!most) return false;
  const auto mine = held.find(Address);
  const std::size_t own = mine == held.end() ? 0 : mine->second;
  // At equal standing the other must hold at least two more: mine holding 2 and the most holding 3
  // means no room, 4 means one of its proofs goes.
  if (mostStanding == standing && mostCount <= own + 1) return false;
  // Copied, because erasing the entry it points into would leave the pointer dangling.
  const std::string victim = *most;
  // The victim's latest waiting check goes first; only when it has none does its latest held proof
  // go.
  for (auto i = Checks_.rbegin(); i != Checks_.rend(); ++i)
    if (i->Address == victim) {
      HeldCheck h = std::move(*i);
      Checks_.erase(std::next(i).base());
      AnswerHeldCheck(std::move(h));
      return true;
    }
  for (auto i = Held_.rbegin(); i != Held_.rend(); ++i)
    if (i->Address == victim) {
      HeldLogin h = std::move(*i);
      Held_.erase(std::next(i).base());
      if (auto* c = ObjectFromHandle<TNyKurimoConnection>(h.Connection); c && c->Server() == this) {
        nyTrace("Login attempt from " + c->Peer() + " refused: too many attempts are waiting");
        NotChecked(c, h.Id);
      }
      return true;
    }
  return false;
}

bool TNyKurimoServer::Suspect(const std::string& NameKey, std::int64_t Now) const {
  const auto it = Suspects_.find(NameKey);
  // A name is suspect for ten minutes after a wrong proof.
  return it != Suspects_.end() && Now - it->second <= kForgetFailuresMs;
}

bool TNyKurimoServer::AdmitCheck(bool Suspect, std::int64_t Now) {
  // A zero or negative rate admits every check.
  if (MaxProofChecksPerSecond <= 0) return true;
  // Drops the checks of the window older than 1000 ms, with their suspect count.
  while (!Checked_.empty() && Now - Checked_.front().first >= 1000) {
    SuspectChecked_ -= Checked_.front().second;
    Checked_.pop_front();
  }
  // The suspect names take at most half of the second's checks: the other
  // half is always there for the others.
  const std::int64_t all = MaxProofChecksPerSecond;
  // With 10 a second, the window takes 10 checks, of which suspect names take at most 5; with 1,
  // the floor of 1 lets a suspect name take the whole second.
  const std::int64_t suspect = std::max<std::int64_t>(all / 2, 1);
  if (static_cast<std::int64_t>(Checked_.size()) >= all || (Suspect && SuspectChecked_ >= suspect)) return false;
  Checked_.emplace_back(Now, Suspect);
  SuspectChecked_ += Suspect;
  return true;
}

bool TNyKurimoServer::HoldCheck(TNyKurimoConnection* C, std::uint32_t Id, TNyDocument* Job) {
  if (!Timer_) return false;  // nothing would release it: checked at once
  const std::int64_t now = NowMs();
  std::string key = NameKey(C->LoginName_);
  const bool suspect = Suspect(key, now);
  const CheckOrder order = OrderOf(C->Address_, now);
  // None passes one that waits before it in the order of its kind.
  const bool behind = std::any_of(Checks_.begin(), Checks_.end(), [&](const HeldCheck& H) {
    return H.Suspect == suspect && OrderOf(H.Address, now) <= order;
  });
  if (!behind && AdmitCheck(suspect, now)) {
    Checking(C->Address_);
    return false;
  }
  // Guesses at one name hold no more than their share of the room; a user
  // of that name who has logged in from its address before still waits.
  const auto sameName = std::count_if(Checks_.begin(), Checks_.end(), [&](const HeldCheck& H) {
    // Only checks from addresses that are not known count towards the sixteen of one name, and the
    // limit applies only to a proof from such an address.
    return H.Name == key && Standing(H.Address) != 0;
  });
  if ((order.Standing != 0 && static_cast<std::size_t>(sameName) >= kHeldPerName) || !RoomToWait(C->Address_)) {
    nyTrace("Login attempt from " + C->Peer() + " refused: too many attempts are waiting");
    NotChecked(C, Id);
    return true;
  }
  if (Checks_.empty())
    nyTrace("Login proofs wait for their check: over " + std::to_string(MaxProofChecksPerSecond) +
            " a second, or for a name with wrong proofs lately");
  Checks_.push_back({C->GetHandle(), Id, Job->XmlString(), std::move(key), C->Address_, suspect,
                     Arrived_ > 0 ? Arrived_ : now});
  // Stops Serve on this connection until the check is made or answered.
  ++C->WaitingChecks_;
  TrimChecks(suspect);
  return true;
}

void TNyKurimoServer::AnswerHeldCheck(HeldCheck H) {
  // A connection that went has nothing to answer or to count down.
  auto* c = ObjectFromHandle<TNyKurimoConnection>(H.Connection);
  if (!c || c->Server() != this) return;
  --c->WaitingChecks_;
  nyTrace("Login attempt from " + c->Peer() + " refused: too many attempts are waiting");
  NotChecked(c, H.Id);
  // What it sent meanwhile is read, after the current call.
  if (c->WaitingChecks_ == 0)
    if (EventLoop* loop = MainEventLoop())
      loop->post([self = GetHandle(), ch = H.Connection] {
        auto* s = ObjectFromHandle<TNyKurimoServer>(self);
        auto* c = ObjectFromHandle<TNyKurimoConnection>(ch);
        if (s && c && c->Server() == s && c->WaitingChecks_ == 0) s->Serve(c);
      });
}

void TNyKurimoServer::TrimChecks(bool Suspect) {
  const std::int64_t now = NowMs();
  const std::int64_t pace =
      Suspect ? std::max<std::int64_t>(MaxProofChecksPerSecond / 2, 1) : MaxProofChecksPerSecond;
  // The waiting list keeps what the pace checks in 15 s: 10 a second keeps 150 ordinary checks and
  // 75 suspect ones.
  const auto most = static_cast<std::ptrdiff_t>(pace * kProofWaitMs / 1000);
  while (std::count_if(Checks_.begin(), Checks_.end(), [&](const HeldCheck& H) { return H.Suspect == Suspect; }) >
         most) {
    // The last in the order: the latest of those that come last.
    auto last = Checks_.end();
    CheckOrder lastOrder{};
    for (auto i = Checks_.begin(); i != Checks_.end(); ++i) {
      if (i->Suspect != Suspect) continue;
      const CheckOrder o = OrderOf(i->Address, now);
      // The >= picks the latest entry among equal orders, so the newest of the last in the order
      // goes.
      if (last == Checks_.end() || o >= lastOrder) {
        last = i;
        lastOrder = o;
      }
    }
    HeldCheck h = std::move(*last);
    Checks_.erase(last);
    AnswerHeldCheck(std::move(h));
  }
}

int TNyKurimoServer::Pressed(const std::string& Address, std::int64_t Now) const {
  const auto it = Pressed_.find(Address);
  // The count of "not checked" answers to the address, while the last was under 60 s ago; 0
  // otherwise.
  return it != Pressed_.end() && Now - it->second.second < kPressedMs ? it->second.first : 0;
}

void TNyKurimoServer::NotChecked(TNyKurimoConnection* C, std::uint32_t Id) {
  const std::int64_t now = NowMs();
  const int pressed = Pressed(C->Address_, now);
  MakeRoom(Pressed_, C->Address_, kPressedAddresses, [](const auto& E) { return E.second.second; });
  // Each refusal raises the count, up to 2^20, and restarts its 60 s, which places the address's
  // next proofs later in the order.
  Pressed_[C->Address_] = {std::min(pressed + 1, 1 << 20), now};
  RefuseProof(C, Id);
}

void TNyKurimoServer::DispatchHeld(TNyKurimoConnection* C, std::uint32_t Id, const std::string& Job, int Stage,
                                   std::int64_t Arrived) {
  OwnedDoc job;
  // The held XML text becomes a document again for this dispatch only.
  job->SetXmlString(Job);
  const int outer = Passed_;
  const std::int64_t outerArrived = Arrived_;
  // Passed_ and Arrived_ are set for the nested Dispatch so it skips the stages already passed,
  // and are restored on every exit so an outer dispatch keeps its own.
  Passed_ = Stage;
  Arrived_ = Arrived;
  try {
    Dispatch(C, Id, false, "login", job.D);
  } catch (...) {
    Passed_ = outer;
    Arrived_ = outerArrived;
    throw;
  }
  Passed_ = outer;
  Arrived_ = outerArrived;
}

void TNyKurimoServer::ReleaseChecks(std::int64_t Now) {
  const Handle self = GetHandle();
  // The other names first, then the suspect ones; each by the standing of
  // its address, then the address whose turn is longest ago, then in order
  // of arrival.
  for (const bool suspect : {false, true})
    for (;;) {
      auto it = Checks_.end();
      CheckOrder best{};
      for (auto i = Checks_.begin(); i != Checks_.end(); ++i) {
        if (i->Suspect != suspect) continue;
        const CheckOrder o = OrderOf(i->Address, Now);
        // Picks the smallest order among waiting checks of this kind; the strict comparison keeps
        // the earliest arrival among equals.
        if (it == Checks_.end() || o < best) {
          it = i;
          best = o;
        }
      }
      if (it == Checks_.end()) break;
      auto* c = ObjectFromHandle<TNyKurimoConnection>(it->Connection);
      // An entry of a connection that went is dropped without using up a check.
      if (!c || c->Server() != this) {
        Checks_.erase(it);
        continue;
      }
      // When the second's checks run out, this kind waits for the next tick.
      if (!AdmitCheck(suspect, Now)) break;
      const HeldCheck h = std::move(*it);
      Checks_.erase(it);
      --c->WaitingChecks_;
      Checking(h.Address);
      const Handle ch = h.Connection;
      // Released at stage 2: Dispatch skips both holds and runs the login service on the proof.
      DispatchHeld(c, h.Id, h.Job, 2, h.Arrived);
      if (!ObjectFromHandle<TNyKurimoServer>(self)) return;
      // What came meanwhile is read now.
      c = ObjectFromHandle<TNyKurimoConnection>(ch);
      // Bytes that arrived while the proof waited are read now, provided no other proof of the
      // connection still waits.
      if (c && c->Server() == this && c->WaitingChecks_ == 0) {
        Serve(c);
        if (!ObjectFromHandle<TNyKurimoServer>(self)) return;
      }
    }
}

// Takes out of Waiting the proofs that came kProofWaitMs or more before Now.
template <class Held>
static std::vector<Held> TakeWaitedTooLong(std::deque<Held>& Waiting, std::int64_t Now) {
  // Moves the old entries out first, so answering them cannot touch a container being walked.
  std::vector<Held> taken;
  for (auto i = Waiting.begin(); i != Waiting.end();)
    if (Now - i->Arrived >= kProofWaitMs) {
      taken.push_back(std::move(*i));
      i = Waiting.erase(i);
    } else {
      ++i;
    }
  return taken;
}

void TNyKurimoServer::ExpireHeld(std::int64_t Now) {
  // No proof waits past the client's patience, whatever holds it.
  std::vector<HeldCheck> checks = TakeWaitedTooLong(Checks_, Now);
  std::vector<HeldLogin> logins = TakeWaitedTooLong(Held_, Now);
  // Waiting checks are answered through AnswerHeldCheck, which also lowers the connection's wait
  // count and resumes serving.
  for (HeldCheck& h : checks) AnswerHeldCheck(std::move(h));
  for (HeldLogin& h : logins)
    if (auto* c = ObjectFromHandle<TNyKurimoConnection>(h.Connection); c && c->Server() == this) {
      nyTrace("Login attempt from " + c->Peer() + " refused: it waited too long");
      NotChecked(c, h.Id);
    }
}

void TNyKurimoServer::LoginFailed(const std::string& Address, const std::string& LoginName) {
  const std::int64_t now = NowMs();
  std::string key = NameKey(LoginName);
  MakeRoom(Suspects_, key, kSuspectNames, [](const auto& E) { return E.second; });
  Suspects_[std::move(key)] = now;
  MakeRoom(WrongFrom_, Address, kThrottledAddresses, [](const auto& E) { return E.second; });
  WrongFrom_[Address] = now;
  const std::string pair = PairKey(Address, LoginName);
  MakeRoom(Throttles_, pair, kThrottledAddresses, [](const auto& E) { return E.second.NotBefore; });
  Throttle& t = Throttles_[pair];
  // The delay doubles with each failure of the pair: with LoginDelayMs 500, the first failure
  // waits 500 ms, the second 1000 and the third 2000, up to MaxLoginDelayMs; failures stop at 31
  // and doublings at 20, so the shift cannot overflow.
  t.Failures = std::min(t.Failures + 1, 31);
  const int doublings = std::min(t.Failures - 1, 20);
  const std::int64_t delay = std::min<std::int64_t>(LoginDelayMs << doublings, MaxLoginDelayMs);
  // A negative delay counts as none.
  t.NotBefore = now + std::max<std::int64_t>(delay, 0);
}

void TNyKurimoServer::LoginSucceeded(const std::string& Address, const std::string& LoginName) {
  // Clears only the pair's delay; the name stays suspect and the address keeps its mark of wrong
  // proofs, though Known_ now gives it standing 0.
  Throttles_.erase(PairKey(Address, LoginName));
  MakeRoom(Known_, Address, kKnownAddresses, [](const auto& E) { return E.second; });
  Known_[Address] = NowMs();
}

void TNyKurimoServer::LimitLogins(TNyKurimoConnection* C) {
  if (MaxConnectionsPerLogin <= 0) return;
  const std::string key = NameKey(C->LoginName_);
  std::vector<Handle> others;
  for (TNyKurimoConnection* o : Connections_)
    if (o != C && o->Authentized_ && NameKey(o->LoginName_) == key) others.push_back(o->GetHandle());
  // The oldest of them go (the connections are in the order they came).
  std::size_t over = others.size() + 1 > static_cast<std::size_t>(MaxConnectionsPerLogin)
                         ? others.size() + 1 - static_cast<std::size_t>(MaxConnectionsPerLogin)
                         : 0;
  for (std::size_t i = 0; i < others.size() && over > 0; ++i)
    if (auto* o = ObjectFromHandle<TNyKurimoConnection>(others[i]); o && o->Server() == this) {
      nyTrace("Too many connections logged in as " + o->LoginName_ + ": closing " + o->Peer() + ", the oldest");
      Disconnect(o);
      --over;
    }
}

void TNyKurimoServer::Tick() {
  const Handle self = GetHandle();
  const std::int64_t now = NowMs();
  // Runs first, so a connection whose output is held has its input time refreshed before the idle
  // rule looks at it.
  CloseStalledOutput(now);
  std::vector<Handle> idle;
  std::vector<Handle> late;
  for (TNyKurimoConnection* c : Connections_) {
    // Idle closing takes precedence: a connection both idle and late is closed as idle.
    if (IdleCloseMs > 0 && now - c->LastInputMs_ > IdleCloseMs) idle.push_back(c->GetHandle());
    else if (LoginService_ != kNilHandle && LoginDeadlineMs > 0 && !c->LoggedInOnce_ &&
             now - c->ConnectedMs_ > LoginDeadlineMs)
      late.push_back(c->GetHandle());
  }
  for (Handle h : idle)
    if (auto* c = ObjectFromHandle<TNyKurimoConnection>(h); c && c->Server() == this) {
      nyTrace("Idle connection " + c->Peer() + " closed");
      Disconnect(c);
    }
  for (Handle h : late)
    if (auto* c = ObjectFromHandle<TNyKurimoConnection>(h); c && c->Server() == this) {
      nyTrace("Connection " + c->Peer() + " closed: no login within " + std::to_string(LoginDeadlineMs / 1000) + " s");
      Disconnect(c);
    }
  // A pair's delay is forgotten ten minutes after it ended; the "not checked" counts go after 60
  // s.
  std::erase_if(Throttles_, [&](const auto& E) { return now - E.second.NotBefore > kForgetFailuresMs; });
  std::erase_if(WrongFrom_, [&](const auto& E) { return now - E.second > kForgetFailuresMs; });
  std::erase_if(Suspects_, [&](const auto& E) { return now - E.second > kForgetFailuresMs; });
  std::erase_if(Pressed_, [&](const auto& E) { return now - E.second.second >= kPressedMs; });
  ReturnMemory(now);
  // Released checks run script code that may free the server, hence the check after it.
  ReleaseChecks(now);
  if (!ObjectFromHandle<TNyKurimoServer>(self)) return;
  // The first held proof of every name at an address whose delay has
  // passed; the others wait for what this one brings.
  std::vector<HeldLogin> due;
  std::vector<std::string> taken;
  for (auto it = Held_.begin(); it != Held_.end();) {
    const auto t = Throttles_.find(it->Key);
    const bool open = t == Throttles_.end() || now >= t->second.NotBefore;
    // Only the first proof of each pair whose delay has passed goes now; the others wait for the
    // delay its outcome brings.
    if (!open || std::find(taken.begin(), taken.end(), it->Key) != taken.end()) {
      ++it;
      continue;
    }
    taken.push_back(it->Key);
    due.push_back(std::move(*it));
    it = Held_.erase(it);
  }
  for (HeldLogin& h : due) {
    auto* c = ObjectFromHandle<TNyKurimoConnection>(h.Connection);
    if (!c || c->Server() != this) continue;
    // Released at stage 1: Dispatch skips HoldLogin, and the proof may still wait for its check.
    DispatchHeld(c, h.Id, h.Job, 1, h.Arrived);
    if (!ObjectFromHandle<TNyKurimoServer>(self)) return;
  }
  // A fresh time, since the dispatches above took time.
  ExpireHeld(NowMs());
}

// ---- the list and the unit -----------------------------------------------------

const std::vector<TNyKurimoServer*>& KurimoServerList() { return ServerList(); }

TNyKurimoConnection* nyKurimoFindConnection(std::uint32_t Id) {
  // Searches every server's connections by ThreadId; as ids skip 0, an Id of 0 finds none.
  for (TNyKurimoServer* s : ServerList())
    for (TNyKurimoConnection* c : s->Connections())
      if (c->ThreadId() == Id) return c;
  return nullptr;
}

void InitKurimoServers() {
  // Makes the server classes known to the script engine with their properties and declarations.
  RegisterNyClasses({&TNyKurimoServer::StaticClassInfo(), &TNyKurimoConnection::StaticClassInfo(),
                     &TNyKurimoService::StaticClassInfo(), &TNyKurimoLoginService::StaticClassInfo()});
}

// Empties the registry without freeing the servers in it.
void DoneKurimoServers() { ServerList().clear(); }

}  // namespace ny
