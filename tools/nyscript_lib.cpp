// The script runner: compile, load, run, report.
#include "tools/nyscript_lib.h"

#include "common/nyObjects.h"
#include "engine/sebuiltins.h"
#include "engine/seclassrt.h"
#include "engine/seimport_std.h"
#include "engine/seimport_std_rt.h"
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
  const TNyScriptRun* Run = nullptr;
  TNyScriptResult* Result = nullptr;
  std::size_t InPos = 0;
  bool HasPending = false;  // a line read ahead by EoF
  std::string Pending;
  bool PendingBreak = false;

  void Out(std::string_view Text) {
    if (Run->WriteOut)
      Run->WriteOut(Text);
    else
      Result->Out += Text;
  }
  void Err(std::string_view Text) {
    if (Run->WriteErr)
      Run->WriteErr(Text);
    else
      Result->Err += Text;
  }
  // The next line of the input; false at its end.
  bool NextLine(std::string& Line, bool& Break) {
    if (HasPending) {
      HasPending = false;
      Line = std::move(Pending);
      Break = PendingBreak;
      return true;
    }
    if (Run->ReadLine) return Run->ReadLine(Line, Break);
    std::string_view in = Run->In;
    if (InPos >= in.size()) return false;
    std::size_t end = in.find('\n', InPos);
    Break = end != std::string_view::npos;
    if (!Break) end = in.size();
    Line.assign(in.substr(InPos, end - InPos));
    InPos = Break ? end + 1 : end;
    return true;
  }
  bool AtEnd() {
    if (!HasPending) HasPending = NextLine(Pending, PendingBreak);
    return !HasPending;
  }
};
thread_local THost* gHost = nullptr;

void WriteLnFn(const std::string& S) { gHost->Out(S + "\n"); }
void WriteFn(const std::string& S) { gHost->Out(S); }
void LogFn(const std::string& S) { gHost->Err(S + "\n"); }
bool EoFFn() { return gHost->AtEnd(); }
std::string ReadAllFn() {
  std::string all, line;
  bool brk = false;
  while (gHost->NextLine(line, brk)) all += brk ? line + "\n" : line;
  return all;
}
std::string ReadLnFn() {
  std::string line;
  bool brk = false;
  if (!gHost->NextLine(line, brk)) return {};
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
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
  // An error is raised while its instruction runs, after its start: the
  // statement holding the instruction before Pos failed, not the one that
  // starts at Pos (the first statement's at 0).
  const TSePositionRec* best = nullptr;
  for (const TSePositionRec& p : pd->Positions)
    if (Pos >= 0 && (p.CodePos < static_cast<std::uint32_t>(Pos) || p.CodePos == 0) &&
        (!best || p.CodePos >= best->CodePos))
      best = &p;
  if (!best) return {};
  return std::to_string(best->Row) + ":" + std::to_string(best->Col);
}

}  // namespace

TNyScriptResult NyRunScript(const TNyScriptRun& Run) {
  TNyScriptResult r;
  // SYSTEM and CLASSES are the engine's standard imports; every other unit
  // comes from the class registry. The run-time classes live in the
  // process-wide importer, which the executor below binds through.
  std::vector<std::string> used;
  TSePascalCompiler c;
  c.OnUses = [&used](TSePascalCompiler& Comp, const std::string& Unit) {
    used.push_back(Unit);
    if (Unit == "SYSTEM")
      for (const char* d : kDecls) Comp.AddNativeFunction(d);
    if (SeRegisterStandardImports(Comp, Unit)) {
      auto lock = nyLockRuntimeImporter();
      SeRegisterStandardImportsRunTime(nyRuntimeImporter(), Unit);
      return true;
    }
    return nyUsesRegisteredUnit(Comp, Unit, nullptr);
  };
  const bool ok = c.Compile(Run.Source);
  THost host;
  host.Run = &Run;
  host.Result = &r;
  for (int i = 0; i < c.MessageCount(); ++i) {
    TSePascalCompilerMessage* m = c.GetMessage(i);
    m->ModuleName = Run.ModuleName;
    host.Err(m->FullText() + "\n");
  }
  if (!ok || !c.GetImage(r.Image)) {
    r.ExitCode = 1;
    return r;
  }
  std::string debug;
  c.GetDebugInfo(debug);
  if (Run.Dump) {
    host.Out(SeDisassemble(r.Image));
    return r;
  }
  struct Scope {
    THost* Saved;
    ~Scope() { gHost = Saved; }
  } scope{gHost};
  gHost = &host;
  TSeExec exec;
  SeRegisterBuiltins(&exec);
  RegisterHost(exec);
  SeRegisterClassCalls(&exec, &nyRuntimeImporter());
  bool loaded = false;
  try {
    auto lock = nyLockRuntimeImporter();
    nyImportUnitsRunTime(used, exec);
    loaded = exec.LoadImage(r.Image);
  } catch (const std::exception& e) {
    host.Err("Cannot load the image: " + ExceptionMessage(e) + "\n");
    r.ExitCode = 2;
    return r;
  }
  if (!loaded) {
    host.Err("Cannot load the image: " + SeErrorCodeText(exec.ExceptionCode(), exec.ExceptionString()) + "\n");
    r.ExitCode = 2;
    return r;
  }
  SeLastNativeExceptionMessage().clear();
  if (!exec.Run() || exec.ExceptionCode() != ErNoError) {
    std::string where = PositionText(exec, debug, exec.ExceptionProcNo(), exec.ExceptionPos());
    std::string text = "Runtime error: " + SeErrorCodeText(exec.ExceptionCode(), exec.ExceptionString());
    // A failed class call tells why.
    if (exec.ExceptionCode() == erCouldNotCallProc && !SeLastNativeExceptionMessage().empty())
      text += ": " + SeLastNativeExceptionMessage();
    if (!where.empty())
      text += " at " + (Run.ModuleName.empty() ? where : Run.ModuleName + "(" + where + ")");
    host.Err(text + "\n");
    r.ExitCode = 2;
  }
  return r;
}

}  // namespace ny
