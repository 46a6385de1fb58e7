// What the TLS tests share: certificates made at run time by the openssl
// command (peers/make_certs.sh), and peers started as child processes on
// 127.0.0.1 (openssl s_server, Python's ssl module), read line by line.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ny::test {

// The pass phrase of the test client's key.
inline constexpr const char* kTestKeyPhrase = "open-sesame-7";

inline std::string ReadTextFile(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + Path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The folder of the run's certificates (made once per test program).
class TlsFiles {
 public:
  static const TlsFiles& Get() {
    static TlsFiles files;
    return files;
  }
  std::string Path(const std::string& Name) const { return Dir_ + "/" + Name; }
  std::string Text(const std::string& Name) const { return ReadTextFile(Path(Name)); }
  const std::string& Dir() const { return Dir_; }

 private:
  TlsFiles() {
    char tmpl[] = "/tmp/ny-tls-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    Dir_ = tmpl;
    std::string cmd = "sh '" + std::string(NY_SOURCE_DIR) + "/tests/platform/net/peers/make_certs.sh' '" + Dir_ + "' " +
                      kTestKeyPhrase;
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make_certs.sh failed");
  }
  ~TlsFiles() {
    std::error_code ec;
    std::filesystem::remove_all(Dir_, ec);
  }
  std::string Dir_;
};

// A free port on 127.0.0.1 (for a peer that must be told its port).
inline int FreeLocalPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// A child process whose standard output is read by lines; killed when the
// object goes.
class ChildPeer {
 public:
  // Quiet: its standard error goes nowhere.
  explicit ChildPeer(const std::vector<std::string>& Argv, bool Quiet = false) {
    // Standard input stays open (and silent) while the peer lives: some
    // peers end their connection at its end.
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    if (Quiet) posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : Argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&Pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(in[0]);
    In_ = in[1];
    if (rc != 0) {
      close(In_);
      close(out[0]);
      throw std::runtime_error("cannot start " + Argv[0]);
    }
    Out_ = out[0];
  }
  ~ChildPeer() {
    if (!Ended_) {
      kill(Pid_, SIGKILL);
      int status;
      waitpid(Pid_, &status, 0);
    }
    close(Out_);
    close(In_);
  }
  // Whether the peer has ended by itself (it is then reaped).
  bool Ended() {
    int status;
    if (!Ended_ && waitpid(Pid_, &status, WNOHANG) == Pid_) Ended_ = true;
    return Ended_;
  }
  ChildPeer(const ChildPeer&) = delete;
  ChildPeer& operator=(const ChildPeer&) = delete;

  // The first line that contains Part (at most 10 s); throws when none.
  std::string WaitLine(const std::string& Part) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::size_t nl;
      while ((nl = Pending_.find('\n')) != std::string::npos) {
        std::string line = Pending_.substr(0, nl);
        Pending_.erase(0, nl + 1);
        if (line.find(Part) != std::string::npos) return line;
      }
      if (std::chrono::steady_clock::now() > until) throw std::runtime_error("the peer printed no " + Part);
      pollfd p{Out_, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buf[4096];
        ssize_t n = read(Out_, buf, sizeof buf);
        if (n <= 0) throw std::runtime_error("the peer ended before " + Part);
        Pending_.append(buf, static_cast<std::size_t>(n));
      }
    }
  }

 private:
  pid_t Pid_ = 0;
  bool Ended_ = false;
  int Out_ = -1;
  int In_ = -1;
  std::string Pending_;
};

inline std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// `openssl s_server` with Cert and Key on a free port, with Extra options;
// answers what it is sent with nothing (the handshake is what counts). The
// port is free when it is chosen; a server that cannot bind it after all
// (another program of a parallel run took it meanwhile) ends, and a new one
// starts on another port.
class SServer {
 public:
  SServer(const std::string& Cert, const std::string& Key, const std::vector<std::string>& Extra = {}) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      Port_ = FreeLocalPort();
      std::vector<std::string> a = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(Port_),
                                    "-cert", Cert, "-key", Key, "-naccept", "1", "-quiet"};
      a.insert(a.end(), Extra.begin(), Extra.end());
      Peer_ = std::make_unique<ChildPeer>(a, true);
      if (WaitListening()) return;
    }
    throw std::runtime_error("s_server did not listen");
  }
  int Port() const { return Port_; }

 private:
  // True once the port is bound; false when the server ended without it.
  bool WaitListening() {
    // s_server prints nothing with -quiet until a client comes: look for the
    // port instead.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<unsigned short>(Port_));
      // A probe would use up the one accepted connection: only look whether
      // the port is bound.
      const int r = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
      close(s);
      if (r != 0) return true;
      if (Peer_->Ended()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("s_server did not listen within 30 s");
  }
  int Port_ = 0;
  std::unique_ptr<ChildPeer> Peer_;
};

// A listener on 127.0.0.1 that accepts connections and never says a word.
class SilentListener {
 public:
  SilentListener() {
    Fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(Fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(Fd_, 4);
    socklen_t len = sizeof a;
    getsockname(Fd_, reinterpret_cast<sockaddr*>(&a), &len);
    Port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { close(Fd_); }
  int Port() const { return Port_; }

 private:
  int Fd_ = -1;
  int Port_ = 0;
};

}  // namespace ny::test
