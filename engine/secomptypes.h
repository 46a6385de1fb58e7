// The symbol model of the script compiler: compile-time types, declaration
// strings, constant values, registered routines, procedures, variables and
// the block record. Everything here lives only while one Compile runs.
//
// Inside the compiler a type is always referred to by its object. A type gets
// its type number (its position in the image's type table) at its first use,
// through TSePascalCompiler::GetTypeNo; its declared-type index (its position
// in the declared-type pool) exists only for the host's registration API.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/setypes.h"
#include "engine/seutils.h"
#include "platform/core/Exceptions.h"

namespace ny {

// The four little-endian bytes of V at To.
inline void SeStoreLong(char* To, std::uint32_t V) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(To, &V, 4);
  } else {
    for (int i = 0; i < 4; ++i) To[i] = static_cast<char>((V >> (8 * i)) & 0xFF);
  }
}

// Appends V as four little-endian bytes in one step.
inline void SeAppendLong(std::string& D, std::uint32_t V) {
  char b[4];
  SeStoreLong(b, V);
  D.append(b, 4);
}

// The code of a procedure while it is compiled: a byte buffer whose appends
// are all inline (a std::string calls out of line, and then memcpy, for
// every four-byte operand).
class TSeCodeBuffer {
 public:
  TSeCodeBuffer() = default;
  TSeCodeBuffer(const TSeCodeBuffer&) = delete;
  TSeCodeBuffer& operator=(const TSeCodeBuffer&) = delete;

  std::size_t size() const noexcept { return FSize; }
  bool empty() const noexcept { return FSize == 0; }
  std::string_view View() const noexcept { return FSize ? std::string_view(FData.get(), FSize) : std::string_view(); }
  operator std::string_view() const noexcept { return View(); }
  // Index below size().
  char& operator[](std::size_t I) noexcept { return FData[I]; }
  char operator[](std::size_t I) const noexcept { return FData[I]; }

  void push_back(char C) {
    if (FSize == FCapacity) Grow(1);
    FData[FSize++] = C;
  }
  void append(const char* P, std::size_t N) {
    if (FCapacity - FSize < N) Grow(N);
    if (N) std::memcpy(FData.get() + FSize, P, N);
    FSize += N;
  }
  void append(std::string_view S) { append(S.data(), S.size()); }
  void AppendLong(std::uint32_t V) {
    if (FCapacity - FSize < 4) Grow(4);
    SeStoreLong(FData.get() + FSize, V);
    FSize += 4;
  }
  // A byte and a 32-bit value after it, with one room check.
  void AppendByteLong(char B, std::uint32_t V) {
    if (FCapacity - FSize < 5) Grow(5);
    FData[FSize] = B;
    SeStoreLong(FData.get() + FSize + 1, V);
    FSize += 5;
  }
  void clear() noexcept { FSize = 0; }

 private:
  // Room for at least Extra more bytes.
  void Grow(std::size_t Extra);
  std::unique_ptr<char[]> FData;
  std::size_t FSize = 0;
  std::size_t FCapacity = 0;
};

// Raised by the compiler's registration API (and only there).
NY_DECLARE_EXCEPTION(ESeCompilerException, Exception);

// Type codes as the compiler sees them: the run-time codes of the image
// (TSeTypeCode) plus three that exist only at compile time.
struct SeCode {
  static constexpr std::uint8_t U8 = btU8, S8 = btS8, U16 = btU16, S16 = btS16, U32 = btU32,
      S32 = btS32, Single = btSingle, Double = btDouble, Extended = btExtended,
      String = btString, Record = btRecord, Array = btArray, Pointer = btPointer,
      PChar = btPChar, ResourcePointer = btResourcePointer, Variant = btVariant,
      S64 = btS64, Char = btChar, WideString = btWideString, WideChar = btWideChar,
      ProcPtr = btProcPtr, StaticArray = btStaticArray, Set = btSet;
  // compile time only
  static constexpr std::uint8_t Class = 128;    // written as a ResourcePointer
  static constexpr std::uint8_t Enum = 129;     // written as U8, U16 or U32
  static constexpr std::uint8_t TypeLink = 255; // an alias, never written
};

