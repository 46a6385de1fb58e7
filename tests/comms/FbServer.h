// A private Firebird server for the tests: its own root folder (own
// firebird.conf on a free port of 127.0.0.1, own security database with one
// user, the installed plugins and character sets), its own lock and
// temporary folders, and one database of dialect 1 with the tables
// t (id integer, s varchar(200)) and b (id integer, m blob sub_type 1).
// Stopped and removed by the destructor.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ny::test {

class FbServer {
 public:
  static constexpr const char* kUser = "TESTER";
  static constexpr const char* kPassword = "Secret-1";
  // Where the Firebird packages put the server's own files.
  static constexpr const char* kInstalled = "/usr/lib/x86_64-linux-gnu/firebird/3.0";
  static constexpr const char* kServer = "/usr/sbin/firebird";
  static constexpr const char* kIsql = "/usr/bin/isql-fb";

  ~FbServer() { Stop(); }

  // Starts the server; false with Why when it cannot.
  bool Start(std::string& Why) {
    namespace fs = std::filesystem;
    char t[] = "/tmp/nyfbsrvXXXXXX";
    if (!::mkdtemp(t)) return Fail(Why, "no temporary folder");
    Dir_ = t;
    fs::create_directories(Dir_ + "/lock");
    fs::create_directories(Dir_ + "/tmp");
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(kInstalled, ec)) {
      const std::string name = e.path().filename();
      if (name == "firebird.conf" || name == "databases.conf" || name == "intl") continue;
      fs::create_symlink(e.path(), Dir_ + "/" + name);
    }
    if (ec) return Fail(Why, std::string("Firebird is not installed at ") + kInstalled);
    // The character sets are found only through a real folder of the root.
    fs::create_directories(Dir_ + "/intl");
    for (const auto& e : fs::directory_iterator(std::string(kInstalled) + "/intl"))
      fs::copy_file(fs::canonical(e.path()), Dir_ + "/intl/" + e.path().filename().string());
    Port_ = FreePort();
    Write("firebird.conf", "RemoteServicePort = " + std::to_string(Port_) +
                               "\nRemoteBindAddress = 127.0.0.1\nSecurityDatabase = " + Dir_ +
                               "/security.fdb\nAuthServer = Srp\nUserManager = Srp\n");
    Write("databases.conf", "");
    Write("setup.sql", "create database '" + Dir_ + "/security.fdb';\ncreate user " + kUser + " password '" +
                           kPassword + "';\ncommit;\n");
    if (!Run({kIsql, "-q", "-user", "SYSDBA", "-i", Dir_ + "/setup.sql"}))
      return Fail(Why, "cannot make the security database");
    Write("db.sql", "set sql dialect 1;\ncreate database '" + Dir_ +
                        "/test.fdb' default character set WIN1250;\n"
                        "create table t (id integer, s varchar(200));\ngrant all on t to public;\n"
                        "create table b (id integer, m blob sub_type 1);\ngrant all on b to public;\ncommit;\n");
    if (!Run({kIsql, "-q", "-user", "SYSDBA", "-i", Dir_ + "/db.sql"}))
      return Fail(Why, "cannot make the database");
    return Launch(Why);
  }

  std::string Database() const { return "127.0.0.1/" + std::to_string(Port_) + ":" + Dir_ + "/test.fdb"; }

  // The server process (for SIGSTOP and SIGCONT).
  pid_t Pid() const { return Pid_; }

  // Ends the server process and starts it again on the same port and files;
  // false with Why when it does not answer again.
  bool Restart(std::string& Why) {
    EndProcess();
    return Launch(Why);
  }

  void Stop() {
    EndProcess();
    if (!Dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(Dir_, ec);
      Dir_.clear();
    }
  }

 private:
  void EndProcess() {
    if (Pid_ > 0) {
      ::kill(Pid_, SIGCONT);
      ::kill(Pid_, SIGTERM);
      int status = 0;
      bool gone = false;
      for (int i = 0; i < 100 && !gone; ++i) {
        gone = ::waitpid(Pid_, &status, WNOHANG) == Pid_;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (!gone) {
        ::kill(Pid_, SIGKILL);
        ::waitpid(Pid_, &status, 0);
      }
      Pid_ = -1;
    }
  }

  // Starts the server process and waits until it takes connections.
  bool Launch(std::string& Why) {
    Pid_ = Spawn({kServer});
    if (Pid_ <= 0) return Fail(Why, "cannot start the server");
    for (int i = 0; i < 300; ++i) {
      if (Accepts()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Fail(Why, "the server does not answer on port " + std::to_string(Port_));
  }

  static bool Fail(std::string& Why, const std::string& Text) {
    Why = Text;
    return false;
  }

  void Write(const std::string& Name, const std::string& Text) const { std::ofstream(Dir_ + "/" + Name) << Text; }

  // The server's and the tools' surroundings: this root, private folders,
  // no credentials from outside.
  std::vector<std::string> Environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      if (v.rfind("FIREBIRD", 0) == 0 || v.rfind("ISC_", 0) == 0) continue;
      env.push_back(v);
    }
    env.push_back("FIREBIRD=" + Dir_);
    env.push_back("FIREBIRD_LOCK=" + Dir_ + "/lock");
    env.push_back("FIREBIRD_TMP=" + Dir_ + "/tmp");
    return env;
  }

  pid_t Spawn(const std::vector<std::string>& Args) const {
    std::vector<char*> argv, envp;
    for (const auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::vector<std::string> env = Environment();
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string log = Dir_ + "/" + std::filesystem::path(Args[0]).filename().string() + ".log";
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, Args[0].c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }

  bool Run(const std::vector<std::string>& Args) const {
    const pid_t pid = Spawn(Args);
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  static int FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
  }

  bool Accepts() const {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(Port_));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
  }

  std::string Dir_;
  int Port_ = 0;
  pid_t Pid_ = -1;
};

}  // namespace ny::test
