// Child processes: command lines split into argument vectors, program search,
// and the table of the children this program started.
//
// Children are started with an argument vector, never through a shell. A
// held ("suspended") child is forked and waits before it runs its program
// until it is released; every other child is started with posix_spawn.
// Callers name children by a handle of the table (never a pid or a pointer)
// or by the pid the table gave them; pids of processes the table did not
// start are unknown to it. Finished children are reaped whenever the table
// is used, so none is left behind as a zombie.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ny {

// Splits a command line into arguments: blanks and tabs separate arguments;
// double quotes group blanks into an argument (a doubled quote inside a
// quoted part gives one quote); 2n backslashes before a quote give n
// backslashes and the quote acts, 2n+1 give n and a literal quote; other
// backslashes are literal.
std::vector<std::string> SplitCommandLine(std::string_view Line);

// The program file that Name stands for: a name holding "/" is taken as a
// path (relative against Dir, the current folder when Dir is empty); a bare
// name is searched in the absolute folders of PATH only (never the current
// folder). Empty when there is no such executable regular file.
std::string FindProgram(std::string_view Name, std::string_view Dir = {});

// Starts the program file Path with Argv (ending with nullptr) through
// posix_spawn: no signal blocked, default signal dispositions, in WorkDir
// (empty: the current folder), its standard output on StdoutFd (-1: this
// process's). 0, or the error number.
int SpawnChild(const std::string& Path, char* const* Argv, const std::string& WorkDir, int StdoutFd, pid_t& Pid);

// Whether a process Pid runs on this machine, started by this process or
// not (a process that has ended and waits for its parent does not run).
bool ProcessIsRunning(pid_t Pid);

class ProcessTable {
 public:
  using Handle = std::uint32_t;  // 0 is never a handle

  static ProcessTable& Instance();

  // Starts Program (found by FindProgram against WorkDir) with Args as its
  // argument vector (Args[0] the name it sees) in WorkDir (empty: the
  // current folder). Held: the child waits before running the program until
  // Resume or ResumeAfterExit. Returns the handle, or 0 with Error set to
  // the system error number.
  Handle Start(const std::string& Program, const std::vector<std::string>& Args, bool Held,
               const std::string& WorkDir, int& Error);
  // Lets a held child run its program now. False for an unknown handle or a
  // child that is not held.
  bool Resume(Handle H);
  // Lets a held child run its program once this process has ended.
  bool ResumeAfterExit(Handle H);
  // The child's pid; 0 for an unknown handle.
  pid_t PidOf(Handle H);

  enum class State { Unknown, Running, Finished };
  // The state of the child Pid started by this table; ExitCode its exit code
  // (128 + the signal for a child ended by a signal), 0 otherwise.
  State Poll(pid_t Pid, int& ExitCode);
  // Waits until the child H has finished; its exit code, -1 when unknown.
  int Wait(Handle H);

 private:
  struct Child {
    Handle Id = 0;
    pid_t Pid = 0;
    int HoldFd = -1;  // write end of a held child's pipe
    bool Finished = false;
    int ExitCode = 0;
  };
  Child* Find(Handle H);
  Child* FindPid(pid_t Pid);
  void ReapLocked();
  static void Record(Child& C, int Status);

  std::mutex Lock_;
  std::vector<Child> Children_;
  Handle Next_ = 0x4E590001;
};

}  // namespace ny