// Memory for the small objects the compiler makes and frees by the thousand
// (value nodes, constant values, procedure variables): freed blocks are kept
// on per-thread lists by size for the next ones (blocks of a multiple of 16
// bytes up to kSePoolMaxSize, at most kSePoolMaxFree per list). Address
// sanitizer builds use the heap directly.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSePoolBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSePoolBlocks = false;
#else
inline constexpr bool kSePoolBlocks = true;
#endif
#else
inline constexpr bool kSePoolBlocks = true;
#endif
// The compiler's per-thread data is reached straight through the thread
// pointer: the engine is linked into executables only, whose thread-local
// blocks are laid out at start-up (position-independent code would
// otherwise ask the dynamic linker at every access).
#define SE_TLS_FAST __attribute__((tls_model("initial-exec")))
inline constexpr std::size_t kSePoolMaxSize = 256;
inline constexpr std::uint32_t kSePoolMaxFree = 4096;

// The lists of a thread. They are trivially destructible, so they stay
// usable while other thread-exit destructors run; once blocks are kept
// (Registered), a thread-exit releaser frees them and sets Closed, after
// which frees go straight to the heap.
struct TSePoolLists {
  struct TLink {
    TLink* Next;
  };
  TLink* Head[kSePoolMaxSize / 16 + 1];
  std::uint32_t Count[kSePoolMaxSize / 16 + 1];
  bool Registered;
  bool Closed;
};
extern thread_local constinit SE_TLS_FAST TSePoolLists tSePoolLists;

void* SePoolAllocSlow(std::size_t Size);
void SePoolFreeSlow(void* P, std::size_t Size) noexcept;

// The list of blocks of Size bytes, 0 when such blocks are not pooled.
constexpr std::size_t SePoolList(std::size_t Size) {
  return Size % 16 == 0 && Size <= kSePoolMaxSize ? Size / 16 : 0;
}

inline void* SePoolAlloc(std::size_t Size) {
  if constexpr (kSePoolBlocks) {
    if (const std::size_t k = SePoolList(Size)) {
      TSePoolLists& f = tSePoolLists;
      if (TSePoolLists::TLink* l = f.Head[k]) {
        f.Head[k] = l->Next;
        --f.Count[k];
        return l;
      }
    }
  }
  return SePoolAllocSlow(Size);
}

inline void SePoolFree(void* P, std::size_t Size) noexcept {
  if constexpr (kSePoolBlocks) {
    if (const std::size_t k = SePoolList(Size); k && P) {
      TSePoolLists& f = tSePoolLists;
      if (f.Registered && !f.Closed && f.Count[k] < kSePoolMaxFree) {
        auto* l = static_cast<TSePoolLists::TLink*>(P);
        l->Next = f.Head[k];
        f.Head[k] = l;
        ++f.Count[k];
        return;
      }
    }
  }
  SePoolFreeSlow(P, Size);
}

// Type classes of a code.
inline bool SeIsIntegerCode(std::uint8_t c) { return (c >= 1 && c <= 6) || c == SeCode::S64; }
inline bool SeIsRealCode(std::uint8_t c) { return c >= 7 && c <= 9; }
inline bool SeIsUnsignedCode(std::uint8_t c) { return c == 1 || c == 3 || c == 5; }

class TSeExternalClass;
class TSePascalCompiler;
class TSeValue;

// ---------------------------------------------------------------------------
// Types

class TSeType {
 public:
  explicit TSeType(std::uint8_t Code) : BaseType(Code) {}
  virtual ~TSeType() = default;
  TSeType(const TSeType&) = delete;
  TSeType& operator=(const TSeType&) = delete;

  // Stores the upper-case name and its hash (DeclaredName keeps the case).
  void SetName(std::string_view AName);
  void Use() { Used = true; }
  // True only for the plain class (numbers, strings, Char, Variant ...).
  virtual bool IsPlain() const { return true; }

