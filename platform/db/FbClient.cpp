#include "platform/db/FbClient.h"

#include <ibase.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/text/Cp1250.h"
#include "platform/core/SharedLibrary.h"

namespace ny {

namespace {

// The client library, opened when the first attachment is made: loading it
// reads its configuration and starts a thread, which a process that never
// speaks SQL should not pay for.
#define NY_FB_FUNCTIONS(X) X(fb_interpret) X(fb_shutdown) X(isc_attach_database) X(isc_close_blob) \
  X(isc_commit_retaining) X(isc_decode_sql_date) X(isc_decode_sql_time) X(isc_decode_timestamp) \
  X(isc_detach_database) X(isc_dsql_allocate_statement) X(isc_dsql_describe) X(isc_dsql_execute) \
  X(isc_dsql_execute_immediate) X(isc_dsql_fetch) X(isc_dsql_free_statement) X(isc_dsql_prepare) \
  X(isc_dsql_sql_info) X(isc_get_segment) X(isc_open_blob2) X(isc_rollback_transaction) \
  X(isc_start_transaction) X(isc_vax_integer)
NY_LIBRARY_API(FbApi, NY_FB_FUNCTIONS);

std::atomic<const FbApi*> gFb{nullptr};
// True from an FbShutdown until the library is used again.
std::atomic<bool> gShutDown{false};

const FbApi& LoadFb() {
  const FbApi& api = LibraryFunctions<FbApi>(NY_FBCLIENT_SONAME);
  // The library's own state goes at exit, before exit handlers registered
  // earlier than its loading run: its threads and the embedded engine are
  // ended here first, so that no later FbShutdown reaches a dismantled
  // library.
  static const bool registered = [] {
    std::atexit([] {
      const FbApi* loaded = gFb.exchange(nullptr);
      if (loaded && !gShutDown.load()) loaded->fb_shutdown(0, fb_shutrsn_app_stopped);
    });
    return true;
  }();
  (void)registered;
  return api;
}

// Raises EFbError naming the library when it is missing.
const FbApi& Fb() {
  if (gShutDown.load(std::memory_order_relaxed)) gShutDown.store(false, std::memory_order_relaxed);
  if (const FbApi* api = gFb.load(std::memory_order_acquire)) return *api;
  try {
    const FbApi& api = LoadFb();
    gFb.store(&api, std::memory_order_release);
    return api;
  } catch (const EFbError&) {
    throw;
  } catch (const Exception& e) {
    throw EFbError(e.Message);
  }
}

constexpr short kDialect = 1;
constexpr const char* kCharSet = "WIN1250";

// Every line of the status vector, joined by CR LF.
std::string StatusText(const ISC_STATUS* Status) {
  const ISC_STATUS* pv = Status;
  char line[1024];
  std::string out;
  while (Fb().fb_interpret(line, sizeof line, &pv) > 0) {
    if (!out.empty()) out += "\r\n";
    out += line;
  }
  return out.empty() ? std::string("Unknown database error") : out;
}

bool Failed(const ISC_STATUS* Status) { return Status[0] == 1 && Status[1] != 0; }

void Check(const ISC_STATUS* Status) {
  if (Failed(Status)) throw EFbError(StatusText(Status), Status[1]);
}

// One parameter block entry with a one-byte length.
void AddParam(std::string& Block, char Tag, const std::string& Value, const char* What) {
  if (Value.size() > 255) throw EFbError(std::string("The ") + What + " is too long");
  Block += Tag;
  Block += static_cast<char>(Value.size());
  Block += Value;
}

std::string TwoDigits(int V) {
  char b[3] = {static_cast<char>('0' + V / 10 % 10), static_cast<char>('0' + V % 10), 0};
  return b;
}

std::string DateText(const std::tm& T) {
  return std::to_string(T.tm_year + 1900) + "-" + TwoDigits(T.tm_mon + 1) + "-" + TwoDigits(T.tm_mday);
}

std::string TimeText(const std::tm& T) {
  return TwoDigits(T.tm_hour) + ":" + TwoDigits(T.tm_min) + ":" + TwoDigits(T.tm_sec);
}

// A scaled integer in "." form (Scale <= 0: digits after the point).
std::string ScaledText(std::int64_t V, int Scale) {
  if (Scale >= 0) {
    std::string s = std::to_string(V);
    if (V != 0) s.append(static_cast<std::size_t>(Scale), '0');
    return s;
  }
  const bool neg = V < 0;
  // The magnitude as unsigned, so that the smallest value does not overflow.
  std::uint64_t m = neg ? 0 - static_cast<std::uint64_t>(V) : static_cast<std::uint64_t>(V);
  std::string digits = std::to_string(m);
  const std::size_t places = static_cast<std::size_t>(-Scale);
  if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
  digits.insert(digits.size() - places, ".");
  return neg ? "-" + digits : digits;
}

// A value of type T from a column buffer (which need not be aligned for it).
template <class T>
T Load(const char* D) {
  T x;
  std::memcpy(&x, D, sizeof x);
  return x;
}

std::string DoubleText(double V) {
  char b[64];
  auto r = std::to_chars(b, b + sizeof b, V);
  return std::string(b, r.ptr);
}

}  // namespace

void FbShutdown() noexcept {
  // A process that never used the client library has nothing to end.
  if (const FbApi* api = gFb.load(std::memory_order_acquire)) {
    api->fb_shutdown(0, fb_shutrsn_app_stopped);
    gShutDown.store(true);
  }
}

bool EFbError::LoginRefused() const { return Code_ == isc_login; }

// ---- FbAttachment -------------------------------------------------------------

struct FbAttachment::Impl {
  isc_db_handle Db = 0;
  isc_tr_handle Tr = 0;
  std::vector<FbStatement*> Statements;
};

struct FbStatement::Impl {
  FbAttachment* Owner = nullptr;
  isc_stmt_handle H = 0;
  XSQLDA* Out = nullptr;
  std::vector<std::vector<char>> Data;
  std::vector<short> Ind;
  bool Select = false;
  bool CursorOpen = false;
  bool Prepared = false;
  std::int64_t Rows = 0;

