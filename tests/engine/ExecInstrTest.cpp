// The instructions: operand encodings, constants, following of pointers and
// variants, item selection, pushes, pointers and every instruction's errors.
#include <gtest/gtest.h>

#include <functional>

#include "tests/engine/ExecTestUtil.h"

namespace ny::test {
namespace {

using ExecInstrTest = ExecFixture;

TEST_F(ExecInstrTest, WorkedExampleBytes) {
  // S32 has to be type 3 for the example's bytes.
  ImageBuilder ib;
  ib.Type(btU8);
  ib.Type(btU8);
  ib.Type(btU8);
  const std::uint32_t t = ib.Type(btS32);
  // If the builder numbered types from another base, the test stops here rather than run bytes
  // that name the wrong type.
  ASSERT_EQ(t, 3u);
  const std::uint32_t g = ib.Var(t);
  // The Assign after the raw bytes copies local 0 into the global, so the test passes only if
  // those bytes leave 5 in the S32 local pushed just before them.
  Asm a;
  a.PushNew(t)
      .Raw(std::string("\x00\x00\x01\x00\x00\x60\x01\x03\x00\x00\x00\x05\x00\x00\x00", 15))
      .Assign(Operand::Global(g), Operand::Local(0))
      .Return();
  // Proc returns the new procedure's number, and Main makes it the block that Run starts from.
  ib.Main = ib.Proc(a.Code());
  TSeExec x;
  ASSERT_TRUE(x.LoadImage(ib.Image()));
  ASSERT_TRUE(x.Run());
  EXPECT_EQ(GlobalInt(x, g), 5);
  ExpectNoLeak(x);
}

// Each case pairs a type with a constant encoded for it and a check on the matching field of the
// stored value. Every constant is assigned to its own global in one program, so a single Run
// covers all the encodings.
TEST_F(ExecInstrTest, ConstantsOfEveryEncodedType) {
  const std::uint32_t s8 = b.Type(btS8), u16 = b.Type(btU16), s16 = b.Type(btS16), u32 = b.Type(btU32);
  const std::uint32_t sgl = b.Type(btSingle), dbl = b.Type(btDouble), ext = b.Type(btExtended);
  const std::uint32_t s64 = b.Type(btS64), chr = b.Type(btChar), wstr = b.Type(btWideString);
  const std::uint32_t wchr = b.Type(btWideChar), pp = b.Type(btProcPtr), pch = b.Type(btPChar);
  // A set of 9 elements spans two bytes. Element 0 is bit 0 of byte 0, and element 8 is bit 8 % 8
  // = 0 of byte 8 / 8 = 1, so the checks expect both bytes to equal 1.
  const std::uint32_t set9 = b.SetType(9);
  struct Case {
    std::uint32_t Type;
    Operand Const;
    std::function<void(TSeValueRec*)> Check;
  };
  // The String constant holds a quote and an embedded zero byte, so its length must come from the
  // encoding and not from a terminator. The Extended case compares exactly with 1.0L / 3, so that
  // encoding must keep the full long double.
  std::vector<Case> cases = {
      {s8, b.ConstInt(s8, -5), [](TSeValueRec* v) { EXPECT_EQ(v->S8, -5); }},
      {u16, b.ConstInt(u16, 65535), [](TSeValueRec* v) { EXPECT_EQ(v->U16, 65535); }},
      {s16, b.ConstInt(s16, -300), [](TSeValueRec* v) { EXPECT_EQ(v->S16, -300); }},
      {u32, b.ConstInt(u32, 0xFFFFFFFFu), [](TSeValueRec* v) { EXPECT_EQ(v->U32, 0xFFFFFFFFu); }},
      {sgl, b.ConstFloat(sgl, 1.5), [](TSeValueRec* v) { EXPECT_EQ(v->Single, 1.5f); }},
      {dbl, b.ConstFloat(dbl, -2.25), [](TSeValueRec* v) { EXPECT_EQ(v->Double, -2.25); }},
      {ext, b.ConstFloat(ext, 1.0L / 3), [](TSeValueRec* v) { EXPECT_EQ(v->Ext, 1.0L / 3); }},
      {s64, b.ConstInt(s64, -(std::int64_t(1) << 40)), [](TSeValueRec* v) { EXPECT_EQ(v->S64, -(std::int64_t(1) << 40)); }},
      {chr, b.ConstInt(chr, 'a'), [](TSeValueRec* v) { EXPECT_EQ(v->U8, 'a'); }},
      {str, b.ConstStr(str, std::string("it's\0x", 6)), [](TSeValueRec* v) { EXPECT_EQ(v->Str, std::string("it's\0x", 6)); }},
      {pch, b.ConstStr(pch, "pc"), [](TSeValueRec* v) { EXPECT_EQ(v->Str, "pc"); }},
      {wstr, b.ConstWide(wstr, u"\u010Cx"), [](TSeValueRec* v) { EXPECT_EQ(v->WStr, u"\u010Cx"); }},
      {wchr, b.ConstInt(wchr, 0x010C), [](TSeValueRec* v) { EXPECT_EQ(v->U16, 0x010C); }},
      {pp, b.ConstInt(pp, 7), [](TSeValueRec* v) { EXPECT_EQ(v->U32, 7u); }},
      {set9, b.ConstSet(set9, {0, 8}), [](TSeValueRec* v) {
         EXPECT_EQ(v->SetBytes[0], 1);
         EXPECT_EQ(v->SetBytes[1], 1);
       }},
  };
  Asm a;
  std::vector<std::uint32_t> globals;
  // Globals are created in case order, so globals[i] is case i's variable when the checks run
  // below.
  for (const Case& c : cases) {
    globals.push_back(b.Var(c.Type));
    a.Assign(Operand::Global(globals.back()), c.Const);
  }
  a.Return();
  b.Main = b.Proc(a.Code());
  TSeExec x;
  ASSERT_TRUE(x.LoadImage(b.Image()));
  // On failure the streamed text shows the error and its parameter, which names the encoding that
  // broke.
  ASSERT_TRUE(x.Run()) << SeErrorCodeText(x.ExceptionCode(), x.ExceptionString());
  for (std::size_t i = 0; i < cases.size(); ++i) cases[i].Check(Global(x, globals[i]));
  ExpectNoLeak(x);
}

// Each case is one instruction (after some set-up) that must raise its
// error, which pauses the executor.
TEST_F(ExecInstrTest, InstructionErrors) {
  // The set-up gives each error case something to misuse: a pointer that is never set, a Variant
  // still Null, an empty dynamic array, a three-element static array, a record, a String and a
  // Double.
  const std::uint32_t dbl = b.Type(btDouble);
  const std::uint32_t var = b.Type(btVariant);
  const std::uint32_t rec = b.RecordType({s32, str});
  const std::uint32_t arr3 = b.StaticArrayType(s32, 3);
  const std::uint32_t dyn = b.ArrayType(s32);
  const std::uint32_t pp = b.Type(btProcPtr);
  const std::uint32_t gInt = b.Var(s32);      // 1
  const std::uint32_t gStr = b.Var(str);      // 2
  const std::uint32_t gPtr = b.Var(ptr);      // 3: no target
  const std::uint32_t gVar = b.Var(var);      // 4: Null
  const std::uint32_t gRec = b.Var(rec);      // 5
  const std::uint32_t gArr = b.Var(arr3);     // 6
  const std::uint32_t gDyn = b.Var(dyn);      // 7: empty
  const std::uint32_t gDbl = b.Var(dbl);      // 8
  // NOP must resolve at load, so every case registers a handler for it before LoadImage.
  b.ExternalProc("NOP");
  // main starts empty and gets each case's code through SetCode, so every case sees the same
  // procedure numbers. The pointer-call case uses main's own number to show that the main block
  // cannot be reached through a procedure pointer.
  const std::uint32_t main = b.Proc("");
  const auto G = Operand::Global;
  struct Case {
    const char* Name;
    std::function<void(Asm&)> Code;
    TSeException Error;
  };
  // Range cases sit just past a valid value. Local 0 is read with nothing pushed, Param(5) is read
  // with only one entry pushed, and index 3 is used on a three-element array, one past its last
  // item. Constants of type 999 or of a record type have no constant encoding.
  std::vector<Case> cases = {
      {"opcode 22", [](Asm& a) { a.Op(22); }, erInvalidOpcode},
      {"operand kind 4",
       [](Asm& a) { a.Op(ocPush).Raw(std::string("\x04\x00\x00\x00\x00", 5)).Pop(); }, erInvalidOpcodeParameter},
      {"short operand", [](Asm& a) { a.Op(ocPush).Raw(std::string("\x00\x01", 2)); }, ErOutOfRange},
      {"short opcode operand", [](Asm& a) { a.Op(ocCall).Raw(std::string("\x01", 1)); }, ErOutOfRange},
      {"global out of range", [&](Asm& a) { a.Push(G(100)); }, erOutOfGlobalVarsRange},
      {"local above the stack", [&](Asm& a) { a.Push(Operand::Local(0)); }, erOutOfStackRange},
      {"parameter below the stack", [&](Asm& a) { a.PushNew(s32).Push(Operand::Param(5)); }, erOutOfStackRange},
      {"item index = count", [&](Asm& a) { a.Push(Operand::Item(gArr, 3)); }, erOutofRecordRange},
      {"item of an empty array", [&](Asm& a) { a.Push(Operand::Item(gDyn, 0)); }, erOutofRecordRange},
      {"item of a number", [&](Asm& a) { a.Push(Operand::Item(gInt, 0)); }, erInvalidType},
      {"item by a String index", [&](Asm& a) { a.Push(Operand::ItemByVar(gRec, gStr)); }, ErTypeMismatch},
      {"item by a Double index", [&](Asm& a) { a.Push(Operand::ItemByVar(gArr, gDbl)); }, ErTypeMismatch},
      {"constant of an unknown type", [&](Asm& a) { a.Push(Operand::Const(999, "")); }, erInvalidType},
      {"constant of a record type", [&](Asm& a) { a.Push(Operand::Const(rec, "")); }, erInvalidType},
      {"string constant beyond the code",
       [&](Asm& a) { a.Push(Operand::Const(str, std::string("\xFF\x00\x00\x00", 4))); }, ErOutOfRange},
      {"assign to a constant", [&](Asm& a) { a.Assign(b.ConstInt(s32, 1), G(gInt)); }, erInvalidOpcodeParameter},
      {"assign a record to a number", [&](Asm& a) { a.Assign(G(gInt), G(gRec)); }, ErTypeMismatch},
      {"assign through a nil pointer", [&](Asm& a) { a.Assign(G(gPtr), b.ConstInt(s32, 1)); }, erNullPointerException},
      {"calculate into a constant", [&](Asm& a) { a.Calc(coAdd, b.ConstInt(s32, 1), G(gInt)); }, erInvalidOpcodeParameter},
      {"calculate a Null variant", [&](Asm& a) { a.Calc(coAdd, G(gVar), b.ConstInt(s32, 1)); }, erNullVariantError},
      {"follow a nil pointer", [&](Asm& a) { a.Push(G(gPtr)); }, erNullPointerException},
      {"push reference of a constant", [&](Asm& a) { a.PushRef(b.ConstInt(s32, 1)); }, erInvalidOpcodeParameter},
      {"push reference of a nil pointer", [&](Asm& a) { a.PushRef(G(gPtr)); }, erNullPointerException},
      {"pop of an empty stack", [](Asm& a) { a.Pop(); }, erOutOfStackRange},
      {"call beyond the procedures", [](Asm& a) { a.Call(99); }, erOutOfProcRange},
      {"call through a String", [&](Asm& a) { a.CallPtr(b.ConstStr(str, "x")); }, ErTypeMismatch},
      {"call the main block through a pointer", [&](Asm& a) { a.CallPtr(b.ConstInt(pp, main)); }, erOutOfProcRange},
      {"call through a pointer beyond", [&](Asm& a) { a.CallPtr(b.ConstInt(pp, 50)); }, erOutOfProcRange},
      {"jump on a constant", [&](Asm& a) { a.Raw(std::string("\x07\x00\x00\x00\x00", 5) + b.ConstInt(u8, 1).Bytes); },
       erInvalidOpcodeParameter},
      {"jump on a Double", [&](Asm& a) { a.Raw(std::string("\x08\x00\x00\x00\x00", 5) + G(gDbl).Bytes); }, erInvalidType},
      {"set flag of a String", [&](Asm& a) { a.SetFlag(G(gStr)); }, erInvalidType},
      {"set stack type beyond", [&](Asm& a) { a.SetStackType(s32, 5); }, erOutOfStackRange},
      {"set stack type of an unknown type", [&](Asm& a) { a.PushNew(s32).SetStackType(999, 0); }, erInvalidType},
      {"push new of an unknown type", [](Asm& a) { a.PushNew(999); }, erInvalidType},
      {"compare into a constant", [&](Asm& a) { a.Compare(cmEqual, b.ConstInt(u8, 0), G(gInt), G(gInt)); },
       erInvalidOpcodeParameter},
      {"compare into a String", [&](Asm& a) { a.Compare(cmEqual, G(gStr), G(gInt), G(gInt)); }, ErTypeMismatch},
      {"compare with a nil pointer", [&](Asm& a) { a.Compare(cmEqual, G(gInt), G(gPtr), G(gInt)); },
       erNullPointerException},
      {"set pointer of a number", [&](Asm& a) { a.SetPointer(G(gInt), G(gStr)); }, erInvalidOpcodeParameter},
      {"set pointer to a constant", [&](Asm& a) { a.SetPointer(G(gPtr), b.ConstInt(s32, 1)); }, erInvalidOpcodeParameter},
      {"not of a constant", [&](Asm& a) { a.Not(b.ConstInt(s32, 1)); }, erInvalidOpcodeParameter},
      {"negate a String", [&](Asm& a) { a.Negate(G(gStr)); }, ErTypeMismatch},
      {"bit not of a Double", [&](Asm& a) { a.BitNot(G(gDbl)); }, ErTypeMismatch},
  };
  // Each case works on a copy of the shared builder, so one case's code never reaches another
  // case's image.
  for (const Case& c : cases) {
    ImageBuilder ib = b;
    Asm a;
    c.Code(a);
    a.Return();
    ib.Main = main;
    ib.SetCode(main, a.Code());
    TSeExec x;
    Native(x, "NOP", [](TSeExec*, TSeList&) { return true; });
    ASSERT_TRUE(x.LoadImage(ib.Image())) << c.Name;
    // An instruction error must make Run return false and leave the executor paused, not loaded.
    // The codes are compared as int so that a mismatch prints as numbers.
    EXPECT_FALSE(x.Run()) << c.Name;
    EXPECT_EQ(int(x.ExceptionCode()), int(c.Error)) << c.Name;
    EXPECT_EQ(int(x.GetStatus()), int(isPaused)) << c.Name;
    ExpectNoLeak(x);
  }
}

TEST_F(ExecInstrTest, PushCopiesAndPushReferenceShares) {
  const std::uint32_t gA = b.Var(s32), gB = b.Var(s32);
  // Push copies gA into local 0, so adding 10 there leaves gA at 1. PushRef makes local 1 refer to
  // gB, so the same add reaches gB and makes it 11.
  Asm a;
  a.Assign(Operand::Global(gA), b.ConstInt(s32, 1))
      .Assign(Operand::Global(gB), b.ConstInt(s32, 1))
      .Push(Operand::Global(gA))
      .Calc(coAdd, Operand::Local(0), b.ConstInt(s32, 10))
      .PushRef(Operand::Global(gB))
      .Calc(coAdd, Operand::Local(1), b.ConstInt(s32, 10))
      .Pop()
      .Pop()
      .Return();
  b.Main = b.Proc(a.Code());
  TSeExec x;
  ASSERT_TRUE(x.LoadImage(b.Image()));
  ASSERT_TRUE(x.Run());
  EXPECT_EQ(GlobalInt(x, gA), 1);
  EXPECT_EQ(GlobalInt(x, gB), 11);
  // Once both entries are popped, gB's reference count is back to 0, which shows the pushed
  // reference was released.
  EXPECT_EQ(Global(x, gB)->RefCount, 0u);
  ExpectNoLeak(x);
}

TEST_F(ExecInstrTest, PointersStandForTheirTargets) {
  // gNil is never given a target. It serves as the source of the last SetPointer, which forces
  // erNullPointerException.
  const std::uint32_t gX = b.Var(s32), gY = b.Var(s32), gP = b.Var(ptr), gQ = b.Var(ptr), gNil = b.Var(ptr);
  const std::uint32_t fail = b.ExternalProc("CHECK");
  Asm a;
  // Trace: X := 5 through P, then X + 1 = 6 through Q, then Q moves to Y and Y := X = 6. When Q
  // moves, X keeps only P's hold.
  a.SetPointer(Operand::Global(gP), Operand::Global(gX))  // P -> X
      .Assign(Operand::Global(gP), b.ConstInt(s32, 5))    // X := 5 through P
      .SetPointer(Operand::Global(gQ), Operand::Global(gP))  // Q -> X (P stands for X)
      .Calc(coAdd, Operand::Global(gQ), b.ConstInt(s32, 1))
      .SetPointer(Operand::Global(gQ), Operand::Global(gY))  // Q -> Y, X released once
      .Assign(Operand::Global(gQ), Operand::Global(gP))      // Y := X
      .Call(fail)
      .SetPointer(Operand::Global(gP), Operand::Global(gNil))  // source without a target
      .Return();
  b.Main = b.Proc(a.Code());
  TSeExec x;
  // The value 99 makes the check below fail if CHECK never ran.
  std::uint32_t xRefs = 99;
  Native(x, "CHECK", [&](TSeExec* X, TSeList&) {
    xRefs = Global(*X, gX)->RefCount;
    return true;
  });
  ASSERT_TRUE(x.LoadImage(b.Image()));
  // Run returns false because the final SetPointer's source has no target. The earlier values stay
  // in place, as the checks after it show.
  EXPECT_FALSE(x.Run());
  EXPECT_EQ(x.ExceptionCode(), erNullPointerException);
  EXPECT_EQ(GlobalInt(x, gX), 6);
  EXPECT_EQ(GlobalInt(x, gY), 6);
  // At CHECK time only P refers to X. A count of 1 shows that retargeting Q released its hold on X
  // exactly once.
  EXPECT_EQ(xRefs, 1u);
  // The failed set pointer left P's target alone.
  EXPECT_EQ(Global(x, gP)->Target, Global(x, gX));
  EXPECT_EQ(Global(x, gX)->RefCount, 1u);
  ExpectNoLeak(x);
}

TEST_F(ExecInstrTest, ItemsByConstantAndByVariableIndex) {
  const std::uint32_t var = b.Type(btVariant);
  const std::uint32_t arrV = b.StaticArrayType(var, 3);
  const std::uint32_t rec = b.RecordType({s32, str});
  const std::uint32_t gArr = b.Var(arrV), gIdx = b.Var(s32), gRec = b.Var(rec), gOut = b.Var(s32);
  const std::uint32_t gPR = b.Var(ptr);
  Asm a;
  // Trace: item 2 := 40, then item gIdx (= 2) + 2 = 42, then gOut := item 2 = 42. The record's
  // field 1 becomes "ab", and "c" is appended through the pointer, giving "abc".
  a.Assign(Operand::Global(gIdx), b.ConstInt(s32, 2))
      .Assign(Operand::Item(gArr, 2), b.ConstInt(s32, 40))
      // Followed: the Variant element stands for its inner value.
      .Calc(coAdd, Operand::ItemByVar(gArr, gIdx), b.ConstInt(s32, 2))
      .Assign(Operand::Global(gOut), Operand::Item(gArr, 2))
      .Assign(Operand::Item(gRec, 1), b.ConstStr(str, "ab"))
      // Through a pointer to the record.
      .SetPointer(Operand::Global(gPR), Operand::Global(gRec))
      .Calc(coAdd, Operand::Item(gPR, 1), b.ConstStr(str, "c"))
      .Return();
  b.Main = b.Proc(a.Code());
  TSeExec x;
  ASSERT_TRUE(x.LoadImage(b.Image()));
  ASSERT_TRUE(x.Run()) << SeErrorCodeText(x.ExceptionCode(), x.ExceptionString());
  EXPECT_EQ(GlobalInt(x, gOut), 42);
  // Items[2] is still the Variant element. The S32 assigned through it lives in Inner, so
  // assignment into a Variant item stores a typed inner value and leaves the element's own type as
  // it was.
  TSeValueRec* elem = Global(x, gArr)->Block.Items[2];
  ASSERT_EQ(elem->Inner->Type->BaseType, btS32);
  EXPECT_EQ(elem->Inner->S32, 42);
  EXPECT_EQ(Global(x, gRec)->Block.Items[1]->Str, "abc");
  ExpectNoLeak(x);
}

TEST_F(ExecInstrTest, UnaryFlagAndStackTypeInstructions) {
  const std::uint32_t s64 = b.Type(btS64);
  const std::uint32_t gN = b.Var(s32), gB = b.Var(u8), gL = b.Var(s64), gS = b.Var(str), gF = b.Var(u8);
  Asm a;
  Label skip = a.NewLabel();
  // The globals start at zero, as the results show: Negate turns 5 into -5, Not turns B's 0 into
  // 1, and BitNot turns L's 0 into -1. SetFlag with inversion on B = 1 clears the flag, so
  // JumpIfFlag falls through and F := 1 runs.
  a.Assign(Operand::Global(gN), b.ConstInt(s32, 5))
      .Negate(Operand::Global(gN))
      .Not(Operand::Global(gB))
      .BitNot(Operand::Global(gL))
      .SetFlag(Operand::Global(gB), true)  // B is 1: inverted, the flag is clear
      .JumpIfFlag(skip)
      .Assign(Operand::Global(gF), b.ConstInt(u8, 1))
      .Bind(skip)
      // A stack entry changes its type in place.
      .PushNew(s32)
      .SetStackType(str, 1)  // local 0: StackBase + 1
      .Assign(Operand::Local(0), b.ConstStr(str, "typed"))
      .Assign(Operand::Global(gS), Operand::Local(0))
      .Pop()
      .Return();
  b.Main = b.Proc(a.Code());
  TSeExec x;
  ASSERT_TRUE(x.LoadImage(b.Image()));
  ASSERT_TRUE(x.Run()) << SeErrorCodeText(x.ExceptionCode(), x.ExceptionString());
  EXPECT_EQ(GlobalInt(x, gN), -5);
  EXPECT_EQ(Global(x, gB)->U8, 1);
  EXPECT_EQ(Global(x, gL)->S64, -1);
  EXPECT_EQ(Global(x, gF)->U8, 1);
  // The flag stays as the inverted SetFlag left it after Run returns.
  EXPECT_FALSE(x.Flag);
  EXPECT_EQ(Global(x, gS)->Str, "typed");
  ExpectNoLeak(x);
}

// Set stack type refuses to overwrite a return marker.
TEST_F(ExecInstrTest, SetStackTypeOnAReturnMarker) {
  Asm p;
  // The called procedure has no locals, so offset 0 (one below local 0, which is offset 1 as in
  // the test above) is the entry its Call put on the stack. The instruction therefore fails with
  // erInvalidType.
  p.SetStackType(s32, 0).Return();
  const std::uint32_t proc = b.Proc(p.Code());
  Asm m;
  m.Call(proc).Return();
  b.Main = b.Proc(m.Code());
  TSeExec x;
  ASSERT_TRUE(x.LoadImage(b.Image()));
  EXPECT_FALSE(x.Run());
  EXPECT_EQ(x.ExceptionCode(), erInvalidType);
  ExpectNoLeak(x);
}

}  // namespace
}  // namespace ny::test