  // The fields every type check reads come first, together.
  std::uint8_t BaseType;
  bool Used = false;
  bool ExportName = false;
  // Position in the used-type list; -1 until the type's first use.
  int TypeNo = -1;
  std::uint32_t NameHash = 0;
  std::string Name;
  std::int32_t DeclarePosition = -1;
  std::int32_t DeclareRow = 0;
  std::int32_t DeclareCol = 0;
  std::string DeclaredName;

  // Position in the declared-type pool (host API only).
  int DeclaredIndex = -1;
};

struct TSeRecordFieldTypeDef {
  void SetFieldName(std::string_view AName);
  std::uint32_t FieldNameHash = 0;
  std::string FieldName;
  TSeType* FieldType = nullptr;
};

class TSeRecordType : public TSeType {
 public:
  TSeRecordType() : TSeType(SeCode::Record) {}
  bool IsPlain() const override { return false; }
  TSeRecordFieldTypeDef& AddField() { return Fields.emplace_back(); }
  TSeRecordFieldTypeDef& GetField(int i) { return Fields[static_cast<std::size_t>(i)]; }
  int FieldCount() const { return static_cast<int>(Fields.size()); }
  std::vector<TSeRecordFieldTypeDef> Fields;
};

class TSeClassType : public TSeType {
 public:
  TSeClassType();
  ~TSeClassType() override;
  bool IsPlain() const override { return false; }
  std::unique_ptr<TSeExternalClass> ClassInterface;
};

// One parameter of a declaration: mode '@' (value or const) or '!' (var),
// the upper-case name, and the type (nullptr: untyped, written "-1").
struct TSeDeclParam {
  char Mode = '@';
  std::string Name;
  TSeType* Type = nullptr;
};

// The signature of a routine, procedure, procedural type or class member.
// Its text form (the internal declaration string) is the result type or "-1",
// then per parameter the mode character joined to the name and the type,
// separated by single blanks. Until Numbered is set (ConvertDeclToTypeNos),
// the type words are declared-type indices; afterwards type numbers.
struct TSeDecl {
  TSeType* Result = nullptr;  // nullptr: a procedure ("-1")
  std::vector<TSeDeclParam> Params;
  bool Numbered = false;

  std::string Text() const;
  // Parameter names dropped: result word, then " " + mode + type number.
  std::string ExportText() const;
  // Type names instead of numbers ("0" for a procedure), names dropped.
  std::string ReadableText() const;
  bool HasResult() const { return Result != nullptr; }
};

class TSeProceduralType : public TSeType {
 public:
  TSeProceduralType() : TSeType(SeCode::ProcPtr) {}
  bool IsPlain() const override { return false; }
  TSeDecl ProcDecl;
};

class TSeArrayType : public TSeType {
 public:
  TSeArrayType() : TSeType(SeCode::Array) {}
  bool IsPlain() const override { return false; }
  TSeType* ElementType = nullptr;

 protected:
  explicit TSeArrayType(std::uint8_t Code) : TSeType(Code) {}
};

class TSeStaticArrayType : public TSeArrayType {
 public:
  TSeStaticArrayType() : TSeArrayType(SeCode::StaticArray) {}
  std::int64_t StartOffset = 0;
  std::uint32_t Length = 0;
};

class TSeSetType : public TSeType {
 public:
  TSeSetType() : TSeType(SeCode::Set) {}
  bool IsPlain() const override { return false; }
  // 256 for Byte and Char, HighValue + 1 for an enumeration, else 0.
  int BitSize() const;
  int ByteSize() const { return (BitSize() + 7) / 8; }
  TSeType* SetElementType = nullptr;
};

class TSeTypeLink : public TSeType {
 public:
  TSeTypeLink() : TSeType(SeCode::TypeLink) {}
  bool IsPlain() const override { return false; }
  TSeType* LinkTarget = nullptr;
};

class TSeEnumType : public TSeType {
 public:
  TSeEnumType() : TSeType(SeCode::Enum) {}
  bool IsPlain() const override { return false; }
  std::int32_t HighValue = -1;
};