  ~Impl() { std::free(Out); }

  // Frees the server's statement and forgets its columns; the attachment
  // calls it before it detaches. The statement stays listed.
  void Release() noexcept {
    if (H) {
      ISC_STATUS_ARRAY st;
      Fb().isc_dsql_free_statement(st, &H, DSQL_drop);
      H = 0;
    }
    CursorOpen = false;
    Prepared = false;
    std::free(Out);
    Out = nullptr;
    Data.clear();
    Ind.clear();
  }
  void CloseCursor() noexcept {
    if (CursorOpen && H) {
      ISC_STATUS_ARRAY st;
      Fb().isc_dsql_free_statement(st, &H, DSQL_close);
    }
    CursorOpen = false;
  }
  FbAttachment::Impl& Att() const {
    if (!Owner || !Owner->P_->Db) throw EFbError("The statement's database connection is closed");
    return *Owner->P_;
  }
  void CheckColumn(int Index) const {
    if (!Prepared) throw EFbError("The statement is not prepared");
    if (!Out || Index < 0 || Index >= Out->sqld) throw EFbError("Column index out of range");
  }
};

FbAttachment::FbAttachment() : P_(std::make_unique<Impl>()) {}

FbAttachment::~FbAttachment() {
  Detach();
  // Statements that outlive their attachment only lose it.
  for (FbStatement* s : P_->Statements) s->P_->Owner = nullptr;
}

bool FbAttachment::Attached() const { return P_->Db != 0; }

bool FbAttachment::InTransaction() const { return P_->Tr != 0; }

void FbAttachment::Attach(const FbConnectParams& Params) {
  Detach();
  std::string dpb(1, static_cast<char>(isc_dpb_version1));
  if (!Params.User.empty()) AddParam(dpb, isc_dpb_user_name, Params.User, "user name");
  if (!Params.Password.empty()) AddParam(dpb, isc_dpb_password, Params.Password, "password");
  if (!Params.Role.empty()) AddParam(dpb, isc_dpb_sql_role_name, Params.Role, "role");
  AddParam(dpb, isc_dpb_lc_ctype, kCharSet, "character set");
  dpb += static_cast<char>(isc_dpb_sql_dialect);
  dpb += static_cast<char>(1);
  dpb += static_cast<char>(kDialect);
  // File names cross to the system in UTF-8.
  const std::string path = Cp1250ToUtf8(Params.Database);
  if (path.empty()) throw EFbError("No database path given");
  ISC_STATUS_ARRAY st;
  isc_db_handle db = 0;
  Fb().isc_attach_database(st, 0, path.c_str(), &db, static_cast<short>(dpb.size()), dpb.data());
  Check(st);
  P_->Db = db;
}

void FbAttachment::Create(const FbConnectParams& Params) {
  Detach();
  auto quoted = [](const std::string& V) {
    std::string q = "'";
    for (char c : V) q += c == '\'' ? std::string("''") : std::string(1, c);
    return q + "'";
  };
  std::string sql = "CREATE DATABASE " + quoted(Cp1250ToUtf8(Params.Database));
  if (!Params.User.empty()) sql += " USER " + quoted(Params.User);
  if (!Params.Password.empty()) sql += " PASSWORD " + quoted(Params.Password);
  sql += " DEFAULT CHARACTER SET ";
  sql += kCharSet;
  ISC_STATUS_ARRAY st;
  isc_db_handle db = 0;
  isc_tr_handle tr = 0;
  Fb().isc_dsql_execute_immediate(st, &db, &tr, 0, sql.c_str(), kDialect, nullptr);
  Check(st);
  P_->Db = db;
}

void FbAttachment::Detach() noexcept {
  for (FbStatement* s : P_->Statements) s->P_->Release();
  ISC_STATUS_ARRAY st;
  if (P_->Tr) {
    Fb().isc_rollback_transaction(st, &P_->Tr);
    P_->Tr = 0;
  }
  if (P_->Db) {
    Fb().isc_detach_database(st, &P_->Db);
    P_->Db = 0;
  }
}

void FbAttachment::StartTransaction() {
  if (P_->Tr) return;
  if (!P_->Db) throw EFbError("The database connection is closed");
  static const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                             isc_tpb_wait};
  ISC_STATUS_ARRAY st;
  Fb().isc_start_transaction(st, &P_->Tr, 1, &P_->Db, static_cast<unsigned short>(sizeof tpb), tpb);
  Check(st);
}

