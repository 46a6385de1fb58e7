#include "QtLoop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "Exceptions.h"
#include "QtApplication.h"
#include "QtGuard.h"

namespace ny {

namespace {
const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kQuitEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
thread_local QtLoop* tCurrent = nullptr;
constexpr std::int64_t kNoTimer = std::numeric_limits<std::int64_t>::max();

int QtLoopLevel() { return QThread::currentThread()->loopLevel(); }
}  // namespace

struct QtLoop::Impl final : QObject {
  struct Timer {
    std::int64_t Interval;
    std::int64_t Due;
    Task OnTick;
    bool Running = false;
  };

  QtLoop& Owner;
  Clock* Clk;
  std::thread::id Thread = std::this_thread::get_id();
  QtLoop* Previous = tCurrent;

  mutable std::mutex Lock;
  std::deque<Task> Queue;
  bool WakePosted = false;  // a wake event is on Qt's queue
  bool Quit = false;
  int ExitCode = 0;

  // Loop thread only from here on.
  std::map<TimerId, Timer> Timers;
  TimerId NextTimer = 1;
  QTimer Precise;  // real clock: fires at the next due tick
  Task Idle;
  std::function<void(std::exception_ptr)> OnException;
  int Depth = 0;          // running run()/runModal() of this loop
  int PendingLevel = -1;  // Qt's loop level inside processPending(), else -1
  bool InExec = false;    // run() is inside QCoreApplication::exec()
  bool ExitPending = false;  // QCoreApplication::exit() called outside exec()
  // Activity since the last look: events Qt delivered (less the loop's own
  // wake events) and tasks or timers the loop ran.
  std::uint64_t SeenEvents = 0;
  std::uint64_t OwnEvents = 0;
  bool Ran = false;
  bool Quiet = false;  // the last aboutToBlock found nothing to do
  QMetaObject::Connection BlockConn;

  Impl(QtLoop& O, Clock* C) : Owner(O), Clk(C ? C : &CurrentClock()) {
    if (!QCoreApplication::instance()) throw Exception("QtLoop needs the Qt start (QtApplication)");
    Precise.setSingleShot(true);
    Precise.setTimerType(Qt::PreciseTimer);
    QObject::connect(&Precise, &QTimer::timeout, this, [this] {
      RunDueTimers();
      Arm();
    });
    BlockConn = QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                                 this, [this] { OnAboutToBlock(); }, Qt::DirectConnection);
    SeenEvents = QtEventsDelivered();
  }

  bool quitRequested() const {
    std::lock_guard g(Lock);
    return Quit;
  }

  void Guarded(const Task& T) {
    try {
      T();
    } catch (...) {
      DeliverLoopException(OnException, std::current_exception());
    }
  }

  void PostWake() {
    {
      std::lock_guard g(Lock);
      if (WakePosted) return;
      WakePosted = true;
    }
    QCoreApplication::postEvent(this, new QEvent(kWakeEvent));
  }

  bool event(QEvent* E) override {
    if (E->type() == kWakeEvent) {
      ++OwnEvents;
      {
        std::lock_guard g(Lock);
        WakePosted = false;
      }
      RunBurst();
      return true;
    }
    if (E->type() == kQuitEvent) {
      ++OwnEvents;
      int code;
      {
        std::lock_guard g(Lock);
        code = ExitCode;
      }
      ExitQt(code);
      return true;
    }
    return QObject::event(E);
  }

  // Ends every Qt loop of this thread (dialogs and menus included).
  void ExitQt(int Code) {
    QCoreApplication::exit(Code);
    if (!InExec) ExitPending = true;
  }

  std::int64_t NextDue() const {
    std::int64_t next = kNoTimer;
    for (auto& [id, t] : Timers)
      if (!t.Running && t.Due < next) next = t.Due;
    return next;
  }

  // Real clock: one precise Qt timer for the next due tick.
  void Arm() {
    if (Clk->isManual()) return;
    std::int64_t next = NextDue();
    if (next == kNoTimer) {
      Precise.stop();
      return;
    }
    std::int64_t delay = std::clamp<std::int64_t>(next - Clk->now(), 0, INT_MAX);
    Precise.start(static_cast<int>(delay));
  }

