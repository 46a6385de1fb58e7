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
// Data sets (TNyDataSet, script unit NyDataSet) run SQL through them: one
// statement with named parameters, its rows kept on the client side so that
// scripts can move in both directions, rows copied into documents, and
// statements run inside the connection's transaction rules. Documents read
// by "db://" URLs are produced by a temporary data set (DbUrlHook).
//
// A data set whose row fetch fails once it has delivered rows (a call cut
// short by its limit or "Storno", a lost link) is closed: every reading
// operation raises "Reading the data set's rows failed (" + the cause +
// "): it is closed until the script opens it again" until Open, Close or
// Execute, so that no row comes twice and none is skipped.
//
// Everything here belongs to the main thread: a call from another thread
// raises, so that such callers hand their work to the main loop. The one
// exception is a data set's background open, whose worker reads through an
// attachment of its own (AsyncOpen). The client library's calls to a
// database server run on a worker thread while the main thread waits for
// them (nyDbRunCall):
// one that lasts over a second shows the modal wait window, in which the
// main loop goes on; a connection whose call waits there is neither closed
// nor freed by the sweep, and closing it raises "The database connection is
// busy with another call". Freed meanwhile (by a script or handler that runs
// in the window), that connection, and a data set on it, goes to the
// deferred free list (common/nyCommonWait.h) and is freed once the call has
// returned; closing such a data set raises as closing the connection does.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/nyHooks.h"
#include "common/nyObjects.h"
#include "platform/core/DateTime.h"
#include "platform/loop/EventLoop.h"
#include "platform/db/FbClient.h"

namespace ny {

class TNyDocument;
class TStrings;
class TNyDbEngine;

// What every use of a connection raises after its server went away inside a
// BeginUpdate bracket, until the bracket ends (EndUpdate too). A bracket
// whose call was cut short otherwise raises the cause the same way: the
// call's own message + kDbBracketRolledBack (its limit, the user's
// "Storno", the program's ending, the connection closed meanwhile); one
// whose commit got no answer raises the commit's message, which says that
// the server may have committed it.
inline constexpr const char* kDbBracketRolledBack = " inside BeginUpdate/EndUpdate: its work was rolled back";
inline constexpr const char* kDbLostInBracket =
    "The connection to the database server was lost inside BeginUpdate/EndUpdate: its work was rolled back";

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
  // LockCount + 1, Touch, connect (an open attachment, idle or held by
  // others, is asked whether it still answers, within the connect limit,
  // and opened again when its link went); a failure to open raises "Cannot
  // connect " + name + ": - " + the message, a check of the open attachment
  // that fails otherwise (its limit, "Storno") raises the check's own
  // message, and a lost bracket its text (the count stays raised: the
  // caller's close unlocks).
  void Lock(std::int32_t Timeout);
  // "Unbalanced lock/unlock" when not locked; at 0, Touch.
  void Unlock(std::int32_t Timeout);
  // LastUsage := now; Expiration := the later of it and now + Timeout s.
  void Touch(std::int32_t Timeout);
  // Traces "Connection " + name + " commit" and commits (retaining) when a
  // transaction is active. Inside a lost bracket it raises the bracket's
  // text instead.
  void Commit();
  // Inside BeginUpdate/EndUpdate, a call of the connection was cut short or
  // its link or commit went (see kDbLostInBracket): every use raises
  // BracketLostText until the bracket ends.
  bool BracketLost() const;
  std::string BracketLostText() const;
  // The statement road of data sets: starts the transaction when none is
  // active, connects, runs Sql and commits unless inside BeginUpdate.
  // Answers the rows affected.
  std::int64_t Execute(const std::string& Sql);
  // The SQL connection itself (statements of data sets run on it).
  FbAttachment& SqlConnection() { return Sql_; }
  // A call of the SQL connection waits in the wait window.
  bool Busy() const { return Sql_.Busy(); }
  // Runs Statement, the part of a call up to (not including) its commit.
  // When it fails because the database server went away (stopped,
  // restarted) and no BeginUpdate bracket is open, the connection is opened
  // again and Statement runs once more; a call that overran its time limit
  // is not repeated. Inside a bracket the failure stands, the server has
  // rolled the bracket's work back, and every use of the connection raises
  // kDbLostInBracket until the bracket ends.
  template <class F>
  auto WithReopen(F&& Statement) -> decltype(Statement());
  // What the connection was last opened with (the login prompt's answers
  // included); a data set's background open attaches with it.
  const FbConnectParams& OpenedWith() const { return OpenedWith_; }
  // Monotonic milliseconds of the program's clock.
  std::int64_t ExpirationMs() const { return ExpirationMs_; }
  void SetExpirationMs(std::int64_t Ms) { ExpirationMs_ = Ms; }

