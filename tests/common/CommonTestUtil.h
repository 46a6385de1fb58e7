// Helpers of the common unit's tests: a scratch folder removed afterwards and
// environment variables set for one test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nytest {

// A fresh folder under /tmp, "/"-terminated, removed with its content.
struct ScratchDir {
  std::string Path;
  ScratchDir() {
    char tmpl[] = "/tmp/nycommon-XXXXXX";
    if (mkdtemp(tmpl)) Path = std::string(tmpl) + "/";
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
};

// The names in a folder, in the system's order.
inline std::vector<std::string> Listing(const std::string& Dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(Dir)) out.push_back(e.path().filename().string());
  return out;
}

// Sets (or, with nullopt, unsets) environment variables; restores them.
class EnvGuard {
 public:
  void Set(const char* Name, std::optional<std::string> Value) {
    const char* old = getenv(Name);
    Saved_.emplace_back(Name, old ? std::optional<std::string>(old) : std::nullopt);
    if (Value) setenv(Name, Value->c_str(), 1);
    else unsetenv(Name);
  }
  ~EnvGuard() {
    for (auto it = Saved_.rbegin(); it != Saved_.rend(); ++it) {
      if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
      else unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> Saved_;
};

}  // namespace nytest
