// nyKurimoServers: a data server served by scripts (the script units
// NyKurimoServer, NyKurimoConnection, NyKurimoService, NyKurimoLoginService).
//
// A TNyKurimoServer listens on a TCP port (platform/net TcpListener). The
// listener's thread only moves bytes; every connection object is created,
// fed, served and freed on the main thread (the listener's events are posted
// to MainEventLoop(), a gone connection is freed by a task posted there, so
// that any number of them go at the loop's next pass). Packets are cut
// as the client cuts them (comms/nyKurimoPacket.h, limit MaxPacketSize); a
// bad header or a receive buffer above the limit disconnects.
//
// Each job (an XML document whose root is `job`, attribute `_select`) goes to
// the services in order until one answers True, with Requested = `_select`
// and Flag = the job asks for binary output (`_binary`="1"). A service takes
// a job when its Filter is empty or one of its ";"-separated masks ("*" any
// text, "?" one character, case ignored) matches Requested. When the server
// has a login service it is the gate: a "login" job goes to it only, and
// every other job passes its check first, whatever the order of the services.
//
// What a client may hold and how long (the fields of TNyKurimoServer):
// - before its login (the server has a login service and the connection has
//   never logged in) a packet's payload and its inflated job are at most
//   MaxLoginPacketSize (16 KiB), and so are what waits in its receive
//   buffer and the answers its peer has not taken (past that it is read no
//   more, as below); the job is parsed only to find the login, every other
//   job is refused by the gate. Logged in, MaxPacketSize (64 MiB) and
//   MaxPendingOutput hold.
// - all the bytes received and not yet served, over every connection and
//   on their way from the listener, are at most MaxBufferedInput (256 MiB,
//   as it is when listening starts); the connection whose bytes would go
//   over is closed.
// - the connections that have never logged in share a small part of every
//   budget of the whole server, so that they can never push out a
//   connection that has logged in, nor a new login: they are at most
//   MaxUnauthenticated (2,000) over the whole server (a new one past that
//   closes the first to go of them, of the address holding the most of
//   them: below), and the bytes they have sent
//   and that are not yet served are at most an eighth of MaxBufferedInput
//   (the connection whose bytes would go over is closed). What a connection
//   held goes with it: its object is freed by the main loop's next pass,
//   and after many have gone the heap gives its free pages back.
// - a connection that sends nothing for IdleCloseMs (60 s; clients send a
//   keep-alive every 10 s) is closed.
// - a connection whose answers its peer has not taken pass MaxPendingOutput
//   (4 MiB) is read no more, and none of its jobs is served, until its peer
//   has taken them back within the bound (the peer waits, as TCP makes it;
//   the time it waits does not count as idle); when its peer takes nothing
//   of them for PendingOutputCloseMs (60 s) meanwhile, it is closed. The
//   answers not taken over all the connections (logged in or not) have one
//   bound too, MaxTotalPendingOutput (64 MiB): past it, every connection
//   holding more than 64 KiB of them is read and served no more in the same
//   way, so that peers that do not read hold little more than that bound
//   together, and those that read are served meanwhile. What a connection
//   held goes with it, and the heap gives its free pages back after many
//   connections or many such bytes (32 MiB, input or answers) have gone.
// - one login name (case and outer blanks ignored) is logged in on at most
//   MaxConnectionsPerLogin (32) connections: one more login closes the
//   oldest of them.
// - with a login service, a connection must log in within LoginDeadlineMs
//   (60 s) of its connect. One address may hold MaxUnauthenticatedPerAddress
//   (16) connections that have not logged in: a new one past that closes the
//   first to go of that address's (below) and is taken. When the process
//   runs out of descriptors, the first to go of all the connections that
//   have not logged in and are ShortageGraceMs (250 ms) old is closed, one
//   per refused accept, and accepting goes on at once; while none is that
//   old, accepting waits. The first to go: of those silent past their first
//   hello's time (FirstHelloMs, 1 s), else of those that have sent a job,
//   else of those still within that time (only when no other may go), the
//   oldest of the address holding the most connections before their login
//   (of that address, for its own bound). So a flood that churns
//   connections past the cap closes its own, never a user's new connection
//   before its hello.
// - a proof of password is checked once per challenge: every authentication
//   uses the connection's challenge up, a wrong one also its token. After a
//   wrong proof for a login name from a peer address, the next proof for
//   that name from that address waits LoginDelayMs (500 ms), doubled with
//   every further wrong one up to MaxLoginDelayMs (30 s); another name at
//   that address (a shared one) is not slowed. Waiting proofs are held (at
//   most 8 for a name at an address, a connection sending more is closed)
//   and passed on in order by the server's timer, and the main thread never
//   sleeps. A right proof, or 10 minutes without a wrong one, forgets the
//   name at the address.
// - no proof waits longer than a client waits for its answer (20 s): one
//   whose delay alone would end past 15 s is answered "not checked" at
//   once, and one held 15 s (for its delay and its turn together) is
//   answered "not checked" then. Every proof is so answered within 15 s:
//   checked, wrong, or not checked; no table, full or not, holds one longer.
// - the whole server checks at most MaxProofChecksPerSecond (20) proofs in
//   any second, whatever their addresses. A login name that got a wrong proof
//   in the last 10 minutes (case and outer blanks ignored) is suspect: every
//   proof for it, right or wrong, waits its turn, and the suspect names'
//   proofs take at most half of the second's checks; the proofs for other
//   names take the rest, at once while the second has room, else first.
//   A proof is answered when it is checked, so how long the answer takes
//   tells nothing of whether it was right. While a proof of a connection
//   waits for its check, the connection reads nothing more.
// - the proofs of each of the two kinds wait in an order: by the standing
//   of their address first (one that has logged in lately, the last 4,096
//   such; then one without a wrong proof in the last 10 minutes; then the
//   rest), then by turns of their addresses (the address whose last check is
//   the longest ago first, one never checked before all), then those whose
//   address pressed on with fewer proofs answered "not checked" in the last
//   minute, then in order of arrival. Each address thus gets its share in
//   turn, however many connections it holds: a proof from an address with
//   no wrong proofs lately is checked within (addresses in the flood /
//   MaxProofChecksPerSecond) seconds (300 addresses: 15 s), and at once
//   when the flood's addresses have wrong proofs; a user who has logged in
//   from its address lately goes before them all. A kind holds no more
//   proofs than it checks in 15 s at its pace: past that the last in its
//   order is answered "not checked" (a newcomer that comes before it takes
//   its place). The guessing bound is the same.
// - at most MaxHeldLogins proofs wait (for their delay or their check), at
//   most 16 for one name (but for addresses that have logged in). When
//   they are that many, the address holding the most of them (of a
//   standing no better than the newcomer's) gives up its latest, answered
//   "not checked", unless the newcomer's holds as many: a flood fills the
//   room with its own proofs only.
// - a proof that may not wait is answered kLoginNotChecked ("Login not
//   checked: the server is busy, try again") unchecked: it counts against
//   no name and no address (it only puts its address's next proofs later,
//   as above), and its connection stays.
// - a proof the server cannot check (the password key or the account's
//   stored password cannot be read now, or the login service's handler
//   fails) is answered the same way, and counts against nothing either;
//   when the server has no password key at all it is answered kLoginNoKey
//   ("Login not checked: the server has no password key: ask its
//   administrator") instead.
// - a login name for which the login service gives no stored password (no
//   account, or an empty one) never logs in: its proofs are wrong ones.
//
// An exception in a service answers the job with the error packet
// "Service " + Requested + " error:" CR LF + message (pfError + pfLast).
//
// Stored passwords are unscrambled with the setting [KurimoServer]
// PasswordKey; without it no proof is checked (a server with a login
// service says so when it starts listening, on standard error and in the
// trace), and a key that cannot be used (an unreadable settings file, one
// over the bound of settings files, named as too large, a key that is no
// key) keeps a server with a login service from listening at all. The key is read once, and again only
// when the settings file has changed (its size or time, asked of the file
// system without opening it): a check opens no file. Passwords, challenges,
// tokens and proofs never reach a trace.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <utility>

