#include "diagnostics/nyScriptFrames.h"

#include <atomic>

#include "engine/sedebug.h"
#include "scripting/nySeScripts.h"

namespace ny {

namespace {
std::atomic<TScriptFrameTextFunc> gFrameText{nullptr};
}  // namespace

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
  // A package script's executor knows its script's name.
  const auto* nx = dynamic_cast<const TNyDebugExec*>(x);
  return ScriptFrameSymbol(nx && nx->Script ? nx->Script->ScriptName : std::string(), x->CallStackLines(true));
}

std::string ScriptFrameText(TSeExec& Exec) {
  TScriptFrameTextFunc f = gFrameText.load(std::memory_order_acquire);
  return f ? f(Exec) : DebugExecFrameText(Exec);
}

void SetScriptFrameTextFunc(TScriptFrameTextFunc Func) { gFrameText.store(Func, std::memory_order_release); }

}  // namespace ny
