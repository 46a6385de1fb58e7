/*
 * Implements the out-of-line parts of the compiler's symbol model: the name setters, the growth of
 * the code buffer, the slow paths of the per-thread block pool, the renaming log, the text forms
 * of declarations, set sizes and constant values. Each setter stores an upper-case name with its
 * hash. Setters of types and constants also advance one counter that readers poll through
 * SeTypeConstNamings. Setters of registered routines and internal procedures also add the hash to
 * a ring that SeProcRenamedSince reads. A thread's first slow pool call registers a thread-exit
 * releaser that empties the lists and marks them closed.
 */
#include "engine/secomptypes.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace ny {

namespace {

// The hash is taken from the upper-cased form, so names that differ only in case get the same Name
// and NameHash.
void StoreName(std::string_view AName, std::string& Name, std::uint32_t& Hash) {
  Name = SeUpperCase(AName);
  Hash = SeNameHash(Name);
}

// The type word of a declaration: declared-type index before numbering, type
// number after; "-1" for an untyped parameter.
std::string TypeWord(const TSeType* T, bool Numbered) {
  if (!T) return "-1";
  if (!Numbered) return std::to_string(T->DeclaredIndex);
  // A link is followed one step, so the word is the target's type number; a null target gives
  // "-1".
  const TSeType* r = SeResolveLink(const_cast<TSeType*>(T));
  return std::to_string(r ? r->TypeNo : -1);
}

std::string TypeNameWord(const TSeType* T) {
  const TSeType* r = SeResolveLink(const_cast<TSeType*>(T));
  return r ? r->Name : std::string();
}

}  // namespace

namespace {
std::atomic<std::uint64_t> gTypeConstNamings{0};
}  // namespace

// The acquire load pairs with the release increment in the SetName methods.
std::uint64_t SeTypeConstNamings() noexcept { return gTypeConstNamings.load(std::memory_order_acquire); }

void TSeType::SetName(std::string_view AName) {
  StoreName(AName, Name, NameHash);
  gTypeConstNamings.fetch_add(1, std::memory_order_release);
}
void TSeRecordFieldTypeDef::SetFieldName(std::string_view AName) {
  StoreName(AName, FieldName, FieldNameHash);
}
void TSeConstant::SetName(std::string_view AName) {
  StoreName(AName, Name, NameHash);
  gTypeConstNamings.fetch_add(1, std::memory_order_release);
}
namespace {

// Frees the thread's kept blocks at its exit.
struct TPoolReleaser {
  ~TPoolReleaser() {
    TSePoolLists& f = tSePoolLists;
    // Closed is set first, so frees from later thread-exit destructors go to the heap instead of
    // onto lists being emptied.
    f.Closed = true;
    for (std::size_t k = 0; k <= kSePoolMaxSize / 16; ++k) {
      while (f.Head[k]) {
        TSePoolLists::TLink* n = f.Head[k]->Next;
        ::operator delete(f.Head[k]);
        f.Head[k] = n;
      }
      f.Count[k] = 0;
    }
  }
};

// Makes the releaser of this thread before its first block is kept, so it
// runs at thread exit after everything made later.
void RegisterPool() {
  thread_local TPoolReleaser releaser;
  (void)releaser;
  tSePoolLists.Registered = true;
}

// The last kRenameLog renamings (name hashes), the n-th at n % kRenameLog.
constexpr std::uint64_t kRenameLog = 1024;
// Written under the mutex; the count is also read without it, to see that
// nothing was renamed since (a renaming of a compiler's own names happens on
// the thread that uses the compiler, so that thread always sees it).
std::mutex gRenameMutex;
std::atomic<std::uint64_t> gRenames{0};
std::uint32_t gRenameLog[kRenameLog];

void NoteRename(std::uint32_t Hash) {
  std::lock_guard<std::mutex> lock(gRenameMutex);
  const std::uint64_t n = gRenames.load(std::memory_order_relaxed);
  // The ring keeps the latest kRenameLog hashes; renaming number 1030 overwrites slot 6.
  gRenameLog[n % kRenameLog] = Hash;
  // The count is published only after the slot is written, so a reader that sees the new count
  // finds its hash.
  gRenames.store(n + 1, std::memory_order_release);
}

}  // namespace

void TSeCodeBuffer::Grow(std::size_t Extra) {
  // Keeps FSize + Extra at most SIZE_MAX / 2, so the sums below cannot wrap.
  if (Extra > SIZE_MAX / 2 - FSize) throw std::length_error("code buffer too large");
  // Capacity doubles from 64 unless more is needed: size 62, capacity 64 and Extra 200 give 262,
  // not 128.
  std::size_t capacity = FCapacity < 64 ? 64 : FCapacity * 2;
  if (capacity < FSize + Extra) capacity = FSize + Extra;
  std::unique_ptr<char[]> data(new char[capacity]);
  if (FSize) std::memcpy(data.get(), FData.get(), FSize);
  FData = std::move(data);
  FCapacity = capacity;
}

thread_local constinit SE_TLS_FAST TSePoolLists tSePoolLists = {};

void* SePoolAllocSlow(std::size_t Size) {
  if (kSePoolBlocks && !tSePoolLists.Registered) RegisterPool();
  return ::operator new(Size);
}

