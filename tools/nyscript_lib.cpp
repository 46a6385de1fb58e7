// The script runner: compile, load, run, report.
#include "tools/nyscript_lib.h"

#include "engine/sebuiltins.h"
#include "engine/secompiler.h"
#include "engine/secompverify.h"
#include "engine/seexec.h"
#include "engine/seimage.h"
#include "engine/senative.h"
#include "engine/setypes.h"

namespace ny {

namespace {

// What the host's routines work on while a script runs (one script per
// thread at a time).
struct THost {
  std::string_view In;
  std::size_t InPos = 0;
  std::string* Out = nullptr;
  std::string* Err = nullptr;
};
thread_local THost* gHost = nullptr;

void WriteLnFn(const std::string& S) { *gHost->Out += S + "\n"; }
void WriteFn(const std::string& S) { *gHost->Out += S; }
void LogFn(const std::string& S) { *gHost->Err += S + "\n"; }
bool EoFFn() { return gHost->InPos >= gHost->In.size(); }
std::string ReadAllFn() {
  std::string rest(gHost->In.substr(gHost->InPos));
  gHost->InPos = gHost->In.size();
  return rest;
}
std::string ReadLnFn() {
  THost& h = *gHost;
  std::size_t end = h.In.find('\n', h.InPos);
  std::size_t next = end == std::string_view::npos ? h.In.size() : end + 1;
  if (end == std::string_view::npos) end = h.In.size();
  std::string_view line = h.In.substr(h.InPos, end - h.InPos);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  h.InPos = next;
  return std::string(line);
}

constexpr const char* kDecls[] = {
    "procedure WriteLn(s: string);", "procedure Write(s: string);", "function EoF: Boolean;",
    "function ReadLn: string;",      "function ReadAll: string;",   "procedure Log(const S: String);",
};

void RegisterHost(TSeExec& Exec) {
  SeRegisterNative<&WriteLnFn>(&Exec, kDecls[0]);
  SeRegisterNative<&WriteFn>(&Exec, kDecls[1]);
  SeRegisterNative<&EoFFn>(&Exec, kDecls[2]);
  SeRegisterNative<&ReadLnFn>(&Exec, kDecls[3]);
  SeRegisterNative<&ReadAllFn>(&Exec, kDecls[4]);
  SeRegisterNative<&LogFn>(&Exec, kDecls[5]);
}

// "row:col" of a code position from the debug information.
std::string PositionText(const TSeExec& Exec, const std::string& DebugInfo, std::int32_t ProcNo, std::int32_t Pos) {
  TSeDebugInfo info;
  SeReadDebugInfo(Exec, DebugInfo, info);
  TSeProcDebugInfo* pd = info.Find(Exec.GetProcNo(static_cast<std::uint32_t>(ProcNo)));
  if (!pd) return {};
  const TSePositionRec* best = nullptr;
  for (const TSePositionRec& p : pd->Positions)
    if (Pos >= 0 && p.CodePos <= static_cast<std::uint32_t>(Pos) && (!best || p.CodePos >= best->CodePos)) best = &p;
  if (!best) return {};
  return std::to_string(best->Row) + ":" + std::to_string(best->Col);
}

}  // namespace

TNyScriptResult NyRunScript(const TNyScriptRun& Run) {
  TNyScriptResult r;
  TSePascalCompiler c;
  c.OnUses = [](TSePascalCompiler& Comp, const std::string& Unit) {
    if (Unit != "SYSTEM") {
      Comp.AddError("", ecUnknownIdentifier, Unit);
      return false;
    }
    for (const char* d : kDecls) Comp.AddNativeFunction(d);
    return true;
  };
  const bool ok = c.Compile(Run.Source);
  for (int i = 0; i < c.MessageCount(); ++i) {
    TSePascalCompilerMessage* m = c.GetMessage(i);
    m->ModuleName = Run.ModuleName;
    r.Err += m->FullText() + "\n";
  }
  if (!ok || !c.GetImage(r.Image)) {
    r.ExitCode = 1;
    return r;
  }
  std::string debug;
  c.GetDebugInfo(debug);
  if (Run.Dump) {
    r.Out = SeDisassemble(r.Image);
    return r;
  }
  THost host{Run.In, 0, &r.Out, &r.Err};
  struct Scope {
    THost* Saved;
    ~Scope() { gHost = Saved; }
  } scope{gHost};
  gHost = &host;
  TSeExec exec;
  SeRegisterBuiltins(&exec);
  RegisterHost(exec);
  if (!exec.LoadImage(r.Image)) {
    r.Err += "Cannot load the image: " + SeErrorCodeText(exec.ExceptionCode(), exec.ExceptionString()) + "\n";
    r.ExitCode = 2;
    return r;
  }
  if (!exec.Run() || exec.ExceptionCode() != ErNoError) {
    std::string where = PositionText(exec, debug, exec.ExceptionProcNo(), exec.ExceptionPos());
    r.Err += "Runtime error: " + SeErrorCodeText(exec.ExceptionCode(), exec.ExceptionString());
    if (!where.empty()) r.Err += " at " + (Run.ModuleName.empty() ? std::string() : Run.ModuleName + "(") + where +
                                 (Run.ModuleName.empty() ? "" : ")");
    r.Err += "\n";
    r.ExitCode = 2;
  }
  return r;
}

}  // namespace ny
