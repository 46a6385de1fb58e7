#include "platform/core/Handles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace ny;

static int kKindA, kKindB;

TEST(Handles, ResolveReleaseAndKinds) {
  int obj = 0;
  auto before = HandleLiveCount();
  Handle h = HandleAlloc(&obj, &kKindA);
  ASSERT_NE(h, kNilHandle);
  EXPECT_EQ(HandleResolve(h), &obj);
  EXPECT_EQ(HandleResolve(h, &kKindA), &obj);
  EXPECT_EQ(HandleResolve(h, &kKindB), nullptr);
  EXPECT_EQ(HandleKindOf(h), &kKindA);
  EXPECT_EQ(HandleLiveCount(), before + 1);
  HandleRelease(h);
  EXPECT_EQ(HandleResolve(h), nullptr);
  HandleRelease(h);  // twice is harmless
  EXPECT_EQ(HandleLiveCount(), before);
  EXPECT_EQ(HandleResolve(kNilHandle), nullptr);
  EXPECT_EQ(HandleResolve(0xFFFFFFFFu), nullptr);  // forged
}

TEST(Handles, StaleHandleNeverResolvesToANewObject) {
  int a = 0;
  std::vector<Handle> stale;
  for (int i = 0; i < 5000; ++i) {
    Handle h = HandleAlloc(&a, &kKindA);
    stale.push_back(h);
    HandleRelease(h);
  }
  int b = 0;
  Handle fresh = HandleAlloc(&b, &kKindA);
  for (Handle h : stale) EXPECT_EQ(HandleResolve(h), nullptr);
  EXPECT_EQ(HandleResolve(fresh), &b);
  HandleRelease(fresh);
}

TEST(Handles, ConcurrentAllocAndRelease) {
  std::vector<std::thread> threads;
  auto before = HandleLiveCount();
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      int x = 0;
      for (int i = 0; i < 2000; ++i) {
        Handle h = HandleAlloc(&x, &kKindB);
        EXPECT_EQ(HandleResolve(h, &kKindB), &x);
        HandleRelease(h);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(HandleLiveCount(), before);
}

// Readers resolve without a lock while writers allocate, release and reuse
// slots (growing the table into new chunks): a live handle always gives its
// own object of its own kind, a stale or forged one gives nil, never another
// object.
TEST(Handles, ResolvingWhileOthersAllocateAndRelease) {
  constexpr int kWriters = 4, kReaders = 4, kRounds = 3000;
  struct Tagged {
    std::atomic<Handle> self{kNilHandle};
  };
  // Objects outlive every thread, so a wrong resolve is seen, not a crash.
  std::unique_ptr<Tagged[]> pinned(new Tagged[64]);
  std::unique_ptr<Tagged[]> objs(new Tagged[kWriters * kRounds]);
  for (int i = 0; i < 64; ++i) pinned[i].self = HandleAlloc(&pinned[i], &kKindA);
  std::vector<std::atomic<Handle>> recent(256);
  for (auto& r : recent) r.store(kNilHandle);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0}, resolved{0};

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&, w] {
      std::vector<Handle> held;
      for (int i = 0; i < kRounds; ++i) {
        Tagged& o = objs[w * kRounds + i];
        Handle h = HandleAlloc(&o, (i & 1) ? &kKindA : &kKindB);
        o.self.store(h, std::memory_order_relaxed);
        recent[static_cast<std::size_t>(w * kRounds + i) % recent.size()].store(h, std::memory_order_release);
        held.push_back(h);
        if (held.size() > 200 || (i % 7) == 0) {  // release in bursts, oldest first
          std::size_t n = (held.size() + 1) / 2;
          for (std::size_t k = 0; k < n; ++k) HandleRelease(held[k]);
          held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(n));
        }
      }
      for (Handle h : held) HandleRelease(h);
    });
  for (int r = 0; r < kReaders; ++r)
    threads.emplace_back([&, r] {
      std::uint32_t forged = 0x9E3779B9u * static_cast<std::uint32_t>(r + 1);
      while (!stop.load(std::memory_order_relaxed)) {
        for (int i = 0; i < 64; ++i) {
          Handle h = pinned[i].self.load(std::memory_order_relaxed);
          if (HandleResolve(h, &kKindA) != &pinned[i] || HandleResolve(h, &kKindB) != nullptr) ++wrong;
        }
        for (auto& slot : recent) {
          Handle h = slot.load(std::memory_order_acquire);
          // Whatever a handle resolves to is the object allocated with it.
          if (auto* o = static_cast<Tagged*>(HandleResolve(h))) {
            ++resolved;
            if (o->self.load(std::memory_order_relaxed) != h) ++wrong;
          }
          HandleKind k = HandleKindOf(h);
          if (k && k != &kKindA && k != &kKindB) ++wrong;
        }
        // A forged handle may name a live slot by chance; it must never crash
        // or give anything but an object of this test.
        forged = forged * 1664525u + 1013904223u;
        (void)HandleResolve(forged);
      }
    });
  for (int w = 0; w < kWriters; ++w) threads[static_cast<std::size_t>(w)].join();
  stop = true;
  for (std::size_t t = kWriters; t < threads.size(); ++t) threads[t].join();
  EXPECT_EQ(wrong.load(), 0);
  for (int i = 0; i < 64; ++i) HandleRelease(pinned[i].self);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(HandleResolve(pinned[i].self), nullptr);
  for (int i = 0; i < kWriters * kRounds; ++i) EXPECT_EQ(HandleResolve(objs[i].self), nullptr);
}