#include "common/nyObjects.h"
#include "platform/core/StringLists.h"

namespace ny {

class TNyDocument;
class TNyModule;
class TNyKurimoServer;
class TNyKurimoService;
class TNyKurimoLoginService;
class TcpListener;
class EventLoop;

// The first setting section and name of the password key.
inline constexpr const char* kKurimoServerSection = "KurimoServer";
inline constexpr const char* kKurimoServerPasswordKey = "PasswordKey";

class TNyKurimoConnection : public TNyObject {
  NY_OBJECT(TNyKurimoConnection)
 public:
  explicit TNyKurimoConnection(TComponent* AOwner);
  ~TNyKurimoConnection() override;
  static void RegisterDeclarations(const TNyClassInfo& Class);
  static std::string RequiredUnits() { return "NyKurimoService,NyKurimoServer"; }

  TNyKurimoServer* Server() const;
  const std::string& Address() const { return Address_; }
  int Port() const { return Port_; }
  std::string Peer() const { return Address_ + ":" + std::to_string(Port_); }
  std::uint32_t ThreadId() const { return ThreadId_; }
  double StartTime() const { return StartTime_; }
  const std::string& LoginName() const { return LoginName_; }
  void SetLoginName(const std::string& V) { LoginName_ = V; }
  // Secret: not readable by scripts.
  const std::string& Password() const { return Password_; }
  void SetPassword(const std::string& V) { Password_ = V; }
  const std::string& Salt() const { return Salt_; }
  void SetSalt(const std::string& V) { Salt_ = V; }
  const std::string& Challenge() const { return Challenge_; }
  void SetChallenge(const std::string& V) { Challenge_ = V; }
  const std::string& Token() const { return Token_; }
  void SetToken(const std::string& V) { Token_ = V; }
  bool Authentized() const { return Authentized_; }
  // True also makes it a connection that has logged in, for good (the
  // server's limits of a connection before its login no longer hold).
  void SetAuthentized(bool V);
  // Whether the connection has ever logged in.
  bool LoggedInOnce() const { return LoggedInOnce_; }
  TStrings* Ranges() const { return Ranges_.get(); }
  // Bytes received and not yet cut into packets.
  std::size_t ReceiveBufferSize() const { return Buffer_.size(); }
  // Bytes of answers its peer has not taken yet (0 for a connection fed by
  // hand), and whether they are over the server's bound, so that the
  // connection is read no more.
  std::size_t PendingOutput() const;
  bool OutputHeld() const;

