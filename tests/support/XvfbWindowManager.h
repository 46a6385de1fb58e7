// A window manager (icewm) on the test's X server for the life of the
// object. It counts as running once it manages the display: the root window
// names the manager's check window and that window is there (not one left
// named by a manager that has ended). A manager slow to come up on a loaded
// machine is waited for, up to 20 s; one that does not come up is stopped.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/XvfbShot.h"

extern char** environ;

namespace ny::test {

// Whether a window manager manages the display now.
inline bool XvfbWindowManagerUp() {
  const std::string mark = "window id # ";
  const std::string root = ShellOutput("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null");
  const std::size_t at = root.find(mark);
  if (at == std::string::npos) return false;
  const std::size_t from = at + mark.size();
  const std::string id = root.substr(from, root.find_first_of(" \n", from) - from);
  return ShellOutput("xprop -id " + id + " _NET_SUPPORTING_WM_CHECK 2>/dev/null").find(mark) != std::string::npos;
}

class XvfbWindowManager {
 public:
  // Pump runs between the looks (a Qt test's events); without it the wait
  // sleeps.
  explicit XvfbWindowManager(const std::function<void()>& Pump = {}) {
    char* argv[] = {const_cast<char*>("icewm"), nullptr};
    if (posix_spawnp(&Pid_, "icewm", nullptr, nullptr, argv, environ) != 0) {
      Pid_ = -1;
      return;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!XvfbWindowManagerUp()) {
      if (std::chrono::steady_clock::now() >= until) {
        Stop();
        return;
      }
      if (Pump) Pump();
      else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~XvfbWindowManager() { Stop(); }
  XvfbWindowManager(const XvfbWindowManager&) = delete;
  XvfbWindowManager& operator=(const XvfbWindowManager&) = delete;

  bool Running() const { return Pid_ > 0; }
  // The manager's process (a test may hold it up with SIGSTOP to play a
  // manager slow to answer).
  pid_t Pid() const { return Pid_; }

 private:
  void Stop() {
    if (Pid_ <= 0) return;
    ::kill(Pid_, SIGTERM);
    int status;
    ::waitpid(Pid_, &status, 0);
    Pid_ = -1;
  }

  pid_t Pid_ = -1;
};

}  // namespace ny::test
