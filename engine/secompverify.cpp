// Image verifier and disassembler.
#include "engine/secompverify.h"

#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "engine/seimage.h"

namespace ny {

namespace {

// Per-type facts needed later: Code is the type byte with its name flag (0x80) stripped, and
// SetBytes is the byte size of a set constant, filled only for code 23.
struct TTypeInfo {
  std::uint8_t Code = 0;
  std::uint32_t SetBytes = 0;
};

// External procedures keep only Name. Script procedures keep the byte range of their code within
// the whole image, and get a Name only when exported.
struct TProcInfo {
  bool External = false;
  std::string Name;
  std::uint32_t Offset = 0;
  std::uint32_t Length = 0;
};

// Types, Procs and Vars are indexed by the numbers that instructions use. Vars holds each global's
// type number, and MainProc is taken from the header as is.
struct TImage {
  std::vector<TTypeInfo> Types;
  std::vector<TProcInfo> Procs;
  std::vector<std::uint32_t> Vars;
  std::uint32_t MainProc = 0;
};

// Bounds-checked cursor over a byte view: each read either consumes its bytes and returns true, or
// leaves the position unchanged and returns false.
class TReader {
 public:
  TReader(std::string_view Data, std::size_t Pos = 0) : FData(Data), FPos(Pos) {}
  bool U8(std::uint8_t& V) {
    if (FPos + 1 > FData.size()) return false;
    V = static_cast<std::uint8_t>(FData[FPos++]);
    return true;
  }
  // Numbers are little-endian, built from the highest byte down: bytes 01 00 00 00 read as 1.
  bool U32(std::uint32_t& V) {
    if (FPos + 4 > FData.size()) return false;
    V = 0;
    for (int i = 3; i >= 0; --i) V = (V << 8) | static_cast<std::uint8_t>(FData[FPos + static_cast<std::size_t>(i)]);
    FPos += 4;
    return true;
  }
  bool Skip(std::size_t N) {
    // Compared against the remaining length rather than FPos + N, so a huge N cannot overflow the
    // sum.
    if (N > FData.size() - FPos) return false;
    FPos += N;
    return true;
  }
  bool Text(std::uint32_t N, std::string& Out) {
    if (N > FData.size() - FPos) return false;
    Out.assign(FData.substr(FPos, N));
    FPos += N;
    return true;
  }
  std::size_t Pos() const { return FPos; }
  bool AtEnd() const { return FPos >= FData.size(); }

