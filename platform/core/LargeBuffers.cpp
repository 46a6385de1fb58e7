#include "platform/core/LargeBuffers.h"

#include "platform/core/ProcessMemory.h"

namespace ny {

namespace {
// Below this, small pages are filled quickly enough.
constexpr std::size_t kHugeFrom = 4 * kLargePage;
}  // namespace

void ReserveLarge(std::string& S, std::size_t Bytes) {
  if (Bytes <= S.capacity()) return;
  S.reserve(Bytes);
  if (Bytes < kHugeFrom) return;
  // Only the large pages past the content: those are not touched yet.
  AdviseLargePages(S.data() + S.size(), S.capacity() - S.size());
}

}  // namespace ny
