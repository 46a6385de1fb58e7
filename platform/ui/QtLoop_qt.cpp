#include "platform/ui/QtLoop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/core/Exceptions.h"
#include "platform/loop/LoopCore.h"
#include "platform/ui/QtApplication.h"
#include "platform/ui/QtGuard.h"

namespace ny {

namespace {
const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kQuitEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
thread_local QtLoop* tCurrent = nullptr;

int QtLoopLevel() { return QThread::currentThread()->loopLevel(); }
}  // namespace

struct QtLoop::Impl final : QObject {
  LoopCore Core;
  std::thread::id Thread = std::this_thread::get_id();
  QtLoop* Previous = tCurrent;
  std::atomic<bool> WakePosted{false};  // a wake event is on Qt's queue
  std::condition_variable Posted;       // with Core's lock: a task came, or quit

  // Loop thread only from here on.
  QTimer Precise;  // real clock: fires at the next due tick
  int Depth = 0;          // running run()/runModal() of this loop
  int PendingLevel = -1;  // Qt's loop level inside processPending(), else -1
  bool InExec = false;    // run() is inside QCoreApplication::exec()
  bool ExitPending = false;  // QCoreApplication::exit() called outside exec()
  // Activity since the last look: events Qt delivered (less the loop's own
  // wake events) and tasks or timers the loop ran.
  std::uint64_t SeenEvents = 0;
  std::uint64_t OwnEvents = 0;
  bool Ran = false;
  bool RanQuiet = false;  // ticks of quiet timers only
  bool Quiet = false;  // the last aboutToBlock found nothing to do
  QMetaObject::Connection BlockConn;

  explicit Impl(Clock* C) : Core(C) {
    if (!QCoreApplication::instance()) throw Exception("QtLoop needs the Qt start (QtApplication)");
    Precise.setSingleShot(true);
    Precise.setTimerType(Qt::PreciseTimer);
    // The timer's own event counts as the ticks it brought.
    QObject::connect(&Precise, &QTimer::timeout, this, [this] { Took(Core.runDueTimers(), true); });
    Core.TimersChanged = [this] { Arm(); };
    // What a hold of the loop work kept back runs in a burst of its own and
    // the idle pass after it.
    Core.Resumed = [this] {
      Ran = true;
      PostWake();
      WakeDispatcher();
    };
    BlockConn = QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                                 this, [this] { OnAboutToBlock(); }, Qt::DirectConnection);
    SeenEvents = QtEventsDelivered();
  }

  void PostWake() {
    if (WakePosted.exchange(true)) return;
    QCoreApplication::postEvent(this, new QEvent(kWakeEvent));
  }

  bool event(QEvent* E) override {
    if (E->type() == kWakeEvent) {
      ++OwnEvents;
      WakePosted = false;
      RunBurst();
      return true;
    }
    if (E->type() == kQuitEvent) {
      ++OwnEvents;
      ExitQt(Core.exitCode());
      return true;
    }
    return QObject::event(E);
  }

  // Ends every Qt loop of this thread (dialogs and menus included).
  void ExitQt(int Code) {
    QCoreApplication::exit(Code);
    if (!InExec) ExitPending = true;
  }

  // Real clock: one precise Qt timer for the next due tick.
  void Arm() {
    if (Core.clock().isManual()) return;
    std::int64_t next = Core.nextDue();
    if (next == LoopCore::kNoTimer) {
      Precise.stop();
      return;
    }
    std::int64_t delay = std::clamp<std::int64_t>(next - Core.clock().now(), 0, INT_MAX);
    Precise.start(static_cast<int>(delay));
  }

  // One burst: the tasks queued when it starts and the timers due now.
  void RunBurst() {
    if (Core.runTasks()) Ran = true;
    Took(Core.runDueTimers(), false);
  }

  // Timers that ticked; OwnEvent: Qt delivered an event for them.
  void Took(LoopCore::Ticked T, bool OwnEvent) {
    if (T == LoopCore::Ticked::Loud) {
      Ran = true;
    } else if (T == LoopCore::Ticked::Quiet) {
      RanQuiet = true;
      if (OwnEvent) ++OwnEvents;
    }
  }

  LoopCore::Ticked TakeActivity() {
    std::uint64_t events = QtEventsDelivered() - OwnEvents;
    const LoopCore::Ticked active = Ran || events != SeenEvents ? LoopCore::Ticked::Loud
                                    : RanQuiet                  ? LoopCore::Ticked::Quiet
                                                                : LoopCore::Ticked::None;
    SeenEvents = events;
    Ran = RanQuiet = false;
    return active;
  }

