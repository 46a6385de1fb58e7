// What the program asks of the system about the process's memory: how the
// heap keeps large blocks, how much of it is in use, its free pages given
// back, large pages for big blocks about to be filled, and where the
// calling thread's stack ends.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ny {

// Blocks up to MmapFrom bytes come from the heap (not fresh from the kernel
// each time), and up to KeepFree bytes of free memory at the top of the heap
// stay there for reuse. For the whole process.
void KeepLargeBlocksInHeap(std::size_t MmapFrom, std::size_t KeepFree);
// Bytes of the heap in use by the program's blocks (small and large).
std::int64_t HeapBytesInUse();
// Gives the system back the heap's free pages, wherever they are (many small
// blocks freed leave whole pages free between those in use, which the heap
// keeps otherwise). It walks the whole heap: for after a mass of frees.
void ReturnFreeHeapPages();
// Asks the system to back the whole large pages inside the block with large
// pages, so that filling it costs a few page faults instead of one per 4 KB.
// Only advice: where it is not supported nothing changes.
void AdviseLargePages(void* Block, std::size_t Bytes) noexcept;
// The size of a large page the advice is about.
constexpr std::size_t kLargePage = std::size_t{2} << 20;
// The lowest address of the calling thread's stack (stacks grow down), or 0
// when it cannot be told.
std::uintptr_t ThreadStackLow();

}  // namespace ny
