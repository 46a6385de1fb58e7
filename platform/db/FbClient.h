// The SQL client: attachments to Firebird databases, their one transaction
// and statements, over the Firebird client library. Nothing above this
// folder sees the client library's own types.
//
// A path without a host ("/data/db.fdb") is opened by the embedded engine in
// this process; "host:path" or "host/port:path" goes to a server. Every
// attachment speaks SQL dialect 1 with the character set WIN1250, so text
// crosses byte for byte as the program's own Windows-1250 strings.
//
// An attachment has one transaction: read committed (the latest committed
// version of a row), waiting on locks, committed with "retaining" so that it
// and its cursors stay open. Statements start it when they need it.
//
// Statements are listed by their attachment: detaching first releases every
// statement's handles and marks it closed, so a statement used after its
// attachment went raises EFbError instead of touching a released handle.
//
// An attachment and its statements belong to one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Exceptions.h"

namespace ny {

// A failure of the client library: the message holds every line of the
// status vector, joined by CR LF.
class EFbError : public Exception {
 public:
  EFbError(std::string Message, std::int64_t Code = 0, bool Lost = false, bool TimedOut = false,
           bool Cancelled = false, bool MayHaveCommitted = false)
      : Exception(std::move(Message)),
        Code_(Code),
        Lost_(Lost),
        TimedOut_(TimedOut),
        Cancelled_(Cancelled),
        MayHaveCommitted_(MayHaveCommitted) {}
  static constexpr const char* kClassName = "EFbError";
  const char* ClassName() const noexcept override { return kClassName; }
  const char* ParentClassName() const noexcept override { return Exception::kClassName; }
  [[noreturn]] void Raise() const override { throw *this; }
  // The first error code of the status vector (0 for the layer's own errors).
  std::int64_t Code() const { return Code_; }
  // True when the server refused the attachment for its credentials (a user
  // name or password it does not accept).
  bool LoginRefused() const;
  // True when the link to the server went (the server stopped, restarted or
  // shut the database down, or the call overran its limit): the attachment
  // is Lost and must be opened again.
  bool ConnectionLost() const { return Lost_; }
  // True when the call or the connect overran its time limit.
  bool TimedOut() const { return TimedOut_; }
  // True when the user gave the call up in the wait window (FbCallRunner).
  bool Cancelled() const { return Cancelled_; }
  // The link went by itself (not cut for a limit or a cancel): opening the
  // attachment again and repeating the call may succeed.
  bool Reconnectable() const { return Lost_ && !TimedOut_ && !Cancelled_; }
  // A commit went to the server and no answer came back (the wait was cut,
  // or the link went): the server may have committed the work or not.
  bool MayHaveCommitted() const { return MayHaveCommitted_; }