  bool RunDueTimers() {
    std::int64_t now = Clk->now();
    std::vector<TimerId> due;
    for (auto& [id, t] : Timers)
      if (!t.Running && t.Due <= now) due.push_back(id);
    for (TimerId id : due) {
      if (quitRequested()) break;
      auto it = Timers.find(id);
      // a nested loop of an earlier tick may have run or removed it
      if (it == Timers.end() || it->second.Running || it->second.Due > Clk->now()) continue;
      Timer& t = it->second;
      // Keep the cadence; after a stall fire once and start afresh from now.
      t.Due += t.Interval;
      if (t.Due <= now) t.Due = now + t.Interval;
      t.Running = true;
      Task tick = t.OnTick;  // the callback may remove its own timer
      Arm();                 // the other timers go on inside a nested loop
      Guarded(tick);
      it = Timers.find(id);
      if (it != Timers.end()) it->second.Running = false;
    }
    if (!due.empty()) Ran = true;
    return !due.empty();
  }

  // One burst: the tasks queued when it starts and the timers due now.
  void RunBurst() {
    std::size_t n;
    {
      std::lock_guard g(Lock);
      n = Queue.size();
    }
    for (std::size_t i = 0; i < n; ++i) {
      Task t;
      {
        std::lock_guard g(Lock);
        if (Quit || Queue.empty()) break;
        t = std::move(Queue.front());
        Queue.pop_front();
      }
      Ran = true;
      Guarded(t);
    }
    RunDueTimers();
    Arm();
  }

  bool TakeActivity() {
    std::uint64_t events = QtEventsDelivered() - OwnEvents;
    bool active = Ran || events != SeenEvents;
    SeenEvents = events;
    Ran = false;
    return active;
  }

  void RunIdle() {
    if (!Idle) return;
    Task idle = Idle;  // the hook may replace itself
    Guarded(idle);
  }

  void WakeDispatcher() {
    if (auto* d = QAbstractEventDispatcher::instance()) d->wakeUp();
  }

  // Qt is about to wait: after a burst, the idle pass; with nothing to do on
  // a manual clock, the clock moves on to the next timer.
  void OnAboutToBlock() {
    if (PendingLevel >= 0 && QtLoopLevel() <= PendingLevel) return;
    if (quitRequested()) return;
    if (TakeActivity()) {
      Quiet = false;
      RunIdle();
      // The running loop looks at its condition again before it waits.
      WakeDispatcher();
      return;
    }
    if (!Clk->isManual()) return;
    if (!Quiet) {
      // One more quiet pass first: Qt may still hold events it has not
      // delivered yet.
      Quiet = true;
      WakeDispatcher();
      return;
    }
    Quiet = false;
    std::int64_t next = NextDue();
    if (next == kNoTimer) return;  // waits for a post
    {
      std::lock_guard g(Lock);
      if (!Queue.empty()) return;
    }
    std::int64_t delay = next - Clk->now();
    if (delay > 0) Clk->sleepFor(delay);
    PostWake();
  }

