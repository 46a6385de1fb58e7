// Small helpers for tests that work with files and programs: raw reads and
// writes, a fresh temporary folder, and running a program with an argument
// array (never through a shell).
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace ny::test {

inline std::string ReadRaw(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Writes Data to Path, making the folders on the way.
inline void WriteRaw(const std::string& Path, std::string_view Data) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(Path).parent_path(), ec);
  std::ofstream f(Path, std::ios::binary);
  f.write(Data.data(), static_cast<std::streamsize>(Data.size()));
}

// A fresh folder under the system's temporary folder, removed with the object.
class TempFolder {
 public:
  explicit TempFolder(const std::string& Prefix = "nytest") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (Prefix + "-XXXXXX")).string();
    Path = ::mkdtemp(tmpl.data());
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::permissions(Path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(Path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string operator/(const std::string& Name) const { return Path + "/" + Name; }
  // The names in the folder, sorted.
  std::vector<std::string> Entries() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(Path)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string Path;
};

// Runs a program found on PATH with Args (Args[0] is the program); its exit
// code (-1 when it could not run or did not exit) and standard output.
inline std::pair<int, std::string> RunProgram(std::vector<std::string> Args) {
  int out[2];
  if (::pipe(out) != 0) return {-1, ""};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv;
  for (auto& a : Args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  if (rc != 0) return {-1, text};
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// A program found on PATH, started with Args (Args[0] is the program) and
// pipes on its standard input and output. FirstLine is the first line it
// printed (without the line break; "" when it printed none or did not
// start). Destroying the object closes its input and waits for it to end.
class ChildProcess {
 public:
  explicit ChildProcess(std::vector<std::string> Args) {
    int in[2], out[2];
    if (::pipe(in) != 0) return;
    if (::pipe(out) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    for (auto& a : Args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&Pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    Stdin_ = in[1];
    char c;
    while (rc == 0 && ::read(out[0], &c, 1) == 1 && c != '\n') FirstLine += c;
    ::close(out[0]);
    if (rc != 0) Pid_ = -1;
  }
  ~ChildProcess() {
    if (Stdin_ >= 0) ::close(Stdin_);
    int status;
    if (Pid_ > 0) ::waitpid(Pid_, &status, 0);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  std::string FirstLine;

 private:
  pid_t Pid_ = -1;
  int Stdin_ = -1;
};

}  // namespace ny::test
