#include "comms/nyDbs.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <cstring>
#include <limits>
#include <memory>

#include "common/nyCommonFiles.h"
#include "common/nyCommonText.h"
#include "common/nyCommonTrace.h"
#include "common/nyCommonWait.h"
#include "common/nyHooks.h"
#include "documents/nyDocuments.h"
#include "platform/core/Clock.h"
#include "platform/text/Cp1250.h"
#include "platform/core/FileSystem.h"
#include "platform/core/SharedLibrary.h"
#include "platform/core/StringLists.h"

namespace ny {

namespace {

// "Never": an expiration long past, a usage that never was.
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kSweepMs = 1000;
// A database call that lasts longer shows the modal wait window.
constexpr int kDbQuietWaitMs = 1000;

TDateTime MsToDateTime(std::int64_t Ms) {
  if (Ms == kNever) return 0;
  return Now() - static_cast<double>(NowMs() - Ms) / 86400000.0;
}

bool KnownMode(const std::string& Mode) {
  return Mode.empty() || AnsiSameText(Mode, "Interbase") || AnsiSameText(Mode, "Firebird");
}

TNyDbEngine* gEngine = nullptr;

}  // namespace

bool nyDbDeferFree(TComponent* C) {
  TNyDeferredFreeList* list = DeferredFreeList();
  if (!list || list->IsDestroying()) return false;
  if (TComponent* owner = C->Owner()) owner->RemoveComponent(C);
  nyDeferFree(C);
  return true;
}

void CheckDbThread() {
  EventLoop* loop = MainEventLoop();
  if (loop && !loop->isLoopThread())
    throw Exception("The database engine is used on the main thread only");
}

// ---- TNyDbConnection ----------------------------------------------------------

const TNyClassInfo& TNyDbConnection::StaticClassInfo() {
  static const TNyClassInfo& info = []() -> const TNyClassInfo& {
    static TNyClassInfo c("TNyDbConnection", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyDbConnection>,
                          &TNyDbConnection::RegisterDeclarations, &TNyDbConnection::RequiredUnits);
    using C = TNyDbConnection;
    c.AddProperty(MakeProperty("ConnectionName", "String", &C::GetConnectionName, &C::SetConnectionName));
    c.AddProperty(MakeProperty("Caption", "String", &C::GetCaption, &C::SetCaption));
    c.AddProperty(MakeProperty("Path", "String", &C::GetPath, &C::SetPath));
    c.AddProperty(MakeProperty("UserName", "String", &C::GetUserName, &C::SetUserName));
    c.AddProperty(MakeSecretProperty("Password", "String", &C::SetPassword));
    c.AddProperty(MakeProperty("Role", "String", &C::GetRole, &C::SetRole));
    c.AddProperty(MakeProperty("ConnectionMode", "String", &C::GetConnectionMode, &C::SetConnectionMode));
    c.AddProperty(MakeProperty("LastUsage", "Double", &C::GetLastUsage));
    c.AddProperty(MakeProperty("Expiration", "Double", &C::GetExpiration));
    c.AddProperty(MakeProperty("Connected", "Boolean", &C::GetConnected, &C::SetConnected));
    return c;
  }();
  return info;
}

void TNyDbConnection::RegisterDeclarations(const TNyClassInfo& Class) {
  TNyObject::RegisterDeclarations(Class);
  RegisterScriptMethod<&TNyDbConnection::BeginUpdate>(Class, "procedure BeginUpdate;");
  RegisterScriptMethod<&TNyDbConnection::EndUpdate>(Class, "procedure EndUpdate;");
  RegisterScriptMethod<&TNyDbConnection::TryConnect>(Class, "function TryConnect: String;");
  RegisterScriptFunction<&nyDbConnectionCheck>(Class, "nyDbConnectionCheck",
                                               "function nyDbConnectionCheck(const Name: String): String;");
}

TNyDbConnection::TNyDbConnection(TComponent* AOwner)
    : TNyObject(AOwner), LastUsageMs_(kNever), ExpirationMs_(kNever) {
  CheckDbThread();
  TComponent* owner = Owner();
  auto* engine = owner && owner != NyUnownedOwner ? dynamic_cast<TNyDbEngine*>(owner) : nullptr;
  Engine_ = engine ? engine : &DbEngine();
  Engine_->Add(this);
}

TNyDbConnection::~TNyDbConnection() {
  if (Engine_) Engine_->Remove(this);
  Sql_.Detach();
}

bool TNyDbConnection::DefersFree() {
  if (!Sql_.Busy() || !nyDbDeferFree(this)) return false;
  FreeDeferred_ = true;
  ConnectionName_.clear();
  return true;
}

std::string TNyDbConnection::GetCaption() const {
  std::string c = nyTrim(Caption_);
  return c.empty() ? "<" + Name() + ">" : c;
}

TDateTime TNyDbConnection::GetLastUsage() const { return MsToDateTime(LastUsageMs_); }

TDateTime TNyDbConnection::GetExpiration() const { return MsToDateTime(ExpirationMs_); }

bool TNyDbConnection::BracketLost() const { return UpdateCount_ > 0 && !Sql_.LostWork().empty(); }

std::string TNyDbConnection::BracketLostText() const {
  if (Sql_.LostWorkUnknown()) return Sql_.LostWork();
  return Sql_.LostWork() + kDbBracketRolledBack;
}

void TNyDbConnection::RaiseBracketLost() {
  const std::string text = BracketLostText();
  // A server rolled the work back with the link; an embedded call cut short
  // left its transaction open: it goes now, with the locks it holds.
  if (Sql_.InTransaction() && !Sql_.Busy()) {
    try {
      Sql_.Rollback();
    } catch (const Exception&) {
      // EndUpdate tries again
    }
  }
  throw Exception(text);
}

void TNyDbConnection::SetConnected(bool Value) {
  CheckDbThread();
  // A link lost before the bracket began is opened again; one lost inside
  // it took the bracket's work.
  if (Value && BracketLost()) RaiseBracketLost();
  if (Value == GetConnected()) return;
  if (!Value && Sql_.Busy()) throw Exception("The database connection is busy with another call");
  if (Value) Open();
  else Sql_.Detach();
}

void TNyDbConnection::Open() {
  if (!KnownMode(ConnectionMode_)) throw Exception("Unknown connection mode \"" + ConnectionMode_ + "\"");
  // Both modes use the Firebird client.
  FbConnectParams p{Path_, UserName_, Password_, Role_};
  try {
    Sql_.Attach(p);
    OpenedWith_ = p;
    return;
  } catch (const EFbError& e) {
    // Only a connection without a password asks, and only when the database
    // refused it for its credentials; a cancelled prompt leaves the error.
    if (!Password_.empty() || !e.LoginRefused()) throw;
    TStringList params;
    params.Add("USER_NAME=" + UserName_);
    params.Add("PASSWORD=");
    params.Add("ROLE=" + Role_);
    if (!DoLogin(Path_, params)) throw;
    p.User = params.GetValue("USER_NAME");
    p.Password = params.GetValue("PASSWORD");
    p.Role = params.GetValue("ROLE");
  }
  Sql_.Attach(p);
  OpenedWith_ = p;
}

void TNyDbConnection::Reopen() {
  nyTrace("Connection " + ConnectionName_ + " lost: opening it again");
  Sql_.Detach();
  Open();
}

bool TNyDbConnection::DoLogin(const std::string&, TStrings& LoginParams) {
  const TNyDbLoginPrompt& prompt = Hooks().DbLoginPrompt;
  return prompt ? prompt(this, LoginParams) : false;
}

void TNyDbConnection::Lock(std::int32_t Timeout) {
  CheckDbThread();
  ++LockCount_;
  Touch(Timeout);
  // An open attachment answers a new user within the connect limit, as a
  // new one would, whether it was idle or another data set holds it; one
  // whose link went is opened again. A check that fails otherwise is no
  // connect: its own message names it.
  if (Sql_.Attached()) {
    try {
      Sql_.Ping();
    } catch (const EFbError& e) {
      if (!e.Reconnectable()) throw;
    }
  }
  if (BracketLost()) RaiseBracketLost();
  if (GetConnected()) return;
  try {
    if (Sql_.Lost()) nyTrace("Connection " + ConnectionName_ + " lost: opening it again");
    SetConnected(true);
  } catch (const Exception& e) {
    throw Exception("Cannot connect " + ConnectionName_ + ": - " + e.Message);
  }
}

void TNyDbConnection::Unlock(std::int32_t Timeout) {
  CheckDbThread();
  if (LockCount_ <= 0) throw Exception("Unbalanced lock/unlock");
  if (--LockCount_ == 0) Touch(Timeout);
}

void TNyDbConnection::Touch(std::int32_t Timeout) {
  const std::int64_t now = NowMs();
  LastUsageMs_ = now;
  ExpirationMs_ = std::max(ExpirationMs_, now + std::int64_t{Timeout} * 1000);
}

void TNyDbConnection::Commit() {
  CheckDbThread();
  if (BracketLost()) RaiseBracketLost();
  if (!Sql_.InTransaction()) return;
  nyTrace("Connection " + ConnectionName_ + " commit");
  Sql_.Commit();
}

std::int64_t TNyDbConnection::Execute(const std::string& Sql) {
  CheckDbThread();
  SetConnected(true);
  const std::int64_t rows = WithReopen([&] {
    Sql_.StartTransaction();
    return Sql_.Execute(Sql);
  });
  if (UpdateCount_ == 0) Commit();
  return rows;
}

void TNyDbConnection::BeginUpdate() {
  CheckDbThread();
  // What was lost before the bracket is none of its work.
  if (UpdateCount_++ == 0) Sql_.ForgetLostWork();
}

void TNyDbConnection::EndUpdate() {
  CheckDbThread();
  if (UpdateCount_ < 1) throw Exception("Unbalanced Begin/EndUpdate");
  const bool lost = BracketLost();
  const std::string text = lost ? BracketLostText() : std::string();
  if (--UpdateCount_ == 0) {
    Sql_.ForgetLostWork();
    // The transaction goes, with what a call cut short left of it.
    try {
      if (Sql_.InTransaction()) Sql_.Rollback();
    } catch (const Exception&) {
      if (!lost) throw;
    }
  }
  if (lost) throw Exception(text);
}

std::string TNyDbConnection::TryConnect() {
  try {
    SetConnected(true);
    return {};
  } catch (const Exception& e) {
    return e.Message;
  }
}

// ---- TNyDbEngine --------------------------------------------------------------

const ClassInfo& TNyDbEngine::StaticClassInfo() {
  static ClassInfo c("TNyDbEngine", &TComponent::StaticClassInfo());
  return c;
}

TNyDbEngine::TNyDbEngine(TComponent* AOwner) : TComponent(AOwner) {}

TNyDbEngine::~TNyDbEngine() {
  DetachTimer();
  // Own connections go now, while the list still exists; others only leave.
  while (!List_.empty()) {
    TNyDbConnection* c = List_.back();
    if (c->Owner() == this) {
      delete c;
    } else {
      c->Engine_ = nullptr;
      List_.pop_back();
    }
  }
}

void TNyDbEngine::Remove(TNyDbConnection* C) { List_.erase(std::remove(List_.begin(), List_.end(), C), List_.end()); }

TNyDbConnection* TNyDbEngine::FindConnection(const std::string& Name) const {
  for (TNyDbConnection* c : List_)
    if (!c->FreeDeferred_ && AnsiSameText(c->GetConnectionName(), Name)) return c;
  return nullptr;
}

TNyDbConnection* TNyDbEngine::FindOrCreateConnection(const std::string& Id, const std::string& Mode,
                                                     const std::string& Password, const std::string& Role,
                                                     const std::string& User, const std::string& Path,
                                                     const std::string& Caption) {
  CheckDbThread();
  EnsureTimer();
  const std::string path = nyResolvePath(Path);
  if (!Id.empty()) {
    if (TNyDbConnection* c = FindConnection(Id)) return c;
  } else {
    // The password is part of the match: a wrong one never rides on a
    // connection that someone opened with the right one.
    for (TNyDbConnection* c : List_)
      if (c->ConnectionName_.empty() && !c->FreeDeferred_ && AnsiSameText(c->Role_, Role) &&
          AnsiSameText(c->UserName_, User) && AnsiSameText(c->Path_, path) &&
          AnsiSameText(c->ConnectionMode_, Mode) && c->Password_ == Password)
        return c;
  }
  if (Mode.empty() && Password.empty() && Role.empty() && User.empty()) return nullptr;
  auto* c = new TNyDbConnection(this);
  c->ConnectionName_ = Id;
  c->Caption_ = Caption;
  c->Role_ = Role;
  c->Password_ = Password;
  c->UserName_ = User;
  c->ConnectionMode_ = Mode;
  c->Path_ = path;
  return c;
}

void TNyDbEngine::LoadConnections(TNyDocument* Document) {
  CheckDbThread();
  if (!Document) return;
  TNyCursorScope connections(Document, "connection");
  for (; !Document->EoF(); Document->Next())
    FindOrCreateConnection(Document->Values("id"), Document->Values("mode"), Document->Values("password"),
                           Document->Values("role"), Document->Values("user"), Document->Values("path"),
                           Document->Values("caption"));
}

void TNyDbEngine::DropAllConnections() {
  CheckDbThread();
  for (TNyDbConnection* c : List_) {
    c->ConnectionName_.clear();
    c->ExpirationMs_ = kNever;
    // A connection whose call waits in the wait window goes at a later sweep.
    if (c->Sql_.Busy()) continue;
    // Statements of users that still hold the connection are released with
    // it and raise from then on.
    const bool attached = c->Sql_.Attached();
    c->Sql_.Detach();
    if (attached) nyTrace("Database " + c->Path_ + " detached");
  }
  Sweep();
}

void TNyDbEngine::Sweep() {
  CheckDbThread();
  const std::int64_t now = NowMs();
  for (std::size_t i = List_.size(); i-- > 0;) {
    if (i >= List_.size()) continue;
    TNyDbConnection* c = List_[i];
    if (c->LockCount_ != 0 || c->ExpirationMs_ >= now || c->Sql_.Busy()) continue;
    // Connections that others own (made by scripts) are only closed.
    if (c->ConnectionName_.empty() && c->Owner() == this) delete c;
    else c->Sql_.Detach();
  }
}

void TNyDbEngine::AttachTimer(EventLoop& Loop) {
  DetachTimer();
  TimerLoop_ = &Loop;
  Timer_ = Loop.addTimer(kSweepMs, [this] { Sweep(); });
}

void TNyDbEngine::DetachTimer() {
  // A loop that is gone has left MainEventLoop, and its timers went with it.
  if (TimerLoop_ && TimerLoop_ == MainEventLoop() && TimerLoop_->isLoopThread()) TimerLoop_->removeTimer(Timer_);
  TimerLoop_ = nullptr;
  Timer_ = 0;
}

void TNyDbEngine::EnsureTimer() {
  EventLoop* loop = MainEventLoop();
  if (!loop || !loop->isLoopThread() || loop == TimerLoop_ || loop->clock().isManual()) return;
  TimerLoop_ = nullptr;  // the earlier loop is no longer the main one
  AttachTimer(*loop);
}

TNyDbEngine& DbEngine() {
  if (!gEngine) gEngine = new TNyDbEngine(nullptr);
  return *gEngine;
}

// ---- global functions ---------------------------------------------------------

std::string nyDbConnectionCheck(const std::string& Name) {
  CheckDbThread();
  TNyDbConnection* c = DbEngine().FindConnection(Name);
  return c ? c->TryConnect() : "unknown connection";
}

namespace {
std::string gBdePath;
constexpr const char* kBdeLibrary = "nyBdeLib.so";
using TNyBdeSql = void (*)(char* Answer, const char* Request, std::int32_t Bias, std::int32_t Count);
}  // namespace

std::string nyDbBdeLibraryPath() {
  if (!gBdePath.empty()) return gBdePath;
  std::string self = FsSelfExe();
  return self.substr(0, self.rfind('/') + 1) + kBdeLibrary;
}

void nySetDbBdeLibraryPath(const std::string& Path) { gBdePath = Path; }

std::string nyDbBde(const std::string& Path, std::int32_t Bias, std::int32_t Count) {
  // Loaded by its full path beside the program, never searched for by name.
  SharedLibrary lib;
  if (!lib.Load(nyDbBdeLibraryPath())) throw Exception(std::string("Cannot load library ") + kBdeLibrary);
  auto* sql = reinterpret_cast<TNyBdeSql>(lib.Symbol("nyBdeSql"));
  if (!sql) throw Exception("Cannot load procedure nyBdeSql");
  char answer[256] = {};
  char request[256] = {};
  std::memcpy(request, Path.data(), std::min<std::size_t>(Path.size(), 255));
  sql(answer, request, Bias, Count);
  // The answer ends at its first zero byte or at its 256th byte.
  return std::string(answer, strnlen(answer, sizeof answer));
}

// ---- unit ---------------------------------------------------------------------


std::string nyDbWaitText(FbWait Kind, const std::string& Database) {
  switch (Kind) {
    case FbWait::Connect:
      return std::string("Připojování k databázi "_cp) + Database;
    case FbWait::Check:
    case FbWait::Transaction:
    case FbWait::Commit:
      return std::string("Čekání na databázi "_cp) + Database;
    case FbWait::Statement:
    case FbWait::Fetch:
      break;
  }
  return std::string("Dotaz do databáze "_cp) + Database;
}

namespace {

// A thread that runs the main thread's database calls, one at a time. A
// call the user leaves (a connect that has nothing to cancel it by) keeps
// its thread until it ends; the next call gets a new one.
class DbCallWorker {
 public:
  ~DbCallWorker() { Stop(); }
  // Starts a copy of Call on the thread; what Call refers to must stay
  // alive until Wait says it ended, unless the call is left.
  void Start(const std::function<void()>& Call) {
    JoinLeft(false);
    if (!Cur_) Cur_ = std::make_shared<Slot>();
    Slot& s = *Cur_;
    std::lock_guard g(s.M);
    if (!s.T.joinable()) s.T = std::thread([slot = Cur_] { Run(*slot); });
    s.Job = Call;
    s.HasJob = true;
    s.Done = false;
    s.Windowed = false;
    s.Error = nullptr;
    s.Cv.notify_all();
  }
  // The caller waits in the window from now on: the end of the call wakes it.
  void Windowed() {
    std::lock_guard g(Cur_->M);
    Cur_->Windowed = true;
  }
  // True when the call has ended within Ms.
  bool Wait(int Ms) {
    std::unique_lock l(Cur_->M);
    return Cur_->Cv.wait_for(l, std::chrono::milliseconds(Ms), [this] { return Cur_->Done; });
  }
  bool Done() {
    std::lock_guard g(Cur_->M);
    return Cur_->Done;
  }
  // Waits for the end of the call and raises what it raised.
  void Finish() {
    std::unique_lock l(Cur_->M);
    Cur_->Cv.wait(l, [this] { return Cur_->Done; });
    if (std::exception_ptr e = std::exchange(Cur_->Error, nullptr)) std::rethrow_exception(e);
  }
  // The caller goes on without the call, which ends on its thread alone.
  void Leave() {
    {
      std::lock_guard g(Cur_->M);
      Cur_->Stop = true;
      Cur_->Windowed = false;
    }
    Cur_->Cv.notify_all();
    Left_.push_back(std::move(Cur_));
  }
  // Ends the thread. The threads of left calls still running are let go:
  // each ends with its call (within the connect limit), which holds no
  // more than the process's own end (FbConnectsRunning).
  void Stop() {
    if (Cur_) {
      {
        std::lock_guard g(Cur_->M);
        Cur_->Stop = true;
      }
      Cur_->Cv.notify_all();
      if (Cur_->T.joinable()) Cur_->T.join();
      Cur_.reset();
    }
    JoinLeft(false);
    for (auto& left : Left_)
      if (left->T.joinable()) left->T.detach();
    Left_.clear();
  }

