// Threads that run one task after another. A task starts at once, on a
// thread that waits for work or else on a new one; a thread whose task has
// ended waits IdleEnd for the next task and then ends. A busy system lets a
// new thread wait up to a whole time slice before it first runs, while a
// waiting thread runs as soon as it is woken, so a series of short tasks
// (one connection after another) runs much sooner this way.
//
// The threads are detached. Keep the object for the whole process (a static
// that is never destroyed): a waiting thread may still use it while the
// process ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace ny {

class ReusedThreads {
 public:
  explicit ReusedThreads(std::chrono::milliseconds IdleEnd) : IdleEnd_(IdleEnd) {}
  ReusedThreads(const ReusedThreads&) = delete;
  ReusedThreads& operator=(const ReusedThreads&) = delete;

  // Any thread. Runs Task on a thread of its own; what it raises ends the
  // process, as on any thread.
  void Run(std::function<void()> Task);
  // Threads waiting for a task now.
  std::size_t Waiting() const;

 private:
  void Serve(std::function<void()> Task);

  const std::chrono::milliseconds IdleEnd_;
  mutable std::mutex Lock_;
  std::condition_variable Work_;
  std::size_t Waiting_ = 0;                  // under Lock_
  std::deque<std::function<void()>> Tasks_;  // under Lock_; no thread has taken them yet
};

}  // namespace ny
