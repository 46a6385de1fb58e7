// Helpers shared by the diagnostics tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace ny::test {

// The whole file, "" when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& P) {
  std::ifstream in(P, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace ny::test
