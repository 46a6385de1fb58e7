// The executors whose Run is active on this thread, outermost first. Run
// pushes its executor on entry and pops it on exit, so a stack walker that
// finds the machine frames of TSeExec::Run can tell which executor each one
// is running: the innermost Run frame belongs to the top entry.
#pragma once

namespace ny {

class TSeExec;

struct TSeRunningExecs {
  static constexpr int kMax = 64;
  // Depth counts every active Run; only the outermost kMax are kept.
  int Depth = 0;
  TSeExec* Items[kMax] = {};
};

// Constant-initialised, so reading it needs no initialisation check (the
// signal handler of the exception watcher reads it too).
inline thread_local TSeRunningExecs SeRunningExecs;

class TSeRunningGuard {
 public:
  explicit TSeRunningGuard(TSeExec* Exec) noexcept {
    TSeRunningExecs& r = SeRunningExecs;
    if (r.Depth < TSeRunningExecs::kMax) r.Items[r.Depth] = Exec;
    ++r.Depth;
  }
  ~TSeRunningGuard() { --SeRunningExecs.Depth; }
  TSeRunningGuard(const TSeRunningGuard&) = delete;
  TSeRunningGuard& operator=(const TSeRunningGuard&) = delete;
};

}  // namespace ny
