/*
 * Builds engine images byte by byte for tests. The Put* writers give every multi-byte number
 * little-endian. Operand holds one encoded operand. ImageBuilder keeps type, procedure and
 * variable records in three vectors until Image() lays them out behind a header and appends the
 * code blocks. Asm emits instruction bytes and records label fixups, which Code() resolves, so
 * labels may be bound after the jumps that use them. DebugInfoBuilder appends tagged name and
 * position records, and the two helpers at the end assemble a recursive procedure and a main block
 * that calls it.
 */
#include "ImageBuilder.h"

#include <cstdlib>
#include <cstring>

namespace ny::test {

void PutU8(std::string& S, std::uint8_t V) { S.push_back(static_cast<char>(V)); }

void PutU32(std::string& S, std::uint32_t V) {
  // Writes the least significant byte first: 0x01020304 becomes 04 03 02 01, always four bytes.
  for (int i = 0; i < 4; ++i) S.push_back(static_cast<char>((V >> (8 * i)) & 0xFF));
}

void PutText32(std::string& S, std::string_view Text) {
  // A u32 length prefix and then the raw bytes, with no terminator; empty text writes just four
  // zero bytes.
  PutU32(S, static_cast<std::uint32_t>(Text.size()));
  S.append(Text);
}

// ---------------------------------------------------------------------------
// Operands

Operand Operand::Var(std::uint32_t VarNo) {
  // Five bytes in all: the kind byte, then the variable number. Globals, locals and parameters
  // differ only in that number (see Operand::Local and Param).
  Operand o;
  PutU8(o.Bytes, okVariable);
  PutU32(o.Bytes, VarNo);
  return o;
}

Operand Operand::Item(std::uint32_t VarNo, std::uint32_t Index) {
  // Nine bytes: kind, variable number, then a constant index.
  Operand o;
  PutU8(o.Bytes, okItem);
  PutU32(o.Bytes, VarNo);
  PutU32(o.Bytes, Index);
  return o;
}

Operand Operand::ItemByVar(std::uint32_t VarNo, std::uint32_t IndexVarNo) {
  // Like Item, but the index is read from another variable whose number is given.
  Operand o;
  PutU8(o.Bytes, okItemByVar);
  PutU32(o.Bytes, VarNo);
  PutU32(o.Bytes, IndexVarNo);
  return o;
}

Operand Operand::Const(std::uint32_t TypeNo, std::string_view ValueBytes) {
  // No length is written for the value, so its byte count is whatever the caller passes; the
  // Const* methods of ImageBuilder pick it from the type code.
  Operand o;
  PutU8(o.Bytes, okConstant);
  PutU32(o.Bytes, TypeNo);
  o.Bytes.append(ValueBytes);
  return o;
}

// ---------------------------------------------------------------------------
// Image builder

std::uint32_t ImageBuilder::AddType(TSeTypeCode Code, std::string Fields, std::string_view ExportName,
                                    std::uint32_t SetBytes) {
  // Record layout: one byte of code, ORed with the export flag when a name is given, then the
  // kind-specific fields, then the name as length-prefixed text. SetBytes is kept only for
  // ConstSet and is never written. The result is the zero-based type number, which later records
  // use to refer to this type.
  TypeEntry e;
  e.Code = Code;
  e.SetBytes = SetBytes;
  PutU8(e.Bytes, static_cast<std::uint8_t>(Code | (ExportName.empty() ? 0 : kSeExportedTypeFlag)));
  e.Bytes += Fields;
  if (!ExportName.empty()) PutText32(e.Bytes, ExportName);
  Types_.push_back(std::move(e));
  return static_cast<std::uint32_t>(Types_.size() - 1);
}

std::uint32_t ImageBuilder::Type(TSeTypeCode Code, std::string_view ExportName) {
  return AddType(Code, {}, ExportName);
}

std::uint32_t ImageBuilder::RecordType(const std::vector<std::uint32_t>& Fields, std::string_view ExportName) {
  std::string f;
  // The field count comes first: {0, 1} is written as 02 00 00 00 00 00 00 00 01 00 00 00. An
  // empty vector writes a count of 0.
  PutU32(f, static_cast<std::uint32_t>(Fields.size()));
  for (auto n : Fields) PutU32(f, n);
  return AddType(btRecord, f, ExportName);
}

std::uint32_t ImageBuilder::ArrayType(std::uint32_t Element, std::string_view ExportName) {
  std::string f;
  PutU32(f, Element);
  return AddType(btArray, f, ExportName);
}

std::uint32_t ImageBuilder::StaticArrayType(std::uint32_t Element, std::uint32_t Count,
                                            std::string_view ExportName) {
  std::string f;
  PutU32(f, Element);
  PutU32(f, Count);
  return AddType(btStaticArray, f, ExportName);
}

std::uint32_t ImageBuilder::SetType(std::uint32_t Bits, std::string_view ExportName) {
  std::string f;
  PutU32(f, Bits);
  // Rounds up to whole bytes: 256 bits give 32, 9 give 2 and 257 give 33. ConstSet sizes its
  // buffer from this value.
  return AddType(btSet, f, ExportName, (Bits + 7) / 8);
}

std::uint32_t ImageBuilder::ResourceType(std::string_view Kind, std::string_view ExportName) {
  std::string f;
  PutText32(f, Kind);
  return AddType(btResourcePointer, f, ExportName);
}

std::uint32_t ImageBuilder::RawType(std::string Bytes) {
  TypeEntry e;
  // The bytes are stored as given. CodeOf still needs a code, so it is the first byte with its top
  // bit cleared, and empty bytes fall back to btReturnAddress.
  e.Code = Bytes.empty() ? btReturnAddress : static_cast<TSeTypeCode>(static_cast<std::uint8_t>(Bytes[0]) & 0x7F);
  e.Bytes = std::move(Bytes);
  Types_.push_back(std::move(e));
  return static_cast<std::uint32_t>(Types_.size() - 1);
}

std::uint32_t ImageBuilder::Proc(std::string Code, std::string_view ExportName, std::string_view ExportDecl) {
  ProcEntry p;
  // Empty code is replaced by a single return opcode, so every internal procedure gets a code
  // block of at least one byte. Name and Decl are written only when Name is not empty.
  p.Code = Code.empty() ? std::string(1, static_cast<char>(ocReturn)) : std::move(Code);
  p.Name = ExportName;
  p.Decl = ExportDecl;
  Procs_.push_back(std::move(p));
  return static_cast<std::uint32_t>(Procs_.size() - 1);
}

std::uint32_t ImageBuilder::ExternalProc(std::string_view Name, std::string_view ImportString) {
  ProcEntry p;
  p.External = true;
  p.Name = Name;
  // The name and import string are written by Image() in the external record layout; there is no
  // code block.
  p.Decl = ImportString;
  Procs_.push_back(std::move(p));
  return static_cast<std::uint32_t>(Procs_.size() - 1);
}

std::uint32_t ImageBuilder::RawProc(std::string Bytes) {
  ProcEntry p;
  // Image() copies RawBytes verbatim, with no code-offset patch and no appended code.
  p.Raw = true;
  p.RawBytes = std::move(Bytes);
  Procs_.push_back(std::move(p));
  return static_cast<std::uint32_t>(Procs_.size() - 1);
}

void ImageBuilder::SetCode(std::uint32_t ProcNo, std::string Code) {
  // Lets a procedure be registered first and given code later, for code that must call its own
  // number (AddFibProc does this). ProcNo must be a number returned earlier, since it indexes
  // without a check.
  Procs_[ProcNo].Code = Code.empty() ? std::string(1, static_cast<char>(ocReturn)) : std::move(Code);
}

std::uint32_t ImageBuilder::Var(std::uint32_t TypeNo, std::string_view ExportName) {
  // Variable record: type number, a flag byte set only when exported, then the name when given.
  std::string v;
  PutU32(v, TypeNo);
  PutU8(v, ExportName.empty() ? 0 : kSeVarExported);
  if (!ExportName.empty()) PutText32(v, ExportName);
  Vars_.push_back(std::move(v));
  return static_cast<std::uint32_t>(Vars_.size() - 1);
}

Operand ImageBuilder::ConstInt(std::uint32_t TypeNo, std::int64_t Value) const {
  std::string b;
  auto u = static_cast<std::uint64_t>(Value);
  std::size_t n = 4;
  // The width follows the type code: 1 byte for U8, S8 and Char, 2 for U16, S16 and WideChar, 8
  // for S64, and 4 for every other code. The value is cut to that width in two's complement, so -1
  // as S32 gives FF FF FF FF and 5 gives 05 00 00 00.
  switch (CodeOf(TypeNo)) {
    case btU8: case btS8: case btChar: n = 1; break;
    case btU16: case btS16: case btWideChar: n = 2; break;
    case btS64: n = 8; break;
    default: n = 4; break;
  }
  for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
  return Operand::Const(TypeNo, b);
}

Operand ImageBuilder::ConstFloat(std::uint32_t TypeNo, long double Value) const {
  char buf[16] = {};
  std::size_t n;
  // Single and Double are converted and copied as 4 and 8 bytes. Any other code copies the first
  // ten bytes of Value's in-memory representation.
  switch (CodeOf(TypeNo)) {
    case btSingle: {
      float f = static_cast<float>(Value);
      std::memcpy(buf, &f, 4);
      n = 4;
      break;
    }
    case btDouble: {
      double d = static_cast<double>(Value);
      std::memcpy(buf, &d, 8);
      n = 8;
      break;
    }
    default:
      std::memcpy(buf, &Value, 10);
      n = 10;
      break;
  }
  return Operand::Const(TypeNo, std::string_view(buf, n));
}

Operand ImageBuilder::ConstStr(std::uint32_t TypeNo, std::string_view Value) const {
  std::string b;
  // The same length-prefixed layout as PutText32: "AB" gives 02 00 00 00 41 42.
  PutText32(b, Value);
  return Operand::Const(TypeNo, b);
}

Operand ImageBuilder::ConstWide(std::uint32_t TypeNo, std::u16string_view Value) const {
  std::string b;
  // The count is of UTF-16 code units, not bytes, and each unit is written low byte first: u"A"
  // gives 01 00 00 00 41 00.
  PutU32(b, static_cast<std::uint32_t>(Value.size()));
  for (char16_t c : Value) {
    b.push_back(static_cast<char>(c & 0xFF));
    b.push_back(static_cast<char>(c >> 8));
  }
  return Operand::Const(TypeNo, b);
}

Operand ImageBuilder::ConstSet(std::uint32_t TypeNo, std::initializer_list<unsigned> Bits) const {
  // A zeroed buffer of the type's SetBytes, with bit n set in byte n/8 at position n%8; bit 9
  // gives 00 02. The type must come from SetType, or SetBytes is 0, and each bit must lie below
  // SetBytes * 8.
  std::string b(Types_[TypeNo].SetBytes, '\0');
  for (unsigned bit : Bits) b[bit / 8] = static_cast<char>(b[bit / 8] | (1 << (bit % 8)));
  return Operand::Const(TypeNo, b);
}

std::string ImageBuilder::Image() const {
  std::string img;
  // The header is seven u32 fields, 28 bytes: magic, build, the three counts, the main procedure
  // number and a zero. Tests cut the image at 27 bytes to get a short header.
  PutU32(img, Magic);
  PutU32(img, Build);
  // A count override of 0 or more is written in place of the real count. The records themselves
  // are still all written, so the header and the body can disagree on purpose.
  PutU32(img, static_cast<std::uint32_t>(TypeCountOverride >= 0 ? TypeCountOverride : Types_.size()));
  PutU32(img, static_cast<std::uint32_t>(ProcCountOverride >= 0 ? ProcCountOverride : Procs_.size()));
  PutU32(img, static_cast<std::uint32_t>(VarCountOverride >= 0 ? VarCountOverride : Vars_.size()));
  PutU32(img, Main);
  PutU32(img, 0);
  for (const auto& t : Types_) img += t.Bytes;
  // Procedure records, with the code offsets patched once the code blocks'
  // place is known.
  std::vector<std::pair<std::size_t, std::size_t>> patches;  // (record offset field, proc index)
  for (std::size_t i = 0; i < Procs_.size(); ++i) {
    const ProcEntry& p = Procs_[i];
    if (p.Raw) {
      img += p.RawBytes;
    } else if (p.External) {
      // The name length is a single byte, and the import string follows only when it is not empty.
      PutU8(img, p.Decl.empty() ? kSeProcExternal : kSeProcExternal | kSeProcExported);
      PutU8(img, static_cast<std::uint8_t>(p.Name.size()));
      img += p.Name;
      if (!p.Decl.empty()) PutText32(img, p.Decl);
    } else {
      PutU8(img, p.Name.empty() ? 0 : kSeProcExported);
      // The offset and length are not known until all records are written, so eight zero bytes are
      // reserved here and their position is remembered.
      patches.emplace_back(img.size(), i);
      PutU32(img, 0);
      PutU32(img, 0);
      if (!p.Name.empty()) {
        PutText32(img, p.Name);
        PutText32(img, p.Decl);
      }
    }
  }
  for (const auto& v : Vars_) img += v;
  // Code blocks come after the variable records, in procedure order. Each offset is the image size
  // just before its block is appended, which is the block's absolute position. With one internal
  // procedure and nothing else, the offset is 28 + 9 = 37.
  for (auto [at, i] : patches) {
    std::string field;
    PutU32(field, static_cast<std::uint32_t>(img.size()));
    PutU32(field, static_cast<std::uint32_t>(Procs_[i].Code.size()));
    img.replace(at, 8, field);
    img += Procs_[i].Code;
  }
  return img;
}

// ---------------------------------------------------------------------------
// Assembler

Label Asm::NewLabel() {
  // -1 marks the label as not yet bound; Code() aborts if a fixup still refers to it then.
  Labels_.push_back(-1);
  return Label{static_cast<int>(Labels_.size() - 1)};
}

Asm& Asm::Bind(Label L) {
  // Binding the same label again moves it; only the last position counts when Code() runs.
  Labels_[L.Id] = Pos();
  return *this;
}

void Asm::Offset(Label L) {
  // Label{} stands for a part that does not exist and is written at once as -1, without a fixup.
  if (L.Id < 0) {
    PutU32(Code_, 0xFFFFFFFFu);
    return;
  }
  Pending_.emplace_back(Pos(), L.Id);
  PutU32(Code_, 0);
}

void Asm::EndInstruction() {
  // Each offset of the instruction just emitted counts from the same end position, after the
  // operand bytes that follow the offsets. A JumpIfFalse at 1 with a five-byte variable operand
  // therefore ends at 11.
  for (auto [at, id] : Pending_) Fixups_.push_back({at, Pos(), id});
  Pending_.clear();
}

Asm& Asm::Op(std::uint8_t Opcode) {
  PutU8(Code_, Opcode);
  return *this;
}

Asm& Asm::Raw(std::string_view Bytes) {
  // Appended as given: no fixups and no end-of-instruction handling.
  Code_ += Bytes;
  return *this;
}

Asm& Asm::Assign(const Operand& Dest, const Operand& Source) {
  Op(ocAssign);
  Code_ += Dest.Bytes;
  Code_ += Source.Bytes;
  return *this;
}

Asm& Asm::Calc(std::uint8_t Operator, const Operand& Dest, const Operand& Source) {
  Op(ocCalculate);
  // The operator byte sits between the opcode and the operands, destination first.
  PutU8(Code_, Operator);
  Code_ += Dest.Bytes;
  Code_ += Source.Bytes;
  return *this;
}

Asm& Asm::Push(const Operand& O) {
  Op(ocPush);
  Code_ += O.Bytes;
  return *this;
}

Asm& Asm::PushRef(const Operand& O) {
  Op(ocPushRef);
  Code_ += O.Bytes;
  return *this;
}

Asm& Asm::Pop() { return Op(ocPop); }

Asm& Asm::Call(std::uint32_t ProcNo) {
  // The procedure number is written directly and is not checked against the builder.
  Op(ocCall);
  PutU32(Code_, ProcNo);
  return *this;
}

Asm& Asm::Jump(Label Target) {
  Op(ocJump);
  Offset(Target);
  EndInstruction();
  return *this;
}

Asm& Asm::JumpBy(std::int32_t Offset) {
  // Writes the offset as given, with no label or fixup, so the caller counts it from the end of
  // this five-byte instruction.
  Op(ocJump);
  PutU32(Code_, static_cast<std::uint32_t>(Offset));
  return *this;
}

Asm& Asm::JumpIfTrue(Label Target, const Operand& O) {
  Op(ocJumpIfTrue);
  Offset(Target);
  Code_ += O.Bytes;
  EndInstruction();
  return *this;
}

Asm& Asm::JumpIfFalse(Label Target, const Operand& O) {
  Op(ocJumpIfFalse);
  Offset(Target);
  Code_ += O.Bytes;
  EndInstruction();
  return *this;
}

Asm& Asm::Return() { return Op(ocReturn); }

Asm& Asm::SetStackType(std::uint32_t TypeNo, std::uint32_t Offset) {
  Op(ocSetStackType);
  PutU32(Code_, TypeNo);
  PutU32(Code_, Offset);
  return *this;
}

Asm& Asm::PushNew(std::uint32_t TypeNo) {
  Op(ocPushNew);
  PutU32(Code_, TypeNo);
  return *this;
}

Asm& Asm::Compare(std::uint8_t Operator, const Operand& Result, const Operand& Left, const Operand& Right) {
  Op(ocCompare);
  PutU8(Code_, Operator);
  // The order is result, then left, then right.
  Code_ += Result.Bytes;
  Code_ += Left.Bytes;
  Code_ += Right.Bytes;
  return *this;
}

Asm& Asm::CallPtr(const Operand& O) {
  Op(ocCallPtr);
  Code_ += O.Bytes;
  return *this;
}

Asm& Asm::SetPointer(const Operand& Dest, const Operand& Source) {
  Op(ocSetPointer);
  Code_ += Dest.Bytes;
  Code_ += Source.Bytes;
  return *this;
}

Asm& Asm::Not(const Operand& O) {
  Op(ocNot);
  Code_ += O.Bytes;
  return *this;
}

Asm& Asm::Negate(const Operand& O) {
  Op(ocNegate);
  Code_ += O.Bytes;
  return *this;
}

Asm& Asm::SetFlag(const Operand& O, bool Invert) {
  Op(ocSetFlag);
  Code_ += O.Bytes;
  // One byte after the operand, 1 when the flag is inverted and 0 otherwise.
  PutU8(Code_, Invert ? 1 : 0);
  return *this;
}

Asm& Asm::JumpIfFlag(Label Target) {
  Op(ocJumpIfFlag);
  Offset(Target);
  EndInstruction();
  return *this;
}

Asm& Asm::EnterTry(Label Finally, Label Except, Label Finally2, Label End) {
  // Four offsets in a 17-byte instruction, all counted from its end, which is position 33 for a
  // try opened at 16.
  Op(ocEnterTry);
  Offset(Finally);
  Offset(Except);
  Offset(Finally2);
  Offset(End);
  EndInstruction();
  return *this;
}

Asm& Asm::EndTry(std::uint8_t Part) {
  Op(ocEndTry);
  PutU8(Code_, Part);
  return *this;
}

Asm& Asm::BitNot(const Operand& O) {
  Op(ocBitNot);
  Code_ += O.Bytes;
  return *this;
}

std::string Asm::Code() const {
  std::string code = Code_;
  for (const Fixup& f : Fixups_) {
    // Target minus End as a 32-bit two's-complement value. A jump at 11 back to 0 ends at 16, so
    // it gets -16, written F0 FF FF FF. Code_ itself is not changed, so Code() can be called again
    // after more instructions.
    std::int64_t target = Labels_[f.Label];
    if (target < 0) std::abort();  // a label that was never bound
    std::string field;
    PutU32(field, static_cast<std::uint32_t>(static_cast<std::int32_t>(target - static_cast<std::int64_t>(f.End))));
    code.replace(f.At, 4, field);
  }
  return code;
}

// ---------------------------------------------------------------------------
// Debug information

namespace {
void PutNames(std::string& S, const std::vector<std::string>& Names) {
  // Each name is followed by a byte 1 and the list ends with a 0, so an empty list is the single
  // byte 0.
  for (const auto& n : Names) {
    S += n;
    PutU8(S, 1);
  }
  PutU8(S, 0);
}
}  // namespace

DebugInfoBuilder& DebugInfoBuilder::ProcNames(const std::vector<std::string>& Names) {
  // The leading byte is the record kind: 0 for procedure names, 1 for variable names, 2 for
  // parameters, 3 for locals and 4 for statements. Parameters, locals and statements then give the
  // procedure number.
  PutU8(Bytes, 0);
  PutNames(Bytes, Names);
  return *this;
}

DebugInfoBuilder& DebugInfoBuilder::VarNames(const std::vector<std::string>& Names) {
  PutU8(Bytes, 1);
  PutNames(Bytes, Names);
  return *this;
}

DebugInfoBuilder& DebugInfoBuilder::Params(std::uint32_t ProcNo, const std::vector<std::string>& Names) {
  PutU8(Bytes, 2);
  PutU32(Bytes, ProcNo);
  PutNames(Bytes, Names);
  return *this;
}

DebugInfoBuilder& DebugInfoBuilder::Locals(std::uint32_t ProcNo, const std::vector<std::string>& Names) {
  PutU8(Bytes, 3);
  PutU32(Bytes, ProcNo);
  PutNames(Bytes, Names);
  return *this;
}

DebugInfoBuilder& DebugInfoBuilder::Statement(std::uint32_t ProcNo, std::uint32_t CodePos, std::uint32_t SourcePos,
                                              std::uint32_t Row, std::uint32_t Col) {
  // A fixed 21-byte record: the kind and five u32 fields.
  PutU8(Bytes, 4);
  PutU32(Bytes, ProcNo);
  PutU32(Bytes, CodePos);
  PutU32(Bytes, SourcePos);
  PutU32(Bytes, Row);
  PutU32(Bytes, Col);
  return *this;
}

std::uint32_t AddFibProc(ImageBuilder& B, std::uint32_t U8, std::uint32_t S32,
                         const std::function<void(Asm&)>& AfterCall) {
  // Registered with placeholder code first, so that the procedure's own number is known for the
  // recursive calls; SetCode fills in the real code at the end.
  const std::uint32_t fib = B.Proc("");
  Asm f;
  Label recurse = f.NewLabel();
  // Reading n < 2 into local 0 and jumping on false keeps the base case, result = n, straight-line
  // before the label.
  f.PushNew(U8)  // local 0: the condition
      .Compare(cmLess, Operand::Local(0), Operand::Param(1), B.ConstInt(S32, 2))
      .JumpIfFalse(recurse, Operand::Local(0))
      .Assign(Operand::Param(0), Operand::Param(1))
      .Return()
      .Bind(recurse);
  for (int k = 1; k <= 2; ++k) {
    f.Push(Operand::Param(1))  // local 1: the argument n - k
        .Calc(coSub, Operand::Local(1), B.ConstInt(S32, k))
        .PushNew(S32)  // local 2: its result
        .Call(fib);
    // The hook runs after each call and before the callee's result in local 2 is added to
    // parameter 0, so tests can inspect or disturb the state at that point.
    if (AfterCall) AfterCall(f);
    // Both pushes of this iteration are popped, so the second iteration finds local 1 and local 2
    // in the same slots.
    f.Calc(coAdd, Operand::Param(0), Operand::Local(2)).Pop().Pop();
  }
  f.Return();
  B.SetCode(fib, f.Code());
  return fib;
}

std::uint32_t AddCallIntoGlobalMain(ImageBuilder& B, std::uint32_t S32, std::uint32_t Proc, std::int32_t N,
                                    std::uint32_t Result) {
  Asm m;
  // N becomes local 0 and the fresh S32 becomes local 1, the result slot the callee fills. That
  // slot is copied to the global before both are popped. The caller still has to assign the
  // returned number to Main.
  m.Push(B.ConstInt(S32, N)).PushNew(S32).Call(Proc).Assign(Operand::Global(Result), Operand::Local(1)).Pop().Pop().Return();
  return B.Proc(m.Code());
}

}  // namespace ny::test
