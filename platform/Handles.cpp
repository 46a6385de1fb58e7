/*
 * Maps 32-bit handles to raw objects through one global slot table under a shared mutex:
 * allocation and release lock it exclusively, while resolve and kind lookups share it. A handle
 * holds its slot index in the low 22 bits and the slot's generation above them. A handle resolves
 * only while its slot is live and has the same generation, and release bumps the generation, so an
 * old handle stops resolving.
 */
#include "Handles.h"

#include <deque>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "Exceptions.h"

namespace ny {

namespace {
// 22 bits of slot index, 10 bits of generation. Freed slots are reused in
// FIFO order, so a slot's generation advances only after every other free
// slot has been taken, which keeps stale handles from resolving again.
constexpr unsigned kIndexBits = 22;
constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr std::uint32_t kGenMask = (1u << (32 - kIndexBits)) - 1;
constexpr std::size_t kMinFreeBeforeReuse = 1024;

struct Slot {
  void* object = nullptr;
  HandleKind kind = nullptr;
  std::uint32_t generation = 1;
  bool live = false;
};

struct Table {
  std::shared_mutex lock;
  std::vector<Slot> slots{Slot{}};  // slot 0 is never used: handle 0 is nil
  std::deque<std::uint32_t> free;
  std::uint32_t live = 0;
};

Table& table() {
  static Table* t = new Table;  // never destroyed: handles may be released at exit
  return *t;
}

Handle make(std::uint32_t index, std::uint32_t gen) { return (gen << kIndexBits) | index; }
}  // namespace

Handle HandleAlloc(void* Object, HandleKind Kind) {
  Table& t = table();
  std::unique_lock g(t.lock);
  std::uint32_t index;
  // New slots are appended until more than 1024 are free. After that, or once 2^22 slots exist,
  // the oldest free slot is reused; a full table with nothing free throws.
  if (t.free.size() > kMinFreeBeforeReuse || (t.slots.size() > kIndexMask && !t.free.empty())) {
    index = t.free.front();
    t.free.pop_front();
  } else {
    if (t.slots.size() > kIndexMask) throw EOutOfMemory("Handle table full");
    index = static_cast<std::uint32_t>(t.slots.size());
    t.slots.emplace_back();
  }
  Slot& s = t.slots[index];
  s.object = Object;
  s.kind = Kind;
  s.live = true;
  ++t.live;
  return make(index, s.generation);
}

void HandleRelease(Handle H) {
  if (H == kNilHandle) return;
  Table& t = table();
  std::unique_lock g(t.lock);
  std::uint32_t index = H & kIndexMask;
  if (index == 0 || index >= t.slots.size()) return;
  Slot& s = t.slots[index];
  // A stale, out-of-range or already released handle is ignored, so releasing twice does nothing.
  if (!s.live || s.generation != (H >> kIndexBits)) return;
  s.live = false;
  s.object = nullptr;
  s.kind = nullptr;
  // Generation 1023 plus one masks to 0, which is skipped, so generations run from 1 to 1023.
  s.generation = (s.generation + 1) & kGenMask;
  if (s.generation == 0) s.generation = 1;
  --t.live;
  t.free.push_back(index);
}

void* HandleResolve(Handle H, HandleKind Kind) {
  if (H == kNilHandle) return nullptr;
  Table& t = table();
  std::shared_lock g(t.lock);
  std::uint32_t index = H & kIndexMask;
  if (index == 0 || index >= t.slots.size()) return nullptr;
  const Slot& s = t.slots[index];
  if (!s.live || s.generation != (H >> kIndexBits)) return nullptr;
  // A null Kind accepts any kind; a wrong kind gives nullptr, as a stale handle does.
  if (Kind && s.kind != Kind) return nullptr;
  return s.object;
}

HandleKind HandleKindOf(Handle H) {
  if (H == kNilHandle) return nullptr;
  Table& t = table();
  std::shared_lock g(t.lock);
  std::uint32_t index = H & kIndexMask;
  if (index == 0 || index >= t.slots.size()) return nullptr;
  const Slot& s = t.slots[index];
  if (!s.live || s.generation != (H >> kIndexBits)) return nullptr;
  return s.kind;
}

std::uint32_t HandleLiveCount() {
  Table& t = table();
  std::shared_lock g(t.lock);
  return t.live;
}

}  // namespace ny
