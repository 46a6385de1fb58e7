// The scripted data-server peer (peers/kurimo_peer.py) as a test sees it:
// started on a free 127.0.0.1 port, told what to do line by line, and read
// back as lines of key=value fields. The same driver runs the scripted client
// (peers/kurimo_client.py), whose first argument is the server's port.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ny::test {

struct PeerLine {
  std::string Kind;
  std::map<std::string, std::string> F;
  long long Num(const std::string& Key) const { return std::stoll(F.at(Key)); }
};

inline std::string ToHex(std::string_view S) {
  static const char* d = "0123456789abcdef";
  std::string h;
  for (unsigned char c : S) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

inline std::string FromHex(std::string_view H) {
  std::string s;
  for (std::size_t i = 0; i + 1 < H.size(); i += 2) s += static_cast<char>(std::stoi(std::string(H.substr(i, 2)), nullptr, 16));
  return s;
}

// Byte j of chunk i of the peer's binary answers.
inline std::string ChunkBytes(int Chunks, int Size) {
  std::string s;
  s.reserve(static_cast<std::size_t>(Chunks) * Size);
  for (long long n = 0; n < static_cast<long long>(Chunks) * Size; ++n) s += static_cast<char>(n % 251);
  return s;
}

class KurimoPeer {
 public:
  // Extra: the peer's options ("--tls", CERT, KEY, CA). Script: the file in
  // tests/comms/peers; it first prints "port N".
  explicit KurimoPeer(const std::vector<std::string>& Extra = {}, const std::string& Script = "kurimo_peer.py") {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string script = std::string(NY_SOURCE_DIR) + "/tests/comms/peers/" + Script;
    // The system's interpreter (scripts/deps.txt installs it): a version
    // manager's shim in PATH can take seconds to start.
    const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::vector<const char*> argv = {python, "-I", script.c_str()};
    for (const std::string& e : Extra) argv.push_back(e.c_str());
    argv.push_back(nullptr);
    if (posix_spawnp(&Pid_, python, &fa, nullptr, const_cast<char**>(argv.data()), environ) != 0)
      throw std::runtime_error("cannot start the peer");
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    ToPeer_ = in[1];
    FromPeer_ = out[0];
    PeerLine first = Wait("port");
    Port_ = static_cast<int>(std::stol(first.F.at("")));
  }
  ~KurimoPeer() {
    Command("quit", false);
    close(ToPeer_);
    close(FromPeer_);
    int status;
    for (int i = 0; i < 200; ++i) {
      if (waitpid(Pid_, &status, WNOHANG) == Pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(Pid_, SIGKILL);
    waitpid(Pid_, &status, 0);
  }

  int Port() const { return Port_; }

  // Sends one command line and, unless told otherwise, waits until the peer
  // has carried it out. While waiting, Pump runs (the test's event loop).
  void Command(const std::string& Line, bool WaitDone = true, const std::function<void()>& Pump = {}) {
    std::string l = Line + "\n";
    if (write(ToPeer_, l.data(), l.size()) < 0) return;
    if (WaitDone) Wait("done", Pump);
  }

  // The first line of Kind that has arrived, taken from the queue; none when
  // it has not come yet.
  std::optional<PeerLine> Take(const std::string& Kind) {
    Read(0);
    for (auto it = Lines_.begin(); it != Lines_.end(); ++it)
      if (it->Kind == Kind) {
        PeerLine l = std::move(*it);
        Lines_.erase(it);
        return l;
      }
    return std::nullopt;
  }
  bool Has(const std::string& Kind) {
    Read(0);
    for (auto& l : Lines_)
      if (l.Kind == Kind) return true;
    return false;
  }

  // Waits (real time, at most 10 s) for a line of Kind, running Pump between
  // looks; fails the test by exception when none comes.
  PeerLine Wait(const std::string& Kind, const std::function<void()>& Pump = {}) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      if (auto l = Take(Kind)) return *l;
      if (std::chrono::steady_clock::now() > until) throw std::runtime_error("the peer sent no " + Kind);
      if (Pump) {
        Pump();
        Read(1);
      } else {
        Read(20);
      }
    }
  }

 private:
  void Read(int TimeoutMs) {
    pollfd p{FromPeer_, POLLIN, 0};
    while (poll(&p, 1, TimeoutMs) > 0) {
      char buf[65536];
      ssize_t n = read(FromPeer_, buf, sizeof buf);
      if (n <= 0) break;
      Pending_.append(buf, static_cast<std::size_t>(n));
      TimeoutMs = 0;
    }
    std::size_t nl;
    while ((nl = Pending_.find('\n')) != std::string::npos) {
      std::istringstream words(Pending_.substr(0, nl));
      Pending_.erase(0, nl + 1);
      PeerLine l;
      words >> l.Kind;
      std::string w;
      while (words >> w) {
        std::size_t eq = w.find('=');
        if (eq == std::string::npos) l.F[""] = w;
        else l.F[w.substr(0, eq)] = w.substr(eq + 1);
      }
      Lines_.push_back(std::move(l));
    }
  }

  pid_t Pid_ = 0;
  int ToPeer_ = -1, FromPeer_ = -1;
  int Port_ = 0;
  std::string Pending_;
  std::deque<PeerLine> Lines_;
};

}  // namespace ny::test
