// nyDbs: the database engine (TNyDbEngine, the one DbEngine) and its
// connections (TNyDbConnection, script unit NyDbConnection).
//
// Users of the database never own a connection: they ask DbEngine for one,
// named (declared by the desktop document through LoadConnections) or
// unnamed (made on demand from path, user, password, role and mode), lock it
// while they use it and unlock it with their time-out. A sweep every 1000 ms
// of the main loop's clock closes named connections and frees unnamed ones
// that have been unlocked past their expiration.
//
// When the database refuses a connection without a password for its
// credentials, the connection asks through the hook DbLoginPrompt
// (common/nyHooks.h) and tries once more with what the user entered.
//
// Everything here belongs to the main thread: a call from another thread
// raises, so that such callers hand their work to the main loop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/nyObjects.h"
#include "platform/core/DateTime.h"
#include "platform/loop/EventLoop.h"
#include "platform/db/FbClient.h"

namespace ny {

class TNyDocument;
class TStrings;
class TNyDbEngine;

class TNyDbConnection : public TNyObject {
  NY_OBJECT(TNyDbConnection)
 public:
  // Appends the connection to the engine that owns it, else to DbEngine().
  explicit TNyDbConnection(TComponent* AOwner);
  ~TNyDbConnection() override;

  static void RegisterDeclarations(const TNyClassInfo& Class);
  static std::string RequiredUnits() { return "NyDocument"; }

  // ---- published properties
  const std::string& GetConnectionName() const { return ConnectionName_; }
  void SetConnectionName(const std::string& V) { ConnectionName_ = V; }
  // The trimmed caption, or "<" + component name + ">" when it is empty.
  std::string GetCaption() const;
  void SetCaption(const std::string& V) { Caption_ = V; }
  const std::string& GetPath() const { return Path_; }
  void SetPath(const std::string& V) { Path_ = V; }
  const std::string& GetUserName() const { return UserName_; }
  void SetUserName(const std::string& V) { UserName_ = V; }
  // Write-only for scripts (a secret property); the engine compares it.
  const std::string& Password() const { return Password_; }
  void SetPassword(const std::string& V) { Password_ = V; }
  const std::string& GetRole() const { return Role_; }
  void SetRole(const std::string& V) { Role_ = V; }
  const std::string& GetConnectionMode() const { return ConnectionMode_; }
  void SetConnectionMode(const std::string& V) { ConnectionMode_ = V; }
  // Date-times of the program's clock.
  TDateTime GetLastUsage() const;
  TDateTime GetExpiration() const;
  bool GetConnected() const { return Sql_.Attached(); }
  // Opens or closes. Modes: "Interbase", "Firebird" or empty (any case);
  // any other raises "Unknown connection mode \"" + mode + "\"".
  void SetConnected(bool Value);

  // ---- used by data sets
  std::int32_t LockCount() const { return LockCount_; }
  std::int32_t UpdateCount() const { return UpdateCount_; }
  // LockCount + 1, Touch, connect; a failure raises "Cannot connect " +
  // name + ": - " + the message (the count stays raised: the caller's
  // close unlocks).
  void Lock(std::int32_t Timeout);
  // "Unbalanced lock/unlock" when not locked; at 0, Touch.
  void Unlock(std::int32_t Timeout);
  // LastUsage := now; Expiration := the later of it and now + Timeout s.
  void Touch(std::int32_t Timeout);
  // Traces "Connection " + name + " commit" and commits (retaining) when a
  // transaction is active.
  void Commit();
  // The statement road of data sets: starts the transaction when none is
  // active, connects, runs Sql and commits unless inside BeginUpdate.
  // Answers the rows affected.
  std::int64_t Execute(const std::string& Sql);
  // The SQL connection itself (statements of data sets run on it).
  FbAttachment& SqlConnection() { return Sql_; }
  // Monotonic milliseconds of the program's clock.
  std::int64_t ExpirationMs() const { return ExpirationMs_; }
  void SetExpirationMs(std::int64_t Ms) { ExpirationMs_ = Ms; }