void FbAttachment::Commit() {
  if (!P_->Tr) return;
  ISC_STATUS_ARRAY st;
  Fb().isc_commit_retaining(st, &P_->Tr);
  Check(st);
}

void FbAttachment::Rollback() {
  if (!P_->Tr) return;
  for (FbStatement* s : P_->Statements) s->P_->CloseCursor();
  ISC_STATUS_ARRAY st;
  Fb().isc_rollback_transaction(st, &P_->Tr);
  // A failed rollback leaves the handle to the client library's own end.
  P_->Tr = 0;
  Check(st);
}

std::int64_t FbAttachment::Execute(const std::string& Sql) {
  FbStatement s(*this);
  s.Prepare(Sql);
  s.Execute();
  return s.RowsAffected();
}

// ---- FbStatement ----------------------------------------------------------------

FbStatement::FbStatement(FbAttachment& Attachment) : P_(std::make_unique<Impl>()) {
  P_->Owner = &Attachment;
  Attachment.P_->Statements.push_back(this);
}

FbStatement::~FbStatement() {
  if (P_->Owner) {
    auto& list = P_->Owner->P_->Statements;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    P_->Release();
  }
}

bool FbStatement::Usable() const { return P_->Owner && P_->Owner->Attached() && P_->Prepared; }

