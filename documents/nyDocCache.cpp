/*
 * Keeps document texts in one process-wide cache, keyed by a normalised name, each entry with an
 * expiry and a use counter. CacheGetShared and CacheSet both store through StoreLocked, which
 * under Lock_ replaces or renews an entry and evicts the entries used longest ago until the byte
 * total fits MaxBytes_. Expired entries are dropped by Purge, which a one-second timer on the main
 * event loop calls; EnsureTimer attaches that timer lazily, on the loop's own thread. InitDocCache
 * routes the document loader hook through ReadDocumentCached, and DoneDocCache undoes it before
 * emptying the cache.
 */
#include "documents/nyDocCache.h"

#include <limits>
#include <vector>

#include "common/nyHooks.h"
#include "documents/nyDocReader.h"
#include "platform/text/Cp1250.h"

namespace ny {

// The purge timer's callback captures this, so it is removed before the cache goes.
TNyCache::~TNyCache() { DetachTimer(); }

std::string TNyCache::Key(const std::string& Name) {
  const std::size_t colon = Name.find(':');
  if (colon == std::string::npos) return AnsiUpperCase(Name);
  const std::string scheme = AnsiLowerCase(Name.substr(0, colon));
  if (scheme == "file" && Name.find('!', colon) != std::string::npos) return AnsiUpperCase(Name);
  return scheme + Name.substr(colon);
}

// Used takes the next value of a running counter, so the smallest Used marks the entry touched
// longest ago; Lifetime -1 never expires, while 300 gives an expiry of now + 300000 ms.
void TNyCache::Renew(Entry& E, int Lifetime) {
  const std::int64_t now = NowMs();
  E.Touched = now;
  E.Used = ++UseCounter_;
  E.Expiry = Lifetime == -1 ? std::numeric_limits<std::int64_t>::max() : now + std::int64_t{Lifetime} * 1000;
}

std::string TNyCache::CacheGet(const std::string& Name, int Lifetime) {
  return CacheGet(Name, Lifetime, [&Name] { return ResolveUrlContent(Name); });
}

std::string TNyCache::CacheGet(const std::string& Name, int Lifetime, const std::function<std::string()>& Read) {
  return *CacheGetShared(Name, Lifetime, Read);
}

// A hit renews the entry's lifetime and use order and shares the stored string; Read runs only on
// a miss.
std::shared_ptr<const std::string> TNyCache::CacheGetShared(const std::string& Name, int Lifetime,
                                                            const std::function<std::string()>& Read) {
  EnsureTimer();
  const std::string key = Key(Name);
  {
    std::lock_guard g(Lock_);
    auto it = Entries_.find(key);
    if (it != Entries_.end()) {
      Renew(it->second, Lifetime);
      return it->second.Value;
    }
  }
  // Read without the lock: the reader may come back into the cache.
  std::string text = Read();
  std::lock_guard g(Lock_);
  // An entry stored meanwhile (by a script or another reader) stays.
  return StoreLocked(key, Name, std::move(text), Lifetime, false);
}

// Lock_ must be held. With Replace false an existing entry wins and is only renewed, and Value is
// dropped.
std::shared_ptr<const std::string> TNyCache::StoreLocked(const std::string& K, const std::string& Name,
                                                         std::string Value, int Lifetime, bool Replace) {
  auto it = Entries_.find(K);
  if (it != Entries_.end() && !Replace) {
    Renew(it->second, Lifetime);
    return it->second.Value;
  }
  if (it != Entries_.end()) {
    Bytes_ -= it->second.Value->size();
    Entries_.erase(it);
  }
  // Too large to keep at all: answered, not stored.
  if (Value.size() > MaxBytes_) return std::make_shared<const std::string>(std::move(Value));
  // The entries used longest ago make room.
  while (Bytes_ + Value.size() > MaxBytes_ && !Entries_.empty()) {
    auto oldest = Entries_.begin();
    // A linear scan for the smallest Used: each eviction is one pass over all entries.
    for (auto e = Entries_.begin(); e != Entries_.end(); ++e)
      if (e->second.Used < oldest->second.Used) oldest = e;
    Bytes_ -= oldest->second.Value->size();
    Entries_.erase(oldest);
  }
  // Any old entry under K was erased above, so Bytes_ counts each stored string once.
  Entry& e = Entries_[K];
  e.Name = Name;
  e.Value = std::make_shared<const std::string>(std::move(Value));
  Bytes_ += e.Value->size();
  Renew(e, Lifetime);
  return e.Value;
}

void TNyCache::CacheSet(const std::string& Name, const std::string& Value, int Lifetime) {
  EnsureTimer();
  std::lock_guard g(Lock_);
  StoreLocked(Key(Name), Name, Value, Lifetime, true);
}

void TNyCache::CacheClear() {
  // gone is declared before the guard, so the old strings are freed after Lock_ is released.
  std::unordered_map<std::string, Entry> gone;
  std::lock_guard g(Lock_);
  gone.swap(Entries_);
  Bytes_ = 0;
}

void TNyCache::Purge() {
  const std::int64_t now = NowMs();
  std::lock_guard g(Lock_);
  std::erase_if(Entries_, [this, now](const auto& kv) {
    // An entry whose expiry equals now survives this pass.
    if (now <= kv.second.Expiry) return false;
    Bytes_ -= kv.second.Value->size();
    return true;
  });
}

// Leaves Used and Expiry as they are: peeking neither keeps an entry alive nor shields it from
// eviction.
bool TNyCache::Peek(const std::string& Name, std::string& Value) const {
  std::lock_guard g(Lock_);
  auto it = Entries_.find(Key(Name));
  if (it == Entries_.end()) return false;
  Value = *it->second.Value;
  return true;
}

std::size_t TNyCache::Count() const {
  std::lock_guard g(Lock_);
  return Entries_.size();
}

std::size_t TNyCache::Bytes() const {
  std::lock_guard g(Lock_);
  return Bytes_;
}

// Shrinking the limit evicts the entries used longest ago at once, until Bytes_ fits.
void TNyCache::SetMaxBytes(std::size_t MaxBytes) {
  std::lock_guard g(Lock_);
  MaxBytes_ = MaxBytes;
  while (Bytes_ > MaxBytes_ && !Entries_.empty()) {
    auto oldest = Entries_.begin();
    for (auto e = Entries_.begin(); e != Entries_.end(); ++e)
      if (e->second.Used < oldest->second.Used) oldest = e;
    Bytes_ -= oldest->second.Value->size();
    Entries_.erase(oldest);
  }
}

void TNyCache::AttachTimer(EventLoop& Loop) {
  DetachTimer();
  TimerLoop_ = &Loop;
  Timer_ = Loop.addTimer(1000, [this] { Purge(); });
  Loop.setTimerQuiet(Timer_);  // housekeeping: nothing shown changes
}

void TNyCache::DetachTimer() {
  // A loop that is gone has left MainEventLoop, and its timers went with it.
  if (TimerLoop_ && TimerLoop_ == MainEventLoop() && TimerLoop_->isLoopThread())
    TimerLoop_->removeTimer(Timer_);
  TimerLoop_ = nullptr;
  Timer_ = 0;
}

void TNyCache::EnsureTimer() {
  EventLoop* loop = MainEventLoop();
  // A loop on a manual clock belongs to a test, which attaches the timer
  // itself: a timer of its own would keep moving that clock.
  if (!loop || !loop->isLoopThread() || loop == TimerLoop_ || loop->clock().isManual()) return;
  TimerLoop_ = nullptr;  // the earlier loop is no longer the main one
  AttachTimer(*loop);
}

TNyCache& DocCache() {
  static TNyCache cache;
  return cache;
}

std::string CacheGet(const std::string& Name, int Lifetime) { return DocCache().CacheGet(Name, Lifetime); }

void nyCacheSet(const std::string& DocPath, const std::string& Value, int Expiration) {
  DocCache().CacheSet(DocPath, Value, Expiration);
}

void CacheClear() { DocCache().CacheClear(); }

// Without FromCache, or with the reader's no-cache switch on, the text is read directly and the
// cache is neither read nor filled; otherwise entries live 300 seconds.
std::string ReadDocumentCached(const std::string& URL, bool FromCache) {
  if (FromCache && !ReaderNoCache()) return CacheGet(URL, 300);
  return ResolveUrlContent(URL);
}

void InitDocCache() {
  ApplyReaderSwitches();
  DocCache().EnsureTimer();
  SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL(ReadDocumentCached));
}

void DoneDocCache() {
  // The hook goes first, so loads through it stop reaching the cache before it is emptied.
  SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL());
  DocCache().DetachTimer();
  DocCache().CacheClear();
}

}  // namespace ny
