#include "platform/core/LargeBuffers.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ny {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this, small pages are filled quickly enough.
constexpr std::size_t kHugeFrom = 4 * kHugePage;
}  // namespace

void ReserveLarge(std::string& S, std::size_t Bytes) {
  if (Bytes <= S.capacity()) return;
  S.reserve(Bytes);
#if defined(MADV_HUGEPAGE)
  if (Bytes < kHugeFrom) return;
  // Only the whole huge pages past the content: those are not touched yet.
  const auto from = reinterpret_cast<std::uintptr_t>(S.data() + S.size());
  const auto to = reinterpret_cast<std::uintptr_t>(S.data() + S.capacity());
  const std::uintptr_t first = (from + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = to & ~(kHugePage - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
}

}  // namespace ny