  // Writes one packet to the client (nothing once it is gone). Compression
  // 1 deflates Data, 0 sends it as it is, any other value sends no payload.
  // A pfBinary packet gets the 16 further header bytes (zero).
  void SendPacket(std::uint32_t Id, std::uint8_t Compression, const std::string& Data, std::uint8_t Flags);
  void SendNullPacket();
  // Raises "Funkce " + FuncName + " vyžaduje oprávnění (grant=)" + Range
  // unless Ranges has an entry named Range. The refusal is also kept, so
  // that a script handler it stopped answers the job with that very text.
  void NeedRange(const std::string& FuncName, const std::string& Range);
  // The refusal NeedRange raised last on this connection, taken ('' when
  // none).
  std::string TakeRefusal() { return std::exchange(Refusal_, std::string()); }

 private:
  friend class TNyKurimoServer;
  Handle Server_ = kNilHandle;
  std::uint64_t Client_ = 0;
  std::string Address_;
  int Port_ = 0;
  std::uint32_t ThreadId_ = 0;
  double StartTime_ = 0;
  std::string LoginName_, Password_, Salt_, Challenge_, Token_, Refusal_;
  bool Authentized_ = false;
  bool LoggedInOnce_ = false;
  std::int64_t ConnectedMs_ = 0;
  std::unique_ptr<TStringList> Ranges_;
  std::string Buffer_;
  std::size_t ReadOffset_ = 0;  // the bytes of Buffer_ served already
  // The bytes at the front of Buffer_ (served or not) that came before the
  // login, and count in the share of those that have not logged in.
  std::size_t EarlyBytes_ = 0;
  std::int64_t LastInputMs_ = 0;
  int HeldLogins_ = 0;
  // Proofs of this connection waiting for their check: its input waits with
  // them.
  int WaitingChecks_ = 0;
  // Whether the connection has sent a job (its first to go when room is made
  // for others comes later).
  bool Spoke_ = false;
  // The bytes of answers its peer had taken at OutputMovedMs_: the last
  // time it took any, or was within the bound.
  std::uint64_t OutputTaken_ = 0;
  std::int64_t OutputMovedMs_ = 0;
  // Its answers not taken yet when the server's timer last looked.
  std::size_t LastUnsent_ = 0;
};

// What a service calls in place of its module's script handlers (native
// services: tests, benchmarks). A hook left empty falls back to the script.
struct TNyKurimoServiceHooks {
  std::function<bool(TNyKurimoConnection* C, std::uint32_t Id, bool Flag, const std::string& Requested,
                     TNyDocument* Job)>
      Handler;
  std::function<void(const std::string& LoginName, TStrings* Ranges)> LoginRanges;
  std::function<std::string(const std::string& LoginName)> LoginSalt;
  std::function<void(bool Success, const std::string& Address, const std::string& LoginName, TStrings* Ranges)>
      LoginLog;
  std::function<std::string(const std::string& Path, bool HasParams, TStrings* Params)> FileGet;
};

class TNyKurimoService : public TNyObject {
  NY_OBJECT(TNyKurimoService)
 public:
  // Raises "Only AddService allowed" outside TNyKurimoServer's Add... calls.
  explicit TNyKurimoService(TComponent* AOwner);
  ~TNyKurimoService() override;
  static void RegisterDeclarations(const TNyClassInfo& Class);
  static std::string RequiredUnits() { return "NyKurimoServer,NyKurimoConnection"; }

