// Network namespaces that a test makes for itself (as root), so that
// multicast and traffic between two hosts stay inside this machine: every
// namespace has its loopback up and a multicast route, and two of them can
// be joined by a veth pair. Enter() moves the calling thread into one (the
// sockets it makes from then on, and the threads it starts, live there);
// the destructor moves it back and deletes the namespaces.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace ny::test {

// Runs a program with its arguments (no shell); its exit status.
inline int RunQuiet(const std::vector<std::string>& Args) {
  std::vector<char*> argv;
  for (const auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class NetNamespaces {
 public:
  // Why namespaces cannot be made here, '' when they can.
  static std::string Unavailable() {
    if (geteuid() != 0) return "network namespaces need root";
    if (RunQuiet({"ip", "-V"}) != 0) return "the ip command (iproute2) is missing";
    return {};
  }

  // Names of the namespaces, each prefixed with Tag and this process's id.
  explicit NetNamespaces(const std::string& Tag, int Count) {
    for (int i = 0; i < Count; ++i) {
      std::string n = "ny" + Tag + std::to_string(getpid()) + "n" + std::to_string(i);
      if (RunQuiet({"ip", "netns", "add", n}) != 0) throw std::runtime_error("cannot add namespace " + n);
      Names_.push_back(n);
      Ip(i, {"link", "set", "lo", "up"});
    }
    if (Count == 1) Ip(0, {"route", "add", "224.0.0.0/4", "dev", "lo"});
  }
  ~NetNamespaces() {
    Leave();
    for (const auto& n : Names_) RunQuiet({"ip", "netns", "del", n});
  }

  // Joins namespace 0 and 1 by a veth pair: 0 gets Address0, 1 Address1
  // (both /24), and each routes multicast through its end.
  void Join(const std::string& Address0, const std::string& Address1) {
    const std::string a = "v" + std::to_string(getpid()) + "a", b = "v" + std::to_string(getpid()) + "b";
    if (RunQuiet({"ip", "-n", Names_[0], "link", "add", a, "type", "veth", "peer", "name", b, "netns", Names_[1]}) != 0)
      throw std::runtime_error("cannot add a veth pair");
    Ip(0, {"addr", "add", Address0 + "/24", "dev", a});
    Ip(1, {"addr", "add", Address1 + "/24", "dev", b});
    Ip(0, {"link", "set", a, "up", "multicast", "on"});
    Ip(1, {"link", "set", b, "up", "multicast", "on"});
    Ip(0, {"route", "add", "224.0.0.0/4", "dev", a});
    Ip(1, {"route", "add", "224.0.0.0/4", "dev", b});
  }

  const std::string& Name(int I) const { return Names_.at(static_cast<std::size_t>(I)); }

  // Moves the calling thread into namespace I.
  void Enter(int I) {
    if (Saved_ < 0) Saved_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int fd = open(("/var/run/netns/" + Name(I)).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
      if (fd >= 0) close(fd);
      throw std::runtime_error("cannot enter namespace " + Name(I));
    }
    close(fd);
  }
  void Leave() {
    if (Saved_ < 0) return;
    setns(Saved_, CLONE_NEWNET);
    close(Saved_);
    Saved_ = -1;
  }
  // The command line prefix that runs a program in namespace I.
  std::vector<std::string> Exec(int I) const { return {"ip", "netns", "exec", Name(I)}; }

 private:
  void Ip(int I, std::vector<std::string> Args) {
    std::vector<std::string> cmd = {"ip", "-n", Name(I)};
    cmd.insert(cmd.end(), Args.begin(), Args.end());
    if (RunQuiet(cmd) != 0) throw std::runtime_error("ip command failed in " + Name(I));
  }
  std::vector<std::string> Names_;
  int Saved_ = -1;
};

}  // namespace ny::test
