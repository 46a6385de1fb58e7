// A program that compiles runs twice: once with an instruction hook (every
// instruction the generic way, at most kSteps of them) and, when that run
// ended by itself, once without (the typed fast forms). Both runs must end
// the same: status, error and its position, globals, stack, flag and every
// text the program wrote. Only the host's text routines and the built-in
// routines are there, so every run is deterministic.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/sebuiltins.h"
#include "engine/secompiler.h"
#include "engine/seexec.h"
#include "engine/setypes.h"

namespace {

const char* const kHostDecls[] = {
    "procedure WriteLn(s: string);",
    "procedure Write(s: string);",
    "procedure Log(const S: String);",
};
const char* const kHostNames[] = {"WRITELN", "WRITE", "LOG"};
constexpr int kSteps = 20000;

struct TOutcome {
  ny::TSeExecStatus Status = ny::isNotLoaded;
  int Code = 0;
  std::string Param;
  std::int32_t ProcNo = -1, Pos = -1;
  std::vector<std::string> Globals;
  int StackCount = 0;
  bool Flag = false;
  std::string Output;

  bool operator==(const TOutcome&) const = default;
};

// The host's text routines write their argument down (Ext1: the text).
bool Record(ny::TSeExec*, ny::TSeProcRec* Proc, ny::TSeList&, ny::TSeList& Stack) {
  auto* out = reinterpret_cast<std::string*>(Proc->Ext1);
  *out += ny::SeValueToText(static_cast<ny::TSeValueRec*>(Stack.GetItem(Stack.Count() - 1)));
  *out += '\n';
  return true;
}

// Runs Image; Hooked: the generic way, stopped after kSteps instructions
// (Steps counts them).
TOutcome RunOnce(const std::string& Image, bool Hooked, int& Steps) {
  TOutcome o;
  ny::TSeExec exec;
  ny::SeRegisterBuiltins(&exec);
  for (const char* n : kHostNames) exec.AddNativeHandler(n, Record, reinterpret_cast<std::uintptr_t>(&o.Output));
  Steps = 0;
  if (Hooked)
    exec.OnInstruction = [&Steps](ny::TSeExec* X) {
      if (++Steps > kSteps) X->Stop();
    };
  if (!exec.LoadImage(Image)) {
    std::fprintf(stderr, "image does not load: %d %s\n", exec.ExceptionCode(), exec.ExceptionString().c_str());
    std::abort();
  }
  exec.Run();
  o.Status = exec.GetStatus();
  o.Code = exec.ExceptionCode();
  o.Param = exec.ExceptionString();
  o.ProcNo = exec.ExceptionProcNo();
  o.Pos = exec.ExceptionPos();
  for (int i = 0; i < exec.Globals().Count(); ++i)
    o.Globals.push_back(ny::SeValueToText(static_cast<ny::TSeValueRec*>(exec.Globals().GetItem(i))));
  o.StackCount = exec.Stack().Count();
  o.Flag = exec.Flag;
  exec.Stop();
  return o;
}

void Show(const char* Name, const TOutcome& O) {
  std::fprintf(stderr, "%s: status %d, error %d '%s' at %d:%d, stack %d, flag %d\n", Name, O.Status, O.Code,
               O.Param.c_str(), O.ProcNo, O.Pos, O.StackCount, O.Flag);
  for (const std::string& g : O.Globals) std::fprintf(stderr, "  %s\n", g.c_str());
  std::fprintf(stderr, "output:\n%s", O.Output.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  ny::TSePascalCompiler c;
  c.OnUses = [](ny::TSePascalCompiler& Comp, const std::string& Unit) {
    if (Unit != "SYSTEM") {
      Comp.AddError("", ny::ecUnknownIdentifier, Unit);
      return false;
    }
    for (const char* d : kHostDecls) Comp.AddFunction(d);
    return true;
  };
  std::string image;
  if (!c.Compile(std::string(reinterpret_cast<const char*>(Data), Size)) || !c.GetImage(image)) return 0;
  int hookedSteps = 0, fastSteps = 0;
  const TOutcome slow = RunOnce(image, true, hookedSteps);
  if (hookedSteps > kSteps) return 0;  // does not end soon enough
  const TOutcome fast = RunOnce(image, false, fastSteps);
  if (!(fast == slow)) {
    Show("generic way", slow);
    Show("fast forms", fast);
    std::abort();
  }
  return 0;
}