void FbStatement::Prepare(const std::string& Sql) {
  FbAttachment::Impl& a = P_->Att();
  P_->Owner->StartTransaction();
  ISC_STATUS_ARRAY st;
  P_->CloseCursor();
  P_->Prepared = false;
  if (!P_->H) {
    Fb().isc_dsql_allocate_statement(st, &a.Db, &P_->H);
    Check(st);
  }
  std::free(P_->Out);
  P_->Out = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(1)));
  P_->Out->version = SQLDA_VERSION1;
  P_->Out->sqln = 1;
  Fb().isc_dsql_prepare(st, &a.Tr, &P_->H, 0, Sql.c_str(), kDialect, P_->Out);
  Check(st);
  if (P_->Out->sqld > P_->Out->sqln) {
    const short n = P_->Out->sqld;
    std::free(P_->Out);
    P_->Out = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(n)));
    P_->Out->version = SQLDA_VERSION1;
    P_->Out->sqln = n;
    Fb().isc_dsql_describe(st, &P_->H, kDialect, P_->Out);
    Check(st);
  }
  const int n = P_->Out->sqld;
  P_->Data.assign(static_cast<std::size_t>(n), {});
  P_->Ind.assign(static_cast<std::size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    XSQLVAR& v = P_->Out->sqlvar[i];
    const int type = v.sqltype & ~1;
    std::size_t size = static_cast<std::size_t>(v.sqllen) + (type == SQL_VARYING ? 2 : 0);
    P_->Data[static_cast<std::size_t>(i)].assign(std::max<std::size_t>(size, 8) + 8, 0);
    v.sqldata = P_->Data[static_cast<std::size_t>(i)].data();
    v.sqlind = &P_->Ind[static_cast<std::size_t>(i)];
    v.sqltype = static_cast<short>(v.sqltype | 1);
  }
  const char item = isc_info_sql_stmt_type;
  char info[16] = {};
  Fb().isc_dsql_sql_info(st, &P_->H, 1, &item, sizeof info, info);
  Check(st);
  P_->Select = false;
  if (info[0] == isc_info_sql_stmt_type) {
    const short len = static_cast<short>(Fb().isc_vax_integer(info + 1, 2));
    const ISC_LONG type = Fb().isc_vax_integer(info + 3, len);
    P_->Select = type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
  }
  P_->Prepared = true;
  P_->Rows = 0;
}

void FbStatement::Execute() {
  FbAttachment::Impl& a = P_->Att();
  if (!P_->Prepared) throw EFbError("The statement is not prepared");
  P_->Owner->StartTransaction();
  P_->CloseCursor();
  ISC_STATUS_ARRAY st;
  Fb().isc_dsql_execute(st, &a.Tr, &P_->H, kDialect, nullptr);
  Check(st);
  P_->CursorOpen = P_->Select;
  P_->Rows = 0;
  if (P_->Select) return;
  const char item = isc_info_sql_records;
  char info[64] = {};
  Fb().isc_dsql_sql_info(st, &P_->H, 1, &item, sizeof info, info);
  Check(st);
  if (info[0] != isc_info_sql_records) return;
  const char* p = info + 3;
  const char* end = info + sizeof info;
  while (p < end && *p != isc_info_end) {
    const char code = *p++;
    const short len = static_cast<short>(Fb().isc_vax_integer(p, 2));
    p += 2;
    const ISC_LONG count = Fb().isc_vax_integer(p, len);
    p += len;
    if (code == isc_info_req_insert_count || code == isc_info_req_update_count ||
        code == isc_info_req_delete_count)
      P_->Rows += count;
  }
}

