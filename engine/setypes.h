// The value layer of the virtual machine: run-time type records, script value
// cells and their allocator, assignment and conversion, deep array copies,
// dynamic-array length, the calculate and compare rules, unary operations,
// the helpers with which native routines read and write their arguments, and
// the text form of values that the debugger shows.
//
// Errors are raised on the executor (TSeExec::RaiseErrorEx) with the codes of
// seexec.h; an operation then answers false. Nothing here throws for a script
// failure, and the floating-point unit never traps: float faults are read
// from the status flags after each operation.
//
// Values come from a per-executor TSeVariantMemoryManager (fixed-size slots,
// 50 to a block, free lists), so no scalar operation touches the heap. A value
// knows its allocator through its slot, so releasing needs no executor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "engine/seexec.h"
#include "engine/seutils.h"

namespace ny {

class TObject;

// ---------------------------------------------------------------------------
// Type codes: one byte, shared by the image, the executor and the compiler.
enum TSeTypeCode : std::uint8_t {
  btReturnAddress = 0,  // run time only: the return marker of a call frame
  btU8 = 1,             // also Boolean and small enumerations
  btS8 = 2,
  btU16 = 3,
  btS16 = 4,
  btU32 = 5,
  btS32 = 6,
  btSingle = 7,
  btDouble = 8,
  btExtended = 9,  // x87 80-bit
  btString = 10,   // 8-bit (Windows-1250) text
  btRecord = 11,
  btArray = 12,    // dynamic length
  btPointer = 13,
  btPChar = 14,
  btResourcePointer = 15,  // native objects (class values are handles)
  btVariant = 16,
  btS64 = 17,
  btChar = 18,
  btWideString = 19,
  btWideChar = 20,
  btProcPtr = 21,
  btStaticArray = 22,
  btSet = 23,
};
constexpr std::uint8_t kSeLastTypeCode = btSet;

static_assert(std::numeric_limits<long double>::digits == 64, "Extended must be the x87 80-bit format");

// The resource kind that every executor registers at creation; its values hold
// a TObject handle in their first word.
inline constexpr std::string_view kSeClassResourceKind = "Class";

// ---------------------------------------------------------------------------
// Run-time type record: one per type of the image, owned by the executor's
// type list (type number = index).
struct TSeTypeRec {
  TSeTypeCode BaseType = btU8;
  std::string ExportName;          // the type's name when the image exports it
  std::uint32_t ExportNameHash = 0;
  // Record: the field types in field order (never empty for a loaded type).
  std::vector<TSeTypeRec*> Fields;
  // Array: the element type's number in the image and that type record.
  // StaticArray: the element type record and the element count.
  std::uint32_t ElementTypeNo = 0;
  TSeTypeRec* ElementType = nullptr;
  std::uint32_t ElementCount = 0;
  // Set: the size in bits (1..256) and in bytes (bits / 8 rounded up).
  std::uint32_t SetBits = 0;
  std::uint32_t SetBytes = 0;
  // ResourcePointer: the handler of the resource kind named in the image.
  TSeResourceHandler Handler = nullptr;
};

// Makes a type record of a code without further fields (numbers, texts,
// Pointer, Variant ...). The helpers below make the structured ones; they are
// what the image loader and test code use.
TSeTypeRec* SeNewType(TSeTypeCode Code, std::string ExportName = {});
TSeTypeRec* SeNewRecordType(std::vector<TSeTypeRec*> Fields);
TSeTypeRec* SeNewArrayType(TSeTypeRec* Element, std::uint32_t ElementTypeNo = 0);
TSeTypeRec* SeNewStaticArrayType(TSeTypeRec* Element, std::uint32_t Count);
TSeTypeRec* SeNewSetType(std::uint32_t Bits);
TSeTypeRec* SeNewResourceType(TSeResourceHandler Handler);

// The one process-wide type record of return markers (code 0). Markers are
// recognised by the identity of this record.
TSeTypeRec* SeReturnAddressType() noexcept;

// ---------------------------------------------------------------------------
// One script value: 48 bytes, allocated by TSeVariantMemoryManager.
//
// The data union holds, by code:
//   integers, floats, Char (U8), WideChar (U16), ProcPtr (U32): the number;
//   S64: S64; String, PChar: Str; WideString: WStr;
//   Set: SetBytes (exactly the type's byte size is used, the rest is 0);
//   Record, Array, StaticArray: Items/Count (a dynamic array without
//     elements has Items == nullptr);
//   Pointer: Target (not owned: setting a pointer adds 1 to the target's
//     RefCount, releasing the pointer releases the target once);
//   Variant: Inner, always present; a Null variant's inner value has no type;
//   ResourcePointer: Res[0], Res[1], owned by the resource handler ("Class":
//     Res[0] is the object's handle, Res[1] stays 0);
//   ReturnAddress: Ret (calling procedure, code position, stack base).
struct TSeValueRec {
  TSeValueRec() noexcept {}
  ~TSeValueRec() {}
  TSeValueRec(const TSeValueRec&) = delete;
  TSeValueRec& operator=(const TSeValueRec&) = delete;

