// The test process's own memory as the system counts it (/proc/self/status),
// for tests that bound what a hostile peer can make the program hold.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace ny::test {

// What the allocator may keep on top of a bound, in MiB: the address
// sanitizer holds freed blocks in its quarantine (256 MiB by default) before
// it reuses them, so freed memory stays resident for a while.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::int64_t kAllocatorSlackMb = 256;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr std::int64_t kAllocatorSlackMb = 256;
#else
inline constexpr std::int64_t kAllocatorSlackMb = 0;
#endif
#else
inline constexpr std::int64_t kAllocatorSlackMb = 0;
#endif

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when missing.
inline std::int64_t ProcStatusKb(const std::string& Field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(Field + ":", 0) == 0) return std::stoll(line.substr(Field.size() + 1));
  return -1;
}

// Starts a new peak: VmHWM is set back to the resident size of now.
inline void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace ny::test