class TSeResourcePtrType : public TSeType {
 public:
  TSeResourcePtrType() : TSeType(SeCode::ResourcePointer) {}
  bool IsPlain() const override { return false; }
  std::string ResourceName;
};

// The type a link names (one step), or the type itself.
inline TSeType* SeResolveLink(TSeType* T) {
  if (T && T->BaseType == SeCode::TypeLink) return static_cast<TSeTypeLink*>(T)->LinkTarget;
  return T;
}

// ---------------------------------------------------------------------------
// Constant values

// A compile-time value. Type is the value's type object; BaseType its code.
// The payload by code: 1, 2, 18 one byte; 3, 4, 20 two bytes; 5, 6, 7, 129
// four bytes; 8 and 17 eight bytes; 9 ten bytes (long double); 10 the 8-bit
// text in Str; 23 the set's bytes in Str; 19 the wide text in WStr.
struct TSeConstValue {
  TSeConstValue() : Raw{0, 0} {}
  static void* operator new(std::size_t Size) { return SePoolAlloc(Size); }
  static void operator delete(void* P, std::size_t Size) noexcept { SePoolFree(P, Size); }
  TSeType* Type = nullptr;
  std::uint8_t BaseType = 0;
  union {
    std::uint8_t U8;
    std::int8_t S8;
    std::uint16_t U16;
    std::int16_t S16;
    std::uint32_t U32;
    std::int32_t S32;
    float Single;
    double Double;
    long double Extended;
    std::int64_t S64;
    std::uint64_t Raw[2];
  };
  std::string Str;
  std::u16string WStr;
};
static_assert(sizeof(long double) >= 10, "Extended needs the 80-bit x87 format");

// Clears the value and sets its type and code; a set gets the set type's
// byte size of zero bytes.
void InitConstValue(TSeConstValue& Value, TSeType* Type, std::uint8_t Code);
// A fresh value of that type and code.
std::unique_ptr<TSeConstValue> NewConstValue(TSeType* Type, std::uint8_t Code);
// Copies the code and the payload (not the type).
void CopyConstValue(const TSeConstValue& Source, TSeConstValue& Target);
// A full copy (type, code and payload).
std::unique_ptr<TSeConstValue> CloneConstValue(const TSeConstValue& Source);

// Namings of types and constants so far (their SetName, the only way their
// name hashes change), process-wide: a compiler that indexes the names of
// its types and constants indexes them again when this moves.
std::uint64_t SeTypeConstNamings() noexcept;

class TSeConstant {
 public:
  void SetName(std::string_view AName);
  std::uint32_t NameHash = 0;
  std::string Name;
  std::unique_ptr<TSeConstValue> Value;
};

// ---------------------------------------------------------------------------
// Registered routines and procedures

// The renamings of registered routines and script procedures (their
// SetName) are logged, so a compiler that indexes their names learns of the
// new names. Given the number of renamings a caller has seen (0 at first),
// SeProcRenamedSince calls Take with the name hash of each renaming since
// and moves Seen on, or answers false when the log no longer holds them all
// (the caller then indexes everything again).
bool SeProcRenamedSince(std::uint64_t& Seen, void (*Take)(void* Context, std::uint32_t Hash), void* Context);

class TSeRegProc {
 public:
  void SetName(std::string_view AName);
  std::uint32_t NameHash = 0;
  std::string Name;
  TSeDecl Decl;
  bool NameInImage = false;
  // Bytes after the name in the image: empty for an import by name; for a
  // native routine the result byte and one byte per parameter; for class
  // members the "class:" import string.
  std::string ImportData;
};

class TSeProcedure {
 public:
  virtual ~TSeProcedure() = default;
  // Which of the two kinds below this is (the compiler asks often; a field
  // answers faster than a dynamic cast).
  bool IsInternal() const { return FInternal; }

 protected:
  explicit TSeProcedure(bool AInternal) : FInternal(AInternal) {}

 private:
  bool FInternal;
};

class TSeExternalProcedure : public TSeProcedure {
 public:
  TSeExternalProcedure() : TSeProcedure(false) {}
  TSeRegProc* RegProc = nullptr;
};