  // Asks DbLoginPrompt with LoginParams ("USER_NAME", "PASSWORD", "ROLE");
  // false without the hook.
  virtual bool DoLogin(const std::string& Database, TStrings& LoginParams);

  // ---- script methods
  void BeginUpdate();
  // "Unbalanced Begin/EndUpdate" when not inside BeginUpdate; at 0 an
  // active transaction is rolled back. A lost bracket ends all the same and
  // then raises its text (BracketLostText).
  void EndUpdate();
  // Connects; '' or the error's message.
  std::string TryConnect();

  // Freed while a call of its own waits in the wait window (Busy): it
  // leaves its owner and the engine's searches, and the deferred free list
  // frees it after the call has returned.
  bool DefersFree() override;

 private:
  void Open();
  // Opens the lost connection again (traced).
  void Reopen();
  // Raises BracketLostText, after rolling back what an embedded call cut
  // short left open.
  [[noreturn]] void RaiseBracketLost();
  friend class TNyDbEngine;
  bool FreeDeferred_ = false;  // freed while its call waited: found no more
  TNyDbEngine* Engine_ = nullptr;
  std::string ConnectionName_, Caption_, Path_, UserName_, Password_, Role_, ConnectionMode_;
  std::int64_t LastUsageMs_;
  std::int64_t ExpirationMs_;
  std::int32_t LockCount_ = 0;
  std::int32_t UpdateCount_ = 0;
  FbConnectParams OpenedWith_;
  FbAttachment Sql_;
};

template <class F>
auto TNyDbConnection::WithReopen(F&& Statement) -> decltype(Statement()) {
  try {
    return Statement();
  } catch (const EFbError& e) {
    // Inside a bracket the client marked its work lost.
    if (!e.Reconnectable() || UpdateCount_ > 0) throw;
  }
  Reopen();
  return Statement();
}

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
// For DefersFree: takes C off its owner and hands it to the deferred free
// list, which frees it at an idle pass once its call has returned; false
// (nothing done) when there is no list to take it.
bool nyDbDeferFree(TComponent* C);

// The runner of the database client's calls, to a server or the embedded
// engine (InitDbs installs it): on the main thread a call runs on a worker
// thread, and when it lasts over a second the modal wait window shows
// nyDbWaitText until it ends, so
// that the program's windows repaint, say what they wait for and take
// their ending signals; a call made by a handler that runs meanwhile runs
// on a worker of its own and waits without a second window (the loop's
// work goes on). A call's own time limit ends it; "Storno" in the window
// ends it and every call nested in it (when the call can be cancelled:
// Cancel not empty; the caller then gets kFbCancelledText at once, also
// from a connect that is left to end by itself); and so does the program's
// ending (nyDbEnding, or the loop told to end while the call waits): every
// waiting call then raises kFbEndingText at once, and later ones wait at
// most kFbEndingSeconds. The second is counted on the program's clock.
// The window's text, which the desktop's status panel shows as well, goes
// from the panel once the call has ended.
// Calls off the main thread run at once, under their limits and the
// ending.
void nyDbRunCall(FbWait Kind, const std::string& Database, const std::function<void()>& Call,
                 const FbCancel& Cancel);
std::string nyDbWaitText(FbWait Kind, const std::string& Database);
// The program is ending (a signal's ending calls it first): see nyDbRunCall
// and FbSetEnding. DoneDbs ends the same way, so that what is still
// attached lets go within the ending's bound.
void nyDbEnding();

class TNyCompletion;
struct TNyAsyncOpenJob;

