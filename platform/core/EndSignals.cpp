#include "platform/core/EndSignals.h"

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <thread>

namespace ny {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> gRead{-1};
std::atomic<int> gWrite{-1};
// Which of kSignals the program took: one ignored when the program started
// (nohup ignores SIGHUP) stays ignored.
bool gTaken[std::size(kSignals)] = {};

// The bound of the orderly end: the first signal, and the semaphore its
// thread waits on (posted by the handler once the bound runs).
std::atomic<int> gFirst{0};
std::atomic<bool> gBounded{false};
sem_t gBoundWake;

// Only what a signal handler may do: one write, a semaphore post, errno
// kept.
void OnEndSignal(int Signal) {
  const int saved = errno;
  const int fd = gWrite.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const unsigned char b = static_cast<unsigned char>(Signal);
    [[maybe_unused]] const ssize_t n = ::write(fd, &b, 1);
  }
  int none = 0;
  if (gFirst.compare_exchange_strong(none, Signal) && gBounded.load()) ::sem_post(&gBoundWake);
  errno = saved;
}

// The bound's thread: waits for the first signal, gives the orderly end
// Seconds, then ends the process.
void BoundThread(int Seconds) {
  while (::sem_wait(&gBoundWake) != 0 && errno == EINTR) {
  }
  timespec left{Seconds, 0};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  const int signal = gFirst.load();
  char text[160];
  const int n = std::snprintf(text, sizeof text, "Ending on %s did not finish within %d s: the program ends now\n",
                              EndSignalName(signal).c_str(), Seconds);
  if (n > 0) {
    [[maybe_unused]] const ssize_t w = ::write(2, text, static_cast<std::size_t>(n));
  }
  ::_exit(128 + signal);
}

void Install(int Signal) noexcept {
  struct sigaction a {};
  a.sa_handler = &OnEndSignal;
  sigemptyset(&a.sa_mask);
  a.sa_flags = SA_RESTART;
  ::sigaction(Signal, &a, nullptr);
}

}  // namespace

int InstallEndSignals() {
  if (gRead.load() >= 0) return gRead.load();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  gWrite.store(fds[1]);
  gRead.store(fds[0]);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    struct sigaction was {};
    gTaken[i] = ::sigaction(kSignals[i], nullptr, &was) == 0 &&
                ((was.sa_flags & SA_SIGINFO) || was.sa_handler != SIG_IGN);
    if (gTaken[i]) Install(kSignals[i]);
  }
  return fds[0];
}

int EndSignalDescriptor() { return gRead.load(); }

void ReassertEndSignals() noexcept {
  if (gWrite.load() < 0) return;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (!gTaken[i]) continue;
    const int s = kSignals[i];
    struct sigaction now {};
    if (::sigaction(s, nullptr, &now) != 0) continue;
    if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == &OnEndSignal) continue;
    Install(s);
  }
}

int TakeEndSignal() {
  const int fd = gRead.load();
  if (fd < 0) return 0;
  int first = 0;
  unsigned char buf[64];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      if (first == 0) first = buf[0];
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  return first;
}

void BoundEndSignals(int Seconds) {
  if (gRead.load() < 0 || gBounded.load()) return;
  if (::sem_init(&gBoundWake, 0, 0) != 0) return;
  std::thread(BoundThread, Seconds).detach();
  gBounded.store(true);
  // A signal that came before the bound ran starts it now.
  if (gFirst.load() != 0) ::sem_post(&gBoundWake);
}

std::string EndSignalName(int Signal) {
  switch (Signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(Signal);
  }
}

}  // namespace ny
