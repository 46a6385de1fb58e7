// Test-only builder of compiled images and debug information, with a small
// instruction assembler, so the loader and the executor can be tested
// without the compiler.
//
//   ImageBuilder b;
//   uint32_t s32 = b.Type(btS32);
//   uint32_t g = b.Var(s32, "COUNTER");        // global 0, exported
//   Asm a(b);
//   a.Assign(Operand::Global(g), b.ConstInt(s32, 5))
//    .Calc(coAdd, Operand::Global(g), b.ConstInt(s32, 1))
//    .Return();
//   b.Main = b.Proc(a.Code());                 // "!MAIN"
//   std::string image = b.Image();
//
// Jumps and try frames take labels: Label l = a.NewLabel(); a.Jump(l); ...
// a.Bind(l); offsets are worked out by Code() (relative to the end of the
// instruction, as the executor counts them). Every Add/Type call returns the
// number of what it added. Nothing here validates: broken images are made
// on purpose with RawType, the public fields and by editing Image()'s bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "engine/seimage.h"
#include "engine/setypes.h"

namespace ny::test {

// Little-endian helpers.
void PutU8(std::string& S, std::uint8_t V);
void PutU32(std::string& S, std::uint32_t V);
void PutText32(std::string& S, std::string_view Text);  // u32 length + bytes

// One operand of an instruction, already encoded.
struct Operand {
  std::string Bytes;

  static Operand Var(std::uint32_t VarNo);       // kind 0, a raw variable number
  static Operand Global(std::uint32_t Index) { return Var(Index); }
  static Operand Local(std::uint32_t Index) { return Var(kSeLocalBias + 1 + Index); }
  static Operand Param(std::uint32_t Index) { return Var(kSeLocalBias - 1 - Index); }  // 0: result
  static Operand Item(std::uint32_t VarNo, std::uint32_t Index);              // kind 2
  static Operand ItemByVar(std::uint32_t VarNo, std::uint32_t IndexVarNo);    // kind 3
  // Kind 1 with the value's bytes as given (see ImageBuilder::Const*).
  static Operand Const(std::uint32_t TypeNo, std::string_view ValueBytes);
};

struct DebugInfoBuilder;

class ImageBuilder {
 public:
  // Header fields written by Image().
  std::uint32_t Magic = kSeImageMagic;
  std::uint32_t Build = kSeImageBuild;
  std::uint32_t Main = kSeNoProc;
  // When set, replace the counts written in the header.
  std::int64_t TypeCountOverride = -1;
  std::int64_t ProcCountOverride = -1;
  std::int64_t VarCountOverride = -1;

  // Types; ExportName non-empty sets the export flag.
  std::uint32_t Type(TSeTypeCode Code, std::string_view ExportName = {});
  std::uint32_t RecordType(const std::vector<std::uint32_t>& Fields, std::string_view ExportName = {});
  std::uint32_t ArrayType(std::uint32_t Element, std::string_view ExportName = {});
  std::uint32_t StaticArrayType(std::uint32_t Element, std::uint32_t Count, std::string_view ExportName = {});
  std::uint32_t SetType(std::uint32_t Bits, std::string_view ExportName = {});
  std::uint32_t ResourceType(std::string_view Kind = kSeClassResourceKind, std::string_view ExportName = {});
  // A type record given as raw bytes (for broken images); its code is taken
  // from the first byte for the constant encoders.
  std::uint32_t RawType(std::string Bytes);

  // Internal procedure; exported when ExportName is not empty. Empty code is
  // written as the single return instruction.
  std::uint32_t Proc(std::string Code, std::string_view ExportName = {}, std::string_view ExportDecl = {});
  // External procedure bound by name, or with an empty name through the
  // import string.
  std::uint32_t ExternalProc(std::string_view Name, std::string_view ImportString = {});
  // A procedure record given as raw bytes (its code block, if any, is not
  // appended).
  std::uint32_t RawProc(std::string Bytes);
  void SetCode(std::uint32_t ProcNo, std::string Code);

  std::uint32_t Var(std::uint32_t TypeNo, std::string_view ExportName = {});

  // Constant operands encoded for the type's code.
  Operand ConstInt(std::uint32_t TypeNo, std::int64_t Value) const;  // integers, Char, WideChar, ProcPtr
  Operand ConstFloat(std::uint32_t TypeNo, long double Value) const;  // Single, Double, Extended
  Operand ConstStr(std::uint32_t TypeNo, std::string_view Value) const;  // String, PChar
  Operand ConstWide(std::uint32_t TypeNo, std::u16string_view Value) const;
  Operand ConstSet(std::uint32_t TypeNo, std::initializer_list<unsigned> Bits) const;

  TSeTypeCode CodeOf(std::uint32_t TypeNo) const { return Types_[TypeNo].Code; }