// A statement and its rows for scripts. Field texts: Values gives floats
// with "." and date-times as "yyyymmddhhnnss"; the documents written by
// GetAsXml and GetBcAsXml hold date-times the same way and floats in the
// form of the program's format settings (Czech ",").
class TNyDataSet : public TNyObject {
  NY_OBJECT(TNyDataSet)
 public:
  enum TState { dsClosed = 0, dsBrowse = 1, dsEdit = 2, dsInsert = 3 };

  explicit TNyDataSet(TComponent* AOwner);
  ~TNyDataSet() override;
  static void RegisterDeclarations(const TNyClassInfo& Class);
  static std::string RequiredUnits() { return "NyDocument,NyDbConnection"; }

  // ---- published properties; changing a connection property or Sql closes
  const std::string& GetConnection() const { return Connection_; }
  void SetConnection(const std::string& V);
  const std::string& GetConnectionMode() const { return ConnectionMode_; }
  void SetConnectionMode(const std::string& V);
  const std::string& GetPath() const { return Path_; }
  void SetPath(const std::string& V);
  const std::string& GetUserName() const { return UserName_; }
  void SetUserName(const std::string& V);
  // Write-only for scripts, never shown.
  void SetPassword(const std::string& V);
  const std::string& GetRole() const { return Role_; }
  void SetRole(const std::string& V);
  const std::string& GetSql() const { return Sql_; }
  void SetSql(const std::string& V);  // trimmed
  std::int32_t GetTimeout() const { return Timeout_; }
  void SetTimeout(std::int32_t V) { Timeout_ = V; }
  bool GetConnected() const;
  void SetConnected(bool V);
  std::int32_t GetRecordCount();
  std::int32_t GetFieldCount() const;
  std::int32_t GetInitBias() const;
  void SetInitBias(std::int32_t V);
  std::int32_t GetInitCount() const;
  void SetInitCount(std::int32_t V);
  std::string GetInitRecordTag() const;
  void SetInitRecordTag(const std::string& V);
  const std::string& GetInsertSql() const { return InsertSql_; }
  void SetInsertSql(const std::string& V) { InsertSql_ = V; }
  const std::string& GetUpdateSql() const { return UpdateSql_; }
  void SetUpdateSql(const std::string& V) { UpdateSql_ = V; }
  const std::string& GetDeleteSql() const { return DeleteSql_; }
  void SetDeleteSql(const std::string& V) { DeleteSql_ = V; }
  const std::string& GetRefreshSql() const { return RefreshSql_; }
  void SetRefreshSql(const std::string& V) { RefreshSql_ = V; }
  TState State() const { return State_; }

  // ---- indexed properties
  // The field's name in lower case.
  std::string Fields(std::int32_t Index);
  std::string Values(const std::string& Name);
  void SetValues(const std::string& Name, const std::string& Value);
  std::string Params(const std::string& Name);
  void SetParams(const std::string& Name, const std::string& Value);
  std::string BlobParams(const std::string& Name) { return Params(Name); }
  void SetBlobParams(const std::string& Name, const std::string& Value);
  std::string MemoParams(const std::string& Name) { return Params(Name); }
  void SetMemoParams(const std::string& Name, const std::string& Value);

  // ---- script methods
  std::string TryConnect();
  bool EoF();
  bool BoF();
  void First();
  void Last();
  void Prior();
  void Next();
  std::int32_t MoveBy(std::int32_t Distance);
  void Open();
  void Close();
  std::int32_t Execute();
  void Commit();
  void BeginUpdate();
  void EndUpdate();
  void AsyncOpen();
  void Edit();
  void Insert();
  void Clone() { Insert(); }
  void Cancel();
  std::int32_t Post();
  void GetAsXml(const std::string& RecordName, TNyDocument* d);
  void GetBcAsXml(std::int32_t Bias, std::int32_t Count, const std::string& RecordName, TNyDocument* d);
  std::int32_t ProcessSql(const std::string& Sql);
  std::int32_t DbGet(TNyDocument* Query, TNyDocument* Data);

  // A call on the held connection waits in the wait window (see nyDbRunCall).
  // Meanwhile the data set is not closed (closing raises "The database
  // connection is busy with another call"), and freeing it leaves its owner
  // and lets the deferred free list free it after the call has returned.
  bool CallWaits() const;
  bool DefersFree() override;

