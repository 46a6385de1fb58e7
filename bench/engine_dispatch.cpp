// Speed of the executor's dispatch loop: a recursive fib(27), a loop of 10^7
// integer additions, 10^6 calls of a native routine and 10^5 calls from the
// host, each assembled directly as byte code.
#include <benchmark/benchmark.h>

#include "engine/seexec.h"
#include "engine/setypes.h"
// The test-only image builder and assembler, compiled into this program.
#include "tests/engine/ImageBuilder.cpp"

namespace {

using namespace ny;
using namespace ny::test;

// Builds the recursive fib image and sets ResultGlobal to the number of the s32 global that
// BM_Fib27 later checks for the result.
std::string FibImage(int N, std::uint32_t& ResultGlobal) {
  ImageBuilder b;
  const std::uint32_t u8 = b.Type(btU8);
  const std::uint32_t s32 = b.Type(btS32);
  ResultGlobal = b.Var(s32);
  const std::uint32_t fib = AddFibProc(b, u8, s32);
  b.Main = AddCallIntoGlobalMain(b, s32, fib, N, ResultGlobal);
  return b.Image();
}

// sum := 0; i := 1; repeat sum := sum + i; i := i + 1 until i > N
std::string LoopImage(int N, bool CallNative) {
  ImageBuilder b;
  const std::uint32_t u8 = b.Type(btU8);
  const std::uint32_t s32 = b.Type(btS32);
  // cond is a U8 global that receives each Compare result so that JumpIfTrue can test it.
  const std::uint32_t sum = b.Var(s32), i = b.Var(s32), cond = b.Var(u8);
  // ADD1 is declared as an external proc even when CallNative is false, so both loop benchmarks
  // register a handler named ADD1 before loading.
  const std::uint32_t native = b.ExternalProc("ADD1");
  Asm a;
  Label loop = a.NewLabel();
  a.Assign(Operand::Global(i), b.ConstInt(s32, 1)).Bind(loop);
  // The argument i is pushed before the new result slot, which is why Add1 finds the result at the
  // top of the stack and the argument just under it; the two Pops remove both once sum has taken
  // the result.
  if (CallNative) {
    // sum := Add1(i)
    a.Push(Operand::Global(i)).PushNew(s32).Call(native).Assign(Operand::Global(sum), Operand::Local(1)).Pop().Pop();
  } else {
    a.Calc(coAdd, Operand::Global(sum), Operand::Global(i));
  }
  // Incrementing before the compare makes the body run N times: for N = 3 it runs with i = 1, 2
  // and 3, then i = 4 fails i <= 3 and control falls through to Return, the same as the comment's
  // until i > N.
  a.Calc(coAdd, Operand::Global(i), b.ConstInt(s32, 1))
      .Compare(cmLessEqual, Operand::Global(cond), Operand::Global(i), b.ConstInt(s32, N))
      .JumpIfTrue(loop, Operand::Global(cond))
      .Return();
  b.Main = b.Proc(a.Code());
  return b.Image();
}

// Reads the integer just under the top of the stack and writes it plus one into the top slot, the
// result slot that LoopImage pushes last; it returns true on every call.
bool Add1(TSeExec*, TSeProcRec*, TSeList&, TSeList& Stack) {
  const int n = Stack.Count();
  SeSetParamInteger(Stack, n - 1, SeGetParamInteger(Stack, n - 2) + 1);
  return true;
}

void BM_Fib27(benchmark::State& State) {
  std::uint32_t g;
  TSeExec x;
  if (!x.LoadImage(FibImage(27, g))) State.SkipWithError("load failed");
  for (auto _ : State) {
    if (!x.Run()) State.SkipWithError("run failed");
  }
  // The result is checked only after timing: fib(27) is 196418 when fib(0) = 0 and fib(1) = 1.
  // Unlike the loop benchmarks, this one does not set ResetGlobalsAfterRun.
  if (static_cast<TSeValueRec*>(x.Globals().GetItem(static_cast<int>(g)))->S32 != 196418)
    State.SkipWithError("wrong result");
}
BENCHMARK(BM_Fib27)->Unit(benchmark::kMillisecond);

void BM_IntegerLoop1e7(benchmark::State& State) {
  TSeExec x;
  x.AddNativeHandler("ADD1", Add1);
  if (!x.LoadImage(LoopImage(10000000, false))) State.SkipWithError("load failed");
  x.ResetGlobalsAfterRun = true;
  for (auto _ : State) {
    if (!x.Run()) State.SkipWithError("run failed");
  }
}
BENCHMARK(BM_IntegerLoop1e7)->Unit(benchmark::kMillisecond);

void BM_NativeCalls1e6(benchmark::State& State) {
  TSeExec x;
  x.AddNativeHandler("ADD1", Add1);
  if (!x.LoadImage(LoopImage(1000000, true))) State.SkipWithError("load failed");
  x.ResetGlobalsAfterRun = true;
  for (auto _ : State) {
    if (!x.Run()) State.SkipWithError("run failed");
  }
}
BENCHMARK(BM_NativeCalls1e6)->Unit(benchmark::kMillisecond);

// The host calls an exported function Add(a, b) 10^5 times, as script
// events do.
void BM_HostCalls1e5(benchmark::State& State) {
  ImageBuilder b;
  const std::uint32_t s32 = b.Type(btS32);
  Asm a;
  // Add computes Param(0) := Param(1) + Param(2); the host never sets the values in args, so what
  // is timed is the call path and not particular numbers.
  a.Assign(Operand::Param(0), Operand::Param(1)).Calc(coAdd, Operand::Param(0), Operand::Param(2)).Return();
  // Proc returns the proc number, which goes straight to CallProcByNumber with no lookup by name.
  const std::uint32_t add = b.Proc(a.Code(), "ADD");
  TSeExec x;
  if (!x.LoadImage(b.Image())) State.SkipWithError("load failed");
  TSeList args;
  // The three s32 values are made once and reused by every call; SeDisposeValueList releases them
  // after the loop.
  for (int i = 0; i < 3; ++i) args.Add(SeCreateValue(x.MemoryManager(), x.GetTypeNo(s32)));
  for (auto _ : State) {
    for (int i = 0; i < 100000; ++i)
      if (!x.CallProcByNumber(&args, add)) State.SkipWithError("call failed");
  }
  SeDisposeValueList(args);
}
BENCHMARK(BM_HostCalls1e5)->Unit(benchmark::kMillisecond);

}  // namespace