namespace ny::test {
namespace {

// Code is decoded once at load time; positions that do not start a decoded
// instruction still run as their bytes say: a jump into the middle of an
// instruction, and code after an undecodable instruction.
TEST_F(ExecInstrTest, PositionsOutsideTheDecodedInstructions) {
  {
    Asm a;
    // Jump to the constant's text byte 0x09: a return instruction.
    a.JumpBy(15).Assign(Operand::Global(gTrace), b.ConstStr(str, "\x09"));
    Mark(a, 9).Return();
    ImageBuilder ib = b;
    ib.Main = ib.Proc(a.Code());
    TSeExec x;
    ASSERT_TRUE(x.LoadImage(ib.Image()));
    EXPECT_TRUE(x.Run()) << SeErrorCodeText(x.ExceptionCode(), x.ExceptionString());
    // gTrace staying 0 shows that the jump landed inside the Assign's bytes and returned there, so
    // neither that Assign nor Mark(a, 9) ran.
    EXPECT_EQ(GlobalInt(x, gTrace), 0);
    ExpectNoLeak(x);
  }
  {
    Asm a;
    Label over = a.NewLabel();
    // Op(22) is the code the error cases expect to raise erInvalidOpcode. Here it is jumped over,
    // so an instruction that cannot be decoded does not stop the code after it from running.
    a.Jump(over).Op(22).Bind(over);
    Mark(a, 1);
    Mark(a, 2).Assign(Operand::Global(gTrace + 1), b.ConstStr(str, "after")).Return();
    ImageBuilder ib = b;
    // This extra String global exists only in this copy and is the gTrace + 1 that the second
    // block assigns.
    ib.Var(str);
    ib.Main = ib.Proc(a.Code());
    TSeExec x;
    ASSERT_TRUE(x.LoadImage(ib.Image()));
    EXPECT_TRUE(x.Run());
    // 12 shows that both marks after the bound label ran, in order.
    EXPECT_EQ(GlobalInt(x, gTrace), 12);
    EXPECT_EQ(Global(x, gTrace + 1)->Str, "after");
    ExpectNoLeak(x);
  }
}

}  // namespace
}  // namespace ny::test