 private:
  std::int64_t Code_;
  bool Lost_;
  bool TimedOut_;
  bool Cancelled_;
  bool MayHaveCommitted_;
};

// How long a call may take, in seconds (0: no limit). Connecting: the
// client's connect time-out, also for a server that takes the connection
// and never answers (EFbError "The database server did not answer within "
// + N + " s"); every other call on an attachment (a statement's prepare,
// execute and fetch, a large object, a transaction's start, commit and
// rollback, the check of an open attachment) is cancelled by a watchdog
// thread when it overruns: a server's link is cut (the attachment is then
// Lost), the embedded engine stops the call. The call raises EFbError
// naming what it waited for (FbNoAnswerText); a commit says that the
// server may have committed the work (kFbMayHaveCommitted). A detach waits
// at most ConnectSeconds (a server's on a thread of its own).
struct FbTimeLimits {
  int ConnectSeconds = 15;
  int CallSeconds = 120;
};
void FbSetTimeLimits(const FbTimeLimits& Limits);
FbTimeLimits FbGetTimeLimits();
// Attaches begun in this process (diagnostics).
std::uint64_t FbAttachCount();

// The program is ending (Ending true): every call of an attachment that
// waits now is cancelled at once and raises EFbError kFbEndingText
// (Cancelled; a server's link is cut with it, as for the call limit), and
// from then on every call, a detach and a connect included, waits at most
// kFbEndingSeconds: a server that answers still takes the program's last
// work, one that does not holds the ending no longer. A connect already
// under way cannot be cancelled (it has no handle yet); it ends by its own
// limit, and the process's end waits for it (FbConnectsRunning). False
// gives the usual limits back (a new start of the database unit, tests).
// Any thread.
inline constexpr int kFbEndingSeconds = 1;
inline constexpr const char* kFbEndingText = "The database call was cancelled: the program is ending";
void FbSetEnding(bool Ending);
bool FbEnding();
// Connects under way on any thread. The client library waits for them
// when it shuts down (FbShutdown leaves it alone meanwhile) and again in
// its own handlers at the process's exit: a program that must end at once
// ends without those handlers while one runs.
int FbConnectsRunning();

// What a call of the client library waits for: a new attachment, the
// check of an open one (Ping), a transaction's start or rollback, its
// commit, a statement (its prepare, execute and large objects), a
// statement's rows.
enum class FbWait : std::uint8_t { Connect, Check, Transaction, Commit, Statement, Fetch };
// What was waited for, as the messages name it ("statement", "commit",
// "row fetch", ...).
std::string FbWaitName(FbWait Kind);
// The message of a call that overran its limit of Seconds: "The database
// server did not answer the statement within 15 s"; on the embedded engine
// (Remote false), which waits only for what others hold locked, the file is
// named instead of a server ("The statement on the database file did not
// end within 120 s: another program may hold what it needs locked"), and
// the error adds the client library's own lines.
std::string FbNoAnswerText(FbWait Kind, std::int64_t Seconds, bool Remote);
// How every message of a commit without an answer ends.
inline constexpr const char* kFbMayHaveCommitted = "the server may have committed it";
// Runs one call of the client library: Call does the library's work only
// and touches nothing of the caller's; Database is the attachment's path.
// The runner returns once Call has ended (it may run it on another thread
// and keep the caller's window alive meanwhile). Without a runner the
// calls run at once. Every call that may wait, on a server's database and
// on the embedded engine's file alike (a row another program holds),
// goes through it: connecting, pinging, a transaction's start, commit and
// rollback, a statement's prepare, execute and row fetch, and the reading
// and writing of large objects; while one runs, another call on the same
// attachment raises EFbError "The database connection is busy with another
// call". Cancel, when not empty, may be called once on the caller's thread
// while Call runs (the user gave up waiting). Answering false, it has made
// the call end at once with EFbError kFbCancelledText (Cancelled; a
// server's link is cut with it, as for the call limit, so the attachment is
// Lost; a commit says instead that the server may have committed it); the
// runner returns when Call has. Answering
// true (a connect, which has no handle to cancel by), the call is left to
// end by itself: Call owns everything it touches and undoes what it opens,
// and the runner returns at once raising that EFbError (kFbEndingText once
// the program is ending: FbEnding).
using FbCancel = std::function<bool()>;
using FbCallRunner = std::function<void(FbWait Kind, const std::string& Database, const std::function<void()>& Call,
                                        const FbCancel& Cancel)>;
inline constexpr const char* kFbCancelledText = "The database call was cancelled by the user";
void FbSetCallRunner(FbCallRunner Runner);

struct FbConnectParams {
  std::string Database;  // file path, or "host:path" / "host/port:path"
  std::string User;      // may be empty
  std::string Password;  // may be empty; never traced or shown
  std::string Role;      // may be empty
};

class FbStatement;
struct FbCallWatch;
class FbDetaches;

// Waits for the detaches under way, then ends the client library's threads
// and the embedded engine (detaching what is still attached); for the end
// of the program. While a connect is under way (FbConnectsRunning) the
// library is left alone: it would wait for that connect.
void FbShutdown() noexcept;

class FbAttachment {
 public:
  FbAttachment();
  ~FbAttachment();  // detaches (rolling back what was not committed)
  FbAttachment(const FbAttachment&) = delete;
  FbAttachment& operator=(const FbAttachment&) = delete;

  // Opens the database; raises EFbError. An open attachment is detached first.
  void Attach(const FbConnectParams& Params);
  // Makes a new database of dialect 1 with the default character set
  // WIN1250 at Params.Database and attaches to it; raises EFbError.
  void Create(const FbConnectParams& Params);
  // Closes every statement, rolls back the transaction and detaches. Never
  // raises: a broken link is dropped all the same. A server's rollback and
  // detach go on a thread of their own (within the connect limit; FbShutdown
  // waits for them), so the caller never waits for a server that does not
  // answer; the attachment is closed at once. While a call of the
  // attachment waits with the call runner (Busy) the detach happens once
  // that call has returned, and the call then raises its own error, or else
  // "The database connection was closed while its call waited". (The
  // attachment itself must outlive such a call: its owner frees it later.)
  void Detach() noexcept;
  // Attached and not Lost.
  bool Attached() const;
  // The link to the server went under this attachment (a call raised an
  // error with ConnectionLost): nothing runs on it any more, every call
  // raises "The connection to the database server was lost", and Attach
  // opens it again.
  bool Lost() const;

  // Why the work of the attachment's transaction was lost since the last
  // ForgetLostWork, '' when it was not: a call was cut short (its limit,
  // the user, the program's ending), the link to the server went, or the
  // attachment was detached with its transaction open; or a commit got no
  // answer (LostWorkUnknown: the server may have committed it). The first
  // such cause is kept. An embedded call cut short leaves the transaction
  // open, but its owner commits nothing more of it.
  const std::string& LostWork() const;
  bool LostWorkUnknown() const;
  void ForgetLostWork();

  // Asks the server whether the link still answers, within the connect
  // limit (an attachment taken up again after a pause is as good as a new
  // connect); raises EFbError as a call does.
  void Ping();

  // A call of this attachment is with the call runner (see FbCallRunner):
  // only what waits in the runner's window may find it so.
  bool Busy() const;

  bool InTransaction() const;
  // Starts the transaction when none is active.
  void StartTransaction();
  // Commits with retaining: the transaction and its cursors stay open.
  void Commit();
  // Rolls back and ends the transaction; open cursors are closed.
  void Rollback();

