// Helpers of the native bridge tests: script values made by hand and a
// script stack laid out as the executor lays it out for a native call.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/seexec.h"
#include "engine/setypes.h"

namespace ny::test {

// Owns type records and values made for one test; checks that every value
// is released at the end.
struct ValueKit {
  TSeExec Exec;
  std::vector<std::unique_ptr<TSeTypeRec>> Types;
  std::vector<TSeValueRec*> Values;

  ~ValueKit() {
    for (auto it = Values.rbegin(); it != Values.rend(); ++it) SeDisposeValue(*it);
    EXPECT_EQ(Exec.MemoryManager().LiveCount(), 0u);
  }

  TSeTypeRec* Type(TSeTypeRec* T) {
    Types.emplace_back(T);
    return T;
  }
  TSeTypeRec* Type(TSeTypeCode Code, std::string ExportName = {}) { return Type(SeNewType(Code, std::move(ExportName))); }
  TSeTypeRec* ClassType() { return Type(SeNewResourceType(SeClassResourceHandler)); }

  TSeValueRec* New(TSeTypeRec* T) {
    TSeValueRec* v = SeCreateValue(Exec.MemoryManager(), T);
    Values.push_back(v);
    return v;
  }
  TSeValueRec* New(TSeTypeCode Code) { return New(Type(Code)); }
  TSeValueRec* Int(std::int32_t X) {
    TSeValueRec* v = New(btS32);
    v->S32 = X;
    return v;
  }
  TSeValueRec* Str(const std::string& X) {
    TSeValueRec* v = New(btString);
    v->Str = X;
    return v;
  }
};

// A script stack for a native call: Args in declaration order, Result last.
// The executor pushes the last argument first, then the result.
inline void LayStack(TSeList& Stack, const std::vector<TSeValueRec*>& Args, TSeValueRec* Result) {
  for (auto it = Args.rbegin(); it != Args.rend(); ++it) Stack.Add(*it);
  if (Result) Stack.Add(Result);
}

}  // namespace ny::test
