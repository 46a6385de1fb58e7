// The run loop's typed fast forms must do exactly what the generic way does.
// Random programs over integer, Boolean, pointer, array and other values run
// twice: once with an instruction hook (every instruction the generic way)
// and once without (the fast forms); the error, its position, the globals
// and the stack must come out the same. Programs that do not end within the
// step limit of the first run are left out. Deterministic (fixed seed).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "tests/engine/ExecTestUtil.h"

namespace ny::test {
namespace {

struct TOutcome {
  TSeExecStatus Status = isNotLoaded;
  TSeException Code = ErNoError;
  std::string Param;
  std::int32_t ProcNo = -1, Pos = -1;
  std::vector<std::string> Globals;
  int StackCount = 0;
  bool Flag = false;
  std::string Probes;  // the stack as PROBE saw it, each time
  // Cells still allocated once the run is stopped (its stack released):
  // a reference counted wrong keeps one.
  std::uint32_t Live = 0;
};

// The exact bits of every real in V (its text rounds them), after its
// text: a result rounded once more or once less shows.
void AppendRealBits(const TSeValueRec* V, std::string& Out, int Depth) {
  if (!V || !V->Type || Depth > 8) return;
  unsigned char bytes[sizeof(long double)] = {};
  std::size_t n = 0;
  switch (V->Type->BaseType) {
    case btDouble: n = sizeof(double); std::memcpy(bytes, &V->Double, n); break;
    case btExtended: n = 10; std::memcpy(bytes, &V->Ext, n); break;
    case btArray: case btStaticArray: case btRecord:
      for (std::uint32_t i = 0; V->Block.Items && i < V->Block.Count; ++i) AppendRealBits(V->Block.Items[i], Out, Depth + 1);
      return;
    default: return;
  }
  static const char* const kHex = "0123456789abcdef";
  Out += '#';
  for (std::size_t i = n; i-- > 0;) {
    Out += kHex[bytes[i] >> 4];
    Out += kHex[bytes[i] & 15];
  }
}

std::string ExactText(TSeValueRec* V) {
  std::string text = SeValueToText(V);
  AppendRealBits(V, text, 0);
  return text;
}

TOutcome RunOnce(const std::string& Image, bool Hooked, int& Steps) {
  TSeExec x;
  NativeBody nop = [](TSeExec*, TSeList&) { return true; };
  x.AddNativeHandler("NOP", CallNativeBody, reinterpret_cast<std::uintptr_t>(&nop));
  TOutcome o;
  // Writes down the whole stack: wrong values in locals show up here even
  // when they never reach a global.
  NativeBody probe = [&](TSeExec*, TSeList& Stack) {
    for (int i = 0; i < Stack.Count(); ++i) o.Probes += ExactText(static_cast<TSeValueRec*>(Stack.GetItem(i))) + ";";
    o.Probes += "|";
    return true;
  };
  x.AddNativeHandler("PROBE", CallNativeBody, reinterpret_cast<std::uintptr_t>(&probe));
  // Calls the last procedure back (not deeper than twice), so that a run
  // happens inside a run.
  int depth = 0;
  NativeBody reenter = [&](TSeExec* X, TSeList&) {
    if (depth >= 2) return true;
    ++depth;
    X->CallProcByNumber(nullptr, 3);
    --depth;
    return true;
  };
  x.AddNativeHandler("REENTER", CallNativeBody, reinterpret_cast<std::uintptr_t>(&reenter));
  // Takes the top value off the stack, or puts a new one on it: the code
  // after the call finds fewer or more values than it pushed.
  NativeBody drop = [](TSeExec*, TSeList& Stack) {
    if (Stack.Count() == 0) return false;
    auto* v = static_cast<TSeValueRec*>(Stack.GetItem(Stack.Count() - 1));
    Stack.Pop();
    SeDisposeValue(v);
    return true;
  };
  x.AddNativeHandler("DROP", CallNativeBody, reinterpret_cast<std::uintptr_t>(&drop));
  NativeBody extra = [&](TSeExec*, TSeList& Stack) {
    TSeValueRec* v = SeCreateValue(x.MemoryManager(), x.GetTypeNo(0));
    Stack.Add(v);
    return true;
  };
  x.AddNativeHandler("EXTRA", CallNativeBody, reinterpret_cast<std::uintptr_t>(&extra));
  Steps = 0;
  if (Hooked)
    x.OnInstruction = [&](TSeExec* X) {
      if (++Steps > 5000) X->Stop();
    };
  if (!x.LoadImage(Image)) {
    ADD_FAILURE() << "the image does not load";
    return o;
  }
  x.Run();
  o.Status = x.GetStatus();
  o.Code = x.ExceptionCode();
  o.Param = x.ExceptionString();
  o.ProcNo = x.ExceptionProcNo();
  o.Pos = x.ExceptionPos();
  for (int i = 0; i < x.Globals().Count(); ++i)
    o.Globals.push_back(ExactText(static_cast<TSeValueRec*>(x.Globals().GetItem(i))));
  o.StackCount = x.Stack().Count();
  o.Flag = x.Flag;
  x.Stop();
  o.Live = x.MemoryManager().LiveCount();
  return o;
}

// The fast run ended exactly as the hooked one.
void ExpectSameOutcome(const TOutcome& Fast, const TOutcome& Slow, int Program) {
  EXPECT_EQ(Fast.Status, Slow.Status) << Program;
  EXPECT_EQ(Fast.Code, Slow.Code) << Program;
  EXPECT_EQ(Fast.Param, Slow.Param) << Program;
  EXPECT_EQ(Fast.ProcNo, Slow.ProcNo) << Program;
  EXPECT_EQ(Fast.Pos, Slow.Pos) << Program;
  EXPECT_EQ(Fast.Globals, Slow.Globals) << Program;
  EXPECT_EQ(Fast.StackCount, Slow.StackCount) << Program;
  EXPECT_EQ(Fast.Flag, Slow.Flag) << Program;
  EXPECT_EQ(Fast.Probes, Slow.Probes) << Program;
  EXPECT_EQ(Fast.Live, Slow.Live) << Program;
}

// Runs Image the generic way (an instruction hook) and, when that run ends
// by itself within 5000 instructions, the fast way, and expects both to end
// alike; false when the program does not end by itself.
bool SameBothWays(const std::string& Image, int Program) {
  int hookedSteps = 0, fastSteps = 0;
  const TOutcome slow = RunOnce(Image, true, hookedSteps);
  if (hookedSteps > 5000) return false;
  ExpectSameOutcome(RunOnce(Image, false, fastSteps), slow, Program);
  return true;
}

// Runs Image to its end the fast way and the generic way (an instruction
// hook makes every instruction run the generic way); Check then looks at the
// executor, told which way it ran.
template <class F>
void RunBothWays(const std::string& Image, F&& Check) {
  for (bool hooked : {false, true}) {
    TSeExec x;
    if (hooked) x.OnInstruction = [](TSeExec*) {};
    ASSERT_TRUE(x.LoadImage(Image)) << hooked;
    ASSERT_TRUE(x.Run()) << hooked;
    Check(x, hooked);
  }
}

TEST(ExecFast, FastFormsMatchTheGenericWay) {
  std::mt19937 rng(9157);
  auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  int compared = 0;
  for (int program = 0; program < 600; ++program) {
    ImageBuilder b;
    const std::uint32_t u8 = b.Type(btU8), s32 = b.Type(btS32), u32 = b.Type(btU32), s16 = b.Type(btS16);
    const std::uint32_t ptr = b.Type(btPointer), var = b.Type(btVariant), str = b.Type(btString);
    const std::uint32_t dyn = b.ArrayType(s32), fixed = b.StaticArrayType(s32, 3), dbl = b.Type(btDouble);
    // Mostly integers and Booleans, so that the fast forms are taken; the
    // rest makes them step aside.
    const std::vector<std::uint32_t> types = {s32, s32, s32, u8, u8, u32, s16, ptr, var, str, dyn, fixed, dbl};
    for (std::uint32_t t : types) b.Var(t);
    b.ExternalProc("NOP");
    const std::uint32_t first = 1, procs = 3;  // 1, 2 and 3; each calls only later ones
    for (std::uint32_t i = 0; i < procs; ++i) b.Proc("");
    const std::uint32_t reenter = b.ExternalProc("REENTER");
    const std::uint32_t probe = b.ExternalProc("PROBE");
    auto variable = [&]() -> std::uint32_t {
      switch (pick(4)) {
        case 0:
        case 1: return pick(static_cast<std::uint32_t>(types.size()) + 1);  // one past the globals too
        case 2: return kSeLocalBias + 1 + pick(4);
        default: return kSeLocalBias - 1 - pick(2);
      }
    };
    auto operand = [&]() -> Operand {
      switch (pick(8)) {
        case 0: return b.ConstInt(s32, static_cast<std::int32_t>(pick(9)) - 3);
        case 1: return b.ConstInt(u8, pick(2));
        case 2: return pick(4) == 0 ? b.ConstStr(str, "x") : b.ConstInt(u32, pick(5));
        case 3: return Operand::Item(variable(), pick(4));
        case 4: return Operand::ItemByVar(variable(), variable());
        default: return Operand::Var(variable());
      }
    };
    for (std::uint32_t p = 0; p < procs; ++p) {
      Asm a;
      std::vector<Label> labels;
      for (int i = 0; i < 5; ++i) labels.push_back(a.NewLabel());
      const std::uint32_t locals = pick(5);  // a called procedure may pop more than it pushed
      for (std::uint32_t i = 0; i < locals; ++i) a.PushNew(types[pick(static_cast<std::uint32_t>(types.size()))]);
      if (p == 0) {
        // The arrays get elements, and the pointer a target.
        a.Push(b.ConstInt(s32, 3)).PushRef(Operand::Global(10)).Call(b.ExternalProc("SETARRAYLENGTH")).Pop().Pop();
        a.SetPointer(Operand::Global(7), Operand::Global(pick(3)));
      }
      // Most bodies handle their own errors, so that runs go on after one.
      const bool guarded = pick(4) != 0;
      Label exc = a.NewLabel(), end = a.NewLabel();
      if (guarded) a.EnterTry(Label{}, exc, Label{}, end);
      for (int i = 0; i < 25; ++i) {
        if (pick(5) == 0) a.Bind(labels[pick(5)]);
        switch (pick(20)) {
          case 0: case 1: a.Assign(operand(), operand()); break;
          case 2: case 3: a.Calc(static_cast<std::uint8_t>(pick(11)), operand(), operand()); break;
          case 4: case 5: a.Compare(static_cast<std::uint8_t>(pick(8)), operand(), operand(), operand()); break;
          case 6: {
            // A comparison into a Boolean global and a jump on it.
            const auto oper = static_cast<std::uint8_t>(pick(6));
            const Operand l = pick(2) ? Operand::Var(pick(3)) : b.ConstInt(s32, static_cast<std::int32_t>(pick(5)) - 2);
            a.Compare(oper, Operand::Global(3), l, Operand::Var(pick(3)));
            pick(2) ? a.JumpIfTrue(labels[pick(5)], Operand::Global(3)) : a.JumpIfFalse(labels[pick(5)], Operand::Global(3));
            break;
          }
          case 7: a.Push(operand()); break;
          case 8: case 16: a.Pop(); break;
          case 9: a.PushNew(types[pick(static_cast<std::uint32_t>(types.size()))]); break;
          case 10: pick(2) ? a.JumpIfTrue(labels[pick(5)], operand()) : a.JumpIfFalse(labels[pick(5)], operand()); break;
          case 11: a.SetFlag(operand(), pick(2)).JumpIfFlag(labels[pick(5)]); break;
          case 18: {
            // The code of a condition: compare into a temporary, set the
            // flag from it, pop it, jump if the flag is set.
            const Operand l = pick(2) ? Operand::Var(pick(3)) : b.ConstInt(s32, static_cast<std::int32_t>(pick(5)) - 2);
            const std::uint32_t t = pick(4) ? kSeLocalBias + 1 + locals : variable();
            a.PushNew(pick(4) ? u8 : s32);
            a.Compare(static_cast<std::uint8_t>(pick(6)), Operand::Var(t), l, Operand::Var(pick(3)));
            a.SetFlag(Operand::Var(pick(6) ? t : variable()), pick(2)).Pop().JumpIfFlag(labels[pick(5)]);
            break;
          }
          case 19: a.Calc(coAdd, Operand::Var(variable()), operand()).Jump(labels[pick(5)]); break;  // a loop's step
          case 15: {
            // The code of a function call: result, argument, a reference to
            // the result, the call, then the argument and the reference go.
            a.PushNew(pick(4) ? s32 : types[pick(static_cast<std::uint32_t>(types.size()))]).Push(operand());
            // Often an argument like n - 1: a constant added to or taken
            // from the copy (or, as a near miss, from another place, or a
            // value that is no constant).
            if (pick(2) != 0) {
              const Operand place = Operand::Var(pick(4) ? kSeLocalBias + 2 + locals : variable());
              a.Calc(pick(2) ? coAdd : coSub, place, pick(4) ? b.ConstInt(pick(3) ? s32 : u32, pick(5)) : operand());
            }
            a.PushRef(Operand::Var(pick(3) ? kSeLocalBias + 1 + locals : variable()));
            if (p + 1 < procs && pick(2) != 0) a.Call(first + p + 1 + pick(procs - p - 1));
            else a.Call(pick(2) ? probe : reenter);
            a.Pop().Pop();
            break;
          }
          case 12: a.Jump(labels[pick(5)]); break;
          case 13: a.JumpBy(static_cast<std::int32_t>(pick(9))); break;  // maybe into an instruction
          case 14:
          case 17:
            // A call, and then the caller's own variables at once.
            if (p + 1 < procs && pick(3) != 0) a.Call(first + p + 1 + pick(procs - p - 1));
            else a.Call(pick(2) ? 0 : reenter);
            a.Calc(coAdd, Operand::Var(variable()), operand()).Call(probe);
            break;
          default: a.Return(); break;
        }
      }
      for (Label l : labels) a.Bind(l);
      if (guarded) a.EndTry(0).Bind(exc).EndTry(2).Bind(end);
      a.Return();
      b.SetCode(first + p, a.Code());
    }
    b.Main = first;
    if (SameBothWays(b.Image(), program)) ++compared;
  }
  // Most programs end by themselves; the comparison must not go empty.
  EXPECT_GT(compared, 300);
}

// Sums, differences, products and quotients of Doubles (with Double,
// Extended and Integer sources), comparisons of reals, assignments between
// them and the sequences on items of a row of records of Doubles (statements
// of several steps on one record selected by a constant, a global or a
// local index, reading new Doubles, constants, globals and locals), over
// values that round twice differently from once, NaN, infinities, zeros of
// both signs, the largest and the smallest numbers, and division by zero:
// the fast forms and the generic way end alike, to the bit.
TEST(ExecFast, DoublesMatchTheGenericWay) {
  std::mt19937 rng(6151);
  auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  // Pairs whose product or sum rounded to Double at once differs from the
  // one rounded to Extended first, and values at the edges.
  const std::vector<double> doubles = {0x1.1ac9b6db6db6ep+15, 0x1.06e53b13b13b1p+15, 0x1.e3a4924924925p+10,
                                       0x1.6b56c4ec4ec4fp+13, 0x1.1121db6db6db7p+17, 0x1.3cbb87ff9891ep-15,
                                       0.0, -0.0, 1.0, -1.0, 0.1, 1.0 / 3, 2.5, 1e308, -1e308, 0x1p-1074,
                                       0x1p-1022, inf, -inf, nan};
  const std::vector<long double> extendeds = {0.5L, 0.1L, 1e4000L, -1e4000L, 1e-4000L, 0x1.fffffffffffffffep+1023L};
  int compared = 0, failed = 0;
  for (int program = 0; program < 500; ++program) {
    ImageBuilder b;
    const std::uint32_t dbl = b.Type(btDouble), dbl2 = b.Type(btDouble), ext = b.Type(btExtended);
    const std::uint32_t s32 = b.Type(btS32), u8 = b.Type(btU8), ptr = b.Type(btPointer), str = b.Type(btString);
    const std::uint32_t body = b.RecordType({dbl, dbl, s32, dbl2});
    const std::uint32_t bodies = b.ArrayType(body), reals = b.ArrayType(dbl);
    const std::uint32_t d0 = b.Var(dbl), d1 = b.Var(dbl), d2 = b.Var(dbl), e0 = b.Var(ext), i0 = b.Var(s32);
    const std::uint32_t flag = b.Var(u8), p = b.Var(ptr), rows = b.Var(bodies), list = b.Var(reals);
    const std::uint32_t other = b.Var(dbl2), text = b.Var(str);
    const std::uint32_t setLength = b.ExternalProc("SETARRAYLENGTH"), probe = b.ExternalProc("PROBE");
    Asm a;
    std::vector<Label> labels;
    for (int k = 0; k < 5; ++k) labels.push_back(a.NewLabel());
    auto resize = [&](std::uint32_t Arr, std::uint32_t Count) {
      a.Push(b.ConstInt(s32, static_cast<std::int32_t>(Count))).PushRef(Operand::Global(Arr)).Call(setLength);
      a.Pop().Pop();
    };
    resize(rows, 1 + pick(3));
    resize(list, pick(4));
    a.Assign(Operand::Global(i0), b.ConstInt(s32, static_cast<std::int32_t>(pick(4)) - 1));
    for (std::uint32_t g : {d0, d1, d2, other})
      a.Assign(Operand::Global(g), b.ConstFloat(dbl, doubles[pick(static_cast<std::uint32_t>(doubles.size()))]));
    // A Pointer to a Double: a var parameter.
    a.SetPointer(Operand::Global(p), Operand::Global(pick(2) ? d0 : d1));
    // Local 0: an index into the row; then the Doubles (now and then an
    // Extended).
    a.PushNew(s32).Assign(Operand::Local(0), b.ConstInt(s32, static_cast<std::int32_t>(pick(4)) - 1));
    const std::uint32_t locals = pick(3);
    for (std::uint32_t k = 0; k < locals; ++k) a.PushNew(pick(4) ? dbl : ext);
    const std::uint32_t top = 1 + locals;  // the slot a new value takes
    const bool guarded = pick(5) != 0;
    Label exc = a.NewLabel(), end = a.NewLabel();
    if (guarded) a.EnterTry(Label{}, exc, Label{}, end);
    auto constant = [&]() -> Operand {
      switch (pick(6)) {
        case 0: return b.ConstFloat(ext, extendeds[pick(static_cast<std::uint32_t>(extendeds.size()))]);
        case 1: return b.ConstInt(s32, static_cast<std::int32_t>(pick(5)) - 2);
        default: return b.ConstFloat(dbl, doubles[pick(static_cast<std::uint32_t>(doubles.size()))]);
      }
    };
    auto item = [&]() -> Operand {
      switch (pick(4)) {
        case 0: return Operand::Item(list, pick(3));
        case 1: return Operand::ItemByVar(list, i0);
        default: return Operand::Item(rows, pick(2));  // a whole record: a mismatch
      }
    };
    // Mostly Doubles; now and then an Extended, an Integer, a Double of
    // another type record, a Pointer to a Double, an item, a string.
    auto place = [&]() -> Operand {
      switch (pick(14)) {
        case 0: return Operand::Global(e0);
        case 1: return Operand::Global(i0);
        case 2: return Operand::Global(other);
        case 3: return Operand::Global(p);
        case 4: return item();
        case 5: return Operand::Global(text);
        case 6: case 7: return locals ? Operand::Local(1 + pick(locals)) : Operand::Global(d2);
        default: return Operand::Global(pick(3) == 0 ? d0 : pick(2) ? d1 : d2);
      }
    };
    auto value = [&]() { return pick(3) == 0 ? constant() : place(); };
    auto oper = [&]() { return static_cast<std::uint8_t>(pick(8) ? pick(4) : pick(10)); };  // mostly + - * /
    for (int step = 0; step < 30; ++step) {
      if (pick(6) == 0) a.Bind(labels[pick(5)]);
      switch (pick(12)) {
        case 0: case 1: case 2: case 3: a.Calc(oper(), place(), value()); break;
        case 4: a.Assign(place(), value()); break;
        case 5: {
          a.Compare(static_cast<std::uint8_t>(pick(7)), pick(8) ? Operand::Global(flag) : place(), value(), value());
          pick(2) ? a.JumpIfTrue(labels[pick(5)], Operand::Global(flag)) : a.JumpIfFalse(labels[pick(5)], Operand::Global(flag));
          break;
        }
        case 6: {
          // The code of a condition on a new Boolean.
          a.PushNew(pick(6) ? u8 : s32);
          a.Compare(static_cast<std::uint8_t>(pick(6)), Operand::Local(top), value(), value());
          a.SetFlag(Operand::Local(top), pick(2)).Pop().JumpIfFlag(labels[pick(5)]);
          break;
        }
        case 7: {
          // A statement on fields of one record of the row, through a new
          // pointer (as rows[i].X := rows[i].X - dx * m is written), the
          // record selected by a global or a local index or a constant.
          const Operand row = pick(3) == 0 ? Operand::Item(rows, pick(3))
                                           : Operand::ItemByVar(rows, pick(2) ? i0 : kSeLocalBias + 1);
          const std::uint32_t tp = kSeLocalBias + 1 + top;
          // Mostly the Doubles of the row's type record; now and then the
          // Integer, the Double of another type record, one past the last.
          auto fieldNo = [&]() { return pick(3) ? pick(2) : pick(5); };
          const std::uint32_t f = fieldNo();
          const Operand field = Operand::Item(tp, f);
          a.PushNew(ptr).SetPointer(Operand::Local(top), row);
          switch (pick(5)) {
            case 0: a.Assign(pick(2) ? place() : field, Operand::Item(tp, pick(4))); break;
            case 1: a.Calc(oper(), place(), field); break;
            case 2: a.Calc(oper(), field, value()); break;
            default: {
              // rows[i].F := rows[i].F op (x op y): a second pointer to the
              // record, a new Double (now and then an Extended) that takes
              // x and is calculated with y.
              const Operand other = Operand::Item(tp + 1, pick(4) ? f : fieldNo());
              a.PushNew(ptr).SetPointer(Operand::Local(top + 1), row).Assign(field, other).Pop();
              a.PushNew(pick(8) ? dbl : ext).Assign(Operand::Local(top + 1), value());
              if (pick(4)) a.Calc(oper(), Operand::Local(top + 1), pick(6) ? value() : Operand::Item(tp, fieldNo()));
              a.Calc(oper(), pick(8) ? field : place(), Operand::Local(top + 1)).Pop();
              break;
            }
          }
          a.Pop();
          break;
        }
        case 8: a.Calc(coAdd, place(), value()).Jump(labels[pick(5)]); break;  // a loop's step
        case 9: a.Assign(Operand::Global(i0), b.ConstInt(s32, static_cast<std::int32_t>(pick(4)) - 1)); break;
        case 10: a.Call(probe); break;
        default: {
          // v := v + x * y as the compiler writes it: a new Double (now and
          // then an Extended) takes x, is calculated with y and goes into v
          // (a near miss now and then: y is the new value itself).
          a.PushNew(pick(6) ? dbl : ext).Assign(Operand::Local(top), value());
          if (pick(4)) a.Calc(oper(), Operand::Local(top), pick(8) ? value() : Operand::Local(top));
          a.Calc(oper(), place(), Operand::Local(top)).Pop();
          break;
        }
      }
    }
    for (Label l : labels) a.Bind(l);
    if (guarded) a.EndTry(0).Bind(exc).EndTry(2).Bind(end);
    a.Return();
    b.Main = b.Proc(a.Code());
    if (SameBothWays(b.Image(), program)) ++compared;
    if (::testing::Test::HasFailure() && ++failed > 5) break;
  }
  EXPECT_GT(compared, 300);
}

// Statements on the Double fields of one record of a row, as the compiler
// writes rows[i].VX := rows[i].VX - dx * m (pointers set to the record,
// new Doubles, assignments and calculations between them), in a procedure
// whose parameters and locals the steps read, the record selected by a
// local, a global or a constant. Now and then a near miss: a field of
// another type or past the end, an Extended or a Pointer (a var
// parameter) among the operands, a write to a local or a global, an index
// out of range, an operator Doubles do not take, and results that are not
// finite after steps that already wrote. The fast forms and the generic
// way end alike, to the bit.
TEST(ExecFast, ItemStatementsOnDoublesMatchTheGenericWay) {
  std::mt19937 rng(8263);
  auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  // Ordinary numbers, among them pairs whose product or sum rounded to
  // Double at once differs from the one rounded to Extended first; the
  // edges now and then.
  const std::vector<double> plain = {0.5, -1.25, 3.0, 0.1, 1.0 / 3, 1e-3, 7.75, -0.01, 0x1.1ac9b6db6db6ep+15,
                                     0x1.06e53b13b13b1p+15, 0x1.e3a4924924925p+10, 0x1.6b56c4ec4ec4fp+13,
                                     0x1.1121db6db6db7p+17, 0x1.3cbb87ff9891ep-15};
  const std::vector<double> edges = {1e308, -1e308, 0.0, -0.0, inf, nan, 0x1p-1074};
  auto number = [&]() { return pick(30) ? plain[pick(static_cast<std::uint32_t>(plain.size()))]
                                        : edges[pick(static_cast<std::uint32_t>(edges.size()))]; };
  int compared = 0, failed = 0;
  for (int program = 0; program < 400; ++program) {
    ImageBuilder b;
    const std::uint32_t dbl = b.Type(btDouble), dbl2 = b.Type(btDouble), ext = b.Type(btExtended);
    const std::uint32_t s32 = b.Type(btS32), ptr = b.Type(btPointer);
    const std::uint32_t body = b.RecordType({dbl, dbl, dbl, dbl, s32, dbl2});
    const std::uint32_t rows = b.Var(b.ArrayType(body)), g0 = b.Var(dbl), g1 = b.Var(dbl), gi = b.Var(s32);
    const std::uint32_t setLength = b.ExternalProc("SETARRAYLENGTH"), probe = b.ExternalProc("PROBE");
    // Mostly the Doubles of the record's type record; now and then the
    // Integer, the Double of another type record, one past the last.
    auto fieldNo = [&]() { return pick(12) ? pick(4) : 4 + pick(3); };
    auto oper = [&]() { return static_cast<std::uint8_t>(pick(12) ? pick(4) : pick(10)); };  // mostly + - * /

    // The procedure: local 0 an index into the row, locals 1 to 3 Doubles
    // (now and then an Extended), then the statements.
    Asm p;
    p.PushNew(s32).Assign(Operand::Local(0), b.ConstInt(s32, static_cast<std::int32_t>(pick(8) ? pick(3) : pick(5)) - 1));
    for (std::uint32_t k = 1; k <= 3; ++k)
      p.PushNew(pick(10) ? dbl : ext).Assign(Operand::Local(k), b.ConstFloat(dbl, number()));
    constexpr std::uint32_t top = 4;  // the slot of a statement's pointer
    for (int statement = 0; statement < 6; ++statement) {
      const Operand row = pick(6) ? Operand::ItemByVar(rows, kSeLocalBias + 1)
                                  : pick(2) ? Operand::ItemByVar(rows, gi) : Operand::Item(rows, pick(4));
      // What each slot from the pointer's up holds: a pointer to the
      // record or a new Double.
      std::vector<bool> pointers{true};
      p.PushNew(ptr).SetPointer(Operand::Local(top), row);
      auto slot = [&](bool Pointer) -> std::int32_t {
        std::vector<std::uint32_t> fit;
        for (std::uint32_t k = 0; k < pointers.size(); ++k)
          if (pointers[k] == Pointer) fit.push_back(top + k);
        return fit.empty() ? -1 : static_cast<std::int32_t>(fit[pick(static_cast<std::uint32_t>(fit.size()))]);
      };
      auto field = [&]() { return Operand::Item(kSeLocalBias + 1 + static_cast<std::uint32_t>(slot(true)), fieldNo()); };
      auto temp = [&]() {
        const std::int32_t t = slot(false);
        return t < 0 ? field() : Operand::Local(static_cast<std::uint32_t>(t));
      };
      auto source = [&]() -> Operand {
        switch (pick(10)) {
          case 0: return Operand::Param(pick(2));
          case 1: case 2: return Operand::Local(1 + pick(3));
          case 3: return Operand::Global(pick(2) ? g0 : g1);
          case 4: return b.ConstFloat(pick(12) ? dbl : pick(2) ? dbl2 : ext, number());
          case 5: case 6: return temp();
          default: return field();
        }
      };
      auto target = [&]() -> Operand {
        switch (pick(24)) {
          case 0: return Operand::Local(1 + pick(3));
          case 1: return Operand::Global(g0);
          default: return pick(3) ? field() : temp();
        }
      };
      const std::uint32_t steps = 1 + pick(6);
      for (std::uint32_t k = 0; k < steps; ++k) {
        switch (pick(8)) {
          case 0:
            p.PushNew(pick(12) ? dbl : ext);
            pointers.push_back(false);
            break;
          case 1:
            p.PushNew(ptr).SetPointer(Operand::Local(top + static_cast<std::uint32_t>(pointers.size())),
                                      pick(12) ? row : Operand::Item(rows, pick(3)));
            pointers.push_back(true);
            break;
          case 2:
            if (pointers.size() > 1) {
              p.Pop();
              pointers.pop_back();
            }
            break;
          case 3: p.Assign(target(), source()); break;
          default: p.Calc(oper(), target(), source()); break;
        }
      }
      for (std::size_t k = 0; k < pointers.size(); ++k) p.Pop();
    }
    p.Call(probe);
    for (int k = 0; k < 4; ++k) p.Pop();
    p.Return();
    const std::uint32_t proc = b.Proc(p.Code());

    // The main block: a row of three records (now and then fewer) with
    // numbers in its Doubles, a global index, then the procedure called
    // twice with a Double and a Double, an Extended or a Pointer to g0.
    Asm a;
    a.Push(b.ConstInt(s32, static_cast<std::int32_t>(pick(6) ? 3 : pick(4)))).PushRef(Operand::Global(rows));
    a.Call(setLength).Pop().Pop();
    for (std::uint32_t r = 0; r < 3; ++r)
      for (std::uint32_t f = 0; f < 4; ++f) {
        a.PushNew(ptr).SetPointer(Operand::Local(0), Operand::Item(rows, r));
        a.Assign(Operand::Item(kSeLocalBias + 1, f), b.ConstFloat(dbl, number())).Pop();
      }
    a.Assign(Operand::Global(g0), b.ConstFloat(dbl, number())).Assign(Operand::Global(g1), b.ConstFloat(dbl, number()));
    a.Assign(Operand::Global(gi), b.ConstInt(s32, static_cast<std::int32_t>(pick(3))));
    for (int call = 0; call < 2; ++call) {
      a.Push(b.ConstFloat(dbl, number()));
      switch (pick(8)) {
        case 0: a.Push(b.ConstFloat(ext, number())); break;
        case 1: a.PushRef(Operand::Global(g0)); break;
        default: a.Push(b.ConstFloat(dbl, number())); break;
      }
      a.Call(proc).Pop().Pop();
    }
    a.Return();
    b.Main = b.Proc(a.Code());
    if (SameBothWays(b.Image(), program)) ++compared;
    if (::testing::Test::HasFailure() && ++failed > 5) break;
  }
  EXPECT_GT(compared, 300);
}

// Recursion reads parameters right after each call returns: fib(15) by the
// fast forms and by the generic way.
TEST(ExecFast, RecursionKeepsEachFrame) {
  ImageBuilder b;
  const std::uint32_t u8 = b.Type(btU8), s32 = b.Type(btS32);
  const std::uint32_t result = b.Var(s32), last = b.Var(s32);
  const std::uint32_t fib = AddFibProc(b, u8, s32, [&](Asm& f) {
    f.Assign(Operand::Global(last), Operand::Param(1));  // only a parameter and a global
  });
  b.Main = AddCallIntoGlobalMain(b, s32, fib, 15, result);
  RunBothWays(b.Image(), [&](TSeExec& x, bool hooked) {
    EXPECT_EQ(static_cast<TSeValueRec*>(x.Globals().GetItem(0))->S32, 610) << hooked;
    // The outermost frame's parameter, written after its last call.
    EXPECT_EQ(static_cast<TSeValueRec*>(x.Globals().GetItem(1))->S32, 15) << hooked;
  });
}

// After a call returns, the caller's parameters are its own again: Outer(15)
// has one local, calls a procedure that only returns, then copies its
// parameter to a global.
TEST(ExecFast, ParametersAfterACallReturns) {
  ImageBuilder b;
  const std::uint32_t s32 = b.Type(btS32);
  const std::uint32_t out = b.Var(s32);
  Asm leaf;
  leaf.Return();
  const std::uint32_t leafNo = b.Proc(leaf.Code());
  Asm outer;
  outer.PushNew(s32).Call(leafNo).Assign(Operand::Global(out), Operand::Param(0)).Pop().Return();
  const std::uint32_t outerNo = b.Proc(outer.Code());
  Asm m;
  m.Push(b.ConstInt(s32, 15)).Call(outerNo).Pop().Return();
  b.Main = b.Proc(m.Code());
  RunBothWays(b.Image(), [&](TSeExec& x, bool hooked) {
    EXPECT_EQ(static_cast<TSeValueRec*>(x.Globals().GetItem(0))->S32, 15) << hooked;
  });
}

// The two pops right after a script call go with its return when the
// caller's height vouches for them; a caller with fewer than two values of
// its own above its marker fails at the pop as the generic way does.
TEST(ExecFast, PopsRightAfterACall) {
  for (std::uint32_t own = 0; own <= 3; ++own) {
    ImageBuilder b;
    const std::uint32_t s32 = b.Type(btS32);
    Asm leaf;
    leaf.Return();
    const std::uint32_t leafNo = b.Proc(leaf.Code());
    Asm caller;
    for (std::uint32_t k = 0; k < own; ++k) caller.PushNew(s32);
    caller.Call(leafNo).Pop().Pop().Return();
    const std::uint32_t callerNo = b.Proc(caller.Code());
    Asm m;
    m.Push(b.ConstInt(s32, 7)).Call(callerNo).Pop().Return();
    b.Main = b.Proc(m.Code());
    EXPECT_TRUE(SameBothWays(b.Image(), static_cast<int>(own)));
  }
}

// The integer fast forms remember the type their operands had; the same
// instructions reached again with Cardinal operands instead of Integer ones
// must calculate and compare as Cardinals (-6 < 2 and -6 div 2 = -3, but
// $FFFFFFFA > 2 and $FFFFFFFA div 2 = $7FFFFFFD).
TEST(ExecFast, SameInstructionsWithIntegerThenCardinalOperands) {
  ImageBuilder b;
  const std::uint32_t u8 = b.Type(btU8), s32 = b.Type(btS32), u32 = b.Type(btU32);
  const std::uint32_t less = b.Var(u8), q1 = b.Var(s32), l1 = b.Var(u8), q2 = b.Var(u32), l2 = b.Var(u8);
  Asm p;  // Less := A < B; A := A div B
  p.PushNew(u8)
      .Compare(cmLess, Operand::Local(0), Operand::Param(1), Operand::Param(0))
      .Assign(Operand::Global(less), Operand::Local(0))
      .Calc(coDiv, Operand::Param(1), Operand::Param(0))
      .Pop()
      .Return();
  const std::uint32_t procNo = b.Proc(p.Code());
  Asm m;
  m.Push(b.ConstInt(s32, -6)).Push(b.ConstInt(s32, 2)).Call(procNo);
  m.Assign(Operand::Global(q1), Operand::Local(0)).Assign(Operand::Global(l1), Operand::Global(less)).Pop().Pop();
  m.Push(b.ConstInt(u32, 0xFFFFFFFAu)).Push(b.ConstInt(u32, 2)).Call(procNo);
  m.Assign(Operand::Global(q2), Operand::Local(0)).Assign(Operand::Global(l2), Operand::Global(less)).Pop().Pop();
  m.Return();
  b.Main = b.Proc(m.Code());
  RunBothWays(b.Image(), [&](TSeExec& x, bool hooked) {
    auto g = [&](std::uint32_t i) { return static_cast<TSeValueRec*>(x.Globals().GetItem(static_cast<int>(i))); };
    EXPECT_EQ(g(q1)->S32, -3) << hooked;
    EXPECT_EQ(g(l1)->U8, 1) << hooked;
    EXPECT_EQ(g(q2)->U32, 0x7FFFFFFDu) << hooked;
    EXPECT_EQ(g(l2)->U8, 0) << hooked;
  });
}

// Bytes and characters of one type compare by their codes, characters
// above 127 included, exactly as the generic comparison decides.
TEST(ExecFast, CharactersAndBytesCompareAsTheGenericWay) {
  struct TPair {
    TSeTypeCode Code;
    std::int64_t L, R;
  };
  const TPair pairs[] = {{btChar, 'a', 'b'},   {btChar, 200, 'z'},  {btChar, 'o', 'o'}, {btChar, 0, 255},
                         {btU8, 5, 200},       {btU8, 7, 7},        {btWideChar, 0x20AC, 'a'},
                         {btWideChar, 65, 66}, {btU16, 60000, 300}, {btU16, 9, 9}};
  ImageBuilder b;
  const std::uint32_t boolean = b.Type(btU8);
  Asm m;
  std::vector<std::uint32_t> results;
  for (const TPair& p : pairs) {
    const std::uint32_t t = b.Type(p.Code);
    for (std::uint8_t op = cmGreaterEqual; op <= cmEqual; ++op) {
      results.push_back(b.Var(boolean));
      m.Compare(op, Operand::Global(results.back()), b.ConstInt(t, p.L), b.ConstInt(t, p.R));
    }
  }
  m.Return();
  b.Main = b.Proc(m.Code());
  RunBothWays(b.Image(), [&](TSeExec& x, bool hooked) {
    TSeVariantMemoryManager& mm = x.MemoryManager();
    std::size_t k = 0;
    for (const TPair& p : pairs) {
      TSeTypeRec* t = x.FindBaseType(p.Code);
      TSeValueRec* l = SeCreateValue(mm, t);
      TSeValueRec* r = SeCreateValue(mm, t);
      TSeValueRec* expected = SeCreateValue(mm, x.FindBaseType(btU8));
      l->U16 = static_cast<std::uint16_t>(p.L);
      r->U16 = static_cast<std::uint16_t>(p.R);
      for (std::uint8_t op = cmGreaterEqual; op <= cmEqual; ++op, ++k) {
        ASSERT_TRUE(SeCompareValues(&x, l, r, op, expected));
        EXPECT_EQ(static_cast<TSeValueRec*>(x.Globals().GetItem(static_cast<int>(results[k])))->U8, expected->U8)
            << "code " << int(p.Code) << " " << p.L << " op " << int(op) << " " << p.R << (hooked ? " hooked" : "");
      }
      SeDisposeValue(expected);
      SeDisposeValue(r);
      SeDisposeValue(l);
    }
  });
}

// A statement's end whose temporary is a reference to the variable it is
// stored in (the same cell pushed again): the text appended to the temporary
// is the variable's, and storing it back is a copy onto itself. Then one
// whose value above the temporary is a reference to a variable (k := 3 +
// n, round a loop so that the integer form is taken): the reference goes,
// the variable's cell stays.
TEST(ExecFast, StatementEndOnItsOwnVariable) {
  ImageBuilder b;
  const std::uint32_t str = b.Type(btString), s32 = b.Type(btS32), u8 = b.Type(btU8);
  const std::uint32_t t = b.Var(str), n = b.Var(s32), k = b.Var(s32), rounds = b.Var(s32), more = b.Var(u8);
  Asm m;
  m.Assign(Operand::Global(t), b.ConstStr(str, "ab")).Assign(Operand::Global(n), b.ConstInt(s32, 5));
  for (int round = 0; round < 2; ++round) {
    m.PushRef(Operand::Global(t)).PushNew(str).Assign(Operand::Local(1), b.ConstStr(str, "c"));
    m.Calc(coAdd, Operand::Local(0), Operand::Local(1)).Pop().Assign(Operand::Global(t), Operand::Local(0)).Pop();
    m.PushRef(Operand::Global(n)).PushNew(s32).Assign(Operand::Local(1), b.ConstInt(s32, 2));
    m.Calc(coMul, Operand::Local(0), Operand::Local(1)).Pop().Assign(Operand::Global(n), Operand::Local(0)).Pop();
  }
  const Label again = m.NewLabel();
  m.Assign(Operand::Global(rounds), b.ConstInt(s32, 3)).Bind(again);
  m.PushNew(s32).Assign(Operand::Local(0), b.ConstInt(s32, 3)).PushRef(Operand::Global(n));
  m.Calc(coAdd, Operand::Local(0), Operand::Local(1)).Pop().Assign(Operand::Global(k), Operand::Local(0)).Pop();
  m.PushNew(s32).Assign(Operand::Local(0), b.ConstInt(s32, 1)).Calc(coAdd, Operand::Global(n), Operand::Local(0)).Pop();
  m.Calc(coSub, Operand::Global(rounds), b.ConstInt(s32, 1));
  m.Compare(cmGreater, Operand::Global(more), Operand::Global(rounds), b.ConstInt(s32, 0)).JumpIfTrue(again, Operand::Global(more));
  m.Return();
  b.Main = b.Proc(m.Code());
  RunBothWays(b.Image(), [&](TSeExec& x, bool hooked) {
    EXPECT_EQ(static_cast<TSeValueRec*>(x.Globals().GetItem(static_cast<int>(t)))->Str, "abcc") << hooked;
    EXPECT_EQ(static_cast<TSeValueRec*>(x.Globals().GetItem(static_cast<int>(n)))->S32, 23) << hooked;
    EXPECT_EQ(static_cast<TSeValueRec*>(x.Globals().GetItem(static_cast<int>(k)))->S32, 25) << hooked;
    EXPECT_EQ(x.Stack().Count(), 0) << hooked;
  });
  EXPECT_TRUE(SameBothWays(b.Image(), 0));
}

// A statement on an item of a row selected by a local that writes that
// local and then selects the item again: the second pointer reaches
// another item, as the records one by one do (rows[i].X := 7 through
// pointers set before and after i := 1, on Integers and on Doubles).
TEST(ExecFast, ItemStatementThatWritesItsIndex) {
  for (const bool doubles : {false, true}) {
    ImageBuilder b;
    const std::uint32_t s32 = b.Type(btS32), dbl = b.Type(btDouble), ptr = b.Type(btPointer);
    const std::uint32_t number = doubles ? dbl : s32;
    const std::uint32_t rows = b.Var(b.ArrayType(b.RecordType({number, number})));
    auto value = [&](int V) { return doubles ? b.ConstFloat(dbl, V) : b.ConstInt(s32, V); };
    Asm m;
    m.Push(b.ConstInt(s32, 2)).PushRef(Operand::Global(rows)).Call(b.ExternalProc("SETARRAYLENGTH")).Pop().Pop();
    m.PushNew(s32).Assign(Operand::Local(0), b.ConstInt(s32, 0));
    const Operand row = Operand::ItemByVar(rows, kSeLocalBias + 1);
    m.PushNew(ptr).SetPointer(Operand::Local(1), row).Assign(Operand::Item(kSeLocalBias + 2, 0), value(5));
    m.Assign(Operand::Local(0), b.ConstInt(s32, 1));
    m.PushNew(ptr).SetPointer(Operand::Local(2), row).Assign(Operand::Item(kSeLocalBias + 3, 1), value(7));
    m.Pop().Pop().Pop().Return();
    b.Main = b.Proc(m.Code());
    RunBothWays(b.Image(), [&](TSeExec& x, bool hooked) {
      const auto* r = static_cast<TSeValueRec*>(x.Globals().GetItem(static_cast<int>(rows)));
      const auto field = [&](std::uint32_t Item, std::uint32_t Field) {
        const TSeValueRec* v = r->Block.Items[Item]->Block.Items[Field];
        return doubles ? v->Double : v->S32;
      };
      EXPECT_EQ(field(0, 0), 5) << hooked << doubles;
      EXPECT_EQ(field(0, 1), 0) << hooked << doubles;
      EXPECT_EQ(field(1, 1), 7) << hooked << doubles;
    });
  }
}

// Item statements in a procedure whose var parameter is the very cell of a
// field of the row (pushed by reference): rows[0].X := (rows[0].X + v) * v
// - 0 with v that field reads v anew after the first step wrote it, and
// rows[i].A := rows[i].A + 1 with i that field moves the index before the
// item is selected again (rows[i].B := 5 then reaches the next item). On
// Doubles and on Integers.
TEST(ExecFast, ItemStatementOnAVarParameterThatIsItsField) {
  for (const bool doubles : {false, true}) {
    ImageBuilder b;
    const std::uint32_t s32 = b.Type(btS32), dbl = b.Type(btDouble), ptr = b.Type(btPointer);
    const std::uint32_t number = doubles ? dbl : s32;
    const std::uint32_t rows = b.Var(b.ArrayType(b.RecordType({number, s32, s32})));
    auto value = [&](int V) { return doubles ? b.ConstFloat(dbl, V) : b.ConstInt(s32, V); };
    const std::uint32_t p0 = kSeLocalBias - 1;  // the parameter
    // (rows[0].X + v) * v - 0; then the statement on rows[i] with i field 1
    // of rows[0] as a var parameter.
    Asm f;
    f.PushNew(s32).Assign(Operand::Local(0), b.ConstInt(s32, 0));
    f.PushNew(ptr).SetPointer(Operand::Local(1), Operand::ItemByVar(rows, kSeLocalBias + 1));
    f.Calc(coAdd, Operand::Item(kSeLocalBias + 2, 0), Operand::Var(p0));
    f.Calc(coMul, Operand::Item(kSeLocalBias + 2, 0), Operand::Var(p0));
    f.Calc(coSub, Operand::Item(kSeLocalBias + 2, 0), value(0)).Pop().Pop().Return();
    const std::uint32_t square = b.Proc(f.Code());
    Asm g;
    g.PushNew(ptr).SetPointer(Operand::Local(0), Operand::ItemByVar(rows, p0));
    g.Calc(coAdd, Operand::Item(kSeLocalBias + 1, 1), b.ConstInt(s32, 1));
    g.PushNew(ptr).SetPointer(Operand::Local(1), Operand::ItemByVar(rows, p0));
    g.Assign(Operand::Item(kSeLocalBias + 2, 2), b.ConstInt(s32, 5)).Pop().Pop().Return();
    const std::uint32_t move = b.Proc(g.Code());
    Asm m;
    m.Push(b.ConstInt(s32, 2)).PushRef(Operand::Global(rows)).Call(b.ExternalProc("SETARRAYLENGTH")).Pop().Pop();
    m.PushNew(ptr).SetPointer(Operand::Local(0), Operand::Item(rows, 0));
    m.Assign(Operand::Item(kSeLocalBias + 1, 0), value(3));
    m.PushRef(Operand::Item(kSeLocalBias + 1, 0)).Call(square).Pop();
    m.PushRef(Operand::Item(kSeLocalBias + 1, 1)).Call(move).Pop().Pop().Return();
    b.Main = b.Proc(m.Code());
    RunBothWays(b.Image(), [&](TSeExec& x, bool hooked) {
      const auto* r = static_cast<TSeValueRec*>(x.Globals().GetItem(static_cast<int>(rows)));
      const TSeValueRec* first = r->Block.Items[0];
      EXPECT_EQ(doubles ? first->Block.Items[0]->Double : first->Block.Items[0]->S32, 36) << hooked << doubles;
      EXPECT_EQ(first->Block.Items[1]->S32, 1) << hooked << doubles;
      EXPECT_EQ(first->Block.Items[2]->S32, 0) << hooked << doubles;
      EXPECT_EQ(r->Block.Items[1]->Block.Items[2]->S32, 5) << hooked << doubles;
    });
  }
}

// An argument calculated on its own copy (f(n - 1), f(n + 3)): the copy gets
// its new value as it is made, and a number of another type than the one
// seen before takes the push and the calculation one by one.
TEST(ExecFast, ArgumentCalculatedOnItsCopy) {
  ImageBuilder b;
  const std::uint32_t s32 = b.Type(btS32), u32 = b.Type(btU32);
  const std::uint32_t sum = b.Var(s32), last = b.Var(u32);
  Asm acc;  // Sum := Sum + A; Last := A
  acc.Calc(coAdd, Operand::Global(sum), Operand::Param(0)).Assign(Operand::Global(last), Operand::Param(0)).Return();
  const std::uint32_t accNo = b.Proc(acc.Code());
  Asm p;  // Acc(X + 3); Acc(X - 5)
  p.Push(Operand::Param(0)).Calc(coAdd, Operand::Local(0), b.ConstInt(s32, 3)).Call(accNo).Pop();
  p.Push(Operand::Param(0)).Calc(coSub, Operand::Local(0), b.ConstInt(s32, 5)).Call(accNo).Pop().Return();
  const std::uint32_t pNo = b.Proc(p.Code());
  Asm m;
  for (std::int32_t x : {10, 20, 30}) m.Push(b.ConstInt(s32, x)).Call(pNo).Pop();
  m.Push(b.ConstInt(u32, 2)).Call(pNo).Pop().Return();
  b.Main = b.Proc(m.Code());
  std::int32_t sums[2] = {};
  std::uint32_t lasts[2] = {};
  RunBothWays(b.Image(), [&](TSeExec& x, bool hooked) {
    sums[hooked] = static_cast<TSeValueRec*>(x.Globals().GetItem(static_cast<int>(sum)))->S32;
    lasts[hooked] = static_cast<TSeValueRec*>(x.Globals().GetItem(static_cast<int>(last)))->U32;
  });
  EXPECT_EQ(sums[0], sums[1]);
  EXPECT_EQ(lasts[0], lasts[1]);
  // 13 + 5 + 23 + 15 + 33 + 25, then 2 + 3 and 2 - 5 as Cardinals.
  EXPECT_EQ(sums[1], 114 + 5 + static_cast<std::int32_t>(0xFFFFFFFDu));
  EXPECT_EQ(lasts[1], 0xFFFFFFFDu);
}

// A native routine that leaves the stack with fewer or more values than it
// found: the instructions after the call cannot rely on the places the code
// pushed, and must end just as the generic way ends (reading a local that
// is gone is an error there). Called directly or through a procedure
// number (a call the run loop makes the generic way).
TEST(ExecFast, NativeThatChangesTheStackCount) {
  for (const char* native : {"DROP", "EXTRA"})
    for (bool inProc : {false, true})
      for (bool byNumber : {false, true}) {
        ImageBuilder b;
        const std::uint32_t s32 = b.Type(btS32);
        const std::uint32_t out = b.Var(s32), out2 = b.Var(s32);
        const std::uint32_t call = b.ExternalProc(native);
        Asm p;
        p.PushNew(s32).PushNew(s32).Assign(Operand::Local(1), b.ConstInt(s32, 7));
        byNumber ? p.CallPtr(b.ConstInt(s32, static_cast<std::int32_t>(call))) : p.Call(call);
        p.Assign(Operand::Global(out), Operand::Local(1)).Calc(coAdd, Operand::Local(1), b.ConstInt(s32, 1));
        p.Assign(Operand::Global(out2), Operand::Local(1)).Pop().Pop().Return();
        if (inProc) {
          const std::uint32_t procNo = b.Proc(p.Code());
          Asm m;
          m.Push(b.ConstInt(s32, 1)).Call(procNo).Pop().Return();
          b.Main = b.Proc(m.Code());
        } else {
          b.Main = b.Proc(p.Code());
        }
        SCOPED_TRACE(std::string(native) + (inProc ? " in a procedure" : " in the main block") +
                     (byNumber ? ", by number" : ""));
        EXPECT_TRUE(SameBothWays(b.Image(), 0));
      }
}

// Calculations with a constant number check only the destination's type
// against the one remembered: the same instructions run on an Integer
// parameter, on an Integer global through a Pointer, and at last on a
// Cardinal (whose type differs from the constants'), each several times
// round a loop whose step adds a constant; fast forms and the generic way
// must agree on every value PROBE sees and on the globals.
TEST(ExecFast, CalculationsWithAConstant) {
  ImageBuilder b;
  const std::uint32_t u8 = b.Type(btU8), s32 = b.Type(btS32), u32 = b.Type(btU32), ptr = b.Type(btPointer);
  const std::uint32_t n = b.Var(s32), done = b.Var(u8), target = b.Var(s32), pointer = b.Var(ptr);
  const std::uint32_t probe = b.ExternalProc("PROBE");
  // Dest := ((Dest + 7) - 3) and $7FF, four times, probing after each round.
  auto body = [&](const Operand& Dest) {
    Asm a;
    Label top = a.NewLabel(), end = a.NewLabel();
    a.Assign(Operand::Global(n), b.ConstInt(s32, 0)).Bind(top);
    a.Calc(coAdd, Dest, b.ConstInt(s32, 7)).Calc(coSub, Dest, b.ConstInt(s32, 3));
    a.Calc(coAnd, Dest, b.ConstInt(s32, 0x7FF)).Call(probe);
    a.Compare(cmGreaterEqual, Operand::Global(done), Operand::Global(n), b.ConstInt(s32, 3)).JumpIfTrue(end, Operand::Global(done));
    a.Calc(coAdd, Operand::Global(n), b.ConstInt(s32, 1)).Jump(top);
    a.Bind(end).Return();
    return a.Code();
  };
  const std::uint32_t onParam = b.Proc(body(Operand::Param(0)));
  const std::uint32_t onPointer = b.Proc(body(Operand::Global(pointer)));
  Asm m;
  m.Assign(Operand::Global(target), b.ConstInt(s32, 2040)).SetPointer(Operand::Global(pointer), Operand::Global(target));
  m.Push(b.ConstInt(s32, -9)).Call(onParam).Call(probe).Pop();
  m.Call(onPointer).Call(onPointer);
  m.Push(b.ConstInt(s32, 2045)).Call(onParam).Call(probe).Pop();
  m.Push(b.ConstInt(u32, 0xFFFFFFF0u)).Call(onParam).Call(probe).Pop();
  m.Return();
  b.Main = b.Proc(m.Code());
  const std::string image = b.Image();
  int steps = 0;
  const TOutcome slow = RunOnce(image, true, steps);
  const TOutcome fast = RunOnce(image, false, steps);
  EXPECT_EQ(fast.Status, slow.Status);
  EXPECT_EQ(fast.Code, slow.Code);
  EXPECT_EQ(fast.Pos, slow.Pos);
  EXPECT_EQ(fast.Globals, slow.Globals);
  EXPECT_EQ(fast.StackCount, slow.StackCount);
  EXPECT_EQ(fast.Probes, slow.Probes);
  // -9 + 4 = -5, and $7FF: 2043, then 2047, 3, 7 (each probe also sees the
  // call's return marker).
  EXPECT_EQ(slow.Probes.rfind("2043;[Invalid];|2047;[Invalid];|3;[Invalid];|7;[Invalid];|7;|", 0), 0u) << slow.Probes;
}

// Items of global arrays and records, whose row and index types the fast
// forms take as settled when the code is prepared: indexes held by global
// Integers, Cardinals and Bytes (these last checked when run), by locals and
// by constants, in and out of range, on empty arrays; numbers copied between
// two type records of one code (two Boolean-like byte types) and not on
// them; statements on the fields of one item of a global array of records
// through pointers set to it (a[i].X := (a[i].X + a[i].V) and 1023), with
// new integers on the way, and their near misses: the index or the row
// written inside, a call (one that resizes the array, one that looks at the
// stack), a pointer to another item, a field past the end, a field that is
// a string or a record, an index that is no global Integer or Cardinal, a
// row of numbers, operands of other types, operators that can fail. Random
// programs, each run both ways.
TEST(ExecFast, ElementsOfGlobalsMatchTheGenericWay) {
  std::mt19937 rng(2585);
  auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  int compared = 0;
  for (int program = 0; program < 400; ++program) {
    ImageBuilder b;
    const std::uint32_t u8 = b.Type(btU8), flag8 = b.Type(btU8), s32 = b.Type(btS32), u32 = b.Type(btU32);
    const std::uint32_t flags = b.ArrayType(flag8), ints = b.ArrayType(s32), fixed = b.StaticArrayType(s32, 4);
    const std::uint32_t rec = b.RecordType({s32, flag8, s32});
    const std::uint32_t str = b.Type(btString), ptr = b.Type(btPointer), inner = b.RecordType({s32});
    const std::uint32_t recs = b.ArrayType(b.RecordType({s32, s32, u32, str, s32, inner}));
    const std::uint32_t gf = b.Var(flags), gi = b.Var(ints), gs = b.Var(fixed), gr = b.Var(rec);
    const std::uint32_t i = b.Var(s32), c = b.Var(u32), by = b.Var(u8), x = b.Var(s32), bo = b.Var(u8);
    const std::uint32_t ga = b.Var(recs);
    const std::uint32_t setLength = b.ExternalProc("SETARRAYLENGTH"), probe = b.ExternalProc("PROBE");
    Asm a;
    std::vector<Label> labels;
    for (int k = 0; k < 4; ++k) labels.push_back(a.NewLabel());
    // Half the programs are mostly item statements on a row that has items.
    const bool statements = program % 2 == 1;
    // The arrays get elements, now and then none.
    auto resize = [&](std::uint32_t Arr, std::uint32_t Count) {
      a.Push(b.ConstInt(s32, static_cast<std::int32_t>(Count))).PushRef(Operand::Global(Arr)).Call(setLength);
      a.Pop().Pop();
    };
    resize(gf, pick(5));
    resize(gi, pick(5));
    resize(ga, statements ? 1 + pick(4) : pick(5));
    a.PushNew(s32).Assign(Operand::Local(0), b.ConstInt(s32, static_cast<std::int32_t>(pick(5)) - 1));
    auto index = [&]() -> std::uint32_t {
      switch (pick(5)) {
        case 0: return c;
        case 1: return by;
        case 2: return kSeLocalBias + 1;
        default: return i;
      }
    };
    auto element = [&]() -> Operand {
      const std::uint32_t row = pick(3) == 0 ? gs : pick(2) ? gi : gf;
      switch (pick(4)) {
        case 0: return Operand::Item(row, pick(5));
        case 1: return Operand::Item(gr, pick(3));
        default: return Operand::ItemByVar(row, index());
      }
    };
    auto value = [&]() -> Operand {
      switch (pick(5)) {
        case 0: return b.ConstInt(pick(2) ? u8 : flag8, pick(2));
        case 1: return b.ConstInt(s32, static_cast<std::int32_t>(pick(6)) - 1);
        case 2: return Operand::Global(pick(2) ? x : bo);
        default: return element();
      }
    };
    // A statement through a pointer to an item of ga (at local 1, above the
    // index at local 0) selected by a global Integer or Cardinal or by local
    // 0, on fields 0 and 1 (Integers), new Integers, Integer constants, x
    // and (only read) local 0; now and then with one near miss.
    auto itemStatement = [&]() {
      const bool miss = pick(3) == 0;
      auto rowOf = [&](bool Other) -> Operand {
        switch (Other ? pick(6) : 9) {
          case 0: return Operand::Item(ga, pick(5));
          case 1: return Operand::ItemByVar(ga, pick(2) ? by : kSeLocalBias + 1);
          case 2: return Operand::ItemByVar(pick(2) ? gi : gs, i);
          case 3: return Operand::Item(gr, pick(3));
          default: return Operand::ItemByVar(ga, pick(4) == 0 ? kSeLocalBias + 1 : pick(3) ? i : c);
        }
      };
      const Operand row = rowOf(miss && pick(4) == 0);
      // What each local from 1 up holds: a pointer to the item or not.
      std::vector<bool> pointers{true};
      a.PushNew(ptr).SetPointer(Operand::Local(1), row);
      // The variable number of a local that holds a pointer (Pointer) or a
      // new integer; none: the pointer at local 1, or x.
      auto local = [&](bool Pointer) -> std::uint32_t {
        std::vector<std::uint32_t> fit;
        for (std::uint32_t k = 0; k < pointers.size(); ++k)
          if (pointers[k] == Pointer) fit.push_back(kSeLocalBias + 2 + k);
        if (fit.empty()) return Pointer ? kSeLocalBias + 2 : x;
        return fit[pick(static_cast<std::uint32_t>(fit.size()))];
      };
      auto itemOf = [&](std::uint32_t Field) { return Operand::Item(local(true), Field); };
      auto field = [&]() { return itemOf(pick(2)); };
      auto opnd = [&](bool Write) -> Operand {
        switch (pick(Write ? 5 : 8)) {
          case 0: case 1: return field();
          case 2: case 3: return Operand::Var(local(false));
          case 4: return Operand::Global(x);
          case 5: return Operand::Global(pick(2) ? i : c);
          case 6: return Operand::Local(0);
          default: return b.ConstInt(s32, static_cast<std::int32_t>(pick(2000)) - 3);
        }
      };
      // The near miss, somewhere in the statement.
      auto nearMiss = [&]() {
        switch (pick(14)) {
          case 0:
            a.Assign(Operand::Global(pick(2) ? i : c), b.ConstInt(s32, static_cast<std::int32_t>(pick(4))));
            break;
          case 1: a.Calc(coAdd, Operand::Global(i), b.ConstInt(s32, 1)); break;
          case 2: resize(ga, pick(5)); break;
          case 3: a.Call(probe); break;
          case 4: a.Bind(labels[pick(4)]); break;
          case 5: a.Assign(itemOf(2 + pick(5)), opnd(false)); break;
          case 6: a.Assign(opnd(true), itemOf(2 + pick(5))); break;
          case 7: a.Calc(static_cast<std::uint8_t>(3 + pick(4)), opnd(true), opnd(false)); break;
          case 8: a.Assign(opnd(true), pick(2) ? b.ConstInt(u32, pick(9)) : b.ConstInt(u8, pick(3))); break;
          case 9: a.Calc(coAdd, opnd(true), Operand::Global(pick(2) ? bo : ga)); break;
          case 10:
            if (pick(2)) {
              // The index variable written, then the item selected again
              // and written.
              a.Assign(Operand::Local(0), pick(3) ? b.ConstInt(s32, static_cast<std::int32_t>(pick(4))) : opnd(false));
              a.PushNew(ptr).SetPointer(Operand::Local(static_cast<std::uint32_t>(pointers.size()) + 1), row);
              pointers.push_back(true);
              a.Assign(Operand::Item(kSeLocalBias + 1 + static_cast<std::uint32_t>(pointers.size()), pick(2)),
                       b.ConstInt(s32, static_cast<std::int32_t>(pick(2000)) + 1));
            } else {
              a.Assign(Operand::Var(local(true)), opnd(false));
            }
            break;
          case 11:
            a.PushNew(ptr).SetPointer(Operand::Local(static_cast<std::uint32_t>(pointers.size()) + 1), rowOf(true));
            pointers.push_back(true);
            break;
          default:
            a.PushNew(pick(2) ? u32 : u8);
            pointers.push_back(false);
            break;
        }
      };
      std::uint32_t n = 1 + pick(6);
      const std::uint32_t missAt = miss ? pick(n) : n;
      for (std::uint32_t k = 0; k < n; ++k) {
        if (k == missAt) nearMiss();
        switch (pick(10)) {
          case 0: case 1:
            a.PushNew(s32);
            pointers.push_back(false);
            break;
          case 2:
            a.PushNew(ptr).SetPointer(Operand::Local(static_cast<std::uint32_t>(pointers.size()) + 1), row);
            pointers.push_back(true);
            break;
          case 3:
            if (pointers.size() > 1) {
              a.Pop();
              pointers.pop_back();
            }
            break;
          case 4: case 5: a.Assign(opnd(true), opnd(false)); break;
          default:
            a.Calc(static_cast<std::uint8_t>(pick(3) + (pick(2) ? 0 : 7)), opnd(true), opnd(false));
            break;
        }
      }
      for (std::size_t k = 0; k < pointers.size(); ++k) a.Pop();
    };
    for (int step = 0; step < 30; ++step) {
      if (pick(6) == 0) a.Bind(labels[pick(4)]);
      if (statements ? pick(4) != 0 : pick(4) == 0) {
        itemStatement();
        continue;
      }
      switch (pick(9)) {
        case 0: case 1: a.Assign(element(), value()); break;
        case 2: a.Assign(Operand::Global(pick(2) ? x : bo), element()); break;
        case 3: a.Calc(static_cast<std::uint8_t>(pick(6)), element(), value()); break;
        case 4:
          // A new Boolean from an element, turned round, as a condition.
          a.PushNew(u8).Assign(Operand::Local(1), element()).Not(Operand::Local(1));
          a.SetFlag(Operand::Local(1), pick(2)).Pop().JumpIfFlag(labels[pick(4)]);
          break;
        case 5: a.Not(pick(2) ? Operand::Global(bo) : element()); break;
        case 6: a.Compare(static_cast<std::uint8_t>(pick(6)), Operand::Global(bo), element(), value()); break;
        case 7: a.Calc(coAdd, Operand::Global(pick(2) ? i : c), b.ConstInt(s32, 1)); break;
        default: a.Assign(Operand::Global(pick(3) ? i : by), b.ConstInt(s32, static_cast<std::int32_t>(pick(7)) - 1)); break;
      }
    }
    for (Label l : labels) a.Bind(l);
    a.Pop().Return();
    b.Main = b.Proc(a.Code());
    if (SameBothWays(b.Image(), program)) ++compared;
  }
  EXPECT_GT(compared, 300);
}

// Sequences on a new temporary that the fast loop runs without making it: a
// pointer set to an item whose items an integer instruction uses (maybe
// writing a new integer below the pointer, which an item of a second
// pointer may then be calculated with before it goes into a variable, as in
// s := s + a[i][k] * b[k][j]), and a loop bound computed, compared and
// popped, a calculation on a temporary that is then stored and popped, and
// a function's result, an argument like n - 1 and the reference to the
// result pushed for a call. Random programs mix the shapes that are taken
// with near misses (another slot, a row that is missing, empty, resized
// between runs or not an array, an index past the end or held by a
// Cardinal or a Byte, types that differ, operators that can fail, a result
// that is not a Boolean), in the main block and in a called procedure; fast
// forms and the generic way must agree on everything.
TEST(ExecFast, TemporariesMatchTheGenericWay) {
  std::mt19937 rng(4711);
  auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  int compared = 0;
  for (int program = 0; program < 400; ++program) {
    ImageBuilder b;
    const std::uint32_t u8 = b.Type(btU8), s32 = b.Type(btS32), u32 = b.Type(btU32), ptr = b.Type(btPointer);
    const std::uint32_t grid = b.ArrayType(b.ArrayType(s32)), bytes = b.ArrayType(b.ArrayType(u8));
    const std::uint32_t g = b.Var(grid), gb = b.Var(bytes), i = b.Var(s32), j = b.Var(s32), x = b.Var(s32);
    const std::uint32_t y = b.Var(u32), flag = b.Var(u8), n = b.Var(s32), cn = b.Var(u32);
    const std::uint32_t rounds = b.Var(s32), more = b.Var(u8);
    const std::uint32_t setLength = b.ExternalProc("SETARRAYLENGTH"), probe = b.ExternalProc("PROBE");
    // A function of one argument: adds it to x and returns it.
    Asm f;
    f.Calc(coAdd, Operand::Global(x), Operand::Param(1)).Assign(Operand::Param(0), Operand::Param(1)).Return();
    const std::uint32_t func = b.Proc(f.Code());
    auto constant = [&]() -> Operand {
      switch (pick(4)) {
        case 0: return b.ConstInt(u32, pick(4));
        case 1: return b.ConstInt(u8, pick(3));
        default: return b.ConstInt(s32, static_cast<std::int32_t>(pick(7)) - 2);
      }
    };
    auto value = [&]() -> Operand {
      switch (pick(6)) {
        case 0: return Operand::Global(x);
        case 1: return Operand::Global(pick(8) ? n : cn);
        case 2: return Operand::Global(pick(2) ? i : y);
        default: return constant();
      }
    };
    const std::uint32_t locals = pick(3);
    Asm a;
    std::vector<Label> labels;
    for (int k = 0; k < 4; ++k) labels.push_back(a.NewLabel());
    for (std::uint32_t k = 0; k < locals; ++k) a.PushNew(pick(2) ? s32 : u8);
    const std::uint32_t top = locals;  // the slot a new value takes
    auto slot = [&]() { return Operand::Local(pick(6) ? top : pick(top + 2)); };
    // A quarter of the programs are mostly products of items of items.
    const bool products = program % 4 == 0;
    for (int step = 0; step < 24; ++step) {
      if (pick(6) == 0) a.Bind(labels[pick(4)]);
      switch (products && pick(4) ? 0 : pick(9)) {
        case 0: case 1: case 2: {
          if (products && pick(4)) {
            // x := x + g[i][k] * g[j][k'] as the compiler writes it, the
            // rows and indexes as they come.
            auto row = [&]() { return pick(4) ? Operand::ItemByVar(g, pick(2) ? i : j) : Operand::Item(g, pick(3)); };
            const Operand item = Operand::Item(kSeLocalBias + 2 + top, pick(3));
            a.PushNew(s32).PushNew(ptr).SetPointer(Operand::Local(top + 1), row()).Assign(Operand::Local(top), item).Pop();
            a.PushNew(ptr).SetPointer(Operand::Local(top + 1), row());
            a.Calc(static_cast<std::uint8_t>(pick(6)), Operand::Local(top), item).Pop();
            a.Calc(pick(2) ? coAdd : coXor, pick(6) ? Operand::Global(x) : Operand::ItemByVar(g, j), Operand::Local(top));
            a.Pop();
            break;
          }
          // Through a new pointer to a row; below it, now and then, a new
          // integer that the assignment writes and a calculation reads.
          const bool below = products || pick(3) == 0;
          if (below) a.PushNew(pick(6) ? s32 : u8);
          const std::uint32_t ptop = top + (below ? 1 : 0);
          const Operand t = Operand::Local(pick(6) ? ptop : pick(ptop + 2));
          const std::uint32_t tn = kSeLocalBias + 1 + ptop;
          a.PushNew(pick(8) ? ptr : s32);
          switch (pick(6)) {
            case 0: a.SetPointer(t, Operand::Item(pick(5) ? g : gb, pick(4))); break;
            case 1: a.SetPointer(t, Operand::Global(x)); break;
            default: a.SetPointer(t, Operand::ItemByVar(g, pick(2) ? i : j)); break;
          }
          auto opnd = [&]() -> Operand {
            switch (pick(5)) {
              case 0: return Operand::Item(tn, pick(4));
              case 1: return Operand::ItemByVar(tn, pick(2) ? i : j);
              case 2: return value();
              default: return Operand::Item(tn, pick(3));
            }
          };
          const Operand d = below && pick(4) ? Operand::Local(top) : pick(4) ? opnd() : Operand::Global(x);
          if (pick(3) == 0 || below) a.Assign(d, opnd());
          else a.Calc(static_cast<std::uint8_t>(pick(4) ? pick(6) : pick(11)), d, opnd());
          a.Pop();
          if (!below) break;
          // Now and then a second pointer whose item the new integer is
          // calculated with (s := s + a[i][k] * b[k][j]).
          if (products || pick(3)) {
            a.PushNew(pick(8) ? ptr : s32);
            const Operand t2 = Operand::Local(pick(8) ? ptop : pick(ptop + 2));
            switch (pick(6)) {
              case 0: a.SetPointer(t2, Operand::Item(pick(5) ? g : gb, pick(4))); break;
              case 1: a.SetPointer(t2, Operand::ItemByVar(g, pick(2) ? y : flag)); break;
              case 2: a.SetPointer(t2, Operand::ItemByVar(g, kSeLocalBias + 1 + top)); break;  // by the new integer
              default: a.SetPointer(t2, Operand::ItemByVar(g, pick(2) ? i : j)); break;
            }
            const Operand into = pick(6) ? Operand::Local(top) : opnd();
            a.Calc(static_cast<std::uint8_t>(pick(4) ? pick(6) : pick(11)), into, pick(6) ? opnd() : Operand::Local(top));
            a.Pop();
          }
          // The new integer goes into a variable (maybe one of another type,
          // an item, the new integer itself or the place just popped).
          auto dest = [&]() -> Operand {
            switch (pick(9)) {
              case 0: return Operand::Global(y);
              case 1: return Operand::ItemByVar(g, pick(2) ? i : j);
              case 2: return Operand::Local(top + pick(2));
              default: return Operand::Global(x);
            }
          };
          a.Calc(static_cast<std::uint8_t>(pick(4) ? std::uint32_t{coAdd} : pick(11)), dest(), Operand::Local(top)).Pop();
          break;
        }
        case 3: case 4: {
          // A loop bound: computed, compared, popped, jumped on.
          const Operand t = slot();
          a.PushNew(pick(6) ? s32 : pick(2) ? u32 : u8).Assign(t, value());
          if (pick(3)) a.Calc(static_cast<std::uint8_t>(pick(5) ? pick(6) : pick(11)), t, value());
          const Operand res = pick(8) ? Operand::Global(flag) : Operand::Global(x);
          const auto oper = static_cast<std::uint8_t>(pick(7));
          pick(2) ? a.Compare(oper, res, Operand::Global(i), t) : a.Compare(oper, res, t, Operand::Global(pick(2) ? i : j));
          a.Pop();
          pick(2) ? a.JumpIfTrue(labels[pick(4)], res) : a.JumpIfFalse(labels[pick(4)], res);
          break;
        }
        case 5:
          a.Calc(pick(2) ? coAdd : coSub, Operand::Global(pick(2) ? i : j), b.ConstInt(s32, 1));
          break;
        case 6: {
          // A statement's end: a calculation on a temporary with the value
          // above it (a call's result, or a reference to a global), pop, the
          // temporary stored, pop. The value calculated with is mostly the
          // one above, now and then a place past the stack's top.
          a.PushNew(pick(6) ? s32 : u8).Assign(Operand::Local(top), value());
          if (pick(5)) a.PushNew(pick(6) ? s32 : pick(2) ? u32 : u8).Assign(Operand::Local(top + 1), value());
          else a.PushRef(Operand::Global(pick(2) ? x : n));
          const Operand t = Operand::Local(pick(8) ? top : pick(top + 3));
          const Operand with = pick(4) ? Operand::Local(pick(6) ? top + 1 : top + 2) : value();
          a.Calc(static_cast<std::uint8_t>(pick(5) ? pick(6) : pick(11)), t, with);
          a.Pop();
          auto dest = [&]() -> Operand {
            switch (pick(7)) {
              case 0: return Operand::Local(pick(top + 3));  // maybe the place just popped
              case 1: return Operand::Global(pick(2) ? y : flag);
              case 2: return Operand::ItemByVar(g, pick(2) ? i : j);
              default: return Operand::Global(pick(2) ? x : n);
            }
          };
          a.Assign(dest(), Operand::Local(pick(8) ? top : pick(top + 3))).Pop();
          break;
        }
        case 7: {
          // A function call with an argument like n - 1: result, copy, a
          // constant added or taken (or a near miss: another place, no
          // constant), a reference to the result (or to another place), the
          // call, the pops, the result used; three times, as the fast form
          // is taken once the calculation has seen its number's type.
          const Label again = a.NewLabel();
          a.Assign(Operand::Global(rounds), b.ConstInt(s32, 3)).Bind(again);
          a.PushNew(pick(6) ? s32 : pick(2) ? u32 : u8).Push(pick(3) ? value() : slot());
          const Operand place = Operand::Local(pick(6) ? top + 1 : pick(top + 3));
          a.Calc(pick(2) ? coAdd : coSub, place, pick(5) ? constant() : value());
          a.PushRef(Operand::Local(pick(6) ? top : pick(top + 2))).Call(pick(4) ? func : probe).Pop().Pop();
          a.Calc(coAdd, Operand::Global(x), Operand::Local(top)).Pop();
          a.Calc(coSub, Operand::Global(rounds), b.ConstInt(s32, 1));
          a.Compare(cmGreater, Operand::Global(more), Operand::Global(rounds), b.ConstInt(s32, 0));
          a.JumpIfTrue(again, Operand::Global(more));
          break;
        }
        default:
          // Now and then a row resized (emptied or grown) between runs.
          if (pick(3) == 0)
            a.Push(b.ConstInt(s32, static_cast<std::int32_t>(pick(4)))).PushRef(Operand::Item(g, pick(3))).Call(setLength).Pop().Pop();
          a.Call(probe);
          break;
      }
    }
    for (Label l : labels) a.Bind(l);
    a.Return();
    const std::uint32_t body = b.Proc(a.Code());
    // Rows 0 and 1 of three (row 2 stays empty), and one row of bytes.
    Asm m;
    m.Push(b.ConstInt(s32, 3)).PushRef(Operand::Global(g)).Call(setLength).Pop().Pop();
    m.Push(b.ConstInt(s32, 1)).PushRef(Operand::Global(gb)).Call(setLength).Pop().Pop();
    for (std::uint32_t r = 0; r < 2; ++r) {
      m.Push(b.ConstInt(s32, 3)).PushRef(Operand::Item(g, r)).Call(setLength).Pop().Pop();
      m.PushNew(ptr).SetPointer(Operand::Local(0), Operand::Item(g, r));
      for (std::uint32_t k = 0; k < 3; ++k)
        m.Assign(Operand::Item(kSeLocalBias + 1, k), b.ConstInt(s32, static_cast<std::int32_t>(3 * r + k) - 2));
      m.Pop();
    }
    m.Push(b.ConstInt(s32, 2)).PushRef(Operand::Item(gb, 0)).Call(setLength).Pop().Pop();
    m.Assign(Operand::Global(n), b.ConstInt(s32, static_cast<std::int32_t>(pick(4))));
    m.Assign(Operand::Global(cn), b.ConstInt(u32, pick(4)));
    m.Assign(Operand::Global(j), b.ConstInt(s32, static_cast<std::int32_t>(pick(products ? 2 : 4))));
    // The sequences in a called procedure, or in the main block itself
    // (whose locals lie above no return marker).
    if (pick(2)) b.Main = b.Proc(m.Call(body).Call(body).Return().Code());
    else b.Main = b.Proc(m.Code() + a.Code());
    if (SameBothWays(b.Image(), program)) ++compared;
  }
  EXPECT_GT(compared, 200);
}

}  // namespace
}  // namespace ny::test