  TNyKurimoServer* Server() const;
  const std::string& Service() const { return Service_; }
  void SetService(const std::string& V) { Service_ = V; }
  const std::string& Filter() const { return Filter_; }
  void SetFilter(const std::string& V) { Filter_ = V; }
  const std::string& Processor() const { return Processor_; }
  void SetProcessor(const std::string& V) { Processor_ = V; }
  // Whether the service takes jobs of Requested (see the file comment).
  bool Matches(const std::string& Requested) const;

  // True: the job was answered. Name is the service's name.
  virtual bool Process(TNyKurimoConnection* Connection, std::uint32_t Id, bool Flag, const std::string& Requested,
                       const std::string& Name, TNyDocument* Job);

  TNyKurimoServiceHooks Hooks;

 protected:
  // The module named by the part of Processor before the first ".".
  TNyModule* HandlerModule() const;

 private:
  friend class TNyKurimoServer;
  Handle Server_ = kNilHandle;
  std::string Service_, Filter_, Processor_ = "Self";
};

class TNyKurimoLoginService : public TNyKurimoService {
  NY_OBJECT(TNyKurimoLoginService)
 public:
  explicit TNyKurimoLoginService(TComponent* AOwner);
  ~TNyKurimoLoginService() override;
  static void RegisterDeclarations(const TNyClassInfo& Class);

  bool Process(TNyKurimoConnection* Connection, std::uint32_t Id, bool Flag, const std::string& Requested,
               const std::string& Name, TNyDocument* Job) override;

  // The handlers, through Hooks or the module's script.
  void GetRanges(const std::string& LoginName, TStrings* Ranges);
  std::string GetSalt(const std::string& LoginName);
  void Log(bool Success, const std::string& Address, const std::string& LoginName, TStrings* Ranges);
  // The unscrambled stored password of Ranges' "password" entry; nullopt
  // (with a trace line) when there is none, or it cannot be read now (the
  // key is missing or cannot be read, the value is no scrambled text):
  // Checkable then tells the two apart (false: the proof is not checked).
  std::optional<std::string> StoredPassword(TStrings* Ranges, bool* Checkable = nullptr) const;
};

class TNyKurimoFileService : public TNyKurimoService {
  NY_OBJECT(TNyKurimoFileService)
 public:
  explicit TNyKurimoFileService(TComponent* AOwner);
  bool Process(TNyKurimoConnection* Connection, std::uint32_t Id, bool Flag, const std::string& Requested,
               const std::string& Name, TNyDocument* Job) override;
};

class TNyKurimoServer : public TNyObject {
  NY_OBJECT(TNyKurimoServer)
 public:
  explicit TNyKurimoServer(TComponent* AOwner);
  ~TNyKurimoServer() override;
  static void RegisterDeclarations(const TNyClassInfo& Class);
  static std::string RequiredUnits() { return "NyKurimoService,NyKurimoConnection,NyDocument,NyModule"; }