 private:
  std::string_view FData;
  std::size_t FPos;
};

// Reads the header, then the type, procedure and variable tables in that order, each sized by its
// header count. Any truncation or bad value sets Error and stops. Names and import texts are read
// only to step past them, and bytes after the variable table are not examined.
bool ParseImage(std::string_view Image, TImage& Out, std::string& Error) {
  TReader r(Image);
  std::uint32_t magic = 0, build = 0, types = 0, procs = 0, vars = 0, imports = 0;
  // All seven header words are read before the magic is compared, so a short image and a wrong
  // magic give the same error.
  if (!r.U32(magic) || !r.U32(build) || !r.U32(types) || !r.U32(procs) || !r.U32(vars) || !r.U32(Out.MainProc) ||
      !r.U32(imports) || magic != kSeImageMagic) {
    Error = "bad header";
    return false;
  }
  for (std::uint32_t i = 0; i < types; ++i) {
    std::uint8_t code = 0;
    if (!r.U8(code)) return Error = "types cut short", false;
    TTypeInfo t;
    // Bit 7 of the type byte marks a trailing name, and the low seven bits select which extra
    // fields follow.
    const bool named = code & 0x80;
    t.Code = code & 0x7F;
    std::uint32_t n = 0;
    switch (t.Code) {
      // Record: a field count followed by four bytes per field, all skipped. 4ull keeps the
      // product from wrapping in 32 bits.
      case 11:
        if (!r.U32(n) || !r.Skip(4ull * n)) return Error = "record type cut short", false;
        break;
      case 12:
        if (!r.U32(n)) return Error = "array type cut short", false;
        break;
      case 15: {
        std::string s;
        if (!r.U32(n) || !r.Text(n, s)) return Error = "resource type cut short", false;
        break;
      }
      // Static array: two words, both discarded.
      case 22:
        if (!r.U32(n) || !r.U32(n)) return Error = "static array cut short", false;
        break;
      case 23:
        if (!r.U32(n)) return Error = "set type cut short", false;
        // Set of n elements takes one bit each, rounded up: 10 elements take 2 bytes. Constants of
        // this type are later read with that size.
        t.SetBytes = (n + 7) / 8;
        break;
      default: break;
    }
    if (named) {
      std::string s;
      if (!r.U32(n) || !r.Text(n, s)) return Error = "type name cut short", false;
    }
    Out.Types.push_back(t);
  }
  for (std::uint32_t i = 0; i < procs; ++i) {
    std::uint8_t flags = 0;
    if (!r.U8(flags)) return Error = "procedures cut short", false;
    TProcInfo p;
    p.External = flags & kSeProcExternal;
    std::uint32_t n = 0;
    // External procedures store a one-byte name length. When both low flag bits are set, an import
    // text follows.
    if (p.External) {
      std::uint8_t len = 0;
      if (!r.U8(len) || !r.Text(len, p.Name)) return Error = "procedure cut short", false;
      if ((flags & 3) == 3) {
        std::string s;
        if (!r.U32(n) || !r.Text(n, s)) return Error = "import cut short", false;
      }
    } else {
      if (!r.U32(p.Offset) || !r.U32(p.Length)) return Error = "procedure cut short", false;
      if (flags & kSeProcExported) {
        std::string s;
        if (!r.U32(n) || !r.Text(n, p.Name) || !r.U32(n) || !r.Text(n, s)) return Error = "export cut short", false;
      }
      // The code range must be nonempty and lie inside the whole image. Subtraction is used so
      // that Offset + Length cannot overflow, and later substr calls rely on this bound.
      if (p.Offset > Image.size() || p.Length > Image.size() - p.Offset || p.Length == 0)
        return Error = "code block outside the image", false;
    }
    Out.Procs.push_back(p);
  }
  for (std::uint32_t i = 0; i < vars; ++i) {
    std::uint32_t type = 0, n = 0;
    std::uint8_t flags = 0;
    // Each global is its type number plus a flag byte whose bit 0 announces a name.
    if (!r.U32(type) || !r.U8(flags)) return Error = "variables cut short", false;
    if (flags & 1) {
      std::string s;
      if (!r.U32(n) || !r.Text(n, s)) return Error = "variable name cut short", false;
    }
    Out.Vars.push_back(type);
  }
  return true;
}

// One decoded operand.
struct TOperand {
  std::uint8_t Kind = 0;
  // A is a variable number, or a type number for constants. B is the index: a plain number for
  // okItem, a variable number for okItemByVar. Text is the printable form.
  std::uint32_t A = 0, B = 0;
  std::string Text;
};

// One decoded instruction.
struct TInstr {
  std::uint8_t Op = 0;
  // Byte offsets within the procedure's code: Pos is the opcode, End lies just past the last
  // operand.
  std::uint32_t Pos = 0, End = 0;
  std::vector<TOperand> Operands;
  std::vector<std::int64_t> Targets;  // absolute jump targets
  std::uint32_t Num = 0;              // type number, procedure number, sub-code
};

// Numbers below 0x40000000 are globals, printed g<No>. Others are taken relative to 0x60000000.
// Above it they are locals, so 0x60000001 gives l0 and 0x60000003 gives l2. Below it they print as
// p, so 0x5FFFFFFF gives p0 and 0x5FFFFFFE gives p1.
std::string VarText(std::uint32_t No) {
  // One letter plus at most 20 characters of a signed 64-bit number fit in 24 bytes.
  char buf[24];
  std::int64_t n = No;
  if (No < 0x40000000u) {
    buf[0] = 'g';
  } else {
    const std::int64_t rel = static_cast<std::int64_t>(No) - 0x60000000ll;
    buf[0] = rel > 0 ? 'l' : 'p';
    n = rel > 0 ? rel - 1 : -rel - 1;
  }
  auto r = std::to_chars(buf + 1, buf + sizeof buf, n);
  return std::string(buf, r.ptr);
}

// Reads a kind byte and the fields that kind carries, advancing R past them and filling Text. The
// constant case needs Img to learn how many bytes its type stores.
bool ReadOperand(const TImage& Img, TReader& R, TOperand& O, std::string& Error) {
  if (!R.U8(O.Kind)) return Error = "operand cut short", false;
  switch (O.Kind) {
    case okVariable:
      if (!R.U32(O.A)) return Error = "operand cut short", false;
      O.Text = VarText(O.A);
      return true;
    case okItem:
    case okItemByVar:
      if (!R.U32(O.A) || !R.U32(O.B)) return Error = "operand cut short", false;
      O.Text = VarText(O.A) + "[" + (O.Kind == okItem ? std::to_string(O.B) : VarText(O.B)) + "]";
      return true;
    case okConstant: {
      if (!R.U32(O.A)) return Error = "operand cut short", false;
      if (O.A >= Img.Types.size()) return Error = "constant of an unknown type", false;
      const TTypeInfo& t = Img.Types[O.A];
      std::uint32_t n = 0;
      std::string bytes;
      switch (t.Code) {
        // Fixed-size constants: the type code alone gives the byte count.
        case 1: case 2: case 18: n = 1; break;
        case 3: case 4: case 20: n = 2; break;
        case 5: case 6: case 7: case 21: n = 4; break;
        case 8: case 17: n = 8; break;
        case 9: n = 10; break;
        case 23: n = t.SetBytes; break;
        // Codes 10 and 14 carry a length-prefixed byte string, shown in quotes.
        case 10: case 14: {
          std::uint32_t len = 0;
          if (!R.U32(len) || !R.Text(len, bytes)) return Error = "constant cut short", false;
          O.Text = "'" + bytes + "'";
          return true;
        }
        case 19: {
          std::uint32_t len = 0;
          // Wide text: len counts 2-byte units, and the cap keeps 2 * len within range for Skip.
          if (!R.U32(len) || len > 0x40000000u || !R.Skip(2ull * len)) return Error = "constant cut short", false;
          O.Text = "wide(" + std::to_string(len) + ")";
          return true;
        }
        default: return Error = "constant of a type without constants", false;
      }
      if (!R.Text(n, bytes)) return Error = "constant cut short", false;
      std::uint64_t v = 0;
      // The bytes are little-endian, so 02 01 becomes 0x0102 = 258 and prints as #<type>:258.
      for (std::size_t i = bytes.size(); i-- > 0;) v = (v << 8) | static_cast<std::uint8_t>(bytes[i]);
      O.Text = "#" + std::to_string(O.A) + ":" + std::to_string(v);
      return true;
    }
    default: return Error = "unknown operand kind", false;
  }
}

// Splits a procedure's code into instructions from offset 0 to the end: one opcode byte, then the
// operands that opcode takes. It stops at the first unknown opcode or short read with Error set.
// The instructions already decoded stay in Out, and the disassembler prints them.
bool Decode(const TImage& Img, std::string_view Code, std::vector<TInstr>& Out, std::string& Error) {
  TReader r(Code);
  while (!r.AtEnd()) {
    TInstr in;
    in.Pos = static_cast<std::uint32_t>(r.Pos());
    std::uint8_t op = 0;
    // Cannot fail, because the loop condition guarantees at least one byte.
    r.U8(op);
    in.Op = op;
    // Appends one operand to the current instruction. On failure, ReadOperand has already set
    // Error.
    auto operand = [&]() {
      TOperand o;
      if (!ReadOperand(Img, r, o, Error)) return false;
      in.Operands.push_back(o);
      return true;
    };
    std::uint32_t off = 0;
    std::uint8_t sub = 0;
    bool ok = true;
    switch (op) {
      case ocAssign:
      case ocSetPointer: ok = operand() && operand(); break;
      case ocCalculate:
      case ocCompare:
        // Calculate reads a sub-code and two operands, and Compare reads a third. The
        // short-circuit skips the third read for Calculate.
        ok = r.U8(sub) && operand() && operand() && (op == ocCalculate || operand());
        in.Num = sub;
        break;
      case ocPush:
      case ocPushRef:
      case ocCallPtr:
      case ocNot:
      case ocNegate:
      case ocBitNot: ok = operand(); break;
      case ocPop:
      case ocReturn: break;
      case ocCall:
      case ocPushNew: ok = r.U32(in.Num); break;
      case ocJump:
      case ocJumpIfFlag:
        ok = r.U32(off);
        // Offsets are signed and relative to the end of the instruction. A jump at 10 with offset
        // word 0xFFFFFFFB ends at 15 and targets 15 - 5 = 10.
        in.Targets.push_back(static_cast<std::int64_t>(r.Pos()) + static_cast<std::int32_t>(off));
        break;
      case ocJumpIfTrue:
      case ocJumpIfFalse:
        ok = r.U32(off) && operand();
        // The target is measured from after the tested operand, which is the instruction's end.
        in.Targets.push_back(static_cast<std::int64_t>(r.Pos()) + static_cast<std::int32_t>(off));
        break;
      // The second word is read and dropped; it is not a jump target.
      case ocSetStackType: ok = r.U32(in.Num) && r.U32(off); break;
      case ocSetFlag:
        ok = operand() && r.U8(sub);
        in.Num = sub;
        break;
      case ocEnterTry: {
        std::uint32_t o[4] = {};
        ok = r.U32(o[0]) && r.U32(o[1]) && r.U32(o[2]) && r.U32(o[3]);
        // Four handler offsets, each relative to the instruction's end. 0xFFFFFFFF marks an absent
        // slot and adds no target.
        for (std::uint32_t x : o)
          if (x != 0xFFFFFFFFu) in.Targets.push_back(static_cast<std::int64_t>(r.Pos()) + static_cast<std::int32_t>(x));
        break;
      }
      case ocEndTry:
        ok = r.U8(sub);
        in.Num = sub;
        break;
      default: Error = "unknown opcode " + std::to_string(op); return false;
    }
    if (!ok) {
      // ReadOperand may already have set Error. The generic message covers plain reads that fail
      // without one.
      if (Error.empty()) Error = "instruction cut short";
      return false;
    }
    in.End = static_cast<std::uint32_t>(r.Pos());
    Out.push_back(std::move(in));
  }
  return true;
}

// Names are indexed by opcode value, so their order must follow the opcode numbering up to
// kSeLastOpcode. Any higher value prints as ?.
const char* OpName(std::uint8_t Op) {
  static const char* const kNames[] = {"assign", "calc", "push", "pushref", "pop", "call", "jump", "jumpiftrue",
                                       "jumpiffalse", "return", "setstacktype", "pushnew", "compare", "callptr",
                                       "setptr", "not", "negate", "setflag", "jumpifflag", "entertry", "endtry",
                                       "bitnot"};
  return Op <= kSeLastOpcode ? kNames[Op] : "?";
}

// Walks every path from offset 0 with a worklist, recording the stack height at which each
// instruction is first reached. Any later path must bring the same height. Locals, pops and
// fall-through are checked only on instructions reachable from the start.
bool VerifyProc(const TImage& Img, std::string_view Code, std::string& Error) {
  std::vector<TInstr> ins;
  if (!Decode(Img, Code, ins, Error)) return false;
  // Maps each instruction's start offset to its index, so a jump must land exactly on an
  // instruction start.
  std::map<std::uint32_t, std::size_t> at;
  for (std::size_t i = 0; i < ins.size(); ++i) at[ins[i].Pos] = i;
  std::vector<std::optional<std::int64_t>> height(ins.size());
  std::vector<std::size_t> work;
  auto reach = [&](std::int64_t Pos, std::int64_t H, std::uint32_t From) {
    // Negative targets and offsets inside an instruction both miss the map.
    auto it = Pos >= 0 ? at.find(static_cast<std::uint32_t>(Pos)) : at.end();
    if (it == at.end()) {
      Error = "jump at " + std::to_string(From) + " to " + std::to_string(Pos) + " lands on no instruction";
      return false;
    }
    auto& h = height[it->second];
    if (h && *h != H) {
      Error = "stack height " + std::to_string(H) + " from " + std::to_string(From) + " meets " + std::to_string(*h) +
              " at " + std::to_string(Pos);
      return false;
    }
    // An instruction is queued only on its first visit, so each one is processed once and the walk
    // ends.
    if (!h) {
      h = H;
      work.push_back(it->second);
    }
    return true;
  };
  if (ins.empty()) return true;
  // Entry is at offset 0 with an empty frame.
  if (!reach(0, 0, 0)) return false;
  while (!work.empty()) {
    std::size_t i = work.back();
    work.pop_back();
    const TInstr& in = ins[i];
    std::int64_t h = *height[i];
    for (const TOperand& o : in.Operands) {
      // Checks A and, for okItemByVar, also B. For other kinds the second number is 0x60000000,
      // which lies below the local range and is skipped.
      for (std::uint32_t no : {o.A, o.Kind == okItemByVar ? o.B : 0x60000000u}) {
        if (o.Kind == okConstant || no < 0x60000001u) continue;
        // Local k lives in the k-th slot pushed in this frame, so the height must exceed k.
        // 0x60000003 is local 2 and needs a height of at least 3.
        if (static_cast<std::int64_t>(no - 0x60000001u) >= h) {
          Error = "local " + std::to_string(no - 0x60000001u) + " read at " + std::to_string(in.Pos) +
                  " with stack height " + std::to_string(h);
          return false;
        }
      }
    }
    // Only the three push opcodes raise the height and only Pop lowers it. Every other opcode
    // leaves it unchanged in this check.
    if (in.Op == ocPushNew || in.Op == ocPush || in.Op == ocPushRef) ++h;
    if (in.Op == ocPop) {
      if (h == 0) {
        Error = "pop at " + std::to_string(in.Pos) + " on an empty frame";
        return false;
      }
      --h;
    }
    // Jump targets receive the height after this instruction's own push or pop.
    for (std::int64_t t : in.Targets)
      if (!reach(t, h, in.Pos)) return false;
    // Every opcode except Jump and Return also continues to the next instruction, conditional
    // jumps included. So the last reachable instruction must be one of those two.
    const bool fallsThrough = in.Op != ocJump && in.Op != ocReturn;
    if (fallsThrough) {
      if (i + 1 >= ins.size()) {
        Error = "code runs off the end after " + std::string(OpName(in.Op)) + " at " + std::to_string(in.Pos);
        return false;
      }
      if (!reach(ins[i + 1].Pos, h, in.Pos)) return false;
    }
  }
  return true;
}

}  // namespace

// Parses the tables, then verifies each script procedure's code slice on its own; external
// procedures have no code. The first failure is reported with the procedure's index in front, such
// as procedure 3: pop at 12 on an empty frame.
bool SeVerifyImage(std::string_view Image, std::string& Error) {
  TImage img;
  Error.clear();
  if (!ParseImage(Image, img, Error)) return false;
  for (std::size_t i = 0; i < img.Procs.size(); ++i) {
    const TProcInfo& p = img.Procs[i];
    if (p.External) continue;
    // ParseImage has already bounded Offset and Length by the image size, so this slice stays
    // inside Image.
    if (!VerifyProc(img, Image.substr(p.Offset, p.Length), Error)) {
      Error = "procedure " + std::to_string(i) + ": " + Error;
      return false;
    }
  }
  return true;
}

// Always returns text. A bad table yields a one-line message. A procedure that stops decoding
// lists the instructions decoded so far, followed by a line starting with !.
std::string SeDisassemble(std::string_view Image) {
  TImage img;
  std::string error;
  if (!ParseImage(Image, img, error)) return "invalid image: " + error + "\n";
  std::string out = "types: " + std::to_string(img.Types.size()) + "\n";
  for (std::size_t i = 0; i < img.Types.size(); ++i)
    out += "  #" + std::to_string(i) + " code " + std::to_string(img.Types[i].Code) + "\n";
  out += "globals:";
  for (std::size_t i = 0; i < img.Vars.size(); ++i) out += " g" + std::to_string(i) + ":#" + std::to_string(img.Vars[i]);
  out += "\n";
  for (std::size_t i = 0; i < img.Procs.size(); ++i) {
    const TProcInfo& p = img.Procs[i];
    out += "proc " + std::to_string(i);
    // MainProc is compared by index, so a value past the last procedure marks none.
    if (i == img.MainProc) out += " (main)";
    if (p.External) {
      out += " external " + p.Name + "\n";
      continue;
    }
    if (!p.Name.empty()) out += " export " + p.Name;
    out += "\n";
    std::vector<TInstr> ins;
    bool ok = Decode(img, Image.substr(p.Offset, p.Length), ins, error);
    for (const TInstr& in : ins) {
      std::string line = "  " + std::to_string(in.Pos) + ": " + OpName(in.Op);
      // Num is printed only for the opcodes listed here.
      if (in.Op == ocCall || in.Op == ocPushNew || in.Op == ocCalculate || in.Op == ocCompare ||
          in.Op == ocEndTry || in.Op == ocSetFlag)
        line += " " + std::to_string(in.Num);
      for (const TOperand& o : in.Operands) line += " " + o.Text;
      for (std::int64_t t : in.Targets) line += " ->" + std::to_string(t);
      out += line + "\n";
    }
    if (!ok) out += "  ! " + error + "\n";
  }
  return out;
}

}  // namespace ny