 private:
  struct Slot {
    std::mutex M;
    std::condition_variable Cv;
    std::thread T;
    std::function<void()> Job;
    bool HasJob = false;
    bool Done = true;
    bool Windowed = false;
    bool Stop = false;
    std::exception_ptr Error;
  };
  static void Run(Slot& S) {
    std::unique_lock l(S.M);
    for (;;) {
      S.Cv.wait(l, [&S] { return S.Stop || S.HasJob; });
      if (!S.HasJob) return;
      S.HasJob = false;
      std::function<void()> job = std::move(S.Job);
      l.unlock();
      std::exception_ptr error;
      try {
        job();
      } catch (...) {
        error = std::current_exception();
      }
      job = nullptr;
      l.lock();
      S.Error = error;
      S.Done = true;
      S.Cv.notify_all();
      if (S.Windowed) nyWakeWaits();
      if (S.Stop) return;
    }
  }
  // Joins the threads of left calls that have ended (All: every one, as
  // they end; a left connect ends within the connect limit).
  void JoinLeft(bool All) {
    for (auto it = Left_.begin(); it != Left_.end();) {
      bool done;
      {
        std::lock_guard g((*it)->M);
        done = (*it)->Done;
      }
      if (!done && !All) {
        ++it;
        continue;
      }
      if ((*it)->T.joinable()) (*it)->T.join();
      it = Left_.erase(it);
    }
  }
  std::shared_ptr<Slot> Cur_;
  std::vector<std::shared_ptr<Slot>> Left_;
};

// One worker per depth of waits: a call made while another one waits (by a
// handler that runs in the wait) runs on the next.
std::deque<DbCallWorker>& Workers() {
  static std::deque<DbCallWorker> w;
  return w;
}

// A call of the runner that waits now: what cancels it, and whether that
// was done (Left: the call was left to end by itself).
struct TDbWait {
  const FbCancel* Cancel = nullptr;
  std::string Text;  // what the window says it waits for
  bool Cancelled = false;
  bool Left = false;
};
// The waits of the main thread, the outermost first.
std::vector<TDbWait*> gWaits;

// Cancels every call that waits (each once, traced): "Storno" in the wait
// window gives up the calls nested in it as well, and the program's ending
// all.
void CancelWaits() {
  for (TDbWait* w : gWaits) {
    if (w->Cancelled || !w->Cancel || !*w->Cancel) continue;
    w->Cancelled = true;
    nyTrace(std::string(FbEnding() ? "Cancelled, the program is ending: " : "Cancelled by the user: ") + w->Text);
    w->Left = (*w->Cancel)();
  }
}

// The program is ending: a signal's ending said so, or the loop was told to
// end (nothing would ever answer the window again).
bool ProgramEnding() {
  if (FbEnding()) return true;
  EventLoop* loop = MainEventLoop();
  return loop && loop->quitRequested();
}

// True once the call has ended within the quiet second of the program's
// clock (a test's manual clock stands still: the call then never waits).
bool EndsQuietly(DbCallWorker& Worker) {
  constexpr int kSliceMs = 10;
  Clock& clock = CurrentClock();
  const std::int64_t start = clock.now();
  for (;;) {
    const std::int64_t left = kDbQuietWaitMs - (clock.now() - start);
    if (left <= 0) return Worker.Done();
    if (Worker.Wait(clock.isManual() ? kSliceMs : static_cast<int>(left))) return true;
  }
}

}  // namespace

void nyDbRunCall(FbWait Kind, const std::string& Database, const std::function<void()>& Call,
                 const FbCancel& Cancel) {
  EventLoop* loop = MainEventLoop();
  if (!loop || !loop->isLoopThread()) {
    Call();
    return;
  }
  DbCallWorker& worker = Workers().size() > gWaits.size() ? Workers()[gWaits.size()] : Workers().emplace_back();
  worker.Start(Call);
  if (EndsQuietly(worker)) {
    worker.Finish();
    return;
  }
  // The call's own limit ends it, or "Storno", or the program's ending; the
  // window (within an outer call's window: a plain wait that runs the loop's
  // work) keeps the program alive meanwhile.
  worker.Windowed();
  TDbWait wait{&Cancel, nyDbWaitText(Kind, Database)};
  gWaits.push_back(&wait);
  // The window's text also goes to the desktop's status panel (through
  // nyAnimate): it goes again once the call has ended. A nested wait shows
  // no text.
  struct Pop {
    bool Shown;
    ~Pop() {
      gWaits.pop_back();
      if (!Shown) return;
      const TNyProgressEvent desktop = Hooks().DesktopProgressHook;
      if (desktop) desktop("", 0);
    }
  } pop{static_cast<bool>(Hooks().ModalWaitHook)};
  auto endIfEnding = [] {
    if (!ProgramEnding()) return;
    if (!FbEnding()) FbSetEnding(true);
    CancelWaits();
  };
  try {
    nyModalWait(wait.Text, static_cast<bool>(Cancel), kDbQuietWaitMs,
                [&](bool Abort, bool& Done, bool& Restart, bool& Result) {
                  if (Abort) CancelWaits();
                  endIfEnding();
                  Done = wait.Left || worker.Done();
                  Restart = !Done;
                  Result = true;
                });
    // The window went without the call: the loop was told to end.
    if (!wait.Left && !worker.Done()) endIfEnding();
  } catch (...) {
    if (wait.Left) worker.Leave();
    else worker.Finish();
    throw;
  }
  if (wait.Left) {
    worker.Leave();
    throw EFbError(FbEnding() ? kFbEndingText : kFbCancelledText, 0, false, false, true);
  }
  worker.Finish();
}

void nyDbEnding() {
  CheckDbThread();
  FbSetEnding(true);
  CancelWaits();
}

void InitDbs() {
  RegisterNyClasses({&TNyDbConnection::StaticClassInfo()});
  FbSetEnding(false);
  DbEngine().EnsureTimer();
  FbSetCallRunner(&nyDbRunCall);
}

void DoneDbs() {
  FbSetCallRunner(nullptr);
  // What is still attached is let go within the ending's bound.
  FbSetEnding(true);
  for (DbCallWorker& w : Workers()) w.Stop();
  delete gEngine;
  gEngine = nullptr;
  FbShutdown();
  FbSetEnding(false);
}

}  // namespace ny
