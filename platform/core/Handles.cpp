#include "platform/core/Handles.h"

#include <atomic>
#include <deque>
#include <mutex>

#include "platform/core/Exceptions.h"

namespace ny {

namespace {
// 22 bits of slot index, 10 bits of generation. Freed slots are reused in
// FIFO order, so a slot's generation advances only after every other free
// slot has been taken, which keeps stale handles from resolving again.
constexpr unsigned kIndexBits = 22;
constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr std::uint32_t kGenMask = (1u << (32 - kIndexBits)) - 1;
constexpr std::size_t kMinFreeBeforeReuse = 1024;

// Slots live in chunks that never move once allocated, so readers find a
// slot without a lock. A slot's state is its generation and a live bit in one
// word: readers load the state, the object and the kind, then the state again;
// only when both loads of the state equal the handle's generation with the
// live bit set is the pair read consistent (writers change the state before
// clearing the object and fill the object before publishing the state).
constexpr unsigned kChunkBits = 12;
constexpr std::uint32_t kChunkSize = 1u << kChunkBits;
constexpr std::uint32_t kChunkCount = (kIndexMask + 1) >> kChunkBits;

struct Slot {
  std::atomic<std::uint32_t> state{1u << 1};  // generation << 1 | live
  std::atomic<void*> object{nullptr};
  std::atomic<HandleKind> kind{nullptr};
};

// The chunks, constant-initialised, so that readers reach them without a
// guard or a call.
constinit std::atomic<Slot*> gChunks[kChunkCount] = {};

struct Table {
  std::mutex lock;  // writers only
  std::uint32_t used = 1;  // slot 0 is never used: handle 0 is nil
  std::deque<std::uint32_t> free;
  std::uint32_t live = 0;
};

Table& table() {
  static Table* t = new Table;  // never destroyed: handles may be released at exit
  return *t;
}

std::uint32_t liveState(std::uint32_t gen) { return (gen << 1) | 1u; }

// The slot of a handle's index, nullptr when its chunk was never allocated.
Slot* slotOf(std::uint32_t index) {
  Slot* chunk = gChunks[index >> kChunkBits].load(std::memory_order_acquire);
  return chunk ? chunk + (index & (kChunkSize - 1)) : nullptr;
}

// The live slot H names, with its object and kind read consistently.
bool readLive(Handle H, void*& object, HandleKind& kind) {
  if (H == kNilHandle) return false;
  std::uint32_t index = H & kIndexMask;
  if (index == 0) return false;
  Slot* s = slotOf(index);
  if (!s) return false;
  std::uint32_t want = liveState(H >> kIndexBits);
  if (s->state.load(std::memory_order_acquire) != want) return false;
  object = s->object.load(std::memory_order_acquire);
  kind = s->kind.load(std::memory_order_acquire);
  return s->state.load(std::memory_order_relaxed) == want;
}

Handle make(std::uint32_t index, std::uint32_t gen) { return (gen << kIndexBits) | index; }
}  // namespace

Handle HandleAlloc(void* Object, HandleKind Kind) {
  Table& t = table();
  std::lock_guard g(t.lock);
  std::uint32_t index;
  if (t.free.size() > kMinFreeBeforeReuse || (t.used > kIndexMask && !t.free.empty())) {
    index = t.free.front();
    t.free.pop_front();
  } else {
    if (t.used > kIndexMask) throw EOutOfMemory("Handle table full");
    index = t.used;
    if (!slotOf(index)) gChunks[index >> kChunkBits].store(new Slot[kChunkSize], std::memory_order_release);
    ++t.used;
  }
  Slot& s = *slotOf(index);
  std::uint32_t gen = s.state.load(std::memory_order_relaxed) >> 1;
  // Release stores here too: a reader of a stale handle that sees the new
  // object or kind also sees at least the state its release left.
  s.object.store(Object, std::memory_order_release);
  s.kind.store(Kind, std::memory_order_release);
  s.state.store(liveState(gen), std::memory_order_release);
  ++t.live;
  return make(index, gen);
}

void HandleRelease(Handle H) {
  if (H == kNilHandle) return;
  Table& t = table();
  std::lock_guard g(t.lock);
  std::uint32_t index = H & kIndexMask;
  if (index == 0 || index >= t.used) return;
  Slot& s = *slotOf(index);
  std::uint32_t gen = H >> kIndexBits;
  if (s.state.load(std::memory_order_relaxed) != liveState(gen)) return;
  gen = (gen + 1) & kGenMask;
  if (gen == 0) gen = 1;
  s.state.store(gen << 1, std::memory_order_relaxed);
  // Release stores: a reader that sees the cleared object also sees the new state.
  s.object.store(nullptr, std::memory_order_release);
  s.kind.store(nullptr, std::memory_order_release);
  --t.live;
  t.free.push_back(index);
}

void* HandleResolve(Handle H, HandleKind Kind) {
  void* object;
  HandleKind kind;
  if (!readLive(H, object, kind)) return nullptr;
  if (Kind && kind != Kind) return nullptr;
  return object;
}

HandleKind HandleKindOf(Handle H) {
  void* object;
  HandleKind kind;
  return readLive(H, object, kind) ? kind : nullptr;
}

std::uint32_t HandleLiveCount() {
  Table& t = table();
  std::lock_guard g(t.lock);
  return t.live;
}

}  // namespace ny
