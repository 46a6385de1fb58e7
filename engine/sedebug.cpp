/*
 * Tracks where a debugged script stands in its source and lets a host step through it. The base
 * executor holds the loaded debug information, maps code positions to statement records and reads
 * globals, parameters and locals off the value stack relative to StackBase. The derived executor's
 * per-instruction hook finds the statement starting at CodePos through a per-procedure index built
 * on first sight of a procedure. It copies that statement's source position into CurrentSourcePos,
 * CurrentRow and CurrentCol, lets a step mode turn into paused, and waits in OnIdle while paused.
 * Debug information is read after the image is loaded, and ClearDebugInfo drops every cached
 * pointer into it together with the records.
 */
#include "engine/sedebug.h"

#include "engine/setypes.h"

namespace ny {

// ---------------------------------------------------------------------------
// TSeCustomDebugExec

TSeCustomDebugExec::TSeCustomDebugExec() = default;

// The call is qualified, so it runs this class's Unload, which unloads the image and then clears
// the debug information.
TSeCustomDebugExec::~TSeCustomDebugExec() { TSeCustomDebugExec::Unload(); }

void TSeCustomDebugExec::Unload() {
  TSeExec::Unload();
  ClearDebugInfo();
}

// FCurrentIndex, FLastProc and FCurrentDebugInfo point into the cleared data, so they are reset
// with it; otherwise the next hook would compare against a stale procedure and reuse a freed
// record.
void TSeCustomDebugExec::ClearDebugInfo() {
  FDebugInfo.Clear();
  FStatementIndex.clear();
  FCurrentIndex = nullptr;
  FLastProc = nullptr;
  FCurrentDebugInfo = nullptr;
  CurrentSourcePos = 0;
  CurrentRow = 0;
  CurrentCol = 0;
}

void TSeCustomDebugExec::LoadDebugInfo(const std::string& Info) {
  ClearDebugInfo();
  SeReadDebugInfo(*this, Info, FDebugInfo);
}

std::uint32_t TSeCustomDebugExec::StatementRow(const TSeProcRec* Proc, std::uint32_t Pos, bool AtPos) const {
  const TSeProcDebugInfo* info = DebugInfoOf(Proc);
  if (!info) return 0;
  // Example with statements at code positions 0, 5 and 12: Pos 12 with AtPos gives the row of 12,
  // and without AtPos gives the row of 5. Pos 0 without AtPos still matches 0. Among records at
  // the same position, the later one wins through the >= comparison.
  const TSePositionRec* best = nullptr;
  for (const TSePositionRec& p : info->Positions)
    if ((p.CodePos < Pos || ((AtPos || Pos == 0) && p.CodePos == Pos)) && (!best || p.CodePos >= best->CodePos))
      best = &p;
  return best ? best->Row : 0;
}

std::vector<std::string> TSeCustomDebugExec::CallStackLines(bool InNativeCall) const {
  std::vector<std::string> lines;
  // Without a loaded image there is no stack to walk, so the list is empty.
  if (GetStatus() == isNotLoaded) return lines;
  auto add = [&](const TSeProcRec* Proc, std::uint32_t Pos, bool AtPos) {
    if (!Proc) return;
    const int no = static_cast<int>(Proc->Number);
    // Procedures beyond the name list, or with an empty name, give no line.
    if (no >= FDebugInfo.ProcNames.Count()) return;
    const std::string& name = FDebugInfo.ProcNames.GetItem(no);
    if (!name.empty()) lines.push_back(name + " [" + std::to_string(StatementRow(Proc, Pos, AtPos)) + "]");
  };
  TSeTypeRec* const marker = SeReturnAddressType();
  const TSeList& stack = const_cast<TSeCustomDebugExec*>(this)->Stack();  // only read
  // Index 0 is the bottom of the stack, so lines run from the outermost caller inward, and the
  // current procedure comes last.
  for (int i = 0; i < stack.Count(); ++i) {
    const auto* v = static_cast<const TSeValueRec*>(stack.GetItem(i));
    // A marker without a procedure was left by a call from native code.
    if (v && v->Type == marker && v->Ret.Proc) add(v->Ret.Proc, v->Ret.CodePos, false);
  }
  add(CurrentProc, CodePos, !InNativeCall);
  return lines;
}

std::int32_t TSeCustomDebugExec::CurrentProcIndex() const { return ProcNumber(CurrentProc); }

const TSeStringList* TSeCustomDebugExec::CurrentParamNames() const {
  return FCurrentDebugInfo ? &FCurrentDebugInfo->ParamNames : nullptr;
}

const TSeStringList* TSeCustomDebugExec::CurrentVarNames() const {
  return FCurrentDebugInfo ? &FCurrentDebugInfo->VarNames : nullptr;
}

TSeValueRec* TSeCustomDebugExec::GetGlobalVar(std::int32_t I) {
  return static_cast<TSeValueRec*>(Globals().GetItem(I));
}

TSeValueRec* TSeCustomDebugExec::GetProcParam(std::int32_t I) {
  if (I < 0) return nullptr;
  // Parameters lie below StackBase, the last one pushed nearest: with StackBase 10, parameter 0 (a
  // function's result) is slot 9. The int32 cast turns a base of 0xFFFFFFFF (the main block) into
  // -1, so every index there is negative and gives nullptr.
  std::int64_t i = static_cast<std::int64_t>(static_cast<std::int32_t>(StackBase)) - I - 1;
  if (i < 0 || i >= Stack().Count()) return nullptr;
  return static_cast<TSeValueRec*>(Stack().GetItem(static_cast<int>(i)));
}

TSeValueRec* TSeCustomDebugExec::GetProcVar(std::int32_t I) {
  if (I < 0) return nullptr;
  // Locals lie above StackBase: with StackBase 10, local 0 is slot 11.
  std::int64_t i = static_cast<std::int64_t>(static_cast<std::int32_t>(StackBase)) + I + 1;
  if (i < 0 || i >= Stack().Count()) return nullptr;
  return static_cast<TSeValueRec*>(Stack().GetItem(static_cast<int>(i)));
}

std::int32_t TSeCustomDebugExec::StatementAtCodePos() {
  // The lookup and index building run only when the procedure changes, not after every
  // instruction.
  if (CurrentProc != FLastProc) {
    FLastProc = CurrentProc;
    FCurrentDebugInfo = CurrentProc ? FDebugInfo.Find(CurrentProc) : nullptr;
    FCurrentIndex = nullptr;
    if (FCurrentDebugInfo) {
      const std::uint32_t no = CurrentProc->Number;
      if (FStatementIndex.size() <= no) FStatementIndex.resize(no + 1);
      std::vector<std::int32_t>& index = FStatementIndex[no];
      if (index.empty()) {
        // One entry per code byte (and one past the end), so the lookup after
        // every instruction is a single load.
        index.assign(CurrentProc->Code.size() + 1, -1);
        const auto& positions = FCurrentDebugInfo->Positions;
        // Walking backwards leaves the lowest record index at each position: records 3 and 4 both
        // at position 7 give index[7] = 3. Positions past the code are dropped.
        for (std::size_t i = positions.size(); i-- > 0;)
          if (positions[i].CodePos < index.size()) index[positions[i].CodePos] = static_cast<std::int32_t>(i);
      }
      FCurrentIndex = &index;
    }
  }
  if (!FCurrentIndex) return -1;
  return CodePos < FCurrentIndex->size() ? (*FCurrentIndex)[CodePos] : -1;
}

// ---------------------------------------------------------------------------
// TSeDebugExec

TSeDebugExec::TSeDebugExec() { FHookAlways = true; }

// The mode is reset to run whether or not the load succeeded.
bool TSeDebugExec::LoadImage(const std::string& Image) {
  bool ok = TSeCustomDebugExec::LoadImage(Image);
  DebugMode = dmRun;
  return ok;
}

// Switching to run first also ends a wait in OnIdle when Stop is called from inside it.
void TSeDebugExec::Stop() {
  DebugMode = dmRun;
  TSeCustomDebugExec::Stop();
}

void TSeDebugExec::Pause() { DebugMode = dmPaused; }

void TSeDebugExec::ClearDebugInfo() {
  TSeCustomDebugExec::ClearDebugInfo();
  DebugMode = dmRun;
}

void TSeDebugExec::InstructionHook() {
  TSeCustomDebugExec::InstructionHook();
  if (!DebugEnabled) return;
  const std::int32_t statement = StatementAtCodePos();
  // Without a debug record the position is zeroed; inside a statement it keeps the last
  // statement's values.
  if (!FCurrentDebugInfo) {
    CurrentSourcePos = 0;
    CurrentRow = 0;
    CurrentCol = 0;
  } else if (statement >= 0) {
    const TSePositionRec& p = FCurrentDebugInfo->Positions[static_cast<std::size_t>(statement)];
    CurrentSourcePos = p.SourcePos;
    CurrentRow = p.Row;
    CurrentCol = p.Col;
    StatementReached();
  }
  while (DebugMode == dmPaused && OnIdle) OnIdle(this);
}

void TSeDebugExec::StatementReached() {
  switch (DebugMode) {
    case dmStepOver:
      // The procedure where the step started or one of its callers. Stack
      // bases compare as signed numbers, so the main block (-1) is below
      // every called procedure.
      if (static_cast<std::int32_t>(StackBase) <= static_cast<std::int32_t>(StepOverBase)) DebugMode = dmPaused;
      break;
    case dmStepInto:
      DebugMode = dmPaused;
      break;
    default:
      break;
  }
  if (OnSourceLine) OnSourceLine(this, CurrentSourcePos, CurrentRow, CurrentCol);
}

}  // namespace ny
