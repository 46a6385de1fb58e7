// Value cells, their allocator, assignment, copies and array lengths.
// Calculation, comparison and the debugger texts are in seops.cpp.
#include "engine/setypes.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/core/ProcessMemory.h"
#include "platform/text/Cp1250.h"

namespace ny {

// ---------------------------------------------------------------------------
// Type records

TSeTypeRec* SeNewType(TSeTypeCode Code, std::string ExportName) {
  // Builds type records and value cells, and does the cell-level work of the engine: making and
  // freeing content, reading a cell as a number or text, assigning, copying and resizing. Cells
  // come from a TSeVariantMemoryManager. It carves them from fixed-size blocks kept on an
  // all-blocks list and a free list, plus one exactly sized block for each big run of items; every
  // block records its owner, so any cell can find the manager to allocate its children from.
  // SeCreateValue gets a cell and InitContent builds content to fit the type, while ReleaseContent
  // takes it down and leaves the cell typeless for reuse. AssignValue dispatches on the
  // destination type and converts through the readers; record and array copies build their new
  // items before dropping the old ones.
  auto* t = new TSeTypeRec;
  t->BaseType = Code;
  // The hash is taken before ExportName is moved away.
  t->ExportNameHash = SeNameHash(ExportName);
  t->ExportName = std::move(ExportName);
  return t;
}

TSeTypeRec* SeNewRecordType(std::vector<TSeTypeRec*> Fields) {
  auto* t = SeNewType(btRecord);
  t->Fields = std::move(Fields);
  return t;
}

TSeTypeRec* SeNewArrayType(TSeTypeRec* Element, std::uint32_t ElementTypeNo) {
  auto* t = SeNewType(btArray);
  t->ElementType = Element;
  t->ElementTypeNo = ElementTypeNo;
  return t;
}

TSeTypeRec* SeNewStaticArrayType(TSeTypeRec* Element, std::uint32_t Count) {
  auto* t = SeNewType(btStaticArray);
  t->ElementType = Element;
  t->ElementCount = Count;
  return t;
}

TSeTypeRec* SeNewSetType(std::uint32_t Bits) {
  auto* t = SeNewType(btSet);
  t->SetBits = Bits;
  // Rounded up to whole bytes: 10 bits need 2 bytes, and 0 bits need none.
  t->SetBytes = (Bits + 7) / 8;
  return t;
}

TSeTypeRec* SeNewResourceType(TSeResourceHandler Handler) {
  auto* t = SeNewType(btResourcePointer);
  t->Handler = Handler;
  return t;
}

TSeTypeRec* SeReturnAddressType() noexcept {
  // One shared record, built once by a thread-safe static initialisation and never freed; every
  // call returns the same address.
  static TSeTypeRec marker = [] {
    TSeTypeRec t;
    t.BaseType = btReturnAddress;
    return t;
  }();
  return &marker;
}

// ---------------------------------------------------------------------------
// The allocator

TSeVariantMemoryManager::~TSeVariantMemoryManager() { Clear(); }

namespace {

// A block of many megabytes (the cells of a big array, or its list of
// items) is filled right after it is made: the system is asked to back it
// with large pages, so that filling it costs a few page faults instead of
// one per 4 KB.
void AdviseIfLarge(void* Block, std::size_t Bytes) noexcept {
  // Only blocks of at least two large pages are advised.
  if (Bytes >= 2 * kLargePage) AdviseLargePages(Block, Bytes);
}

}  // namespace

void TSeVariantMemoryManager::Release(BlockHeader* B) noexcept {
  ::operator delete(B, std::align_val_t(alignof(BlockHeader)));
}

// Frees raw block memory only: no cell's content is released here, and the counters restart from
// zero.
void TSeVariantMemoryManager::Clear() noexcept {
  BlockHeader* b = FAll;
  while (b) {
    BlockHeader* next = b->NextAll;
    Release(b);
    b = next;
  }
  if (FSpare) Release(FSpare);
  FAll = FFree = FSpare = nullptr;
  FLive = 0;
  FBlocks = 0;
}

// FromAll and FromFree let a caller take a block off either list alone; a block may be on the all
// list without being on the free list.
void TSeVariantMemoryManager::Unlink(BlockHeader* B, bool FromAll, bool FromFree) noexcept {
  if (FromAll) {
    if (B->PrevAll) B->PrevAll->NextAll = B->NextAll;
    else FAll = B->NextAll;
    if (B->NextAll) B->NextAll->PrevAll = B->PrevAll;
    // Links are cleared so that a later membership test (PrevFree set, or being the head) is false
    // for a block that has left the list.
    B->NextAll = B->PrevAll = nullptr;
  }
  if (FromFree) {
    if (B->PrevFree) B->PrevFree->NextFree = B->NextFree;
    else FFree = B->NextFree;
    if (B->NextFree) B->NextFree->PrevFree = B->PrevFree;
    B->NextFree = B->PrevFree = nullptr;
  }
}

void TSeVariantMemoryManager::LinkAll(BlockHeader* B) noexcept {
  B->PrevAll = nullptr;
  B->NextAll = FAll;
  if (FAll) FAll->PrevAll = B;
  FAll = B;
  ++FBlocks;
}

void TSeVariantMemoryManager::AddBlock() {
  BlockHeader* b = FSpare;
  FSpare = nullptr;
  if (!b) {
    b = static_cast<BlockHeader*>(
        ::operator new(BlockHeader::BytesFor(kSlotsPerBlock), std::align_val_t(alignof(BlockHeader))));
    b->Owner = this;
    b->Capacity = kSlotsPerBlock;
    b->InUse = 0;
    // Slots are chained 49, 48, ..., 0 so that the highest index goes first.
    b->FirstFree = kSlotsPerBlock - 1;
    for (std::uint32_t i = 0; i < kSlotsPerBlock; ++i) {
      TSeValueRec* v = new (b->SlotAt(i)) TSeValueRec;
      // A free slot's RefCount holds the index of the next free slot: slot i holds i - 1, so slot
      // 0 holds -1, stored as 0xFFFFFFFF, which ends the chain.
      v->RefCount = static_cast<std::uint32_t>(static_cast<std::int32_t>(i) - 1);
    }
  }
  // The spare block was emptied: every slot is on its chain already.
  LinkAll(b);
  // The block also goes to the head of the free list, since all its slots are free.
  b->PrevFree = nullptr;
  b->NextFree = FFree;
  if (FFree) FFree->PrevFree = b;
  FFree = b;
}

void TSeVariantMemoryManager::AllocMany(std::uint32_t Count, TSeValueRec** Cells) {
  // Count 0 makes no block and writes nothing to Cells.
  if (Count == 0) return;
  const std::size_t bytes = BlockHeader::BytesFor(Count);
  auto* b = static_cast<BlockHeader*>(::operator new(bytes, std::align_val_t(alignof(BlockHeader))));
  AdviseIfLarge(b, bytes);
  b->Owner = this;
  b->Capacity = Count;
  b->InUse = Count;
  b->FirstFree = -1;  // full: not on the free list
  b->NextFree = b->PrevFree = nullptr;
  LinkAll(b);
  FLive += Count;
  for (std::uint32_t i = 0; i < Count; ++i) {
    TSeValueRec* v = new (b->SlotAt(i)) TSeValueRec;
    // Slot records the cell's index within its block.
    v->Slot = i;
    // The data starts zeroed, which InitContent expects of a cell it fills.
    std::memset(v->SetBytes, 0, sizeof v->SetBytes);
    Cells[i] = v;
  }
}

// Every cell reaches its manager through its block's header, so code that grows or retypes a cell
// allocates from the manager that owns it.
TSeVariantMemoryManager* TSeVariantMemoryManager::OwnerOf(const TSeValueRec* Value) noexcept {
  return BlockHeader::Of(Value)->Owner;
}

// Handles a block whose use count has just changed in one of two ways: it has become empty, or it
// held every slot and now has one free.
void TSeVariantMemoryManager::BlockChanged(BlockHeader* b) noexcept {
  if (b->InUse == 0) {
    // A block of one slot was full until now, so never on the free list.
    Unlink(b, true, b->PrevFree || FFree == b);
    --FBlocks;
    // One emptied block of 50 is kept aside, so that a script whose
    // temporaries come and go at a block boundary does not go to the heap
    // every time.
    if (!FSpare && b->Capacity == kSlotsPerBlock) FSpare = b;
    else Release(b);
  } else {
    // The block was full: it has a free slot again.
    b->PrevFree = nullptr;
    b->NextFree = FFree;
    if (FFree) FFree->PrevFree = b;
    FFree = b;
  }
}

// ---------------------------------------------------------------------------
// Life cycle

namespace {

void FreeItems(TSeValueRec** Items, std::uint32_t Count) noexcept {
  // Items are disposed from the last to the first, the reverse of the order the makers fill them
  // in; std::free matches the calloc and realloc that made the list.
  for (std::uint32_t i = Count; i-- > 0;) SeDisposeValue(Items[i]);
  std::free(Items);
}

TSeValueRec** AllocItems(std::uint32_t Count) {
  // calloc zeroes the list, so every slot starts as nullptr, and a list filled only in part can
  // still be handed to FreeItems. Both callers ask only for counts above 0.
  auto* p = static_cast<TSeValueRec**>(std::calloc(Count, sizeof(TSeValueRec*)));
  if (!p) throw std::bad_alloc();
  return p;
}

bool InitContent(TSeVariantMemoryManager& MM, TSeValueRec* V, TSeTypeRec* Type);

// Gives Items[From .. To - 1] new values of the types Types(i) gives, from
// the last to the first; many at once come from one block of the allocator.
// False when one could not be made: the slots not filled are then nullptr or
// hold a cell without a type, which FreeItems releases alike (as it does
// when this throws).
template <class TypeOf>
bool FillItems(TSeVariantMemoryManager& MM, TSeValueRec** Items, std::uint32_t From, std::uint32_t To,
               TypeOf Types) {
  // A run of at least a block's worth of cells comes from one exactly sized block instead of many
  // standard ones; the cells arrive without a type, and InitContent gives each its own. On either
  // path a null type from Types stops the fill.
  if (To - From >= TSeVariantMemoryManager::kSlotsPerBlock) {
    MM.AllocMany(To - From, Items + From);
    for (std::uint32_t i = To; i-- > From;) {
      TSeTypeRec* t = Types(i);
      if (!t || !InitContent(MM, Items[i], t)) return false;
    }
    return true;
  }
  for (std::uint32_t i = To; i-- > From;) {
    Items[i] = SeCreateValue(MM, Types(i));
    if (!Items[i]) return false;
  }
  return true;
}

// Makes Count items of the given types (Types(i) gives the type of item i),
// from the last to the first; nullptr and nothing left over when one fails.
template <class TypeOf>
TSeValueRec** MakeItems(TSeVariantMemoryManager& MM, std::uint32_t Count, TypeOf Types) {
  // The item list is released on failure, whether by false or by an exception, so the caller gets
  // either a full list or nothing.
  TSeValueRec** items = AllocItems(Count);
  bool ok;
  try {
    ok = FillItems(MM, items, 0, Count, Types);
  } catch (...) {
    FreeItems(items, Count);
    throw;
  }
  if (!ok) {
    FreeItems(items, Count);
    return nullptr;
  }
  return items;
}

// Initialises the content of a cell whose type is Type (the cell holds no
// content and its data is zero). False when an item could not be made; the
// cell then has no type.
bool InitContent(TSeVariantMemoryManager& MM, TSeValueRec* V, TSeTypeRec* Type) {
  // The type is set first; the failing branches below reset it to nullptr, so the cell never
  // claims content it lacks.
  V->Type = Type;
  if (!Type) return true;
  switch (Type->BaseType) {
    case btString:
    case btPChar:
      // The data is raw storage, so the string is built in place; ReleaseContent runs its
      // destructor by hand.
      new (&V->Str) std::string();
      return true;
    case btWideString:
      new (&V->WStr) std::u16string();
      return true;
    case btVariant:
      // The inner cell starts with no type, so a fresh variant holds nothing.
      V->Inner = MM.Alloc();
      return true;
    case btRecord:
    case btStaticArray: {
      std::uint32_t n = Type->BaseType == btRecord ? static_cast<std::uint32_t>(Type->Fields.size())
                                                   : Type->ElementCount;
      // An empty record or a zero-length static array needs no item list. A dynamic array takes
      // the default case and starts with no items.
      if (n == 0) return true;
      TSeValueRec** items;
      try {
        // Record item i gets field i's type, and every static array item gets the element type. A
        // null field or element type makes the whole cell fail.
        items = Type->BaseType == btRecord
                    ? MakeItems(MM, n, [Type](std::uint32_t i) { return Type->Fields[i]; })
                    : MakeItems(MM, n, [Type](std::uint32_t) { return Type->ElementType; });
      } catch (...) {
        V->Type = nullptr;
        throw;
      }
      if (!items) {
        V->Type = nullptr;
        return false;
      }
      V->Block.Items = items;
      V->Block.Count = n;
      return true;
    }
    default:
      return true;
  }
}

void ReleaseContent(TSeValueRec* V) noexcept {
  if (!V->Type) return;
  switch (V->Type->BaseType) {
    case btPointer:
      // A pointer gives up the reference to its target that SeSetPointer counted.
      if (V->Target) SeDisposeValue(V->Target);
      break;
    case btRecord:
    case btArray:
    case btStaticArray:
      if (V->Block.Items) FreeItems(V->Block.Items, V->Block.Count);
      break;
    case btString:
    case btPChar:
      V->Str.~basic_string();
      break;
    case btWideString:
      V->WStr.~basic_string();
      break;
    case btResourcePointer:
      // A resource's handler is called with kind 0 to let go of what the cell holds.
      if (V->Type->Handler) V->Type->Handler(0, V, nullptr);
      break;
    case btVariant:
      SeDisposeValue(V->Inner);
      break;
    default:
      break;
  }
  // Afterwards the cell is typeless with SetBytes cleared, the state InitContent expects, so the
  // cell can be given a new type.
  V->Type = nullptr;
  std::memset(V->SetBytes, 0, sizeof V->SetBytes);
}

}  // namespace

TSeValueRec* SeCreateValue(TSeVariantMemoryManager& MM, TSeTypeRec* Type) {
  if (!Type) return nullptr;
  TSeValueRec* v = MM.Alloc();
  bool ok;
  try {
    ok = InitContent(MM, v, Type);
  } catch (...) {
    // The cell goes back to its block when its content could not be built, whether by exception or
    // by false.
    TSeVariantMemoryManager::Free(v);
    throw;
  }
  if (!ok) {
    TSeVariantMemoryManager::Free(v);
    return nullptr;
  }
  return v;
}

void SeReleaseValueContent(TSeValueRec* Value) noexcept { ReleaseContent(Value); }

// The old content is released first, and the new content is built from the cell's own manager; on
// false the cell is left typeless.
bool SeChangeValueType(TSeValueRec* Value, TSeTypeRec* NewType) {
  ReleaseContent(Value);
  return InitContent(*TSeVariantMemoryManager::OwnerOf(Value), Value, NewType);
}

void SeDisposeValueList(TSeList& List) noexcept {
  for (int i = List.Count(); i-- > 0;) SeDisposeValue(static_cast<TSeValueRec*>(List.GetItem(i)));
  List.Clear();
}

void SeSetPointer(TSeValueRec* Pointer, TSeValueRec* Target) noexcept {
  // The new target is counted before the old one is disposed, so pointing a pointer at the target
  // it already has does not free that target in between.
  if (Target) ++Target->RefCount;
  TSeValueRec* old = Pointer->Target;
  Pointer->Target = Target;
  if (old) SeDisposeValue(old);
}

// ---------------------------------------------------------------------------
// Readers

namespace {
inline TSeValueRec* FollowPointer(TSeValueRec* V) noexcept {
  return (V && V->Type && V->Type->BaseType == btPointer) ? V->Target : V;
}
}  // namespace

// Ok is only ever set to false, so the caller starts it as true. A null or typeless value reads as
// 0 and leaves Ok as it was.
std::uint32_t SeGetUInt(TSeValueRec* Value, bool& Ok) noexcept {
  TSeValueRec* v = FollowPointer(Value);
  if (!v || !v->Type) return 0;
  switch (v->Type->BaseType) {
    case btU8: case btChar: return v->U8;
    // Signed cells are sign-extended: an S8 holding -1 reads as 0xFFFFFFFF.
    case btS8: return static_cast<std::uint32_t>(static_cast<std::int32_t>(v->S8));
    case btU16: case btWideChar: return v->U16;
    case btS16: return static_cast<std::uint32_t>(static_cast<std::int32_t>(v->S16));
    case btU32: case btS32: case btProcPtr: return v->U32;
    // Only the low 32 bits of an S64 are kept: 2^32 + 5 reads as 5.
    case btS64: return static_cast<std::uint32_t>(v->S64);
    case btString:
      // A string of exactly one character reads as that character's code, so 'A' reads as 65; any
      // other length fails.
      if (v->Str.size() == 1) return static_cast<unsigned char>(v->Str[0]);
      break;
    case btWideString:
      if (v->WStr.size() == 1) return v->WStr[0];
      break;
    case btVariant: return SeGetUInt(v->Inner, Ok);
    default: break;
  }
  Ok = false;
  return 0;
}

std::int32_t SeGetInt(TSeValueRec* Value, bool& Ok) noexcept {
  return static_cast<std::int32_t>(SeGetUInt(Value, Ok));
}

std::int64_t SeGetInt64(TSeValueRec* Value, bool& Ok) noexcept {
  TSeValueRec* v = FollowPointer(Value);
  if (!v || !v->Type) return 0;
  switch (v->Type->BaseType) {
    case btU8: case btChar: return v->U8;
    case btS8: return v->S8;
    case btU16: case btWideChar: return v->U16;
    case btS16: return v->S16;
    // U32 is zero-extended and S32 sign-extended, so 0xFFFFFFFF reads as 4294967295 from a U32 and
    // as -1 from an S32. Reals are not read here.
    case btU32: case btProcPtr: return v->U32;
    case btS32: return v->S32;
    case btS64: return v->S64;
    case btString:
      if (v->Str.size() == 1) return static_cast<unsigned char>(v->Str[0]);
      break;
    case btWideString:
      if (v->WStr.size() == 1) return v->WStr[0];
      break;
    case btVariant: return SeGetInt64(v->Inner, Ok);
    default: break;
  }
  Ok = false;
  return 0;
}

long double SeGetReal(TSeValueRec* Value, bool& Ok) noexcept {
  TSeValueRec* v = FollowPointer(Value);
  if (!v || !v->Type) return 0;
  switch (v->Type->BaseType) {
    case btU8: return v->U8;
    case btS8: return v->S8;
    case btU16: return v->U16;
    case btS16: return v->S16;
    case btU32: case btProcPtr: return v->U32;
    case btS32: return v->S32;
    case btS64: return static_cast<long double>(v->S64);
    case btSingle: return v->Single;
    case btDouble: return v->Double;
    case btExtended: return v->Ext;
    case btVariant: return SeGetReal(v->Inner, Ok);
    default: break;
  }
  Ok = false;
  return 0;
}

namespace {
// Maps a code page byte to its Unicode character with the Windows-1250 table.
char16_t WideOf(unsigned char C) { return static_cast<char16_t>(cp1250::toUnicode(C)); }
}  // namespace

std::string SeGetString(TSeValueRec* Value, bool& Ok) {
  TSeValueRec* v = FollowPointer(Value);
  if (!v || !v->Type) return {};
  switch (v->Type->BaseType) {
    case btString: case btPChar: return v->Str;
    case btChar: return std::string(1, static_cast<char>(v->U8));
    case btWideString: return Utf16ToCp1250(v->WStr);
    case btWideChar: {
      char16_t c = static_cast<char16_t>(v->U16);
      return Utf16ToCp1250(std::u16string_view(&c, 1));
    }
    case btVariant: return SeGetString(v->Inner, Ok);
    default: break;
  }
  Ok = false;
  return {};
}

std::u16string SeGetWideString(TSeValueRec* Value, bool& Ok) {
  TSeValueRec* v = FollowPointer(Value);
  if (!v || !v->Type) return {};
  switch (v->Type->BaseType) {
    case btString: case btPChar: return Cp1250ToUtf16(v->Str);
    case btChar: return std::u16string(1, WideOf(v->U8));
    case btWideString: return v->WStr;
    case btWideChar: return std::u16string(1, static_cast<char16_t>(v->U16));
    // A Variant holding a WideString keeps its 16-bit characters (reading it
    // as 8-bit text first would turn every character outside the code page
    // into "?").
    case btVariant: return SeGetWideString(v->Inner, Ok);
    default: break;
  }
  Ok = false;
  return {};
}

// ---------------------------------------------------------------------------
// Assignment

namespace {

// Declared ahead because AssignVariant and SeCopyArrayValue call it back.
bool AssignValue(TSeValueRec* Dest, TSeValueRec* Source);

// Item types of a destination with Count items; nullptr when the count does
// not fit (a record's fields, a static array's length).
bool ItemTypesFit(const TSeTypeRec* T, std::uint32_t Count) {
  // A dynamic array takes any count but needs an element type; a record needs exactly one item per
  // field, and a static array exactly its length. So three items fit a dynamic array but not a
  // record of two fields.
  switch (T->BaseType) {
    case btArray: return T->ElementType != nullptr;
    case btRecord: return Count == T->Fields.size();
    case btStaticArray: return Count == T->ElementCount && T->ElementType != nullptr;
    default: return false;
  }
}

TSeTypeRec* ItemType(const TSeTypeRec* T, std::uint32_t i) {
  return T->BaseType == btRecord ? T->Fields[i] : T->ElementType;
}

bool AssignResource(TSeValueRec* Dest, TSeValueRec* Source) {
  TSeValueRec* s = Source;
  if (s->Type && s->Type->BaseType == btVariant) s = s->Inner;
  if (!s->Type || s->Type->BaseType != btResourcePointer) return false;
  // A cell assigned to itself is left alone, which keeps the release below from dropping the very
  // resource about to be copied.
  if (s == Dest) return true;
  // The destination's old resource is let go with kind 0 before the source's handler copies into
  // it with kind 1, source then destination; a source without a handler leaves the destination
  // zeroed.
  if (Dest->Type->Handler) Dest->Type->Handler(0, Dest, nullptr);
  if (s->Type->Handler) return s->Type->Handler(1, s, Dest);
  Dest->Res[0] = Dest->Res[1] = 0;
  return true;
}

bool AssignVariant(TSeValueRec* Dest, TSeValueRec* Source) {
  TSeValueRec* s = Source;
  if (s->Type && s->Type->BaseType == btVariant) s = s->Inner;
  if (s == Dest->Inner) return true;
  // The source may live inside the destination's current content (an item
  // of the array the variant holds): keep it alive while that is released.
  ++s->RefCount;
  bool ok = true;
  try {
    // The inner cell is retyped only when the types differ, then filled, and a typeless source
    // leaves it typeless. A variant holding 5 assigned 'x' becomes a string holding 'x'.
    if (Dest->Inner->Type != s->Type) ok = SeChangeValueType(Dest->Inner, s->Type);
    if (ok && s->Type) ok = AssignValue(Dest->Inner, s);
  } catch (...) {
    SeDisposeValue(s);
    throw;
  }
  SeDisposeValue(s);
  return ok;
}

bool AssignValue(TSeValueRec* Dest, TSeValueRec* Source) {
  // False for a null or typeless destination or a null source; SeAssignValue turns any false into
  // a type mismatch.
  if (!Dest || !Dest->Type || !Source) return false;
  bool ok = true;
  switch (Dest->Type->BaseType) {
    case btU8: case btS8: case btChar: {
      std::uint32_t x = SeGetUInt(Source, ok);
      // Narrow destinations keep the low bits: 300 into a U8 stores 44.
      if (ok) Dest->U8 = static_cast<std::uint8_t>(x);
      return ok;
    }
    case btU16: case btS16: case btWideChar: {
      std::uint32_t x = SeGetUInt(Source, ok);
      if (ok) Dest->U16 = static_cast<std::uint16_t>(x);
      return ok;
    }
    case btU32: case btS32: case btProcPtr: {
      std::uint32_t x = SeGetUInt(Source, ok);
      if (ok) Dest->U32 = x;
      return ok;
    }
    case btSingle: {
      long double x = SeGetReal(Source, ok);
      if (ok) Dest->Single = static_cast<float>(x);
      return ok;
    }
    case btDouble: {
      long double x = SeGetReal(Source, ok);
      if (ok) Dest->Double = static_cast<double>(x);
      return ok;
    }
    case btExtended: {
      long double x = SeGetReal(Source, ok);
      if (ok) Dest->Ext = x;
      return ok;
    }
    case btString: case btPChar: {
      std::string x = SeGetString(Source, ok);
      // The text is read into a local and moved in only on success, so a failed read leaves the
      // old text.
      if (ok) Dest->Str = std::move(x);
      return ok;
    }
    case btWideString: {
      std::u16string x = SeGetWideString(Source, ok);
      if (ok) Dest->WStr = std::move(x);
      return ok;
    }
    case btS64: {
      std::int64_t x = SeGetInt64(Source, ok);
      if (ok) Dest->S64 = x;
      return ok;
    }
    case btRecord: case btArray: case btStaticArray:
      return SeCopyArrayValue(Dest, Source);
    case btResourcePointer:
      return AssignResource(Dest, Source);
    case btVariant:
      return AssignVariant(Dest, Source);
    case btSet: {
      TSeValueRec* s = FollowPointer(Source);
      // Sets need the very same type record. The s != Dest test avoids copying a buffer onto
      // itself, which memcpy does not allow.
      if (!s || s->Type != Dest->Type) return false;
      if (s != Dest) std::memcpy(Dest->SetBytes, s->SetBytes, Dest->Type->SetBytes);
      return true;
    }
    default:
      return false;  // Pointer, ReturnAddress
  }
}

}  // namespace

bool SeAssignValue(TSeExec* Exec, TSeValueRec* Dest, TSeValueRec* Source) {
  if (AssignValue(Dest, Source)) return true;
  if (Exec) Exec->RaiseError(ErTypeMismatch);
  return false;
}

bool SeCopyArrayValue(TSeValueRec* Dest, TSeValueRec* Source) {
  if (!Dest || !Dest->Type || !Source || !Source->Type) return false;
  TSeValueRec* s = Source;
  // A variant source must hold a dynamic array; a variant holding a record is refused.
  if (s->Type->BaseType == btVariant) {
    s = s->Inner;
    if (!s->Type || s->Type->BaseType != btArray) return false;
  }
  // A static array is accepted as a destination but not as a source.
  if (s->Type->BaseType != btArray && s->Type->BaseType != btRecord) return false;
  TSeTypeCode dc = Dest->Type->BaseType;
  if (dc != btArray && dc != btRecord && dc != btStaticArray) return false;
  if (s == Dest) return true;
  // A source with no item list counts as zero items, and copying zero items empties the
  // destination.
  const std::uint32_t n = s->Block.Items ? s->Block.Count : 0;
  if (!ItemTypesFit(Dest->Type, n)) return false;
  TSeValueRec** items = nullptr;
  if (n) {
    // The new items are made and filled before the old ones go, so that a
    // source that lives inside the destination survives, and a failed copy
    // leaves the destination as it was.
    TSeVariantMemoryManager& mm = *TSeVariantMemoryManager::OwnerOf(Dest);
    items = AllocItems(n);
    ++s->RefCount;
    bool ok = true;
    try {
      // Items are made from the last to the first, and each is filled by AssignValue, so values
      // convert to the destination's item types: integers copied into an array of Double become
      // reals.
      for (std::uint32_t i = n; ok && i-- > 0;) {
        TSeValueRec* item = SeCreateValue(mm, ItemType(Dest->Type, i));
        if (!item) {
          ok = false;
          break;
        }
        items[i] = item;
        ok = AssignValue(item, s->Block.Items[i]);
      }
    } catch (...) {
      FreeItems(items, n);
      SeDisposeValue(s);
      throw;
    }
    SeDisposeValue(s);
    if (!ok) {
      FreeItems(items, n);
      return false;
    }
  }
  // Only now, with the copy complete, are the old items released.
  if (Dest->Block.Items) FreeItems(Dest->Block.Items, Dest->Block.Count);
  Dest->Block.Items = items;
  Dest->Block.Count = n;
  return true;
}

// ---------------------------------------------------------------------------
// Lengths


namespace {
TSeValueRec* FollowPointerAndVariant(TSeValueRec* V) noexcept {
  V = FollowPointer(V);
  if (V && V->Type && V->Type->BaseType == btVariant) V = V->Inner;
  return V;
}
}  // namespace

std::uint32_t SeGetArrayLength(TSeValueRec* Value) noexcept {
  TSeValueRec* v = FollowPointerAndVariant(Value);
  if (!v || !v->Type) return 0;
  if (v->Type->BaseType != btArray && v->Type->BaseType != btStaticArray) return 0;
  return v->Block.Items ? v->Block.Count : 0;
}

bool SeSetArrayLength(TSeExec* Exec, TSeValueRec* Value, std::int32_t NewLength) {
  TSeValueRec* v = FollowPointerAndVariant(Value);
  if (!v || !v->Type || v->Type->BaseType != btArray) return false;
  std::uint32_t old = v->Block.Items ? v->Block.Count : 0;
  // Zero or a negative length empties the array.
  if (NewLength <= 0) {
    if (v->Block.Items) FreeItems(v->Block.Items, v->Block.Count);
    v->Block.Items = nullptr;
    v->Block.Count = 0;
    return true;
  }
  std::uint32_t n = static_cast<std::uint32_t>(NewLength);
  if (n == old) return true;
  if (n < old) {
    // Shrinking disposes the dropped tail from the end; when realloc fails, the larger list is
    // kept, with Count already at n.
    for (std::uint32_t i = old; i-- > n;) SeDisposeValue(v->Block.Items[i]);
    v->Block.Count = n;
    if (auto* p = static_cast<TSeValueRec**>(std::realloc(v->Block.Items, n * sizeof(TSeValueRec*))))
      v->Block.Items = p;
    return true;
  }
  TSeTypeRec* element = v->Type->ElementType;
  auto* p = static_cast<TSeValueRec**>(std::realloc(v->Block.Items, n * sizeof(TSeValueRec*)));
  // realloc leaves the old list in place when it fails, so the array is unchanged when this
  // throws.
  if (!p) throw std::bad_alloc();
  AdviseIfLarge(p, n * sizeof(TSeValueRec*));
  v->Block.Items = p;
  // The new slots start as nullptr so that a fill cut short leaves only disposable entries.
  for (std::uint32_t i = old; i < n; ++i) p[i] = nullptr;
  TSeVariantMemoryManager& mm = *TSeVariantMemoryManager::OwnerOf(v);
  bool ok = false;
  try {
    // Growing from 3 to 100 makes items 99 down to 3 of the element type; a dynamic array without
    // an element type cannot grow.
    ok = element && FillItems(mm, p, old, n, [element](std::uint32_t) { return element; });
  } catch (...) {
    for (std::uint32_t i = n; i-- > old;) SeDisposeValue(p[i]);  // the array keeps its old items
    throw;
  }
  // A failed fill empties the whole array, old items included.
  if (!ok) {
    FreeItems(p, n);  // nullptr slots are skipped
    v->Block.Items = nullptr;
    v->Block.Count = 0;
    return false;
  }
  v->Block.Count = n;
  return true;
}

bool SeGetArrayLengthProc(TSeExec*, TSeProcRec*, TSeList&, TSeList& Stack) {
  const int n = Stack.Count();
  if (n < 2) return false;
  // The array is just below the top of the stack and the result cell is on top; the length is
  // written as a 32-bit integer.
  auto* array = static_cast<TSeValueRec*>(Stack.GetItem(n - 2));
  auto* result = static_cast<TSeValueRec*>(Stack.GetItem(n - 1));
  SeSetParamInteger(result, static_cast<std::int32_t>(SeGetArrayLength(array)));
  return true;
}

bool SeSetArrayLengthProc(TSeExec* Exec, TSeProcRec*, TSeList&, TSeList& Stack) {
  const int n = Stack.Count();
  if (n < 2) return false;
  // The order here is the other way round: the length is below the top and the array is on top.
  auto* length = static_cast<TSeValueRec*>(Stack.GetItem(n - 2));
  auto* array = static_cast<TSeValueRec*>(Stack.GetItem(n - 1));
  return SeSetArrayLength(Exec, array, SeGetParamInteger(length));
}

bool SeSetStringLength(TSeValueRec* Value, std::int32_t NewLength) {
  TSeValueRec* v = FollowPointerAndVariant(Value);
  // Only String and PChar cells, reached through one pointer and one variant; a negative length
  // empties the string. "abc" set to 5 becomes abc followed by two zero bytes.
  if (!v || !v->Type || (v->Type->BaseType != btString && v->Type->BaseType != btPChar)) return false;
  // resize fills the characters added at the end with zero bytes.
  v->Str.resize(NewLength > 0 ? static_cast<std::size_t>(NewLength) : 0, '\0');
  return true;
}

// ---------------------------------------------------------------------------
// Argument helpers

namespace {
TSeValueRec* ParamAt(const TSeList& List, int Index) noexcept {
  // Each argument is followed through one pointer, and the helpers below follow once more.
  return FollowPointer(static_cast<TSeValueRec*>(List.GetItem(Index)));
}
}  // namespace

// Unlike SeGetUInt, this never reports failure: unreadable types, variants included, and strings
// whose length is not 1 give 0.
std::int32_t SeGetParamInteger(TSeValueRec* Value) noexcept {
  TSeValueRec* v = FollowPointer(Value);
  if (!v || !v->Type) return 0;
  switch (v->Type->BaseType) {
    case btU8: case btChar: return v->U8;
    case btS8: return v->S8;
    case btU16: case btWideChar: return v->U16;
    case btS16: return v->S16;
    // 32-bit cells are read as signed: a U32 holding 0xFFFFFFFF gives -1.
    case btU32: case btS32: case btProcPtr: return v->S32;
    case btS64: return static_cast<std::int32_t>(v->S64);
    case btString: return v->Str.size() == 1 ? static_cast<unsigned char>(v->Str[0]) : 0;
    case btWideString: return v->WStr.size() == 1 ? v->WStr[0] : 0;
    default: return 0;
  }
}

namespace {
void SetParamInteger(TSeValueRec* Value, std::int32_t X, bool Signed) {
  TSeValueRec* v = FollowPointer(Value);
  if (!v || !v->Type) return;
  switch (v->Type->BaseType) {
    case btU8: case btS8: case btChar: v->U8 = static_cast<std::uint8_t>(X); break;
    case btU16: case btS16: case btWideChar: v->U16 = static_cast<std::uint16_t>(X); break;
    case btU32: case btS32: case btProcPtr: v->S32 = X; break;
    // A string becomes one character, the low byte of X.
    case btString: v->Str.assign(1, static_cast<char>(X)); break;
    case btWideString: v->WStr.assign(1, static_cast<char16_t>(X)); break;
    case btS64:
      // Signed matters only for S64: X = -1 stores -1 when signed and 4294967295 when not.
      v->S64 = Signed ? static_cast<std::int64_t>(X) : static_cast<std::int64_t>(static_cast<std::uint32_t>(X));
      break;
    default: break;
  }
}
}  // namespace

void SeSetParamInteger(TSeValueRec* Value, std::int32_t X) { SetParamInteger(Value, X, false); }
void SeSetParamIntegerSigned(TSeValueRec* Value, std::int32_t X) { SetParamInteger(Value, X, true); }

long double SeGetParamReal(TSeValueRec* Value) noexcept {
  TSeValueRec* v = FollowPointer(Value);
  if (!v || !v->Type) return 0;
  // Only real cells are read; integers give 0.
  switch (v->Type->BaseType) {
    case btSingle: return v->Single;
    case btDouble: return v->Double;
    case btExtended: return v->Ext;
    default: return 0;
  }
}

void SeSetParamReal(TSeValueRec* Value, long double X) noexcept {
  TSeValueRec* v = FollowPointer(Value);
  if (!v || !v->Type) return;
  switch (v->Type->BaseType) {
    case btSingle: v->Single = static_cast<float>(X); break;
    case btDouble: v->Double = static_cast<double>(X); break;
    case btExtended: v->Ext = X; break;
    default: break;
  }
}

std::string SeGetParamString(TSeValueRec* Value) {
  TSeValueRec* v = FollowPointer(Value);
  if (!v || !v->Type) return {};
  // Only String, Char, WideString and WideChar are read; a PChar gives an empty string.
  switch (v->Type->BaseType) {
    case btString: return v->Str;
    case btChar: return std::string(1, static_cast<char>(v->U8));
    case btWideString: return Utf16ToCp1250(v->WStr);
    case btWideChar: {
      char16_t c = static_cast<char16_t>(v->U16);
      return Utf16ToCp1250(std::u16string_view(&c, 1));
    }
    default: return {};
  }
}

void SeSetParamString(TSeValueRec* Value, std::string_view X) {
  TSeValueRec* v = FollowPointer(Value);
  if (!v || !v->Type) return;
  // Only String and WideString cells take text; wide text is built from the code page.
  if (v->Type->BaseType == btString) v->Str.assign(X);
  else if (v->Type->BaseType == btWideString) v->WStr = Cp1250ToUtf16(X);
}

std::int32_t SeGetParamInteger(const TSeList& List, int Index) noexcept {
  return SeGetParamInteger(ParamAt(List, Index));
}
void SeSetParamInteger(const TSeList& List, int Index, std::int32_t X) {
  SeSetParamInteger(ParamAt(List, Index), X);
}
void SeSetParamIntegerSigned(const TSeList& List, int Index, std::int32_t X) {
  SeSetParamIntegerSigned(ParamAt(List, Index), X);
}
long double SeGetParamReal(const TSeList& List, int Index) noexcept { return SeGetParamReal(ParamAt(List, Index)); }
void SeSetParamReal(const TSeList& List, int Index, long double X) noexcept {
  SeSetParamReal(ParamAt(List, Index), X);
}
std::string SeGetParamString(const TSeList& List, int Index) { return SeGetParamString(ParamAt(List, Index)); }
std::string_view SeGetParamText(const TSeList& List, int Index, std::string& Scratch) {
  TSeValueRec* v = FollowPointer(ParamAt(List, Index));
  // A String cell is returned as a view of its own text, with no copy; anything else is converted
  // into Scratch. The view stays good only while the cell or Scratch is unchanged.
  if (v && v->Type && v->Type->BaseType == btString) return v->Str;
  Scratch = SeGetParamString(v);
  return Scratch;
}
void SeSetParamString(const TSeList& List, int Index, std::string_view X) {
  SeSetParamString(ParamAt(List, Index), X);
}

// ---------------------------------------------------------------------------
// Resources

bool SeClassResourceHandler(int Kind, TSeValueRec* Value1, TSeValueRec* Value2) {
  // Kind 0 releases: it only clears the two handle words of Value1.
  if (Kind == 0) {
    if (Value1) Value1->Res[0] = Value1->Res[1] = 0;
    return true;
  }
  // Kind 1 copies Value1's handle into Value2, and both must be class resources; only the first
  // word travels, and the second is cleared in the copy.
  if (Kind == 1) {
    if (!Value1 || !Value2 || !Value1->Type || !Value2->Type) return false;
    if (Value1->Type->Handler != SeClassResourceHandler || Value2->Type->Handler != SeClassResourceHandler)
      return false;
    Value2->Res[0] = Value1->Res[0];
    Value2->Res[1] = 0;
    return true;
  }
  return false;
}

}  // namespace ny
