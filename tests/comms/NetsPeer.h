// A peer of the messaging object's tests (peers/net_peer.py), started with
// its command and read back as lines of words. The process is killed when
// the peer object goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace ny::test {

inline std::string Hex(std::string_view S) {
  static const char* d = "0123456789abcdef";
  std::string h;
  for (unsigned char c : S) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

inline std::string Unhex(std::string_view H) {
  std::string s;
  if (H == "-") return s;
  for (std::size_t i = 0; i + 1 < H.size(); i += 2)
    s += static_cast<char>(std::stoi(std::string(H.substr(i, 2)), nullptr, 16));
  return s;
}

class NetPeer {
 public:
  // Prefix: a command line that runs the peer elsewhere (ip netns exec ...).
  explicit NetPeer(const std::vector<std::string>& Args, const std::vector<std::string>& Prefix = {}) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const std::string script = std::string(NY_SOURCE_DIR) + "/tests/comms/peers/net_peer.py";
    const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::vector<std::string> all = Prefix;
    all.insert(all.end(), {python, "-I", script});
    all.insert(all.end(), Args.begin(), Args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawnp(&Pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start the peer");
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    From_ = out[0];
  }
  ~NetPeer() {
    close(From_);
    kill(Pid_, SIGKILL);
    int status;
    waitpid(Pid_, &status, 0);
  }

  // The next line whose first word is Kind (its words), waiting at most
  // LimitMs of real time and running Pump between looks; throws when none
  // comes.
  std::vector<std::string> Wait(const std::string& Kind, const std::function<void()>& Pump = {},
                                int LimitMs = 10000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
    for (;;) {
      for (auto it = Lines_.begin(); it != Lines_.end(); ++it)
        if (!it->empty() && (*it)[0] == Kind) {
          auto l = *it;
          Lines_.erase(it);
          return l;
        }
      if (std::chrono::steady_clock::now() > until) throw std::runtime_error("the peer said no " + Kind);
      if (Pump) Pump();
      Read(Pump ? 1 : 20);
    }
  }

 private:
  void Read(int TimeoutMs) {
    pollfd p{From_, POLLIN, 0};
    while (poll(&p, 1, TimeoutMs) > 0) {
      char buf[65536];
      ssize_t n = read(From_, buf, sizeof buf);
      if (n <= 0) break;
      Pending_.append(buf, static_cast<std::size_t>(n));
      TimeoutMs = 0;
    }
    std::size_t nl;
    while ((nl = Pending_.find('\n')) != std::string::npos) {
      std::istringstream in(Pending_.substr(0, nl));
      Pending_.erase(0, nl + 1);
      std::vector<std::string> words;
      std::string w;
      while (in >> w) words.push_back(w);
      Lines_.push_back(std::move(words));
    }
  }

  pid_t Pid_ = 0;
  int From_ = -1;
  std::string Pending_;
  std::deque<std::vector<std::string>> Lines_;
};

}  // namespace ny::test
