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
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Exceptions.h"

namespace ny {

// A failure of the client library: the message holds every line of the
// status vector, joined by CR LF.
class EFbError : public Exception {
 public:
  EFbError(std::string Message, std::int64_t Code = 0) : Exception(std::move(Message)), Code_(Code) {}
  static constexpr const char* kClassName = "EFbError";
  const char* ClassName() const noexcept override { return kClassName; }
  const char* ParentClassName() const noexcept override { return Exception::kClassName; }
  [[noreturn]] void Raise() const override { throw *this; }
  // The first error code of the status vector (0 for the layer's own errors).
  std::int64_t Code() const { return Code_; }
  // True when the server refused the attachment for its credentials (a user
  // name or password it does not accept).
  bool LoginRefused() const;

 private:
  std::int64_t Code_;
};

struct FbConnectParams {
  std::string Database;  // file path, or "host:path" / "host/port:path"
  std::string User;      // may be empty
  std::string Password;  // may be empty; never traced or shown
  std::string Role;      // may be empty
};

class FbStatement;

// Ends the client library's threads and the embedded engine (detaching what
// is still attached); for the end of the program.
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
  // raises: a broken link is dropped all the same.
  void Detach() noexcept;
  bool Attached() const;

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
  struct Impl;
  std::unique_ptr<Impl> P_;
};

// One prepared statement on an attachment. Column values are read as text:
// strings as stored, numbers in "." form, date-times as
// "yyyy-mm-dd hh:nn:ss", NULL as '' (IsNull tells).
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
  bool IsNull(int Index) const;
  std::string Text(int Index) const;
  // Rows inserted, updated or deleted by the last Execute.
  std::int64_t RowsAffected() const;

 private:
  friend class FbAttachment;
  struct Impl;
  std::unique_ptr<Impl> P_;
};

}  // namespace ny
