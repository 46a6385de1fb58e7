// An embedded database file that two programs use at once: the engine's
// root folder with the installed files and a configuration that opens files
// shared (both programs name it in FIREBIRD, and one lock folder in
// FIREBIRD_LOCK), and the other program, the Firebird command-line tool,
// which holds a row of the file locked for as long as a test wants.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/comms/FbServer.h"

extern char** environ;

namespace ny::test {

// The root folder under Dir (made once).
inline std::string FbSharedRoot(const std::string& Dir) {
  namespace fs = std::filesystem;
  const std::string root = Dir + "/shared-root";
  if (fs::exists(root + "/firebird.conf")) return root;
  fs::create_directories(root + "/intl");
  for (const auto& e : fs::directory_iterator(FbServer::kInstalled)) {
    const std::string name = e.path().filename();
    if (name == "firebird.conf" || name == "intl") continue;
    fs::create_symlink(e.path(), root + "/" + name);
  }
  // The character sets are found only through a real folder of the root.
  for (const auto& e : fs::directory_iterator(std::string(FbServer::kInstalled) + "/intl"))
    fs::copy_file(fs::canonical(e.path()), root + "/intl/" + e.path().filename().string());
  std::ofstream(root + "/firebird.conf") << "ServerMode = SuperClassic\n";
  return root;
}

// The command-line tool on a file, fed Script on its input; Env ("NAME=value")
// replaces those names of this process's environment.
class FbIsql {
 public:
  FbIsql(const std::vector<std::string>& Args, const std::vector<std::string>& Env) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const std::string& change : Env) replaced |= entry.substr(0, entry.find('=')) == change.substr(0, change.find('='));
      if (!replaced) env.push_back(entry);
    }
    for (const std::string& change : Env) env.push_back(change);
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> args = {FbServer::kIsql, "-q"};
    args.insert(args.end(), Args.begin(), Args.end());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&Pid_, FbServer::kIsql, &fa, nullptr, argv.data(), envp.data()) != 0) Pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    In_ = in[1];
    Out_ = out[0];
  }
  ~FbIsql() { End(); }
  FbIsql(const FbIsql&) = delete;
  FbIsql& operator=(const FbIsql&) = delete;

  bool Send(const std::string& Text) {
    return Pid_ > 0 && ::write(In_, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
  }
  // Reads what the tool says until Mark comes (true) or it ends (false).
  bool WaitFor(const std::string& Mark) {
    char b[512];
    while (Said.find(Mark) == std::string::npos) {
      const ssize_t n = ::read(Out_, b, sizeof b);
      if (n <= 0) return false;
      Said.append(b, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Ends its input (an open transaction is rolled back) and waits for its
  // end; true when it ended well.
  bool End() {
    if (In_ >= 0) ::close(In_);
    In_ = -1;
    int status = -1;
    if (Pid_ > 0) {
      char b[512];
      while (::read(Out_, b, sizeof b) > 0) {
      }
      ::waitpid(Pid_, &status, 0);
      Pid_ = -1;
    }
    if (Out_ >= 0) ::close(Out_);
    Out_ = -1;
    return status == 0;
  }

  std::string Said;

 private:
  pid_t Pid_ = -1;
  int In_ = -1, Out_ = -1;
};

// Makes a database of dialect 1 at Path with the table t (id integer, s
// varchar(200)) holding row 1, through the tool.
inline bool FbMakeSharedFile(const std::string& Path, const std::vector<std::string>& Env) {
  FbIsql isql({}, Env);
  return isql.Send("set sql dialect 1;\ncreate database '" + Path +
                   "' user 'SYSDBA' default character set WIN1250;\n"
                   "create table t (id integer, s varchar(200));\ncommit;\n"
                   "insert into t (id, s) values (1, 'row');\ncommit;\n") &&
         isql.End();
}

// The other program, which updates row 1 of the file and keeps its
// transaction open until it is destroyed (or Release).
class FbRowHolder {
 public:
  FbRowHolder(const std::string& Database, const std::vector<std::string>& Env)
      : Isql_({"-user", "SYSDBA", Database}, Env) {}
  // True once it holds the row.
  bool Hold(std::string& Why) {
    if (Isql_.Send("update t set s = 'held' where id = 1;\nselect 'HELD' || 'NOW' from rdb$database;\n") &&
        Isql_.WaitFor("HELDNOW"))
      return true;
    Why = "the command-line tool does not hold the row: " + Isql_.Said;
    return false;
  }
  void Release() { Isql_.End(); }

 private:
  FbIsql Isql_;
};

}  // namespace ny::test
