// The program itself as a child of a test: started with its arguments and
// a changed environment, its standard output and error read as one text,
// sent signals, waited for with a bound, killed if still running when the
// test ends.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace ny::test {

// The program started with Args and the environment changed by Env
// ("NAME=value" sets, "NAME" removes); its standard output and error are
// read as one text.
class Program {
 public:
  Program(const std::vector<std::string>& Args, const std::vector<std::string>& Env) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const std::string& change : Env) replaced |= change.substr(0, change.find('=')) == name;
      if (!replaced) env.push_back(entry);
    }
    for (const std::string& change : Env)
      if (change.find('=') != std::string::npos) env.push_back(change);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<std::string> args = Args;
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&Pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) Pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    Out_ = out[0];
  }
  ~Program() {
    if (Pid_ > 0) {
      ::kill(Pid_, SIGKILL);
      int status;
      ::waitpid(Pid_, &status, 0);
    }
    if (Out_ >= 0) ::close(Out_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Reads until Text was printed or the program closed its output (or
  // Seconds passed: by default five minutes, a bound that no start comes
  // near, even on a machine under heavy load); true when printed.
  bool WaitFor(const std::string& Text, int Seconds = 300) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
    while (Output.find(Text) == std::string::npos) {
      if (!ReadSome(until)) return false;
    }
    return true;
  }

  void Signal(int Sig) { ::kill(Pid_, Sig); }

  // Waits for the program to end (reading what it prints meanwhile) at most
  // Seconds; its wait status, or -1 when it still runs (it is then killed).
  int WaitEnd(int Seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
    while (ReadSome(until)) {
    }
    for (;;) {
      int status = 0;
      const pid_t r = ::waitpid(Pid_, &status, WNOHANG);
      if (r == Pid_) {
        Pid_ = -1;
        return status;
      }
      if (std::chrono::steady_clock::now() >= until) return -1;
      ::usleep(20000);
    }
  }

  std::string Output;

 private:
  // False at the end of the output or when the time is up.
  bool ReadSome(std::chrono::steady_clock::time_point Until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || Out_ < 0) return false;
    pollfd p{Out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(Out_, buf, sizeof buf);
    if (n <= 0) return false;
    Output.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t Pid_ = -1;
  int Out_ = -1;
};

}  // namespace ny::test
