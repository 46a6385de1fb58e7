// The document cache on the manual clock: sliding lifetimes, purges by the
// main loop's timer, names with and without case, switch H, and readers on
// many threads.
#include "documents/nyDocCache.h"

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "common/nyHooks.h"
#include "documents/nyDocReader.h"
#include "documents/nyDocuments.h"
#include "platform/loop/HeadlessLoop.h"
#include "tests/support/TestFiles.h"

namespace ny {
namespace {

using test::TempFolder;
using test::WriteRaw;

// A counting source behind "db:" URLs, a manual clock, an empty cache.
class Cache : public ::testing::Test {
 protected:
  // Clock_ is declared before Scoped_, so it exists before Scoped_ is built from it. The manual
  // clock counts milliseconds (Seconds multiplies by 1000) and starts at 1,000,000 ms.
  Cache() : Clock_(1'000'000), Scoped_(Clock_) {
    // The fixture replaces the process-wide db hook, so the previous one is kept here and put back
    // by the destructor.
    SavedDb_ = ReadHook(&NyHooks::DbUrlHook);
    // Each call of the hook is a cache miss reaching the source. Reads counts them, and the count
    // ends up in the returned text ("a#1", "a#2"), so a test can tell which read produced a value.
    // "fail" throws, and "nested" reads a second cached URL from inside the miss.
    SetHook(&NyHooks::DbUrlHook, TNyDbUrlProc([this](const TNyDbUrlQuery& q) {
              ++Reads;
              if (q.Sql == "fail") throw Exception("cannot read");
              // Worked count from FailedReadsLeaveNothingAndReadsNest: two failed reads make Reads
              // 2, the outer "nested" miss makes it 3, and the inner miss makes it 4. The result
              // is "outer+inner#4".
              if (q.Sql == "nested") return "outer+" + DocCache().CacheGet("db://c/value?sql=inner", 300);
              return q.Sql + "#" + std::to_string(Reads.load());
            }));
    // The third flag is switch H, which makes the cached reader bypass the cache. It is off here
    // so that reads go through the cache unless a test turns it on.
    SetReaderFlags(false, false, false);
    // The cache is global, so entries left by an earlier test would change the counts and hits
    // checked here.
    DocCache().CacheClear();
  }
  ~Cache() override {
    DocCache().CacheClear();
    SetReaderFlags(false, false, false);
    SetHook(&NyHooks::DbUrlHook, SavedDb_);
  }
  void Seconds(int S) { Clock_.advance(std::int64_t{S} * 1000); }
  // Peek does not renew the entry. In SlidingLifetimes, an entry checked with Has still disappears
  // at the purge one second later.
  bool Has(const std::string& Name) {
    std::string v;
    return DocCache().Peek(Name, v);
  }