bool FbStatement::Fetch() {
  P_->Att();
  if (!P_->CursorOpen) throw EFbError("The statement has no open cursor");
  ISC_STATUS_ARRAY st;
  const ISC_STATUS r = Fb().isc_dsql_fetch(st, &P_->H, kDialect, P_->Out);
  if (r == 100) {
    P_->CloseCursor();
    return false;
  }
  Check(st);
  return true;
}

void FbStatement::CloseCursor() { P_->CloseCursor(); }

int FbStatement::ColumnCount() const { return P_->Prepared && P_->Out ? P_->Out->sqld : 0; }

std::string FbStatement::ColumnName(int Index) const {
  P_->CheckColumn(Index);
  const XSQLVAR& v = P_->Out->sqlvar[Index];
  if (v.aliasname_length > 0) return std::string(v.aliasname, static_cast<std::size_t>(v.aliasname_length));
  return std::string(v.sqlname, static_cast<std::size_t>(v.sqlname_length));
}

bool FbStatement::IsNull(int Index) const {
  P_->Att();
  P_->CheckColumn(Index);
  return P_->Ind[static_cast<std::size_t>(Index)] < 0;
}

std::string FbStatement::Text(int Index) const {
  FbAttachment::Impl& a = P_->Att();
  P_->CheckColumn(Index);
  if (P_->Ind[static_cast<std::size_t>(Index)] < 0) return {};
  const XSQLVAR& v = P_->Out->sqlvar[Index];
  const char* d = v.sqldata;
  std::tm t{};
  switch (v.sqltype & ~1) {
    case SQL_TEXT:
      return std::string(d, static_cast<std::size_t>(v.sqllen));
    case SQL_VARYING: {
      const short len = std::clamp<short>(Load<short>(d), 0, v.sqllen);
      return std::string(d + 2, static_cast<std::size_t>(len));
    }
    case SQL_SHORT:
      return ScaledText(Load<ISC_SHORT>(d), v.sqlscale);
    case SQL_LONG:
      return ScaledText(Load<ISC_LONG>(d), v.sqlscale);
    case SQL_INT64:
      return ScaledText(Load<ISC_INT64>(d), v.sqlscale);
    case SQL_FLOAT:
      return DoubleText(Load<float>(d));
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      return DoubleText(Load<double>(d));
    case SQL_TIMESTAMP: {
      auto x = Load<ISC_TIMESTAMP>(d);
      Fb().isc_decode_timestamp(&x, &t);
      return DateText(t) + " " + TimeText(t);
    }
    case SQL_TYPE_DATE: {
      auto x = Load<ISC_DATE>(d);
      Fb().isc_decode_sql_date(&x, &t);
      return DateText(t);
    }
    case SQL_TYPE_TIME: {
      auto x = Load<ISC_TIME>(d);
      Fb().isc_decode_sql_time(&x, &t);
      return TimeText(t);
    }
    case SQL_BOOLEAN:
      return *d ? "True" : "False";
    case SQL_BLOB: {
      auto id = Load<ISC_QUAD>(d);
      ISC_STATUS_ARRAY st;
      isc_blob_handle b = 0;
      Fb().isc_open_blob2(st, &a.Db, &a.Tr, &b, &id, 0, nullptr);
      Check(st);
      std::string out;
      char seg[8192];
      for (;;) {
        unsigned short got = 0;
        const ISC_STATUS r = Fb().isc_get_segment(st, &b, &got, sizeof seg, seg);
        if (r != 0 && r != isc_segment) break;
        out.append(seg, got);
      }
      const bool failed = st[1] != isc_segstr_eof && Failed(st);
      const std::string why = failed ? StatusText(st) : std::string();
      const std::int64_t code = failed ? st[1] : 0;
      Fb().isc_close_blob(st, &b);
      if (failed) throw EFbError(why, code);
      return out;
    }
    default:
      throw EFbError("Unsupported column type " + std::to_string(v.sqltype & ~1));
  }
}

std::int64_t FbStatement::RowsAffected() const { return P_->Rows; }

}  // namespace ny
