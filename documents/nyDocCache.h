// The document cache: texts read by URL (or stored by scripts under any
// name) kept with a sliding lifetime on the program's clock. A hit renews
// the entry; a 1000 ms timer of the main event loop drops expired entries.
// The texts together stay within a byte bound: storing past it drops the
// entries used longest ago first, on the storing thread (no loop needed).
//
// Names compare without regard to case only where the source ignores case:
// package URLs ("file:" module "!" path) and names without a scheme; other
// URLs keep the case of everything after the scheme ("file:/d/A.xml" and
// "file:/d/a.xml" are two files).
//
// Any thread. The lock is never held while a text is read: a miss may
// re-enter the cache on the same thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/loop/EventLoop.h"

namespace ny {

class TNyCache {
 public:
  TNyCache() = default;
  ~TNyCache();
  TNyCache(const TNyCache&) = delete;
  TNyCache& operator=(const TNyCache&) = delete;

  // Hit: renews the entry with Lifetime seconds (-1: no expiry) and answers
  // its value. Miss: reads ResolveUrlContent(Name) and stores it; a failed
  // read stores nothing and its error passes on.
  std::string CacheGet(const std::string& Name, int Lifetime);
  // The same with Read in place of ResolveUrlContent on a miss.
  std::string CacheGet(const std::string& Name, int Lifetime, const std::function<std::string()>& Read);
  // The same, answering the kept text itself (shared, never changed) rather
  // than a copy.
  std::shared_ptr<const std::string> CacheGetShared(const std::string& Name, int Lifetime,
                                                    const std::function<std::string()>& Read);
  // Stores Value under Name (replacing an entry of that name).
  void CacheSet(const std::string& Name, const std::string& Value, int Lifetime);
  void CacheClear();
  // Drops every entry whose expiry is earlier than now.
  void Purge();
  // The entry's value without renewing it (tests, diagnostics).
  bool Peek(const std::string& Name, std::string& Value) const;
  std::size_t Count() const;
  // The bytes of all texts kept, and their bound (kDefaultMaxBytes at
  // first). A text larger than the bound alone is answered, not kept.
  static constexpr std::size_t kDefaultMaxBytes = std::size_t{256} << 20;
  std::size_t Bytes() const;
  void SetMaxBytes(std::size_t MaxBytes);

  // The purge timer on Loop (the loop thread only); replaces an earlier one.
  void AttachTimer(EventLoop& Loop);
  void DetachTimer();
  // From the main thread: attaches the timer to the main loop when it is not
  // on it yet (not to a loop on a manual clock: tests attach it themselves).
  void EnsureTimer();

 private:
  struct Entry {
    std::string Name;
    std::int64_t Expiry = 0;  // ms of the program's clock
    std::int64_t Touched = 0;
    std::uint64_t Used = 0;  // order of last use, for eviction
    std::shared_ptr<const std::string> Value;  // never null
  };
  static std::string Key(const std::string& Name);
  void Renew(Entry& E, int Lifetime);
  // Stores Value under Key (Lock_ held) and evicts past the bound; answers
  // the value kept under Key.
  std::shared_ptr<const std::string> StoreLocked(const std::string& Key, const std::string& Name, std::string Value,
                                                 int Lifetime, bool Replace);

  mutable std::mutex Lock_;
  std::unordered_map<std::string, Entry> Entries_;
  std::size_t Bytes_ = 0;
  std::size_t MaxBytes_ = kDefaultMaxBytes;
  std::uint64_t UseCounter_ = 0;
  EventLoop* TimerLoop_ = nullptr;
  EventLoop::TimerId Timer_ = 0;
};

// The process-wide cache.
TNyCache& DocCache();
std::string CacheGet(const std::string& Name, int Lifetime);
// Scripts: "procedure nyCacheSet(const DocPath: String; const Value: String; Expiration: Integer);".
void nyCacheSet(const std::string& DocPath, const std::string& Value, int Expiration);
void CacheClear();

// The reader behind DocLoadFromURL: through the cache (300 s) when FromCache
// is set and switch H is not, else ResolveUrlContent directly.
std::string ReadDocumentCached(const std::string& URL, bool FromCache);

// Unit start-up: the reader's flags from the command line, the cache's timer
// when a main loop runs, and the DocLoadFromURL hook. Finalisation empties
// the hook and the cache.
void InitDocCache();
void DoneDocCache();

}  // namespace ny
