// The event loop of the application, over Qt's event dispatcher. It keeps
// the contract of EventLoop.h exactly as HeadlessLoop does:
//
// - Tasks go into the loop's own queue (FIFO, any thread); one wake event per
//   burst tells Qt that there is work, so a task never runs inside post().
// - Timers live in the loop's own table against the loop's Clock. On the real
//   clock one precise QTimer is armed for the next due tick; on a manual clock
//   the loop moves the clock on to the next timer when nothing else is ready.
// - The idle hook runs from the dispatcher's aboutToBlock once after every
//   burst of events (any event Qt delivered, not only the loop's own), and
//   once when the outermost loop starts. It runs inside Qt's nested loops too
//   (QDialog::exec, QMenu::exec). processPending() never runs it.
// - quit() ends Qt's nested loops as well (QCoreApplication::exit); from
//   another thread it is posted to the loop thread.
// - A task, timer or idle pass that raises hands the exception to the
//   exception handler; so do the guarded entries of QtGuard.h.
//
// Needs the Qt start (QtApplication.h) and must be made on its thread.
#pragma once

#include <memory>

#include "platform/loop/EventLoop.h"

class QObject;

namespace ny {

class QtLoop final : public EventLoop {
 public:
  // Uses C (the process-wide clock when nullptr); C must outlive the loop.
  explicit QtLoop(Clock* C = nullptr);
  ~QtLoop() override;
  QtLoop(const QtLoop&) = delete;
  QtLoop& operator=(const QtLoop&) = delete;

  void post(Task T) override;
  TimerId addTimer(std::int64_t IntervalMs, Task OnTick) override;
  void removeTimer(TimerId Id) override;
  void setTimerInterval(TimerId Id, std::int64_t IntervalMs) override;
  void setTimerQuiet(TimerId Id) override;
  void setIdleHook(Task Idle) override;
  void setExceptionHandler(std::function<void(std::exception_ptr)> Handler) override;
  void processPending() override;
  void waitForPost(std::int64_t MaxMs) override;
  bool runModal(const std::function<bool()>& Pred) override;
  int run() override;
  void quit(int Code) override;
  bool quitRequested() const override;
  bool isLoopThread() const override;
  Clock& clock() const override;

  // Loop thread. Posts T bound to Target: when Target (a widget, or any
  // QObject) is gone before the task runs, the task is dropped. Qt deletes
  // child widgets with their parent, so a task that holds a widget must be
  // posted this way, never with the raw pointer alone.
  void postTo(QObject* Target, Task T);

  // Hands E to the exception handler (what the guards of QtGuard.h use).
  void handleException(std::exception_ptr E) noexcept;

  // The QtLoop made last on this thread that still exists, or nullptr.
  static QtLoop* current();

 private:
  struct Impl;
  std::unique_ptr<Impl> D_;
};

}  // namespace ny