class TSeProcVar {
 public:
  static void* operator new(std::size_t Size) { return SePoolAlloc(Size); }
  static void operator delete(void* P, std::size_t Size) noexcept { SePoolFree(P, Size); }
  void SetName(std::string_view AName);
  void Use() { Used = true; }
  int VarTypeNo() const { return VarType ? SeResolveLink(VarType)->TypeNo : -1; }
  std::uint32_t NameHash = 0;
  std::string Name;
  TSeType* VarType = nullptr;  // a used type
  bool Used = false;
  std::int32_t DeclarePosition = 0;
  std::int32_t DeclareRow = 0;
  std::int32_t DeclareCol = 0;
};

struct TSeLabel {
  std::uint32_t Position = 0xFFFFFFFFu;  // code position; not placed yet
  std::uint32_t NameHash = 0;
  std::string Name;
};

struct TSeGoto {
  std::uint32_t Position = 0;  // just after the jump's 32-bit operand
  std::uint32_t LabelIndex = 0;
};

class TSeInternalProcedure : public TSeProcedure {
 public:
  TSeInternalProcedure() : TSeProcedure(true) {}
  void SetName(std::string_view AName);
  void UseResult() { ResultUsed = true; }

  bool Forwarded = false;
  TSeCodeBuffer Data;  // compiled code
  std::uint32_t NameHash = 0;
  std::string Name;
  TSeDecl Decl;
  std::vector<std::unique_ptr<TSeProcVar>> ProcVars;
  std::uint32_t OutputDeclPosition = 0;
  bool ResultUsed = false;
  std::uint8_t ExportMode = 0;  // 0 no, 1 name, 2 name and declaration
  std::vector<TSeLabel> Labels;
  std::vector<TSeGoto> Gotos;
  std::int32_t DeclareRow = 0;
  std::int32_t DeclarePosition = 0;
  std::int32_t DeclareCol = 0;
  std::string DeclaredName;
};

class TSeVar {
 public:
  void SetName(std::string_view AName);
  void Use() { Used = true; }
  int VarTypeNo() const { return VarType ? SeResolveLink(VarType)->TypeNo : -1; }
  std::uint32_t NameHash = 0;
  std::string Name;
  TSeType* VarType = nullptr;  // a used type
  bool Used = false;
  std::string ExportName;
  std::int32_t DeclareRow = 0;
  std::int32_t DeclarePosition = 0;
  std::int32_t DeclareCol = 0;
};

// The block being compiled: one per procedure body and per nested block.
class TSeBlockInfo {
 public:
  TSeBlockInfo(TSeBlockInfo* AOwner, std::uint8_t ASubType)
      : Owner(AOwner), SubType(ASubType) {
    if (Owner) {
      ProcNo = Owner->ProcNo;
      Proc = Owner->Proc;
      WithAbove = Owner->WithAbove || !Owner->WithValues.empty();
    }
  }
  TSeBlockInfo* Owner = nullptr;
  int ProcNo = -1;
  TSeInternalProcedure* Proc = nullptr;
  // 0 main block, 1 procedure body, 2 nested begin..end, 3 single statement,
  // 4 single statement before else, 5 repeat body, 6 try body, 7 except or
  // finally part.
  std::uint8_t SubType = 0;
  // The with values of this block (owned by the with statement that made
  // the block); names are looked up in them last first.
  std::vector<TSeValue*> WithValues;
  // Some enclosing block had with values when this one was made (they stay
  // while it lives: a with statement fills its values before its body's
  // blocks are made and empties them after they are gone).
  bool WithAbove = false;
};

// The procedure as its kind, nullptr when it is the other kind (or none).
inline TSeInternalProcedure* SeAsInternal(TSeProcedure* P) {
  return P && P->IsInternal() ? static_cast<TSeInternalProcedure*>(P) : nullptr;
}
inline TSeExternalProcedure* SeAsExternal(TSeProcedure* P) {
  return P && !P->IsInternal() ? static_cast<TSeExternalProcedure*>(P) : nullptr;
}

}  // namespace ny