  // The port to listen on; while listening on port 0, the bound port.
  int Port() const;
  // A different value stops listening and stores its absolute value.
  void SetPort(int Value);
  bool Listening() const;
  // True listens on Address:Port (raises when the port cannot be bound, or
  // when the server has a login service and its password key cannot be used:
  // "Data server not started: " + why, traced as well); False closes the
  // listener and every client.
  void SetListening(bool Value);
  // No TLS handler can be attached: setting it changes nothing.
  bool Ssl() const { return false; }
  void SetSsl(bool) {}
  int Count() const { return static_cast<int>(Connections_.size()); }
  TNyKurimoConnection* GetConnection(int Index) const;
  TNyKurimoService* LoginService() const;
  const std::vector<TNyKurimoService*>& Services() const { return Services_; }
  const std::vector<TNyKurimoConnection*>& Connections() const { return Connections_; }

  // The address bound by Listening (default every address); scripts set it
  // (published "Address") to serve the loopback address only. A different
  // value takes effect at the next Listening := True.
  std::string Address = "0.0.0.0";
  std::string GetAddress() const { return Address; }
  void SetAddress(const std::string& Value) { Address = Value; }
  // The largest payload and inflated job taken from a client.
  std::int64_t MaxPacketSize = 64 * 1024 * 1024;
  // The limits of the file comment.
  std::int64_t MaxLoginPacketSize = 16 * 1024;
  std::int64_t MaxBufferedInput = 256 * 1024 * 1024;
  std::int64_t IdleCloseMs = 60000;
  std::int64_t LoginDelayMs = 500;
  std::int64_t MaxLoginDelayMs = 30000;
  // The proofs held (for their delay or their check) over the whole
  // server; past it the address holding the most gives up its latest, or
  // the new proof is answered "not checked" (which counts against nothing),
  // and its connection stays (see the file comment).
  std::size_t MaxHeldLogins = 1024;
  // Proofs checked in any second over the whole server; those for suspect
  // names take at most half (see the file comment). 0: no bound.
  std::int64_t MaxProofChecksPerSecond = 20;
  // With a login service: a connection that has not logged in LoginDeadlineMs
  // after its connect is closed; an address holds at most
  // MaxUnauthenticatedPerAddress connections that have not logged in (one
  // more closes the first of them to go); when the process has no descriptor
  // left for a new client, the first to go of those ShortageGraceMs old is
  // closed to make room.
  std::int64_t LoginDeadlineMs = 60000;
  int MaxUnauthenticatedPerAddress = 16;
  std::int64_t ShortageGraceMs = 250;
  // With a login service: the connections that have never logged in, over
  // the whole server; one more closes the first of them to go. With
  // MaxLoginPacketSize each they hold less than their share of the input
  // (an eighth of MaxBufferedInput), which new logins use meanwhile.
  int MaxUnauthenticated = 2000;
  // Answers a peer has not taken: past MaxPendingOutput bytes (as it is when
  // listening starts) its connection is read and served no more until they
  // are back within it; a peer that takes nothing of them for
  // PendingOutputCloseMs meanwhile is closed.
  std::int64_t MaxPendingOutput = 4 * 1024 * 1024;
  std::int64_t PendingOutputCloseMs = 60000;
  // All the answers the peers have not taken, over every connection: past
  // it, a connection holding more than a small part of them (64 KiB) is
  // read and served no more until it takes them (as past MaxPendingOutput).
  std::int64_t MaxTotalPendingOutput = 64 * 1024 * 1024;
  // The connections logged in as one name (case and outer blanks ignored):
  // one more login closes the oldest of them.
  int MaxConnectionsPerLogin = 32;
  // A connection that has sent no job yet is within its first hello's time
  // for so long: making room for others, it goes only when no other may.
  std::int64_t FirstHelloMs = 1000;
  // Proofs waiting for their check.
  std::size_t HeldCheckCount() const { return Checks_.size(); }
  // Bytes received and not yet served, over all connections, and of them
  // those of connections before their login.
  std::int64_t BufferedInput() const;
  std::int64_t BufferedEarlyInput() const;
  // Received and not yet served, in all and of the connections before their
  // login, and the clients not held to the limits of those (they have
  // logged in, or the server has no login service): shared with the
  // listener's thread, which admits each block it reads.
  struct InputBudget {
    std::atomic<std::int64_t> All{0};
    std::atomic<std::int64_t> Early{0};
    std::mutex Lock;
    std::unordered_set<std::uint64_t> Trusted;  // under Lock
  };
  // Proofs of password held for their address's delay.
  std::size_t HeldLoginCount() const { return Held_.size(); }
  // The key of stored passwords; empty: the setting [KurimoServer]
  // PasswordKey (native only).
  std::string PasswordKey;
  // The key in use; empty when it is not set or cannot be used. Problem (when
  // given) tells why it cannot be used: the settings file cannot be read, or
  // the key is no key (fewer than 10 characters, or others than printable
  // ASCII without blanks). A key that is not set is no problem here: every
  // login is then refused.
  std::string EffectivePasswordKey(std::string* Problem = nullptr) const;

