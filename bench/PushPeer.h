// The hostile peer of the socket probes, bench/peers/kurimo_push.py, as a
// process of its own on 127.0.0.1.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

extern char** environ;

// The peer process: its port, and its last line once it has ended.
class PushPeer {
 public:
  PushPeer(const std::string& Mode, long Arg) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const std::string script = std::string(NY_SOURCE_DIR) + "/bench/peers/kurimo_push.py";
    const std::string arg = std::to_string(Arg);
    const char* argv[] = {"python3", "-I", script.c_str(), Mode.c_str(), arg.c_str(), nullptr};
    if (posix_spawnp(&Pid_, "python3", &fa, nullptr, const_cast<char**>(argv), environ) != 0)
      throw std::runtime_error("cannot start the peer");
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    Out_ = fdopen(out[0], "r");
    Port_ = std::stoi(Line().substr(5));
  }
  // The peer ends once the client has gone.
  ~PushPeer() {
    int status;
    waitpid(Pid_, &status, 0);
    fclose(Out_);
  }
  int Port() const { return Port_; }
  std::string Line() {
    char buf[256];
    if (!fgets(buf, sizeof buf, Out_)) return {};
    std::string s = buf;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

 private:
  pid_t Pid_ = 0;
  FILE* Out_ = nullptr;
  int Port_ = 0;
};

