// The debug executor. TSeCustomDebugExec keeps the debug information of the
// loaded script (procedure, global, parameter and local names and the
// statement positions) and answers questions about the running procedure;
// TSeDebugExec adds the execution modes run, step over, step into and paused,
// applied whenever execution reaches the start of a recorded statement, and
// the two callbacks through which the host follows the source position and
// keeps its user interface alive while the script is paused.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/seexec.h"
#include "engine/seimage.h"

namespace ny {

class TSeCustomDebugExec : public TSeExec {
 public:
  TSeCustomDebugExec();
  ~TSeCustomDebugExec() override;

  // Unloads, then clears the debug information.
  void Unload() override;
  // Empties the names, frees the per-procedure records and resets the current
  // position.
  virtual void ClearDebugInfo();

  // Reads debug information for the loaded image (call it after LoadImage:
  // procedure numbers are resolved against the loaded procedures). Without a
  // loaded image nothing is read. A damaged string gives partial or no data.
  void LoadDebugInfo(const std::string& Info);

  // Procedure number of CurrentProc, -1 when none.
  std::int32_t CurrentProcIndex() const;
  // Names of the procedure the hook saw last; nullptr without debug
  // information for it.
  const TSeStringList* CurrentParamNames() const;
  const TSeStringList* CurrentVarNames() const;
  // Global I; parameter I of the running procedure (0: a function's result);
  // local I. nullptr when out of range.
  TSeValueRec* GetGlobalVar(std::int32_t I);
  TSeValueRec* GetProcParam(std::int32_t I);
  TSeValueRec* GetProcVar(std::int32_t I);

  const TSeStringList& ProcNames() const noexcept { return FDebugInfo.ProcNames; }
  const TSeStringList& GlobalVarNames() const noexcept { return FDebugInfo.GlobalVarNames; }
  const std::vector<std::unique_ptr<TSeProcDebugInfo>>& ProcDebugInfos() const noexcept {
    return FDebugInfo.Procs;
  }
  TSeProcDebugInfo* CurrentDebugInfo() const noexcept { return FCurrentDebugInfo; }
  // One line per frame whose procedure has a name in the debug information,
  // from the outermost return frame on the stack to the current procedure:
  // name + " [" + the row of the frame's current statement + "]". A saved
  // position points past the call that is running, so its statement is the
  // one holding the instruction before it; so does the current position
  // while a native routine called by the script runs (InNativeCall), else it
  // is the next instruction to run (a stop in the debugger).
  std::vector<std::string> CallStackLines(bool InNativeCall) const;
  // The row of the statement of Proc that holds position Pos (AtPos: the
  // last statement starting at or before Pos; else the one holding the
  // instruction before Pos, the first statement's at 0); 0 without one.
  std::uint32_t StatementRow(const TSeProcRec* Proc, std::uint32_t Pos, bool AtPos) const;
  // The debug record of Proc, nullptr when there is none.
  const TSeProcDebugInfo* DebugInfoOf(const TSeProcRec* Proc) const { return Proc ? FDebugInfo.Find(Proc) : nullptr; }

  std::uint32_t CurrentSourcePos = 0;
  std::uint32_t CurrentRow = 0;
  std::uint32_t CurrentCol = 0;

 protected:
  // Looks the debug record of CurrentProc up when the procedure changed
  // since the last call; answers the index of the statement that starts at
  // CodePos, -1 when none.
  std::int32_t StatementAtCodePos();

  TSeDebugInfo FDebugInfo;
  const TSeProcRec* FLastProc = nullptr;
  TSeProcDebugInfo* FCurrentDebugInfo = nullptr;

 private:
  // Per procedure number: code position -> index of the first statement
  // record starting there (-1: none). Built when a procedure is first seen.
  std::vector<std::vector<std::int32_t>> FStatementIndex;
  const std::vector<std::int32_t>* FCurrentIndex = nullptr;
};

enum TSeDebugMode : std::uint8_t {
  dmRun = 0,
  dmStepOver = 1,
  dmStepInto = 2,
  dmPaused = 3,
};

class TSeDebugExec;
using TSeIdleProc = std::function<void(TSeDebugExec* Exec)>;
using TSeSourceLineProc =
    std::function<void(TSeDebugExec* Exec, std::uint32_t SourcePos, std::uint32_t Row, std::uint32_t Col)>;

class TSeDebugExec : public TSeCustomDebugExec {
 public:
  TSeDebugExec();

  // Inherited hook, then the statement logic: at the start of a recorded
  // statement the step modes turn into paused and OnSourceLine is called;
  // while paused, OnIdle is called until the mode changes.
  void InstructionHook() override;
  bool LoadImage(const std::string& Image) override;
  void Stop() override;
  // Only the mode becomes paused; the executor keeps running and waits in
  // OnIdle at the next instruction.
  void Pause() override;
  void ClearDebugInfo() override;

  void SetModeRun() { DebugMode = dmRun; }
  void SetModeStepInto() { DebugMode = dmStepInto; }
  void SetModeStepOver() {
    DebugMode = dmStepOver;
    StepOverBase = StackBase;
  }

  TSeDebugMode DebugMode = dmRun;
  std::uint32_t StepOverBase = 0;
  TSeIdleProc OnIdle;
  TSeSourceLineProc OnSourceLine;
  bool DebugEnabled = true;

 private:
  void StatementReached();
};

}  // namespace ny