  void WakeDispatcher() {
    if (auto* d = QAbstractEventDispatcher::instance()) d->wakeUp();
  }

  // Qt is about to wait: after a burst, the idle pass; with nothing to do on
  // a manual clock, the clock moves on to the next timer.
  void OnAboutToBlock() {
    if (PendingLevel >= 0 && QtLoopLevel() <= PendingLevel) return;
    // A wait that holds the loop work: nothing of the program's runs, and
    // the clock stays where it is.
    if (LoopWorkHeld()) return;
    if (Core.quitRequested()) return;
    if (const LoopCore::Ticked active = TakeActivity(); active != LoopCore::Ticked::None) {
      Quiet = false;
      Core.runIdle(active == LoopCore::Ticked::Loud);
      // The running loop looks at its condition again before it waits.
      WakeDispatcher();
      return;
    }
    Clock& clock = Core.clock();
    if (!clock.isManual()) return;
    if (!Quiet) {
      // One more quiet pass first: Qt may still hold events it has not
      // delivered yet.
      Quiet = true;
      WakeDispatcher();
      return;
    }
    Quiet = false;
    std::int64_t next = Core.nextDue();
    if (next == LoopCore::kNoTimer) return;  // waits for a post
    {
      std::lock_guard g(Core.mutex());
      if (!Core.queueEmptyLocked()) return;
    }
    std::int64_t delay = next - clock.now();
    if (delay > 0) clock.sleepFor(delay);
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
      if (Core.quitRequested()) return false;
      if (Pred && (*Pred)()) return true;
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
  }

  void StartIdle() {
    if (Core.quitRequested()) return;
    TakeActivity();
    Core.runIdle();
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

QtLoop::QtLoop(Clock* C) : D_(std::make_unique<Impl>(C)) { tCurrent = this; }

QtLoop::~QtLoop() {
  QObject::disconnect(D_->BlockConn);
  D_->ClearQtQuit();
  if (MainEventLoop() == this) SetMainEventLoop(nullptr);
  if (tCurrent == this) tCurrent = D_->Previous;
}

QtLoop* QtLoop::current() { return tCurrent; }

void QtLoop::post(Task T) {
  D_->Core.push(std::move(T));
  D_->PostWake();
  D_->Posted.notify_one();
}

void QtLoop::postTo(QObject* Target, Task T) {
  QPointer<QObject> target(Target);
  post([target, T = std::move(T)] {
    if (target) T();
  });
}

EventLoop::TimerId QtLoop::addTimer(std::int64_t IntervalMs, Task OnTick) {
  return D_->Core.addTimer(IntervalMs, std::move(OnTick));
}

void QtLoop::removeTimer(TimerId Id) { D_->Core.removeTimer(Id); }

void QtLoop::setTimerInterval(TimerId Id, std::int64_t IntervalMs) { D_->Core.setTimerInterval(Id, IntervalMs); }
void QtLoop::setTimerQuiet(TimerId Id) { D_->Core.setTimerQuiet(Id); }

void QtLoop::setIdleHook(Task Idle) { D_->Core.setIdleHook(std::move(Idle)); }

void QtLoop::setExceptionHandler(std::function<void(std::exception_ptr)> Handler) {
  D_->Core.setExceptionHandler(std::move(Handler));
}

void QtLoop::handleException(std::exception_ptr E) noexcept { D_->Core.handleException(E); }

void QtLoop::processPending() {
  int saved = D_->PendingLevel;
  D_->PendingLevel = QtLoopLevel();
  struct Restore {
    int& Level;
    int Saved;
    ~Restore() { Level = Saved; }
  } restore{D_->PendingLevel, saved};
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  D_->Took(D_->Core.runDueTimers(), false);
}

void QtLoop::waitForPost(std::int64_t MaxMs) { D_->Core.waitForPost(D_->Posted, MaxMs); }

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
  int code = d.Core.exitCode();
  if (d.Depth == 0) d.Core.clearQuit();  // the loop may be run again
  return code;
}

void QtLoop::quit(int Code) {
  D_->Core.requestQuit(Code);
  D_->Posted.notify_all();
  if (isLoopThread())
    D_->ExitQt(Code);
  else
    QCoreApplication::postEvent(D_.get(), new QEvent(kQuitEvent));
}

bool QtLoop::quitRequested() const { return D_->Core.quitRequested(); }

bool QtLoop::isLoopThread() const { return std::this_thread::get_id() == D_->Thread; }

Clock& QtLoop::clock() const { return D_->Core.clock(); }

void HandleQtException(std::exception_ptr E) noexcept {
  if (QtLoop* l = QtLoop::current())
    l->handleException(E);
  else
    DeliverLoopException({}, E);
}

}  // namespace ny
