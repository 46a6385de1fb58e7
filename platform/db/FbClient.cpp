#include "platform/db/FbClient.h"

#include <ibase.h>
#include <langinfo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <system_error>
#include <utility>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <cctype>
#include <ctime>

#include "platform/text/Cp1250.h"
#include "platform/core/EndSignals.h"
#include "platform/core/SharedLibrary.h"

namespace ny {

namespace {

// The client library, opened when the first attachment is made: loading it
// reads its configuration and starts a thread, which a process that never
// speaks SQL should not pay for.
#define NY_FB_FUNCTIONS(X) X(fb_interpret) X(fb_shutdown) X(isc_attach_database) X(isc_close_blob) \
  X(isc_commit_retaining) X(isc_create_blob2) X(isc_decode_sql_date) X(isc_decode_sql_time) X(isc_decode_timestamp) \
  X(isc_detach_database) X(isc_dsql_allocate_statement) X(isc_dsql_describe) X(isc_dsql_describe_bind) X(isc_dsql_execute) \
  X(isc_dsql_execute_immediate) X(isc_dsql_fetch) X(isc_dsql_free_statement) X(isc_dsql_prepare) \
  X(isc_dsql_sql_info) X(isc_get_segment) X(isc_open_blob2) X(isc_put_segment) X(isc_rollback_transaction) \
  X(isc_start_transaction) X(isc_vax_integer) X(fb_cancel_operation) X(fb_ping)
NY_LIBRARY_API(FbApi, NY_FB_FUNCTIONS);

std::atomic<const FbApi*> gFb{nullptr};
// True from an FbShutdown until the library is used again.
std::atomic<bool> gShutDown{false};

// The client reads file names (and the embedded engine opens its files) in
// the character set of the process's LC_CTYPE, and the program's file names
// cross to the system in UTF-8: a process that set no locale (the "C"
// locale of a tool that never calls setlocale, or a LANG=C session) would
// refuse every name with a Czech letter. The character type becomes UTF-8's
// before the client is loaded; the program's own text handling reads no
// locale.
void UseUtf8CharacterType() {
  const char* codeset = nl_langinfo(CODESET);
  if (codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0)) return;
  std::setlocale(LC_CTYPE, "C.UTF-8");
}

const FbApi& LoadFb() {
  UseUtf8CharacterType();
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
// The most rows, and bytes of rows, that one fetch takes ahead from a
// cursor.
constexpr std::size_t kRowsAhead = 256;
constexpr std::size_t kBytesAhead = std::size_t{1} << 20;
constexpr const char* kCharSet = "WIN1250";

// A line of the status vector in the program's code page. A file name in
// it comes in UTF-8, as it was given (the file names cross in UTF-8); the
// rest of a line is ASCII or the connection's character set. A line whose
// every byte beyond ASCII is part of a UTF-8 character is taken as UTF-8.
std::string StatusLine(std::string_view Line) {
  bool beyondAscii = false;
  for (std::size_t i = 0; i < Line.size();) {
    const auto c = static_cast<unsigned char>(Line[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    beyondAscii = true;
    const int len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (len == 0 || i + static_cast<std::size_t>(len) > Line.size()) return std::string(Line);
    for (int k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(Line[i + static_cast<std::size_t>(k)]) & 0xC0) != 0x80) return std::string(Line);
    i += static_cast<std::size_t>(len);
  }
  return beyondAscii ? Utf8ToCp1250(Line) : std::string(Line);
}

// Every line of the status vector, joined by CR LF.
std::string StatusText(const ISC_STATUS* Status) {
  const ISC_STATUS* pv = Status;
  char line[1024];
  std::string out;
  while (Fb().fb_interpret(line, sizeof line, &pv) > 0) {
    if (!out.empty()) out += "\r\n";
    out += StatusLine(line);
  }
  return out.empty() ? std::string("Unknown database error") : out;
}

bool Failed(const ISC_STATUS* Status) { return Status[0] == 1 && Status[1] != 0; }

// Whether the status vector tells of a link to the server that is gone (a
// server that stopped, restarted or shut the database down).
bool LinkLost(const ISC_STATUS* Status) {
  static constexpr ISC_STATUS kLost[] = {isc_network_error, isc_net_read_err,   isc_net_write_err,
                                         isc_lost_db_connection, isc_conn_lost, isc_shutdown,
                                         isc_att_shutdown};
  for (std::size_t i = 0; i < ISC_STATUS_LENGTH && Status[i] != isc_arg_end;) {
    if (Status[i] == isc_arg_gds && std::find(std::begin(kLost), std::end(kLost), Status[i + 1]) != std::end(kLost))
      return true;
    i += Status[i] == isc_arg_cstring ? 3 : 2;
  }
  return false;
}

FbTimeLimits gLimits;
std::atomic<std::uint64_t> gAttaches{0};
// The program is ending: every call waits kFbEndingSeconds at most.
std::atomic<bool> gEnding{false};
std::atomic<int> gConnecting{0};

// A call's limit in milliseconds (0: none), bounded while the program ends.
std::int64_t LimitMsOf(std::int64_t Seconds) {
  std::int64_t ms = Seconds > 0 ? Seconds * 1000 : 0;
  if (gEnding.load()) ms = ms > 0 ? std::min<std::int64_t>(ms, kFbEndingSeconds * 1000) : kFbEndingSeconds * 1000;
  return ms;
}

// Who cut a call short (besides its limit).
enum class FbCut : std::uint8_t { Limit, User, Ending };
std::mutex gRunnerLock;
FbCallRunner gRunner;

// Ends calls that overrun their limit: a call arms it with its attachment
// and a deadline; when the deadline passes first, the call is cancelled
// from this thread (a remote link is cut, which also frees a call stuck on
// a server that no longer answers; the embedded engine stops the statement).
class FbWatchdog {
 public:
  static FbWatchdog& Get() {
    static FbWatchdog w;
    return w;
  }
  ~FbWatchdog() {
    {
      std::lock_guard g(M_);
      Stop_ = true;
    }
    Cv_.notify_all();
    if (T_.joinable()) T_.join();
  }
  std::uint64_t Arm(isc_db_handle Db, bool Remote, std::int64_t LimitMs) {
    std::lock_guard g(M_);
    if (!T_.joinable()) T_ = std::thread([this] { Run(); });
    const std::uint64_t ticket = Next_++;
    // Without a limit the call is armed all the same: the user may cancel it.
    const auto due = LimitMs > 0 ? std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs)
                                 : std::chrono::steady_clock::time_point::max();
    Armed_[ticket] = {Db, Remote, due, false, FbCut::Limit};
    Cv_.notify_all();
    return ticket;
  }
  // Once this returns, no cancel comes. True (By set) when the call was
  // cancelled.
  bool Disarm(std::uint64_t Ticket, FbCut& By) {
    std::lock_guard g(M_);
    auto it = Armed_.find(Ticket);
    if (it == Armed_.end()) return false;
    const bool fired = it->second.Fired;
    By = it->second.By;
    Armed_.erase(it);
    return fired;
  }
  bool Fired(std::uint64_t Ticket) {
    std::lock_guard g(M_);
    auto it = Armed_.find(Ticket);
    return it != Armed_.end() && it->second.Fired;
  }
  // The user gave the call up: it is cancelled now, as at its deadline.
  void CancelNow(std::uint64_t Ticket) {
    {
      std::lock_guard g(M_);
      auto it = Armed_.find(Ticket);
      if (it == Armed_.end()) return;
      Cut(it->second, FbCut::User);
    }
    Cv_.notify_all();
  }
  // The program ends: every call is cancelled now.
  void CancelAll() {
    {
      std::lock_guard g(M_);
      for (auto& [ticket, e] : Armed_) Cut(e, FbCut::Ending);
    }
    Cv_.notify_all();
  }
  // Who cut the call short, when it was.
  FbCut CutBy(std::uint64_t Ticket) {
    std::lock_guard g(M_);
    auto it = Armed_.find(Ticket);
    return it != Armed_.end() && it->second.Fired ? it->second.By : FbCut::Limit;
  }

 private:
  struct Entry {
    isc_db_handle Db;
    bool Remote;
    std::chrono::steady_clock::time_point Due;
    bool Fired;
    FbCut By = FbCut::Limit;
  };
  // Cancels the call at once unless it was cut already (the first cause
  // stays).
  static void Cut(Entry& E, FbCut By) {
    if (E.Fired || E.By != FbCut::Limit) return;
    E.Due = std::chrono::steady_clock::now();
    E.By = By;
  }
  void Run() {
    std::unique_lock l(M_);
    while (!Stop_) {
      auto next = std::chrono::steady_clock::time_point::max();
      const auto now = std::chrono::steady_clock::now();
      for (auto& [ticket, e] : Armed_) {
        if (e.Fired) continue;
        if (e.Due <= now) {
          e.Fired = true;
          ISC_STATUS_ARRAY st;
          isc_db_handle db = e.Db;
          Fb().fb_cancel_operation(st, &db, e.Remote ? fb_cancel_abort : fb_cancel_raise);
        } else {
          next = std::min(next, e.Due);
        }
      }
      if (next == std::chrono::steady_clock::time_point::max()) Cv_.wait(l);
      else Cv_.wait_until(l, next);
    }
  }
  std::mutex M_;
  std::condition_variable Cv_;
  std::thread T_;
  bool Stop_ = false;
  std::uint64_t Next_ = 1;
  std::map<std::uint64_t, Entry> Armed_;
};

void Check(const ISC_STATUS* Status);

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

// A scaled integer with Decimal as its point (Scale: digits after it).
std::string ScaledText(std::int64_t V, int Scale, char Decimal) {
  if (Scale <= 0) return std::to_string(V);
  const bool neg = V < 0;
  // The magnitude as unsigned, so that the smallest value does not overflow.
  std::uint64_t m = neg ? 0 - static_cast<std::uint64_t>(V) : static_cast<std::uint64_t>(V);
  std::string digits = std::to_string(m);
  const std::size_t places = static_cast<std::size_t>(Scale);
  if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
  digits.insert(digits.size() - places, 1, Decimal);
  return neg ? "-" + digits : digits;
}

// A value of type T from a column buffer (which need not be aligned for it).
template <class T>
T Load(const char* D) {
  T x;
  std::memcpy(&x, D, sizeof x);
  return x;
}

std::string DoubleText(double V, char Decimal) {
  char b[64];
  auto r = std::to_chars(b, b + sizeof b, V);
  std::string s(b, r.ptr);
  if (Decimal != '.')
    for (char& c : s)
      if (c == '.') c = Decimal;
  return s;
}

// Days of the civil calendar from 1970-01-01 (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t Y, unsigned M, unsigned D) {
  Y -= M <= 2;
  const std::int64_t era = (Y >= 0 ? Y : Y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(Y - era * 400);
  const unsigned doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t Z, std::int64_t& Y, unsigned& M, unsigned& D) {
  Z += 719468;
  const std::int64_t era = (Z >= 0 ? Z : Z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(Z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  D = doy - (153 * mp + 2) / 5 + 1;
  M = mp < 10 ? mp + 3 : mp - 9;
  Y = static_cast<std::int64_t>(yoe) + era * 400 + (M <= 2);
}

// 1899-12-30 and 1858-11-17 (the server's day 0) as days from 1970-01-01.
constexpr std::int64_t kDelphiEpoch = -25569;
constexpr std::int64_t kServerEpoch = -40587;
constexpr std::int64_t kTicksPerDay = 864000000;  // ten-thousandths of a second

// The server's day and time of day to a date-time, and back.
double ToDateTime(std::int64_t ServerDay, std::int64_t Ticks) {
  const double days = static_cast<double>(ServerDay + kServerEpoch - kDelphiEpoch);
  const double frac = static_cast<double>(Ticks) / static_cast<double>(kTicksPerDay);
  return days < 0 ? days - frac : days + frac;
}

void FromDateTime(double T, std::int64_t& ServerDay, std::int64_t& Ticks) {
  if (!std::isfinite(T) || std::fabs(T) > 3.0e6) throw EFbError("Invalid date-time value");
  const double whole = std::trunc(T);
  const double frac = std::fabs(T - whole);
  ServerDay = static_cast<std::int64_t>(whole) + kDelphiEpoch - kServerEpoch;
  Ticks = std::llround(frac * static_cast<double>(kTicksPerDay));
  if (Ticks >= kTicksPerDay) {
    Ticks -= kTicksPerDay;
    ServerDay += T < 0 ? -1 : 1;
  }
}

std::string DateTimeText(double T, bool Date, bool Time) {
  std::int64_t day = 0, ticks = 0;
  FromDateTime(T, day, ticks);
  std::int64_t y;
  unsigned m, d;
  CivilFromDays(day + kServerEpoch, y, m, d);
  std::string out;
  if (Date) out = std::to_string(y) + "-" + TwoDigits(static_cast<int>(m)) + "-" + TwoDigits(static_cast<int>(d));
  if (Time) {
    const std::int64_t s = ticks / 10000;
    if (!out.empty()) out += " ";
    out += TwoDigits(static_cast<int>(s / 3600)) + ":" + TwoDigits(static_cast<int>(s / 60 % 60)) + ":" +
           TwoDigits(static_cast<int>(s % 60));
  }
  return out;
}

bool IsIdentStart(char C) { return std::isalpha(static_cast<unsigned char>(C)) || C == '_'; }
bool IsIdentChar(char C) { return std::isalnum(static_cast<unsigned char>(C)) || C == '_' || C == '$'; }

// The program's type of a column or parameter of the client library.
FbType TypeOf(const XSQLVAR& V) {
  switch (V.sqltype & ~1) {
    case SQL_TEXT:
    case SQL_VARYING:
      return FbType::Text;
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
      return FbType::Integer;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      return FbType::Float;
    case SQL_TIMESTAMP:
      return FbType::DateTime;
    case SQL_TYPE_DATE:
      return FbType::Date;
    case SQL_TYPE_TIME:
      return FbType::Time;
    case SQL_BOOLEAN:
      return FbType::Boolean;
    case SQL_BLOB:
      return V.sqlsubtype == 1 ? FbType::Memo : FbType::Blob;
    default:
      return FbType::Text;  // the server converts what it can to text
  }
}

std::int64_t Pow10(int N) {
  std::int64_t p = 1;
  while (N-- > 0) p *= 10;
  return p;
}

}  // namespace

namespace {
// The detaches under way, while there are any to wait for (FbDetaches).
std::atomic<FbDetaches*> gDetaches{nullptr};
void JoinDetaches() noexcept;
}  // namespace

void FbShutdown() noexcept {
  // The detaches still on their way end within their limit.
  JoinDetaches();
  // A process that never used the client library has nothing to end, and
  // a connect under way would hold the shutdown until its limit.
  if (gConnecting.load() > 0) return;
  if (const FbApi* api = gFb.load(std::memory_order_acquire)) {
    api->fb_shutdown(0, fb_shutrsn_app_stopped);
    gShutDown.store(true);
    ReassertEndSignals();
  }
}

bool EFbError::LoginRefused() const { return Code_ == isc_login; }

void FbSetTimeLimits(const FbTimeLimits& Limits) { gLimits = Limits; }

void FbSetEnding(bool Ending) {
  gEnding.store(Ending);
  if (Ending) FbWatchdog::Get().CancelAll();
}

bool FbEnding() { return gEnding.load(); }

int FbConnectsRunning() { return gConnecting.load(); }

void FbSetCallRunner(FbCallRunner Runner) {
  std::lock_guard g(gRunnerLock);
  gRunner = std::move(Runner);
}
FbTimeLimits FbGetTimeLimits() { return gLimits; }

// ---- FbAttachment -------------------------------------------------------------

struct FbAttachment::Impl {
  isc_db_handle Db = 0;
  isc_tr_handle Tr = 0;
  std::vector<FbStatement*> Statements;
  bool Remote = false;  // a server's database ("host:path"), not the embedded engine
  bool Lost = false;    // the link to the server went: only detaching is left
  FbCut LostBy = FbCut::Limit;  // the user or the ending cut it (else it went by itself)
  bool Running = false;  // a call is with the runner
  bool DetachPending = false;  // Detach came while Running: done after the call
  std::string Database;
  // Why the transaction's work was lost (FbAttachment::LostWork).
  std::string LostWork;
  bool LostWorkUnknown = false;
  void NoteLostWork(const std::string& Why, bool Unknown = false) {
    if (!LostWork.empty()) return;
    LostWork = Why;
    LostWorkUnknown = Unknown;
  }
};

namespace {
thread_local FbCallWatch* tWatch = nullptr;
}  // namespace

// One call on an attachment under the watchdog (for the life of the guard).
// Check, inside it, turns a cancelled call into the time-limit error and
// marks a lost link.
struct FbCallWatch {
  FbAttachment::Impl& A;
  std::int64_t LimitMs;
  std::uint64_t Ticket = 0;
  FbCallWatch* Prev;
  // What the last call under the watch waited for (its error names it).
  FbWait Kind = FbWait::Statement;
  FbCallWatch(FbAttachment::Impl& Att, std::int64_t Seconds) : A(Att), LimitMs(LimitMsOf(Seconds)), Prev(tWatch) {
    if (A.Db) Ticket = FbWatchdog::Get().Arm(A.Db, A.Remote, LimitMs);
    tWatch = this;
  }
  ~FbCallWatch() {
    tWatch = Prev;
    FbCut by = FbCut::Limit;
    // A server's link that the user or the ending cut stays cut, also when
    // the call itself still got its answer (a row the client held): every
    // later call says why.
    if (Ticket && FbWatchdog::Get().Disarm(Ticket, by) && A.Remote && by != FbCut::Limit) {
      A.Lost = true;
      A.LostBy = by;
    }
  }
  FbCallWatch(const FbCallWatch&) = delete;
  FbCallWatch& operator=(const FbCallWatch&) = delete;
  bool Fired() const { return Ticket && FbWatchdog::Get().Fired(Ticket); }
  FbCut CutBy() const { return Ticket ? FbWatchdog::Get().CutBy(Ticket) : FbCut::Limit; }
  // Raises while a call of the attachment is with the runner.
  static void CheckIdle(const FbAttachment::Impl& A) {
    if (A.Running) throw EFbError("The database connection is busy with another call");
  }
  // One call of the library through the runner; Status is the call's.
  // Leave, when given, lets the user leave the call running (see
  // FbCallRunner); otherwise the watch around the call cancels it.
  static void Run(FbAttachment::Impl& A, FbWait Kind, const ISC_STATUS* Status, const std::function<void()>& Call,
                  const std::function<void()>& Leave = {});
};

void FbCallWatch::Run(FbAttachment::Impl& A, FbWait Kind, const ISC_STATUS* Status,
                      const std::function<void()>& Call, const std::function<void()>& Leave) {
  CheckIdle(A);
  if (tWatch && &tWatch->A == &A) tWatch->Kind = Kind;
  FbCallRunner runner;
  {
    std::lock_guard g(gRunnerLock);
    runner = gRunner;
  }
  if (!runner) {
    Call();
    return;
  }
  FbCancel cancel;
  if (Leave) {
    cancel = [Leave] {
      Leave();
      return true;
    };
  } else if (tWatch && &tWatch->A == &A && tWatch->Ticket) {
    cancel = [Ticket = tWatch->Ticket] {
      FbWatchdog::Get().CancelNow(Ticket);
      return false;
    };
  }
  A.Running = true;
  std::exception_ptr error;
  try {
    runner(Kind, A.Database, Call, cancel);
  } catch (...) {
    error = std::current_exception();
  }
  A.Running = false;
  if (A.DetachPending) {
    // Detached while the call waited: the detach happens now that the call
    // is over, and the caller, whose statement went with it, goes no
    // further; the call's own error comes first.
    A.DetachPending = false;
    FbAttachment::DetachNow(A);
    if (error) std::rethrow_exception(error);
    Check(Status);
    throw EFbError("The database connection was closed while its call waited");
  }
  if (error) std::rethrow_exception(error);
}

namespace {

std::string NoAnswerText(std::int64_t Seconds) { return FbNoAnswerText(FbWait::Connect, Seconds, true); }

// The connect limit in seconds (0: none), bounded while the program ends.
std::int64_t ConnectLimitSeconds() { return LimitMsOf(gLimits.ConnectSeconds) / 1000; }

void Check(const ISC_STATUS* Status) {
  if (!Failed(Status)) return;
  const bool lost = LinkLost(Status);
  if (FbCallWatch* w = tWatch) {
    auto& a = w->A;
    // A commit that went out and got no answer may have been done.
    const bool commit = w->Kind == FbWait::Commit;
    if (w->Fired()) {
      // Cut by the watchdog: a remote link is gone with it.
      if (a.Remote) a.Lost = true;
      const FbCut by = w->CutBy();
      std::string text;
      switch (by) {
        case FbCut::User:
          text = commit ? "The wait for the commit's answer was given up by the user" : kFbCancelledText;
          break;
        case FbCut::Ending:
          text = commit ? "The wait for the commit's answer ended with the program" : kFbEndingText;
          break;
        case FbCut::Limit:
          text = FbNoAnswerText(w->Kind, w->LimitMs / 1000, a.Remote);
          break;
      }
      if (commit) text += std::string(": ") + kFbMayHaveCommitted;
      a.NoteLostWork(text, commit);
      // The embedded engine says what held the call.
      if (!a.Remote && by == FbCut::Limit) text += "\r\n" + StatusText(Status);
      throw EFbError(text, Status[1], a.Remote, by == FbCut::Limit, by != FbCut::Limit, commit);
    }
    if (lost) {
      a.Lost = true;
      if (commit) {
        const std::string text =
            std::string("The connection to the database server was lost during the commit: ") + kFbMayHaveCommitted;
        a.NoteLostWork(text, true);
        throw EFbError(text + "\r\n" + StatusText(Status), Status[1], true, false, false, true);
      }
      a.NoteLostWork("The connection to the database server was lost");
    }
  }
  throw EFbError(StatusText(Status), Status[1], lost);
}

// "host:path" and "host/port:path" go to a server; a plain path is opened
// by the embedded engine.
bool RemotePath(const std::string& Path) {
  const std::size_t colon = Path.find(':');
  return colon != std::string::npos && colon > 1 && Path[0] != '/';
}

}  // namespace

struct FbStatement::Impl {
  FbAttachment* Owner = nullptr;
  isc_stmt_handle H = 0;
  XSQLDA* Out = nullptr;
  std::vector<std::vector<char>> Data;
  std::vector<short> Ind;
  // The parameters: their descriptor, the types the server asked for, and
  // the value each one holds (a NULL, text, a date-time or a blob id).
  XSQLDA* In = nullptr;
  std::vector<FbType> InTypes;
  std::vector<std::string> InData;
  std::vector<short> InInd;
  bool Select = false;
  bool CursorOpen = false;
  // Rows of a server's cursor fetched ahead in one call (SaveRow), and
  // whether that call met the end.
  std::deque<std::string> Ahead;
  bool AheadEnd = false;
  bool Prepared = false;
  std::int64_t Rows = 0;

  ~Impl() {
    std::free(Out);
    std::free(In);
  }

  // Frees the server's statement and forgets its columns; the attachment
  // calls it before it detaches. The statement stays listed.
  void Release() noexcept {
    if (H) {
      ISC_STATUS_ARRAY st;
      Fb().isc_dsql_free_statement(st, &H, DSQL_drop);
      H = 0;
    }
    CursorOpen = false;
    Ahead.clear();
    AheadEnd = false;
    Prepared = false;
    std::free(Out);
    Out = nullptr;
    std::free(In);
    In = nullptr;
    Data.clear();
    Ind.clear();
    InTypes.clear();
    InData.clear();
    InInd.clear();
  }
  void CloseCursor() noexcept {
    if (CursorOpen && H) {
      ISC_STATUS_ARRAY st;
      Fb().isc_dsql_free_statement(st, &H, DSQL_close);
    }
    CursorOpen = false;
    Ahead.clear();
    AheadEnd = false;
  }
  // The current row's column buffers and null flags, as one text.
  std::string SaveRow() const {
    std::string row;
    for (const std::vector<char>& d : Data) row.append(d.data(), d.size());
    row.append(reinterpret_cast<const char*>(Ind.data()), Ind.size() * sizeof(short));
    return row;
  }
  void RestoreRow(const std::string& Row) {
    const char* p = Row.data();
    for (std::vector<char>& d : Data) {
      std::memcpy(d.data(), p, d.size());
      p += d.size();
    }
    std::memcpy(Ind.data(), p, Ind.size() * sizeof(short));
  }
  FbAttachment::Impl& Att() const {
    if (!Owner || !Owner->P_->Db) throw EFbError("The statement's database connection is closed");
    FbCallWatch::CheckIdle(*Owner->P_);
    Owner->CheckLink();
    return *Owner->P_;
  }
  void CheckColumn(int Index) const {
    if (!Prepared) throw EFbError("The statement is not prepared");
    if (!Out || Index < 0 || Index >= Out->sqld) throw EFbError("Column index out of range");
  }
  XSQLVAR& Param(int Index) {
    if (!Prepared) throw EFbError("The statement is not prepared");
    if (!In || Index < 0 || Index >= In->sqld) throw EFbError("Parameter index out of range");
    return In->sqlvar[Index];
  }
  // Points the parameter at its own buffer with the given type.
  void Bind(int Index, short Type, short SubType, std::string Bytes) {
    XSQLVAR& v = Param(Index);
    const auto i = static_cast<std::size_t>(Index);
    if (Bytes.size() > 32767) throw EFbError("A parameter's text is too long (at most 32767 bytes)");
    InData[i] = std::move(Bytes);
    v.sqltype = static_cast<short>(Type | 1);
    v.sqlsubtype = SubType;
    v.sqlscale = 0;
    v.sqllen = static_cast<short>(InData[i].size());
    v.sqldata = InData[i].data();
    v.sqlind = &InInd[i];
    InInd[i] = 0;
  }
  // The column's value; a blob is read whole into Scratch.
  FbValue Read(int Index, std::string& Scratch) const;
};

FbAttachment::FbAttachment() : P_(std::make_unique<Impl>()) {}

FbAttachment::~FbAttachment() {
  Detach();
  // Statements that outlive their attachment only lose it.
  for (FbStatement* s : P_->Statements) s->P_->Owner = nullptr;
}

bool FbAttachment::Attached() const { return P_->Db != 0 && !P_->Lost; }

bool FbAttachment::Lost() const { return P_->Db != 0 && P_->Lost; }

bool FbAttachment::Busy() const { return P_->Running; }

bool FbAttachment::InTransaction() const { return P_->Tr != 0 && !P_->Lost; }

void FbAttachment::Attach(const FbConnectParams& Params) {
  FbCallWatch::CheckIdle(*P_);
  Detach();
  std::string dpb(1, static_cast<char>(isc_dpb_version1));
  // The file name and the texts of the block are given in UTF-8 and said to
  // be: else the client reads them in the process's locale, and a name with
  // Czech letters cannot be read under the "C" locale of a program that
  // sets none.
  dpb += static_cast<char>(isc_dpb_utf8_filename);
  dpb += static_cast<char>(0);
  if (!Params.User.empty()) AddParam(dpb, isc_dpb_user_name, Cp1250ToUtf8(Params.User), "user name");
  if (!Params.Password.empty()) AddParam(dpb, isc_dpb_password, Cp1250ToUtf8(Params.Password), "password");
  if (!Params.Role.empty()) AddParam(dpb, isc_dpb_sql_role_name, Cp1250ToUtf8(Params.Role), "role");
  AddParam(dpb, isc_dpb_lc_ctype, kCharSet, "character set");
  dpb += static_cast<char>(isc_dpb_sql_dialect);
  dpb += static_cast<char>(1);
  dpb += static_cast<char>(kDialect);
  // A server that takes the connection but never answers (stopped, or far
  // away behind a dead link) fails the attach after the connect limit.
  const std::int64_t limit = ConnectLimitSeconds();
  if (limit > 0) {
    const std::int32_t seconds = static_cast<std::int32_t>(std::min<std::int64_t>(limit, INT32_MAX));
    dpb += static_cast<char>(isc_dpb_connect_timeout);
    dpb += static_cast<char>(4);
    for (int i = 0; i < 4; ++i) dpb += static_cast<char>((seconds >> (8 * i)) & 0xFF);
  }
  // File names cross to the system in UTF-8.
  const std::string path = Cp1250ToUtf8(Params.Database);
  if (path.empty()) throw EFbError("No database path given");
  // The attach owns what it touches: the user may leave it running (there
  // is no handle to cancel it by yet), and what it opens after that it
  // detaches itself.
  struct Pending {
    std::mutex M;
    ISC_STATUS_ARRAY St{};
    isc_db_handle Db = 0;
    bool Left = false;
  };
  auto pending = std::make_shared<Pending>();
  const auto started = std::chrono::steady_clock::now();
  ++gAttaches;
  P_->Database = Params.Database;
  P_->Remote = RemotePath(path);
  try {
    FbCallWatch::Run(
        *P_, FbWait::Connect, pending->St,
        [pending, path, dpb] {
          // Counted until everything it opened is let go again.
          struct Counted {
            Counted() { ++gConnecting; }
            ~Counted() { --gConnecting; }
          } counted;
          ISC_STATUS_ARRAY st;
          isc_db_handle db = 0;
          Fb().isc_attach_database(st, 0, path.c_str(), &db, static_cast<short>(dpb.size()), dpb.data());
          std::lock_guard g(pending->M);
          if (pending->Left) {
            ISC_STATUS_ARRAY ds;
            if (db) Fb().isc_detach_database(ds, &db);
            return;
          }
          std::copy(std::begin(st), std::end(st), pending->St);
          pending->Db = db;
        },
        [pending] {
          std::lock_guard g(pending->M);
          pending->Left = true;
        });
  } catch (...) {
    // Detached while the attach waited: what it opened goes at once (a
    // call that was left detaches by itself).
    std::lock_guard g(pending->M);
    if (pending->Db) {
      ISC_STATUS_ARRAY ds;
      Fb().isc_detach_database(ds, &pending->Db);
    }
    ReassertEndSignals();
    throw;
  }
  // The client library puts its own handlers of the ending signals in place
  // at attach (they shut the library down and leave the program running):
  // the program's own come back.
  ReassertEndSignals();
  const ISC_STATUS* st = pending->St;
  const isc_db_handle db = pending->Db;
  if (Failed(st) && limit > 0 &&
      std::chrono::steady_clock::now() - started >= std::chrono::seconds(limit) - std::chrono::milliseconds(250))
    throw EFbError(NoAnswerText(limit) + "\r\n" + StatusText(st), st[1], true, true);
  Check(st);
  P_->Db = db;
  P_->Lost = false;
  P_->LostBy = FbCut::Limit;
}

void FbAttachment::Create(const FbConnectParams& Params) {
  FbCallWatch::CheckIdle(*P_);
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
  ReassertEndSignals();
  Check(st);
  P_->Db = db;
}

void FbAttachment::Detach() noexcept {
  // The call that waits uses the handles: they go once it has returned.
  if (P_->Running) {
    P_->DetachPending = true;
    return;
  }
  DetachNow(*P_);
}

// The detaches from servers, each on a thread of its own, so that no
// caller (the main thread's sweep, a close) waits for a server that does
// not answer. Made after the watchdog, which the threads use, and gone
// before it: its end joins them.
class FbDetaches {
 public:
  static FbDetaches& Get() {
    static FbDetaches d;
    return d;
  }
  // Rolls back and detaches A's handles; a server that stopped answering
  // holds it no longer than a connect (the ending's bound once the program
  // ends).
  static void RollbackAndDetach(FbAttachment::Impl& A) noexcept {
    FbCallWatch watch(A, gLimits.ConnectSeconds);
    ISC_STATUS_ARRAY st;
    if (A.Tr) {
      Fb().isc_rollback_transaction(st, &A.Tr);
      A.Tr = 0;
    }
    if (A.Db) {
      Fb().isc_detach_database(st, &A.Db);
      A.Db = 0;
    }
  }
  void Start(std::unique_ptr<FbAttachment::Impl> Gone) {
    std::lock_guard g(M_);
    JoinEnded();
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      Threads_.push_back({std::thread([gone = std::shared_ptr<FbAttachment::Impl>(std::move(Gone)), done] {
                            RollbackAndDetach(*gone);
                            done->store(true);
                          }),
                          done});
    } catch (const std::system_error&) {
      // no thread to be had: the handles go with the process
    }
  }
  void JoinAll() noexcept {
    std::vector<Running> all;
    {
      std::lock_guard g(M_);
      all.swap(Threads_);
    }
    for (Running& r : all) r.T.join();
  }

 private:
  struct Running {
    std::thread T;
    std::shared_ptr<std::atomic<bool>> Done;
  };
  FbDetaches() {
    FbWatchdog::Get();
    gDetaches.store(this);
  }
  ~FbDetaches() {
    gDetaches.store(nullptr);
    JoinAll();
  }
  void JoinEnded() {
    for (auto it = Threads_.begin(); it != Threads_.end();) {
      if (!it->Done->load()) {
        ++it;
        continue;
      }
      it->T.join();
      it = Threads_.erase(it);
    }
  }
  std::mutex M_;
  std::vector<Running> Threads_;
};

namespace {
void JoinDetaches() noexcept {
  if (FbDetaches* d = gDetaches.load()) d->JoinAll();
}
}  // namespace

void FbAttachment::DetachNow(Impl& A) noexcept {
  // Work still open goes with the detach (a lost link took it already).
  if (A.Tr && !A.Lost) A.NoteLostWork("The database connection was closed");
  for (FbStatement* s : A.Statements) s->P_->Release();
  if (A.Remote && A.Db) {
    // The server's side goes on a thread of its own; the attachment is
    // closed for its owner at once.
    auto gone = std::make_unique<Impl>();
    gone->Db = std::exchange(A.Db, 0);
    gone->Tr = std::exchange(A.Tr, 0);
    gone->Remote = true;
    gone->Database = A.Database;
    FbDetaches::Get().Start(std::move(gone));
  } else {
    FbDetaches::RollbackAndDetach(A);
  }
  A.Lost = false;
  A.LostBy = FbCut::Limit;
}

void FbAttachment::StartTransaction() {
  CheckLink();
  if (P_->Tr) return;
  if (!P_->Db) throw EFbError("The database connection is closed");
  FbCallWatch watch(*P_, gLimits.CallSeconds);
  static const char tpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                             isc_tpb_wait};
  ISC_STATUS_ARRAY st;
  FbCallWatch::Run(*P_, FbWait::Transaction, st, [&] {
    Fb().isc_start_transaction(st, &P_->Tr, 1, &P_->Db, static_cast<unsigned short>(sizeof tpb), tpb);
  });
  Check(st);
}

void FbAttachment::Commit() {
  CheckLink();
  if (!P_->Tr) return;
  FbCallWatch watch(*P_, gLimits.CallSeconds);
  ISC_STATUS_ARRAY st;
  FbCallWatch::Run(*P_, FbWait::Commit, st, [&] { Fb().isc_commit_retaining(st, &P_->Tr); });
  Check(st);
}

void FbAttachment::Rollback() {
  if (!P_->Tr) return;
  FbCallWatch::CheckIdle(*P_);
  if (P_->Lost) {
    // The server rolled back when the link went; the handles go at detach.
    return;
  }
  FbCallWatch watch(*P_, gLimits.CallSeconds);
  for (FbStatement* s : P_->Statements) s->P_->CloseCursor();
  ISC_STATUS_ARRAY st;
  FbCallWatch::Run(*P_, FbWait::Transaction, st, [&] { Fb().isc_rollback_transaction(st, &P_->Tr); });
  // A failed rollback leaves the handle to the client library's own end.
  P_->Tr = 0;
  Check(st);
}

void FbAttachment::Ping() {
  CheckLink();
  if (!P_->Db) throw EFbError("The database connection is closed");
  // As long as a connect may take: the attachment is about to be used anew.
  FbCallWatch watch(*P_, gLimits.ConnectSeconds);
  ISC_STATUS_ARRAY st;
  FbCallWatch::Run(*P_, FbWait::Check, st, [&] { Fb().fb_ping(st, &P_->Db); });
  Check(st);
}

std::uint64_t FbAttachCount() { return gAttaches.load(); }

const std::string& FbAttachment::LostWork() const { return P_->LostWork; }
bool FbAttachment::LostWorkUnknown() const { return P_->LostWorkUnknown; }
void FbAttachment::ForgetLostWork() {
  P_->LostWork.clear();
  P_->LostWorkUnknown = false;
}

std::string FbWaitName(FbWait Kind) {
  switch (Kind) {
    case FbWait::Connect: return "connect";
    case FbWait::Check: return "check of the open connection";
    case FbWait::Transaction: return "transaction";
    case FbWait::Commit: return "commit";
    case FbWait::Statement: return "statement";
    case FbWait::Fetch: return "row fetch";
  }
  return "call";
}

std::string FbNoAnswerText(FbWait Kind, std::int64_t Seconds, bool Remote) {
  const std::string within = " within " + std::to_string(Seconds) + " s";
  // The embedded engine waits only for what others hold of the file.
  if (!Remote)
    return "The " + FbWaitName(Kind) + " on the database file did not end" + within +
           ": another program may hold what it needs locked";
  if (Kind == FbWait::Connect) return "The database server did not answer" + within;
  return "The database server did not answer the " + FbWaitName(Kind) + within;
}

void FbAttachment::CheckLink() const {
  if (!P_->Lost) return;
  switch (P_->LostBy) {
    case FbCut::User: throw EFbError(kFbCancelledText, isc_network_error, true, false, true);
    case FbCut::Ending: throw EFbError(kFbEndingText, isc_network_error, true, false, true);
    case FbCut::Limit: break;
  }
  throw EFbError("The connection to the database server was lost", isc_network_error, true);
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

namespace {
XSQLDA* NewSqlda(short N) {
  auto* d = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(std::max<short>(N, 1))));
  d->version = SQLDA_VERSION1;
  d->sqln = std::max<short>(N, 1);
  return d;
}
}  // namespace