void SePoolFreeSlow(void* P, std::size_t Size) noexcept {
  if (!P) return;
  if (kSePoolBlocks) {
    TSePoolLists& f = tSePoolLists;
    // A thread that only frees still registers, except during its exit, once the releaser has
    // closed the lists.
    if (!f.Registered && !f.Closed) RegisterPool();
    const std::size_t k = SePoolList(Size);
    // List 0 stands for unpooled sizes; closed or full lists hand the block to the heap.
    if (k && !f.Closed && f.Count[k] < kSePoolMaxFree) {
      auto* l = static_cast<TSePoolLists::TLink*>(P);
      l->Next = f.Head[k];
      f.Head[k] = l;
      ++f.Count[k];
      return;
    }
  }
  ::operator delete(P);
}

bool SeProcRenamedSince(std::uint64_t& Seen, void (*Take)(void* Context, std::uint32_t Hash), void* Context) {
  // Lock-free fast path: nothing was renamed since Seen.
  if (gRenames.load(std::memory_order_acquire) == Seen) return true;
  std::lock_guard<std::mutex> lock(gRenameMutex);
  const std::uint64_t n = gRenames.load(std::memory_order_relaxed);
  // With Seen 10 and n 1040, 1030 entries are needed but only 1024 are kept, so the caller must
  // index everything again.
  if (Seen > n || n - Seen > kRenameLog) {
    Seen = n;
    return false;
  }
  // Take runs under the mutex, so it must not rename a routine, which would lock the mutex again.
  for (; Seen < n; ++Seen) Take(Context, gRenameLog[Seen % kRenameLog]);
  return true;
}

void TSeRegProc::SetName(std::string_view AName) {
  StoreName(AName, Name, NameHash);
  NoteRename(NameHash);
}
void TSeProcVar::SetName(std::string_view AName) { StoreName(AName, Name, NameHash); }
void TSeVar::SetName(std::string_view AName) { StoreName(AName, Name, NameHash); }
void TSeInternalProcedure::SetName(std::string_view AName) {
  StoreName(AName, Name, NameHash);
  NoteRename(NameHash);
}

std::string TSeDecl::Text() const {
  // A procedure with one var parameter X of type number 3 gives "-1 !X 3".
  std::string s = Result ? TypeWord(Result, Numbered) : std::string("-1");
  for (const TSeDeclParam& p : Params) {
    s += ' ';
    s += p.Mode;
    s += p.Name;
    s += ' ';
    s += TypeWord(p.Type, Numbered);
  }
  return s;
}

std::string TSeDecl::ExportText() const {
  // The same declaration gives "-1 !3".
  std::string s = Result ? TypeWord(Result, Numbered) : std::string("-1");
  for (const TSeDeclParam& p : Params) {
    s += ' ';
    s += p.Mode;
    s += TypeWord(p.Type, Numbered);
  }
  return s;
}

std::string TSeDecl::ReadableText() const {
  // An untyped parameter adds only its mode character, since its name word is empty.
  std::string s = Result ? TypeNameWord(Result) : std::string("0");
  for (const TSeDeclParam& p : Params) {
    s += ' ';
    s += p.Mode;
    s += TypeNameWord(p.Type);
  }
  return s;
}

int TSeSetType::BitSize() const {
  if (!SetElementType) return 0;
  switch (SetElementType->BaseType) {
    case SeCode::U8:
    case SeCode::Char:
      return 256;
    case SeCode::Enum: {
      auto* e = dynamic_cast<const TSeEnumType*>(SetElementType);
      // An enumeration with HighValue 4 needs 5 bits, so ByteSize is 1.
      return e ? e->HighValue + 1 : 0;
    }
    default:
      return 0;
  }
}

void InitConstValue(TSeConstValue& Value, TSeType* Type, std::uint8_t Code) {
  // The two raw words cover the whole union, so every payload starts at zero.
  Value.Raw[0] = Value.Raw[1] = 0;
  Value.Str.clear();
  Value.WStr.clear();
  Value.Type = Type;
  Value.BaseType = Code;
  if (Code == SeCode::Set) {
    // The type is resolved one step; a set of Char gets 32 zero bytes.
    if (auto* t = dynamic_cast<TSeSetType*>(SeResolveLink(Type)))
      Value.Str.assign(static_cast<std::size_t>(t->ByteSize()), '\0');
  }
}

std::unique_ptr<TSeConstValue> NewConstValue(TSeType* Type, std::uint8_t Code) {
  auto v = std::make_unique<TSeConstValue>();
  InitConstValue(*v, Type, Code);
  return v;
}

void CopyConstValue(const TSeConstValue& Source, TSeConstValue& Target) {
  // Target keeps its own Type.
  Target.BaseType = Source.BaseType;
  Target.Raw[0] = Source.Raw[0];
  Target.Raw[1] = Source.Raw[1];
  Target.Str = Source.Str;
  Target.WStr = Source.WStr;
}

std::unique_ptr<TSeConstValue> CloneConstValue(const TSeConstValue& Source) {
  // The zero bytes made for a set are then replaced by Source's Str.
  auto v = NewConstValue(Source.Type, Source.BaseType);
  CopyConstValue(Source, *v);
  return v;
}

}  // namespace ny
