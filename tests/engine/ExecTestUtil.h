// Shared helpers of the executor tests: an image builder with the common
// types, an executor that checks for leaked values, and small native
// routines that report to the running test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/seexec.h"
#include "engine/seimage.h"
#include "engine/setypes.h"
#include "tests/engine/ImageBuilder.h"

namespace ny::test {

// A native routine whose body is a std::function kept in the record's Ext1.
using NativeBody = std::function<bool(TSeExec*, TSeList& Stack)>;

inline bool CallNativeBody(TSeExec* X, TSeProcRec* P, TSeList&, TSeList& Stack) {
  return (*reinterpret_cast<NativeBody*>(P->Ext1))(X, Stack);
}

struct ExecFixture : ::testing::Test {
  ImageBuilder b;
  std::uint32_t u8 = b.Type(btU8);
  std::uint32_t s32 = b.Type(btS32);
  std::uint32_t str = b.Type(btString);
  std::uint32_t ptr = b.Type(btPointer);
  // Global 0: the trace of marks the code makes (Mark).
  std::uint32_t gTrace = b.Var(s32);
  std::vector<std::unique_ptr<NativeBody>> bodies;

  template <class X = TSeExec>
  void Native(X& Exec, const std::string& Name, NativeBody Body) {
    bodies.push_back(std::make_unique<NativeBody>(std::move(Body)));
    ASSERT_TRUE(Exec.AddNativeHandler(Name, CallNativeBody, reinterpret_cast<std::uintptr_t>(bodies.back().get())));
  }

  // trace := trace * 10 + Digit
  Asm& Mark(Asm& A, int Digit) {
    return A.Calc(coMul, Operand::Global(gTrace), b.ConstInt(s32, 10))
        .Calc(coAdd, Operand::Global(gTrace), b.ConstInt(s32, Digit));
  }

  static std::int32_t GlobalInt(TSeExec& X, std::uint32_t I) {
    return static_cast<TSeValueRec*>(X.Globals().GetItem(static_cast<int>(I)))->S32;
  }
  static TSeValueRec* Global(TSeExec& X, std::uint32_t I) {
    return static_cast<TSeValueRec*>(X.Globals().GetItem(static_cast<int>(I)));
  }

  // Nothing a test did may leave a value alive once the image is unloaded.
  static void ExpectNoLeak(TSeExec& X) {
    X.Unload();
    EXPECT_EQ(X.MemoryManager().LiveCount(), 0u);
  }
};

}  // namespace ny::test
