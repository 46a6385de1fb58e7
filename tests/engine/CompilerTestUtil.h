// Helpers shared by the compiler tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/secompiler.h"

namespace ny::comptest {

inline std::uint32_t U32At(const std::string& S, std::size_t At) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(S.at(At + static_cast<std::size_t>(i)));
  return v;
}

// Every message of the last compilation as its full line.
inline std::vector<std::string> MessageLines(const TSePascalCompiler& C) {
  std::vector<std::string> out;
  for (int i = 0; i < C.MessageCount(); ++i) out.push_back(C.GetMessage(i)->FullText());
  return out;
}

// The message texts only.
inline std::vector<std::string> MessageTexts(const TSePascalCompiler& C) {
  std::vector<std::string> out;
  for (int i = 0; i < C.MessageCount(); ++i) out.push_back(C.GetMessage(i)->MessageText());
  return out;
}

// Runs Inspect while the symbol model of a successful compilation is still
// alive (from the export check, which runs once per script procedure).
inline void OnceAtFinish(TSePascalCompiler& C, std::function<void(TSePascalCompiler&)> Inspect) {
  C.OnExportCheck = [Inspect, done = false](TSePascalCompiler& Comp, TSeInternalProcedure&,
                                            const std::string&) mutable {
    if (!done) Inspect(Comp);
    done = true;
    return true;
  };
}

}  // namespace ny::comptest

#include <gtest/gtest.h>

#include "engine/secompverify.h"

namespace ny::comptest {

// Compiles Source; on success the image must pass the stack-height verifier.
// Returns the code of procedure ProcNo (empty after a failure).
inline std::string CompileAndGetCode(TSePascalCompiler& C, std::string_view Source, std::size_t ProcNo = 0) {
  std::string code;
  OnceAtFinish(C, [&](TSePascalCompiler& Comp) {
    if (ProcNo < Comp.Procs.size())
      if (auto* p = dynamic_cast<TSeInternalProcedure*>(Comp.Procs[ProcNo].get())) code = p->Data;
  });
  if (!C.Compile(Source)) return {};
  std::string img, why;
  C.GetImage(img);
  if (!SeVerifyImage(img, why)) ADD_FAILURE() << "verifier: " << why << "\n" << SeDisassemble(img);
  return code;
}

}  // namespace ny::comptest

namespace ny::comptest {

// Every image a compiler test gets must pass the stack-height verifier.
inline void ExpectVerified(const std::string& Image) {
  std::string why;
  EXPECT_TRUE(SeVerifyImage(Image, why)) << why << "\n" << SeDisassemble(Image);
}

}  // namespace ny::comptest