void FbStatement::Prepare(const std::string& Sql) {
  FbAttachment::Impl& a = P_->Att();
  FbCallWatch watch(a, gLimits.CallSeconds);
  P_->Owner->StartTransaction();
  ISC_STATUS_ARRAY st;
  P_->CloseCursor();
  P_->Prepared = false;
  if (!P_->H) {
    Fb().isc_dsql_allocate_statement(st, &a.Db, &P_->H);
    Check(st);
  }
  std::free(P_->Out);
  P_->Out = NewSqlda(1);
  FbCallWatch::Run(a, FbWait::Statement, st,
          [&] { Fb().isc_dsql_prepare(st, &a.Tr, &P_->H, 0, Sql.c_str(), kDialect, P_->Out); });
  Check(st);
  if (P_->Out->sqld > P_->Out->sqln) {
    const short n = P_->Out->sqld;
    std::free(P_->Out);
    P_->Out = NewSqlda(n);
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
  // The parameters, each NULL until it is set.
  std::free(P_->In);
  P_->In = NewSqlda(1);
  Fb().isc_dsql_describe_bind(st, &P_->H, kDialect, P_->In);
  Check(st);
  if (P_->In->sqld > P_->In->sqln) {
    const short m = P_->In->sqld;
    std::free(P_->In);
    P_->In = NewSqlda(m);
    Fb().isc_dsql_describe_bind(st, &P_->H, kDialect, P_->In);
    Check(st);
  }
  const auto m = static_cast<std::size_t>(P_->In->sqld);
  P_->InTypes.assign(m, FbType::Text);
  P_->InData.assign(m, {});
  P_->InInd.assign(m, -1);
  for (std::size_t i = 0; i < m; ++i) {
    XSQLVAR& v = P_->In->sqlvar[i];
    P_->InTypes[i] = TypeOf(v);
    // NULL of the described type until a value is set.
    P_->InData[i].assign(std::max<std::size_t>(static_cast<std::size_t>(v.sqllen), 8) + 2, 0);
    v.sqldata = P_->InData[i].data();
    v.sqltype = static_cast<short>(v.sqltype | 1);
    v.sqlind = &P_->InInd[i];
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

int FbStatement::ParamCount() const { return P_->Prepared && P_->In ? P_->In->sqld : 0; }

FbType FbStatement::ParamType(int Index) const {
  P_->Param(Index);
  return P_->InTypes[static_cast<std::size_t>(Index)];
}

void FbStatement::SetParamNull(int Index) {
  XSQLVAR& v = P_->Param(Index);
  *v.sqlind = -1;
}

void FbStatement::SetParamText(int Index, const std::string& Value) {
  // Text of the character set NONE is taken byte for byte by a column of
  // any character set.
  P_->Bind(Index, SQL_TEXT, 0, Value);
}

void FbStatement::SetParamDateTime(int Index, double Value) {
  std::int64_t day = 0, ticks = 0;
  FromDateTime(Value, day, ticks);
  ISC_TIMESTAMP ts{static_cast<ISC_DATE>(day), static_cast<ISC_TIME>(ticks)};
  P_->Bind(Index, SQL_TIMESTAMP, 0, std::string(reinterpret_cast<const char*>(&ts), sizeof ts));
}

void FbStatement::SetParamBlob(int Index, const std::string& Bytes, bool Text) {
  FbAttachment::Impl& a = P_->Att();
  FbCallWatch watch(a, gLimits.CallSeconds);
  P_->Param(Index);
  P_->Owner->StartTransaction();
  ISC_STATUS_ARRAY st{}, ps{}, cs{};
  ISC_QUAD id{};
  // A text blob is written as text of the connection's character set.
  const char textBpb[] = {isc_bpb_version1, isc_bpb_source_type, 1, 1, isc_bpb_target_type, 1, 1};
  // Made, written and closed in one call of the runner; its statuses are
  // looked at here.
  FbCallWatch::Run(a, FbWait::Statement, st, [&] {
    isc_blob_handle b = 0;
    Fb().isc_create_blob2(st, &a.Db, &a.Tr, &b, &id, Text ? static_cast<short>(sizeof textBpb) : 0,
                          Text ? textBpb : nullptr);
    if (Failed(st)) return;
    for (std::size_t at = 0; at < Bytes.size() && !Failed(ps);) {
      const auto n = static_cast<unsigned short>(std::min<std::size_t>(Bytes.size() - at, 32768));
      Fb().isc_put_segment(ps, &b, n, Bytes.data() + at);
      at += n;
    }
    Fb().isc_close_blob(cs, &b);
  });
  Check(st);
  Check(ps);
  Check(cs);
  P_->Bind(Index, SQL_BLOB, Text ? 1 : 0, std::string(reinterpret_cast<const char*>(&id), sizeof id));
  XSQLVAR& v = P_->Param(Index);
  v.sqllen = sizeof(ISC_QUAD);
}

void FbStatement::Execute() {
  FbAttachment::Impl& a = P_->Att();
  FbCallWatch watch(a, gLimits.CallSeconds);
  if (!P_->Prepared) throw EFbError("The statement is not prepared");
  P_->Owner->StartTransaction();
  P_->CloseCursor();
  ISC_STATUS_ARRAY st;
  FbCallWatch::Run(a, FbWait::Statement, st, [&] {
    Fb().isc_dsql_execute(st, &a.Tr, &P_->H, kDialect, P_->In && P_->In->sqld > 0 ? P_->In : nullptr);
  });
  Check(st);
  P_->CursorOpen = P_->Select;
  P_->Rows = 0;
  if (P_->Select) return;
  const char item = isc_info_sql_records;
  char info[64] = {};
  FbCallWatch::Run(a, FbWait::Statement, st,
                   [&] { Fb().isc_dsql_sql_info(st, &P_->H, 1, &item, sizeof info, info); });
  Check(st);
  if (info[0] != isc_info_sql_records) return;
  const char* p = info + 3;
  const char* end = info + sizeof info;
  while (p + 3 <= end && *p != isc_info_end) {
    const char code = *p++;
    const short len = static_cast<short>(Fb().isc_vax_integer(p, 2));
    p += 2;
    if (len < 0 || p + len > end) break;
    const ISC_LONG count = Fb().isc_vax_integer(p, len);
    p += len;
    if (code == isc_info_req_insert_count || code == isc_info_req_update_count ||
        code == isc_info_req_delete_count)
      P_->Rows += count;
  }
}

bool FbStatement::Fetch() {
  FbAttachment::Impl& a = P_->Att();
  if (!P_->CursorOpen) throw EFbError("The statement has no open cursor");
  if (P_->Ahead.empty() && !P_->AheadEnd) {
    FbCallWatch watch(a, gLimits.CallSeconds);
    ISC_STATUS_ARRAY st{};
    bool end = false;
    FbCallWatch::Run(a, FbWait::Fetch, st, [&] {
      // Rows are taken a batch at a time: a server's client library holds
      // them already, and each call of the runner costs a hand-over to its
      // thread.
      std::size_t bytes = 0;
      for (std::size_t n = 0; n < kRowsAhead && bytes < kBytesAhead; ++n) {
        const ISC_STATUS r = Fb().isc_dsql_fetch(st, &P_->H, kDialect, P_->Out);
        if (r == 100) {
          end = true;
          return;
        }
        if (Failed(st)) return;
        P_->Ahead.push_back(P_->SaveRow());
        bytes += P_->Ahead.back().size();
      }
    });
    if (Failed(st) && !end) {
      // Rows fetched before the failure go with it.
      P_->Ahead.clear();
      Check(st);
    }
    P_->AheadEnd = end;
  }
  if (P_->Ahead.empty()) {
    P_->CloseCursor();
    return false;
  }
  P_->RestoreRow(P_->Ahead.front());
  P_->Ahead.pop_front();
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

FbType FbStatement::ColumnType(int Index) const {
  P_->CheckColumn(Index);
  return TypeOf(P_->Out->sqlvar[Index]);
}

int FbStatement::ColumnScale(int Index) const {
  P_->CheckColumn(Index);
  const XSQLVAR& v = P_->Out->sqlvar[Index];
  return TypeOf(v) == FbType::Integer && v.sqlscale < 0 ? -v.sqlscale : 0;
}

bool FbStatement::IsNull(int Index) const {
  P_->Att();
  P_->CheckColumn(Index);
  return P_->Ind[static_cast<std::size_t>(Index)] < 0;
}

FbValue FbStatement::Impl::Read(int Index, std::string& Scratch) const {
  FbAttachment::Impl& a = Att();
  FbCallWatch watch(a, gLimits.CallSeconds);
  CheckColumn(Index);
  const XSQLVAR& v = Out->sqlvar[Index];
  FbValue out;
  out.Type = TypeOf(v);
  out.Scale = out.Type == FbType::Integer && v.sqlscale < 0 ? -v.sqlscale : 0;
  if (Ind[static_cast<std::size_t>(Index)] < 0) return out;
  out.Null = false;
  const char* d = v.sqldata;
  // A positive scale (a multiple of a power of ten) is written out.
  const std::int64_t factor = v.sqlscale > 0 ? Pow10(std::min<int>(v.sqlscale, 18)) : 1;
  switch (v.sqltype & ~1) {
    case SQL_TEXT:
      out.Bytes = std::string_view(d, static_cast<std::size_t>(v.sqllen));
      break;
    case SQL_VARYING: {
      const short len = std::clamp<short>(Load<short>(d), 0, v.sqllen);
      out.Bytes = std::string_view(d + 2, static_cast<std::size_t>(len));
      break;
    }
    case SQL_SHORT:
      out.Int = Load<ISC_SHORT>(d) * factor;
      break;
    case SQL_LONG:
      out.Int = Load<ISC_LONG>(d) * factor;
      break;
    case SQL_INT64:
      out.Int = static_cast<std::int64_t>(static_cast<std::uint64_t>(Load<ISC_INT64>(d)) *
                                          static_cast<std::uint64_t>(factor));
      break;
    case SQL_FLOAT: {
      // The single float by the shortest digits that tell it apart (0.1,
      // not 0.100000001490116).
      char b[32];
      auto r = std::to_chars(b, b + sizeof b, Load<float>(d));
      std::from_chars(b, r.ptr, out.Float);
      break;
    }
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      out.Float = Load<double>(d);
      break;
    case SQL_TIMESTAMP: {
      auto x = Load<ISC_TIMESTAMP>(d);
      out.Float = ToDateTime(x.timestamp_date, x.timestamp_time);
      break;
    }
    case SQL_TYPE_DATE:
      out.Float = ToDateTime(Load<ISC_DATE>(d), 0);
      break;
    case SQL_TYPE_TIME:
      out.Float = static_cast<double>(Load<ISC_TIME>(d)) / static_cast<double>(kTicksPerDay);
      break;
    case SQL_BOOLEAN:
      out.Int = *d ? 1 : 0;
      break;
    case SQL_BLOB: {
      auto id = Load<ISC_QUAD>(d);
      ISC_STATUS_ARRAY st{}, gs{}, cs{};
      Scratch.clear();
      // Opened, read whole and closed in one call of the runner; its
      // statuses are looked at here.
      FbCallWatch::Run(a, FbWait::Statement, st, [&] {
        isc_blob_handle b = 0;
        Fb().isc_open_blob2(st, &a.Db, &a.Tr, &b, &id, 0, nullptr);
        if (Failed(st)) return;
        char seg[8192];
        for (;;) {
          unsigned short got = 0;
          const ISC_STATUS r = Fb().isc_get_segment(gs, &b, &got, sizeof seg, seg);
          if (r != 0 && r != isc_segment) break;
          Scratch.append(seg, got);
        }
        Fb().isc_close_blob(cs, &b);
      });
      Check(st);
      if (gs[1] != isc_segstr_eof) Check(gs);
      Check(cs);
      out.Bytes = Scratch;
      break;
    }
    default:
      throw EFbError("Unsupported column type " + std::to_string(v.sqltype & ~1));
  }
  return out;
}

std::string FbStatement::Text(int Index) const {
  std::string scratch;
  return FbValueText(P_->Read(Index, scratch));
}

std::int64_t FbStatement::RowsAffected() const { return P_->Rows; }

// ---- values ---------------------------------------------------------------------

std::string FbValueText(const FbValue& V, char Decimal) {
  if (V.Null) return {};
  switch (V.Type) {
    case FbType::Text:
    case FbType::Blob:
    case FbType::Memo:
      return std::string(V.Bytes);
    case FbType::Integer:
      return ScaledText(V.Int, V.Scale, Decimal);
    case FbType::Float:
      return DoubleText(V.Float, Decimal);
    case FbType::DateTime:
      return DateTimeText(V.Float, true, true);
    case FbType::Date:
      return DateTimeText(V.Float, true, false);
    case FbType::Time:
      return DateTimeText(V.Float, false, true);
    case FbType::Boolean:
      return V.Int ? "True" : "False";
  }
  return {};
}

double FbEncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second, int TenThousandths) {
  const std::int64_t day = DaysFromCivil(Year, static_cast<unsigned>(Month), static_cast<unsigned>(Day)) - kServerEpoch;
  const std::int64_t ticks = ((std::int64_t{Hour} * 60 + Minute) * 60 + Second) * 10000 + TenThousandths;
  return ToDateTime(day, ticks);
}

FbNamedSql FbParseNamedParams(std::string_view Sql) {
  FbNamedSql out;
  out.Sql.reserve(Sql.size());
  std::size_t i = 0;
  const std::size_t n = Sql.size();
  while (i < n) {
    const char c = Sql[i];
    if (c == '\'' || c == '"') {
      // A literal up to its closing quote (a doubled quote closes and opens
      // again); an unclosed one runs to the end.
      const std::size_t close = Sql.find(c, i + 1);
      const std::size_t stop = close == std::string_view::npos ? n : close + 1;
      out.Sql.append(Sql.substr(i, stop - i));
      i = stop;
    } else if (c == '-' && i + 1 < n && Sql[i + 1] == '-') {
      const std::size_t eol = Sql.find('\n', i);
      const std::size_t stop = eol == std::string_view::npos ? n : eol;
      out.Sql.append(Sql.substr(i, stop - i));
      i = stop;
    } else if (c == '/' && i + 1 < n && Sql[i + 1] == '*') {
      const std::size_t close = Sql.find("*/", i + 2);
      const std::size_t stop = close == std::string_view::npos ? n : close + 2;
      out.Sql.append(Sql.substr(i, stop - i));
      i = stop;
    } else if (c == ':' && i + 1 < n && IsIdentStart(Sql[i + 1])) {
      std::size_t j = i + 1;
      while (j < n && IsIdentChar(Sql[j])) ++j;
      out.Names.emplace_back(Sql.substr(i + 1, j - i - 1));
      out.Sql += '?';
      i = j;
    } else {
      if (c == '?') out.Names.emplace_back();
      out.Sql += c;
      ++i;
    }
  }
  return out;
}

// ---- FbRows ---------------------------------------------------------------------

namespace {
// A row stores each value as one tag byte (0 NULL, 1 a value) and then:
// 8 bytes for numbers and date-times, 1 for a Boolean, a 4-byte length and
// the bytes for texts and blobs.
bool FixedSize(FbType T, std::size_t& Size) {
  switch (T) {
    case FbType::Integer:
    case FbType::Float:
    case FbType::DateTime:
    case FbType::Date:
    case FbType::Time:
      Size = 8;
      return true;
    case FbType::Boolean:
      Size = 1;
      return true;
    default:
      return false;
  }
}
}  // namespace

void FbRows::Reset(const FbStatement& Statement) {
  Clear();
  const int n = Statement.ColumnCount();
  Types_.resize(static_cast<std::size_t>(n));
  Scales_.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    Types_[static_cast<std::size_t>(i)] = Statement.ColumnType(i);
    Scales_[static_cast<std::size_t>(i)] = Statement.ColumnScale(i);
  }
}

void FbRows::Clear() {
  Types_.clear();
  Scales_.clear();
  std::string().swap(Data_);
  std::vector<std::size_t>().swap(Starts_);
}

void FbRows::Append(const FbStatement& Statement) {
  const std::size_t start = Data_.size();
  std::string scratch;
  try {
    for (int i = 0; i < ColumnCount(); ++i) {
      const FbValue v = Statement.P_->Read(i, scratch);
      if (v.Null) {
        Data_ += '\0';
        continue;
      }
      Data_ += '\1';
      std::size_t size = 0;
      if (!FixedSize(Types_[static_cast<std::size_t>(i)], size)) {
        if (v.Bytes.size() > 0xFFFFFFFFu) throw EFbError("A value is too large");
        const auto len = static_cast<std::uint32_t>(v.Bytes.size());
        Data_.append(reinterpret_cast<const char*>(&len), 4);
        Data_.append(v.Bytes);
      } else if (size == 1) {
        Data_ += static_cast<char>(v.Int ? 1 : 0);
      } else if (Types_[static_cast<std::size_t>(i)] == FbType::Integer) {
        Data_.append(reinterpret_cast<const char*>(&v.Int), 8);
      } else {
        Data_.append(reinterpret_cast<const char*>(&v.Float), 8);
      }
    }
  } catch (...) {
    Data_.resize(start);
    throw;
  }
  Starts_.push_back(start);
}

FbValue FbRows::Value(std::size_t Row, int Column) const {
  if (Row >= Starts_.size() || Column < 0 || Column >= ColumnCount()) throw EFbError("Row or column out of range");
  const char* p = Data_.data() + Starts_[Row];
  for (int i = 0;; ++i) {
    const FbType t = Types_[static_cast<std::size_t>(i)];
    const bool present = *p++ != 0;
    std::size_t size = 0;
    const bool fixed = FixedSize(t, size);
    if (i == Column) {
      FbValue v;
      v.Type = t;
      v.Scale = Scales_[static_cast<std::size_t>(i)];
      if (!present) return v;
      v.Null = false;
      if (!fixed) {
        const auto len = Load<std::uint32_t>(p);
        v.Bytes = std::string_view(p + 4, len);
      } else if (size == 1) {
        v.Int = *p ? 1 : 0;
      } else if (t == FbType::Integer) {
        v.Int = Load<std::int64_t>(p);
      } else {
        v.Float = Load<double>(p);
      }
      return v;
    }
    if (present) p += fixed ? size : 4 + Load<std::uint32_t>(p);
  }
}

std::size_t FbRows::MemoryBytes() const {
  return Data_.capacity() + Starts_.capacity() * sizeof(std::size_t);
}

}  // namespace ny
