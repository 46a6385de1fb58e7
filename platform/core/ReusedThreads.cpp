/*
 * Run gives a task to a waiting thread by queueing it in Tasks_ and waking one waiter when more
 * threads wait than tasks are queued; otherwise it starts a detached thread. Each thread loops in
 * Serve, running its task and then waiting up to IdleEnd_ for a queued one.
 */
#include "platform/core/ReusedThreads.h"

#include <thread>
#include <utility>

namespace ny {

void ReusedThreads::Run(std::function<void()> Task) {
  {
    std::unique_lock g(Lock_);
    // Every waiting thread takes one task.
    if (Waiting_ > Tasks_.size()) {
      Tasks_.push_back(std::move(Task));
      g.unlock();
      Work_.notify_one();
      return;
    }
  }
  std::thread([this, t = std::move(Task)]() mutable { Serve(std::move(t)); }).detach();
}

std::size_t ReusedThreads::Waiting() const {
  std::lock_guard g(Lock_);
  return Waiting_;
}

void ReusedThreads::Serve(std::function<void()> Task) {
  for (;;) {
    Task();
    Task = nullptr;  // what it holds goes before the wait
    std::unique_lock g(Lock_);
    ++Waiting_;
    // False only when IdleEnd_ passes with Tasks_ still empty; the thread then ends.
    const bool more = Work_.wait_for(g, IdleEnd_, [this] { return !Tasks_.empty(); });
    --Waiting_;
    if (!more) return;
    Task = std::move(Tasks_.front());
    Tasks_.pop_front();
  }
}

}  // namespace ny
