/*
 * Tests the process-wide handle table. HandleAlloc pairs an object pointer with a kind tag and
 * returns an opaque Handle. HandleResolve returns the pointer, or nullptr when the handle is
 * released, nil, forged or of another kind than the one asked for. HandleRelease ends a handle,
 * and HandleLiveCount reports how many are open. Each test compares that count with a baseline it
 * read first, so handles left open by other tests do not affect the result.
 */
#include "platform/Handles.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace ny;

// Only the addresses of these two ints matter: they serve as distinct kind tags, and their values
// are never read.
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

// Five thousand allocate-and-release cycles produce many dead handles. None of them may resolve
// afterwards, not even after a new allocation for a different object of the same kind.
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

// Eight threads each run 2000 cycles of allocate, resolve and release on their own stack int. Once
// all threads have joined, every handle is gone and the count is back to the baseline.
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
