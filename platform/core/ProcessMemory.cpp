/*
 * Thin wrappers over glibc malloc tuning and statistics, Linux madvise and pthread stack
 * attributes. No state is kept here.
 */
#include "platform/core/ProcessMemory.h"

#include <malloc.h>
#include <pthread.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ny {

void KeepLargeBlocksInHeap(std::size_t MmapFrom, std::size_t KeepFree) {
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(MmapFrom));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(KeepFree));
}

std::int64_t HeapBytesInUse() {
  const struct mallinfo2 mi = ::mallinfo2();
  // Bytes in allocated heap chunks plus bytes in blocks mapped on their own.
  return static_cast<std::int64_t>(mi.uordblks + mi.hblkhd);
}

void ReturnFreeHeapPages() { ::malloc_trim(0); }

void AdviseLargePages(void* Block, std::size_t Bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Rounds the start up and the end down to 2 MB boundaries. Block 0x1F0000 with 0x500000 bytes
  // advises 0x200000..0x600000. A range holding no whole large page is not advised at all.
  const auto start = (reinterpret_cast<std::uintptr_t>(Block) + kLargePage - 1) & ~(kLargePage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(Block) + Bytes) & ~(kLargePage - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)Block;
  (void)Bytes;
#endif
}

std::uintptr_t ThreadStackLow() {
  pthread_attr_t a;
  if (pthread_getattr_np(pthread_self(), &a) != 0) return 0;
  void* addr = nullptr;
  std::size_t size = 0;
  const bool ok = pthread_attr_getstack(&a, &addr, &size) == 0;
  pthread_attr_destroy(&a);
  // The attribute object is destroyed whether or not the query worked.
  return ok ? reinterpret_cast<std::uintptr_t>(addr) : 0;
}

}  // namespace ny