  TNyKurimoService* AddService(TComponent* Owner, const std::string& Service, const std::string& Filter,
                               const std::string& Processor);
  TNyKurimoService* AddLoginService(TComponent* Owner, const std::string& Service, const std::string& Filter,
                                    const std::string& Processor);
  TNyKurimoService* AddFileService(TComponent* Owner, const std::string& Service, const std::string& Filter,
                                   const std::string& Processor);
  void LoadFromDoc(TNyDocument* d);
  void RegisterModuleServices(TNyModule* Module);
  void RegisterModulesServices(TNyModule* Module);
  bool AuthenticateLogin(const std::string& LoginName, const std::string& Password, TStrings* Ranges);

  // The next value of the token counter.
  std::uint64_t NextToken() { return TokenCounter_++; }

  // ---- without a socket (fuzzing, tests): a connection fed by hand whose
  // packets go to Sink.
  TNyKurimoConnection* OpenLocalConnection(const std::string& Address, int Port,
                                           std::function<void(std::string Bytes)> Sink);
  // Appends Bytes to the connection's receive buffer and serves the
  // complete jobs; false when the connection was closed.
  bool Feed(TNyKurimoConnection* C, std::string Bytes);
  // Closes the connection (the client is disconnected; the object is freed
  // through nyDeferFree).
  void Disconnect(TNyKurimoConnection* C);

