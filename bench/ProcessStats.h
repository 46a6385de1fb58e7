// What /proc says of this process and of the processes below it (the
// browser's zygotes, GPU/utility and renderer processes): memory and CPU
// time.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// A "Key: value kB" line of /proc/<Pid>/<File>; 0 when missing.
inline long ProcKb(int Pid, const char* File, const char* Key) {
  std::ifstream in("/proc/" + std::to_string(Pid) + "/" + File);
  std::string line;
  const std::size_t len = std::strlen(Key);
  while (std::getline(in, line))
    if (line.compare(0, len, Key) == 0) return std::atol(line.c_str() + len);
  return 0;
}

// The fields of /proc/<Pid>/stat after the command's name (the state is the
// first); empty when the process is gone.
inline std::vector<std::string> ProcStat(int Pid) {
  std::ifstream in("/proc/" + std::to_string(Pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const auto close = stat.rfind(')');
  std::vector<std::string> out;
  if (close == std::string::npos || close + 2 > stat.size()) return out;
  std::istringstream rest(stat.substr(close + 2));
  for (std::string f; rest >> f;) out.push_back(f);
  return out;
}

// Every process below this one.
inline std::vector<int> Descendants() {
  std::map<int, std::vector<int>> children;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      const int pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      const std::vector<std::string> f = ProcStat(pid);
      if (f.size() > 1) children[std::atoi(f[1].c_str())].push_back(pid);
    }
    closedir(d);
  }
  std::vector<int> out, todo{static_cast<int>(getpid())};
  while (!todo.empty()) {
    const int p = todo.back();
    todo.pop_back();
    for (int c : children[p]) {
      out.push_back(c);
      todo.push_back(c);
    }
  }
  return out;
}

// The CPU time (user and system) Pid used so far, in seconds.
inline double CpuSeconds(int Pid) {
  const std::vector<std::string> f = ProcStat(Pid);
  if (f.size() < 13) return 0;
  return (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
