// The script runner: compile, load, run, report.
#include "tools/nyscript_lib.h"

#include "engine/sebuiltins.h"
#include "engine/secompiler.h"
#include "engine/secompverify.h"
#include "engine/seexec.h"
#include "engine/seimage.h"
#include "engine/setypes.h"

namespace ny {

namespace {

// What the host's routines work on while a script runs.
struct THost {
  std::string_view In;
  std::size_t InPos = 0;
  std::string* Out = nullptr;
  std::string* Err = nullptr;
};

THost* HostOf(TSeProcRec* Proc) { return reinterpret_cast<THost*>(Proc->Ext1); }

enum : std::uintptr_t { kWriteLn, kWrite, kEoF, kReadLn, kReadAll, kLog };

bool HostRoutine(TSeExec*, TSeProcRec* Proc, TSeList&, TSeList& Stack) {
  THost& h = *HostOf(Proc);
  const int top = Stack.Count() - 1;
  switch (Proc->Ext2) {
    case kWriteLn: *h.Out += SeGetParamString(Stack, top) + "\n"; return true;
    case kWrite: *h.Out += SeGetParamString(Stack, top); return true;
    case kLog: *h.Err += SeGetParamString(Stack, top) + "\n"; return true;
    case kEoF: SeSetParamInteger(Stack, top, h.InPos >= h.In.size() ? 1 : 0); return true;
    case kReadAll:
      SeSetParamString(Stack, top, h.In.substr(h.InPos));
      h.InPos = h.In.size();
      return true;
    case kReadLn: {
      std::size_t end = h.In.find('\n', h.InPos);
      std::size_t next = end == std::string_view::npos ? h.In.size() : end + 1;
      if (end == std::string_view::npos) end = h.In.size();
      std::string_view line = h.In.substr(h.InPos, end - h.InPos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      SeSetParamString(Stack, top, line);
      h.InPos = next;
      return true;
    }
    default: return false;
  }
}

constexpr struct {
  const char* Decl;
  const char* Name;
  std::uintptr_t Kind;
} kRoutines[] = {
    {"procedure WriteLn(s: string);", "WRITELN", kWriteLn},
    {"procedure Write(s: string);", "WRITE", kWrite},
    {"function EoF: Boolean;", "EOF", kEoF},
    {"function ReadLn: string;", "READLN", kReadLn},
    {"function ReadAll: string;", "READALL", kReadAll},
    {"procedure Log(const S: String);", "LOG", kLog},
};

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
    for (const auto& rt : kRoutines) Comp.AddFunction(rt.Decl);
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
  TSeExec exec;
  SeRegisterBuiltins(&exec);
  for (const auto& rt : kRoutines)
    exec.AddNativeHandler(rt.Name, HostRoutine, reinterpret_cast<std::uintptr_t>(&host), rt.Kind);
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