 private:
  friend class TNyKurimoConnection;
  friend class TNyKurimoService;
  friend class TNyKurimoLoginService;
  struct HeldLogin;
  struct HeldCheck;
  TNyKurimoService* Add(const ClassInfo& Class, TComponent* Owner, const std::string& Service,
                        const std::string& Filter, const std::string& Processor);
  void RemoveService(TNyKurimoService* S);
  void ClientConnected(std::uint64_t Client, const std::string& Address, int Port);
  // Early: the bytes came before the connection's login (they count in the
  // share of those connections).
  void ClientData(std::uint64_t Client, std::string Bytes, bool Early);
  void ClientClosed(std::uint64_t Client, const std::string& Error);
  // A new connection C is taken: past the limits of the connections before
  // their login (from its address, over the server), the first to go of
  // them goes.
  void MakeRoomBeforeLogin(TNyKurimoConnection* C);
  // No descriptor for a new client: the first to go of the connections that
  // have not logged in and are ShortageGraceMs old goes.
  void DescriptorsShort();
  // The first to go of the connections that have not logged in, are MinAgeMs
  // old and are not Except (of Address only, when given); nil when none.
  TNyKurimoConnection* FirstToGo(const std::string* Address, std::int64_t MinAgeMs,
                                 const TNyKurimoConnection* Except) const;
  // The client's answers are back within MaxPendingOutput: what it sent
  // meanwhile is served.
  void ClientDrained(std::uint64_t Client);
  // Closes the connections whose peers have taken none of their answers for
  // PendingOutputCloseMs; a connection not read meanwhile is not idle.
  void CloseStalledOutput(std::int64_t Now);
  TNyKurimoConnection* FindConnection(std::uint64_t Client) const;
  TNyKurimoConnection* NewConnection(std::uint64_t Client, const std::string& Address, int Port);
  // Whether the limits of a connection before its login hold for C: the
  // server has a login service and C has never logged in.
  bool BeforeLogin(const TNyKurimoConnection* C) const;
  // The connection has logged in for the first time: the limits of those
  // before their login no longer hold for it.
  void LoggedIn(TNyKurimoConnection* C);
  void Forget(TNyKurimoConnection* C);
  // Frees a connection that is gone by a task of the main loop (after the
  // current call, whatever number go at once).
  void FreeLater(TNyKurimoConnection* C);
  // Gives the heap's free pages back when many connections have gone.
  void ReturnMemory(std::int64_t Now);
  void Write(TNyKurimoConnection* C, std::string Bytes);
  // Cuts and serves the complete packets of C; false when C went.
  bool Serve(TNyKurimoConnection* C);
  void ServeJob(TNyKurimoConnection* C, std::uint32_t Id, const std::string& Payload);
  void Dispatch(TNyKurimoConnection* C, std::uint32_t Id, bool Flag, const std::string& Requested, TNyDocument* Job);
  bool Take(TNyKurimoConnection* C, std::string Bytes, bool Early);
  // Gives N unserved bytes of C back to the input budget (its early ones
  // first: they came first).
  void ReleaseInput(TNyKurimoConnection* C, std::size_t N);
  void DropServed(TNyKurimoConnection* C);
  // The limit of a packet from C (smaller before the login).
  std::int64_t PacketLimit(const TNyKurimoConnection* C) const;
  // The server's timer: idle connections, held proofs.
  void StartTimer();
  void StopTimer();
  void Tick();
  // True when the proof Job of C must wait for its address's delay: it is
  // then held (or C closed when it holds too many).
  bool HoldLogin(TNyKurimoConnection* C, std::uint32_t Id, TNyDocument* Job);
  // Answers the proof Id of C as not checked (Why: kLoginNotChecked, or
  // kLoginNoKey): its challenge and token are used up, and nothing is
  // counted.
  void RefuseProof(TNyKurimoConnection* C, std::uint32_t Id, const char* Why = nullptr);
  // True when the proof Job of C must wait for its check (the server's bound
  // and the rule of suspect names): it is then held and C reads nothing
  // more until it is checked, or it is refused unchecked. False: it is
  // checked now, and counted.
  bool HoldCheck(TNyKurimoConnection* C, std::uint32_t Id, TNyDocument* Job);
  // The standing of an address, the order in which its proofs wait: 0 it
  // has logged in lately, 1 no wrong proof lately, 2 wrong proofs.
  int Standing(const std::string& Address) const;
  // The place of a waiting proof from Address in the order of its kind
  // (smaller first): its address's standing, then the address whose last
  // check is the longest ago (never first), then the address that pressed
  // on less (then the order of arrival).
  struct CheckOrder {
    int Standing = 0;
    std::uint64_t Turn = 0;
    int Pressed = 0;
    auto operator<=>(const CheckOrder&) const = default;
  };
  CheckOrder OrderOf(const std::string& Address, std::int64_t Now) const;
  // A proof from Address is checked now: its address's turn comes last.
  void Checking(const std::string& Address);
  // No proof waits longer than a client would: the held ones that came
  // 15 s ago are answered "not checked".
  void ExpireHeld(std::int64_t Now);
  // How many proofs of the address were answered "not checked" in the last
  // minute (those that press on while the server is busy wait after the
  // others of their standing).
  int Pressed(const std::string& Address, std::int64_t Now) const;
  // Answers the proof Id of C as not checked, and notes it for its address.
  void NotChecked(TNyKurimoConnection* C, std::uint32_t Id);
  // Each kind of proof (for suspect names or not) waits no longer than it is
  // checked in 15 s: past that the last in its order is answered "not
  // checked" (its connection is served again).
  void TrimChecks(bool Suspect);
  // Answers a proof taken from the checks' queue "not checked"; its
  // connection is served again.
  void AnswerHeldCheck(HeldCheck H);
  // Whether one more proof from Address may wait (for its delay or its
  // check). With MaxHeldLogins waiting, the address holding the most of
  // them (of a standing no better) gives up its latest when it holds more
  // than Address would.
  bool RoomToWait(const std::string& Address);
  // Whether a check of a proof (for a suspect name or not) may start now;
  // counts it when it may.
  bool AdmitCheck(bool Suspect, std::int64_t Now);
  // Checks the held proofs the bound allows, and serves what their
  // connections received meanwhile.
  void ReleaseChecks(std::int64_t Now);
  // Dispatches a held proof Job of C that has passed Stage (1: its name's
  // delay at its address, 2: its check's turn as well), that came at
  // Arrived.
  void DispatchHeld(TNyKurimoConnection* C, std::uint32_t Id, const std::string& Job, int Stage,
                    std::int64_t Arrived);
  bool Suspect(const std::string& NameKey, std::int64_t Now) const;
  void LoginFailed(const std::string& Address, const std::string& LoginName);
  void LoginSucceeded(const std::string& Address, const std::string& LoginName);
  // C has logged in: past MaxConnectionsPerLogin connections logged in as
  // its name, the oldest of them go.
  void LimitLogins(TNyKurimoConnection* C);
  // C no longer counts among the connections before their login.
  void NotEarly(const TNyKurimoConnection* C);
  // The password key as the settings file gave it, with the file's facts
  // then: read again only when they change (a failed read is not kept).
  struct KeyRead {
    bool Valid = false;
    std::string File;
    bool Exists = false, Regular = false;
    std::int64_t Size = 0, MtimeSec = 0;
    std::int32_t MtimeNsec = 0;
    std::string Key;
  };
  mutable KeyRead KeyRead_;