  // The text of field Index of the current row as Values gives it ('' at
  // no row); opens.
  std::string FieldText(std::int32_t Index);
  // For the stores, whose values must come back as they went in: the
  // parameter takes Value as it is (the text "NULL" stays text), as a text
  // large object when Memo; SetParamNull makes it null. FieldIsNull tells a
  // null of the current row (true at no row); opens.
  void SetParamExact(const std::string& Name, const std::string& Value, bool Memo = false);
  void SetParamNull(const std::string& Name);
  bool FieldIsNull(const std::string& Name);
  // The row buffer (benchmarks report its size).
  const FbRows& Rows() const { return Rows_; }

 private:
  struct TParamValue {
    // pkExact: text that is never read as "NULL".
    enum TKind { pkText, pkNull, pkBlob, pkMemo, pkExact, pkExactMemo } Kind = pkText;
    std::string Text;
  };
  void ChangeSetting(std::string& Field, const std::string& Value);
  void Connect();
  TNyDbConnection* RequireConnection();
  TNyDbConnection* HeldConnection() const;
  void Prepare();
  void EnsureOpen();
  void OpenQuery();
  // Fetches the next row into the buffer; false at the end. When rows were
  // Delivered already, a failure closes the data set (CutShort_).
  bool FetchOne(bool Delivered = true);
  // Raises while the data set is closed for a fetch cut short.
  void CheckNotCutShort() const;
  void FetchAll();
  int FieldIndex(const std::string& Name) const;
  std::string RowText(std::size_t Row, int Column, bool ForXml) const;
  // The texts of a row's fields as a document holds them, in field order.
  std::vector<std::string> ExportTexts(std::size_t Row) const;
  void BindParams(FbStatement& Statement, const std::vector<std::string>& Names,
                  const std::map<std::string, TParamValue>& Values);
  void SetParam(const std::string& Name, TParamValue Value);
  static void BindValue(FbStatement& S, int Index, const TParamValue& V);
  void RequireEditMode();
  void CancelAsync();
  friend struct TNyAsyncOpenJob;

  std::string Connection_, ConnectionMode_, Path_, UserName_, Password_, Role_, Sql_;
  std::string InsertSql_, UpdateSql_, DeleteSql_, RefreshSql_;
  std::int32_t Timeout_ = 30;
  std::int32_t InitBias_ = 0, InitCount_ = 0;
  std::string InitRecordTag_;
  TState State_ = dsClosed;
  std::map<std::string, std::string> EditValues_;  // keys in lower case
  std::vector<std::string> EditOrder_;
  // The connection held (locked) while connected, by handle.
  Handle Conn_ = kNilHandle;
  std::unique_ptr<FbStatement> Stmt_;
  std::vector<std::string> ParamNames_;  // marker by marker
  std::map<std::string, TParamValue> ParamValues_;  // keys in lower case
  bool QueryOpen_ = false;
  bool Exhausted_ = false;  // every row fetched
  FbRows Rows_;
  std::vector<std::string> FieldNames_;  // lower case
  std::size_t Cur_ = 0;
  bool EoF_ = true, BoF_ = true;
  // Why reading the rows failed after rows were delivered ('' when it did
  // not): every reading operation raises until Open, Close or Execute.
  std::string CutShort_;
  std::shared_ptr<TNyAsyncOpenJob> Async_;
};

// A temporary data set's DbGet of Query into Data.
std::int32_t nyDbGet(TNyDocument* Query, TNyDocument* Data);
// SQL text to clause elements under d's current node ("select", "from",
// "where", "having", "order"), and such elements back to SQL text.
void nySqlToXml(const std::string& q, TNyDocument* d);
std::string nyXmlToSql(TNyDocument* d);

// The DbUrlHook's work: a temporary data set for a "db://" URL's query.
std::string nyDbUrlRead(const TNyDbUrlQuery& Query);

// The data sets' unit (NyDataSet): registers TNyDataSet with nyDbBde and the
// SQL functions, and fills DbUrlHook; after InitDbs.
void InitDataSets();
void DoneDataSets();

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