  bool Loop(const std::function<bool()>* Pred) {
    struct DepthGuard {
      int& d;
      explicit DepthGuard(int& x) : d(x) { ++d; }
      ~DepthGuard() { --d; }
    } depth(Depth);
    if (Depth == 1) StartIdle();
    for (;;) {
      if (quitRequested()) return false;
      if (Pred && (*Pred)()) return true;
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
  }

  void StartIdle() {
    if (quitRequested()) return;
    TakeActivity();
    RunIdle();
  }

  // Qt keeps a quit request of exit() until the next exec(); a loop that
  // quit outside exec() clears it before it goes, so later dialogs open.
  void ClearQtQuit() {
    if (!ExitPending || QtLoopLevel() != 0) return;
    ExitPending = false;
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
  }
};

QtLoop::QtLoop(Clock* C) : D_(std::make_unique<Impl>(*this, C)) { tCurrent = this; }

QtLoop::~QtLoop() {
  QObject::disconnect(D_->BlockConn);
  D_->ClearQtQuit();
  if (MainEventLoop() == this) SetMainEventLoop(nullptr);
  if (tCurrent == this) tCurrent = D_->Previous;
}

QtLoop* QtLoop::current() { return tCurrent; }

void QtLoop::post(Task T) {
  {
    std::lock_guard g(D_->Lock);
    D_->Queue.push_back(std::move(T));
  }
  D_->PostWake();
}

void QtLoop::postTo(QObject* Target, Task T) {
  QPointer<QObject> target(Target);
  post([target, T = std::move(T)] {
    if (target) T();
  });
}

EventLoop::TimerId QtLoop::addTimer(std::int64_t IntervalMs, Task OnTick) {
  if (IntervalMs < 1) IntervalMs = 1;
  TimerId id = D_->NextTimer++;
  D_->Timers.emplace(id, Impl::Timer{IntervalMs, D_->Clk->now() + IntervalMs, std::move(OnTick)});
  D_->Arm();
  return id;
}

void QtLoop::removeTimer(TimerId Id) {
  D_->Timers.erase(Id);
  D_->Arm();
}

void QtLoop::setTimerInterval(TimerId Id, std::int64_t IntervalMs) {
  auto it = D_->Timers.find(Id);
  if (it == D_->Timers.end()) return;
  if (IntervalMs < 1) IntervalMs = 1;
  it->second.Interval = IntervalMs;
  it->second.Due = D_->Clk->now() + IntervalMs;
  D_->Arm();
}

void QtLoop::setIdleHook(Task Idle) { D_->Idle = std::move(Idle); }

void QtLoop::setExceptionHandler(std::function<void(std::exception_ptr)> Handler) {
  D_->OnException = std::move(Handler);
}

void QtLoop::handleException(std::exception_ptr E) noexcept { DeliverLoopException(D_->OnException, E); }

void QtLoop::processPending() {
  int saved = D_->PendingLevel;
  D_->PendingLevel = QtLoopLevel();
  struct Restore {
    int& Level;
    int Saved;
    ~Restore() { Level = Saved; }
  } restore{D_->PendingLevel, saved};
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (!quitRequested()) D_->RunDueTimers();
  D_->Arm();
}

bool QtLoop::runModal(const std::function<bool()>& Pred) { return D_->Loop(&Pred); }

int QtLoop::run() {
  Impl& d = *D_;
  if (d.Depth == 0 && QtLoopLevel() == 0) {
    // The outermost loop is Qt's own, so that Qt's state after a quit is
    // cleared again when it ends.
    ++d.Depth;
    d.StartIdle();
    if (quitRequested()) QCoreApplication::postEvent(&d, new QEvent(kQuitEvent));
    d.InExec = true;
    QCoreApplication::exec();
    d.InExec = false;
    d.ExitPending = false;
    --d.Depth;
  } else {
    d.Loop(nullptr);
  }
  std::lock_guard g(d.Lock);
  int code = d.ExitCode;
  if (d.Depth == 0) d.Quit = false;  // the loop may be run again
  return code;
}

void QtLoop::quit(int Code) {
  {
    std::lock_guard g(D_->Lock);
    D_->Quit = true;
    D_->ExitCode = Code;
  }
  if (isLoopThread())
    D_->ExitQt(Code);
  else
    QCoreApplication::postEvent(D_.get(), new QEvent(kQuitEvent));
}

bool QtLoop::quitRequested() const { return D_->quitRequested(); }

bool QtLoop::isLoopThread() const { return std::this_thread::get_id() == D_->Thread; }

Clock& QtLoop::clock() const { return *D_->Clk; }

void HandleQtException(std::exception_ptr E) noexcept {
  if (QtLoop* l = QtLoop::current())
    l->handleException(E);
  else
    DeliverLoopException({}, E);
}

}  // namespace ny
