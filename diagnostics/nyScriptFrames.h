// The text that names a script frame in a recorded stack: the script's name,
// "(", its call stack (outermost procedure first, each "name [row]") joined
// by ",", and ")". The exception watcher asks for it at the throw, while the
// executor still stands where the exception came from.
#pragma once

#include <string>
#include <vector>

namespace ny {

class TSeExec;
class TSeCustomDebugExec;

// The one place that builds the text for a running executor; "" when the
// executor carries no debug information (the frame then stays unnamed).
// Called inside the watcher's recording, which contains any exception.
using TScriptFrameTextFunc = std::string (*)(TSeExec& Exec);
std::string ScriptFrameText(TSeExec& Exec);
// Replaces the builder (nullptr: back to DebugExecFrameText).
void SetScriptFrameTextFunc(TScriptFrameTextFunc Func);

// The default builder: a debug executor's call stack
// (TSeCustomDebugExec::CallStackLines) under its script's name (empty for an
// executor that runs no package script).
std::string DebugExecFrameText(TSeExec& Exec);
// Name + "(" + Lines joined by "," + ")".
std::string ScriptFrameSymbol(const std::string& Name, const std::vector<std::string>& Lines);

}  // namespace ny
