#include "diagnostics/nyScriptFrames.h"

#include <atomic>

#include "engine/sedebug.h"
#include "engine/setypes.h"

namespace ny {

namespace {

std::atomic<TScriptFrameTextFunc> gFrameText{nullptr};

// The row of the statement that holds the instruction before Pos in Proc
// (a saved position points past the call that is running); the first
// statement's row at position 0. 0 when the procedure has no statements.
std::uint32_t RowAt(const TSeCustomDebugExec& X, const TSeProcRec* Proc, std::uint32_t Pos) {
  const TSeProcDebugInfo* info = nullptr;
  for (const auto& p : X.ProcDebugInfos())
    if (p && p->Proc == Proc) {
      info = p.get();
      break;
    }
  if (!info) return 0;
  const TSePositionRec* best = nullptr;
  for (const TSePositionRec& p : info->Positions)
    if ((p.CodePos < Pos || (Pos == 0 && p.CodePos == 0)) && (!best || p.CodePos >= best->CodePos)) best = &p;
  return best ? best->Row : 0;
}

void AddFrame(const TSeCustomDebugExec& X, const TSeProcRec* Proc, std::uint32_t Pos,
              std::vector<std::string>& Lines) {
  if (!Proc) return;
  const TSeStringList& names = X.ProcNames();
  const int no = static_cast<int>(Proc->Number);
  if (no >= names.Count()) return;
  const std::string& name = names.GetItem(no);
  if (name.empty()) return;
  Lines.push_back(name + " [" + std::to_string(RowAt(X, Proc, Pos)) + "]");
}

}  // namespace

std::vector<std::string> DebugExecCallStack(const TSeCustomDebugExec& Exec) {
  std::vector<std::string> lines;
  auto& X = const_cast<TSeCustomDebugExec&>(Exec);  // the stack is only read
  if (X.GetStatus() == isNotLoaded) return lines;
  TSeTypeRec* const marker = SeReturnAddressType();
  const TSeList& stack = X.Stack();
  for (int i = 0; i < stack.Count(); ++i) {
    const auto* v = static_cast<const TSeValueRec*>(stack.GetItem(i));
    // A marker without a procedure was left by a call from native code.
    if (v && v->Type == marker && v->Ret.Proc) AddFrame(Exec, v->Ret.Proc, v->Ret.CodePos, lines);
  }
  AddFrame(Exec, X.CurrentProc, X.CodePos, lines);
  return lines;
}

std::string ScriptFrameSymbol(const std::string& Name, const std::vector<std::string>& Lines) {
  std::string s = Name + "(";
  for (std::size_t i = 0; i < Lines.size(); ++i) {
    if (i) s += ',';
    s += Lines[i];
  }
  return s + ")";
}

std::string DebugExecFrameText(TSeExec& Exec) {
  const auto* x = dynamic_cast<const TSeCustomDebugExec*>(&Exec);
  if (!x || x->ProcNames().Count() == 0) return {};
  return ScriptFrameSymbol(std::string(), DebugExecCallStack(*x));
}

std::string ScriptFrameText(TSeExec& Exec) {
  TScriptFrameTextFunc f = gFrameText.load(std::memory_order_acquire);
  return f ? f(Exec) : DebugExecFrameText(Exec);
}

void SetScriptFrameTextFunc(TScriptFrameTextFunc Func) { gFrameText.store(Func, std::memory_order_release); }

}  // namespace ny
