// Random byte code must never crash the executor: every program ends loaded
// or paused with an error code, whatever its instructions do. Deterministic
// (fixed seeds); run under the sanitizers this catches memory errors.
// EXEC_FUZZ_SEED and EXEC_FUZZ_N choose another seed and more programs for
// a longer search by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <type_traits>

#include "engine/sedebug.h"
#include "tests/engine/ExecTestUtil.h"

namespace ny::test {
namespace {

// The executor class is a template parameter, so one generator drives both TSeExec and
// TSeDebugExec. The debugger-only set-up sits under if constexpr further down.
template <class TExec>
void RandomPrograms(unsigned DefaultSeed, int DefaultCount) {
  // Without the environment variables, the fixed defaults make every run repeat the same programs.
  // atoi reads the overrides.
  std::mt19937 rng(getenv("EXEC_FUZZ_SEED") ? atoi(getenv("EXEC_FUZZ_SEED")) : DefaultSeed);
  // pick(n) yields 0 to n - 1 by modulo.
  auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  const int count = getenv("EXEC_FUZZ_N") ? atoi(getenv("EXEC_FUZZ_N")) : DefaultCount;
  for (int program = 0; program < count; ++program) {
    ImageBuilder b;
    const std::uint32_t u8 = b.Type(btU8), s32 = b.Type(btS32), str = b.Type(btString);
    const std::uint32_t ptr = b.Type(btPointer), var = b.Type(btVariant), pp = b.Type(btProcPtr);
    const std::uint32_t rec = b.RecordType({s32, str, var});
    const std::uint32_t arr = b.StaticArrayType(var, 3);
    const std::uint32_t dyn = b.ArrayType(s32);
    const std::uint32_t dbl = b.Type(btDouble);
    const std::vector<std::uint32_t> types = {u8, s32, str, ptr, var, pp, rec, arr, dyn, dbl};
    // One global is created for each of the ten types.
    for (std::uint32_t t : types) b.Var(t);
    b.ExternalProc("NOP");
    b.ExternalProc("REENTER");  // calls a script procedure back
    // The two external procedures come first, so the script procedures are 2, 3 and 4. Calls pick
    // from 0 to procs + 2, which also reaches both externals and a number past the last procedure.
    const std::uint32_t first = 2, procs = 3;
    for (std::uint32_t i = 0; i < procs; ++i) b.Proc("");
    // Mixes global numbers 0 to 10 with numbers just above and just below kSeLocalBias, so
    // operands hit both existing and missing variables.
    auto variable = [&]() -> std::uint32_t {
      switch (pick(3)) {
        case 0: return pick(static_cast<std::uint32_t>(types.size()) + 1);
        case 1: return kSeLocalBias + 1 + pick(4);
        default: return kSeLocalBias - 1 - pick(3);
      }
    };
    auto operand = [&]() -> Operand {
      switch (pick(6)) {
        case 0: return b.ConstInt(s32, static_cast<std::int32_t>(pick(7)) - 2);
        case 1: return b.ConstStr(str, "x");
        case 2: return Operand::Item(variable(), pick(4));
        case 3: return Operand::ItemByVar(variable(), variable());
        default: return Operand::Var(variable());
      }
    };
    DebugInfoBuilder debug;
    for (std::uint32_t p = 0; p < procs; ++p) {
      Asm a;
      std::vector<Label> labels;
      for (int i = 0; i < 6; ++i) labels.push_back(a.NewLabel());
      // One time in five this gives an unbound default Label, so EnterTry also receives empty
      // targets.
      auto label = [&]() { return pick(5) == 0 ? Label{} : labels[pick(6)]; };
      // Locals of random types, then a body that handles its own errors and
      // repeats until the step limit stops it.
      for (int i = 0; i < 4; ++i) a.PushNew(types[pick(static_cast<std::uint32_t>(types.size()))]);
      Label top = a.NewLabel(), exc = a.NewLabel(), end = a.NewLabel();
      // Each pass of the loop re-enters the try at top. Its exception and end targets are bound
      // after the random body.
      a.Bind(top).EnterTry(Label{}, exc, Label{}, end);
      for (int i = 0; i < 30; ++i) {
        if (pick(5) == 0) a.Bind(labels[pick(6)]);
        switch (pick(23)) {
          case 0: a.Assign(operand(), operand()); break;
          case 1: a.Calc(static_cast<std::uint8_t>(pick(11)), operand(), operand()); break;
          case 2: a.Push(operand()); break;
          case 3: a.PushRef(operand()); break;
          case 4: a.Pop(); break;
          case 5: a.Call(pick(procs + 3)); break;
          case 6: a.Jump(labels[pick(6)]); break;
          case 7: a.JumpIfTrue(labels[pick(6)], operand()); break;
          case 8: a.JumpIfFalse(labels[pick(6)], operand()); break;
          case 9: a.Return(); break;
          case 10: a.SetStackType(types[pick(static_cast<std::uint32_t>(types.size()))], pick(5)); break;
          case 11: a.PushNew(types[pick(static_cast<std::uint32_t>(types.size()))]); break;
          case 12: a.Compare(static_cast<std::uint8_t>(pick(8)), operand(), operand(), operand()); break;
          case 13: a.CallPtr(pick(2) ? b.ConstInt(pp, pick(procs + 3)) : operand()); break;
          case 14: a.SetPointer(operand(), operand()); break;
          case 15: a.Not(operand()); break;
          case 16: a.Negate(operand()); break;
          case 17: a.SetFlag(operand(), pick(2)); break;
          case 18: a.JumpIfFlag(labels[pick(6)]); break;
          case 19: a.EnterTry(label(), label(), label(), label()); break;
          case 20: a.EndTry(static_cast<std::uint8_t>(pick(5))); break;
          case 21: a.BitNot(operand()); break;
          default:
            if (pick(10) == 0) a.Op(static_cast<std::uint8_t>(pick(256)));
            break;
        }
      }
      // Every label is bound before the code is taken, so all jumps have targets. The closing
      // Jump(top) makes each procedure loop until an error, a Return or the step limit ends it.
      for (Label l : labels) a.Bind(l);
      a.EndTry(0).Bind(exc).EndTry(2).Bind(end).Jump(top);
      const std::string code = a.Code();
      for (int i = 0; i < 8; ++i)
        debug.Statement(first + p, pick(static_cast<std::uint32_t>(code.size()) + 1), 0, pick(100), 1);
      b.SetCode(first + p, code);
    }
    b.Main = first;
    TExec x;
    NativeBody nop = [](TSeExec*, TSeList&) { return true; };
    // The handler data is the address of a NativeBody local to this loop pass. The executor x is
    // declared in the same pass, so the body outlives it.
    x.AddNativeHandler("NOP", CallNativeBody, reinterpret_cast<std::uintptr_t>(&nop));
    int depth = 0;
    NativeBody reenter = [&](TSeExec* X, TSeList& Stack) {
      // The depth cap stops REENTER from recursing without end. The stack must be back to its size
      // before each callback returns.
      if (depth >= 3) return false;
      ++depth;
      const int before = Stack.Count();
      X->CallProcByNumber(nullptr, first + pick(procs));
      EXPECT_EQ(Stack.Count(), before);
      --depth;
      // A random answer exercises both a successful native call and a failed one.
      return pick(2) == 0;
    };
    x.AddNativeHandler("REENTER", CallNativeBody, reinterpret_cast<std::uintptr_t>(&reenter));
    int steps = 0;
    x.OnInstruction = [&](TSeExec* X) {
      // Counts instructions across the whole run and stops after 3000, which ends the endless
      // loops.
      if (++steps > 3000) X->Stop();
    };
    ASSERT_TRUE(x.LoadImage(b.Image()));
    if constexpr (std::is_same_v<TExec, TSeDebugExec>) {
      // Statements at random positions; OnIdle steps, runs or stops at
      // random, and a run may start paused.
      x.LoadDebugInfo(debug.Bytes);
      x.OnIdle = [&](TSeDebugExec* X) {
        ++steps;
        // Past 3000 steps OnIdle always stops, so debugger runs end as well.
        switch (steps > 3000 ? 3 : pick(4)) {
          case 0: X->SetModeStepInto(); break;
          case 1: X->SetModeStepOver(); break;
          case 2: X->SetModeRun(); break;
          default: X->Stop(); break;
        }
      };
      x.OnSourceLine = [&](TSeDebugExec* X, std::uint32_t, std::uint32_t, std::uint32_t) {
        if (pick(20) == 0) X->Pause();
      };
      if (pick(2)) x.Pause();
    }
    // A run may end paused by an error or the debugger, so Run is called up to 20 times. None may
    // return while still running, and a loaded status means the program finished.
    for (int resume = 0; resume < 20; ++resume) {
      x.Run();
      ASSERT_NE(x.GetStatus(), isRunning) << program;
      if (x.GetStatus() == isLoaded) break;
    }
    // Stop must return to loaded with an empty stack from any state the runs left.
    x.Stop();
    EXPECT_EQ(x.GetStatus(), isLoaded);
    EXPECT_EQ(x.Stack().Count(), 0);
    // Host calls of each procedure with a result value.
    for (std::uint32_t p = first; p < first + procs; ++p) {
      TSeList args;
      args.Add(SeCreateValue(x.MemoryManager(), x.GetTypeNo(s32)));
      // Steps are reset so that each host call gets its own limit. The single S32 in args is the
      // result value.
      steps = 0;
      x.CallProcByNumber(&args, p);
      EXPECT_NE(x.GetStatus(), isRunning);
      x.Stop();
      EXPECT_EQ(x.Stack().Count(), 0);
      SeDisposeValueList(args);
    }
    x.Unload();
  }
}

TEST(ExecRandom, RandomCodeNeverCrashes) { RandomPrograms<TSeExec>(747, 300); }

TEST(ExecRandom, RandomCodeUnderTheDebuggerNeverCrashes) { RandomPrograms<TSeDebugExec>(748, 150); }

}  // namespace
}  // namespace ny::test