  TSeTypeRec* Type = nullptr;  // none only for the inner value of a Null variant
  std::uint32_t RefCount = 0;  // extra holders; releasing a shared value only counts down
  std::uint32_t Slot = 0;      // allocator bookkeeping: index in its block
  union {
    std::uint8_t U8;
    std::int8_t S8;
    std::uint16_t U16;
    std::int16_t S16;
    std::uint32_t U32;
    std::int32_t S32;
    std::int64_t S64;
    float Single;
    double Double;
    long double Ext;
    std::string Str;
    std::u16string WStr;
    std::uint8_t SetBytes[32];
    struct {
      TSeValueRec** Items;
      std::uint32_t Count;
    } Block;
    TSeValueRec* Target;
    TSeValueRec* Inner;
    std::uint32_t Res[2];
    struct {
      TSeProcRec* Proc;
      std::uint32_t CodePos;
      std::uint32_t StackBase;
      // The run loop's decoded record at CodePos when it made the marker
      // (nullptr: the position is looked up on return).
      const void* Resume;
      // The executor's call depth in the caller's frame.
      std::uint32_t Depth;
      // The executor's count of dropped decoded code when the marker was
      // made: Resume is still a record of the caller's code while it holds.
      std::uint32_t Epoch;
    } Ret;
  };
};
static_assert(sizeof(TSeValueRec) <= 48, "a value cell is at most 48 bytes");

// ---------------------------------------------------------------------------
// The value allocator: one per executor, not locked (an executor and its
// values belong to one thread). Slots come in blocks: blocks of 50 for cells
// made one at a time, and one block of exactly the size asked for when many
// cells are made at once (the items of a new array: one allocation instead of
// one slot each, the cells in index order). A freed slot is chained into its
// block's free list through the cell itself and is reused first, whatever
// the block; a block whose last slot is freed leaves the block lists at once
// (one emptied block of 50 is kept aside for the next new block, the others
// go back to the heap).
class TSeVariantMemoryManager {
 public:
  static constexpr std::uint32_t kSlotsPerBlock = 50;

  TSeVariantMemoryManager() = default;
  // Releases every block, whatever is still in use.
  ~TSeVariantMemoryManager();
  TSeVariantMemoryManager(const TSeVariantMemoryManager&) = delete;
  TSeVariantMemoryManager& operator=(const TSeVariantMemoryManager&) = delete;

  // A fresh cell: no type, RefCount 0, data zero. Throws std::bad_alloc when a
  // new block cannot be had.
  inline TSeValueRec* Alloc();
  // Count fresh cells (as Alloc makes them) from one new block, into
  // Cells[0 .. Count - 1] in address order. Throws std::bad_alloc.
  void AllocMany(std::uint32_t Count, TSeValueRec** Cells);
  // Returns a cell to its block (the content must have been released).
  static inline void Free(TSeValueRec* Value) noexcept;
  // The allocator a cell came from.
  static TSeVariantMemoryManager* OwnerOf(const TSeValueRec* Value) noexcept;

  // Releases every block, whatever is still in use.
  void Clear() noexcept;

  // Cells in use (every test checks that it returns to 0) and blocks with
  // cells in use.
  std::uint32_t LiveCount() const noexcept { return FLive; }
  std::uint32_t BlockCount() const noexcept { return FBlocks; }

 private:
  // A block of Capacity slots, which follow the header. Its free slots are
  // chained from FirstFree through the RefCount of each free cell (-1 ends
  // the chain).
  struct alignas(alignof(TSeValueRec)) BlockHeader {
    TSeVariantMemoryManager* Owner;
    BlockHeader* NextAll;
    BlockHeader* PrevAll;
    BlockHeader* NextFree;
    BlockHeader* PrevFree;
    std::uint32_t Capacity;
    std::uint32_t InUse;
    std::int32_t FirstFree;