  // Asks DbLoginPrompt with LoginParams ("USER_NAME", "PASSWORD", "ROLE");
  // false without the hook.
  virtual bool DoLogin(const std::string& Database, TStrings& LoginParams);

  // ---- script methods
  void BeginUpdate();
  // "Unbalanced Begin/EndUpdate" when not inside BeginUpdate; at 0 an
  // active transaction is rolled back.
  void EndUpdate();
  // Connects; '' or the error's message.
  std::string TryConnect();

 private:
  void Open();
  friend class TNyDbEngine;
  TNyDbEngine* Engine_ = nullptr;
  std::string ConnectionName_, Caption_, Path_, UserName_, Password_, Role_, ConnectionMode_;
  std::int64_t LastUsageMs_;
  std::int64_t ExpirationMs_;
  std::int32_t LockCount_ = 0;
  std::int32_t UpdateCount_ = 0;
  FbAttachment Sql_;
};

class TNyDbEngine : public TComponent {
  NY_CLASS(TNyDbEngine)
 public:
  explicit TNyDbEngine(TComponent* AOwner = nullptr);
  ~TNyDbEngine() override;

  // A connection, or nullptr. Path goes through nyResolvePath. With an Id,
  // the first connection of that name (any case); without, the first
  // unnamed one whose role, user, path, mode (any case) and password (as
  // written) match. A new one is made unless Mode, Password, Role and User
  // are all empty.
  TNyDbConnection* FindOrCreateConnection(const std::string& Id, const std::string& Mode,
                                          const std::string& Password, const std::string& Role,
                                          const std::string& User, const std::string& Path,
                                          const std::string& Caption);
  // FindOrCreateConnection for every "connection" element under the
  // document's current node ("id", "mode", "password", "role", "user",
  // "path", "caption").
  void LoadConnections(TNyDocument* Document);
  // Strips every connection's name, closes it and lets it expire; then the
  // sweep frees the unlocked ones.
  void DropAllConnections();
  // Closes (named) or frees (unnamed) the unlocked connections whose
  // expiration lies before now; last to first.
  void Sweep();
  // The connection named Name (any case), nullptr when none.
  TNyDbConnection* FindConnection(const std::string& Name) const;
  const std::vector<TNyDbConnection*>& Connections() const { return List_; }

  // The sweep timer on Loop (its thread only); replaces an earlier one.
  void AttachTimer(EventLoop& Loop);
  void DetachTimer();
  // Attaches the timer to the main loop when it has none there yet (a loop
  // on a manual clock belongs to a test, which attaches it itself).
  void EnsureTimer();

 private:
  friend class TNyDbConnection;
  void Add(TNyDbConnection* C) { List_.push_back(C); }
  void Remove(TNyDbConnection* C);
  std::vector<TNyDbConnection*> List_;
  EventLoop* TimerLoop_ = nullptr;
  EventLoop::TimerId Timer_ = 0;
};

// The one engine; made on first use, freed by DoneDbs.
TNyDbEngine& DbEngine();

// Raises when called off the main thread (while a main loop exists).
void CheckDbThread();

// The TryConnect result of the connection named Name, or "unknown connection".
std::string nyDbConnectionCheck(const std::string& Name);

// The outside library's "nyBdeSql" with Path (its first 255 characters) and
// the answer of up to 256 bytes. The library is loaded from LibraryPath, by
// default "nyBdeLib.so" beside the program.
std::string nyDbBde(const std::string& Path, std::int32_t Bias, std::int32_t Count);
std::string nyDbBdeLibraryPath();
void nySetDbBdeLibraryPath(const std::string& Path);  // '' restores the default

// The unit's start-up and end: the script class and the engine.
void InitDbs();
void DoneDbs();

}  // namespace ny
