// TNySeScript: the script object over the script engine, and its
// executor TNyDebugExec (breakpoints, profiling, time slices).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <string>
#include <vector>

#include "engine/secompiler.h"
#include "engine/sedebug.h"
#include "scripting/nyScripts.h"

namespace ny {

class TNySeScript;

// What the SYSTEM unit's routines read and write when a host gives its own
// (the script runner: a terminal). Without one they use the script's StdIn
// and StdOut, and Log writes to the trace. An answer of false makes the
// routine fail.
class TNySystemUnitHost {
 public:
  virtual ~TNySystemUnitHost() = default;
  virtual bool WriteLn(const std::string& Text) = 0;
  virtual bool Write(const std::string& Text) = 0;
  // The next line, without its line end.
  virtual bool ReadLn(std::string& Line) = 0;
  virtual bool ReadAll(std::string& Text) = 0;
  virtual bool EoF(bool& AtEnd) = 0;
  virtual void Log(const std::string& Text) = 0;
};

class TNyDebugExec : public TSeDebugExec {
 public:
  explicit TNyDebugExec(TNySeScript* Script);

  void InstructionHook() override;
  void HandleError(std::int32_t ProcNo, std::int32_t Pos, std::exception_ptr ExceptionObject,
                   const std::string& Param, TSeException Code) override;
  // The base's pause (the debug mode), then the status.
  void Pause() override;
  void ProfileEnter(int ProcIndex);
  void ProfileLeave(int ProcIndex);

  // The instruction hook runs only while something needs it (a deadline, a
  // debugger, profiling, breakpoints or a step mode), so a plain run keeps
  // the executor's fast loop. Called whenever one of those changes.
  void UpdateHookNeed();

  bool TimedOut = false;
  std::int64_t Deadline = 0;  // on the program's clock; 0 = none
  int CallDepth = 0;
  TNySeScript* Script;
};

// Number cells of finished host calls (no type, no other holder), taken
// again for the arguments of the next ones.
struct TNySpareCells {
  static constexpr std::size_t kMax = 16;
  TSeValueRec* Items[kMax];
  std::size_t Count = 0;
};

class TNySeScript : public TNyScript {
  NY_OBJECT(TNySeScript)
 public:
  explicit TNySeScript(TComponent* AOwner);
  ~TNySeScript() override;

  bool InCall() const override { return FExec && FExec->CallDepth >= 1; }
  const std::vector<std::string>& UsedUnits() const override { return FUsedUnits; }
  bool IsCompiled() const override { return !FCode.empty(); }
  // Loaded means an image is loaded into the executor.
  bool IsLoaded() const override { return FExec && FLoaded; }
  void Compile(bool Compiled) override;
  void Load(bool Loaded) override;
  const std::string& GetSource() const override { return FSource; }
  int CurrentSourcePos() override;
  int CurrentProcIndex() override;
  const std::string& GetDebugInfo() override;
  const std::string& GetCode() override;
  TNyScriptState GetState() const override;
  TObject* GetGlobal(const std::string& Name) override;
  void SetGlobal(const std::string& Name, TObject* Object) override;
  void SetSource(const std::string& Text) override;
  std::string GetLastExceptionMessage() const override;

  bool IsBreakpoint(int Row) const override;
  void SetBreakpoint(int Row, bool On) override;
  void ClearBreakpoints() override;
  const std::vector<int>& Breakpoints() const { return FBreakpoints; }
  void GetLocalsText(TStrings& Lines) override;
  void GetParamsText(TStrings& Lines) override;
  void GetGlobalsText(TStrings& Lines) override;
  void GetProcList(TStrings& Lines, bool WithRows) override;
  std::vector<int> GetProcRows() override;
  void GetCallStack(TStrings& Lines) override;
  void GetWatches(TStrings& Lines, const TStrings& Names) override;

  void Reset() override;
  int CallFunction(const std::string& Name, TNyVariant& Result, std::span<const TNyVariant> Params) override;
  bool RunFor(int Milliseconds) override;
  void Stop() override;
  void Resume() override;

  TNyDebugExec* Exec() const { return FExec.get(); }
  // The compiler's uses handler.
  bool CompilerUses(TSePascalCompiler& Compiler, const std::string& UnitName);

  // When the previous profiled instruction's hook ended, in microseconds of
  // the program's clock (0: none).
  std::int64_t LastLineMicros = 0;
  // Not owned; nullptr: the program's SYSTEM unit.
  TNySystemUnitHost* SystemUnitHost = nullptr;
  // Every message of each compilation, in order (the error that ends a
  // failed one among them), as the compiler gives it.
  std::function<void(TSePascalCompilerMessage& Message)> OnCompilerMessage;
  // The executor's first type of a base type (host calls make their values
  // with it), looked up once per load; nullptr when it has none.
  TSeTypeRec* BaseType(std::uint8_t Code) { return FBaseTypeKnown[Code] ? FBaseTypes[Code] : FindBaseType(Code); }

 protected:
  void DebugStateChanged() override;

 private:
  friend class TNyDebugExec;
  void FreeExec();
  TSeTypeRec* FindBaseType(std::uint8_t Code);
  // "name(row/col):" CRLF for a character offset of the source.
  std::string PositionLine(int Pos) const;
  // The character offset of the end of the row of the failing statement.
  int ErrorPos() const;
  void BindSystemUnit();
  bool HasGlobal(const std::string& Name) const;
  TSeValueRec* GlobalValue(const std::string& Name);
  void OnIdleAsk();

  std::unique_ptr<TNyDebugExec> FExec;
  // Per load: exported procedure numbers by the names host calls used, the
  // base types, and one argument list per call depth.
  // Per exported procedure: its number and, for a function declared to
  // answer a Variant or an Int64, that type (the result cell is made of it,
  // whatever kind the caller's default has).
  struct TExport {
    std::int32_t Proc = -1;
    bool Function = false;  // it answers a result (a procedure does not)
    TSeTypeRec* ResultType = nullptr;
    TSeTypeRec* WideResult = nullptr;
  };
  TExport FindExport(const std::string& Name);
  std::unordered_map<std::string, TExport> FExportCache;
  std::array<TSeTypeRec*, 256> FBaseTypes{};
  std::array<bool, 256> FBaseTypeKnown{};
  std::vector<std::unique_ptr<TSeList>> FArgLists;
  // The last name a host call looked up and its procedure number.
  std::string FLastExportName;
  TExport FLastExport;
  TNySpareCells FSpareCells;
  std::unique_ptr<TSePascalCompiler> FCompiler;
  std::vector<std::string> FUsedUnits;
  std::vector<int> FBreakpoints;
  std::string FSource;
  bool FIncluded = false;  // included texts changed the source as set
  std::string FCode;
  std::string FDebugInfo;
  // Why the includes of the source could not be expanded (a compile error).
  std::string FIncludeError;
  bool FLoaded = false;
};

// The unit's start-up: registers TNyScript (unit NyScript) and makes
// TNySeScript the engine class.
void InitSeScripts();
void DoneSeScripts();

}  // namespace ny