    // The slots follow the header (whose size keeps them aligned).
    static std::size_t BytesFor(std::uint32_t Slots) noexcept {
      return sizeof(BlockHeader) + std::size_t(Slots) * sizeof(TSeValueRec);
    }
    TSeValueRec* SlotAt(std::uint32_t i) noexcept {
      return reinterpret_cast<TSeValueRec*>(reinterpret_cast<unsigned char*>(this) + sizeof(BlockHeader) +
                                            std::size_t(i) * sizeof(TSeValueRec));
    }
    static BlockHeader* Of(const TSeValueRec* v) noexcept {
      auto* first = reinterpret_cast<const unsigned char*>(v) - std::size_t(v->Slot) * sizeof(TSeValueRec);
      return reinterpret_cast<BlockHeader*>(const_cast<unsigned char*>(first) - sizeof(BlockHeader));
    }
  };
  // The rare paths of Alloc and Free, out of line: a new block; a block that
  // became empty or got its first free slot back.
  void AddBlock();
  void BlockChanged(BlockHeader* B) noexcept;
  void Unlink(BlockHeader* B, bool FromAll, bool FromFree) noexcept;
  void LinkAll(BlockHeader* B) noexcept;
  static void Release(BlockHeader* B) noexcept;
  BlockHeader* FAll = nullptr;
  BlockHeader* FFree = nullptr;
  BlockHeader* FSpare = nullptr;  // one emptied block of 50 kept for reuse
  std::uint32_t FLive = 0;
  std::uint32_t FBlocks = 0;
};

// Every script instruction allocates or frees a cell or two, so the common
// paths are inline.
inline TSeValueRec* TSeVariantMemoryManager::Alloc() {
  if (!FFree) AddBlock();
  BlockHeader* b = FFree;
  ++b->InUse;
  const auto index = static_cast<std::uint32_t>(b->FirstFree);
  TSeValueRec* v = b->SlotAt(index);
  b->FirstFree = static_cast<std::int32_t>(v->RefCount);
  if (b->FirstFree < 0) Unlink(b, false, true);
  ++FLive;
  v = new (v) TSeValueRec;
  v->Slot = index;
  std::memset(v->SetBytes, 0, sizeof v->SetBytes);
  return v;
}

inline void TSeVariantMemoryManager::Free(TSeValueRec* Value) noexcept {
  BlockHeader* b = BlockHeader::Of(Value);
  TSeVariantMemoryManager* mm = b->Owner;
  const std::uint32_t index = Value->Slot;
  // The cell's RefCount links the free chain.
  Value->RefCount = static_cast<std::uint32_t>(b->FirstFree);
  --mm->FLive;
  --b->InUse;
  b->FirstFree = static_cast<std::int32_t>(index);
  if (b->InUse == 0 || b->InUse == b->Capacity - 1) mm->BlockChanged(b);
}

// ---------------------------------------------------------------------------
// Life cycle

// A new value of Type: RefCount 0; Set zero-filled; Variant with a Null inner
// value; Record with one new value per field; StaticArray with its fixed
// number of elements; every other code zero. nullptr without a type.
TSeValueRec* SeCreateValue(TSeVariantMemoryManager& MM, TSeTypeRec* Type);
// Releases a value: with RefCount above 0 only counts down; otherwise
// releases its content (a Pointer's target once, items last to first, text,
// the resource through its handler, a Variant's inner value) and frees the
// cell. Harmless on nullptr.
inline void SeDisposeValue(TSeValueRec* Value) noexcept;
// Releases the content and gives the value the new type, initialised as by
// SeCreateValue (NewType may be nullptr: a Null inner value). False when an
// item could not be made (the value is then left without a type).
bool SeChangeValueType(TSeValueRec* Value, TSeTypeRec* NewType);
// Releases every value of List from the last to the first and empties it.
void SeDisposeValueList(TSeList& List) noexcept;
// Makes Pointer refer to Target (Target's RefCount + 1), releasing the old
// target once. Target may be nullptr.
void SeSetPointer(TSeValueRec* Pointer, TSeValueRec* Target) noexcept;

// ---------------------------------------------------------------------------
// Assignment, copies, lengths

// Destination := Source converted to the destination's type. A failure
// raises ErTypeMismatch on Exec and answers false.
bool SeAssignValue(TSeExec* Exec, TSeValueRec* Dest, TSeValueRec* Source);
// Deep copy of an Array or Record (or a Variant holding an Array) into a
// Record, Array or StaticArray. Each item is converted to the destination's
// element (or field) type; an item that cannot be converted, or a count that
// does not fit a Record or StaticArray destination, fails and leaves the
// destination without items. Raises nothing.
bool SeCopyArrayValue(TSeValueRec* Dest, TSeValueRec* Source);

// A Pointer's target (nullptr without one); any other value itself.
inline TSeValueRec* SeDerefPointer(TSeValueRec* Value) noexcept {
  return (Value && Value->Type && Value->Type->BaseType == btPointer) ? Value->Target : Value;
}
// Item count of an Array or StaticArray (through a Pointer and a Variant);
// 0 for anything else.
std::uint32_t SeGetArrayLength(TSeValueRec* Value) noexcept;
// Resizes an Array (through a Pointer and a Variant); new items get the
// element type. Anything else, or an item that cannot be made, fails.
bool SeSetArrayLength(TSeExec* Exec, TSeValueRec* Value, std::int32_t NewLength);
// The native handlers of the built-in routines GETARRAYLENGTH (the array is
// the entry below the top of the stack, the count goes into the top entry,
// the function result) and SETARRAYLENGTH (the new length is the entry below
// the top, the array is referenced by the top entry).
bool SeGetArrayLengthProc(TSeExec* Exec, TSeProcRec* Proc, TSeList& Globals, TSeList& Stack);
bool SeSetArrayLengthProc(TSeExec* Exec, TSeProcRec* Proc, TSeList& Globals, TSeList& Stack);
// Gives a String or PChar value (through a Pointer and a Variant) the length
// NewLength, keeping its first characters; characters added at the end are
// zero bytes. False for any other value.
bool SeSetStringLength(TSeValueRec* Value, std::int32_t NewLength);

// ---------------------------------------------------------------------------
// Readers: follow a Pointer (and a Variant to its inner value); Ok turns
// false when the value cannot be read as asked. nullptr gives 0 / empty with
// Ok untouched.
std::uint32_t SeGetUInt(TSeValueRec* Value, bool& Ok) noexcept;
std::int32_t SeGetInt(TSeValueRec* Value, bool& Ok) noexcept;
std::int64_t SeGetInt64(TSeValueRec* Value, bool& Ok) noexcept;
long double SeGetReal(TSeValueRec* Value, bool& Ok) noexcept;
std::string SeGetString(TSeValueRec* Value, bool& Ok);
std::u16string SeGetWideString(TSeValueRec* Value, bool& Ok);

// ---------------------------------------------------------------------------
// Argument helpers for native routines. The value is List[Index] (usually
// the stack), a Pointer entry followed; an index out of range or a value of
// another code does nothing or gives 0 / empty text. The overloads on a value
// serve callers that already hold it.
std::int32_t SeGetParamInteger(TSeValueRec* Value) noexcept;
void SeSetParamInteger(TSeValueRec* Value, std::int32_t X);
void SeSetParamIntegerSigned(TSeValueRec* Value, std::int32_t X);
long double SeGetParamReal(TSeValueRec* Value) noexcept;
void SeSetParamReal(TSeValueRec* Value, long double X) noexcept;
std::string SeGetParamString(TSeValueRec* Value);
void SeSetParamString(TSeValueRec* Value, std::string_view X);

std::int32_t SeGetParamInteger(const TSeList& List, int Index) noexcept;
void SeSetParamInteger(const TSeList& List, int Index, std::int32_t X);
void SeSetParamIntegerSigned(const TSeList& List, int Index, std::int32_t X);
long double SeGetParamReal(const TSeList& List, int Index) noexcept;
void SeSetParamReal(const TSeList& List, int Index, long double X) noexcept;
std::string SeGetParamString(const TSeList& List, int Index);
// The text SeGetParamString gives, read in place when the value is a String:
// a view of the value itself, valid until the value changes (so it must not
// be used after writing a result or a var parameter, which may be the same
// value); any other kind is converted into Scratch, which the view then
// shows.
std::string_view SeGetParamText(const TSeList& List, int Index, std::string& Scratch);
void SeSetParamString(const TSeList& List, int Index, std::string_view X);

// ---------------------------------------------------------------------------
// Calculation and comparison

enum TSeCalcOperator : std::uint8_t {
  coAdd = 0, coSub = 1, coMul = 2, coDiv = 3, coMod = 4, coShl = 5, coShr = 6, coAnd = 7, coOr = 8, coXor = 9,
};
enum TSeCompareOperator : std::uint8_t {
  cmGreaterEqual = 0, cmLessEqual = 1, cmGreater = 2, cmLess = 3, cmNotEqual = 4, cmEqual = 5, cmIn = 6,
};

// Dest := Dest (Operator) Source in place, in the destination's type.
// Integer results wrap at the destination's width; division by zero raises
// ErDivideByZero; the signed overflow of the lowest value divided by -1
// raises erException ("Integer overflow"); float faults read from the status
// flags raise ErDivideByZero (division by zero) or ErMathError (invalid
// operation, overflow). A combination that does not exist raises
// ErTypeMismatch; an unknown operator erInvalidOpcodeParameter.
bool SeCalculate(TSeExec* Exec, TSeValueRec* Dest, TSeValueRec* Source, std::uint8_t Operator);
// Result := Left (Operator) Right as 1 or 0. Result must be U8, S8, U16, S16,
// U32 or S32. Operands without a type are the inner values of Null variants.
bool SeCompareValues(TSeExec* Exec, TSeValueRec* Left, TSeValueRec* Right, std::uint8_t Operator,
                     TSeValueRec* Result);

// Unary operations in place; a code they do not handle raises ErTypeMismatch.
bool SeNotValue(TSeExec* Exec, TSeValueRec* Value);
bool SeNegateValue(TSeExec* Exec, TSeValueRec* Value);
bool SeBitNotValue(TSeExec* Exec, TSeValueRec* Value);

// ---------------------------------------------------------------------------
// Resources

// Handler of the "Class" resource kind: kind 0 forgets the object (it is not
// freed); kind 1 copies the handle when both values use this handler.
bool SeClassResourceHandler(int Kind, TSeValueRec* Value1, TSeValueRec* Value2);
// The type record of a class value: a ResourcePointer of the "Class" kind.
inline bool SeIsClassType(const TSeTypeRec* T) noexcept {
  return T && T->BaseType == btResourcePointer && T->Handler == SeClassResourceHandler;
}

// ---------------------------------------------------------------------------
// Debugger texts

// The text the debugger shows for a value: numbers in decimal ("Proc: " +
// number for ProcPtr), floats as " 1.50000000000000E+0000", texts quoted
// ('it''s'#13), records and arrays as "[1, 'x']", "Nil" for a Pointer without
// target, class values through SeClassValueText, "Null" for a Null variant,
// "[Invalid]" for anything else.
std::string SeValueToText(TSeValueRec* Value, std::string_view PropertyPath = {});
// "Invalid Type" when not a ResourcePointer, "Interface" when its handler is
// not the "Class" one, "nil" without a (live) object, else
// SeObjectPropertyText.
std::string SeClassValueText(TSeValueRec* Value, std::string_view PropertyPath = {});
// The class name (empty path) or the text of a published property reached
// through a dotted path.
std::string SeObjectPropertyText(TObject* Object, std::string_view PropertyPath);
// A text between single quotes with doubled quotes and "#" codes for
// characters below 32; "''" for the empty text.
std::string SeQuoteText(std::string_view Text);
// Scientific notation in a 23-character field: " 1.50000000000000E+0000".
std::string SeFloatToText(long double X);

// Other helpers of the built-in routines.
std::string SeTrimBlanks(std::string_view Text);           // blanks only, both ends
std::string SeFloatToFixed12(long double X);               // fixed, 12 decimals, "."
std::string SePadLeft(std::string_view Text, int Length);  // blanks on the left
std::string SePadLeftZero(std::string_view Text, int Length);
std::string SePadRight(std::string_view Text, int Length);
inline int SeMin(int A, int B) { return A < B ? A : B; }

// Releases what a value owns (not the cell); for SeDisposeValue.
void SeReleaseValueContent(TSeValueRec* Value) noexcept;

// A type whose values own nothing besides their cell: the numbers and the
// return marker (code 0).
inline bool SeIsPlainType(const TSeTypeRec* T) noexcept {
  const std::uint8_t c = T->BaseType;
  return c <= btExtended || c == btS64 || c == btChar || c == btWideChar || c == btProcPtr;
}

inline void SeDisposeValue(TSeValueRec* Value) noexcept {
  if (!Value) return;
  if (Value->RefCount > 0) {
    --Value->RefCount;
    return;
  }
  // Numbers own nothing: the cell goes back at once.
  if (Value->Type && !SeIsPlainType(Value->Type)) SeReleaseValueContent(Value);
  TSeVariantMemoryManager::Free(Value);
}

}  // namespace ny