  struct Throttle {
    int Failures = 0;
    std::int64_t NotBefore = 0;
  };
  struct HeldLogin {
    Handle Connection;
    std::uint32_t Id;
    std::string Job;
    std::string Address;
    std::string Key;  // its address and name's key, as the delay counts
    std::int64_t Arrived;
  };

  int Port_ = 0;
  std::unique_ptr<TcpListener> Listener_;
  std::vector<TNyKurimoService*> Services_;
  std::vector<TNyKurimoConnection*> Connections_;
  Handle LoginService_ = kNilHandle;
  std::uint64_t TokenCounter_ = 0;
  std::uint64_t LocalClients_ = 0;
  std::vector<std::pair<std::uint64_t, std::function<void(std::string)>>> LocalSinks_;
  std::shared_ptr<InputBudget> Input_ = std::make_shared<InputBudget>();
  // The delays of wrong proofs, by address and name.
  std::unordered_map<std::string, Throttle> Throttles_;
  // Addresses with wrong proofs: the time of the last.
  std::unordered_map<std::string, std::int64_t> WrongFrom_;
  // Addresses that logged in: the time of their last login.
  std::unordered_map<std::string, std::int64_t> Known_;
  // Addresses whose proofs were checked: the turn of the last.
  std::unordered_map<std::string, std::uint64_t> Turns_;
  std::uint64_t TurnCount_ = 0;
  // The connections that have never logged in, by address, and in all.
  std::unordered_map<std::string, int> EarlyByAddress_;
  int EarlyCount_ = 0;
  // Bytes that gone connections held (input not served, answers not taken)
  // since the heap last gave back its free pages.
  std::size_t FreedBytes_ = 0;
  // When the held proof being dispatched came (0: it comes now).
  std::int64_t Arrived_ = 0;
  // Addresses whose proofs were answered "not checked": how many, and when
  // the last was.
  std::unordered_map<std::string, std::pair<int, std::int64_t>> Pressed_;
  // Connections gone since the heap last gave back its free pages, and when.
  std::int64_t GoneSinceTrim_ = 0;
  std::int64_t TrimmedMs_ = 0;
  std::deque<HeldLogin> Held_;
  struct HeldCheck {
    Handle Connection;
    std::uint32_t Id;
    std::string Job;
    std::string Name;  // the login name's key
    std::string Address;
    bool Suspect;
    std::int64_t Arrived;  // when the proof came (before any delay)
  };
  std::deque<HeldCheck> Checks_;
  // The checks of the last second: when, and whether for a suspect name.
  std::deque<std::pair<std::int64_t, bool>> Checked_;
  std::int64_t SuspectChecked_ = 0;
  // Suspect names (keys): the time of the last wrong proof.
  std::map<std::string, std::int64_t> Suspects_;
  std::uint64_t Timer_ = 0;
  EventLoop* TimerLoop_ = nullptr;
  int Passed_ = 0;  // the stage the held proof being dispatched has passed
};

// Every server, in creation order (main thread).
const std::vector<TNyKurimoServer*>& KurimoServerList();
// The first connection over all servers whose ThreadId is Id; nil when none.
TNyKurimoConnection* nyKurimoFindConnection(std::uint32_t Id);

// Unit start-up: registers the server, connection, service and login
// service classes; the end empties KurimoServerList.
void InitKurimoServers();
void DoneKurimoServers();

}  // namespace ny