  ManualClock Clock_;
  ScopedClock Scoped_;
  TNyDbUrlProc SavedDb_;
  std::atomic<int> Reads{0};
};

TEST_F(Cache, SlidingLifetimes) {
  const std::string url = "db://c/value?sql=a";
  // The first read misses and runs the hook once, which gives "a#1".
  EXPECT_EQ(CacheGet(url, 300), "a#1");
  Seconds(299);
  EXPECT_EQ(CacheGet(url, 300), "a#1");
  EXPECT_EQ(Reads, 1) << "two reads within 300 s resolve once";

  // Each hit resets the expiry to now plus 300 s, so 200 s steps never reach it. After ten steps,
  // 2000 s have passed with still only one read.
  for (int i = 0; i < 10; ++i) {
    Seconds(200);
    DocCache().Purge();
    EXPECT_EQ(CacheGet(url, 300), "a#1");
  }
  EXPECT_EQ(Reads, 1) << "a read every 200 s keeps the entry";

  // 300 s after the last hit, the expiry equals now. The purge keeps an entry in that state and
  // drops it only once a later second has passed.
  Seconds(300);
  DocCache().Purge();
  EXPECT_TRUE(Has(url)) << "an entry whose expiry is now stays";
  Seconds(1);
  DocCache().Purge();
  EXPECT_FALSE(Has(url));
  EXPECT_EQ(CacheGet(url, 300), "a#2");

  // A lifetime of -1 survives any purge. Here the clock moves 10^12 ms, which the int64 arithmetic
  // in Seconds holds without overflow.
  nyCacheSet("forever", "kept", -1);
  Seconds(1'000'000'000);
  DocCache().Purge();
  EXPECT_TRUE(Has("forever"));
  // The hit gives the entry the caller's 300 s lifetime, so it can expire from then on, as the
  // next purge shows.
  EXPECT_EQ(CacheGet("forever", 300), "kept") << "a hit renews it to 300 s";
  Seconds(301);
  DocCache().Purge();
  EXPECT_FALSE(Has("forever"));

  // A stored text stands in for the URL of the same name.
  nyCacheSet("db://c/value?sql=b", "stored", 10);
  EXPECT_EQ(ReadDocumentCached("db://c/value?sql=b", true), "stored");
  nyCacheSet("db://c/value?sql=b", "replaced", 10);
  EXPECT_EQ(CacheGet("db://c/value?sql=b", 10), "replaced");
  // Setting the same name again replaces the entry instead of adding a second one.
  EXPECT_EQ(DocCache().Count(), 1u);
}

TEST_F(Cache, FailedReadsLeaveNothingAndReadsNest) {
  // A throwing source stores nothing, so the second call reaches the hook again and Reads becomes
  // 2.
  EXPECT_THROW(CacheGet("db://c/value?sql=fail", 300), Exception);
  EXPECT_THROW(CacheGet("db://c/value?sql=fail", 300), Exception);
  EXPECT_EQ(Reads, 2) << "the next read tries again";
  EXPECT_EQ(DocCache().Count(), 0u);

  // A miss that reads another cached URL on the same thread.
  EXPECT_EQ(CacheGet("db://c/value?sql=nested", 300), "outer+inner#4");
  EXPECT_TRUE(Has("db://c/value?sql=inner"));
}

TEST_F(Cache, NamesFoldCaseOnlyWhereTheSourceDoes) {
  struct Case {
    std::string A, B;
    bool Same;
  };
  // Package paths ("file:self.exe!") and volume paths fold the whole name. Disk file paths and
  // HTTP keep the case of the path and fold only the scheme.
  const Case cases[] = {
      {"file:self.exe!/Views/A.xml", "FILE:SELF.EXE!/views/a.XML", true},
      {"/help/Index.xml", "/HELP/index.xml", true},
      {"file:/d/A.xml", "file:/d/a.xml", false},
      {"file:/d/a.xml", "FILE:/d/a.xml", true},
      {"http://h/A", "http://h/a", false},
      {"HTTP://h/a", "http://h/a", true},
  };
  for (const Case& c : cases) {
    // Each pair starts from an empty cache, so Count reflects only these two names.
    DocCache().CacheClear();
    nyCacheSet(c.A, "a", 10);
    nyCacheSet(c.B, "b", 10);
    EXPECT_EQ(DocCache().Count(), c.Same ? 1u : 2u) << c.A << " / " << c.B;
  }
}

TEST_F(Cache, SwitchHBypassesOnlyTheCachedReader) {
  // With H on, ReadDocumentCached reads the source every time ("h#1", then "h#2") and stores
  // nothing. CacheGet still caches, so both of its calls give "h#3".
  SetReaderFlags(false, false, true);
  EXPECT_EQ(ReadDocumentCached("db://c/value?sql=h", true), "h#1");
  EXPECT_EQ(ReadDocumentCached("db://c/value?sql=h", true), "h#2");
  EXPECT_EQ(DocCache().Count(), 0u);
  EXPECT_EQ(CacheGet("db://c/value?sql=h", 300), "h#3");
  EXPECT_EQ(CacheGet("db://c/value?sql=h", 300), "h#3");
  SetReaderFlags(false, false, false);
  // With H off, the cached reader finds "h#3", which CacheGet stored. With false as its second
  // argument, it reads the source again and gets "h#4".
  EXPECT_EQ(ReadDocumentCached("db://c/value?sql=h", true), "h#3");
  EXPECT_EQ(ReadDocumentCached("db://c/value?sql=h", false), "h#4");
}

TEST_F(Cache, TheMainLoopsTimerPurges) {
  HeadlessLoop loop(&Clock_);
  // The headless loop runs on the fixture's manual clock, so runModal moves time forward itself
  // instead of waiting.
  SetMainEventLoop(&loop);
  DocCache().AttachTimer(loop);
  nyCacheSet("short", "x", 5);
  nyCacheSet("long", "y", 60);
  const std::int64_t start = Clock_.now();
  // The expiry of "short" is start + 5000 ms. Because an entry whose expiry is now stays, the
  // purge that removes it comes at the tick the test expects, start + 6000 ms.
  loop.runModal([&] { return !Has("short"); });
  EXPECT_EQ(Clock_.now() - start, 6000) << "the first tick after the expiry";
  EXPECT_TRUE(Has("long"));
  // The loop is a local, so the timer and the main-loop pointer are released before it is
  // destroyed.
  DocCache().DetachTimer();
  SetMainEventLoop(nullptr);
}

TEST_F(Cache, TheUnitFillsTheHook) {
  TNyDocLoadFromURL saved = ReadHook(&NyHooks::DocLoadFromURL);
  // InitDocCache installs the document-loading hook. Two calls giving the same "u#1" show that it
  // reads through the cache.
  InitDocCache();
  TNyDocLoadFromURL hook = ReadHook(&NyHooks::DocLoadFromURL);
  ASSERT_TRUE(hook);
  EXPECT_EQ(hook("db://c/value?sql=u", true), "u#1");
  EXPECT_EQ(hook("db://c/value?sql=u", true), "u#1");
  DoneDocCache();
  EXPECT_FALSE(ReadHook(&NyHooks::DocLoadFromURL));
  SetHook(&NyHooks::DocLoadFromURL, saved);
}

TEST_F(Cache, ADocumentFromADbUrlShowsNoPassword) {
  TNyDocLoadFromURL saved = ReadHook(&NyHooks::DocLoadFromURL);
  SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL(ReadDocumentCached));
  // The hook sees the real password, while the document's path keeps only the masked form.
  SetHook(&NyHooks::DbUrlHook, TNyDbUrlProc([](const TNyDbUrlQuery& q) {
            EXPECT_EQ(q.Password, "s3cret");
            return std::string("<rows/>");
          }));
  TNyDocument doc(NyUnownedOwner);
  doc.LoadFromURL("db://c/xml?sql=x&password=s3cret", true);
  EXPECT_EQ(doc.GetDocPath(), "db://c/xml?sql=x&password=***");
  SetHook(&NyHooks::DocLoadFromURL, saved);
}

TEST_F(Cache, ManyReadersDuringPurges) {
  TempFolder dir("nycache");
  // Eight files, each read repeatedly by eight threads. Each read gives the entry a lifetime of 1
  // s, so entries keep expiring and being read again while the purger runs.
  constexpr int kThreads = 8;
  for (int i = 0; i < kThreads; ++i) WriteRaw(dir / ("f" + std::to_string(i)), "text " + std::to_string(i));
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < kThreads; ++t) {
    readers.emplace_back([&, t] {
      for (int n = 0; n < 400; ++n) {
        // Thread t starts at file t and cycles through all of them, so every file is read by
        // several threads at once.
        const int i = (t + n) % kThreads;
        if (CacheGet("file:" + dir.Path + "/f" + std::to_string(i), 1) != "text " + std::to_string(i)) ++wrong;
        // Every 50th iteration also writes an entry, which mixes writes with the reads and purges.
        if (n % 50 == 0) nyCacheSet("own" + std::to_string(t), std::to_string(n), 1);
      }
    });
  }
  std::thread purger([&] {
    while (!stop) {
      // 700 ms is less than the 1 s lifetime, so an entry can outlive one purge and fall at the
      // next.
      Clock_.advance(700);
      DocCache().Purge();
      std::this_thread::yield();
    }
  });
  for (auto& r : readers) r.join();
  // stop is set only after every reader has finished, so purges run through all of the reading.
  stop = true;
  purger.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(Cache, ABoundOfBytesEvictsTheLeastRecentlyUsed) {
  TNyCache cache;
  // The bound counts value lengths only: three 4-byte texts fill 12 bytes exactly, without the
  // one-character names.
  cache.SetMaxBytes(12);
  cache.CacheSet("a", "aaaa", 300);
  cache.CacheSet("b", "bbbb", 300);
  cache.CacheSet("c", "cccc", 300);
  // "a" is used again, so "b" is now the one used longest ago.
  EXPECT_EQ(cache.CacheGet("a", 300), "aaaa");
  // Storing "d" needs 4 bytes, so the least recently used entry, "b", is evicted, leaving a+c+d =
  // 12.
  EXPECT_EQ(cache.CacheGet("d", 300, [] { return std::string("dddd"); }), "dddd");
  std::string v;
  EXPECT_TRUE(cache.Peek("a", v));
  EXPECT_FALSE(cache.Peek("b", v));
  EXPECT_TRUE(cache.Peek("c", v));
  EXPECT_TRUE(cache.Peek("d", v));
  EXPECT_EQ(cache.Bytes(), 12u);
  // Replacing an entry counts its new size only.
  cache.CacheSet("c", "cc", 300);
  EXPECT_EQ(cache.Bytes(), 10u);
  // A text larger than the whole bound is answered but not kept, and
  // drops nothing.
  int reads = 0;
  // 13 bytes exceed the whole bound of 12, so the text is returned but never stored, and nothing
  // is evicted to make room.
  EXPECT_EQ(cache.CacheGet("big", 300, [&] { return ++reads, std::string(13, 'x'); }), std::string(13, 'x'));
  EXPECT_FALSE(cache.Peek("big", v));
  EXPECT_EQ(cache.Count(), 3u);
  // Lowering the bound evicts at once, oldest first, without any loop.
  // (Last uses: "a", then "d", then the new "c".)
  cache.SetMaxBytes(4);
  EXPECT_FALSE(cache.Peek("a", v));
  EXPECT_FALSE(cache.Peek("d", v));
  EXPECT_TRUE(cache.Peek("c", v));
  EXPECT_EQ(cache.Bytes(), 2u);
  cache.CacheClear();
  EXPECT_EQ(cache.Bytes(), 0u);
}

}  // namespace
}  // namespace ny
