/*
 * Starts and tracks child processes: SplitCommandLine turns a command line into arguments,
 * FindProgram resolves a program through absolute PATH entries only, and SpawnChild starts one
 * with posix_spawn. ProcessTable keeps every child it started under Lock_, numbers them with
 * Next_, and reaps finished ones without blocking at each Start and Poll. A held child is forked
 * and waits on a pipe before its exec until Resume or ResumeAfterExit writes to it.
 * ProcessIsRunning checks any pid through kill and /proc.
 */
#include "platform/sys/SysProcesses.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/core/FileSystem.h"

extern char** environ;

namespace ny {

// Quotes group spaces and are dropped, and backslashes are literal except before a quote: a"b c"d
// gives the single argument ab cd, and "" alone gives an empty argument.
std::vector<std::string> SplitCommandLine(std::string_view Line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const std::size_t n = Line.size();
  for (;;) {
    while (i < n && (Line[i] == ' ' || Line[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      const char c = Line[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        // A run of n backslashes before a quote gives n/2 backslashes, and an odd n also makes the
        // quote literal: three backslashes and a quote give one backslash and a quote.
        std::size_t run = 0;
        while (i < n && Line[i] == '\\') ++run, ++i;
        if (i < n && Line[i] == '"') {
          arg.append(run / 2, '\\');
          if (run % 2) {
            arg += '"';
            ++i;
          }
          // an even run leaves the quote to act below
        } else {
          arg.append(run, '\\');
        }
        continue;
      }
      if (c == '"') {
        // Inside quotes a doubled quote is one literal quote and quoting stays on: "a""b" gives
        // a"b.
        if (quoted && i + 1 < n && Line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    out.push_back(std::move(arg));
  }
  return out;
}

namespace {

bool IsExecutableFile(const std::string& Path) {
  struct stat st {};
  // stat follows symlinks, so a link to an executable counts; directories are refused even though
  // they carry the execute bit.
  return ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(Path.c_str(), X_OK) == 0;
}

std::string JoinDir(std::string_view Dir, std::string_view Name) {
  std::string out(Dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += Name;
  return out;
}

}  // namespace

std::string FindProgram(std::string_view Name, std::string_view Dir) {
  if (Name.empty()) return {};
  if (Name.find('/') != std::string_view::npos) {
    std::string path(Name);
    // A relative name with a slash, such as bin/tool, is taken from Dir, or from the current
    // folder when Dir is empty, and PATH is not searched.
    if (path[0] != '/') path = JoinDir(Dir.empty() ? FsCurrentDir() : std::string(Dir), Name);
    return IsExecutableFile(path) ? path : std::string();
  }
  const std::string pathVar = FsGetEnv("PATH");
  std::size_t start = 0;
  // The <= lets the entry after the last colon be seen; a trailing colon yields an empty entry,
  // which is skipped below.
  while (start <= pathVar.size()) {
    std::size_t end = pathVar.find(':', start);
    if (end == std::string::npos) end = pathVar.size();
    std::string_view dir(pathVar.data() + start, end - start);
    // an empty or relative entry would search the current folder
    if (!dir.empty() && dir[0] == '/') {
      std::string path = JoinDir(dir, Name);
      if (IsExecutableFile(path)) return path;
    }
    start = end + 1;
  }
  return {};
}

int SpawnChild(const std::string& Path, char* const* Argv, const std::string& WorkDir, int StdoutFd, pid_t& Pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // SIGKILL and SIGSTOP cannot have their action set, so they are left out of the reset set.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // The child starts with no blocked signals and every other signal at its default action,
  // whatever the parent blocks or ignores.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (!WorkDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, WorkDir.c_str());
  if (StdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, StdoutFd, 1);
  // posix_spawn's error number is returned as it is, 0 on success; errno is not involved.
  const int rc = ::posix_spawn(&Pid, Path.c_str(), &actions, &attr, Argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc;
}

ProcessTable& ProcessTable::Instance() {
  static ProcessTable* table = new ProcessTable;  // lives until the process ends
  return *table;
}

ProcessTable::Child* ProcessTable::Find(Handle H) {
  // Handle 0 is Start's failure value, so it never matches.
  for (Child& c : Children_)
    if (c.Id == H && H != 0) return &c;
  return nullptr;
}

ProcessTable::Child* ProcessTable::FindPid(pid_t Pid) {
  for (Child& c : Children_)
    if (c.Pid == Pid && Pid > 0) return &c;
  return nullptr;
}

void ProcessTable::Record(Child& C, int Status) {
  C.Finished = true;
  if (WIFEXITED(Status)) C.ExitCode = WEXITSTATUS(Status);
  else if (WIFSIGNALED(Status)) C.ExitCode = 128 + WTERMSIG(Status);
  if (C.HoldFd >= 0) {
    ::close(C.HoldFd);
    C.HoldFd = -1;
  }
}

void ProcessTable::ReapLocked() {
  for (Child& c : Children_) {
    if (c.Finished) continue;
    int status = 0;
    pid_t r = ::waitpid(c.Pid, &status, WNOHANG);
    // ECHILD means the pid can no longer be reaped here; the entry is only marked finished and its
    // exit code left as it was.
    if (r == c.Pid) Record(c, status);
    else if (r < 0 && errno == ECHILD) c.Finished = true;  // reaped elsewhere
  }
}

ProcessTable::Handle ProcessTable::Start(const std::string& Program, const std::vector<std::string>& Args,
                                         bool Held, const std::string& WorkDir, int& Error) {
  Error = 0;
  const std::string path = FindProgram(Program, WorkDir);
  if (path.empty()) {
    Error = ENOENT;
    return 0;
  }
  std::vector<std::string> args = Args;
  // With no Args the program name alone becomes argv[0].
  if (args.empty()) args.push_back(Program);
  // argv is built before fork, so the child only uses memory that already exists.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::lock_guard g(Lock_);
  ReapLocked();
  Child child;
  if (Held) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      Error = errno;
      return 0;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
      Error = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      return 0;
    }
    if (pid == 0) {
      // Only async-signal-safe calls from here on.
      ::close(fds[1]);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      // The child blocks until the parent writes one byte: R runs at once, W first waits for end
      // of file, when every write end is closed; end of file before any byte means exit 127.
      char c = 0;
      ssize_t r;
      do r = ::read(fds[0], &c, 1);
      while (r < 0 && errno == EINTR);
      if (r != 1) ::_exit(127);  // the parent went without releasing it
      if (c == 'W') {
        char rest;
        do r = ::read(fds[0], &rest, 1);
        while (r > 0 || (r < 0 && errno == EINTR));
      }
      ::close(fds[0]);
      // chdir happens only after release, so a bad WorkDir shows as exit status 127 rather than as
      // a Start error.
      if (!WorkDir.empty() && ::chdir(WorkDir.c_str()) != 0) ::_exit(127);
      ::execve(path.c_str(), argv.data(), environ);
      ::_exit(127);
    }
    ::close(fds[0]);
    // The parent keeps the write end as HoldFd; Record closes it once the child is reaped.
    child.Pid = pid;
    child.HoldFd = fds[1];
  } else {
    pid_t pid = 0;
    const int rc = SpawnChild(path, argv.data(), WorkDir, -1, pid);
    if (rc != 0) {
      Error = rc;
      return 0;
    }
    child.Pid = pid;
  }
  child.Id = Next_++;
  // Next_ skips 0 when it wraps, keeping 0 free as the failure value.
  if (Next_ == 0) Next_ = 1;
  Children_.push_back(child);
  return child.Id;
}

bool ProcessTable::Resume(Handle H) {
  std::lock_guard g(Lock_);
  Child* c = Find(H);
  if (!c || c->HoldFd < 0) return false;
  const char go = 'R';
  // The pipe end is closed whether or not the write succeeded; after a failed write the child's
  // read sees end of file and it exits 127.
  const bool ok = ::write(c->HoldFd, &go, 1) == 1;
  ::close(c->HoldFd);
  c->HoldFd = -1;
  return ok;
}

bool ProcessTable::ResumeAfterExit(Handle H) {
  std::lock_guard g(Lock_);
  Child* c = Find(H);
  if (!c || c->HoldFd < 0) return false;
  const char go = 'W';
  // the write end stays open; its close at this process's end lets the
  // child go on
  return ::write(c->HoldFd, &go, 1) == 1;
}

pid_t ProcessTable::PidOf(Handle H) {
  std::lock_guard g(Lock_);
  Child* c = Find(H);
  return c ? c->Pid : 0;
}

bool ProcessIsRunning(pid_t Pid) {
  // EPERM from kill(pid, 0) means the process exists but belongs to another user, so it still
  // counts.
  if (Pid <= 0 || (::kill(Pid, 0) != 0 && errno != EPERM)) return false;
  // "pid (name) S ...": the state follows the name's last ")".
  char buf[512];
  const int fd = ::open(("/proc/" + std::to_string(Pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return true;
  const std::string_view stat(buf, static_cast<std::size_t>(n));
  const std::size_t close = stat.rfind(')');
  // The state is two characters after the last ')', since the name itself may contain one: in 12
  // (a) b) S 1 it is S. Z and X count as not running; unreadable or short text counts as running.
  return close == std::string_view::npos || close + 2 >= stat.size() || (stat[close + 2] != 'Z' && stat[close + 2] != 'X');
}

ProcessTable::State ProcessTable::Poll(pid_t Pid, int& ExitCode) {
  ExitCode = 0;
  std::lock_guard g(Lock_);
  ReapLocked();
  Child* c = FindPid(Pid);
  // Only children of this table are known; any other pid gives Unknown.
  if (!c) return State::Unknown;
  if (!c->Finished) return State::Running;
  ExitCode = c->ExitCode;
  return State::Finished;
}

int ProcessTable::Wait(Handle H) {
  pid_t pid;
  {
    std::lock_guard g(Lock_);
    Child* c = Find(H);
    if (!c) return -1;
    if (c->Finished) return c->ExitCode;
    pid = c->Pid;
  }
  // The lock is released for the blocking waitpid so other calls can go on meanwhile.
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid, &status, 0);
  while (r < 0 && errno == EINTR);
  std::lock_guard g(Lock_);
  // Looked up again because Children_ may have grown and moved while unlocked, which invalidates
  // the earlier pointer.
  Child* c = Find(H);
  if (!c) return -1;
  // If a concurrent ReapLocked already reaped the child, waitpid fails with ECHILD and the code
  // Record stored then is returned.
  if (r == pid) Record(*c, status);
  c->Finished = true;
  return c->ExitCode;
}

}  // namespace ny
