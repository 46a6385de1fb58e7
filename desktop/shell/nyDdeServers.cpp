#include "desktop/shell/nyDdeServers.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "common/nyCommonFiles.h"
#include "common/nyCommonTrace.h"
#include "platform/core/Clock.h"
#include "platform/core/Exceptions.h"
#include "platform/core/FileSystem.h"
#include "platform/loop/EventLoop.h"
#include "platform/sys/SysProcesses.h"

namespace ny {

bool DdeServiceNameValid(const std::string& Service) {
  if (Service.empty() || Service.size() > 64 || Service == "." || Service == "..") return false;
  for (unsigned char c : Service) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string DdeSocketFolder(std::string& Error) {
  Error.clear();
  std::string dir;
  // The runtime folder only when it is there: some sessions name one that
  // was never made.
  const std::string runtime = FsGetEnv("XDG_RUNTIME_DIR");
  FsInfo info;
  if (!runtime.empty() && runtime[0] == '/' && FsStat(runtime, info) && info.IsDir) {
    dir = runtime;
    if (dir.back() != '/') dir += '/';
    dir += "razorure/";
  } else {
    try {
      dir = nyTemporary() + "razorure-dde/";
    } catch (const Exception& e) {
      Error = e.Message;
      return {};
    }
  }
  const std::string why = FsPrivateDir(dir, FsUserId());
  if (!why.empty()) {
    Error = "folder " + dir + " " + why;
    return {};
  }
  return dir;
}

std::string DdeSocketPath(const std::string& Service, std::string& Error) {
  if (!DdeServiceNameValid(Service)) {
    Error = "service name refused: " + Service;
    return {};
  }
  const std::string dir = DdeSocketFolder(Error);
  if (dir.empty()) return {};
  std::string path = dir + Service;
  std::string native;
  if (!NativePath(path, native) || native.size() + 6 >= sizeof(sockaddr_un{}.sun_path)) {
    // the lock file's name is the longest one beside the socket
    Error = "socket path too long: " + path;
    return {};
  }
  return path;
}

// ---- the client ------------------------------------------------------------

namespace {

using SteadyClock = std::chrono::steady_clock;

std::int64_t MsLeft(SteadyClock::time_point Deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - SteadyClock::now()).count();
}

// Lets the main thread's own events run while the client waits, so that a
// server of this very process can answer.
void PumpEvents() {
  if (!IsMainThread()) return;
  if (EventLoop* loop = MainEventLoop()) loop->processPending();
}

// A connected, non-blocking socket to Path, or -1.
int ConnectTo(const std::string& Path) {
  std::string native;
  if (!NativePath(Path, native)) return -1;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (native.size() >= sizeof a.sun_path) return -1;
  native.copy(a.sun_path, native.size());
  // Non-blocking from the start: a server whose listen queue is full
  // refuses at once (EAGAIN) instead of holding the caller.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int rc;
  do rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Waits up to 10 ms (less before Deadline) for Events on Fd; false once the
// deadline has passed.
bool WaitSlice(int Fd, short Events, SteadyClock::time_point Deadline) {
  const std::int64_t left = MsLeft(Deadline);
  if (left <= 0) return false;
  pollfd p{Fd, Events, 0};
  ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, 10)));
  return true;
}

bool SendAll(int Fd, const std::string& Message, SteadyClock::time_point Deadline) {
  std::size_t sent = 0;
  while (sent < Message.size()) {
    ssize_t w = ::send(Fd, Message.data() + sent, Message.size() - sent, MSG_NOSIGNAL);
    if (w > 0) {
      sent += static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
    PumpEvents();
    if (!WaitSlice(Fd, POLLOUT, Deadline)) return false;
  }
  return ::shutdown(Fd, SHUT_WR) == 0;
}

bool AwaitAnswer(int Fd, SteadyClock::time_point Deadline) {
  for (;;) {
    char c = 0;
    ssize_t r = ::recv(Fd, &c, 1, 0);
    if (r == 1) return c == '1';
    if (r == 0) return false;
    if (errno != EAGAIN && errno != EINTR) return false;
    PumpEvents();
    if (!WaitSlice(Fd, POLLIN, Deadline)) return false;
  }
}

// Starts Path with Params as its arguments; the child's pid, 0 when it
// could not be started.
pid_t StartServerProgram(const std::string& Path, const std::string& Params) {
  std::vector<std::string> args = SplitCommandLine(Params);
  args.insert(args.begin(), Path);
  int error = 0;
  ProcessTable& table = ProcessTable::Instance();
  const ProcessTable::Handle h = table.Start(Path, args, false, std::string(), error);
  if (h == 0) {
    nyTrace("DDE client: cannot start " + Path + " (" + std::to_string(error) + ")");
    return 0;
  }
  return table.PidOf(h);
}

}  // namespace

bool nyDdeClientCall(const std::string& ServiceName, const std::string& Path, const std::string& Params,
                     const std::string& Message, bool Wait) {
  std::string error;
  const std::string socket = DdeSocketPath(ServiceName, error);
  if (socket.empty()) {
    nyTrace("DDE client: " + error);
    return false;
  }
  int fd = ConnectTo(socket);
  if (fd < 0 && !Path.empty()) {
    const pid_t pid = StartServerProgram(Path, Params);
    if (pid == 0) return false;
    // On the program's clock: a test's clock that stands still shows that
    // the program's end, not the limit, ends the wait.
    const std::int64_t deadline = NowMs() + kDdeStartLimitMs;
    for (;;) {
      fd = ConnectTo(socket);
      if (fd >= 0) break;
      int code = 0;
      // a program that ended without opening the socket will not open it
      if (ProcessTable::Instance().Poll(pid, code) == ProcessTable::State::Finished) break;
      if (NowMs() >= deadline) break;
      PumpEvents();
      ::usleep(20000);
    }
  }
  if (fd < 0) return false;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kDdeAnswerLimitMs);
  bool ok = SendAll(fd, Message, deadline);
  if (ok && Wait) ok = AwaitAnswer(fd, deadline);
  ::close(fd);
  return ok;
}

}  // namespace ny
