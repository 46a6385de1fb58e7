#include "desktop/shell/nyDdeServers.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "common/nyCommonFiles.h"
#include "common/nyCommonTrace.h"
#include "platform/core/Clock.h"
#include "platform/core/Exceptions.h"
#include "platform/core/FileSystem.h"
#include "platform/loop/EventLoop.h"
#include "platform/net/SocketsLocal.h"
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
  if (!NativePath(path, native) || native.size() + 6 > LocalSocketPathMax()) {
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

// Waits up to 10 ms (less before Deadline) for the socket to be ready; false
// once the deadline has passed.
bool WaitSlice(LocalStream& Socket, bool ForWriting, SteadyClock::time_point Deadline) {
  const std::int64_t left = MsLeft(Deadline);
  if (left <= 0) return false;
  Socket.Wait(ForWriting, static_cast<int>(std::min<std::int64_t>(left, 10)));
  return true;
}

bool SendAll(LocalStream& Socket, const std::string& Message, SteadyClock::time_point Deadline) {
  std::size_t sent = 0;
  while (sent < Message.size()) {
    const long w = Socket.Send(Message.data() + sent, Message.size() - sent);
    if (w > 0) {
      sent += static_cast<std::size_t>(w);
      continue;
    }
    if (w == LocalStream::kFailed) return false;
    PumpEvents();
    if (!WaitSlice(Socket, true, Deadline)) return false;
  }
  return Socket.ShutdownWrite();
}

bool AwaitAnswer(LocalStream& Socket, SteadyClock::time_point Deadline) {
  for (;;) {
    char c = 0;
    const long r = Socket.Receive(&c, 1);
    if (r == 1) return c == '1';
    if (r == 0 || r == LocalStream::kFailed) return false;
    PumpEvents();
    if (!WaitSlice(Socket, false, Deadline)) return false;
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
  // Non-blocking from the start: a server whose listen queue is full
  // refuses at once instead of holding the caller.
  LocalStream link;
  if (!link.Connect(socket, true) && !Path.empty()) {
    const pid_t pid = StartServerProgram(Path, Params);
    if (pid == 0) return false;
    // On the program's clock: a test's clock that stands still shows that
    // the program's end, not the limit, ends the wait.
    const std::int64_t deadline = NowMs() + kDdeStartLimitMs;
    for (;;) {
      if (link.Connect(socket, true)) break;
      int code = 0;
      // a program that ended without opening the socket will not open it
      if (ProcessTable::Instance().Poll(pid, code) == ProcessTable::State::Finished) break;
      if (NowMs() >= deadline) break;
      PumpEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (!link.IsOpen()) return false;
  const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kDdeAnswerLimitMs);
  bool ok = SendAll(link, Message, deadline);
  if (ok && Wait) ok = AwaitAnswer(link, deadline);
  return ok;
}

}  // namespace ny