  // The complete image: header, type, procedure and variable records, code.
  std::string Image() const;

 private:
  struct TypeEntry {
    std::string Bytes;
    TSeTypeCode Code;
    std::uint32_t SetBytes = 0;
  };
  struct ProcEntry {
    bool Raw = false;
    bool External = false;
    std::string RawBytes;
    std::string Name;  // external: native name; internal: export name
    std::string Decl;  // external: import string; internal: export declaration
    std::string Code;
  };
  std::uint32_t AddType(TSeTypeCode Code, std::string Fields, std::string_view ExportName,
                        std::uint32_t SetBytes = 0);
  std::vector<TypeEntry> Types_;
  std::vector<ProcEntry> Procs_;
  std::vector<std::string> Vars_;
};

// Labels of the assembler.
struct Label {
  int Id = -1;  // -1: no label (a try part that does not exist)
};

class Asm {
 public:
  Asm() = default;

  Label NewLabel();
  // The label stands for the current position.
  Asm& Bind(Label L);
  std::uint32_t Pos() const { return static_cast<std::uint32_t>(Code_.size()); }

  Asm& Assign(const Operand& Dest, const Operand& Source);
  Asm& Calc(std::uint8_t Operator, const Operand& Dest, const Operand& Source);
  Asm& Push(const Operand& O);
  Asm& PushRef(const Operand& O);
  Asm& Pop();
  Asm& Call(std::uint32_t ProcNo);
  Asm& Jump(Label Target);
  Asm& JumpBy(std::int32_t Offset);  // an explicit offset
  Asm& JumpIfTrue(Label Target, const Operand& O);
  Asm& JumpIfFalse(Label Target, const Operand& O);
  Asm& Return();
  Asm& SetStackType(std::uint32_t TypeNo, std::uint32_t Offset);
  Asm& PushNew(std::uint32_t TypeNo);
  Asm& Compare(std::uint8_t Operator, const Operand& Result, const Operand& Left, const Operand& Right);
  Asm& CallPtr(const Operand& O);
  Asm& SetPointer(const Operand& Dest, const Operand& Source);
  Asm& Not(const Operand& O);
  Asm& Negate(const Operand& O);
  Asm& SetFlag(const Operand& O, bool Invert = false);
  Asm& JumpIfFlag(Label Target);
  // Pass Label{} for a part that does not exist (offset -1).
  Asm& EnterTry(Label Finally, Label Except, Label Finally2, Label End);
  Asm& EndTry(std::uint8_t Part);
  Asm& BitNot(const Operand& O);
  Asm& Op(std::uint8_t Opcode);
  Asm& Raw(std::string_view Bytes);

  // The code with every label offset filled in (a label that was never bound
  // is a test bug and aborts).
  std::string Code() const;

 private:
  struct Fixup {
    std::uint32_t At;   // where the u32 offset goes
    std::uint32_t End;  // the offset counts from here
    int Label;
  };
  void Offset(Label L);  // placeholder for a label, resolved at the end of the instruction
  void EndInstruction();
  std::string Code_;
  std::vector<std::int64_t> Labels_;
  std::vector<Fixup> Fixups_;
  std::vector<std::pair<std::uint32_t, int>> Pending_;
};

// Debug information records in the order they are added.
struct DebugInfoBuilder {
  std::string Bytes;

  DebugInfoBuilder& ProcNames(const std::vector<std::string>& Names);
  DebugInfoBuilder& VarNames(const std::vector<std::string>& Names);
  DebugInfoBuilder& Params(std::uint32_t ProcNo, const std::vector<std::string>& Names);
  DebugInfoBuilder& Locals(std::uint32_t ProcNo, const std::vector<std::string>& Names);
  DebugInfoBuilder& Statement(std::uint32_t ProcNo, std::uint32_t CodePos, std::uint32_t SourcePos,
                              std::uint32_t Row, std::uint32_t Col);
  DebugInfoBuilder& Raw(std::string_view B) {
    Bytes += B;
    return *this;
  }
};

// A recursive fib(n) = n < 2 ? n : fib(n-1) + fib(n-2) with the result as
// parameter 0 and n as parameter 1 (U8 and S32: the type numbers to use);
// AfterCall, when given, adds code after each inner call. Returns the
// procedure number.
std::uint32_t AddFibProc(ImageBuilder& B, std::uint32_t U8, std::uint32_t S32,
                         const std::function<void(Asm&)>& AfterCall = {});
// The main block: calls Proc with N and stores its result in global Result.
std::uint32_t AddCallIntoGlobalMain(ImageBuilder& B, std::uint32_t S32, std::uint32_t Proc, std::int32_t N,
                                    std::uint32_t Result);

}  // namespace ny::test
