// The value layer's hot paths: slot allocation, scalar create/dispose, the
// calculate and compare rules and array copies.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/seexec.h"
#include "engine/setypes.h"

using namespace ny;

namespace {

// Owns the type records the benchmarks make values of. Members initialize in declaration order, so
// S32 must stay above Arr, whose element type is S32.get(); destruction runs in reverse, so Arr
// goes before its element type.
struct Types {
  std::unique_ptr<TSeTypeRec> S32{SeNewType(btS32)};
  std::unique_ptr<TSeTypeRec> Dbl{SeNewType(btDouble)};
  std::unique_ptr<TSeTypeRec> Str{SeNewType(btString)};
  std::unique_ptr<TSeTypeRec> U8{SeNewType(btU8)};
  std::unique_ptr<TSeTypeRec> Arr{SeNewArrayType(S32.get())};
};

// One slot taken and given back: the cost every temporary pays.
void BM_SlotAllocFree(benchmark::State& State) {
  TSeVariantMemoryManager mm;
  TSeValueRec* keep = mm.Alloc();  // keeps the block alive, as a running script does
  for (auto _ : State) {
    TSeValueRec* v = mm.Alloc();
    benchmark::DoNotOptimize(v);
    // Free is static and needs no manager, so each iteration pairs one Alloc with one Free.
    TSeVariantMemoryManager::Free(v);
  }
  TSeVariantMemoryManager::Free(keep);
}
BENCHMARK(BM_SlotAllocFree);

// The same through the heap, for comparison.
void BM_HeapAllocFree(benchmark::State& State) {
  for (auto _ : State) {
    auto* v = new TSeValueRec;
    // DoNotOptimize keeps the compiler from dropping the new and delete pair as unused.
    benchmark::DoNotOptimize(v);
    delete v;
  }
}
BENCHMARK(BM_HeapAllocFree);

// A stack-like burst: N values made, then released newest first.
void BM_SlotBurst(benchmark::State& State) {
  TSeVariantMemoryManager mm;
  Types t;
  // The vector of pointers is sized once from the argument, so inside the loop only values are
  // allocated, not vector storage.
  std::vector<TSeValueRec*> v(static_cast<std::size_t>(State.range(0)));
  for (auto _ : State) {
    for (auto& p : v) p = SeCreateValue(mm, t.S32.get());
    for (auto it = v.rbegin(); it != v.rend(); ++it) SeDisposeValue(*it);
  }
  // Items are values made: with Arg(64) and 1000 iterations the rate counts 64 000 items.
  State.SetItemsProcessed(State.iterations() * State.range(0));
}
BENCHMARK(BM_SlotBurst)->Arg(8)->Arg(64)->Arg(1000);

void BM_CalculateS32(benchmark::State& State) {
  TSeExec x;
  Types t;
  TSeValueRec* d = SeCreateValue(x.MemoryManager(), t.S32.get());
  TSeValueRec* s = SeCreateValue(x.MemoryManager(), t.S32.get());
  s->S32 = 3;
  for (auto _ : State) {
    // d accumulates in place, gaining 3 per iteration, so each call reads and writes the same two
    // slots.
    SeCalculate(&x, d, s, coAdd);
    benchmark::DoNotOptimize(d->S32);
  }
  SeDisposeValue(s);
  SeDisposeValue(d);
}
BENCHMARK(BM_CalculateS32);

void BM_CalculateDouble(benchmark::State& State) {
  TSeExec x;
  Types t;
  TSeValueRec* d = SeCreateValue(x.MemoryManager(), t.Dbl.get());
  TSeValueRec* s = SeCreateValue(x.MemoryManager(), t.Dbl.get());
  // Multiplying by 1.0000001 keeps d finite over long runs: after 10^7 iterations d is about
  // 1.0000001^(10^7), roughly e, or 2.72.
  s->Double = 1.0000001;
  d->Double = 1;
  for (auto _ : State) {
    SeCalculate(&x, d, s, coMul);
    benchmark::DoNotOptimize(d->Double);
  }
  SeDisposeValue(s);
  SeDisposeValue(d);
}
BENCHMARK(BM_CalculateDouble);

void BM_CompareS32(benchmark::State& State) {
  TSeExec x;
  Types t;
  TSeValueRec* l = SeCreateValue(x.MemoryManager(), t.S32.get());
  TSeValueRec* r = SeCreateValue(x.MemoryManager(), t.S32.get());
  TSeValueRec* res = SeCreateValue(x.MemoryManager(), t.U8.get());
  r->S32 = 10;
  for (auto _ : State) {
    // l rises by one per iteration, so the U8 result is true only while l is under 10 and false
    // for every later iteration.
    ++l->S32;
    SeCompareValues(&x, l, r, cmLess, res);
    benchmark::DoNotOptimize(res->U8);
  }
  SeDisposeValue(res);
  SeDisposeValue(r);
  SeDisposeValue(l);
}
BENCHMARK(BM_CompareS32);

// A pushed copy of a variable: create a value of its type and assign.
void BM_CopyScalar(benchmark::State& State) {
  TSeExec x;
  Types t;
  TSeValueRec* var = SeCreateValue(x.MemoryManager(), t.S32.get());
  for (auto _ : State) {
    // Each iteration pays for a fresh S32 value, the assignment from var and the disposal, the
    // three steps a pushed copy takes.
    TSeValueRec* c = SeCreateValue(x.MemoryManager(), t.S32.get());
    SeAssignValue(&x, c, var);
    SeDisposeValue(c);
  }
  SeDisposeValue(var);
}
BENCHMARK(BM_CopyScalar);

void BM_CopyShortString(benchmark::State& State) {
  TSeExec x;
  Types t;
  TSeValueRec* var = SeCreateValue(x.MemoryManager(), t.Str.get());
  var->Str = "short text";
  for (auto _ : State) {
    // The same three steps as BM_CopyScalar, with the 10-character text of var as the assigned
    // value.
    TSeValueRec* c = SeCreateValue(x.MemoryManager(), t.Str.get());
    SeAssignValue(&x, c, var);
    SeDisposeValue(c);
  }
  SeDisposeValue(var);
}
BENCHMARK(BM_CopyShortString);

void BM_ArrayDeepCopy(benchmark::State& State) {
  TSeExec x;
  Types t;
  TSeValueRec* src = SeCreateValue(x.MemoryManager(), t.Arr.get());
  // src gets range(0) elements (16 or 1024) before timing; dst is reused, so every iteration after
  // the first assigns over an array that already has src's length.
  SeSetArrayLength(&x, src, static_cast<std::int32_t>(State.range(0)));
  TSeValueRec* dst = SeCreateValue(x.MemoryManager(), t.Arr.get());
  for (auto _ : State) SeAssignValue(&x, dst, src);
  // Items are array elements, so the reported rate is per element copied.
  State.SetItemsProcessed(State.iterations() * State.range(0));
  SeDisposeValue(dst);
  SeDisposeValue(src);
}
BENCHMARK(BM_ArrayDeepCopy)->Arg(16)->Arg(1024);

}  // namespace