  // Prepares and runs one statement without a result set on the
  // transaction (started when needed); answers the rows it inserted,
  // updated or deleted.
  std::int64_t Execute(const std::string& Sql);

 private:
  friend class FbStatement;
  friend struct FbCallWatch;
  friend class FbDetaches;
  // Raises when the attachment is Lost.
  void CheckLink() const;
  struct Impl;
  // Detach's work, also for a detach that waited for the end of a call.
  static void DetachNow(Impl& A) noexcept;
  std::unique_ptr<Impl> P_;
};

// What a column or a parameter holds, as the program sees it. In SQL dialect
// 1 a DATE holds date and time (DateTime) and a NUMERIC or DECIMAL of more
// than 9 digits is a double (Float); one of 9 digits or less is an Integer
// with a Scale (digits after the point).
enum class FbType : std::uint8_t { Text, Integer, Float, DateTime, Date, Time, Boolean, Blob, Memo };

// One value of a row: Null, else by Type: Int (Integer, with Scale;
// Boolean 0 or 1), Float (Float; date-times as days since 1899-12-30 with
// the time as the fraction), Bytes (Text, Blob, Memo).
struct FbValue {
  FbType Type = FbType::Text;
  int Scale = 0;
  bool Null = true;
  std::int64_t Int = 0;
  double Float = 0;
  std::string_view Bytes;
};

// The value as text: strings as stored, numbers with Decimal as their point
// (scaled integers keep every stored digit, floats are written with 15
// significant digits, single floats with the digits that tell them apart),
// date-times as "yyyy-mm-dd hh:nn:ss", Boolean "True"/"False", NULL as ''.
std::string FbValueText(const FbValue& V, char Decimal = '.');

// Date-times as days since 1899-12-30, the time of day as the fraction (a
// negative value counts its days back and its time forward).
double FbEncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second, int TenThousandths = 0);

// SQL text with named parameters: every ":Name" outside '...' and "..."
// literals and comments becomes the positional marker "?", and Names holds,
// marker by marker, the name written (a name used twice appears twice; a
// "?" already in the text stands for an unnamed marker, ""). A ":" that no
// name follows stays as it is.
struct FbNamedSql {
  std::string Sql;
  std::vector<std::string> Names;
};
FbNamedSql FbParseNamedParams(std::string_view Sql);

// One prepared statement on an attachment. Column values are read as text
// (FbValueText with "."), or as values into an FbRows buffer.
class FbStatement {
 public:
  explicit FbStatement(FbAttachment& Attachment);
  ~FbStatement();
  FbStatement(const FbStatement&) = delete;
  FbStatement& operator=(const FbStatement&) = delete;

  // Prepares Sql (the transaction is started when needed).
  void Prepare(const std::string& Sql);
  // Runs the prepared statement; a select opens its cursor.
  void Execute();
  // The next row; false at the end.
  bool Fetch();
  // Closes the cursor (the statement stays prepared).
  void CloseCursor();
  // False once the attachment was detached or freed.
  bool Usable() const;

  int ColumnCount() const;
  std::string ColumnName(int Index) const;
  FbType ColumnType(int Index) const;
  // Digits after the point of an Integer column (0 for the others).
  int ColumnScale(int Index) const;

  // Positional parameters of the prepared statement, each NULL until set;
  // values stay set across Execute until the next Prepare.
  int ParamCount() const;
  FbType ParamType(int Index) const;
  void SetParamNull(int Index);
  // Text converted by the server to the parameter's type (numbers with ".").
  void SetParamText(int Index, const std::string& Value);
  void SetParamDateTime(int Index, double Value);
  // A large object holding Bytes, of the text (Memo) or byte (Blob) kind.
  void SetParamBlob(int Index, const std::string& Bytes, bool Text);
  bool IsNull(int Index) const;
  std::string Text(int Index) const;
  // Rows inserted, updated or deleted by the last Execute.
  std::int64_t RowsAffected() const;

 private:
  friend class FbAttachment;
  friend class FbRows;
  struct Impl;
  std::unique_ptr<Impl> P_;
};

// The rows of a result kept on the client side as they are fetched (the
// server's cursors only go forward): one buffer for all rows, each value
// stored in its own type, large objects read whole at fetch time.
class FbRows {
 public:
  // Forgets every row; Columns and types are taken from the statement.
  void Reset(const FbStatement& Statement);
  void Clear();
  // Appends the statement's current (fetched) row.
  void Append(const FbStatement& Statement);
  std::size_t Count() const { return Starts_.size(); }
  int ColumnCount() const { return static_cast<int>(Types_.size()); }
  FbType ColumnType(int Column) const { return Types_.at(static_cast<std::size_t>(Column)); }
  // The value at Row and Column; its Bytes stay valid until the next change.
  FbValue Value(std::size_t Row, int Column) const;
  // Bytes held for the rows (buffer and index).
  std::size_t MemoryBytes() const;

 private:
  std::vector<FbType> Types_;
  std::vector<int> Scales_;
  std::string Data_;
  std::vector<std::size_t> Starts_;
};

}  // namespace ny
