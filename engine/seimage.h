// The compiled image ("NYSC") and its debug information: format constants,
// the instruction opcodes, the image loader and the debug-information
// reader.
//
// Image layout (little-endian; texts are a length and their bytes):
//   header (28 bytes): magic "NYSC", build (12..20 accepted), type count,
//     procedure count, variable count, main procedure number (0xFFFFFFFF:
//     none), import table size (not read);
//   type records: u8 code (+128 when an export name follows) and the fields
//     of the code (Record: u32 count + u32 field type numbers; Array: u32
//     element type; StaticArray: u32 element type + u32 count; Set: u32 bits;
//     ResourcePointer: u32 length + kind name), then the export name;
//   procedure records: u8 flags (bit 0 external, bit 1 exported / has an
//     import string); external: u8 length + native name, [u32 length +
//     import string]; internal: u32 code offset, u32 code length, [u32 length
//     + export name, u32 length + export declaration];
//   variable records: u32 type number, u8 flags, [u32 length + export name];
//   the code blocks.
//
// Debug information: records starting with a kind byte: 0 procedure names,
// 1 global variable names (name lists: each name followed by byte 1, the
// list ended by byte 0), 2 parameter names and 3 local names of a procedure
// (u32 procedure number + name list), 4 one statement (u32 procedure, u32
// code position, u32 source position, u32 row, u32 column).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/seexec.h"
#include "engine/setypes.h"
#include "engine/seutils.h"

namespace ny {

// ---------------------------------------------------------------------------
// Format constants

constexpr std::uint32_t kSeImageMagic = 0x4353594E;  // "NYSC"
constexpr std::uint32_t kSeImageBuild = 20;          // what the compiler writes
constexpr std::uint32_t kSeImageMinBuild = 12;       // oldest build the loader reads
constexpr std::uint32_t kSeImageHeaderSize = 28;
constexpr std::uint32_t kSeNoProc = 0xFFFFFFFFu;     // "no main procedure"
constexpr std::uint8_t kSeExportedTypeFlag = 0x80;   // type code + 128: an export name follows
constexpr std::uint8_t kSeProcExternal = 0x01;       // procedure flags
constexpr std::uint8_t kSeProcExported = 0x02;       // exported / has an import string
constexpr std::uint8_t kSeVarExported = 0x01;        // variable flags
constexpr std::uint32_t kSeMaxExportNameLength = 0x40000000;
constexpr std::uint32_t kSeMaxStaticArrayCount = 0x1FFFFFFF;
// Value cells the global variables of one image may take together: two
// million cells (some 100 MB), far beyond what a script declares, so that a
// few bytes of an image cannot take seconds and gigabytes to load.
constexpr std::uint64_t kSeMaxGlobalCells = 1u << 21;
constexpr std::uint32_t kSeMaxSetBits = 256;
constexpr std::uint32_t kSeMaxResourceKindLength = 255;

// Variable numbers of operands: below kSeFirstStackVar a global; from there
// the stack entry StackBase + number - kSeLocalBias (32-bit arithmetic), so
// kSeLocalBias + 1 + i is local i and kSeLocalBias - 1 - i is parameter i
// (0 = the result of a function).
constexpr std::uint32_t kSeFirstStackVar = 0x40000000u;
constexpr std::uint32_t kSeLocalBias = 0x60000000u;

// Instruction opcodes.
enum TSeOpcode : std::uint8_t {
  ocAssign = 0,         // dest (plain), source (plain)
  ocCalculate = 1,      // u8 operator, dest (followed), source (followed)
  ocPush = 2,           // operand (followed): a copy is pushed
  ocPushRef = 3,        // operand (plain): the value itself is pushed
  ocPop = 4,
  ocCall = 5,           // u32 procedure number
  ocJump = 6,           // s32 offset
  ocJumpIfTrue = 7,     // u32 offset, operand (followed)
  ocJumpIfFalse = 8,    // u32 offset, operand (followed)
  ocReturn = 9,
  ocSetStackType = 10,  // u32 type number, u32 stack offset
  ocPushNew = 11,       // u32 type number
  ocCompare = 12,       // u8 operator, result, left, right (plain)
  ocCallPtr = 13,       // operand (followed): procedure number
  ocSetPointer = 14,    // dest (plain), source (plain)
  ocNot = 15,           // operand (followed)
  ocNegate = 16,        // operand (followed)
  ocSetFlag = 17,       // operand (followed), u8 invert
  ocJumpIfFlag = 18,    // u32 offset
  ocEnterTry = 19,      // u32 finally, except, second finally, end
  ocEndTry = 20,        // u8 part code (0 block, 1 finally, 2 except, 3 second finally)
  ocBitNot = 21,        // operand (followed)
};
constexpr std::uint8_t kSeLastOpcode = ocBitNot;

// Operand kinds.
enum TSeOperandKind : std::uint8_t {
  okVariable = 0,  // u32 variable number
  okConstant = 1,  // u32 type number, the value's bytes
  okItem = 2,      // u32 variable number, u32 item index
  okItemByVar = 3, // u32 variable number, u32 index variable number
};

// ---------------------------------------------------------------------------
// The image loader. Load expects an unloaded executor (TSeExec::LoadImage
// unloads first). It fills the executor's types, procedures (with their
// numbers, external ones bound through ResolveImport), globals and exported
// variables and sets MainProc and the status loaded. On a failure it raises
// the error on the executor (erInvalidHeader, erInvalidType, ErTypeMismatch,
// erCannotImport with the name, erUnexpectedEof, erNoMainProc,
// erOutOfMemory), removes what it had read, leaves the status not loaded
// and answers false.
class TSeImageLoader {
 public:
  static bool Load(TSeExec& Exec, std::string_view Image);
};

// ---------------------------------------------------------------------------
// Debug information

struct TSePositionRec {
  std::uint32_t CodePos = 0;    // offset of the statement's first instruction
  std::uint32_t Row = 0;        // 1-based
  std::uint32_t Col = 0;        // 1-based
  std::uint32_t SourcePos = 0;  // 0-based offset in the source text
};

struct TSeProcDebugInfo {
  TSeProcRec* Proc = nullptr;
  std::uint32_t ProcNo = 0;
  TSeStringList ParamNames;  // "RESULT" first for functions
  TSeStringList VarNames;
  std::vector<TSePositionRec> Positions;
};

struct TSeDebugInfo {
  TSeStringList ProcNames;       // index = procedure number
  TSeStringList GlobalVarNames;  // index = global number
  std::vector<std::unique_ptr<TSeProcDebugInfo>> Procs;

  void Clear();
  // The first record of Proc, nullptr when there is none.
  TSeProcDebugInfo* Find(const TSeProcRec* Proc) const;
};

// Clears Out and, when Exec has an image loaded, reads Info into it. A
// record cut short ends the reading and keeps what was read; an unknown
// record kind discards everything; a procedure number that is not loaded
// ends the reading. Never an error.
void SeReadDebugInfo(const TSeExec& Exec, std::string_view Info, TSeDebugInfo& Out);

}  // namespace ny
